#include "platform/FileLock.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// What the thing at a name is, for a message, when it is not a regular file.
std::string NotRegularReason(const struct stat &info)
{
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode))
        return std::string("it is ") + KindOfMode(info.st_mode) + ", not a regular file";
    return "it is not a regular file";
}

std::string CannotOpen(const std::string &path, const std::string &reason)
{
    return "FileLock() - cannot open '" + path + "' for writing: " + reason;
}

} // namespace

std::string LockHolders(const struct stat &file)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    std::string holders;
    while (std::getline(locks, line)) {
        // "1: POSIX  ADVISORY  READ 1234 08:02:5678 0 EOF"; a waiter's line has "->" after the number.
        std::istringstream fields(line);
        std::string number, type, mode, access, pid, id;
        if (!(fields >> number >> type) || type == "->" || !(fields >> mode >> access >> pid >> id))
            continue;
        unsigned deviceMajor = 0, deviceMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &deviceMajor, &deviceMinor, &inode) != 3 ||
            deviceMajor != major(file.st_dev) || deviceMinor != minor(file.st_dev) ||
            inode != static_cast<unsigned long long>(file.st_ino))
            continue;
        std::string holder;
        if (pid == std::to_string(::getpid())) {
            holder = "this process";
        } else if (!pid.empty() && pid != "-1") {
            holder = "process " + pid;
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            if (std::getline(comm, name) && !name.empty())
                holder += " " + name;
        } else {
            // An open-file-description lock ("OFDLCK", this program's own kind) belongs to an opening,
            // not a process: the system lists it with -1, and naming a process would be a guess.
            continue;
        }
        if (holders.find(holder) == std::string::npos)
            holders += (holders.empty() ? "" : ", ") + holder;
    }
    return holders.empty() ? holders : " (" + holders + ")";
}

FileLock::~FileLock()
{
    Release();
}

FileLock::Result FileLock::Acquire(const std::string &path, uint32_t timeoutMs, std::string *error)
{
    auto statName = [&](struct stat &info) { return ::stat(path.c_str(), &info) == 0; };
    auto open = [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); };
    return AcquireWith(path, timeoutMs, error, statName, open, false);
}

FileLock::Result FileLock::AcquireAt(int folder, const std::string &name, const std::string &path,
                                     uint32_t timeoutMs, std::string *error)
{
    auto statName = [&](struct stat &info) {
        return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    };
    auto open = [&] {
        return ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    };
    return AcquireWith(path, timeoutMs, error, statName, open, true);
}

FileLock::Result FileLock::AcquireWith(const std::string &path, uint32_t timeoutMs, std::string *error,
                                       const std::function<bool(struct stat &)> &statName,
                                       const std::function<int()> &open, bool refuseLinks)
{
    if (m_fd >= 0)
        return Result::Held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto notRegular = [&](const struct stat &info) {
        return refuseLinks && S_ISLNK(info.st_mode) ? std::string("it is a symbolic link")
                                                    : NotRegularReason(info);
    };
    for (;;) {
        // Something else at the name (a device, a FIFO) is never opened at all; the check after the
        // open covers a swap in between. O_NONBLOCK keeps a FIFO from stalling the open.
        struct stat info;
        if (statName(info) && !S_ISREG(info.st_mode)) {
            SetError(error, CannotOpen(path, notRegular(info)));
            return Result::Unavailable;
        }
        int fd = open();
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT)
                return Result::Missing;
            if (err == EINTR)
                continue;
            if (statName(info) && !S_ISREG(info.st_mode))
                SetError(error, CannotOpen(path, notRegular(info)));
            else
                SetError(error, CannotOpen(path, std::strerror(err)));
            return Result::Unavailable;
        }
        if (::fstat(fd, &info) != 0) {
            SetError(error, CannotOpen(path, std::strerror(errno)));
            ::close(fd);
            return Result::Unavailable;
        }
        if (!S_ISREG(info.st_mode)) {
            SetError(error, CannotOpen(path, NotRegularReason(info)));
            ::close(fd);
            return Result::Unavailable;
        }
        // A write lock, which only a descriptor open for writing can take: a process that may only
        // read the file cannot hold it.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const WriteLockResult result =
            WaitWriteLock(fd, static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)));
        if (result == WriteLockResult::Failed) {
            SetError(error, "FileLock() - cannot lock '" + path + "': " + std::strerror(errno));
            ::close(fd);
            return Result::Unavailable;
        }
        if (result == WriteLockResult::Busy) {
            SetError(error, "another process holds a lock on the file" + LockHolders(info));
            ::close(fd);
            return Result::TimedOut;
        }
        // The writer before us may have renamed a new file over the name: then the file locked is
        // no longer the one at the name, and the new one is locked in its turn.
        struct stat now;
        if (statName(now) && now.st_dev == info.st_dev && now.st_ino == info.st_ino) {
            m_fd = fd;
            return Result::Held;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) {
            // Each file locked was replaced before it could be used: others keep writing it.
            SetError(error, "another process was writing the file for the whole wait");
            return Result::TimedOut;
        }
    }
}

void FileLock::Release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace platform
