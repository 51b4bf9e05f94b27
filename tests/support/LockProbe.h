#pragma once
// What the tests ask of the writers' locks (platform/WriteLock.h) that the program itself never does.
#include <cerrno>
#include <fcntl.h>

namespace vantelis::test {

// Whether another opening holds a lock of any kind on fd's file: 1 yes, 0 no, -1 unknown (errno set).
// Works on a descriptor open only for reading.
inline int LockedElsewhere(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return lock.l_type == F_UNLCK ? 0 : 1;
}

// Gives up the opening's lock without closing the descriptor.
inline void ReleaseWriteLock(int fd)
{
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && errno == EINTR) {
    }
}

} // namespace vantelis::test
