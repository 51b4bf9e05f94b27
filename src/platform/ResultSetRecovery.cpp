// The recovery of what writers that are gone left in a result folder: sets whose journal is there
// are completed or put back, then stale temporaries and what a finished set's clean-up left go.
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::resultset {

namespace {

// A journal of the earlier version says neither which way its set was going nor which file is
// new: only what is surely the set's own is touched. An earlier file kept aside returns to a name
// that is empty, and is dropped where the name holds the same file; the temporaries go. When any
// name holds another file beside a kept one (the new file, or someone else's), nothing is done.
bool PutEarlierFormatSetBack(int dir, const std::vector<std::string> &names, const std::string &suffix,
                             const std::string &folder, const std::string &journalName)
{
    for (const std::string &name : names) {
        struct stat atName, atKept;
        if (EntryInfo(dir, KeptName(name, suffix), atKept) && EntryInfo(dir, name, atName) &&
            !SameFile(atName, atKept)) {
            Note("ResultSet - the result set of '" + JoinPath(folder, journalName, kSlashOnly) +
                 "' (written by an earlier version) is left as it is: which of its files are new cannot be "
                 "told; the earlier file of '" +
                 name + "' is kept as '" + KeptName(name, suffix) + "'");
            return false;
        }
    }
    for (const std::string &name : names) {
        const std::string kept = KeptName(name, suffix);
        struct stat atName, atKept;
        if (EntryInfo(dir, kept, atKept)) {
            Step();
            if (EntryInfo(dir, name, atName))
                ::unlinkat(dir, kept.c_str(), 0);
            else
                ::renameat(dir, kept.c_str(), dir, name.c_str());
        }
        RemoveTemporary(dir, name, TempName(name, suffix));
    }
    SyncFolder(dir);
    Step();
    ::unlinkat(dir, journalName.c_str(), 0);
    SyncFolder(dir);
    Note("ResultSet - the result set of '" + JoinPath(folder, journalName, kSlashOnly) +
         "' (written by an earlier version) was put back as far as its files are surely its own");
    return true;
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

// Whether every new file of the set that waits in its temporary (a file, or the file in a writer's
// folder) is this user's: files another user made up in a shared folder are never put in place on
// their behalf. With the journal's files, only a temporary that still holds the set's new file
// counts: anything else at a temporary's name the set has left is not the set's. (An earlier file
// kept aside may be a colleague's.)
bool OwnSet(int dir, const std::vector<std::string> &names, const std::string &suffix,
            const std::vector<JournalFile> *files = nullptr)
{
    for (size_t i = 0; i < names.size(); ++i) {
        struct stat staged;
        if (StagedInfo(dir, names[i], TempName(names[i], suffix), staged) && staged.st_uid != ::geteuid() &&
            (!files || Is(staged, (*files)[i].now)))
            return false;
    }
    return true;
}

// Completes or puts back the set of a journal whose writer is gone, open as fd (status info; locked,
// or of the earlier version checked by its rules), as far as the journal's writer could have done
// it itself (SetWriter); one that asks for more, or names another folder or suffix, is left as it
// is, with a note. True when the set is finished and its journal gone.
bool RecoverSet(int dir, const std::string &folder, const std::string &suffix, int fd,
                const struct stat &info, const WritersAccess &access)
{
    const std::string journalPath = JoinPath(folder, JournalName(suffix), kSlashOnly);
    std::string bytes;
    if (!ReadAllFrom(fd, bytes, 0, kMaxJournalBytes)) {
        Note("ResultSet - '" + journalPath + "' is left as it is: " +
             (errno == EFBIG ? "it holds more than any result set's journal"
                             : "it cannot be read (" + ErrnoText(errno) + ")"));
        return false;
    }
    Journal journal = ParseJournal(bytes);
    const SetWriter writer = WriterOf(dir, info, journal, suffix);
    if ((writer.elsewhere || !writer.mayWriteFolder) && journal.kind != Journal::Kind::Unknown) {
        NoteDistrust(folder, suffix, writer,
                     writer.elsewhere ? "it is the journal of a set in another folder or of another name, "
                                        "linked or moved there"
                                      : writer.who + " may not write that folder");
        return false;
    }
    // In a folder others may write, another user may lay out what looks like a half-published set:
    // their files are never put in place on anyone's behalf. Elsewhere only the folder's writers
    // can have made them.
    const bool onlyOwn = KindOfSuffix(suffix) == SuffixKind::Earlier || access.othersMayWrite;
    switch (journal.kind) {
    case Journal::Kind::Current: {
        std::vector<std::string> names;
        const Identity self = IdentityOfOpen(fd);
        for (JournalFile &file : journal.files) {
            names.push_back(file.name);
            if (journal.earlierVersion) {
                // No file born after the journal is one of its set.
                for (Identity *id : {&file.now, &file.earlier}) {
                    id->proof = self.proof == 'b' ? 'n' : 't';
                    id->a = self.a;
                    id->b = self.b;
                }
            }
        }
        // Nothing is changed, not even the journal's mark, before every file of the set is known to
        // be within what its writer could have done.
        bool anyNew = false, unknown = false, anyStaged = false;
        for (const JournalFile &file : journal.files) {
            const FileState state = Examine(dir, file, suffix, &writer);
            if (!state.distrust.empty()) {
                NoteDistrust(folder, suffix, writer, state.distrust);
                return false;
            }
            unknown = unknown || state.isNew == Match::Unknown;
            anyNew = anyNew || state.isNew == Match::Yes;
            anyStaged = anyStaged || state.staged;
        }
        if (onlyOwn && !OwnSet(dir, names, suffix, &journal.files)) {
            NoteDistrust(
                folder, suffix, writer,
                "its new files are not this user's own: in a folder others may write, another user's "
                "files are never put in place on their behalf");
            return false;
        }
        if (unknown)
            return PutSetBack(dir, journal.files, suffix, folder, &writer); // only notes why it stays
        // Every new file waits in its temporary until the journal goes (or, where nothing can be
        // linked, until it is renamed in): a set going forward with none left to put in place was
        // put in place whole, or is a finished one whose journal was found again (restored from a
        // backup made by links). Nothing of it is put back: a name saved anew since is no reason to
        // take the set's other new files away.
        if (!journal.puttingBack && !anyStaged) {
            FinishSet(dir, journal.files, suffix, &writer);
            return true;
        }
        // A set none of whose new files is in place yet is dropped; one begun is completed when it
        // can be.
        StepFailure failed;
        if (!journal.puttingBack && anyNew && CompleteSet(dir, journal.files, suffix, failed, &writer)) {
            FinishSet(dir, journal.files, suffix, &writer);
            return true;
        }
        // Only a journal nobody else can have written is marked. Another is put back unmarked: killed
        // part-way, the next recovery finds names holding their earlier files again without their
        // kept names, which such a journal cannot prove by identity, so it cannot go forward past
        // them and puts the rest back (or, where only new names were freed, completes the set): either
        // way the set ends whole.
        if (!journal.puttingBack && writer.self)
            MarkPuttingBack(fd, dir);
        return PutSetBack(dir, journal.files, suffix, folder, &writer);
    }
    case Journal::Kind::CutShort:
        // Killed while its journal was written: no file of the set was moved yet.
        Step();
        return ::unlinkat(dir, JournalName(suffix).c_str(), 0) == 0;
    case Journal::Kind::EarlierFormat:
        // Only the earlier version wrote journals of names alone, and only the user's own are
        // finished.
        if (!writer.self) {
            NoteDistrust(folder, suffix, writer,
                         "a set an earlier version left is finished only by its own user, from a journal "
                         "nobody else may write");
            return false;
        }
        return OwnSet(dir, journal.names, suffix) &&
               PutEarlierFormatSetBack(dir, journal.names, suffix, folder, JournalName(suffix));
    case Journal::Kind::Unknown:
        Note("ResultSet - '" + journalPath + "' is left as it is: it is no result set's journal");
        break;
    }
    return false;
}

// Completes or puts back the sets whose writer is gone, whose journals are listed in journals
// ("<suffix>" each); turnHeld when this process holds the folder's lock, so that no other writer
// or recovery works there meanwhile. The suffixes of the sets whose journal stays are left in kept.
// Another user's journal is only read; one this user may not read (in a folder others may write or
// with the sticky bit) is theirs to finish, and can hold back none of this user's results (a name
// written since is never taken back by it).
void RecoverSets(int dir, const std::string &folder, const std::vector<std::string> &journals, bool turnHeld,
                 std::vector<std::string> &kept)
{
    struct stat folderInfo;
    if (::fstat(dir, &folderInfo) != 0)
        return;
    const WritersAccess access = detail::WritersOf(folderInfo);
    turnHeld = turnHeld && !access.othersMayWrite; // no turns are taken in such a folder
    for (const std::string &suffix : journals) {
        kept.push_back(suffix);
        const bool earlier = KindOfSuffix(suffix) == SuffixKind::Earlier;
        const std::string journalName = JournalName(suffix);
        struct stat info;
        const bool own = EntryInfo(dir, journalName, info) && info.st_uid == ::geteuid();
        const ClosingFd fd(::openat(dir, journalName.c_str(),
                                    (own ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Another user's set of the earlier version was theirs to finish. Without turns only a write
        // lock keeps two recoveries apart, which a journal open for reading cannot take.
        if (info.st_uid != ::geteuid() && (earlier || !turnHeld)) {
            NoteDistrust(folder, suffix, WriterOf(dir, info, Journal(), suffix),
                         earlier ? "a set an earlier version left is finished only by its own user"
                                 : "another user's set is recovered only while writers take turns there");
            continue;
        }
        // Its writer holds a write lock on it for the whole publish (the earlier version's, an exclusive
        // flock): one that no writer holds is a writer gone, however it ended, wherever it ran, whatever
        // process has its process id now. Writers take no other lock, so under the folder's lock a
        // shared one proves that, with readers' shared locks on it, and keeps out a recovery that
        // takes no turns; without turns an exclusive one keeps out every other recovery.
        if (earlier) {
            if (::flock(fd.get(), (turnHeld ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
                continue;
        } else {
            const WriteLockResult locked = turnHeld ? TryReadLock(fd.get()) : TryWriteLock(fd.get());
            if (locked == WriteLockResult::Failed)
                Note("ResultSet - '" + JoinPath(folder, journalName, kSlashOnly) +
                     "' is left as it is: whether its writer is gone cannot be told, as its lock cannot be "
                     "taken (" +
                     ErrnoText(errno) + ")");
            if (locked != WriteLockResult::Locked || !NamesFile(dir, journalName, fd.get()))
                continue;
        }
        if (RecoverSet(dir, folder, suffix, fd.get(), info, access))
            kept.pop_back();
    }
}

// The suffixes of the journals among a folder's entries.
std::vector<std::string> JournalsAmong(const std::vector<std::string> &entries)
{
    std::vector<std::string> journals;
    const size_t endSize = sizeof kJournalEnd - 1;
    for (const std::string &entry : entries) {
        if (entry.size() <= endSize + 1 || entry[0] != '.' ||
            entry.compare(entry.size() - endSize, endSize, kJournalEnd) != 0)
            continue;
        const std::string suffix = entry.substr(1, entry.size() - endSize - 1);
        if (KindOfSuffix(suffix) != SuffixKind::None)
            journals.push_back(suffix);
    }
    return journals;
}

// "." + name + marker + suffix: the name and the suffix, when entry is of that form with a suffix of
// ours (the last marker starts the suffix, which holds none).
bool SplitHidden(const std::string &entry, const char *marker, std::string &name, std::string &suffix)
{
    const size_t at = entry.rfind(marker);
    if (entry.empty() || entry[0] != '.' || at == std::string::npos || at < 2)
        return false;
    name = entry.substr(1, at - 1);
    suffix = entry.substr(at + std::strlen(marker));
    return KindOfSuffix(suffix) != SuffixKind::None;
}

// Removes a temporary of this version (entry, the new file of name) whose writer is gone: only while
// this process holds its lock itself, the name still naming what it locked, and no journal of its
// set is there (a set whose journal stays keeps its temporaries).
void RemoveIfUnlocked(int dir, const std::string &entry, const std::string &name, const std::string &suffix)
{
    struct stat info;
    if (!EntryInfo(dir, entry, info))
        return;
    if (S_ISREG(info.st_mode)) {
        // A second name of the file at its name is what a finished set's clean-up left when it was
        // killed: it goes whoever holds a lock on that file (a reader of the result), as nothing is
        // lost by it.
        struct stat atName;
        const bool published = EntryInfo(dir, name, atName) && SameFile(atName, info);
        const ClosingFd fd(
            published ? -1 : ::openat(dir, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A writer that marks its temporary with an flock (the earlier version's way) keeps it too.
        if ((!published && (fd.get() < 0 || TryWriteLock(fd.get()) != WriteLockResult::Locked ||
                            (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
                            !NamesFile(dir, entry, fd.get()))) ||
            EntryInfo(dir, JournalName(suffix), info))
            return;
        ::unlinkat(dir, entry.c_str(), 0);
        return;
    }
    if (!S_ISDIR(info.st_mode))
        return;
    // A file staged by its writer: its lock file is in the folder beside it (made here, if the
    // writer was gone before it made it).
    const ClosingFd folder(OpenWriterFolder(dir, entry));
    if (folder.get() < 0)
        return;
    const std::string lockName = WriterLockName(name);
    const ClosingFd lock(::openat(folder.get(), lockName.c_str(),
                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (lock.get() < 0 || TryWriteLock(lock.get()) != WriteLockResult::Locked ||
        !NamesFile(dir, entry, folder.get()) || !NamesFile(folder.get(), lockName, lock.get()) ||
        EntryInfo(dir, JournalName(suffix), info))
        return;
    // Only the file of that name and its lock are taken, so anything else (never put there by a
    // writer) keeps the folder.
    ::unlinkat(folder.get(), name.c_str(), 0);
    ::unlinkat(folder.get(), lockName.c_str(), 0);
    ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
}

// Removes a temporary of the earlier version by its rules: its writer's process has ended and
// nobody holds an flock on it.
void RemoveEarlierIfGone(int dir, const std::string &entry, const std::string &name,
                         const std::string &suffix)
{
    // "<pid>_<number>": its writer's process, which must have ended (as far as this machine can tell).
    const pid_t writer = TemporaryWriter(suffix);
    if (writer == 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno == EPERM)
        return;
    // Non-blocking: something else under a temporary's name (a FIFO) must not hold the writer. A
    // file is opened for writing, so that its exclusive lock is one a network file system grants; a
    // writer's folder cannot be (where its lock is refused, the folder stays).
    int opened = ::openat(dir, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0 && errno == EISDIR)
        opened = ::openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const ClosingFd fd(opened);
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    if (S_ISREG(info.st_mode)) {
        ::unlinkat(dir, entry.c_str(), 0);
    } else if (S_ISDIR(info.st_mode)) {
        ::unlinkat(fd.get(), name.c_str(), 0);
        ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

void RemoveStaleIn(int dir, const std::string &folder, bool lockHeld)
{
    const std::vector<std::string> entries = EntryNames(dir);
    // First the sets whose publish a writer that is gone left part-way: each is completed, or put
    // back as it was, under the folder's lock. A set whose journal stays (its writer works on it,
    // the lock is another writer's, it cannot be read or trusted) keeps its temporaries too.
    const std::vector<std::string> journals = JournalsAmong(entries);
    std::vector<std::string> keptSets;
    if (!journals.empty() && !lockHeld) {
        // A writer that holds the lock now recovers them itself before it publishes.
        int lockFd = -1;
        const Turn turn = TakeTurn(dir, folder, 0, false, lockFd);
        if (turn == Turn::Busy)
            keptSets = journals;
        else
            RecoverSets(dir, folder, journals, turn == Turn::Held, keptSets);
        if (lockFd >= 0)
            ::close(lockFd);
    } else if (!journals.empty()) {
        RecoverSets(dir, folder, journals, true, keptSets);
    }
    const auto keptSet = [&keptSets](const std::string &suffix) {
        return std::find(keptSets.begin(), keptSets.end(), suffix) != keptSets.end();
    };
    // Then the temporaries of writers that are gone, of any name. Kept files and put names are
    // removed only by their set's journal (a file merely named like one may be a user's own).
    for (const std::string &entry : entries) {
        std::string name, suffix;
        if (SplitHidden(entry, ".tmp", name, suffix) && !keptSet(suffix)) {
            if (KindOfSuffix(suffix) == SuffixKind::Current)
                RemoveIfUnlocked(dir, entry, name, suffix);
            else
                RemoveEarlierIfGone(dir, entry, name, suffix);
        }
    }
}

} // namespace platform::resultset

namespace platform {

using namespace resultset;

void RemoveStaleTemporaries(const std::string &folder)
{
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    RemoveStaleIn(dir, folder.empty() ? std::string(".") : folder, false);
    ::close(dir);
}

} // namespace platform
