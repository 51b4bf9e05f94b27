#pragma once
#include <string>
#include <vector>

struct stat;

namespace platform {

// One running instance per user and data folder: an exclusive lock on a file in a folder of the
// user's own, held until destruction. The lock folders are found from the user id alone, never from
// HOME or XDG_RUNTIME_DIR: the home that the user database gives the account
// (<home>/.local/state/Vantelis) and the user's runtime folder (/run/user/<user id>/Vantelis), which
// exists while the user has a session. An instance locks in each of them that is there, so a cron
// job without a session and a desktop session (which has both) still meet in the home's folder; a
// place that cannot be made (no home, a home this user may not write, no session) is passed over.
// When neither can be made (a service account without a home, outside any session) there is no
// folder of the user's own to lock in, and Acquire says so (NoPlace) rather than lock in a folder
// others may write. VANTELIS_LOCK_BASE, when set to an absolute path, replaces both with
// <base>/vantelis-<user id>, for tests and installations that keep their own.
//
// The file is named after the computer (its machine id) and the data folder's device and inode, so
// every path that reaches the folder (a link, another spelling) finds the same file. Nothing is kept
// in the data folder: a data folder that a group shares lets its members delete or hold files
// there, and either would let a second start run beside the first.
//
// A lock folder is used only when it is a real folder (not a link) that belongs to this user and
// that no other user may write, in a folder whose entries others cannot rename (not writable by
// others, or sticky); otherwise the lock is Unusable and the error says why (no other place is
// taken instead, which could let two starts each lock a file of their own). The lock file must be a
// regular file of this user's own, readable by this user alone: flock needs no write access, so
// anyone who could open it could hold it. The data folder must exist. The locks go with the process,
// so a crashed instance never leaves them held.
class SingleInstanceLock
{
  public:
    enum class Result
    {
        Held,     // this process holds the lock
        Running,  // another process holds it
        Unusable, // the lock cannot be taken (its folder or file is unsafe or unreachable)
        NoPlace,  // the user has no folder of their own to lock in (no home, no session)
    };
    // Where a lock folder is: sub (one or more names) below root. Missing folders of sub are made
    // (mode 0700) but never root; a place whose folder cannot be made or opened for want of root or
    // of permission is passed over unless it is required, as a base that was named is.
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
        Absent, // the folder could not be made or reached: passed over
        Unsafe,
    };
    Outcome LockIn(const Place &place, const struct stat &data, std::string &why);
    void Release();

    std::string m_dataFolder;
    std::vector<Place> m_places;
    std::vector<int> m_fds;
};

} // namespace platform
