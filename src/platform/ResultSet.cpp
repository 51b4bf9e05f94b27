// Staging and publishing a result set (platform/ResultSet.h): each file written whole beside its
// name, then the set put in place under the folder's turn and, for several files, a journal.
#include "platform/ResultSet.h"
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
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

// "'<path>' is a file, not a folder" (or a link, ...); false where path is a folder or nothing.
bool NotAFolder(const std::string &path, const struct stat *info, std::string *why)
{
    struct stat seen;
    if (!info && ::lstat(path.c_str(), &seen) == 0)
        info = &seen;
    if (!info || S_ISDIR(info->st_mode))
        return false;
    SetError(why, "'" + path + "' is " + (S_ISREG(info->st_mode) ? "a file" : KindOfMode(info->st_mode)) +
                      ", not a folder");
    errno = ENOTDIR;
    return true;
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
    if (!NotAFolder(path, nullptr, why)) {
        SetError(why, "cannot open '" + path + "': " + ErrnoText(err));
        errno = err;
    }
    return -1;
}

ResultSet::~ResultSet()
{
    Discard();
}

namespace {

// How many new suffixes a set tries when another user takes its names, one after the other (each
// new one is public only once its first name is made).
constexpr int kNameAttempts = 32;

WritersAccess AccessOf(int dir)
{
    struct stat folder = {};
    ::fstat(dir, &folder);
    return detail::WritersOf(folder);
}

} // namespace

std::string ResultSet::SecondNameTaken() const
{
    struct stat info;
    std::vector<std::string> names = {JournalName(m_suffix)};
    for (const Staged &file : m_files) {
        names.push_back(KeptName(file.name, m_suffix));
        names.push_back(PutName(file.name, m_suffix));
    }
    for (const std::string &name : names)
        if (EntryInfo(m_dir, name, info))
            return name;
    return std::string();
}

