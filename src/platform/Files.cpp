#include "platform/Files.h"

#include "platform/ErrorText.h"
#include "platform/PathParts.h"
#include "platform/ReplaceInFolder.h"
#include "platform/ReplacedAccess.h"
#include "platform/TemporaryFiles.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits.h>
#include <mutex>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::atomic<int> g_failNextReplaceAt{static_cast<int>(ReplaceFailurePoint::None)};
std::atomic<unsigned> g_failSkip{0};

} // namespace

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

namespace detail {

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

WriteFailure WriteFailureOf(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG ? WriteFailure::NoSpace : WriteFailure::CannotWrite;
}

void SetFailure(WriteFailure *failure, WriteFailure kind)
{
    if (failure)
        *failure = kind;
}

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

namespace {

constexpr size_t kSuffixDigits = 16;

// Bytes from the system's random source; a generator seeded from it, the time and this process
// where the source cannot be read (no name is then shared but by an unlikely chance).
void RandomBytes(unsigned char *bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == size)
        return;
    static std::mutex mutex;
    static std::mt19937_64 generator(
        std::random_device{}() ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32));
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = got; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(generator());
}

// This process's file mode creation mask, read without changing it (umask() would, for every
// thread at once).
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    return 022;
}

} // namespace

std::string UniqueSuffix()
{
    unsigned char bytes[kSuffixDigits / 2];
    RandomBytes(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += digits[byte >> 4];
        suffix += digits[byte & 15];
    }
    return suffix;
}

SuffixKind KindOfSuffix(const std::string &suffix)
{
    if (TemporaryWriter(suffix) != 0)
        return SuffixKind::Earlier;
    if (suffix.size() == kSuffixDigits && suffix.find_first_not_of("0123456789abcdef") == std::string::npos)
        return SuffixKind::Current;
    return SuffixKind::None;
}

WritersAccess WritersOf(const struct stat &folder)
{
    WritersAccess access;
    access.folderOwner = folder.st_uid;
    access.sticky = (folder.st_mode & S_ISVTX) != 0;
    access.othersMayWrite = (folder.st_mode & S_IWOTH) != 0;
    if (!access.othersMayWrite && (folder.st_mode & S_IWGRP) != 0)
        access.group = folder.st_gid;
    return access;
}

void GiveWritersAccess(int fd, const WritersAccess &access)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return;
    // Where the folder's group cannot be given (this user writes the folder through an access control
    // list, outside that group), the group the file has is none of the writers': only its owner opens it.
    const bool regroup = access.group != static_cast<gid_t>(-1) && access.group != info.st_gid;
    const bool grouped = !regroup || ::fchown(fd, static_cast<uid_t>(-1), access.group) == 0;
    ::fchmod(fd, access.group != static_cast<gid_t>(-1) && grouped ? 0660 : 0600);
}

std::vector<AclEntry> ReadAcl(int fd, const char *attribute)
{
    // Little-endian, as the system stores it.
    const auto le = [](const unsigned char *at, int bytes) {
        uint32_t value = 0;
        while (bytes-- > 0)
            value = value << 8 | at[bytes];
        return value;
    };
    std::vector<unsigned char> acl;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, attribute, nullptr, 0);
        acl.resize(static_cast<size_t>(std::max<ssize_t>(size, 0)));
        const ssize_t got = size <= 0 ? -1 : ::fgetxattr(fd, attribute, acl.data(), acl.size());
        if (got < 0 && errno == ERANGE && size > 0) // it grew meanwhile
            continue;
        std::vector<AclEntry> entries;
        if (got < static_cast<ssize_t>(kAclHeader) ||
            (static_cast<size_t>(got) - kAclHeader) % kAclEntry != 0 || le(acl.data(), 4) != kAclVersion)
            return entries;
        for (size_t at = kAclHeader; at < static_cast<size_t>(got); at += kAclEntry)
            entries.push_back({static_cast<uint16_t>(le(&acl[at], 2)),
                               static_cast<uint16_t>(le(&acl[at + 2], 2)), le(&acl[at + 4], 4)});
        return entries;
    }
    return {};
}

std::string EncodedAcl(const std::vector<AclEntry> &entries)
{
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int count) {
        for (; count-- > 0; value >>= 8)
            bytes.push_back(static_cast<char>(value & 0xff));
    };
    put(kAclVersion, 4);
    for (const AclEntry &entry : entries) {
        put(entry.tag, 2);
        put(entry.perm, 2);
        put(entry.id, 4);
    }
    return bytes;
}

