#pragma once
// The lock that processes writing one file take on that file itself, as databases lock their own
// files. Nothing is made for it anywhere: no lock file, no lock folder.
#include <cstdint>
#include <functional>
#include <string>

struct stat;

namespace platform {

// The processes the system lists as holding a lock on the file or folder (/proc/locks), as
// " (process 1234 name, process 5678 name)", this one as "this process"; empty when it lists none or
// cannot be read (a holder on another machine). An open-file-description lock (the kind FileLock
// takes) is listed without its process, so its holder is never named: the locks it can name are
// flocks and process-owned fcntl locks (a reader's read lock).
std::string LockHolders(const struct stat &file);

// An exclusive lock on the file at path: an open-file-description write lock (platform/WriteLock.h)
// on a descriptor opened for writing, so only a process that may write the file can hold it, on
// this computer or, through a network file system that carries the lock to its server, on another.
// A process that may only read the file can still keep the writers waiting: it may take a shared
// read lock (fcntl; on a network file system flock too, which is carried as such a lock), and no
// write lock is had while one is held. A writer then waits at most its time-out and fails with
// TimedOut, whose error says that another process holds a lock on the file and, where the system
// tells (a read lock's process), which one; nothing is ever written without the lock. A flock of
// the file on a local file system does not meet this lock at all. Writers replace the file (a new
// file is renamed over the name), so once locked the name is checked to still name the file locked;
// when it does not, the new file is locked instead. The lock goes with the opening: a killed writer
// never leaves it held. The descriptor is not inherited by programs started meanwhile.
class FileLock
{
  public:
    enum class Result
    {
        Held,
        Missing,     // no file of that name: nothing to lock (a new file is published without replacing)
        TimedOut,    // another opening held a lock on it for the whole wait (a writer's, or a reader's read
                     // lock)
        Unavailable, // the file cannot be opened for writing or locked, or it is not a regular file
    };
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    // Waits at most timeoutMs. Unavailable fills error with the file and the reason; TimedOut with
    // "another process holds a lock on the file", followed by the holders the system lists, as
    // " (process 1234 name)".
    Result Acquire(const std::string &path, uint32_t timeoutMs, std::string *error = nullptr);
    // As Acquire, for the file name in the open folder (path names it in messages): a symbolic link
    // at the name is never followed ("it is a symbolic link"), and the file is opened for reading
    // and writing, so that what is locked can be read through Descriptor().
    Result AcquireAt(int folder, const std::string &name, const std::string &path, uint32_t timeoutMs,
                     std::string *error = nullptr);
    void Release();
    bool Held() const { return m_fd >= 0; }
    // The locked file while Held, else -1.
    int Descriptor() const { return m_fd; }

  private:
    Result AcquireWith(const std::string &path, uint32_t timeoutMs, std::string *error,
                       const std::function<bool(struct stat &)> &statName, const std::function<int()> &open,
                       bool refuseLinks);
    int m_fd = -1;
};

} // namespace platform
