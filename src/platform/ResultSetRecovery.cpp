// The recovery of what this user's writers that are gone left in a result folder: sets whose journal
// is there are completed or put back, then stale temporaries and what a finished set's clean-up left
// go. Only this user's own entries are looked at; whatever another user left stays for that user's
// next write there, with one note.
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::resultset {

namespace {

// A user as the notes name one: "user 'name'", or "user id 1234".
std::string UserNamed(uid_t uid)
{
    const std::string text = UserText(uid);
    return text[0] == '\'' ? "user " + text : text;
}

// What a headless run says, one line, when a set of this user's own stays as it is.
std::string CannotFinish(const std::string &folder, const std::string &why)
{
    return "Cannot finish what an interrupted earlier run left in '" + folder + "': " + why +
           "; its files stay as they are (the error log names them)";
}

// A journal of the earlier version says neither which way its set was going nor which file is
// new: only what is surely the set's own is touched. An earlier file kept aside returns to a name
// that is empty, and is dropped where the name holds the same file; the temporaries go. When any
// name holds another file beside a kept one (the new file, or someone else's), nothing is done.
bool PutEarlierFormatSetBack(int dir, const std::vector<std::string> &names, const std::string &suffix,
                             const std::string &folder, const std::string &journalName)
{
    for (const std::string &name : names) {
        struct stat atName, atKept;
        if (EntryInfo(dir, KeptName(name, suffix), atKept) && Own(atKept) && EntryInfo(dir, name, atName) &&
            !SameFile(atName, atKept)) {
            NoteOwnSetLeft("ResultSet - the result set of '" + JoinPath(folder, journalName, kSlashOnly) +
                               "' (written by an earlier version) is left as it is: which of its files are new "
                               "cannot be told; the earlier file of '" +
                               name + "' is kept as '" + KeptName(name, suffix) + "'",
                           CannotFinish(folder, "which of its files are new cannot be told"));
            return false;
        }
    }
    for (const std::string &name : names) {
        const std::string kept = KeptName(name, suffix);
        struct stat atName, atKept;
        if (EntryInfo(dir, kept, atKept) && Own(atKept)) {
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

// A folder's entries that carry one of the names a set uses (a journal, a temporary, a kept or put
// name), each with its status, as fstatat gives it without following a link.
struct Entry
{
    std::string name;
    struct stat info;
};

std::vector<Entry> EntriesOf(int dir)
{
    std::vector<Entry> entries;
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return entries;
    DIR *folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return entries;
    }
    while (struct dirent *found = ::readdir(folder)) {
        Entry entry{found->d_name, {}};
        if (entry.name.size() > 2 && entry.name[0] == '.' && EntryInfo(dir, entry.name, entry.info))
            entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return entries;
}

// Whether a journal of this user's (status written) is one this user can trust: a regular file with
// a single link that nobody else may write (by mode bits, whose group bits are an access control
// list's mask), which also records the folder and suffix it lies under where it records them
// (Elsewhere). Any other journal of this user's proves by second names alone.
bool Trusted(const struct stat &written)
{
    return S_ISREG(written.st_mode) && Own(written) && written.st_nlink == 1 &&
           (written.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the journal records another folder or suffix than the ones it lies under (linked or moved
// there; not the device: another computer numbers a shared file system otherwise).
bool Elsewhere(int dir, const Journal &journal, const std::string &suffix)
{
    const Identity here = IdentityOfOpen(dir);
    return !journal.suffix.empty() &&
           (journal.suffix != suffix || journal.folder.inode != here.inode || journal.folder.proof != here.proof ||
            journal.folder.a != here.a || journal.folder.b != here.b);
}

// Completes or puts back the set of this user's journal whose writer is gone, open as fd (status
// info; locked, or of the earlier version checked by its rules); one that names another folder or
// suffix, or that cannot be used, is left as it is, with a note. True when the set is finished and
// its journal gone.
bool RecoverSet(int dir, const std::string &folder, const std::string &suffix, int fd, const struct stat &info)
{
    const std::string journalPath = JoinPath(folder, JournalName(suffix), kSlashOnly);
    std::string bytes;
    if (!ReadAllFrom(fd, bytes, 0, kMaxJournalBytes)) {
        const bool large = errno == EFBIG;
        NoteOwnSetLeft("ResultSet - '" + journalPath + "' is left as it is: " +
                           (large ? "it holds more than any result set's journal"
                                  : "it cannot be read (" + ErrnoText(errno) + ")"),
                       CannotFinish(folder, "the record of its files ('" + JournalName(suffix) + "') " +
                                                (large ? "is far too large" : "cannot be read")));
        return false;
    }
    Journal journal = ParseJournal(bytes);
    if (journal.kind != Journal::Kind::Unknown && Elsewhere(dir, journal, suffix)) {
        NoteOwnSetLeft("ResultSet - '" + journalPath +
                           "' is left as it is: it is the journal of a set in another folder or of another "
                           "name, linked or moved there",
                       CannotFinish(folder, "the record of its files ('" + JournalName(suffix) +
                                                "') was moved there from another folder or name"));
        return false;
    }
    const bool trusted = Trusted(info);
    switch (journal.kind) {
    case Journal::Kind::Current: {
        const Identity self = IdentityOfOpen(fd);
        for (JournalFile &file : journal.files) {
            if (journal.earlierVersion) {
                // No file born after the journal is one of its set.
                for (Identity *id : {&file.now, &file.earlier}) {
                    id->proof = self.proof == 'b' ? 'n' : 't';
                    id->a = self.a;
                    id->b = self.b;
                }
            }
        }
        bool anyNew = false, unknown = false, anyStaged = false;
        for (const JournalFile &file : journal.files) {
            const FileState state = Examine(dir, file, suffix, trusted);
            unknown = unknown || state.isNew == Match::Unknown;
            anyNew = anyNew || state.isNew == Match::Yes;
            anyStaged = anyStaged || state.staged;
        }
        if (unknown)
            return PutSetBack(dir, journal.files, suffix, folder, trusted); // only notes why it stays
        // Every new file waits in its temporary until the journal goes (or, where nothing can be
        // linked, until it is renamed in): a set going forward with none left to put in place was
        // put in place whole, or is a finished one whose journal was found again (restored from a
        // backup made by links). Nothing of it is put back: a name saved anew since is no reason to
        // take the set's other new files away.
        if (!journal.puttingBack && !anyStaged) {
            FinishSet(dir, journal.files, suffix, trusted);
            return true;
        }
        // A set none of whose new files is in place yet is dropped; one begun is completed when it
        // can be.
        StepFailure failed;
        if (!journal.puttingBack && anyNew && CompleteSet(dir, journal.files, suffix, failed, trusted)) {
            FinishSet(dir, journal.files, suffix, trusted);
            return true;
        }
        // Only a journal nobody else can have written is marked. Another is put back unmarked: killed
        // part-way, the next recovery finds names holding their earlier files again without their
        // kept names, which such a journal cannot prove by identity, so it cannot go forward past
        // them and puts the rest back (or, where only new names were freed, completes the set): either
        // way the set ends whole.
        if (!journal.puttingBack && trusted)
            MarkPuttingBack(fd, dir);
        return PutSetBack(dir, journal.files, suffix, folder, trusted);
    }
    case Journal::Kind::CutShort:
        // Killed while its journal was written: no file of the set was moved yet.
        Step();
        return ::unlinkat(dir, JournalName(suffix).c_str(), 0) == 0;
    case Journal::Kind::EarlierFormat:
        // Only the earlier version wrote journals of names alone: its own temporaries prove the set.
        return PutEarlierFormatSetBack(dir, journal.names, suffix, folder, JournalName(suffix));
    case Journal::Kind::Unknown:
        NoteOwnSetLeft("ResultSet - '" + journalPath + "' is left as it is: it is no result set's journal",
                       CannotFinish(folder, "'" + JournalName(suffix) + "' is no record of result files"));
        break;
    }
    return false;
}

// Completes or puts back this user's sets whose writer is gone, whose journals are listed in
// journals ("<suffix>" each); turnHeld when this process holds the folder's lock, so that no other
// writer or recovery works there meanwhile. The suffixes of the sets whose journal stays are left in
// kept.
void RecoverSets(int dir, const std::string &folder, const std::vector<std::string> &journals, bool turnHeld,
                 std::set<std::string> &kept)
{
    for (const std::string &suffix : journals) {
        const bool earlier = KindOfSuffix(suffix) == SuffixKind::Earlier;
        const std::string journalName = JournalName(suffix);
        const ClosingFd fd(::openat(dir, journalName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !Own(info))
            continue;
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
        if (RecoverSet(dir, folder, suffix, fd.get(), info))
            kept.erase(suffix);
    }
}

// Removes a temporary of this version (entry, this user's, the new file of name) whose writer is
// gone: only while this process holds its lock itself, the name still naming what it locked. A
// writer's folder only where it is this user's and holds the lock file its writer made.
void RemoveIfUnlocked(int dir, const std::string &entry, const std::string &name, const struct stat &info)
{
    if (S_ISREG(info.st_mode)) {
        // A second name of the file at its name is what a finished set's clean-up left when it was
        // killed: it goes whoever holds a lock on that file (a reader of the result), as nothing is
        // lost by it.
        struct stat atName;
        const bool published = EntryInfo(dir, name, atName) && SameFile(atName, info);
        const ClosingFd fd(
            published ? -1 : ::openat(dir, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A writer that marks its temporary with an flock (the earlier version's way) keeps it too.
        if (!published && (fd.get() < 0 || TryWriteLock(fd.get()) != WriteLockResult::Locked ||
                           (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
                           !NamesFile(dir, entry, fd.get())))
            return;
        ::unlinkat(dir, entry.c_str(), 0);
        return;
    }
    const ClosingFd folder(S_ISDIR(info.st_mode) ? OpenOwnWriterFolder(dir, name, entry) : -1);
    // A folder of this user's without its writer's lock file is none that a writer of ours can be
    // told by (its clean-up, or its making, was cut short; or a folder of the user's was renamed to a
    // staging name): it goes only where it is empty, and nothing in it is touched.
    if (folder.get() < 0 && S_ISDIR(info.st_mode))
        ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
    if (folder.get() < 0)
        return;
    const std::string lockName = WriterLockName(name);
    const ClosingFd lock(::openat(folder.get(), lockName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (lock.get() < 0 || TryWriteLock(lock.get()) != WriteLockResult::Locked ||
        !NamesFile(dir, entry, folder.get()) || !NamesFile(folder.get(), lockName, lock.get()))
        return;
    // Only the file of that name and its lock are taken, so anything else (never put there by a
    // writer) keeps the folder.
    ::unlinkat(folder.get(), name.c_str(), 0);
    ::unlinkat(folder.get(), lockName.c_str(), 0);
    ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
}

// Removes a temporary file of the earlier version by its rules: its writer's process has ended and
// nobody holds an flock on it. Its writers' folders held no lock file to tell them from a folder of
// the user's renamed to such a name: they stay.
void RemoveEarlierIfGone(int dir, const std::string &entry, const std::string &suffix)
{
    // "<pid>_<number>": its writer's process, which must have ended (as far as this machine can tell).
    const pid_t writer = TemporaryWriter(suffix);
    if (writer == 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno == EPERM)
        return;
    // Opened for writing, so that its exclusive lock is one a network file system grants;
    // non-blocking: something else under a temporary's name (a FIFO) must not hold the writer.
    const ClosingFd fd(::openat(dir, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && Own(info) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && NamesFile(dir, entry, fd.get()))
        ::unlinkat(dir, entry.c_str(), 0);
}

} // namespace

void RemoveStaleIn(int dir, const std::string &folder, bool lockHeld)
{
    // Nothing is done in a folder this user may not change.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return;
    const std::vector<Entry> entries = EntriesOf(dir);
    // Only this user's own entries are looked at. Another user's (of any name a set uses) stay for
    // that user's next write here: counted for one note a user.
    std::map<uid_t, size_t> others;
    std::vector<std::string> journals;
    std::set<std::string> keptSets, journalNamed, temps, puts, kepts;
    for (const Entry &entry : entries) {
        std::string name, suffix = JournalSuffix(entry.name);
        const bool journal = !suffix.empty();
        std::set<std::string> *own = nullptr;
        if (journal)
            journalNamed.insert(suffix);
        else if (SplitHidden(entry.name, ".tmp", name, suffix))
            own = &temps;
        else if (SplitHidden(entry.name, ".put", name, suffix))
            own = &puts;
        else if (SplitHidden(entry.name, ".was", name, suffix))
            own = &kepts;
        else
            continue;
        if (!Own(entry.info))
            ++others[entry.info.st_uid];
        else if (journal)
            journals.push_back(suffix);
        else if (KindOfSuffix(suffix) == SuffixKind::Current)
            own->insert(suffix);
    }
    for (const auto &[uid, count] : others)
        Note("ResultSet - left " + std::to_string(count) + (count == 1 ? " file" : " files") + " of " +
                 UserNamed(uid) + " in '" + folder +
                 "' as they are (what an unfinished write of theirs left: a result set's journal, temporaries "
                 "or earlier files kept aside); they are that user's to finish at their next write there",
             folder + "\n" + std::to_string(uid));
    // A set of this user's whose journal was moved or replaced (by another user, in a folder without
    // the sticky bit) stays as it is, its temporaries too. Where another user's journal stands at its
    // journal's name, its new files tell it (its kept names may hold the earlier files of that user's
    // set, in this user's name); where none is there, its kept and put names, which go before the
    // journal when a set is finished.
    std::set<std::string> sets = kepts;
    sets.insert(temps.begin(), temps.end());
    sets.insert(puts.begin(), puts.end());
    for (const std::string &suffix : sets) {
        struct stat info;
        const bool named = EntryInfo(dir, JournalName(suffix), info);
        const bool newFiles = temps.count(suffix) != 0 || puts.count(suffix) != 0;
        if (named ? Own(info) || !newFiles : kepts.count(suffix) == 0 && puts.count(suffix) == 0)
            continue;
        keptSets.insert(suffix);
        NoteOwnSetLeft("ResultSet - the result set '" + suffix + "' in '" + folder +
                           "' is left as it is: its journal '" + JournalName(suffix) + "' " +
                           (named ? "is " + UserNamed(info.st_uid) + "'s now" : "is gone") +
                           ", so which of its files are new cannot be told",
                       CannotFinish(folder, std::string("the record of its files was ") +
                                                (named ? "replaced by " + UserNamed(info.st_uid)
                                                       : "moved away or removed")));
    }
    // First the sets whose publish a writer that is gone left part-way: each is completed, or put
    // back as it was, under the folder's lock. A set whose journal stays (its writer works on it,
    // the lock is another writer's, it cannot be read or trusted) keeps its temporaries too.
    keptSets.insert(journalNamed.begin(), journalNamed.end());
    if (!journals.empty()) {
        // A writer that holds the lock now recovers them itself before it publishes.
        int lockFd = -1;
        const Turn turn = lockHeld ? Turn::Held : TakeTurn(dir, folder, 0, false, lockFd);
        if (turn != Turn::Busy)
            RecoverSets(dir, folder, journals, turn == Turn::Held, keptSets);
        if (lockFd >= 0)
            ::close(lockFd);
    }
    // Then this user's temporaries whose writers are gone, of any name. Kept files and put names are
    // removed only by their set's journal (a file merely named like one may be a user's own).
    for (const Entry &entry : entries) {
        std::string name, suffix;
        if (!Own(entry.info) || !SplitHidden(entry.name, ".tmp", name, suffix) || keptSets.count(suffix) != 0)
            continue;
        if (KindOfSuffix(suffix) == SuffixKind::Current)
            RemoveIfUnlocked(dir, entry.name, name, entry.info);
        else if (S_ISREG(entry.info.st_mode))
            RemoveEarlierIfGone(dir, entry.name, suffix);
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