void GiveNewFileAccess(int dir, int fd, mode_t newFileMode)
{
    // A folder's default access control list takes the umask's place: a file made there with
    // newFileMode gets the list, its owner's, mask's (or group's) and others' entries cut to that mode.
    std::vector<AclEntry> acl = ReadAcl(dir, "system.posix_acl_default");
    if (acl.empty()) {
        ::fchmod(fd, newFileMode & ~CurrentUmask() & 07777);
        return;
    }
    bool hasMask = false, named = false;
    for (const AclEntry &entry : acl) {
        hasMask = hasMask || entry.tag == kAclMask;
        named = named || entry.tag == kAclUser || entry.tag == kAclGroup;
    }
    mode_t mode = 0;
    for (AclEntry &entry : acl) {
        int shift = -1;
        if (entry.tag == kAclUserObj)
            shift = 6;
        else if (entry.tag == kAclMask || (entry.tag == kAclGroupObj && !hasMask))
            shift = 3;
        else if (entry.tag == kAclOther)
            shift = 0;
        if (shift < 0)
            continue;
        entry.perm = static_cast<uint16_t>(entry.perm & (newFileMode >> shift) & 7u);
        mode |= static_cast<mode_t>(entry.perm << shift);
    }
    // The file's own list, as the folder's gives it: its named entries whatever this file was made
    // with, so that those the list names may write what it publishes.
    const std::string bytes = EncodedAcl(acl);
    if ((named || hasMask) && ::fsetxattr(fd, "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0)
        return;
    ::fchmod(fd, mode);
}

bool OwnFile(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_nlink == 1;
}

bool NamesFile(int dir, const std::string &name, int fd)
{
    struct stat atName, open;
    return ::fstatat(dir, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           atName.st_dev == open.st_dev && atName.st_ino == open.st_ino;
}

int MakeNewFile(int dir, const std::string &name, const WritersAccess *access, int flags)
{
    // Made 0600 (whatever the umask; a default access control list gets a mask of none): its writer's alone.
    const int fd =
        ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd >= 0 && access)
        GiveWritersAccess(fd, *access);
    return fd;
}

int CreateLockedFile(int dir, const std::string &name, const WritersAccess *access)
{
    const int fd = MakeNewFile(dir, name, access);
    if (fd < 0)
        return -1;
    const WriteLockResult locked = TryWriteLock(fd);
    // Held: the name must still be ours (a sweeper that locked it first removes it). Busy: a sweeper
    // holds it and is about to remove it. Failed: no locks here, so no sweeper removes it either.
    if (locked == WriteLockResult::Failed || (locked == WriteLockResult::Locked && NamesFile(dir, name, fd)))
        return fd;
    if (locked == WriteLockResult::Busy && NamesFile(dir, name, fd))
        ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
    errno = EBUSY;
    return -1;
}

int CreateTemporary(int dir, const std::string &name, std::string &temp)
{
    for (int attempt = 0;; ++attempt) {
        temp = "." + name + ".tmp" + UniqueSuffix();
        const int fd = CreateLockedFile(dir, temp);
        if (fd >= 0 || errno != EBUSY || attempt == 3)
            return fd;
    }
}

bool CopyAll(int from, int to)
{
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!WriteAll(to, buffer, static_cast<size_t>(got)))
            return false;
        at += got;
    }
}

bool RenameIfFree(int folder, const std::string &from, const std::string &to)
{
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace flag: a hard link also fails on a taken name.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0)
        return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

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

} // namespace detail

using detail::FailHere;
using detail::SetFailure;
using detail::WriteBytes;
using detail::WriteFailureOf;

namespace {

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

} // namespace

