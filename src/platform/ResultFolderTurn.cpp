// The writers' turn in a result folder, through its lock file, which only the folder's writers may
// open, so that every lock on it is a writer's and is waited for. A writer acts only on what is its
// own: a lock file of its user's that was opened to others since is closed to them again; another
// user's that others may open is left as it is, and writers there take no turns (noted).
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::resultset {

namespace {

// The writers' lock of a result folder: a hidden file in it that only the folder's writers may
// open, locked for writing (platform/WriteLock.h) while a set is published or recovered. A reader
// cannot open it, so cannot lock it either.
constexpr const char *kWritersLock = kResultFolderLockName;

// Why writers of a folder cannot take turns there, once in a process.
void NoteNoTurns(const std::string &folder, const std::string &why)
{
    Note("ResultSet - writers of '" + folder + "' do not take turns: " + why +
         "; two writers at once may interleave their result sets");
}

void CloseLock(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Opens the folder's lock file, made where missing, and checks that nobody but the folder's writers may
// write it. -1 where there is none (noted).
int OpenLockFile(int dir, const std::string &folder, const WritersAccess &access, struct stat &info)
{
    const std::string lockPath = JoinPath(folder, kWritersLock, kSlashOnly);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        fd = ::openat(dir, kWritersLock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
        Step();
        fd = detail::MakeNewFile(dir, kWritersLock, &access, O_NONBLOCK);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        if (EntryInfo(dir, kWritersLock, info) && !S_ISREG(info.st_mode))
            NoteNoTurns(folder,
                        "its lock file '" + lockPath + "' is " + KindOfMode(info.st_mode) + ", not a file");
        else
            NoteNoTurns(folder, "its lock file '" + lockPath + "' cannot be " +
                                    (err == ENOENT || err == EROFS || NoSpaceError(err) ? "made" : "opened") +
                                    " (" + ErrnoText(err) + ")");
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        NoteNoTurns(folder,
                    "its lock file '" + lockPath + "' is " + KindOfMode(info.st_mode) + ", not a file");
        ::close(fd);
        return -1;
    }
    // The folder's access changed since it was made (or an earlier build closed it to the writers a
    // default access control list names): this user's own is given the writers' access again.
    const bool closedToListed = access.defaultAcl && (info.st_mode & S_IRWXG) == 0;
    if ((closedToListed || !detail::OnlyWritersMayOpen(info, access)) && info.st_uid == ::geteuid()) {
        detail::GiveWritersAccess(fd, access);
        ::fstat(fd, &info);
    }
    // One that others may still open (another user's, theirs to close again) is left as it is, and
    // no turns are taken here: a lock on it may be anyone's.
    if (!detail::OnlyWritersMayOpen(info, access)) {
        NoteNoTurns(folder, "its lock file '" + lockPath +
                                "' lets others than the folder's writers open it (mode " +
                                ModeText(info.st_mode) + ")");
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Turn TakeTurn(int dir, const std::string &folder, uint32_t waitMs, bool tellWaiting, int &lockFd)
{
    lockFd = -1;
    struct stat folderInfo;
    if (::fstat(dir, &folderInfo) != 0)
        return Turn::None;
    const WritersAccess access = detail::WritersOf(dir, folderInfo);
    if (access.othersMayWrite) {
        NoteNoTurns(folder, "other users may write the folder, and no lock is made in such a folder");
        return Turn::None;
    }
    const std::string lockPath = JoinPath(folder, kWritersLock, kSlashOnly);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(100);
    bool told = false;
    // Another writer's turn: waits a little (false once the wait is over).
    const auto waitForWriter = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        if (tellWaiting && !told)
            CallHook(0);
        told = true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
        return true;
    };
    int fd = -1;
    struct stat info = {};
    for (unsigned round = 0;; ++round) {
        // A lock file removed or renamed meanwhile is opened again, a few times without a wait.
        if (round >= 3 && fd < 0 && !waitForWriter())
            break;
        if (fd < 0 && (fd = OpenLockFile(dir, folder, access, info)) < 0)
            return Turn::None;
        const WriteLockResult locked = TryWriteLock(fd);
        if (locked == WriteLockResult::Failed) {
            NoteNoTurns(folder,
                        "its lock file '" + lockPath + "' cannot be locked (" + ErrnoText(errno) + ")");
            CloseLock(fd);
            return Turn::None;
        }
        if (locked == WriteLockResult::Locked) {
            if (!NamesFile(dir, kWritersLock, fd)) {
                CloseLock(fd);
                continue;
            }
            lockFd = fd;
            return Turn::Held;
        }
        // Only writers can open it, so whatever lock is held on it is a writer's turn.
        if (waitMs == 0 || !waitForWriter())
            break;
    }
    CloseLock(fd);
    return Turn::Busy;
}

std::string Seconds(uint32_t ms)
{
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%u s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

} // namespace platform::resultset
