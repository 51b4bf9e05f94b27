#pragma once
#include <string>

namespace platform {

// One running instance per user and data folder: a lock on a hidden file in the data folder whose
// name holds the user's id, held until destruction. Only the folder's users can reach the file, and
// the file is this user's own; flock needs no write access, so it is opened read-only. The data
// folder must exist. The lock goes with the process, so a crashed instance never leaves it held.
class SingleInstanceLock
{
  public:
    enum class Result
    {
        Held,     // this process holds the lock
        Running,  // another process holds it
        Unusable, // the lock file cannot be used (a folder, a link, another user's file, no access)
    };
    explicit SingleInstanceLock(const std::string &dataFolder);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;
    // Unusable fills error with the lock file's path and the reason.
    Result Acquire(std::string *error = nullptr);
    bool Held() const { return m_fd >= 0; }
    // <data folder>/.instance-<user id>.lock
    std::string LockFilePath() const;

  private:
    std::string m_dataFolder;
    int m_fd = -1;
};

} // namespace platform
