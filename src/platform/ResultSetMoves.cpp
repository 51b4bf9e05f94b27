// The names a set uses in its folder and the steps that put a set in place or back, shared by
// publishing and recovery.
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::resultset {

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

// Inside a writer's folder, beside its file.
std::string WriterLockName(const std::string &name)
{
    return "." + name + ".lock";
}

std::string JournalSuffix(const std::string &entry)
{
    const size_t endSize = sizeof kJournalEnd - 1;
    if (entry.size() <= endSize + 1 || entry[0] != '.' ||
        entry.compare(entry.size() - endSize, endSize, kJournalEnd) != 0)
        return std::string();
    const std::string suffix = entry.substr(1, entry.size() - endSize - 1);
    return KindOfSuffix(suffix) != SuffixKind::None ? suffix : std::string();
}

// The last marker starts the suffix, which holds none.
bool SplitHidden(const std::string &entry, const char *marker, std::string &name, std::string &suffix)
{
    const size_t at = entry.rfind(marker);
    if (entry.empty() || entry[0] != '.' || at == std::string::npos || at < 2)
        return false;
    name = entry.substr(1, at - 1);
    suffix = entry.substr(at + std::strlen(marker));
    return KindOfSuffix(suffix) != SuffixKind::None;
}

bool EntryInfo(int dir, const std::string &name, struct stat &info)
{
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Own(const struct stat &info)
{
    return info.st_uid == ::geteuid();
}

int OpenWriterFolder(int dir, const std::string &temp)
{
    return ::openat(dir, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenOwnWriterFolder(int dir, const std::string &name, const std::string &temp)
{
    const int folder = OpenWriterFolder(dir, temp);
    struct stat info, lock;
    if (folder >= 0 && ::fstat(folder, &info) == 0 && Own(info) && EntryInfo(folder, WriterLockName(name), lock) &&
        S_ISREG(lock.st_mode) && Own(lock) && lock.st_nlink == 1 && WriterFolderProven(folder, name))
        return folder;
    if (folder >= 0)
        ::close(folder);
    return -1;
}

bool MoveStaged(int dir, const std::string &name, const std::string &temp, const std::string &target,
                bool link, const Identity *staged)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return false;
    if (!S_ISDIR(info.st_mode)) {
        if (staged && !Is(info, *staged)) {
            errno = EBUSY;
            return false;
        }
        return link ? ::linkat(dir, temp.c_str(), dir, target.c_str(), 0) == 0
                    : ::renameat(dir, temp.c_str(), dir, target.c_str()) == 0;
    }
    const ClosingFd folder(OpenOwnWriterFolder(dir, name, temp));
    if (folder.get() < 0) {
        errno = EPERM;
        return false;
    }
    // Nobody else can change what the writer's folder holds: the file found in it is the one moved.
    if (staged && !(EntryInfo(folder.get(), name, info) && S_ISREG(info.st_mode) && Is(info, *staged))) {
        errno = EBUSY;
        return false;
    }
    return link ? ::linkat(folder.get(), name.c_str(), dir, target.c_str(), 0) == 0
                : ::renameat(folder.get(), name.c_str(), dir, target.c_str()) == 0;
}

void RemoveTemporary(int dir, const std::string &name, const std::string &temp, int heldFd)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info) || (heldFd < 0 && !Own(info)))
        return;
    // What the writer holds goes only while the name still names it: whatever else was put at the
    // name meanwhile (another user's file, or one of this user's renamed there by another) stays.
    const bool named = heldFd >= 0 && NamesFile(dir, temp, heldFd);
    if (!S_ISDIR(info.st_mode)) {
        if (heldFd >= 0 && !named)
            return;
        Step();
        ::unlinkat(dir, temp.c_str(), 0);
        return;
    }
    const ClosingFd opened(heldFd >= 0 ? -1 : OpenOwnWriterFolder(dir, name, temp));
    const int folder = heldFd >= 0 ? heldFd : opened.get();
    if (folder < 0)
        return;
    for (const std::string &inside : {name, WriterLockName(name)}) {
        if (EntryInfo(folder, inside, info)) {
            Step();
            ::unlinkat(folder, inside.c_str(), 0);
        }
    }
    if (heldFd >= 0 && !named)
        return;
    Step();
    ::unlinkat(dir, temp.c_str(), AT_REMOVEDIR);
}

