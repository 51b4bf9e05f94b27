#include "platform/FileLock.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplaceInFolder.h"
#include "platform/ReplacedAccess.h"
#include "platform/TemporaryFiles.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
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

// How far a writer that met a lock it could not take got past it.
enum class Past
{
    Held,        // a copy of the file is at the name, locked by this writer
    WriterHolds, // a writer holds the file, or makes its copy of it: wait for it
    Changed,     // the name or the turn file changed meanwhile: try again at once
    Cannot,      // only readers hold the file, but no copy can be made (why says so)
};

// The turn file of the writers that make copies past readers: made new and locked by the writer
// whose turn it is, removed by it when its copy is in place.
struct Turn
{
    int folder = -1;
    std::string name;
    int fd = -1;

    ~Turn()
    {
        if (fd < 0)
            return;
        if (Ours())
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
    bool Ours() const { return fd >= 0 && detail::NamesFile(folder, name, fd); }

    // The turn file for a message: its path and whose it is ("'/data/.a.ini.turn' of 'alice'").
    std::string Described() const
    {
        char at[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(folder);
        const ssize_t got = ::readlink(link.c_str(), at, sizeof at);
        std::string text = "'" +
                           (got > 0 && static_cast<size_t>(got) < sizeof at
                                ? JoinPath(std::string(at, static_cast<size_t>(got)), name, kSlashOnly)
                                : name) +
                           "'";
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            text += " of " + UserText(info.st_uid);
        return text;
    }

    Past Take(std::string &why)
    {
        struct stat folderInfo;
        if (::fstat(folder, &folderInfo) != 0) {
            why = "cannot read its folder: " + ErrnoText(errno);
            return Past::Cannot;
        }
        const detail::WritersAccess access = detail::WritersOf(folderInfo);
        fd = detail::CreateLockedFile(folder, name, &access);
        if (fd >= 0)
            return Past::Held;
        if (errno == EBUSY)
            return Past::Changed;
        if (errno != EEXIST) {
            const int err = errno;
            why = "cannot make the turn file " + Described() + ": " + ErrnoText(err);
            return Past::Cannot;
        }
        // Another writer's turn, or one a writer that is gone left behind.
        const ClosingFd other(
            ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info;
        if (other.get() < 0 || ::fstat(other.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            if (other.get() < 0 && errno == ENOENT)
                return Past::Changed;
            const std::string reason = other.get() < 0 ? ErrnoText(errno) : NotRegularReason(info);
            why = "cannot open the turn file " + Described() + ": " + reason;
            return Past::Cannot;
        }
        bool alone = true; // no other writer can hold a lock on it now
        switch (TryWriteLock(other.get())) {
        case WriteLockResult::Locked:
            break;
        case WriteLockResult::Busy:
            // A reader may hold a read lock on one left behind (opened after a change of modes);
            // the read lock had here proves that no writer holds it, but other writers may share it.
            if (TryReadLock(other.get()) != WriteLockResult::Locked)
                return Past::WriterHolds;
            alone = false;
            break;
        case WriteLockResult::Failed: {
            const int err = errno;
            why = "cannot lock the turn file " + Described() + ": " + ErrnoText(err);
            return Past::Cannot;
        }
        }
        // Left behind. Only one of this user's own is removed; another's stays for its owner.
        if (info.st_uid != ::geteuid() || info.st_nlink != 1) {
            why = "the turn file " + Described() + " that a writer left " +
                  (info.st_uid != ::geteuid() ? "is that user's to remove" : "has other links, so it stays");
            return Past::Cannot;
        }
        // Held alone and still at the name, it is the file locked: no writer can take it meanwhile.
        if (alone) {
            if (detail::NamesFile(folder, name, other.get()))
                ::unlinkat(folder, name.c_str(), 0);
            return Past::Changed;
        }
        // Writers that share a read lock on it may each find it at the name; once one removed it, a
        // third may make a new one there. So it is moved aside first and removed only once the file
        // moved is shown to be the one locked; a turn file made meanwhile is put back.
        const std::string aside = name + detail::UniqueSuffix();
        if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0) {
            if (errno == ENOENT)
                return Past::Changed;
            const int err = errno;
            why = "the turn file " + Described() +
                  " that a writer left cannot be moved aside: " + ErrnoText(err);
            return Past::Cannot;
        }
        if (detail::NamesFile(folder, aside, other.get()) || !detail::RenameIfFree(folder, aside, name))
            ::unlinkat(folder, aside.c_str(), 0);
        return Past::Changed;
    }
};

// A writer that could not lock the file (info) at name: where only readers' read locks kept it
// out, renames a copy of the file over the name and holds the copy's lock (held).
Past CopyPastReaders(int folder, const std::string &name, const std::string &path, bool followLinks,
                     const struct stat &info, int &held, std::string &why)
{
    const ClosingFd reader(::openat(
        folder, name.c_str(), O_RDONLY | (followLinks ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat earlier;
    if (reader.get() < 0) {
        if (errno == ENOENT)
            return Past::Changed;
        why = "it cannot be opened for reading: " + ErrnoText(errno);
        return Past::Cannot;
    }
    if (::fstat(reader.get(), &earlier) != 0 || !SameFile(earlier, info))
        return Past::Changed;
    switch (TryReadLock(reader.get())) {
    case WriteLockResult::Locked:
        break;
    case WriteLockResult::Busy:
        return Past::WriterHolds;
    case WriteLockResult::Failed:
        why = "it cannot be locked for reading: " + ErrnoText(errno);
        return Past::Cannot;
    }
    // No writer holds the file now, and none can start to while this read lock is held; of the
    // writers that got as far, the one that holds the turn makes the copy.
    Turn turn;
    turn.folder = folder;
    turn.name = "." + name + ".turn";
    const Past got = turn.Take(why);
    if (got != Past::Held)
        return got;
    if (!detail::NamesFile(folder, name, reader.get()))
        return Past::Changed;
    FolderFile copy;
    copy.folder = folder;
    copy.name = name;
    copy.path = path;
    copy.earlier = &earlier;
    copy.earlierMustStillBeThere = true;
    const int fd = WriteTemporaryInFolder(
        copy, [&](int to, std::string &) { return detail::CopyAll(reader.get(), to); }, why);
    if (fd < 0)
        return Past::Cannot;
    // The temporary's in-use lock is a write lock: renamed over the name, it is this writer's lock.
    ReplaceStep failed = ReplaceStep::Changed;
    const bool placed = turn.Ours() && PutTemporaryInPlace(copy, why, &failed);
    if (!placed)
        ::unlinkat(folder, copy.temporary.c_str(), 0);
    if (!placed || !detail::NamesFile(folder, name, fd) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return placed || failed == ReplaceStep::Changed ? Past::Changed : Past::Cannot;
    }
    held = fd;
    return Past::Held;
}

} // namespace

FileLock::~FileLock()
{
    Release();
}

FileLock::Result FileLock::Acquire(const std::string &path, uint32_t timeoutMs, std::string *error)
{
    // A link at the name is followed: the file it names is locked, and a copy made past a reader
    // goes beside that file.
    const std::string file = detail::ResolveLink(path);
    struct stat info;
    const std::string folderPath = FolderOf(file, kSlashOnly);
    const std::string name = FileNameOf(file, kSlashOnly);
    if (name.empty() || name == "." || name == "..") {
        const bool folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        SetError(error, CannotOpen(path, folder ? "it is a folder" : "it names no file"));
        return Result::Unavailable;
    }
    const char *folderName = folderPath.empty() ? "." : folderPath.c_str();
    int dir = ::open(folderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && errno == EACCES)
        dir = ::open(folderName, O_PATH | O_DIRECTORY | O_CLOEXEC); // a folder one may only search
    if (dir < 0) {
        if (errno == ENOENT)
            return Result::Missing;
        SetError(error, CannotOpen(path, std::strerror(errno)));
        return Result::Unavailable;
    }
    const ClosingFd folder(dir);
    return AcquireIn(folder.get(), name, path, timeoutMs, error, true);
}

FileLock::Result FileLock::AcquireAt(int folder, const std::string &name, const std::string &path,
                                     uint32_t timeoutMs, std::string *error)
{
    return AcquireIn(folder, name, path, timeoutMs, error, false);
}

FileLock::Result FileLock::AcquireIn(int folder, const std::string &name, const std::string &path,
                                     uint32_t timeoutMs, std::string *error, bool followLinks)
{
    if (m_fd >= 0)
        return Result::Held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto statName = [&](struct stat &info) {
        return ::fstatat(folder, name.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    };
    auto notRegular = [&](const struct stat &info) {
        return !followLinks && S_ISLNK(info.st_mode) ? std::string("it is a symbolic link")
                                                     : NotRegularReason(info);
    };
    // A process that may only write the file (no read access) can still lock it; the file named
    // in a folder is read through the lock's descriptor.
    const int access = followLinks ? O_WRONLY : (O_RDWR | O_NOFOLLOW);
    auto pause = std::chrono::microseconds(100);
    // A change met (a file replaced, a turn file left behind and removed) is tried again at once, a
    // few times even past the deadline, so that a writer that may not wait still gets its turn.
    int againAtOnce = 0;
    for (;;) {
        // Something else at the name (a device, a FIFO) is never opened at all; the check after the
        // open covers a swap in between. O_NONBLOCK keeps a FIFO from stalling the open.
        struct stat info;
        if (statName(info) && !S_ISREG(info.st_mode)) {
            SetError(error, CannotOpen(path, notRegular(info)));
            return Result::Unavailable;
        }
        const int fd = ::openat(folder, name.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
        const bool read = ::fstat(fd, &info) == 0;
        if (!read || !S_ISREG(info.st_mode)) {
            SetError(error, CannotOpen(path, read ? NotRegularReason(info) : std::strerror(errno)));
            ::close(fd);
            return Result::Unavailable;
        }
        // A write lock, which only a descriptor open for writing can take: a process that may only
        // read the file cannot hold it.
        Past past = Past::Changed;
        std::string why;
        const WriteLockResult locked = TryWriteLock(fd);
        if (locked == WriteLockResult::Failed) {
            SetError(error, "FileLock() - cannot lock '" + path + "': " + std::strerror(errno));
            ::close(fd);
            return Result::Unavailable;
        }
        if (locked == WriteLockResult::Locked) {
            // The writer before us may have renamed a new file over the name: then the file locked
            // is no longer the one at the name, and the new one is locked in its turn.
            struct stat now;
            if (statName(now) && SameFile(now, info)) {
                m_fd = fd;
                return Result::Held;
            }
        } else {
            int copy = -1;
            past = CopyPastReaders(folder, name, path, followLinks, info, copy, why);
            if (past == Past::Held) {
                ::close(fd);
                m_fd = copy;
                return Result::Held;
            }
        }
        ::close(fd);
        const auto now = std::chrono::steady_clock::now();
        if (past == Past::Changed && againAtOnce < 4) {
            ++againAtOnce;
            continue;
        }
        againAtOnce = 0;
        if (now >= deadline) {
            if (past == Past::Cannot)
                SetError(error, std::string("another process holds a read lock on the file, and no copy ") +
                                    "of it can be put in its place: " + why);
            else if (past == Past::WriterHolds)
                SetError(error, "another process holds a lock on the file");
            else
                // Each file locked was replaced before it could be used: others keep writing it.
                SetError(error, "another process was writing the file for the whole wait");
            return Result::TimedOut;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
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
