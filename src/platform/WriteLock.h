#pragma once
// The one kind of exclusive lock between processes that this program takes: a write lock over the
// whole file, held by the open file description (fcntl F_OFD_SETLK). Unlike flock it is carried to
// the server by a network file system (NFS), so processes on other computers that share a folder
// see it too (unless the share is mounted to keep its locks local: nolock, local_lock=posix); and
// it can only be taken through a descriptor open for writing, so a process that may only read a
// file can never hold it. Such a process may still take a read lock on the file, which keeps this
// lock from being taken while it is held (Busy). It goes when the last descriptor of the opening is closed (a
// killed process never leaves it held), and a started program does not inherit it (every
// descriptor this program locks is opened close-on-exec).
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
// Gives the lock up without closing the descriptor.
void ReleaseWriteLock(int fd);
// Whether another opening holds a lock of any kind on fd's file: 1 yes, 0 no, -1 unknown (errno
// set). Works on a descriptor open only for reading; it does not take the lock, so what it answers
// holds only while nobody can start to hold one (a writer that locks under a lock the caller holds).
int LockedElsewhere(int fd);

// Test seam: from now on every lock taken here is answered as a Linux NFS client answers it: an
// exclusive lock through a descriptor not open for writing, or on a folder, fails with EBADF, and no
// lock can be had on a file system without locks (ENOLCK answers as it does). The kernel answers the
// first two the same way for this kind of lock on every file system; the seam checks them itself so
// that a test proves the program never depends on a local file system's leniency.
void SimulateNetworkFileSystemLocks(bool on);
bool NetworkFileSystemLocksSimulated();

} // namespace platform
