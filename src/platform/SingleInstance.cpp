#include "platform/SingleInstance.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The folder as written, without the separators at its end ("/" stays).
std::string WithoutTrailingSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The computer as a file-name part: a lock base shared by several computers holds the locks of
// each, and a data folder on one computer's disk may have the device and inode of another's. The
// machine id stays the same while the computer runs (its network name may not); the name serves
// where there is none.
std::string ComputerPart()
{
    std::ifstream file("/etc/machine-id");
    std::string id;
    if (std::getline(file, id) && id.size() >= 16 && id.size() <= 64 &&
        id.find_first_not_of("0123456789abcdef") == std::string::npos)
        return id;
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || !*buffer)
        return "localhost";
    std::string name = buffer;
    for (char &c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        if (!plain)
            c = '_';
    }
    return name;
}

std::string LockFileName(const struct stat &dataFolder)
{
    return "instance-" + ComputerPart() + "-" +
           std::to_string(static_cast<unsigned long long>(dataFolder.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(dataFolder.st_ino)) + ".lock";
}

std::string ModeText(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const std::string &dataFolder, const std::string &base)
    : m_dataFolder(dataFolder), m_base(base.empty() ? DefaultBase() : base)
{
}

SingleInstanceLock::~SingleInstanceLock()
{
    // Closing the descriptor releases the lock. The file stays: removing it could let a third
    // process lock a new file while a second one still holds the old one.
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string SingleInstanceLock::DefaultBase()
{
    if (const char *base = std::getenv("VANTELIS_LOCK_BASE"); base && *base == '/')
        return base;
    return "/tmp";
}

std::string SingleInstanceLock::LockFolder() const
{
    const std::string base = WithoutTrailingSeparators(NormalizePath(m_base));
    return (base == "/" ? std::string() : base) + "/vantelis-" +
           std::to_string(static_cast<unsigned long long>(::geteuid()));
}

std::string SingleInstanceLock::LockFilePath() const
{
    struct stat data;
    const std::string folder = LockFolder();
    if (::stat(NormalizePath(m_dataFolder).c_str(), &data) != 0 || !S_ISDIR(data.st_mode))
        return std::string();
    return folder + "/" + LockFileName(data);
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string *error)
{
    if (m_fd >= 0)
        return Result::Held;
    auto unusable = [&](const std::string &what, const std::string &path, const std::string &reason) {
        SetError(error, "SingleInstanceLock() - the " + what + " '" + path + "' cannot be used: " + reason);
        return Result::Unusable;
    };

    // The data folder as the system knows it: every path to it gives the same device and inode.
    const std::string dataFolder = NormalizePath(m_dataFolder);
    struct stat data;
    if (::stat(dataFolder.c_str(), &data) != 0)
        return unusable("data folder", dataFolder, ErrnoText(errno));
    if (!S_ISDIR(data.st_mode))
        return unusable("data folder", dataFolder, "it is not a folder");

    // The base: nobody else may rename or remove the lock folder in it.
    const std::string base = WithoutTrailingSeparators(NormalizePath(m_base));
    struct stat baseInfo;
    if (::stat(base.c_str(), &baseInfo) != 0)
        return unusable("lock base folder", base, ErrnoText(errno));
    if (!S_ISDIR(baseInfo.st_mode))
        return unusable("lock base folder", base, "it is not a folder");
    if (baseInfo.st_uid != 0 && baseInfo.st_uid != ::geteuid())
        return unusable("lock base folder", base, "it belongs to another user, who may remove what is in it");
    if ((baseInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (baseInfo.st_mode & S_ISVTX) == 0)
        return unusable("lock base folder", base,
                        "other users may rename what is in it (mode " + ModeText(baseInfo.st_mode) +
                            ", not sticky)");
    const std::string folder = LockFolder();
    // Made private; one that is there already is checked below, whoever made it.
    ::mkdir(folder.c_str(), 0700);

    // The lock folder itself is never reached through a link, and what it is is read from the
    // folder opened, so nothing can be swapped in between.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        struct stat info;
        if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return unusable("lock folder", folder, "it is a symbolic link");
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid != ::geteuid())
            return unusable("lock folder", folder, "it belongs to another user");
        if (err == ENOTDIR)
            return unusable("lock folder", folder, "it is not a folder");
        return unusable("lock folder", folder, ErrnoText(err));
    }
    struct stat info;
    if (::fstat(dir, &info) != 0) {
        const int err = errno;
        ::close(dir);
        return unusable("lock folder", folder, ErrnoText(err));
    }
    if (info.st_uid != ::geteuid()) {
        ::close(dir);
        return unusable("lock folder", folder, "it belongs to another user");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Others could delete or replace the lock file in it.
        ::close(dir);
        return unusable("lock folder", folder,
                        "other users may write in it (mode " + ModeText(info.st_mode) +
                            "); it must be this user's alone (chmod 700)");
    }

    // Read-only, made when missing and readable by this user alone (no one else can open it to hold
    // the lock); a link at the name is not followed, a FIFO does not block the open. O_CLOEXEC keeps
    // started programs from inheriting the lock.
    const std::string name = LockFileName(data);
    const std::string path = folder + "/" + name;
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                      0600);
    if (fd < 0) {
        const int err = errno;
        const bool link =
            ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        ::close(dir);
        if (link)
            return unusable("lock file", path, "it is a symbolic link");
        if (err == EISDIR)
            return unusable("lock file", path, "it is a folder");
        return unusable("lock file", path, ErrnoText(err));
    }
    ::close(dir);
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return unusable("lock file", path, ErrnoText(err));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return unusable("lock file", path,
                        S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        // Another user's file at this user's name: that user could hold it.
        ::close(fd);
        return unusable("lock file", path, "it belongs to another user");
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Whoever may open it may hold it.
        ::close(fd);
        return unusable("lock file", path, "other users may open it (mode " + ModeText(info.st_mode) + ")");
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Result::Running;
        return unusable("lock file", path, ErrnoText(err));
    }
    m_fd = fd;
    return Result::Held;
}

} // namespace platform
