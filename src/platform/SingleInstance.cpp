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
#include <vector>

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

std::string SingleInstanceLock::Place::Folder() const
{
    const std::string top = WithoutTrailingSeparators(NormalizePath(root));
    return (top == "/" ? std::string() : top) + "/" + sub;
}

SingleInstanceLock::SingleInstanceLock(const std::string &dataFolder, const std::string &base)
    : m_dataFolder(dataFolder)
{
    const std::string named = base.empty() ? DefaultBase() : base;
    if (!named.empty())
        m_places = {
            Place{named, "vantelis-" + std::to_string(static_cast<unsigned long long>(::geteuid())), true}};
    else
        m_places = DefaultPlaces(HomeOfAccount());
}

SingleInstanceLock::SingleInstanceLock(const std::string &dataFolder, std::vector<Place> places)
    : m_dataFolder(dataFolder), m_places(std::move(places))
{
}

SingleInstanceLock::~SingleInstanceLock()
{
    Release();
}

void SingleInstanceLock::Release()
{
    // Closing the descriptors releases the locks. The files stay: removing one could let a third
    // process lock a new file while a second one still holds the old one.
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}

std::string SingleInstanceLock::DefaultBase()
{
    if (const char *base = std::getenv("VANTELIS_LOCK_BASE"); base && *base == '/')
        return base;
    return std::string();
}

std::string SingleInstanceLock::HomeOfAccount()
{
    // Not HOME: a job started with another HOME (or none) is the same user with the same data.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || *found->pw_dir != '/')
        return std::string();
    return found->pw_dir;
}

std::vector<SingleInstanceLock::Place> SingleInstanceLock::DefaultPlaces(const std::string &home,
                                                                         const std::string &runtimeRoot)
{
    std::vector<Place> places;
    if (!home.empty() && home.front() == '/')
        places.push_back(Place{home, ".local/state/Vantelis", false});
    places.push_back(Place{WithoutTrailingSeparators(runtimeRoot) + "/" +
                               std::to_string(static_cast<unsigned long long>(::geteuid())),
                           "Vantelis", false});
    return places;
}

std::string SingleInstanceLock::LockFolder() const
{
    return m_places.empty() ? std::string() : m_places.front().Folder();
}

