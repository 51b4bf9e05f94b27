#pragma once
// The one kind of exclusive lock between processes that this program takes: a write lock over the
// whole file, held by the open file description (fcntl F_OFD_SETLK). Its shared read lock is taken
// only to learn, and hold true for a while, that no writer holds a file (TryReadLock). Unlike flock it is
// carried to the server by a network file system (NFS), so processes on other computers that share a folder
// see it too (unless the share is mounted to keep its locks local: nolock, local_lock=posix); and
// it can only be taken through a descriptor open for writing, so a process that may only read a
// file can never hold it. Such a process may still take a read lock on the file, which keeps this
// lock from being taken while it is held (Busy): a writer that meets one does not wait on that file
// (platform/FileLock.h). It goes when the last descriptor of the opening is closed (a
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
// One try at a shared read lock of the opening over the whole file, through a descriptor open for
// reading. Writers take only write locks, so Locked proves that no writer holds the file and that
// none can start to while this opening holds it (only read locks were met, a reader's); Busy: a
// writer holds it.
WriteLockResult TryReadLock(int fd);
// The kind of lock another opening holds on fd's file that keeps fd from a write lock (F_OFD_GETLK):
// F_WRLCK (a writer's), F_RDLCK (a reader's: writers take write locks only), F_UNLCK (none now),
// -1 when the system cannot tell.
int HeldLockType(int fd);

// Test seam: from now on every lock taken here is answered as a Linux NFS client answers it: an
// exclusive lock through a descriptor not open for writing, or on a folder, fails with EBADF, and no
// lock can be had on a file system without locks (ENOLCK answers as it does). The kernel answers the
// first two the same way for this kind of lock on every file system; the seam checks them itself so
// that a test proves the program never depends on a local file system's leniency.
void SimulateNetworkFileSystemLocks(bool on);
bool NetworkFileSystemLocksSimulated();

} // namespace platform