int ResultSet::Resuffix()
{
    const std::string suffix = detail::UniqueSuffix();
    for (size_t i = 0; i < m_files.size(); ++i) {
        Staged &file = m_files[i];
        const std::string temp = TempName(file.name, suffix);
        if (::renameat2(m_dir, file.temp.c_str(), m_dir, temp.c_str(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            while (i-- > 0) // back to the names the set had
                ::renameat2(m_dir, TempName(m_files[i].name, suffix).c_str(), m_dir, m_files[i].temp.c_str(),
                            RENAME_NOREPLACE);
            return err;
        }
    }
    for (Staged &file : m_files)
        file.temp = TempName(file.name, suffix);
    m_suffix = suffix;
    return 0;
}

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
    ReleaseTurn(m_lock);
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
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    const auto cannotCreate = [&](int err, const std::string &taken = std::string()) {
        return "cannot create a file in '" + folder + "': " + TakenText(m_dir, folder, taken, err);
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
    if (existed && !MayWriteFile(m_dir, name)) {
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
    // Staged files are this user's alone until put in place, so no one else can write, hold open,
    // link or swap them; each is locked as in use. The set's suffix is public once its first
    // temporary is made: a name another user took meanwhile is met with a new suffix for the set.
    for (int attempt = 0;; ++attempt) {
        staged.temp = TempName(name, m_suffix);
        const bool made = writerPath ? StageWriterFolder(staged)
                                     : (staged.fd = detail::CreateLockedFile(m_dir, staged.temp)) >= 0;
        if (made)
            break;
        int err = errno;
        const std::string taken = staged.temp;
        if ((err == EEXIST || err == EBUSY) && attempt < kNameAttempts)
            err = NewSuffix();
        if (err != 0)
            return fail(cannotCreate(err, taken), WriteFailure::CannotCreate, err);
    }
    if (writerPath) {
        // The writer opens its file by this path, through the folder's descriptor (its name may
        // pick its format); without /proc the only path would lead through names others may change.
        const std::string throughFd = "/proc/self/fd/" + std::to_string(staged.fd);
        if (::access(throughFd.c_str(), F_OK) != 0) {
            const int err = errno;
            RemoveTemporary(m_dir, name, staged.temp, staged.fd);
            for (const int fd : {staged.fd, staged.lockFd, staged.written})
                ::close(fd);
            return fail("its writer cannot reach the staged file: " + ErrnoText(err),
                        WriteFailure::CannotCreate, err);
        }
        *writerPath = throughFd + "/" + name;
        m_files.push_back(std::move(staged));
        return true;
    }
    const int fd = staged.fd;
    const auto failWritten = [&](const std::string &what) {
        const int err = errno;
        RemoveTemporary(m_dir, name, staged.temp, fd);
        ::close(fd);
        return fail(what + ErrnoText(err), WriteFailureOf(err), err);
    };
    if (!WriteBytes(fd, *bytes))
        return failWritten("");
    if (FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, true) : ::fsync(fd) != 0)
        return failWritten("cannot flush it to disk: ");
    m_files.push_back(std::move(staged));
    return true;
}

bool ResultSet::StageWriterFolder(Staged &staged)
{
    // Made through the set's folder and used only once proven to be the folder just made, this
    // user's and empty (never one another user, or a rename, put at the name); 0700 before anything
    // is put in it, so that nobody else can change what it holds. The writer's file is made new in it
    // (0600), and the writer, opening it by path, writes only into that file. A group's set-group-id
    // bit stays, so the writer's file takes the folder's group as the set's other files do.
    // A kill at any step leaves what the next write removes (RemoveStaleTemporaries).
    const auto step = [] { return Step(), true; };
    Step();
    staged.fd = MakeOwnFolder(staged.temp, 0700, m_dir);
    struct stat folder;
    const bool made =
        staged.fd >= 0 && ::fstat(staged.fd, &folder) == 0 && step() &&
        ::fchmod(staged.fd, 0700 | (folder.st_mode & S_ISGID)) == 0 && step() &&
        (staged.lockFd = detail::CreateLockedFile(staged.fd, WriterLockName(staged.name))) >= 0 && step() &&
        WriteWriterFolderProof(staged.lockFd, staged.fd) && step() &&
        (staged.written = detail::MakeNewFile(staged.fd, staged.name)) >= 0 &&
        (NamesFile(m_dir, staged.temp, staged.fd) || (errno = EBUSY, false));
    if (made)
        return true;
    const int err = errno;
    if (staged.fd >= 0)
        RemoveTemporary(m_dir, staged.name, staged.temp, staged.fd);
    for (int *fd : {&staged.fd, &staged.lockFd, &staged.written}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    errno = err;
    return false;
}

bool ResultSet::BringBack(Staged &file)
{
    // Locked as every staged file is, it is put at its temporary's name unless that is taken.
    if (!NamesFile(file.fd, file.name, file.written) || !detail::OwnFile(file.written) ||
        TryWriteLock(file.written) != WriteLockResult::Locked)
        return (errno = EBUSY, false);
    Step();
    if (::renameat2(file.fd, file.name.c_str(), m_dir, file.temp.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    // The folder, wherever it is now, is left empty: the next write removes it at a staging name.
    ::unlinkat(file.fd, WriterLockName(file.name).c_str(), 0);
    for (const int fd : {file.fd, file.lockFd})
        ::close(fd);
    file.fd = file.written;
    file.written = file.lockFd = -1;
    file.byWriter = false;
    return true;
}

int ResultSet::NewSuffix()
{
    if (!m_files.empty())
        return Resuffix();
    m_suffix = detail::UniqueSuffix();
    return 0;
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
        if (m_dir >= 0 && file.fd >= 0)
            RemoveTemporary(m_dir, file.name, file.temp, file.fd);
        for (const int fd : {file.written, file.fd, file.lockFd})
            if (fd >= 0)
                ::close(fd);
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
    std::vector<JournalFile> files;
    for (Staged &file : m_files) {
        files.push_back(
            {file.name, IdentityOfOpen(file.byWriter ? file.written : file.fd), false, Identity()});
        if (!file.byWriter)
            continue;
        const bool flushed =
            FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, false) : ::fsync(file.written) == 0;
        const int err = errno;
        if (!flushed)
            return fail(file, CannotWrite(file.path, "cannot flush it to disk: " + ErrnoText(err)),
                        WriteFailureOf(err), err);
    }
    // A writer's folder another user renamed aside (any member may, in a group's folder without the
    // sticky bit) still holds what its writer wrote, which nobody else could change: it comes back.
    for (Staged &file : m_files)
        if (file.byWriter && !NamesFile(m_dir, file.temp, file.fd) && !BringBack(file)) {
            const int err = errno;
            return fail(file,
                        CannotWrite(file.path, "its writer's folder was moved away, and its file cannot be "
                                               "brought back: " +
                                                   TakenText(m_dir, folder, file.temp, err)),
                        WriteFailure::CannotRename, err);
        }
    // Right before its rename each file gets its access from the descriptor this writer holds.
    const auto giveAccess = [&](const Staged &file) {
        GiveResultAccess(m_dir, file.byWriter ? file.written : file.fd,
                         {file.existed, file.owner, file.group, file.mode});
    };
    // Writers take turns from here on (the lock goes with m_lock); sets left half are finished first.
    const uint32_t waitMs = LockWaitMs();
    if (TakeTurn(m_dir, folder, waitMs, true, m_lock) == Turn::Busy)
        return fail(m_files.front(),
                    "the result folder '" + folder + "' is in use by another writer; gave up after " +
                        Seconds(waitMs),
                    WriteFailure::FolderBusy, EWOULDBLOCK);
    // Another user who saw the suffix may have taken one of the set's second names: take another,
    // before the sweep, which would take this set for one whose journal that user replaced.
    for (int attempt = 0; m_files.size() > 1; ++attempt) {
        const std::string taken = SecondNameTaken();
        if (taken.empty())
            break;
        const int err = attempt == kNameAttempts ? EEXIST : Resuffix();
        if (err != 0)
            return fail(m_files.front(),
                        CannotWrite(m_files.front().path, "cannot rename its temporary in '" + folder +
                                                              "': " + TakenText(m_dir, folder, taken, err)),
                        WriteFailure::CannotRename, err);
    }
    RemoveStaleIn(m_dir, folder, m_lock >= 0);
    // Only what this writer holds open, its own with one link, still at its temporary's name.
    for (const Staged &file : m_files) {
        const bool own =
            NamesFile(m_dir, file.temp, file.fd) &&
            (file.byWriter ? NamesFile(file.fd, file.name, file.written) && detail::OwnFile(file.written)
                           : detail::OwnFile(file.fd));
        if (!own)
            return fail(
                file,
                CannotWrite(file.path, "what was staged for it was linked, moved or replaced meanwhile"),
                WriteFailure::CannotWrite, EBUSY);
    }

    const auto failedStep = [&](const Staged &file, const StepFailure &why) {
        const WriteFailure kind = NoSpaceError(why.err) ? WriteFailure::NoSpace : WriteFailure::CannotRename;
        const std::string reason = TakenText(
            m_dir, folder, (why.keeping ? KeptName : PutName)(file.name, m_suffix), why.err);
        if (why.keeping)
            return fail(file, CannotWrite(file.path, "cannot keep the earlier file aside: " + reason), kind,
                        why.err);
        return fail(file, CannotWrite(file.path, "cannot put it in place: " + reason), kind, why.err);
    };
    if (m_files.size() == 1) {
        // One file needs no journal: its rename is whole or not done (readers may open it from just before).
        const Staged &file = m_files.front();
        Step();
        giveAccess(file);
        StepFailure rename;
        if (FailHere(ReplaceFailurePoint::Rename)
                ? (errno = EIO, true)
                : !MoveStaged(m_dir, file.name, file.temp, file.name, false, &files.front().now)) {
            rename.err = errno;
            return failedStep(file, rename);
        }
        if (file.byWriter)
            RemoveTemporary(m_dir, file.name, file.temp, file.fd);
        ::fsync(m_dir);
        Discard();
        return true;
    }

    // Several files go under a journal, locked until it goes, so that the next write completes or
    // puts back a set whose writer is gone, on this computer or another.
    for (JournalFile &file : files) {
        struct stat info;
        if (EntryInfo(m_dir, file.name, info) && !S_ISDIR(info.st_mode)) {
            file.hadEarlier = true;
            file.earlier = IdentityAt(m_dir, file.name);
        }
    }
    // A name another user took since (the journal's, a kept or put name, once the journal shows the
    // suffix) is met with a new suffix while no name has changed yet.
    for (int round = 0;; ++round) {
        std::string journalName, text;
        int journal = -1;
        for (int attempt = 0;; ++attempt) {
            journalName = JournalName(m_suffix);
            text = JournalText(files, IdentityOfOpen(m_dir), m_suffix);
            Step();
            journal = text.size() > kMaxJournalBytes
                          ? (errno = E2BIG, -1)
                          : ::openat(m_dir, journalName.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (journal >= 0 || errno != EEXIST || attempt == kNameAttempts)
                break;
            if (const int err = Resuffix(); err != 0) {
                errno = err;
                break;
            }
        }
        bool written = journal >= 0;
        if (written) {
            Step();
            const WriteLockResult locked = TryWriteLock(journal);
            if (locked == WriteLockResult::Failed)
                Note("ResultSet - the journals in '" + folder + "' cannot be locked (" + ErrnoText(errno) +
                     "): a set its writer leaves half is not recovered, as whether the writer is gone cannot "
                     "be "
                     "told");
            written = locked == WriteLockResult::Failed ||
                      (locked == WriteLockResult::Locked && NamesFile(m_dir, journalName, journal)) ||
                      (errno = EBUSY, false);
        }
        if (written) {
            Step();
            written =
                WriteAll(journal, text.data(), text.size()) && ::fsync(journal) == 0 && ::fsync(m_dir) == 0;
        }
        const auto dropJournal = [&] {
            if (journal < 0)
                return;
            if (NamesFile(m_dir, journalName, journal)) {
                Step();
                ::unlinkat(m_dir, journalName.c_str(), 0);
            }
            ::close(journal);
        };
        if (!written) {
            const int err = errno;
            dropJournal();
            return fail(m_files.front(),
                        CannotWrite(m_files.front().path,
                                    "cannot create the record of the files written with it in '" + folder +
                                        "': " + TakenText(m_dir, folder, journalName, err)),
                        WriteFailureOf(err) == WriteFailure::NoSpace ? WriteFailure::NoSpace
                                                                     : WriteFailure::CannotCreate,
                        err);
        }
        for (const Staged &file : m_files)
            giveAccess(file);
        StepFailure failed;
        const bool published = CompleteSet(m_dir, files, m_suffix, failed);
        if (!published && failed.secondNameTaken && round < kNameAttempts) {
            DropSecondNames(m_dir, files, m_suffix);
            ::fsync(m_dir);
            dropJournal();
            if (const int err = Resuffix(); err != 0)
                return fail(m_files.front(),
                            CannotWrite(m_files.front().path,
                                        "cannot rename its temporary in '" + folder + "': " + ErrnoText(err)),
                            WriteFailure::CannotRename, err);
            continue;
        }
        if (published) {
            FinishSet(m_dir, files, m_suffix);
        } else {
            MarkPuttingBack(journal, m_dir);
            PutSetBack(m_dir, files, m_suffix, folder);
        }
        ::close(journal);
        if (!published)
            return failedStep(m_files[failed.index], failed);
        break;
    }
    Discard();
    return true;
}

} // namespace platform
