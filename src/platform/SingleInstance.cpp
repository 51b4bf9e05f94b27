#include "platform/SingleInstance.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

SingleInstanceLock::SingleInstanceLock(const std::string &dataFolder) : m_dataFolder(dataFolder) {}

SingleInstanceLock::~SingleInstanceLock()
{
    // Closing the descriptor releases the lock. The file stays: removing it could let a third
    // process lock a new file while a second one still holds the old one.
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string SingleInstanceLock::LockFilePath() const
{
    return JoinPath(NormalizePath(m_dataFolder), ".instance-" + std::to_string(::geteuid()) + ".lock",
                    kSlashOnly);
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string *error)
{
    if (m_fd >= 0)
        return Result::Held;
    const std::string path = LockFilePath();
    auto unusable = [&](const std::string &reason) {
        SetError(error, "SingleInstanceLock() - the lock file '" + path + "' cannot be used: " + reason);
        return Result::Unusable;
    };
    // Read-only, made when missing and readable by this user alone (no one else can open it to hold
    // the lock); a link at the name is not followed, a FIFO does not block the open. O_CLOEXEC keeps
    // started programs from inheriting the lock.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return unusable("it is a symbolic link");
        if (err == EISDIR)
            return unusable("it is a folder");
        return unusable(std::strerror(err));
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return unusable(std::strerror(err));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return unusable(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        // Another user's file at this user's name: that user could hold it.
        ::close(fd);
        return unusable("it belongs to another user");
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Result::Running;
        return unusable(std::strerror(err));
    }
    m_fd = fd;
    return Result::Held;
}

} // namespace platform
