#pragma once
#include <string>
#include <vector>

struct stat;

namespace platform {

// One running instance per user and data folder: an exclusive lock on a file in a folder of the
// user's own, held until destruction. The lock folders are found from the user id alone, never from
// HOME or XDG_RUNTIME_DIR: the home that the user database gives the account
// (<home>/.local/state/Vantelis) and the user's runtime folder (/run/user/<user id>/Vantelis), which
// exists while the user has a session. An instance locks in each of them that can hold the lock, so a
// cron job without a session and a desktop session (which has both) still meet in the home's folder.
// A place that is not there for this user (no home, no session) is passed over without a word; one
// that is there but cannot hold the lock (a folder others may change, a file system that refuses the
// lock) is passed over too, and PassedOver() says which and why, for the error log: where the lock
// lives never stops a start. When no place can hold it (a service account without a home, outside
// any session) Acquire says so (NoPlace) rather than lock in a folder others may write.
// VANTELIS_LOCK_BASE, when set to an absolute path, replaces both with <base>/vantelis-<user id>, the
// one place every start of that installation meets in: a base that cannot hold the lock stops the
// start (Unusable), since a start that went elsewhere would not meet the others.
//
// The file is named after the computer (its machine id) and the data folder's device and inode, so
// every path that reaches the folder (a link, another spelling) finds the same file. Nothing is kept
// in the data folder: a data folder that a group shares lets its members delete or hold files
// there, and either would let a second start run beside the first.
//
// A lock folder can hold the lock when it is a real folder (not a link) that belongs to this user,
// in a folder of this user or root whose entries others cannot rename (sticky, or writable by nobody
// else); a folder is writable by nobody else when neither the mode nor an access list lets anyone
// but the user and the user's private group write it (platform/PrivateGroup.h). The lock file must
// be a regular file of this user's own that only this user may open: it is opened for writing and
// locked with an open-file-description write lock (platform/WriteLock.h), which a network file
// system carries to its server, and whoever could open it could keep it from being taken. The data
// folder must exist. The locks go with the process, so a crashed instance never leaves them held.
class SingleInstanceLock
{
  public:
    enum class Result
    {
        Held,     // this process holds the lock
        Running,  // another process holds it
        Unusable, // a named base cannot hold the lock (its folder or file is unsafe or unreachable), or
                  // the data folder cannot be reached
        NoPlace,  // no place can hold the lock (no home, no session, or none that is safe)
    };
    // Where a lock folder is: sub (one or more names) below root. Missing folders of sub are made
    // (mode 0700) but never root, and the last only in a folder found safe; a place that cannot
    // hold the lock is passed over unless it is required, as a base that was named is.
    struct Place
    {
        std::string root;
        std::string sub;
        bool required = false;
        std::string Folder() const;
    };
    // base: the folder the one lock folder is made in; empty takes DefaultBase(), and when that is
    // empty too, DefaultPlaces() for this user.
    explicit SingleInstanceLock(const std::string &dataFolder, const std::string &base = std::string());
    SingleInstanceLock(const std::string &dataFolder, std::vector<Place> places);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;
    // Unusable and NoPlace fill error with the folders concerned and the reason.
    Result Acquire(std::string *error = nullptr);
    // After an Acquire that answered Held: one line for the error log for each place that is there
    // but could not hold the lock, naming it and why ("SingleInstanceLock() - the lock of one
    // instance is not kept in '<folder>': ..."); empty otherwise.
    const std::vector<std::string> &PassedOver() const { return m_passedOver; }
    bool Held() const { return !m_fds.empty(); }
    // VANTELIS_LOCK_BASE when it is set to an absolute path, else empty.
    static std::string DefaultBase();
    // <home>/.local/state/Vantelis and <runtimeRoot>/<effective user id>/Vantelis; an empty or
    // relative home (an account without one) gives no place.
    static std::vector<Place> DefaultPlaces(const std::string &home,
                                            const std::string &runtimeRoot = "/run/user");
    // The home the user database gives this account ("" when it gives none).
    static std::string HomeOfAccount();
    // The folder of the first place.
    std::string LockFolder() const;
    // <first lock folder>/instance-<machine id or name>-<device>-<inode>.lock; empty when the data
    // folder cannot be reached.
    std::string LockFilePath() const;

  private:
    enum class Outcome
    {
        Locked,
        Busy,
        Missing, // the place's root is not there (no home, no session)
        Refused, // the place is there but cannot hold the lock
    };
    Outcome LockIn(const Place &place, const struct stat &data, std::string &why);
    void Release();

    std::string m_dataFolder;
    std::vector<Place> m_places;
    std::vector<int> m_fds;
    std::vector<std::string> m_passedOver;
};

} // namespace platform
