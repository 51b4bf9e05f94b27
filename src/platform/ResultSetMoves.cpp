// The result publisher's shared steps: the names a set uses in its folder, who wrote a set's journal
// and how far its recovery may go, and the steps that put a set's files in place or back, which
// publishing and recovery both take.
#include "platform/ResultSetParts.h"

#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::resultset {

// The names a result set uses in its folder, each ending in the set's suffix: the new file's
// temporary, the earlier file kept aside while the set is published, a second name of the new
// file on its way to its name, and the set's journal.
std::string TempName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".tmp" + suffix;
}

std::string KeptName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".was" + suffix;
}

std::string PutName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".put" + suffix;
}

std::string JournalName(const std::string &suffix)
{
    return "." + suffix + kJournalEnd;
}

// The lock file of a file staged by its writer, inside the writer's own folder beside that file.
std::string WriterLockName(const std::string &name)
{
    return "." + name + ".lock";
}

bool EntryInfo(int dir, const std::string &name, struct stat &info)
{
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder a writer filled a file in (temp), opened without following a link; -1 when temp is
// no such folder.
int OpenWriterFolder(int dir, const std::string &temp)
{
    return ::openat(dir, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The new file of name while it still waits in its temporary: a regular file, or the file of that
// name in a writer's folder. False when there is none.
bool StagedInfo(int dir, const std::string &name, const std::string &temp, struct stat &info)
{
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

// Moves (or, with link, links) the new file of name from its temporary to target; false with errno
// set. A link never replaces what is at target.
bool MoveStaged(int dir, const std::string &name, const std::string &temp, const std::string &target,
                bool link)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return false;
    if (!S_ISDIR(info.st_mode))
        return link ? ::linkat(dir, temp.c_str(), dir, target.c_str(), 0) == 0
                    : ::renameat(dir, temp.c_str(), dir, target.c_str()) == 0;
    const int folder = OpenWriterFolder(dir, temp);
    if (folder < 0)
        return false;
    const bool moved = link ? ::linkat(folder, name.c_str(), dir, target.c_str(), 0) == 0
                            : ::renameat(folder, name.c_str(), dir, target.c_str()) == 0;
    const int err = errno;
    ::close(folder);
    errno = err;
    return moved;
}

// Renames the new file of name from its temporary onto name; false with errno set.
bool PutInPlace(int dir, const std::string &name, const std::string &temp)
{
    return MoveStaged(dir, name, temp, name, false);
}

// Removes the temporary of name: a file, or a writer's folder with the file and its lock in it.
void RemoveTemporary(int dir, const std::string &name, const std::string &temp, int folderFd)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return;
    if (!S_ISDIR(info.st_mode)) {
        Step();
        ::unlinkat(dir, temp.c_str(), 0);
        return;
    }
    const int folder = folderFd >= 0 ? folderFd : OpenWriterFolder(dir, temp);
    if (folder >= 0) {
        for (const std::string &inside : {name, WriterLockName(name)}) {
            if (EntryInfo(folder, inside, info)) {
                Step();
                ::unlinkat(folder, inside.c_str(), 0);
            }
        }
        if (folder != folderFd)
            ::close(folder);
    }
    Step();
    ::unlinkat(dir, temp.c_str(), AT_REMOVEDIR);
}

void SyncFolder(int dir)
{
    ::fsync(dir);
}

bool NoSpaceError(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

bool SetWriter::Could(const struct stat &info) const
{
    if (uid == 0)
        return true;
    return mayWriteFolder && (!sticky || info.st_uid == uid || folderOwner == uid);
}

SetWriter WriterOf(int dir, const struct stat &written, const Journal &journal, const std::string &suffix)
{
    SetWriter writer;
    struct stat folder = {};
    (void)::fstat(dir, &folder); // failing, a folder nobody but root may write
    writer.uid = written.st_uid;
    writer.self = written.st_uid == ::geteuid(); // this user's; narrowed below
    writer.sticky = (folder.st_mode & S_ISVTX) != 0;
    writer.folderOwner = folder.st_uid;
    writer.who = UserText(writer.uid);
    // This process's user as the system answers it (ACLs, root and capabilities count). Another
    // user by the mode bits alone, which show nothing an ACL grants or withholds: the owner's bits
    // for the folder's owner, else the group's or the others' (its groups may come from a log-in the
    // user database does not show; it made its journal there).
    const mode_t need = S_IWOTH | S_IXOTH, mode = folder.st_mode;
    if (writer.self)
        writer.mayWriteFolder = ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
    else
        writer.mayWriteFolder =
            writer.uid == 0 ||
            (writer.uid == folder.st_uid ? ((mode >> 6) & need) == need
                                         : ((mode >> 3) & need) == need || (mode & need) == need);
    // A journal linked or moved to another folder or name is told by the folder and suffix it names (not
    // the device: another computer numbers a shared file system otherwise; no link or rename crosses one).
    const Identity here = IdentityOfOpen(dir);
    writer.elsewhere =
        !journal.suffix.empty() &&
        (journal.suffix != suffix || journal.folder.inode != here.inode ||
         journal.folder.proof != here.proof || journal.folder.a != here.a || journal.folder.b != here.b);
    // Its identities count only where nobody else can have written it: this user's file that nobody else
    // may write (an access control list's mask is the group's bits and bounds every entry it names) and
    // with no other name (another user's link, made while it could be written, and written through).
    writer.self = writer.self && S_ISREG(written.st_mode) && written.st_nlink == 1 &&
                  (written.st_mode & (S_IWGRP | S_IWOTH)) == 0 && !writer.elsewhere;
    return writer;
}

void NoteDistrust(const std::string &folder, const std::string &suffix, const SetWriter &writer,
                  const std::string &why)
{
    Note("ResultSet - '" + JoinPath(folder, JournalName(suffix), kSlashOnly) +
         "' is left as it is: it was written by " + writer.who + ", and " + why);
}

FileState Examine(int dir, const JournalFile &file, const std::string &suffix, const SetWriter *writer)
{
    FileState state;
    // Each name the set relies on or would change must be one its writer could have made and may
    // remove or replace. Anything else at a second name (a temporary or kept name holding none of
    // the set's files, a put name) stops only a step that needs that name: a completion, and so the
    // set is put back, which needs none where no earlier file has to come back from its kept name.
    const auto check = [&](const std::string &entry, const struct stat &info) {
        if (writer && state.distrust.empty() && !writer->Could(info))
            state.distrust = "'" + entry + "' belongs to " + UserText(info.st_uid) + ", and " + writer->who +
                             " may not remove or replace it in that folder";
    };
    const std::string temp = TempName(file.name, suffix), keptName = KeptName(file.name, suffix);
    struct stat staged, kept, entry;
    state.staged = StagedInfo(dir, file.name, temp, staged) && Is(staged, file.now);
    if (state.staged) {
        if (EntryInfo(dir, temp, entry))
            check(temp, entry); // the file, or the writer's folder it waits in
        check(temp, staged);
    }
    if (EntryInfo(dir, keptName, kept)) {
        state.kept = file.hadEarlier && Is(kept, file.earlier) && !S_ISDIR(kept.st_mode);
        state.keptForeign = !state.kept;
        if (state.kept)
            check(keptName, kept);
    }
    state.named = EntryInfo(dir, file.name, state.atName);
    if (!state.named)
        return state;
    state.folderAtName = S_ISDIR(state.atName.st_mode);
    if (state.folderAtName)
        return state;
    // Another user's journal proves a claim by the set's second names only.
    const bool byIdentity = !writer || writer->self;
    state.isNew = state.staged ? (SameFile(state.atName, staged) ? Match::Yes : Match::No)
                               : MatchAt(dir, file.name, file.now);
    if (!state.staged && !byIdentity && state.isNew != Match::No) {
        state.isNew = Match::Unknown;
        if (state.distrust.empty())
            state.distrust = "it claims '" + file.name + "' by recorded identity numbers alone, which " +
                             "anyone who may search the folder can read";
    }
    if (state.isNew == Match::Yes) {
        check(file.name, state.atName);
        return state;
    }
    if (!file.hadEarlier)
        return state;
    state.isEarlier = state.kept ? (SameFile(state.atName, kept) ? Match::Yes : Match::No)
                                 : MatchAt(dir, file.name, file.earlier);
    if (!state.kept && !byIdentity && state.isEarlier != Match::No)
        state.isEarlier = Match::Unknown; // never replaced on that claim
    if (state.isEarlier == Match::Yes)
        check(file.name, state.atName);
    return state;
}

// Puts every file of the set in place. Where links can be made, every earlier file is first kept
// aside under a second name, then each new file gets a second name that is renamed over its
// name, so that the set's temporaries and kept files keep naming both until the journal goes;
// elsewhere each earlier file is renamed aside right before its new file is renamed in. A name is
// only ever replaced when it holds the journal's earlier file, nothing, or a folder (whose rename
// fails). False, with failed, when a file cannot be put in place; nothing is removed then.
bool CompleteSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                 StepFailure &failed, const SetWriter *writer)
{
    const auto stop = [&](size_t i, int why, bool keeping) {
        failed.index = i;
        failed.err = why;
        failed.keeping = keeping;
        return false;
    };
    bool withLinks = !WithoutLinks();
    std::vector<FileState> states;
    for (size_t i = 0; i < files.size(); ++i) {
        states.push_back(Examine(dir, files[i], suffix, writer));
        const FileState &state = states.back();
        if (!state.distrust.empty())
            return stop(i, EPERM, false);
        if (state.isNew == Match::Yes)
            continue;
        if (!state.staged)
            return stop(i, ENOENT, false); // the new file is gone: it cannot be put in place
        // Anything at the name but the earlier file (put there since the set was begun) is not the
        // set's to replace.
        if (state.keptForeign || (state.named && !state.folderAtName && state.isEarlier != Match::Yes))
            return stop(i, EEXIST, false);
        if (!withLinks || !state.named || state.folderAtName || state.kept)
            continue;
        Step();
        if (::linkat(dir, files[i].name.c_str(), dir, KeptName(files[i].name, suffix).c_str(), 0) == 0) {
            states.back().kept = true;
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK ||
                   errno == EXDEV) {
            withLinks = false; // a file system that cannot link: each earlier file is renamed aside
        } else {
            return stop(i, errno, true);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const JournalFile &file = files[i];
        const FileState &state = states[i];
        if (state.isNew == Match::Yes)
            continue;
        const std::string temp = TempName(file.name, suffix);
        if (state.folderAtName)
            return stop(i, EISDIR, false);
        if (state.named && !state.kept) {
            Step();
            if (::renameat(dir, file.name.c_str(), dir, KeptName(file.name, suffix).c_str()) != 0)
                return stop(i, errno, true);
        }
        Step();
        if (FailHere(ReplaceFailurePoint::Rename))
            return stop(i, EIO, false);
        const std::string put = PutName(file.name, suffix);
        struct stat left;
        // A kill's (the second name made, not yet renamed), or one the writer may not remove: the
        // link onto it then fails, and a recovery puts the set back, which needs no put name.
        if (withLinks && EntryInfo(dir, put, left) && (!writer || writer->Could(left)))
            ::unlinkat(dir, put.c_str(), 0);
        const bool placed = !withLinks ? PutInPlace(dir, file.name, temp)
                            : !(state.named && state.kept)
                                ? MoveStaged(dir, file.name, temp, file.name, true)
                                : MoveStaged(dir, file.name, temp, put, true) &&
                                      (Step(), ::renameat(dir, put.c_str(), dir, file.name.c_str()) == 0);
        if (!placed)
            return stop(i, errno, false);
    }
    SyncFolder(dir);
    return true;
}

// Once every name of the set holds its new file, or its earlier one again: the set's kept files and
// put names go first, while its journal still names them, then the journal, then the temporaries.
// So a kill leaves no kept or put name without its journal; a temporary it leaves is removed by the
// next write in the folder once nobody holds its lock.
void FinishSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
               const SetWriter *writer)
{
    for (const JournalFile &file : files) {
        struct stat info;
        for (const std::string &leftover : {KeptName(file.name, suffix), PutName(file.name, suffix)}) {
            if (EntryInfo(dir, leftover, info) && !S_ISDIR(info.st_mode) &&
                (!writer || writer->Could(info))) {
                Step();
                ::unlinkat(dir, leftover.c_str(), 0);
            }
        }
    }
    SyncFolder(dir);
    Step();
    ::unlinkat(dir, JournalName(suffix).c_str(), 0);
    SyncFolder(dir);
    for (const JournalFile &file : files) {
        struct stat info;
        if (writer && EntryInfo(dir, TempName(file.name, suffix), info) && !writer->Could(info))
            continue;
        RemoveTemporary(dir, file.name, TempName(file.name, suffix));
    }
    SyncFolder(dir);
}

// Puts the earlier files of the set back where its new files stand: each one kept aside returns to
// its name, and a name that holds the set's new file without an earlier one is freed. A name that
// holds neither (a file written after the set was begun, by a writer that did not take turns with
// it) is left as it is, and the earlier file kept for it goes: it was replaced since. Then the
// journal and the set's own files go. False (the journal stays, and a note says why) when which
// names hold the set's new files cannot be told.
bool PutSetBack(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                const std::string &folder, const SetWriter *writer)
{
    std::vector<FileState> states;
    for (const JournalFile &file : files) {
        states.push_back(Examine(dir, file, suffix, writer));
        if (!states.back().distrust.empty()) {
            NoteDistrust(folder, suffix, *writer, states.back().distrust);
            return false;
        }
        if (states.back().keptForeign && file.hadEarlier && states.back().isEarlier != Match::Yes) {
            Note("ResultSet - '" + JoinPath(folder, KeptName(file.name, suffix), kSlashOnly) +
                 "' is not the earlier file its journal names; its result set is left as it is");
            return false;
        }
        if (states.back().isNew == Match::Unknown) {
            Note("ResultSet - the result set of '" + JoinPath(folder, JournalName(suffix), kSlashOnly) +
                 "' is left as it is: whether '" + file.name +
                 "' holds its new file cannot be told on this file system");
            return false;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const JournalFile &file = files[i];
        const FileState &state = states[i];
        const std::string kept = KeptName(file.name, suffix);
        if (state.isNew == Match::Yes || !state.named) {
            if (state.kept) {
                Step();
                ::renameat(dir, kept.c_str(), dir, file.name.c_str());
            } else if (state.named && !file.hadEarlier) {
                Step();
                ::unlinkat(dir, file.name.c_str(), 0);
            } else if (state.named) {
                Note("ResultSet - the earlier file of '" + JoinPath(folder, file.name, kSlashOnly) +
                     "' is gone from beside its result set; the new file stays");
            }
        } else if (state.kept && (state.folderAtName || state.isEarlier == Match::No)) {
            Note("ResultSet - '" + JoinPath(folder, file.name, kSlashOnly) +
                 "' holds what was put there after the result set of '" + JournalName(suffix) +
                 "' was begun; it stays, and that set's earlier file of that name goes");
        }
    }
    SyncFolder(dir);
    FinishSet(dir, files, suffix, writer);
    return true;
}

} // namespace platform::resultset
