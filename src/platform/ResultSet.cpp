// Staging and publishing a result set (platform/ResultSet.h): each file written whole beside its
// name, then the set put in place under the folder's turn and, for several files, a journal.
#include "platform/ResultSet.h"
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/LockHolders.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"
#include "platform/WriteLock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

using namespace resultset;

namespace {

std::string NotAFolderKind(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::string();
    return S_ISREG(info.st_mode) ? "a file" : KindOfMode(info.st_mode);
}

// A failed write as its caller reads it: the result file that could not be written, and why.
std::string CannotWrite(const std::string &path, const std::string &why)
{
    return "cannot write '" + path + "': " + why;
}

} // namespace

bool ReplaceResultFile(const std::string &path, std::string_view bytes, std::string *error,
                       WriteFailure *failure)
{
    ResultSet set;
    return set.Add(path, bytes, error, failure) && set.Publish(error, nullptr, failure);
}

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
    if (dir < 0) {
        const int err = errno;
        SetError(why, "cannot open '" + base + "': " + ErrnoText(err));
        errno = err == ENOTDIR ? ENOENT : err;
        return false;
    }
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
            SetError(why, "cannot create '" + path + "': " + ErrnoText(err));
            errno = err == ENOTDIR ? ENOENT : err;
            return false;
        }
        const int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        struct stat info;
        const bool seen = EntryInfo(dir, level, info);
        ::close(dir);
        if (next < 0) {
            if (seen && !S_ISDIR(info.st_mode)) {
                SetError(why, "'" + path + "' is " +
                                  (S_ISREG(info.st_mode) ? std::string("a file")
                                                         : std::string(KindOfMode(info.st_mode))) +
                                  ", not a folder");
                errno = ENOTDIR;
                return false;
            }
            SetError(why, "cannot open '" + path + "': " + ErrnoText(err));
            errno = err;
            return false;
        }
        dir = next;
    }
    ::close(dir);
    return true;
}

ResultSet::~ResultSet()
{
    Discard();
}

namespace {

WritersAccess AccessOf(int dir)
{
    struct stat folder = {};
    ::fstat(dir, &folder);
    return detail::WritersOf(folder);
}

// Whether the earlier file at a name may give the new file its access: only where it is not a file
// another user planted there, that is where it is this user's own or the folder's owner's, or is in
// the group of a folder that group may write (a colleague's in the group's folder).
bool EarlierAccessCounts(uid_t owner, gid_t group, const WritersAccess &access)
{
    return owner == ::geteuid() || owner == access.folderOwner ||
           (access.group != static_cast<gid_t>(-1) && group == access.group);
}

} // namespace

bool ResultSet::Open(const std::string &path, std::string &name, std::string *error, WriteFailure *failure)
{
    const std::string folder = FolderOf(path, kSlashOnly);
    name = FileNameOf(path, kSlashOnly);
    if (m_dir >= 0) {
        if (folder == m_folder)
            return true;
        SetError(error,
                 "'" + path + "' is not in the folder of the other files of its set, '" + m_folder + "'");
        SetFailure(failure, WriteFailure::InvalidPath);
        errno = EXDEV;
        return false;
    }
    m_suffix = detail::UniqueSuffix();
    std::string why;
    m_dir = OpenResultFolder(folder, &why);
    if (m_dir < 0) {
        const int err = errno;
        // A folder that is not one (a link to one elsewhere, a file) is refused by name, as one that
        // is missing or closed to us is.
        SetError(error, CannotWrite(path, why));
        SetFailure(failure, WriteFailure::CannotCreate);
        Close();
        errno = err;
        return false;
    }
    m_folder = folder;
    RemoveStaleIn(m_dir, folder.empty() ? std::string(".") : folder, false);
    return true;
}