bool NoSpaceError(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

std::string UserNamed(uid_t uid)
{
    const std::string text = UserText(uid);
    return text[0] == '\'' ? "user " + text : text;
}

std::string TakenText(int dir, const std::string &folder, const std::string &entry, int err)
{
    struct stat info;
    if ((err != EEXIST && err != EBUSY) || !EntryInfo(dir, entry, info) || Own(info))
        return ErrnoText(err);
    const std::string kind = KindOfMode(info.st_mode);
    return "'" + JoinPath(folder, entry, kSlashOnly) + "', a name it needs, is " +
           (kind.empty() ? "a file" : kind) + " of " + UserNamed(info.st_uid) +
           ", and so were the names it tried before";
}

namespace {

// Whether entry (status info) holds the recorded file: this user's own of that device and inode, or
// one whose identity is proven, as root gives its files the earlier file's owner.
bool Holds(int dir, const std::string &entry, const struct stat &info, const Identity &id)
{
    return Is(info, id) && !S_ISDIR(info.st_mode) && (Own(info) || MatchAt(dir, entry, id) == Match::Yes);
}

// Whether the temporary of file (a file, or this user's writer's folder holding one) holds its new
// file; staged: that file's status.
bool StagedHolds(int dir, const JournalFile &file, const std::string &temp, struct stat &staged)
{
    if (!EntryInfo(dir, temp, staged))
        return false;
    if (S_ISREG(staged.st_mode))
        return Holds(dir, temp, staged, file.now);
    const ClosingFd folder(S_ISDIR(staged.st_mode) ? OpenOwnWriterFolder(dir, file.name, temp) : -1);
    return folder.get() >= 0 && EntryInfo(folder.get(), file.name, staged) && S_ISREG(staged.st_mode) &&
           Holds(folder.get(), file.name, staged, file.now);
}

} // namespace

FileState Examine(int dir, const JournalFile &file, const std::string &suffix)
{
    FileState state;
    const std::string temp = TempName(file.name, suffix), keptName = KeptName(file.name, suffix);
    struct stat staged, kept;
    state.staged = StagedHolds(dir, file, temp, staged);
    if (EntryInfo(dir, keptName, kept)) {
        state.kept = file.hadEarlier && Holds(dir, keptName, kept, file.earlier);
        state.keptForeign = !state.kept;
    }
    state.named = EntryInfo(dir, file.name, state.atName);
    if (!state.named)
        return state;
    state.folderAtName = S_ISDIR(state.atName.st_mode);
    if (state.folderAtName)
        return state;
    state.isNew = state.staged ? (SameFile(state.atName, staged) ? Match::Yes : Match::No)
                               : MatchAt(dir, file.name, file.now);
    if (state.isNew == Match::Yes || !file.hadEarlier)
        return state;
    state.isEarlier = state.kept ? (SameFile(state.atName, kept) ? Match::Yes : Match::No)
                                 : MatchAt(dir, file.name, file.earlier);
    return state;
}

namespace {

// Renames from to to, never over what stands at to (another's file at a kept name): where the file
// system lacks the no-replace flag, only while to is seen free.
bool RenameAside(int dir, const std::string &from, const std::string &to)
{
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    struct stat taken;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (EntryInfo(dir, to, taken)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

// Whether entry (status info) is a second name of the recorded file: by its device and inode, this
// user's own, or proven to be that file (root gave it another owner).
bool SecondNameOf(int dir, const std::string &entry, const struct stat &info, const Identity &id)
{
    return !S_ISDIR(info.st_mode) && Is(info, id) && (Own(info) || MatchAt(dir, entry, id) == Match::Yes);
}

} // namespace

// Puts every file of the set in place. With links, every earlier file is first kept aside under a
// second name and every new file that replaces one is linked at its put name, before any name
// changes; then each put name is renamed over its name (a new name is linked), so the set's
// temporaries and kept files name both until the journal goes. Without links, each earlier file is
// renamed aside right before its new file is renamed in. A name is replaced only where it holds the
// journal's earlier file or nothing. False, with failed, when a file cannot be put in place; nothing
// is removed then.
bool CompleteSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                 StepFailure &failed)
{
    const auto stop = [&](size_t i, int why, bool keeping, bool nameTaken = false) {
        failed.index = i;
        failed.err = why;
        failed.keeping = keeping;
        failed.secondNameTaken = nameTaken;
        return false;
    };
    bool withLinks = !WithoutLinks();
    std::vector<FileState> states;
    std::vector<bool> putLinked(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        states.push_back(Examine(dir, files[i], suffix));
        const FileState &state = states.back();
        if (state.isNew == Match::Yes)
            continue;
        if (!state.staged)
            return stop(i, ENOENT, false); // the new file is gone: it cannot be put in place
        // Another's file at the kept name: no name has changed yet.
        if (state.keptForeign)
            return stop(i, EEXIST, false, true);
        // Anything at the name but the earlier file was put there since: not the set's to replace.
        if (state.named && !state.folderAtName && state.isEarlier != Match::Yes)
            return stop(i, EEXIST, false);
        if (!withLinks || !state.named || state.folderAtName)
            continue;
        if (!state.kept) {
            Step();
            if (::linkat(dir, files[i].name.c_str(), dir, KeptName(files[i].name, suffix).c_str(), 0) == 0) {
                states.back().kept = true;
            } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK ||
                       errno == EXDEV) {
                withLinks = false; // a file system that cannot link: each earlier file is renamed aside
                continue;
            } else {
                return stop(i, errno, true, errno == EEXIST);
            }
        }
        const std::string put = PutName(files[i].name, suffix), temp = TempName(files[i].name, suffix);
        struct stat left;
        // A kill's put name (the new file's) is kept; another's stays, and the link onto it fails.
        const bool linked = EntryInfo(dir, put, left) && SecondNameOf(dir, put, left, files[i].now);
        if (!linked && (Step(), !MoveStaged(dir, files[i].name, temp, put, true, &files[i].now)))
            return stop(i, errno, false, errno == EEXIST);
        putLinked[i] = true;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const JournalFile &file = files[i];
        const FileState &state = states[i];
        if (state.isNew == Match::Yes)
            continue;
        const std::string temp = TempName(file.name, suffix), put = PutName(file.name, suffix);
        if (state.folderAtName)
            return stop(i, EISDIR, false);
        if (state.named && !state.kept) {
            Step();
            if (!RenameAside(dir, file.name, KeptName(file.name, suffix)))
                return stop(i, errno, true);
        }
        Step();
        if (FailHere(ReplaceFailurePoint::Rename))
            return stop(i, EIO, false);
        bool placed = false;
        if (putLinked[i]) {
            // Its put name still holds the new file: renamed over the name.
            struct stat atPut;
            placed = EntryInfo(dir, put, atPut) && SecondNameOf(dir, put, atPut, file.now);
            placed =
                placed ? ::renameat(dir, put.c_str(), dir, file.name.c_str()) == 0 : (errno = EBUSY, false);
        } else {
            placed = MoveStaged(dir, file.name, temp, file.name, withLinks, &file.now);
        }
        if (!placed)
            return stop(i, errno, false);
    }
    ::fsync(dir);
    return true;
}

void DropSecondNames(int dir, const std::vector<JournalFile> &files, const std::string &suffix)
{
    for (const JournalFile &file : files) {
        struct stat info;
        const std::string kept = KeptName(file.name, suffix), put = PutName(file.name, suffix);
        for (const auto &[leftover, id] : {std::pair{kept, &file.earlier}, std::pair{put, &file.now}}) {
            if (EntryInfo(dir, leftover, info) && SecondNameOf(dir, leftover, info, *id)) {
                Step();
                ::unlinkat(dir, leftover.c_str(), 0);
            }
        }
    }
}

// Once every name holds its new file, or its earlier one again: kept and put names go first, while
// the journal names them, then the journal, then the temporaries, so a kill leaves no kept or put
// name without its journal. Only what is the set's goes (as Holds tells).
void FinishSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix)
{
    DropSecondNames(dir, files, suffix);
    ::fsync(dir);
    Step();
    ::unlinkat(dir, JournalName(suffix).c_str(), 0);
    ::fsync(dir);
    for (const JournalFile &file : files) {
        const std::string temp = TempName(file.name, suffix);
        struct stat info;
        // A temporary file goes only where it holds the set's new file: one of this user's that
        // another renamed to its name stays.
        if (EntryInfo(dir, temp, info) && !S_ISDIR(info.st_mode)) {
            if (SecondNameOf(dir, temp, info, file.now)) {
                Step();
                ::unlinkat(dir, temp.c_str(), 0);
            }
        } else {
            RemoveTemporary(dir, file.name, temp);
        }
    }
    ::fsync(dir);
}