bool MayWriteFile(int dir, const std::string &name)
{
    return ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string TemporaryNameBeside(const std::string &path)
{
    return JoinPath(FolderOf(path, kSlashOnly),
                    "." + FileNameOf(path, kSlashOnly) + ".tmp" + detail::UniqueSuffix(), kSlashOnly);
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

// The test failure points: each fails its step as a failing device would.
bool FailAtTestPoint(ReplaceStep step)
{
    const ReplaceFailurePoint point = step == ReplaceStep::Create   ? ReplaceFailurePoint::Create
                                      : step == ReplaceStep::Flush  ? ReplaceFailurePoint::Flush
                                      : step == ReplaceStep::Rename ? ReplaceFailurePoint::Rename
                                                                    : ReplaceFailurePoint::None;
    return point != ReplaceFailurePoint::None && FailHere(point) &&
           (errno = step == ReplaceStep::Create ? EACCES : EIO, true);
}

// What a failed step of a write through a temporary file means to its caller.
WriteFailure FailureOfStep(ReplaceStep failed, int err, bool mustNotExist)
{
    if (failed == ReplaceStep::Create)
        return WriteFailure::CannotCreate;
    if (failed == ReplaceStep::Write || failed == ReplaceStep::Flush)
        return WriteFailureOf(err);
    if (failed == ReplaceStep::Rename && err == EEXIST && mustNotExist)
        return WriteFailure::NameTaken;
    return WriteFailure::CannotRename;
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
        path = detail::ResolveLink(path); // the file a link names is replaced; the link stays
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
    if (existed && !MayWriteFile(AT_FDCWD, path)) {
        SetError(error, std::string(function) + "() : cannot open '" + path +
                            "' for writing: its mode or owner does not allow it");
        SetFailure(failure, WriteFailure::NotAllowed);
        errno = EACCES;
        return false;
    }
    const std::string folder = FolderOf(path, kSlashOnly);
    RemoveStaleTemporaries(folder);

    // The new file takes the earlier one's access as far as the system allows (the writer may write it).
    FolderFile file;
    file.name = FileNameOf(path, kSlashOnly);
    file.path = path;
    file.earlier = existed ? &info : nullptr;
    file.earlierAccessChecked = false;
    file.newFileMode = newFileMode;
    file.mustNotExist = existing == Existing::MustNotBe;
    file.failHere = FailAtTestPoint;
    const ClosingFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    file.folder = dir.get();
    std::string why;
    ReplaceStep failed = ReplaceStep::None;
    if (dir.get() < 0) {
        const int err = errno;
        why = "cannot create '" + TemporaryNameBeside(path) + "': " + ErrnoText(err);
        failed = ReplaceStep::Create;
        errno = err;
    } else if (ReplaceInFolder(file, writeBody, why, &failed)) {
        return true;
    }
    // The caller may tell a taken name (EEXIST) from a failed write by errno.
    const int err = errno;
    SetError(error, std::string(function) + "() : " + why);
    SetFailure(failure, FailureOfStep(failed, err, file.mustNotExist));
    errno = err;
    return false;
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

namespace {

std::function<void(const std::string &, bool)> g_folderMadeHook;

// Makes each missing level of levels ('/' between them) inside the open folder dir (closed here), or
// without parents the last level only, path naming dir in texts; links among the levels are
// followed, or with noFollow refused as no folder.
bool MakeLevels(int dir, std::string path, const std::string &levels, int noFollow, bool parents, std::string *why)
{
    if (dir < 0) {
        SetError(why, "cannot open '" + path + "': " + ErrnoText(errno));
        return false;
    }
    for (size_t start = 0; start <= levels.size();) {
        size_t slash = levels.find('/', start);
        if (slash == std::string::npos)
            slash = levels.size();
        const std::string level = levels.substr(start, slash - start);
        start = slash + 1;
        if (level.empty() || level == ".")
            continue;
        path = JoinPath(path, level, kSlashOnly);
        const bool last = start > levels.size() || levels.find_first_not_of("/", start) == std::string::npos;
        if ((parents || last) && ::mkdirat(dir, level.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(dir);
            SetError(why, "cannot create '" + path + "': " + ErrnoText(err));
            errno = err == ENOTDIR ? ENOENT : err;
            return false;
        }
        // A level followed needs only to be searched, as when a path is resolved.
        const int next = ::openat(dir, level.c_str(), (noFollow ? O_RDONLY : O_PATH) | O_DIRECTORY | noFollow | O_CLOEXEC);
        const int err = errno;
        struct stat info;
        const bool seen = ::fstatat(dir, level.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          (noFollow || ::fstatat(dir, level.c_str(), &info, 0) == 0);
        ::close(dir);
        if (next < 0) {
            SetError(why, seen && !S_ISDIR(info.st_mode)
                              ? "'" + path + "' is " + (S_ISREG(info.st_mode) ? "a file" : KindOfMode(info.st_mode)) +
                                    ", not a folder"
                              : "cannot open '" + path + "': " + ErrnoText(err));
            errno = seen && !S_ISDIR(info.st_mode) ? ENOTDIR : err;
            return false;
        }
        dir = next;
    }
    ::close(dir);
    return true;
}

} // namespace

bool MakeFolder(const std::string &path, std::string *why, bool parents)
{
    const std::string p = NormalizePath(path);
    if (p.empty()) {
        SetError(why, "no folder named");
        errno = ENOENT;
        return false;
    }
    const bool absolute = p[0] == '/';
    return MakeLevels(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC), absolute ? "/" : ".", p, 0,
                      parents, why);
}

bool MakeResultFolder(const std::string &parent, const std::string &sub, std::string *why)
{
    const std::string base = parent.empty() ? std::string(".") : NormalizePath(parent);
    const int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        SetError(why, "cannot open '" + base + "': " + ErrnoText(err));
        errno = err == ENOTDIR ? ENOENT : err;
        return false;
    }
    return MakeLevels(dir, base, NormalizePath(sub), O_NOFOLLOW, true, why);
}

int MakeOwnFolder(const std::string &path, mode_t mode, int dir)
{
    std::string p = NormalizePath(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::string name = FileNameOf(p, kSlashOnly);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    // The folders above are followed; the new one is made and proven through its parent's descriptor,
    // so nothing put at its name meanwhile is taken for it.
    ClosingFd above;
    if (name != p) {
        above = ClosingFd(::openat(dir, FolderOf(p, kSlashOnly).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (above.get() < 0)
            return -1;
        dir = above.get();
    }
    struct timespec before
    {
    };
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    if (::mkdirat(dir, name.c_str(), mode) != 0)
        return -1;
    if (g_folderMadeHook)
        g_folderMadeHook(p, false);
    ClosingFd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statx made
    {
    };
    const bool proven =
        folder.get() >= 0 &&
        ::statx(folder.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &made) == 0 &&
        S_ISDIR(made.stx_mode) && made.stx_uid == ::geteuid() &&
        // Two links where a folder counts its sub-folders' (one on file systems that do not count them).
        made.stx_nlink <= 2 &&
        // A folder renamed to the name was born before this call; the coarse clock lags by a tick at most.
        (!(made.stx_mask & STATX_BTIME) || made.stx_btime.tv_sec + 1 >= before.tv_sec) &&
        FolderIsEmpty(folder.get());
    if (!proven) {
        errno = EEXIST;
        return -1;
    }
    if (g_folderMadeHook)
        g_folderMadeHook(p, true);
    return folder.release();
}

int OpenOwnFolder(int dir, const char *name)
{
    ::mkdirat(dir, name, 0777);
    const int folder = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (folder >= 0 && ::fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
        return folder;
    if (folder >= 0)
        ::close(folder);
    errno = folder >= 0 ? EEXIST : errno;
    return -1;
}

void SetFolderMadeHook(std::function<void(const std::string &path, bool proven)> hook)
{
    g_folderMadeHook = std::move(hook);
}

bool WriteFileInFolder(int dir, const std::string &name, const std::string &path, std::string_view bytes,
                       bool mustBeNew, std::string *error, WriteFailure *failure)
{
    SetFailure(failure, WriteFailure::None);
    FolderFile file;
    file.folder = dir;
    file.name = name;
    file.path = path;
    file.newFileMode = 0666;
    file.mustNotExist = mustBeNew;
    file.failHere = FailAtTestPoint;
    std::string why;
    ReplaceStep failed = ReplaceStep::None;
    if (ReplaceInFolder(
            file, [&bytes](int fd, std::string &) { return WriteBytes(fd, bytes); }, why, &failed))
        return true;
    const int err = errno;
    SetError(error, why);
    SetFailure(failure, FailureOfStep(failed, err, mustBeNew));
    errno = err;
    return false;
}

bool FolderIsEmpty(int dir)
{
    // A listing of its own, so that dir's offset stays where it was.
    const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!listing) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    bool empty = true;
    while (const struct dirent *entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(listing);
    return empty;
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
    struct stat info;
    bool notAFile = false;
    const ClosingFd in(OpenRegularForReading(source, info, notAFile));
    if (in.get() < 0 || (!failIfExists && FolderExists(target)))
        return false;
    // Through a temporary file, so that a failed or interrupted copy never leaves a half file;
    // "only when absent" is checked again by the final no-replace rename.
    return ReplaceWith(
        target, [&in](int out, std::string &) { return detail::CopyAll(in.get(), out); }, "CopyFile", nullptr,
        nullptr, failIfExists ? Existing::MustNotBe : Existing::Replace,
        failIfExists ? (info.st_mode & 0777) : 0666);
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

bool ReadAllFrom(int fd, std::string &bytes, size_t reserve, size_t most)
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
        if (bytes.size() > most) {
            errno = EFBIG;
            return false;
        }
    }
}

namespace {

// OpenRegularForReading with the error text "<routine>() : '<p>' is <notAFile>" or "... cannot open".
int OpenForReading(const std::string &p, const char *routine, const char *notAFile, struct stat &info,
                   std::string *error)
{
    bool notRegular = false;
    const int fd = OpenRegularForReading(p, info, notRegular);
    if (fd < 0)
        SetError(error, std::string(routine) + "() : " +
                            (notRegular ? "'" + p + "' is " + notAFile
                                        : "cannot open '" + p + "': " + ErrnoText(errno)));
    return fd;
}

} // namespace

bool ReadWholeFile(const std::string &path, std::string &bytes, std::string *error)
{
    const std::string p = NormalizePath(path);
    struct stat info;
    const int fd = OpenForReading(p, "ReadWholeFile", "not a file", info, error);
    if (fd < 0)
        return false;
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
    const int fd = OpenForReading(p, "OpenRegularFile", "not a regular file", info, error);
    if (fd < 0)
        return nullptr;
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

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

const char *NotOwnLog(int dir, const char *name)
{
    struct stat info;
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return "";
    if (!S_ISREG(info.st_mode))
        return KindOfMode(info.st_mode);
    return info.st_uid != ::geteuid() ? kAnotherUsersFile : info.st_nlink != 1 ? kFileOfSeveralNames : "";
}

int OpenOwnForAppend(int dir, const char *name, bool *made, bool alsoRead)
{
    // O_NOFOLLOW refuses a link at the name itself (a link among the folders above stays usable);
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of waiting for one; O_EXCL first
    // tells whether this call made the file.
    const int flags = (alsoRead ? O_RDWR : O_WRONLY) | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dir, name, flags | O_CREAT | O_EXCL, 0666);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::openat(dir, name, flags);
    if (fd < 0)
        return -1;
    // A file linked there from elsewhere would be changed by this user's hand; another user's file is
    // his, whatever its mode.
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (made)
        *made = created;
    return fd;
}

int OpenOwnLog(int dir, const char *name, char *own, size_t ownSize, bool *made)
{
    const size_t length = std::strlen(name);
    const char *slash = std::strrchr(name, '/');
    const char *dot = std::strrchr(slash ? slash + 1 : name, '.');
    const size_t stem = dot && dot != (slash ? slash + 1 : name) ? static_cast<size_t>(dot - name) : length;
    // ".u<uid>[.<k>]" is put before the extension with no allocation: a fatal signal's handler logs here.
    char mark[32] = ".u", digits[24];
    size_t uid = 2, count = 0;
    for (unsigned long long v = ::geteuid(); count == 0 || v != 0; v /= 10)
        digits[count++] = static_cast<char>('0' + v % 10);
    while (count > 0)
        mark[uid++] = digits[--count];
    for (unsigned k = 0; k <= kLogNamesBeside; ++k) {
        const size_t used = k == 0 ? 0 : k == 1 ? uid : uid + 2;
        mark[uid] = '.';
        mark[uid + 1] = static_cast<char>('0' + k);
        if (length + used + 1 > ownSize) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(own, name, stem);
        std::memcpy(own + stem, mark, used);
        std::memcpy(own + stem + used, name + stem, length - stem + 1);
        const int fd = OpenOwnForAppend(dir, own, made);
        // Only a name taken by something not this user's passes on to the next; any other failure
        // (no folder, no right to make a file there) would fail there too, and keeps its errno.
        const int err = errno;
        if (fd >= 0 || *NotOwnLog(dir, own) == '\0')
            return errno = err, fd;
    }
    errno = EEXIST;
    return -1;
}

std::FILE *OpenFileForAppend(const std::string &path, std::string *error, std::string *notAFile)
{
    const std::string p = NormalizePath(path);
    const int fd = OpenOwnForAppend(AT_FDCWD, p.c_str());
    const int err = errno;
    const std::string kind = fd < 0 ? NotOwnLog(AT_FDCWD, p.c_str()) : "";
    if (notAFile)
        *notAFile = kind;
    std::FILE *file = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (!file)
        SetError(error, "OpenForAppend() : " + (kind.empty() ? "cannot open '" + p + "': " + ErrnoText(fd < 0 ? err : errno)
                                                             : "'" + p + "' is " + kind + "; it is not written"));
    if (!file && fd >= 0)
        ::close(fd);
    errno = kind.empty() ? errno : EPERM;
    return file;
}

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