void ResultSet::Close()
{
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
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
        SetError(error, "invalid file path '" + given + "'");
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
    const auto cannotCreate = [this](int err) {
        return "cannot create a file in '" + (m_folder.empty() ? std::string(".") : m_folder) +
               "': " + ErrnoText(err);
    };
    struct stat info;
    // A link at the name is replaced as a name: what it points to does not count.
    const bool existed = EntryInfo(m_dir, name, info) && !S_ISLNK(info.st_mode);
    if (existed && S_ISDIR(info.st_mode)) {
        SetError(error, "'" + path + "' is a folder");
        SetFailure(failure, WriteFailure::NotARegularFile);
        closeIfUnused();
        errno = EISDIR;
        return false;
    }
    if (existed && !ModeAllowsWriting(info)) {
        SetError(error, "cannot open '" + path + "' for writing: its mode or owner does not allow it");
        SetFailure(failure, WriteFailure::NotAllowed);
        closeIfUnused();
        errno = EACCES;
        return false;
    }
    // The sticky bit lets only the folder's owner, root and the file's owner replace a file there:
    // any other writer would fail only at the rename, after the set's other files had moved.
    const WritersAccess access = AccessOf(m_dir);
    const uid_t self = ::geteuid();
    if (existed && access.sticky && self != 0 && self != access.folderOwner && self != info.st_uid) {
        SetError(error, "cannot replace '" + path +
                            "': it is another user's file in a folder whose sticky bit keeps it theirs");
        SetFailure(failure, WriteFailure::NotAllowed);
        closeIfUnused();
        errno = EPERM;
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
        SetError(error, CannotWrite(path, why));
        SetFailure(failure, kind);
        closeIfUnused();
        errno = err;
        return false;
    };
    if (FailHere(ReplaceFailurePoint::Create))
        return fail(cannotCreate(EACCES), WriteFailure::CannotCreate, EACCES);
    // Only the folder's writers may open what is staged, so that no reader can hold a lock on it,
    // until Publish puts it in place; each is locked as in use until then.
    if (writerPath) {
        // A folder of the writers' own, holding the file under its own name (from which a writer
        // may pick its format) and the lock that marks it in use.
        if (::mkdirat(m_dir, temp.c_str(), 0700) != 0 || (staged.fd = OpenWriterFolder(m_dir, temp)) < 0) {
            const int err = errno;
            return fail(cannotCreate(err), WriteFailure::CannotCreate, err);
        }
        detail::GiveWritersAccess(staged.fd, access, true);
        staged.lockFd = detail::CreateLockedFile(staged.fd, WriterLockName(name), access);
        if (staged.lockFd < 0 || !NamesFile(m_dir, temp, staged.fd)) {
            const int err = staged.lockFd < 0 ? errno : EBUSY;
            RemoveTemporary(m_dir, name, temp, staged.fd);
            ::close(staged.fd);
            if (staged.lockFd >= 0)
                ::close(staged.lockFd);
            return fail(cannotCreate(err), WriteFailure::CannotCreate, err);
        }
        const std::string throughFd = "/proc/self/fd/" + std::to_string(staged.fd);
        *writerPath = (::access(throughFd.c_str(), F_OK) == 0 ? throughFd : tempPath) + "/" + name;
        m_files.push_back(std::move(staged));
        return true;
    }
    const int fd = detail::CreateLockedFile(m_dir, temp, access);
    if (fd < 0) {
        const int err = errno;
        return fail(cannotCreate(err), WriteFailure::CannotCreate, err);
    }
    const auto failWritten = [&](const std::string &what) {
        const int err = errno;
        ::unlinkat(m_dir, temp.c_str(), 0);
        ::close(fd);
        return fail(what + ErrnoText(err), WriteFailureOf(err), err);
    };
    if (!WriteBytes(fd, *bytes))
        return failWritten("");
    if (FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, true) : ::fsync(fd) != 0)
        return failWritten("cannot flush it to disk: ");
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
        if (file.lockFd >= 0)
            ::close(file.lockFd);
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
        SetError(error, why);
        SetFailure(failure, kind);
        if (failedPath)
            *failedPath = file.path;
        Discard();
        errno = err;
        return false;
    };
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    const WritersAccess access = AccessOf(m_dir);
    // A file its writer filled is flushed to disk, and each new file's identity goes into the journal.
    std::vector<JournalFile> files;
    for (Staged &file : m_files) {
        files.push_back({file.name, file.byWriter ? Identity() : IdentityOfOpen(file.fd), false, Identity()});
        if (!file.byWriter)
            continue;
        const ClosingFd fd(
            ::openat(file.fd, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            const int err = fd.get() < 0 ? errno : EINVAL;
            return fail(file, CannotWrite(file.path, "cannot open what its writer wrote: " + ErrnoText(err)),
                        WriteFailure::CannotWrite, err);
        }
        files.back().now = IdentityOfOpen(fd.get());
        const bool flushed =
            FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, false) : ::fsync(fd.get()) == 0;
        const int err = errno;
        if (!flushed)
            return fail(file, CannotWrite(file.path, "cannot flush it to disk: " + ErrnoText(err)),
                        WriteFailureOf(err), err);
    }
    // Until it is put in place only the folder's writers may open a staged file, so that no reader's
    // lock keeps what a killed writer left. Then it gets what a file made here gets (one its writer
    // filled: what its writer gave it) and, where the earlier file at its name may give it
    // (EarlierAccessCounts), that file's group and mode but the set-id bits and the others' write
    // (which only the umask gives), and its owner where this process may give a file away.
    const auto giveAccess = [&](const Staged &file) {
        if (file.byWriter && !file.existed)
            return;
        const ClosingFd filled(file.byWriter ? ::openat(file.fd, file.name.c_str(),
                                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                             : -1);
        const int fd = file.byWriter ? filled.get() : file.fd;
        if (fd < 0)
            return;
        detail::GiveNewFileAccess(fd, access, 0666);
        struct stat asNew;
        if (file.existed && EarlierAccessCounts(file.owner, file.group, access) && ::fstat(fd, &asNew) == 0)
            (void)GiveEarlierAccess(fd, file.owner, file.group,
                                    (file.mode & 0777 & ~S_IWOTH) | (asNew.st_mode & S_IWOTH));
    };
    // Writers of this folder take turns from here on: the lock goes with the lock file's descriptor
    // (Close). Sets that writers which are gone left half are finished first.
    const uint32_t waitMs = LockWaitMs();
    if (TakeTurn(m_dir, folder, waitMs, true, m_lock) == Turn::Busy) {
        // Who holds the lock file, or a claim on it (its writer's own file: where unlisted, its user).
        struct stat held;
        std::string holders = ::fstat(m_lock, &held) == 0 ? LockHolders(held) : std::string();
        if (holders.empty() && m_lock >= 0 && !NamesFile(m_dir, kResultFolderLockName, m_lock))
            holders = " (a process of " + UserText(held.st_uid) + ")";
        return fail(m_files.front(),
                    "the result folder '" + folder + "' is in use by another writer" + holders +
                        "; gave up after " + Seconds(waitMs),
                    WriteFailure::FolderBusy, EWOULDBLOCK);
    }
    RemoveStaleIn(m_dir, folder, m_lock >= 0);

    const auto failedStep = [&](const Staged &file, const StepFailure &why) {
        const WriteFailure kind = NoSpaceError(why.err) ? WriteFailure::NoSpace : WriteFailure::CannotRename;
        if (why.keeping)
            return fail(file,
                        CannotWrite(file.path, "cannot keep the earlier file aside: " + ErrnoText(why.err)),
                        kind, why.err);
        return fail(file, CannotWrite(file.path, "cannot put it in place: " + ErrnoText(why.err)), kind,
                    why.err);
    };
    if (m_files.size() == 1) {
        // One file needs no journal: its rename is whole or not done (readers may open it from just before).
        const Staged &file = m_files.front();
        Step();
        giveAccess(file);
        StepFailure rename;
        if (FailHere(ReplaceFailurePoint::Rename) ? (errno = EIO, true)
                                                  : !PutInPlace(m_dir, file.name, file.temp)) {
            rename.err = errno;
            return failedStep(file, rename);
        }
        RemoveTemporary(m_dir, file.name, file.temp, file.byWriter ? file.fd : -1);
        SyncFolder(m_dir);
        Discard();
        return true;
    }

    // A set of several files is published under a journal that names each file's new and earlier
    // file, so that a run killed part-way is completed or put back by the next one
    // (RemoveStaleTemporaries). Its lock, held until the journal goes, tells that the set's writer is
    // at work, on this computer or another.
    for (JournalFile &file : files) {
        struct stat info;
        if (EntryInfo(m_dir, file.name, info) && !S_ISDIR(info.st_mode)) {
            file.hadEarlier = true;
            file.earlier = IdentityAt(m_dir, file.name);
        }
    }
    const std::string journalName = JournalName(m_suffix);
    const std::string text = JournalText(files, IdentityOfOpen(m_dir), m_suffix);
    Step();
    const int journal =
        text.size() > kMaxJournalBytes
            ? (errno = E2BIG, -1)
            : ::openat(m_dir, journalName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = journal >= 0;
    if (written) {
        // Its writer's alone to write; read by the group where its members recover each other's sets.
        WritersAccess readers = access;
        readers.fileMode &= access.sticky ? 0600 : 0640;
        detail::GiveWritersAccess(journal, readers, false);
        Step();
        const WriteLockResult locked = TryWriteLock(journal);
        if (locked == WriteLockResult::Failed)
            Note("ResultSet - the journals in '" + folder + "' cannot be locked (" + ErrnoText(errno) +
                 "): a set its writer leaves half is not recovered, as whether the writer is gone cannot be "
                 "told");
        written = locked == WriteLockResult::Failed ||
                  (locked == WriteLockResult::Locked && NamesFile(m_dir, journalName, journal)) ||
                  (errno = EBUSY, false);
    }
    if (written) {
        Step();
        written = WriteAll(journal, text.data(), text.size()) && ::fsync(journal) == 0 && ::fsync(m_dir) == 0;
    }
    if (!written) {
        const int err = errno;
        if (journal >= 0) {
            if (NamesFile(m_dir, journalName, journal))
                ::unlinkat(m_dir, journalName.c_str(), 0);
            ::close(journal);
        }
        return fail(
            m_files.front(),
            CannotWrite(m_files.front().path, "cannot create the record of the files written with it in '" +
                                                  folder + "': " + ErrnoText(err)),
            WriteFailureOf(err) == WriteFailure::NoSpace ? WriteFailure::NoSpace : WriteFailure::CannotCreate,
            err);
    }
    // From here on the journal, not the temporaries' locks, says what becomes of them after a kill.
    for (const Staged &file : m_files)
        giveAccess(file);
    StepFailure failed;
    const bool published = CompleteSet(m_dir, files, m_suffix, failed);
    if (published) {
        FinishSet(m_dir, files, m_suffix);
    } else {
        MarkPuttingBack(journal, m_dir);
        PutSetBack(m_dir, files, m_suffix, folder);
    }
    ::close(journal);
    if (!published)
        return failedStep(m_files[failed.index], failed);
    Discard();
    return true;
}

} // namespace platform
