#pragma once
// The lock that processes writing one file take on that file itself, as databases lock their own
// files. Nothing is kept for it anywhere: no lock file, no lock folder (only for the moment a writer
// puts a copy past a reader, a turn file beside the file).
#include <cstdint>
#include <string>

struct stat;

namespace platform {

// An exclusive lock on the file at path: an open-file-description write lock (platform/WriteLock.h)
// through a descriptor open for writing, so only a process that may write the file can hold it, here
// or, through a network file system that carries the lock, on another computer. Writers replace the
// file, so once locked the name is checked to still name the file locked, else the new one is locked.
//
// A reader never holds a writer up: a local flock does not meet this lock, and a read lock is never a
// writer's. A writer that meets one takes a read lock itself (no writer holds the file, none can start
// to) and renames a copy of the file (its bytes, and the access KeepEarlierAccess keeps) over the name,
// holding the copy's lock; the reader keeps its lock on the file no longer at the name. Such writers
// make their copies one at a time, each holding the turn file "." + name + ".turn" beside it (made new,
// removed by its writer). One a killed writer left is removed by the next writer only where it is this
// user's own (a regular file of this user's with one link); another user's is left for that user, and
// where no copy can be made the writer waits as for another writer, its error then saying why.
//
// A writer waits at most its time-out and fails with TimedOut, whose error says that another process
// holds a lock on the file. The lock goes with the opening (a killed writer never leaves it held) and
// is not inherited by programs started meanwhile.
class FileLock
{
  public:
    enum class Result
    {
        Held,
        Missing,     // no file of that name: nothing to lock (a new file is published without replacing)
        TimedOut,    // another writer held it for the whole wait
        Unavailable, // the file cannot be opened for writing or locked, or it is not a regular file
    };
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    // Waits at most timeoutMs (0: one try, which still gets past a reader's read lock). Unavailable
    // fills error with the file and the reason; TimedOut with "another process holds a lock on the
    // file" (or a read lock, and why no copy can be put in its place). A symbolic link at path is
    // followed: the file it names is locked.
    Result Acquire(const std::string &path, uint32_t timeoutMs, std::string *error = nullptr);
    // As Acquire, for the file name in the open folder (path names it in messages): a symbolic link
    // at the name is never followed ("it is a symbolic link"), and the file is opened for reading
    // and writing, so that what is locked can be read through Descriptor().
    Result AcquireAt(int folder, const std::string &name, const std::string &path, uint32_t timeoutMs,
                     std::string *error = nullptr);
    void Release();
    bool Held() const { return m_fd >= 0; }
    // The locked file while Held, else -1; a copy made past a reader is read from its start.
    int Descriptor() const { return m_fd; }

  private:
    Result AcquireIn(int folder, const std::string &name, const std::string &path, uint32_t timeoutMs,
                     std::string *error, bool followLinks);
    int m_fd = -1;
};

} // namespace platform
