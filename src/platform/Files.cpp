#include "platform/Files.h"

#include "platform/ErrorText.h"
#include "platform/PathParts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

std::atomic<int> g_failNextReplaceAt{static_cast<int>(ReplaceFailurePoint::None)};
std::atomic<unsigned> g_failSkip{0};
std::atomic<unsigned> g_tempCounter{0};
std::atomic<unsigned> g_killPublishingAt{0};
std::atomic<bool> g_withoutLinks{false};

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Consumes the test failure point when it is the one asked for.
bool FailHere(ReplaceFailurePoint point)
{
    if (g_failNextReplaceAt.load() != static_cast<int>(point))
        return false;
    for (unsigned skip = g_failSkip.load(); skip > 0;)
        if (g_failSkip.compare_exchange_weak(skip, skip - 1))
            return false;
    int expected = static_cast<int>(point);
    return g_failNextReplaceAt.compare_exchange_strong(expected, static_cast<int>(ReplaceFailurePoint::None));
}

// Rewriting through a symbolic link replaces the file it points to and keeps the link.
std::string ResolveLink(const std::string &path)
{
    struct stat linkInfo;
    if (::lstat(path.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
        if (char *resolved = ::realpath(path.c_str(), nullptr)) {
            std::string result = resolved;
            std::free(resolved);
            return result;
        }
    }
    return path;
}

bool InGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = ::getgroups(count, groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

} // namespace

bool ModeAllowsWriting(const struct stat &info)
{
    if (::geteuid() == info.st_uid)
        return (info.st_mode & S_IWUSR) != 0;
    if (InGroup(info.st_gid))
        return (info.st_mode & S_IWGRP) != 0;
    return (info.st_mode & S_IWOTH) != 0;
}

namespace {

// "<pid>_<number>" behind the temporary prefix; the process id, or 0 when the name is not ours.
pid_t TemporaryWriter(const std::string &suffix)
{
    size_t underscore = suffix.find('_');
    if (underscore == 0 || underscore == std::string::npos || underscore + 1 >= suffix.size())
        return 0;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (i != underscore && (suffix[i] < '0' || suffix[i] > '9'))
            return 0;
    long long pid = std::atoll(suffix.substr(0, underscore).c_str());
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

} // namespace

std::string TemporaryNameBeside(const std::string &path)
{
    return JoinPath(FolderOf(path, kSlashOnly),
                    "." + FileNameOf(path, kSlashOnly) + ".tmp" + std::to_string(::getpid()) + "_" +
                        std::to_string(g_tempCounter.fetch_add(1)),
                    kSlashOnly);
}

namespace {

enum class Existing
{
    Replace,  // the target is replaced
    MustNotBe // the write fails when the target exists, also when it appears meanwhile
};

enum class LinkAtName
{
    Follow, // the file a symbolic link at the name points to is replaced; the link stays
    Replace // the link itself is replaced by the new file; what it points to is not touched
};

void SetFailure(WriteFailure *failure, WriteFailure kind)
{
    if (failure)
        *failure = kind;
}

// A write or flush that failed for want of room: a full disk, the user's quota or the file-size
// limit.
WriteFailure WriteFailureOf(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG ? WriteFailure::NoSpace : WriteFailure::CannotWrite;
}

// Writes a file through a temporary file beside it: the body goes to the temporary file, which
// is flushed to disk and renamed over target, so a reader (or a crash) sees either the old
// file or the whole new one. On failure the temporary file is removed and target is untouched.
bool ReplaceWith(const std::string &target, const std::function<bool(int fd, std::string &why)> &writeBody,
                 const char *function, std::string *error, WriteFailure *failure,
                 Existing existing = Existing::Replace, mode_t newFileMode = 0666,
                 LinkAtName links = LinkAtName::Follow)
{
    SetFailure(failure, WriteFailure::None);
    std::string path = NormalizePath(target);
    if (path.empty() || path.back() == '/') {
        SetError(error, std::string(function) + "() : invalid file path '" + target + "'");
        SetFailure(failure, WriteFailure::InvalidPath);
        return false;
    }
    if (links == LinkAtName::Follow)
        path = ResolveLink(path);
    struct stat info;
    bool existed =
        (links == LinkAtName::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0;
    // A link replaced by the new file is a name taken, not a file whose mode or owner counts.
    if (existed && S_ISLNK(info.st_mode) && existing == Existing::Replace)
        existed = false;
    if (existed && S_ISDIR(info.st_mode)) {
        SetError(error, std::string(function) + "() : '" + path + "' is a folder");
        SetFailure(failure, WriteFailure::NotARegularFile);
        errno = EISDIR;
        return false;
    }
    if (existed && existing == Existing::MustNotBe) {
        SetError(error, std::string(function) + "() : cannot create '" + path + "': it exists");
        SetFailure(failure, WriteFailure::NameTaken);
        errno = EEXIST;
        return false;
    }
    if (existed && !ModeAllowsWriting(info)) {
        SetError(error, std::string(function) + "() : cannot open '" + path +
                            "' for writing: its mode or owner does not allow it");
        SetFailure(failure, WriteFailure::NotAllowed);
        errno = EACCES;
        return false;
    }
    RemoveStaleTemporaries(FolderOf(path, kSlashOnly));

    std::string temp = TemporaryNameBeside(path);
    int fd = FailHere(ReplaceFailurePoint::Create)
                 ? (errno = EACCES, -1)
                 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
    if (fd < 0) {
        const int err = errno;
        SetError(error, std::string(function) + "() : cannot create '" + temp + "': " + ErrnoText(err));
        SetFailure(failure, WriteFailure::CannotCreate);
        errno = err;
        return false;
    }
    // Held until the rename: the temporary file is not stale while its writer works on it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    auto fail = [&](const std::string &why, WriteFailure kind) {
        const int err = errno; // the caller may tell a taken name (EEXIST) from a failed write
        ::unlink(temp.c_str());
        ::close(fd);
        SetError(error, std::string(function) + "() : " + why);
        SetFailure(failure, kind);
        errno = err;
        return false;
    };
    if (existed) {
        // Keep the file's group and mode, so that everyone who could write it still can. Its owner
        // is kept where the system allows it (root); otherwise the writer becomes the owner, as
        // the mode let it write the file.
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
            if (::fchown(fd, info.st_uid, info.st_gid) != 0)
                ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
        }
        ::fchmod(fd, info.st_mode & 07777);
    }
    std::string why;
    if (!writeBody(fd, why)) {
        const WriteFailure kind = WriteFailureOf(errno);
        return fail(why.empty() ? "cannot write '" + temp + "': " + ErrnoText(errno) : why, kind);
    }
    bool flushed = FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, false) : ::fsync(fd) == 0;
    if (!flushed) {
        const WriteFailure kind = WriteFailureOf(errno);
        return fail("cannot flush '" + temp + "': " + ErrnoText(errno), kind);
    }
    bool renamed = false;
    if (FailHere(ReplaceFailurePoint::Rename)) {
        errno = EIO;
    } else if (existing == Existing::Replace) {
        renamed = ::rename(temp.c_str(), path.c_str()) == 0;
    } else {
        renamed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
        if (!renamed && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without the no-replace flag: a hard link also fails on an existing name.
            renamed = ::link(temp.c_str(), path.c_str()) == 0;
            if (renamed)
                ::unlink(temp.c_str());
        }
    }
    if (!renamed) {
        // Only a name that must be new fails with EEXIST: it was taken meanwhile.
        const WriteFailure kind = errno == EEXIST && existing == Existing::MustNotBe
                                      ? WriteFailure::NameTaken
                                      : WriteFailure::CannotRename;
        return fail("cannot rename '" + temp + "' to '" + path + "': " + ErrnoText(errno), kind);
    }
    // The body was flushed before the rename; closing cannot lose it any more.
    ::close(fd);
    // Make the rename itself durable; a failure here cannot undo it and is not reported.
    int dirFd = ::open(FolderOf(path, kSlashOnly).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace

std::string NormalizePath(const std::string &path)
{
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool FileExists(const std::string &path)
{
    struct stat info;
    return ::stat(NormalizePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string &path)
{
    struct stat info;
    return ::stat(NormalizePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFolder(const std::string &path)
{
    std::string p = NormalizePath(path);
    if (p.empty())
        return false;
    if (::mkdir(p.c_str(), 0777) == 0)
        return true;
    return FolderExists(p);
}

bool MakeNewFolder(const std::string &path)
{
    std::string p = NormalizePath(path);
    return !p.empty() && ::mkdir(p.c_str(), 0777) == 0;
}

bool FreeDiskBytes(const std::string &path, uint64_t &bytes, int &errorCode)
{
    struct statvfs info
    {
    };
    if (::statvfs(NormalizePath(path).c_str(), &info) != 0) {
        errorCode = errno;
        return false;
    }
    bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    errorCode = 0;
    return true;
}

bool CopyFile(const std::string &from, const std::string &to, bool failIfExists)
{
    std::string source = NormalizePath(from);
    std::string target = NormalizePath(to);
    // Opened as the readers open files: a FIFO at the source's name returns at once instead of
    // waiting for a writer, and only a regular file is copied.
    int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info;
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    auto copyBody = [in](int out, std::string &) {
        char buffer[64 * 1024];
        for (;;) {
            ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (got == 0)
                return true;
            if (!WriteAll(out, buffer, static_cast<size_t>(got)))
                return false;
        }
    };
    bool ok;
    if (!failIfExists && FolderExists(target)) {
        ::close(in);
        return false;
    }
    // Through a temporary file, so that a failed or interrupted copy never leaves a half file;
    // "only when absent" is checked again by the final no-replace rename.
    ok = ReplaceWith(target, copyBody, "CopyFile", nullptr, nullptr,
                     failIfExists ? Existing::MustNotBe : Existing::Replace,
                     failIfExists ? (info.st_mode & 0777) : 0666);
    ::close(in);
    return ok;
}

bool RenameFile(const std::string &from, const std::string &to)
{
    std::string source = NormalizePath(from);
    std::string target = NormalizePath(to);
    struct stat info;
    if (::lstat(source.c_str(), &info) != 0)
        return false;
    // A rename never replaces an existing file; callers delete the old one first when they mean it.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the no-replace flag: check, then rename.
        struct stat existing;
        if (::lstat(target.c_str(), &existing) == 0)
            return false;
        if (::rename(source.c_str(), target.c_str()) == 0)
            return true;
    }
    if (errno == EXDEV && S_ISREG(info.st_mode)) {
        // Another file system: copy, then remove the original.
        if (!CopyFile(source, target, true))
            return false;
        if (::unlink(source.c_str()) != 0) {
            ::unlink(target.c_str());
            return false;
        }
        return true;
    }
    return false;
}

bool DeleteFile(const std::string &path)
{
    std::string p = NormalizePath(path);
    struct stat info;
    if (::lstat(p.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    return ::unlink(p.c_str()) == 0;
}

int64_t FileSize(const std::string &path)
{
    struct stat info;
    if (::stat(NormalizePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

int OpenRegularForReading(const std::string &path, struct stat &info, bool &notAFile)
{
    notAFile = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        notAFile = true;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadAllFrom(int fd, std::string &bytes, size_t reserve)
{
    bytes.clear();
    bytes.reserve(reserve);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

bool ReadWholeFile(const std::string &path, std::string &bytes, std::string *error)
{
    const std::string p = NormalizePath(path);
    struct stat info;
    bool notAFile = false;
    const int fd = OpenRegularForReading(p, info, notAFile);
    if (fd < 0) {
        SetError(error, notAFile ? "ReadWholeFile() : '" + p + "' is not a file"
                                 : "ReadWholeFile() : cannot open '" + p + "': " + ErrnoText(errno));
        return false;
    }
    std::string result;
    const bool read = ReadAllFrom(fd, result, info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0);
    const int err = errno;
    ::close(fd);
    if (!read)
        return SetError(error, "ReadWholeFile() : cannot read '" + p + "': " + ErrnoText(err));
    bytes.swap(result);
    return true;
}

std::FILE *OpenRegularFile(const std::string &path, std::string *error)
{
    const std::string p = NormalizePath(path);
    struct stat info;
    bool notAFile = false;
    const int fd = OpenRegularForReading(p, info, notAFile);
    if (fd < 0) {
        SetError(error, notAFile ? "OpenRegularFile() : '" + p + "' is not a regular file"
                                 : "OpenRegularFile() : cannot open '" + p + "': " + ErrnoText(errno));
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "rb");
    if (!file) {
        SetError(error, "OpenRegularFile() : cannot open '" + p + "': " + ErrnoText(errno));
        ::close(fd);
    }
    return file;
}

const char *KindOfMode(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return S_ISREG(mode) ? "" : "not a file";
}

std::string NotAFileKind(const std::string &path, bool followLink)
{
    const std::string p = NormalizePath(path);
    struct stat info;
    if (::lstat(p.c_str(), &info) != 0)
        return std::string();
    if (!S_ISLNK(info.st_mode) || !followLink)
        return KindOfMode(info.st_mode);
    struct stat target;
    if (::stat(p.c_str(), &target) != 0)
        return "a symbolic link to nothing";
    const std::string kind = KindOfMode(target.st_mode);
    return kind.empty() ? kind : "a symbolic link to " + kind;
}

int OpenForAppend(const std::string &path, std::string *error, std::string *notAFile)
{
    const std::string p = NormalizePath(path);
    if (notAFile)
        notAFile->clear();
    // O_NOFOLLOW refuses a link at the name itself (a link among the folders above stays usable);
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting for one.
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    const int err = errno;
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    const std::string kind = NotAFileKind(p, false);
    if (!kind.empty()) {
        if (notAFile)
            *notAFile = kind;
        SetError(error, "OpenForAppend() : '" + p + "' is " + kind + ", not a file");
    } else {
        SetError(error, "OpenForAppend() : cannot open '" + p + "': " + ErrnoText(fd >= 0 ? EIO : err));
    }
    return -1;
}

std::FILE *OpenFileForAppend(const std::string &path, std::string *error, std::string *notAFile)
{
    const int fd = OpenForAppend(path, error, notAFile);
    if (fd < 0)
        return nullptr;
    std::FILE *file = ::fdopen(fd, "ab");
    if (!file) {
        SetError(error, "OpenForAppend() : cannot open '" + NormalizePath(path) + "': " + ErrnoText(errno));
        ::close(fd);
    }
    return file;
}

namespace {

bool WriteBytes(int fd, std::string_view bytes)
{
    size_t size = bytes.size();
    if (FailHere(ReplaceFailurePoint::Write)) {
        // Leave a half-written temporary file behind, as a full disk would.
        WriteAll(fd, bytes.data(), size / 2);
        errno = ENOSPC;
        return false;
    }
    return WriteAll(fd, bytes.data(), size);
}

} // namespace

bool AtomicReplace(const std::string &path, std::string_view bytes, std::string *error, WriteFailure *failure)
{
    return ReplaceWith(
        path, [&bytes](int fd, std::string &) { return WriteBytes(fd, bytes); }, "AtomicReplace", error,
        failure);
}

bool AtomicCreate(const std::string &path, std::string_view bytes, std::string *error, WriteFailure *failure)
{
    return ReplaceWith(
        path, [&bytes](int fd, std::string &) { return WriteBytes(fd, bytes); }, "AtomicCreate", error,
        failure, Existing::MustNotBe, 0666, LinkAtName::Replace);
}

bool ReplaceResultFile(const std::string &path, std::string_view bytes, std::string *error,
                       WriteFailure *failure)
{
    ResultSet set;
    return set.Add(path, bytes, error, failure) && set.Publish(error, nullptr, failure);
}

namespace {

// Ends the process at the step of a publish that a test asked for (KillPublishingAt).
void PublishingStep()
{
    for (unsigned left = g_killPublishingAt.load(); left > 0;) {
        if (left == 1)
            ::raise(SIGKILL);
        if (g_killPublishingAt.compare_exchange_weak(left, left - 1))
            return;
    }
}

// The names a result set uses in its folder, each ending in the set's "<pid>_<n>": the new file's
// temporary, the earlier file kept aside while the set is published, and the set's journal.
std::string TempName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".tmp" + suffix;
}

std::string KeptName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".was" + suffix;
}

constexpr const char kJournalEnd[] = ".publishing";

std::string JournalName(const std::string &suffix)
{
    return "." + suffix + kJournalEnd;
}

bool EntryInfo(int dir, const std::string &name, struct stat &info)
{
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool EntryExists(int dir, const std::string &name)
{
    struct stat info;
    return EntryInfo(dir, name, info);
}

// The folder a writer filled a file in (temp), opened without following a link; -1 when temp is
// no such folder.
int OpenWriterFolder(int dir, const std::string &temp)
{
    return ::openat(dir, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether the new file of name still waits in its temporary: a regular file, or the file of that
// name in a writer's folder.
bool StillStaged(int dir, const std::string &name, const std::string &temp)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return false;
    if (S_ISREG(info.st_mode))
        return true;
    if (!S_ISDIR(info.st_mode))
        return false;
    const int folder = OpenWriterFolder(dir, temp);
    if (folder < 0)
        return false;
    const bool staged = EntryInfo(folder, name, info) && S_ISREG(info.st_mode);
    ::close(folder);
    return staged;
}

// Renames the new file of name from its temporary onto name; false with errno set.
bool PutInPlace(int dir, const std::string &name, const std::string &temp)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return false;
    if (!S_ISDIR(info.st_mode))
        return ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    const int folder = OpenWriterFolder(dir, temp);
    if (folder < 0)
        return false;
    const bool moved = ::renameat(folder, name.c_str(), dir, name.c_str()) == 0;
    const int err = errno;
    ::close(folder);
    errno = err;
    return moved;
}

// Keeps the earlier file (or link) at name under kept until the set is complete: a second name
// linked to it, so that name never stands empty, or, where the file system cannot link, the file
// renamed. Nothing to do when there is none, when it is kept already, or when a folder stands at
// the name (its rename fails next). False with errno set.
bool KeepEarlier(int dir, const std::string &name, const std::string &kept)
{
    struct stat info;
    if (!EntryInfo(dir, name, info) || S_ISDIR(info.st_mode) || EntryExists(dir, kept))
        return true;
    if (!g_withoutLinks.load()) {
        if (::linkat(dir, name.c_str(), dir, kept.c_str(), 0) == 0)
            return true;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK && errno != EXDEV)
            return false;
    }
    return ::renameat(dir, name.c_str(), dir, kept.c_str()) == 0;
}

// Removes the temporary of name: a file, or a writer's folder with the file in it.
void RemoveTemporary(int dir, const std::string &name, const std::string &temp, int folderFd = -1)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(dir, temp.c_str(), 0);
        return;
    }
    const int folder = folderFd >= 0 ? folderFd : OpenWriterFolder(dir, temp);
    if (folder >= 0) {
        ::unlinkat(folder, name.c_str(), 0);
        if (folder != folderFd)
            ::close(folder);
    }
    ::unlinkat(dir, temp.c_str(), AT_REMOVEDIR);
}

// Puts every file of the set that still waits in its temporary in place, each earlier file kept
// aside first; then, with every new file in place, the earlier files, the writers' empty folders
// and the journal go. False, with failed (its index) and err, when a file cannot be put in place;
// nothing is removed then.
bool CompleteSet(int dir, const std::vector<std::string> &names, const std::string &suffix, size_t &failed,
                 int &err)
{
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string temp = TempName(names[i], suffix);
        if (!StillStaged(dir, names[i], temp))
            continue; // in place already
        bool done = KeepEarlier(dir, names[i], KeptName(names[i], suffix));
        if (done) {
            PublishingStep();
            if (FailHere(ReplaceFailurePoint::Rename))
                done = (errno = EIO, false);
            else
                done = PutInPlace(dir, names[i], temp);
        }
        if (!done) {
            failed = i;
            err = errno;
            return false;
        }
        PublishingStep();
    }
    ::fsync(dir);
    for (const std::string &name : names) {
        if (::unlinkat(dir, KeptName(name, suffix).c_str(), 0) == 0)
            PublishingStep();
        RemoveTemporary(dir, name, TempName(name, suffix));
    }
    ::unlinkat(dir, JournalName(suffix).c_str(), 0);
    ::fsync(dir);
    return true;
}

// Puts the earlier files of the set back: each one kept aside returns to its name, and a name that
// holds the set's new file without an earlier one kept is freed. Then the set's temporaries and
// its journal go.
void PutSetBack(int dir, const std::vector<std::string> &names, const std::string &suffix)
{
    for (const std::string &name : names) {
        const std::string kept = KeptName(name, suffix), temp = TempName(name, suffix);
        struct stat keptInfo, nameInfo;
        if (EntryInfo(dir, kept, keptInfo)) {
            // A second name of the file at name (its new file never came) is only dropped: a rename
            // between two names of one file does nothing.
            if (EntryInfo(dir, name, nameInfo) && nameInfo.st_dev == keptInfo.st_dev &&
                nameInfo.st_ino == keptInfo.st_ino)
                ::unlinkat(dir, kept.c_str(), 0);
            else
                ::renameat(dir, kept.c_str(), dir, name.c_str());
        } else if (!StillStaged(dir, name, temp))
            ::unlinkat(dir, name.c_str(), 0); // the new file, where there was none before
        RemoveTemporary(dir, name, temp);
    }
    ::fsync(dir);
    ::unlinkat(dir, JournalName(suffix).c_str(), 0);
    ::fsync(dir);
}

// The names a journal lists; empty when it is no journal of ours.
std::vector<std::string> ReadJournal(int fd)
{
    std::string bytes;
    std::vector<std::string> names;
    if (!ReadAllFrom(fd, bytes) || bytes.empty() || bytes.back() != '\0')
        return names;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\0', start);
        const std::string name = bytes.substr(start, end - start);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return {};
        names.push_back(name);
        start = end + 1;
    }
    return names;
}

// "<pid>_<number>" behind a name's prefix: its writer's process when that process has ended (as
// far as this machine can tell), 0 when the name is not ours or its writer may still run.
pid_t GoneWriter(const std::string &suffix)
{
    const pid_t writer = TemporaryWriter(suffix);
    if (writer == 0 || writer == ::getpid())
        return 0;
    if (::kill(writer, 0) == 0 || errno == EPERM)
        return 0; // the writer still runs
    return writer;
}

std::vector<std::string> EntryNames(int dir)
{
    std::vector<std::string> names;
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return names;
    DIR *folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return names;
    }
    while (struct dirent *entry = ::readdir(folder))
        names.emplace_back(entry->d_name);
    ::closedir(folder);
    return names;
}

// Whether every new file of the set that is there is this user's: files another user made up in a
// shared folder are never put in place on their behalf. (An earlier file kept aside may be a
// colleague's.)
bool OwnSet(int dir, const std::vector<std::string> &names, const std::string &suffix)
{
    for (const std::string &name : names) {
        struct stat info;
        if (EntryInfo(dir, TempName(name, suffix), info) && info.st_uid != ::geteuid())
            return false;
        const int folder = OpenWriterFolder(dir, TempName(name, suffix));
        if (folder >= 0) {
            struct stat inside;
            const bool other = EntryInfo(folder, name, inside) && inside.st_uid != ::geteuid();
            ::close(folder);
            if (other)
                return false;
        }
    }
    return true;
}

void RemoveStaleIn(int dir)
{
    const std::vector<std::string> entries = EntryNames(dir);
    // First the sets whose publish a writer that is gone left part-way: each is completed, or put
    // back as it was. A set whose journal stays (its writer runs, or it cannot be read) keeps its
    // temporaries too.
    std::vector<std::string> keptSets;
    const size_t endSize = sizeof kJournalEnd - 1;
    for (const std::string &entry : entries) {
        if (entry.size() <= endSize + 1 || entry[0] != '.' ||
            entry.compare(entry.size() - endSize, endSize, kJournalEnd) != 0)
            continue;
        const std::string suffix = entry.substr(1, entry.size() - endSize - 1);
        if (TemporaryWriter(suffix) == 0)
            continue;
        keptSets.push_back(suffix);
        if (GoneWriter(suffix) == 0)
            continue;
        const int fd = ::openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::vector<std::string> names = ReadJournal(fd);
            if (!names.empty() && OwnSet(dir, names, suffix)) {
                size_t failed = 0;
                int err = 0;
                if (!CompleteSet(dir, names, suffix, failed, err))
                    PutSetBack(dir, names, suffix);
                keptSets.pop_back();
            }
        }
        ::close(fd);
    }
    // Then the temporaries of writers that are gone, of any name.
    for (const std::string &entryName : entries) {
        // "." + name + ".tmp" + process id + "_" + number; the last ".tmp" starts the suffix,
        // which holds no other.
        const size_t marker = entryName.rfind(".tmp");
        if (entryName.empty() || entryName[0] != '.' || marker == std::string::npos || marker < 2)
            continue;
        const std::string suffix = entryName.substr(marker + 4);
        if (GoneWriter(suffix) == 0 || std::find(keptSets.begin(), keptSets.end(), suffix) != keptSets.end())
            continue;
        const std::string name = entryName.substr(1, marker - 1);
        // Non-blocking: something else under a temporary's name (a FIFO) must not hold the writer.
        const int fd = ::openat(dir, entryName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A writer the process check cannot see (another machine on a shared folder) still holds
        // the lock on its temporary file or folder.
        struct stat info;
        if (::fstat(fd, &info) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (S_ISREG(info.st_mode)) {
                ::unlinkat(dir, entryName.c_str(), 0);
            } else if (S_ISDIR(info.st_mode)) {
                // A file staged by its writer: only the file of that name is taken, so anything
                // else (never put there by a writer) keeps the folder.
                ::unlinkat(fd, name.c_str(), 0);
                ::unlinkat(dir, entryName.c_str(), AT_REMOVEDIR);
            }
        }
        ::close(fd);
    }
}

// What stands at path when it is no folder, in the words of KindOfMode ("a file" for a regular
// one); empty for a folder or nothing.
std::string NotAFolderKind(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::string();
    return S_ISREG(info.st_mode) ? "a file" : KindOfMode(info.st_mode);
}

void KeepOwnerAndMode(int fd, uid_t owner, gid_t group, mode_t mode)
{
    // Keep the file's group and mode, so that everyone who could write it still can. Its owner is
    // kept where the system allows it (root); otherwise the writer becomes the owner, as the mode
    // let it write the file.
    if (owner != ::geteuid() || group != ::getegid()) {
        if (::fchown(fd, owner, group) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), group);
    }
    ::fchmod(fd, mode & 07777);
}

} // namespace

int OpenResultFolder(const std::string &folder, std::string *why)
{
    const std::string path = folder.empty() ? std::string(".") : NormalizePath(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int err = errno;
    const std::string kind = NotAFolderKind(path);
    if (!kind.empty()) {
        SetError(why, "'" + path + "' is " + kind + ", not a folder");
        errno = ENOTDIR;
    } else {
        SetError(why, "cannot open '" + path + "': " + ErrnoText(err));
        errno = err;
    }
    return -1;
}

bool MakeResultFolder(const std::string &parent, const std::string &sub, std::string *why)
{
    const std::string base = parent.empty() ? std::string(".") : NormalizePath(parent);
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return SetError(why, "cannot open '" + base + "': " + ErrnoText(errno));
    std::string path = base;
    const std::string levels = NormalizePath(sub);
    for (size_t start = 0; start <= levels.size();) {
        size_t slash = levels.find('/', start);
        if (slash == std::string::npos)
            slash = levels.size();
        const std::string level = levels.substr(start, slash - start);
        start = slash + 1;
        if (level.empty() || level == ".")
            continue;
        path = JoinPath(path, level, kSlashOnly);
        if (::mkdirat(dir, level.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(dir);
            return SetError(why, "cannot create '" + path + "': " + ErrnoText(err));
        }
        const int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        struct stat info;
        const bool seen = EntryInfo(dir, level, info);
        ::close(dir);
        if (next < 0) {
            if (seen && !S_ISDIR(info.st_mode))
                return SetError(why, "'" + path + "' is " +
                                         (S_ISREG(info.st_mode) ? std::string("a file")
                                                                : std::string(KindOfMode(info.st_mode))) +
                                         ", not a folder");
            return SetError(why, "cannot open '" + path + "': " + ErrnoText(err));
        }
        dir = next;
    }
    ::close(dir);
    return true;
}

void RemoveStaleTemporaries(const std::string &folder)
{
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    RemoveStaleIn(dir);
    ::close(dir);
}

ResultSet::~ResultSet()
{
    Discard();
}

bool ResultSet::Open(const std::string &path, std::string &name, std::string *error, WriteFailure *failure)
{
    const std::string folder = FolderOf(path, kSlashOnly);
    name = FileNameOf(path, kSlashOnly);
    if (m_dir >= 0) {
        if (folder == m_folder)
            return true;
        SetError(error, "ReplaceResultFile() : '" + path +
                            "' is not in the folder of the other files of its set, '" + m_folder + "'");
        SetFailure(failure, WriteFailure::InvalidPath);
        errno = EXDEV;
        return false;
    }
    m_suffix = std::to_string(::getpid()) + "_" + std::to_string(g_tempCounter.fetch_add(1));
    std::string why;
    m_dir = OpenResultFolder(folder, &why);
    if (m_dir < 0) {
        const int err = errno;
        // A folder that is not one (a link to one elsewhere, a file) is refused by name; one that
        // is missing or closed to us is a temporary that cannot be made.
        if (err == ENOTDIR)
            SetError(error, "ReplaceResultFile() : cannot write '" + path + "': " + why);
        else
            SetError(error, "ReplaceResultFile() : cannot create '" +
                                JoinPath(folder, TempName(name, m_suffix), kSlashOnly) +
                                "': " + ErrnoText(err));
        SetFailure(failure, WriteFailure::CannotCreate);
        Close();
        errno = err;
        return false;
    }
    m_folder = folder;
    RemoveStaleIn(m_dir);
    return true;
}

void ResultSet::Close()
{
    if (m_dir >= 0)
        ::close(m_dir);
    m_dir = -1;
    m_folder.clear();
    m_suffix.clear();
}

bool ResultSet::Stage(const std::string &given, const std::string_view *bytes, std::string *writerPath,
                      std::string *error, WriteFailure *failure)
{
    SetFailure(failure, WriteFailure::None);
    const std::string path = NormalizePath(given);
    if (path.empty() || path.back() == '/') {
        SetError(error, "ReplaceResultFile() : invalid file path '" + given + "'");
        SetFailure(failure, WriteFailure::InvalidPath);
        return false;
    }
    std::string name;
    if (!Open(path, name, error, failure))
        return false;
    const auto closeIfUnused = [this] {
        if (m_files.empty())
            Close();
    };
    const std::string temp = TempName(name, m_suffix);
    const std::string tempPath = JoinPath(m_folder, temp, kSlashOnly);
    struct stat info;
    // A link at the name is replaced as a name: what it points to does not count.
    const bool existed = EntryInfo(m_dir, name, info) && !S_ISLNK(info.st_mode);
    if (existed && S_ISDIR(info.st_mode)) {
        SetError(error, "ReplaceResultFile() : '" + path + "' is a folder");
        SetFailure(failure, WriteFailure::NotARegularFile);
        closeIfUnused();
        errno = EISDIR;
        return false;
    }
    if (existed && !ModeAllowsWriting(info)) {
        SetError(error, "ReplaceResultFile() : cannot open '" + path +
                            "' for writing: its mode or owner does not allow it");
        SetFailure(failure, WriteFailure::NotAllowed);
        closeIfUnused();
        errno = EACCES;
        return false;
    }
    Staged staged;
    staged.path = path;
    staged.name = name;
    staged.temp = temp;
    staged.byWriter = writerPath != nullptr;
    staged.existed = existed;
    if (existed) {
        staged.owner = info.st_uid;
        staged.group = info.st_gid;
        staged.mode = info.st_mode & 07777;
    }
    const auto fail = [&](const std::string &why, WriteFailure kind, int err) {
        SetError(error, "ReplaceResultFile() : " + why);
        SetFailure(failure, kind);
        closeIfUnused();
        errno = err;
        return false;
    };
    if (FailHere(ReplaceFailurePoint::Create))
        return fail("cannot create '" + tempPath + "': " + ErrnoText(EACCES), WriteFailure::CannotCreate,
                    EACCES);
    if (writerPath) {
        // A folder of this user's own, which nobody else can change, holding the file under its
        // own name (from which a writer may pick its format).
        if (::mkdirat(m_dir, temp.c_str(), 0700) != 0 || (staged.fd = OpenWriterFolder(m_dir, temp)) < 0) {
            const int err = errno;
            return fail("cannot create '" + tempPath + "': " + ErrnoText(err), WriteFailure::CannotCreate,
                        err);
        }
        // Held until the folder goes: the staged file is not stale while it is written.
        ::flock(staged.fd, LOCK_EX | LOCK_NB);
        const std::string throughFd = "/proc/self/fd/" + std::to_string(staged.fd);
        *writerPath = (::access(throughFd.c_str(), F_OK) == 0 ? throughFd : tempPath) + "/" + name;
        m_files.push_back(std::move(staged));
        return true;
    }
    const int fd = ::openat(m_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        return fail("cannot create '" + tempPath + "': " + ErrnoText(err), WriteFailure::CannotCreate, err);
    }
    // Held until the rename: the temporary file is not stale while its writer works on it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    const auto failWritten = [&](const std::string &what) {
        const int err = errno;
        ::unlinkat(m_dir, temp.c_str(), 0);
        ::close(fd);
        return fail(what + " '" + tempPath + "': " + ErrnoText(err), WriteFailureOf(err), err);
    };
    if (existed)
        KeepOwnerAndMode(fd, staged.owner, staged.group, staged.mode);
    if (!WriteBytes(fd, *bytes))
        return failWritten("cannot write");
    if (FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, true) : ::fsync(fd) != 0)
        return failWritten("cannot flush");
    staged.fd = fd;
    m_files.push_back(std::move(staged));
    return true;
}

bool ResultSet::Add(const std::string &path, std::string_view bytes, std::string *error,
                    WriteFailure *failure)
{
    return Stage(path, &bytes, nullptr, error, failure);
}

bool ResultSet::AddByWriter(const std::string &path, std::string &writerPath, std::string *error,
                            WriteFailure *failure)
{
    return Stage(path, nullptr, &writerPath, error, failure);
}

void ResultSet::Discard()
{
    for (Staged &file : m_files) {
        if (m_dir >= 0)
            RemoveTemporary(m_dir, file.name, file.temp, file.byWriter ? file.fd : -1);
        if (file.fd >= 0)
            ::close(file.fd);
    }
    m_files.clear();
    Close();
}

bool ResultSet::Publish(std::string *error, std::string *failedPath, WriteFailure *failure)
{
    SetFailure(failure, WriteFailure::None);
    if (m_files.empty()) {
        Close();
        return true;
    }
    const auto fail = [&](const Staged &file, const std::string &why, WriteFailure kind, int err) {
        SetError(error, "ReplaceResultFile() : " + why);
        SetFailure(failure, kind);
        if (failedPath)
            *failedPath = file.path;
        Discard();
        errno = err;
        return false;
    };
    const auto stagedPath = [this](const Staged &file) {
        return JoinPath(m_folder, file.temp, kSlashOnly) + (file.byWriter ? "/" + file.name : std::string());
    };
    // A file its writer filled is flushed to disk and takes the earlier file's group and mode.
    for (const Staged &file : m_files) {
        if (!file.byWriter)
            continue;
        const int fd = ::openat(file.fd, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int err = fd < 0 ? errno : EINVAL;
            if (fd >= 0)
                ::close(fd);
            return fail(file, "cannot open '" + stagedPath(file) + "': " + ErrnoText(err),
                        WriteFailure::CannotWrite, err);
        }
        const bool flushed = FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, false) : ::fsync(fd) == 0;
        const int err = errno;
        if (flushed && file.existed)
            KeepOwnerAndMode(fd, file.owner, file.group, file.mode);
        ::close(fd);
        if (!flushed)
            return fail(file, "cannot flush '" + stagedPath(file) + "': " + ErrnoText(err),
                        WriteFailureOf(err), err);
    }
    std::vector<std::string> names;
    for (const Staged &file : m_files)
        names.push_back(file.name);
    // A set of several files is published under a journal that names them, so that a run killed
    // part-way is completed or put back by the next one (RemoveStaleTemporaries). One file needs
    // none: its rename is whole or not done.
    int journal = -1;
    if (m_files.size() > 1) {
        const std::string journalName = JournalName(m_suffix);
        journal =
            ::openat(m_dir, journalName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        std::string list;
        for (const std::string &name : names)
            list.append(name).push_back('\0');
        bool written = journal >= 0;
        if (written) {
            // Held while the set is published: a set whose writer works on it is not stale.
            ::flock(journal, LOCK_EX | LOCK_NB);
            written =
                WriteAll(journal, list.data(), list.size()) && ::fsync(journal) == 0 && ::fsync(m_dir) == 0;
        }
        if (!written) {
            const int err = errno;
            if (journal >= 0) {
                ::unlinkat(m_dir, journalName.c_str(), 0);
                ::close(journal);
            }
            return fail(m_files.front(),
                        "cannot create '" + JoinPath(m_folder, journalName, kSlashOnly) +
                            "': " + ErrnoText(err),
                        WriteFailureOf(err) == WriteFailure::NoSpace ? WriteFailure::NoSpace
                                                                     : WriteFailure::CannotCreate,
                        err);
        }
        PublishingStep();
    }
    size_t failed = 0;
    int err = 0;
    bool published;
    if (journal < 0) {
        const Staged &file = m_files.front();
        published = FailHere(ReplaceFailurePoint::Rename) ? (errno = EIO, false)
                                                          : PutInPlace(m_dir, file.name, file.temp);
        err = errno;
        if (published) {
            RemoveTemporary(m_dir, file.name, file.temp, file.byWriter ? file.fd : -1);
            ::fsync(m_dir);
        }
    } else {
        published = CompleteSet(m_dir, names, m_suffix, failed, err);
        if (!published)
            PutSetBack(m_dir, names, m_suffix);
        ::close(journal);
    }
    if (!published) {
        const Staged &file = m_files[failed];
        return fail(file,
                    "cannot rename '" + stagedPath(file) + "' to '" + file.path + "': " + ErrnoText(err),
                    WriteFailure::CannotRename, err);
    }
    for (Staged &file : m_files)
        ::close(file.fd);
    m_files.clear();
    Close();
    return true;
}

void KillPublishingAt(unsigned step)
{
    g_killPublishingAt.store(step);
}

void SimulateFileSystemWithoutLinks(bool on)
{
    g_withoutLinks.store(on);
}

void FailNextReplaceAt(ReplaceFailurePoint point, unsigned after)
{
    g_failSkip.store(after);
    g_failNextReplaceAt.store(static_cast<int>(point));
}

void IgnoreFileSizeLimitSignal()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

bool WildcardMatch(const std::string &pattern, const std::string &name)
{
    // Iterative match with one back-tracking point: the last '*' seen.
    size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            break;
        }
    }
    if (n == name.size()) {
        while (p < pattern.size() && pattern[p] == '*')
            ++p;
        if (p == pattern.size())
            return true;
    }
    // A trailing ".*" also matches a name without an extension ("*.*" matches every name), as
    // the listings the callers were written for did.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos)
        return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

bool NameLess(const std::string &a, const std::string &b)
{
    auto upper = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
    };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (upper(a[i]) != upper(b[i]))
            return upper(a[i]) < upper(b[i]);
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

std::vector<DirEntry> ListFolder(const std::string &folder, const std::string &pattern)
{
    std::vector<DirEntry> entries;
    std::string dirPath = NormalizePath(folder);
    if (dirPath.empty())
        dirPath = ".";
    DIR *dir = ::opendir(dirPath.c_str());
    if (!dir)
        return entries;
    while (struct dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (!WildcardMatch(pattern, name))
            continue;
        DirEntry item;
        item.name = name;
        if (entry->d_type == DT_DIR) {
            item.isFolder = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info;
            item.isFolder =
                ::stat(JoinPath(dirPath, name, kSlashOnly).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return NameLess(a.name, b.name); });
    return entries;
}

std::string FindFileIgnoringCase(const std::string &folder, const std::string &name)
{
    // name may hold several levels ("Default\Vantelis.ini"); each level is matched on its own.
    std::string current = NormalizePath(folder);
    if (current.empty())
        current = ".";
    std::string rest = NormalizePath(name);
    size_t start = 0;
    bool any = false;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? rest.size() + 1 : slash + 1;
        if (part.empty() || part == ".")
            continue;
        any = true;
        std::string exact = JoinPath(current, part, kSlashOnly);
        struct stat info;
        if (part == ".." || ::lstat(exact.c_str(), &info) == 0) {
            current = exact;
            continue;
        }
        std::string found;
        for (const DirEntry &entry : ListFolder(current, "*")) {
            if (EqualIgnoringCase(entry.name, part)) {
                found = entry.name; // the listing is sorted: the first of several wins
                break;
            }
        }
        if (found.empty())
            return std::string();
        current = JoinPath(current, found, kSlashOnly);
    }
    return any ? current : std::string();
}

} // namespace platform
