#pragma once
// The one kind of exclusive lock between processes that this program takes: a write lock over the
// whole file, held by the open file description (fcntl F_OFD_SETLK). Unlike flock it is carried to the
// server by NFS (unless mounted nolock or local_lock=posix), and it can only be taken through a
// descriptor open for writing, so a process that may only read a file never holds it; its read lock
// still keeps the write lock out (Busy), which a writer meets without waiting (platform/FileLock.h).
// It goes with the opening's last descriptor; every locked descriptor is close-on-exec.
#include <cstdint>

namespace platform {

enum class WriteLockResult
{
    Locked,
    Busy,   // another opening holds a lock on the file (another process, or another opening here)
    Failed, // errno says why: EBADF (not open for writing, or a folder), ENOLCK (no locks here), ...
};

// One try, without waiting.
WriteLockResult TryWriteLock(int fd);
// Tries until the lock is had or waitMs have passed, pausing a little longer each round (a lock of
// this kind cannot be waited for with a time-out).
WriteLockResult WaitWriteLock(int fd, uint32_t waitMs);
// One try at a shared read lock of the opening over the whole file. Writers take only write locks, so
// Locked proves that no writer holds the file nor can start to while it is held; Busy: a writer does.
WriteLockResult TryReadLock(int fd);

// Who holds a lock that keeps this opening's write lock out of the file: nobody, readers only (read
// locks), or a writer (a write lock). A lock file only writers lock for writing is held up by a read
// lock of a reader's alone, which a writer need not wait for.
enum class LockHolder
{
    None,
    Readers,
    Writer,
    Unknown, // the system cannot tell (errno says why)
};
LockHolder HolderOf(int fd);

// Test seam: from now on an exclusive lock through a descriptor not open for writing, or on a folder,
// fails with EBADF, as a Linux NFS client answers it, so that a test proves the program never depends
// on a local file system's leniency.
void SimulateNetworkFileSystemLocks(bool on);
bool NetworkFileSystemLocksSimulated();

} // namespace platform
