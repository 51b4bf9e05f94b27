#pragma once
#include <string>

namespace platform {

// One running instance per user and data folder: an exclusive lock on a file in a folder of the
// user's own, <base>/vantelis-<user id> (made with mode 0700), held until destruction. The base is
// /tmp, a place every process of the computer sees alike whatever its home or runtime folder is (a
// service account without a home, a cron job, a desktop session); VANTELIS_LOCK_BASE names another
// one, for installations and tests that keep their own. The file is named after the computer (its
// machine id) and the data folder's device and inode, so every path that reaches the folder (a
// link, another spelling) finds the same file. Nothing is kept in the data folder: a data folder
// that a group shares lets its members delete or hold files there, and either would let a second
// start run beside the first.
//
// The base must be a folder whose entries others cannot rename or remove (not writable by others,
// or sticky as /tmp is). The lock folder is used only when it is a real folder (not a link) that
// belongs to this user and that no other user may write; otherwise the lock is Unusable and the
// error says why (no other place is taken instead, which could let two starts each lock a file of
// their own). The lock file must be a regular file of this user's own, readable by this user
// alone: flock needs no write access, so anyone who could open it could hold it. The data folder
// must exist. The lock goes with the process, so a crashed instance never leaves it held.
class SingleInstanceLock
{
  public:
    enum class Result
    {
        Held,     // this process holds the lock
        Running,  // another process holds it
        Unusable, // the lock cannot be taken (its folder or file is unsafe or unreachable)
    };
    // base: the folder the lock folder is made in; empty takes DefaultBase().
    explicit SingleInstanceLock(const std::string &dataFolder, const std::string &base = std::string());
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;
    // Unusable fills error with the folder or file concerned and the reason.
    Result Acquire(std::string *error = nullptr);
    bool Held() const { return m_fd >= 0; }
    // VANTELIS_LOCK_BASE when it is set to an absolute path, else /tmp.
    static std::string DefaultBase();
    // <base>/vantelis-<effective user id>.
    std::string LockFolder() const;
    // <lock folder>/instance-<machine id or name>-<device>-<inode>.lock; empty when the data folder
    // cannot be reached.
    std::string LockFilePath() const;

  private:
    std::string m_dataFolder;
    std::string m_base;
    int m_fd = -1;
};

} // namespace platform