std::string SingleInstanceLock::LockFilePath() const
{
    struct stat data;
    const std::string folder = LockFolder();
    if (folder.empty() || ::stat(NormalizePath(m_dataFolder).c_str(), &data) != 0 || !S_ISDIR(data.st_mode))
        return std::string();
    return folder + "/" + LockFileName(data);
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(std::string *error)
{
    if (!m_fds.empty())
        return Result::Held;
    auto unusable = [&](const std::string &why) {
        Release();
        SetError(error, "SingleInstanceLock() - " + why);
        return Result::Unusable;
    };

    // The data folder as the system knows it: every path to it gives the same device and inode.
    const std::string dataFolder = NormalizePath(m_dataFolder);
    struct stat data;
    if (::stat(dataFolder.c_str(), &data) != 0)
        return unusable("the data folder '" + dataFolder + "' cannot be used: " + ErrnoText(errno));
    if (!S_ISDIR(data.st_mode))
        return unusable("the data folder '" + dataFolder + "' cannot be used: it is not a folder");

    std::string passedOver;
    for (const Place &place : m_places) {
        std::string why;
        switch (LockIn(place, data, why)) {
        case Outcome::Locked:
            break;
        case Outcome::Busy:
            Release();
            return Result::Running;
        case Outcome::Unsafe:
            return unusable(why);
        case Outcome::Absent:
            if (place.required)
                return unusable(why);
            passedOver += (passedOver.empty() ? "" : "; ") + why;
            break;
        }
    }
    if (m_fds.empty()) {
        SetError(error,
                 "SingleInstanceLock() - there is no folder of this user's own to hold the lock of one "
                 "instance in (" +
                     passedOver + ")");
        return Result::NoPlace;
    }
    return Result::Held;
}

SingleInstanceLock::Outcome SingleInstanceLock::LockIn(const Place &place, const struct stat &data,
                                                       std::string &why)
{
    auto say = [&why](Outcome outcome, const std::string &what, const std::string &path,
                      const std::string &reason) {
        why = "the " + what + " '" + path + "' cannot be used: " + reason;
        return outcome;
    };
    auto missing = [](int err) { return err == ENOENT || err == EACCES || err == EPERM || err == EROFS; };

    // The root must be there already (a home, a session's runtime folder); only the folders below it
    // are made, each private to the user.
    const std::string root = WithoutTrailingSeparators(NormalizePath(place.root));
    struct stat rootInfo;
    if (::stat(root.c_str(), &rootInfo) != 0) {
        const int err = errno;
        return say(missing(err) ? Outcome::Absent : Outcome::Unsafe,
                   place.required ? "lock base folder" : "lock root", root, ErrnoText(err));
    }
    if (!S_ISDIR(rootInfo.st_mode))
        return say(place.required ? Outcome::Unsafe : Outcome::Absent,
                   place.required ? "lock base folder" : "lock root", root, "it is not a folder");
    const std::string folder = place.Folder();
    for (size_t slash = folder.find('/', root.size() + 1);; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }

    // The folder the lock folder is in: nobody else may rename or remove the lock folder there.
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const std::string parentWhat = parent == root && place.required ? "lock base folder" : "folder";
    struct stat parentInfo;
    if (::stat(parent.c_str(), &parentInfo) != 0) {
        const int err = errno;
        return say(missing(err) ? Outcome::Absent : Outcome::Unsafe, parentWhat, parent, ErrnoText(err));
    }
    if (!S_ISDIR(parentInfo.st_mode))
        return say(Outcome::Unsafe, parentWhat, parent, "it is not a folder");
    if (parentInfo.st_uid != 0 && parentInfo.st_uid != ::geteuid())
        return say(Outcome::Unsafe, parentWhat, parent,
                   "it belongs to another user, who may remove what is in it");
    if ((parentInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (parentInfo.st_mode & S_ISVTX) == 0)
        return say(Outcome::Unsafe, parentWhat, parent,
                   "other users may rename what is in it (mode " + ModeText(parentInfo.st_mode) +
                       ", not sticky)");

    // The lock folder itself is never reached through a link, and what it is is read from the
    // folder opened, so nothing can be swapped in between.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        struct stat info;
        if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return say(Outcome::Unsafe, "lock folder", folder, "it is a symbolic link");
        if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid != ::geteuid())
            return say(Outcome::Unsafe, "lock folder", folder, "it belongs to another user");
        if (err == ENOTDIR)
            return say(Outcome::Unsafe, "lock folder", folder, "it is not a folder");
        return say(missing(err) ? Outcome::Absent : Outcome::Unsafe, "lock folder", folder, ErrnoText(err));
    }
    struct stat info;
    if (::fstat(dir, &info) != 0) {
        const int err = errno;
        ::close(dir);
        return say(Outcome::Unsafe, "lock folder", folder, ErrnoText(err));
    }
    if (info.st_uid != ::geteuid()) {
        ::close(dir);
        return say(Outcome::Unsafe, "lock folder", folder, "it belongs to another user");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Others could delete or replace the lock file in it.
        ::close(dir);
        return say(Outcome::Unsafe, "lock folder", folder,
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
            return say(Outcome::Unsafe, "lock file", path, "it is a symbolic link");
        if (err == EISDIR)
            return say(Outcome::Unsafe, "lock file", path, "it is a folder");
        return say(missing(err) ? Outcome::Absent : Outcome::Unsafe, "lock file", path, ErrnoText(err));
    }
    ::close(dir);
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return say(Outcome::Unsafe, "lock file", path, ErrnoText(err));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return say(Outcome::Unsafe, "lock file", path,
                   S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        // Another user's file at this user's name: that user could hold it.
        ::close(fd);
        return say(Outcome::Unsafe, "lock file", path, "it belongs to another user");
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Whoever may open it may hold it.
        ::close(fd);
        return say(Outcome::Unsafe, "lock file", path,
                   "other users may open it (mode " + ModeText(info.st_mode) + ")");
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return Outcome::Busy;
        return say(Outcome::Unsafe, "lock file", path, ErrnoText(err));
    }
    m_fds.push_back(fd);
    return Outcome::Locked;
}

} // namespace platform
