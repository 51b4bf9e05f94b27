// The writers' turn in a result folder: the lock file only the folder's writers may open, its
// replacement where a reader holds a lock on it (no writer waits for a reader), and who holds it
// when a writer has to give up.
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::resultset {

namespace {

// The writers' lock of a result folder: a hidden file in it that only the folder's writers may
// open, locked for writing (platform/WriteLock.h) while a set is published or recovered.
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
    // One that others may read (another writer's, opened to readers since) still serves: a reader
    // can take only a read lock on it, which a writer meets by replacing the file (below).
    if (!detail::OnlyWritersMayOpen(info, access, true)) {
        NoteNoTurns(folder, "its lock file '" + lockPath +
                                "' lets others than the folder's writers open it (mode " +
                                ModeText(info.st_mode) + ")");
        ::close(fd);
        return -1;
    }
    return fd;
}

// A writer that replaces the lock file claims it first under a name of its own, a second name of
// the new lock file made while that file is already locked, so that a claim whose lock nobody
// holds is one whose writer is gone or gave way. Claims on one lock file are taken in order, each
// only once all before it are given up, and none is removed while that lock file is at the name;
// so at most one writer at a time holds a claim on it.
constexpr unsigned kMaxClaims = 16;

std::string ClaimName(const struct stat &lockFile, unsigned index)
{
    return std::string(kWritersLock) + ".claim" +
           std::to_string(static_cast<unsigned long long>(lockFile.st_ino)) + "-" + std::to_string(index);
}

// Whether a writer holds a claim on the lock file (lockFile: its fstat) now (with held given: and
// held is open on that claim, for the caller to close); any: whether a claim on it is there at all.
bool ClaimHeld(int dir, const struct stat &lockFile, bool *any = nullptr, int *held = nullptr)
{
    if (any)
        *any = false;
    for (unsigned index = 0; index < kMaxClaims; ++index) {
        const std::string claim = ClaimName(lockFile, index);
        const ClosingFd fd(::openat(dir, claim.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0 && errno == ENOENT)
            return false;
        if (any)
            *any = true;
        if (fd.get() >= 0 && HeldLockType(fd.get()) == F_WRLCK)
            return !held || (*held = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)) >= 0;
    }
    return false;
}

enum class Replacement
{
    Done,       // fresh is the new lock file, locked, at the name
    GaveWay,    // another writer replaces or holds it
    Impossible, // err says why
};

// Replaces the lock file open as old, which no writer holds, by a fresh one only the folder's writers
// may open, locked through fresh (a reader's read lock would keep every writer from the earlier one).
// Under a claim (above), and only while no writer holds the earlier file and it is still at the name;
// every writer checks that no claim is held before it checks the name, so no two take a turn at once.
Replacement ReplaceLockFile(int dir, int old, const WritersAccess &access, int &fresh, int &err)
{
    fresh = -1;
    struct stat earlier;
    if (::fstat(old, &earlier) != 0) {
        err = errno;
        return Replacement::Impossible;
    }
    // In a folder with the sticky bit only its owner, root and the file's owner may replace a file.
    const uid_t self = ::geteuid();
    if (access.sticky && self != 0 && self != access.folderOwner && self != earlier.st_uid) {
        err = EPERM;
        return Replacement::Impossible;
    }
    std::string temp;
    Step();
    const int made = detail::CreateTemporary(dir, kWritersLock, temp);
    if (made < 0) {
        err = errno;
        return Replacement::Impossible;
    }
    detail::GiveWritersAccess(made, access);
    const auto drop = [&](Replacement result) {
        if (NamesFile(dir, temp, made)) {
            Step();
            ::unlinkat(dir, temp.c_str(), 0);
        }
        ::close(made);
        return result;
    };
    unsigned index = 0;
    std::string claim;
    for (;; ++index) {
        if (index == kMaxClaims) {
            err = EBUSY;
            return drop(Replacement::Impossible);
        }
        claim = ClaimName(earlier, index);
        Step();
        if (::linkat(dir, temp.c_str(), dir, claim.c_str(), 0) == 0)
            break;
        if (errno != EEXIST) {
            err = errno;
            return drop(Replacement::Impossible);
        }
        const ClosingFd other(::openat(dir, claim.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (other.get() >= 0 && HeldLockType(other.get()) == F_WRLCK)
            return drop(Replacement::GaveWay);
    }
    Step();
    ::unlinkat(dir, temp.c_str(), 0);
    if (HeldLockType(old) == F_WRLCK || !NamesFile(dir, kWritersLock, old)) {
        ::close(made); // the claim stays, given up, until the earlier file leaves the name
        return Replacement::GaveWay;
    }
    Step();
    if (::renameat(dir, claim.c_str(), dir, kWritersLock) != 0) {
        err = errno;
        ::close(made);
        return Replacement::Impossible;
    }
    fresh = made;
    return Replacement::Done;
}

// Removes the claims on lock files that have left the name (their writers replaced them, or were
// killed as they did): held is the lock file at the name, whose lock this writer holds.
void RemoveSpentClaims(int dir, int held)
{
    struct stat info;
    if (::fstat(held, &info) != 0)
        return;
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    const std::string claims = std::string(kWritersLock) + ".claim";
    const std::string current = ClaimName(info, 0).substr(0, ClaimName(info, 0).rfind('-') + 1);
    std::vector<std::string> spent;
    while (const struct dirent *entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.rfind(claims, 0) == 0 && name.rfind(current, 0) != 0)
            spent.push_back(name);
    }
    ::closedir(entries);
    for (const std::string &name : spent) {
        Step();
        ::unlinkat(dir, name.c_str(), 0);
    }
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
    const auto cannotReplace = [&](int err) {
        NoteNoTurns(folder, "a reader holds a lock on its lock file '" + lockPath +
                                "', which cannot be replaced (" + ErrnoText(err) + ")");
        return Turn::None;
    };
    int fd = -1;
    struct stat info = {};
    for (unsigned round = 0;; ++round) {
        // A few rounds go without a wait: a lock file replaced meanwhile, a writer that gave way.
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
            // A writer that replaces this lock file goes first; then the name must still be this file's.
            bool claimed = false;
            if (ClaimHeld(dir, info, &claimed) || !NamesFile(dir, kWritersLock, fd)) {
                CloseLock(fd);
                continue;
            }
            // A lock file others may open (another writer's, which this one cannot close to them), or
            // one with claims that writers which are gone left, is replaced while this writer holds it.
            int fresh = -1, err = 0;
            if ((claimed || !detail::OnlyWritersMayOpen(info, access)) &&
                ReplaceLockFile(dir, fd, access, fresh, err) == Replacement::Done) {
                CloseLock(fd);
                fd = fresh;
            }
            RemoveSpentClaims(dir, fd);
            lockFd = fd;
            return Turn::Held;
        }
        // Busy. A read lock is never a writer's: the lock file is replaced, and no writer waits for a
        // reader. A writer's turn is waited for.
        if (HeldLockType(fd) == F_RDLCK) {
            int fresh = -1, err = 0;
            const Replacement replaced = ReplaceLockFile(dir, fd, access, fresh, err);
            CloseLock(fd);
            if (replaced == Replacement::Done) {
                RemoveSpentClaims(dir, fresh);
                lockFd = fresh;
                return Turn::Held;
            }
            if (replaced == Replacement::Impossible)
                return cannotReplace(err);
            continue; // another writer replaces it
        }
        if (waitMs == 0 || !waitForWriter())
            break;
    }
    if (fd < 0)
        ClaimHeld(dir, info, nullptr, &fd); // a writer held a claim on it for the whole wait
    lockFd = fd;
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
