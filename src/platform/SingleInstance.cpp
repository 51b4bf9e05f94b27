#include "platform/SingleInstance.h"

#include "platform/AccountLookup.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PrivateGroup.h"
#include "platform/WriteLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <pwd.h>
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
    std::vector<char> buffer;
    struct passwd entry;
    struct passwd *found = nullptr;
    LookUpWithBuffer(buffer, [&](char *data, size_t size) {
        return ::getpwuid_r(::geteuid(), &entry, data, size, &found);
    });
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
    m_passedOver.clear();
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

    std::string reasons;
    std::vector<std::string> passedOver;
    for (const Place &place : m_places) {
        std::string why;
        const Outcome outcome = LockIn(place, data, why);
        if (outcome == Outcome::Locked)
            continue;
        if (outcome == Outcome::Busy) {
            Release();
            return Result::Running;
        }
        if (place.required)
            return unusable(why);
        // A place that is not there for this user (no home, no session) goes unsaid; one that is
        // there but cannot hold the lock is worth a line in the error log.
        if (outcome == Outcome::Refused)
            passedOver.push_back("SingleInstanceLock() - the lock of one instance is not kept in '" +
                                 place.Folder() + "': " + why);
        reasons += (reasons.empty() ? "" : "; ") + why;
    }
    if (m_fds.empty()) {
        SetError(error,
                 "SingleInstanceLock() - there is no folder of this user's own to hold the lock of one "
                 "instance in (" +
                     reasons + ")");
        return Result::NoPlace;
    }
    m_passedOver = std::move(passedOver);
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
    const uid_t user = ::geteuid();

    // The root must be there already (a home, a session's runtime folder); only the folders below it
    // are made, each private to the user. A root that is not there is no place for this user.
    const std::string root = WithoutTrailingSeparators(NormalizePath(place.root));
    const char *rootWhat = place.required ? "lock base folder" : "lock root";
    struct stat rootInfo;
    if (::stat(root.c_str(), &rootInfo) != 0)
        return say(Outcome::Missing, rootWhat, root, ErrnoText(errno));
    if (!S_ISDIR(rootInfo.st_mode))
        return say(Outcome::Missing, rootWhat, root, "it is not a folder");
    const std::string folder = place.Folder();
    const std::string parent = folder.substr(0, folder.rfind('/'));
    int makeError = 0;
    for (size_t slash = folder.find('/', root.size() + 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        if (::mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            makeError = errno;
    }

    // The folder the lock folder is in: nobody else may rename or remove the lock folder there.
    const std::string parentWhat = parent == root && place.required ? "lock base folder" : "folder";
    const ClosingFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) {
        const int err = errno == ENOENT && makeError ? makeError : errno;
        return say(Outcome::Refused, parentWhat, parent,
                   err == ENOTDIR ? std::string("it is not a folder") : ErrnoText(err));
    }
    struct stat parentInfo;
    if (::fstat(parentFd.get(), &parentInfo) != 0)
        return say(Outcome::Refused, parentWhat, parent, ErrnoText(errno));
    if (parentInfo.st_uid != 0 && parentInfo.st_uid != user)
        return say(Outcome::Refused, parentWhat, parent,
                   "it belongs to another user, who may remove what is in it");
    if ((parentInfo.st_mode & S_ISVTX) == 0) {
        if (const auto others = OthersMayWrite(parentFd.get(), parentInfo))
            return say(Outcome::Refused, parentWhat, parent,
                       "other users may rename what is in it (mode " + ModeText(parentInfo.st_mode) +
                           ", not sticky" + (others->empty() ? "" : "; " + *others) + ")");
    }

    // The lock folder is made only in a parent found safe, never reached through a link, and what
    // it is is read from the folder opened, so nothing can be swapped in between.
    const std::string leaf = folder.substr(parent.size() + 1);
    ::mkdirat(parentFd.get(), leaf.c_str(), 0700);
    const ClosingFd dir(
        ::openat(parentFd.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (dir.get() < 0) {
        const int err = errno;
        if (::fstatat(parentFd.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode))
                return say(Outcome::Refused, "lock folder", folder, "it is a symbolic link");
            if (S_ISDIR(info.st_mode) && info.st_uid != user)
                return say(Outcome::Refused, "lock folder", folder, "it belongs to another user");
        }
        if (err == ENOTDIR)
            return say(Outcome::Refused, "lock folder", folder, "it is not a folder");
        return say(Outcome::Refused, "lock folder", folder, ErrnoText(err));
    }
    if (::fstat(dir.get(), &info) != 0)
        return say(Outcome::Refused, "lock folder", folder, ErrnoText(errno));
    if (info.st_uid != user)
        return say(Outcome::Refused, "lock folder", folder, "it belongs to another user");
    if (const auto others = OthersMayWrite(dir.get(), info)) {
        // Others could delete or replace the lock file in it.
        return say(Outcome::Refused, "lock folder", folder,
                   "other users may write in it (mode " + ModeText(info.st_mode) +
                       (others->empty() ? "" : "; " + *others) +
                       "); it must be this user's alone (chmod 700)");
    }

    // Opened for writing, as the lock needs; made when missing and for this user alone (whoever may
    // open it could keep the lock from being taken); a link at the name is not followed, a FIFO does
    // not block the open. O_CLOEXEC keeps started programs from inheriting the lock.
    const std::string name = LockFileName(data);
    const std::string path = folder + "/" + name;
    const int fd = ::openat(dir.get(), name.c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            return say(Outcome::Refused, "lock file", path, "it is a symbolic link");
        if (err == EISDIR)
            return say(Outcome::Refused, "lock file", path, "it is a folder");
        return say(Outcome::Refused, "lock file", path, ErrnoText(err));
    }
    // Closed unless the lock is had.
    auto refuse = [&](const std::string &reason) {
        ::close(fd);
        return say(Outcome::Refused, "lock file", path, reason);
    };
    if (::fstat(fd, &info) != 0)
        return refuse(ErrnoText(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    // Another user's file at this user's name: that user could hold it.
    if (info.st_uid != user)
        return refuse("it belongs to another user");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refuse("other users may open it (mode " + ModeText(info.st_mode) + ")");
    switch (TryWriteLock(fd)) {
    case WriteLockResult::Locked:
        m_fds.push_back(fd);
        return Outcome::Locked;
    case WriteLockResult::Busy:
        ::close(fd);
        return Outcome::Busy;
    case WriteLockResult::Failed:
        break;
    }
    return refuse("it cannot be locked: " + ErrnoText(errno));
}

} // namespace platform
