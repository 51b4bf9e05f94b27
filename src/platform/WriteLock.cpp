/*
 * Takes and tests open-file-description locks over the whole file with fcntl. TryLock makes one
 * attempt and retries only on EINTR. The write-lock calls go through RefusedAsOnNetwork first;
 * when switched on, that test seam refuses a lock through a descriptor not open for writing, or on
 * a folder. WaitWriteLock repeats TryWriteLock with pauses that grow until the deadline.
 */
#include "platform/WriteLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace platform {

namespace {

// The test seam's switch; it is read relaxed because no other data is published with it.
std::atomic<bool> g_network{false};

struct flock WholeFile(short type)
{
    struct flock lock = {}; // l_len 0: to the end, however long the file grows; l_pid 0, as OFD locks need
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// What an NFS client checks before it asks the server for an exclusive lock.
bool RefusedAsOnNetwork(int fd)
{
    if (!g_network.load(std::memory_order_relaxed))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat info;
    // A descriptor that cannot be inspected is refused, with errno left by the call that failed.
    if (flags < 0 || ::fstat(fd, &info) != 0)
        return true;
    if ((flags & O_ACCMODE) == O_RDONLY || S_ISDIR(info.st_mode)) {
        errno = EBADF;
        return true;
    }
    return false;
}

// One try at a lock of the opening of the given type.
WriteLockResult TryLock(int fd, short type)
{
    struct flock lock = WholeFile(type);
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return WriteLockResult::Locked;
        if (errno == EINTR)
            continue;
        // EAGAIN and EACCES both mean another opening holds a conflicting lock; any other errno is
        // left set for the caller.
        if (errno == EAGAIN || errno == EACCES)
            return WriteLockResult::Busy;
        return WriteLockResult::Failed;
    }
}

} // namespace

WriteLockResult TryWriteLock(int fd)
{
    if (RefusedAsOnNetwork(fd))
        return WriteLockResult::Failed;
    return TryLock(fd, F_WRLCK);
}

WriteLockResult WaitWriteLock(int fd, uint32_t waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        const WriteLockResult result = TryWriteLock(fd);
        if (result != WriteLockResult::Busy)
            return result;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WriteLockResult::Busy;
        // Never sleeps past the deadline. With 300 µs left and a pause of 800 µs, it sleeps 300
        // µs, tries once more, and answers Busy if that try fails.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 100, 200, 400, 800 and 1600 µs, then 2000 µs each round.
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

WriteLockResult TryReadLock(int fd)
{
    // The network seam is not applied here, so a read lock may be taken through a descriptor open
    // only for reading.
    return TryLock(fd, F_RDLCK);
}

LockHolder HolderOf(int fd)
{
    struct flock lock = WholeFile(F_WRLCK);
    // F_OFD_GETLK fills lock with a lock that would conflict with a whole-file write lock, or sets
    // l_type to F_UNLCK when none would.
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return LockHolder::Unknown;
    return lock.l_type == F_UNLCK   ? LockHolder::None
           : lock.l_type == F_RDLCK ? LockHolder::Readers
                                    : LockHolder::Writer;
}

void SimulateNetworkFileSystemLocks(bool on)
{
    g_network.store(on, std::memory_order_relaxed);
}

bool NetworkFileSystemLocksSimulated()
{
    return g_network.load(std::memory_order_relaxed);
}

} // namespace platform