// Puts the earlier files back where the set's new files stand, and frees a new name that holds its
// new file; a name that holds neither was written since: it stays, and its kept file goes. Then the
// journal and the set's own files go. False (with a note) when which names hold new files cannot be
// told.
bool PutSetBack(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                const std::string &folder)
{
    std::vector<FileState> states;
    const std::string journalPath = JoinPath(folder, JournalName(suffix), kSlashOnly);
    for (const JournalFile &file : files) {
        states.push_back(Examine(dir, file, suffix));
        if (states.back().keptForeign && file.hadEarlier && states.back().isEarlier != Match::Yes) {
            NoteOwnSetLeft("ResultSet - '" + JoinPath(folder, KeptName(file.name, suffix), kSlashOnly) +
                               "' is not the earlier file its journal names; its result set is left as it is",
                           folder, "the earlier file of '" + file.name + "' was replaced");
            return false;
        }
        if (states.back().isNew == Match::Unknown) {
            NoteOwnSetLeft("ResultSet - the result set of '" + journalPath + "' is left as it is: whether '" +
                               file.name + "' holds its new file cannot be told on this file system",
                           folder, "which of its files are new cannot be told");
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
    ::fsync(dir);
    FinishSet(dir, files, suffix);
    return true;
}

} // namespace platform::resultset
