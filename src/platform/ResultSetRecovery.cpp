// The recovery of what this user's writers that are gone left in a result folder. Only this user's
// own entries are looked at, and the files root gave away from its own sets (told by its journal's
// record, or as a second name of the file published at its name); whatever another user left stays
// for that user, with one note. A writer's folder is entered only on the proof its writer wrote into
// its lock file as it made it.
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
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

// A journal of names alone (the earlier version's) says neither which way its set was going nor
// which file is new: a kept file returns to an empty name or goes where the name holds it, and the
// temporaries go; where a name holds another file beside a kept one, nothing is done.
bool PutEarlierFormatSetBack(int dir, const std::vector<std::string> &names, const std::string &suffix,
                             const std::string &folder, const std::string &journalName)
{
    for (const std::string &name : names) {
        struct stat atName, atKept;
        if (EntryInfo(dir, KeptName(name, suffix), atKept) && Own(atKept) && EntryInfo(dir, name, atName) &&
            !SameFile(atName, atKept)) {
            NoteOwnSetLeft(
                "ResultSet - the result set of '" + JoinPath(folder, journalName, kSlashOnly) +
                    "' (written by an earlier version) is left as it is: which of its files are new "
                    "cannot be told; the earlier file of '" +
                    name + "' is kept as '" + KeptName(name, suffix) + "'",
                folder, "which of its files are new cannot be told");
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
    ::fsync(dir);
    Step();
    ::unlinkat(dir, journalName.c_str(), 0);
    ::fsync(dir);
    Note("ResultSet - the result set of '" + JoinPath(folder, journalName, kSlashOnly) +
         "' (written by an earlier version) was put back as far as its files are surely its own");
    return true;
}

// A folder's hidden entries, each with its status (not following a link).
struct Entry
{
    std::string name;
    struct stat info;
};

// all: every entry but "." and "..", else the hidden ones.
std::vector<Entry> EntriesOf(int dir, bool all = false)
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
        const bool listed = all ? entry.name != "." && entry.name != ".."
                                : entry.name.size() > 2 && entry.name[0] == '.';
        if (listed && EntryInfo(dir, entry.name, entry.info))
            entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return entries;
}

// Whether a journal of this user's (status written) has one link and nobody else may write it (the
// group bits are an ACL's mask). Any other may hold another user's text, and the set's second names
// prove nothing then: another user who may write one of this user's files may also link it there.
bool Trusted(const struct stat &written)
{
    return written.st_nlink == 1 && (written.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the journal records another folder or suffix than the ones it lies under (linked or moved
// there; not the device: another computer numbers a shared file system otherwise).
bool Elsewhere(int dir, const Journal &journal, const std::string &suffix)
{
    const Identity here = IdentityOfOpen(dir);
    return !journal.suffix.empty() &&
           (journal.suffix != suffix || journal.folder.inode != here.inode ||
            journal.folder.proof != here.proof || journal.folder.a != here.a || journal.folder.b != here.b);
}

// Completes or puts back the set of this user's journal fd (status info) whose writer is gone; one
// that names another folder or suffix, or cannot be used, is left with a note. True when it is gone;
// files: the set's files as its journal recorded them.
bool RecoverSet(int dir, const std::string &folder, const std::string &suffix, int fd,
                const struct stat &info, std::vector<JournalFile> &files)
{
    const std::string journalPath = JoinPath(folder, JournalName(suffix), kSlashOnly);
    std::string bytes;
    if (!ReadAllFrom(fd, bytes, 0, kMaxJournalBytes)) {
        const bool large = errno == EFBIG;
        NoteOwnSetLeft("ResultSet - '" + journalPath + "' is left as it is: " +
                           (large ? "it holds more than any result set's journal"
                                  : "it cannot be read (" + ErrnoText(errno) + ")"),
                       folder,
                       "the record of its files ('" + JournalName(suffix) + "') " +
                           (large ? "is far too large" : "cannot be read"));
        return false;
    }
    Journal journal = ParseJournal(bytes);
    if (journal.kind != Journal::Kind::Unknown && Elsewhere(dir, journal, suffix)) {
        NoteOwnSetLeft("ResultSet - '" + journalPath +
                           "' is left as it is: it is the journal of a set in another folder or of another "
                           "name, linked or moved there",
                       folder,
                       "the record of its files ('" + JournalName(suffix) +
                           "') was moved there from another folder or name");
        return false;
    }
    if (journal.kind != Journal::Kind::Unknown && !Trusted(info)) {
        const std::string why = info.st_nlink != 1 ? "has other links" : "is one others may write";
        NoteOwnSetLeft("ResultSet - the result set of '" + journalPath + "' is left as it is: its journal " +
                           why + ", so which of its files are new cannot be told",
                       folder, "the record of its files ('" + JournalName(suffix) + "') " + why);
        return false;
    }
    switch (journal.kind) {
    case Journal::Kind::Current: {
        files = journal.files;
        const Identity self = IdentityOfOpen(fd);
        for (JournalFile &file : journal.files) // no file born after the journal is one of its set
            for (Identity *id : {&file.now, &file.earlier})
                if (journal.earlierVersion)
                    *id = {id->device, id->inode, self.proof == 'b' ? 'n' : 't', self.a, self.b};
        bool anyNew = false, unknown = false, anyStaged = false;
        for (const JournalFile &file : journal.files) {
            const FileState state = Examine(dir, file, suffix);
            unknown = unknown || state.isNew == Match::Unknown;
            anyNew = anyNew || state.isNew == Match::Yes;
            anyStaged = anyStaged || state.staged;
        }
        if (unknown)
            return PutSetBack(dir, journal.files, suffix, folder); // only notes why it stays
        // Each new file keeps its temporary until the journal goes (or until it is renamed in,
        // without links): a set going forward with none staged was put in place whole. Nothing of it
        // is put back: a name saved anew since is no reason to take its other new files away.
        if (!journal.puttingBack && !anyStaged) {
            FinishSet(dir, journal.files, suffix);
            return true;
        }
        // One begun is completed when it can be, one not begun is dropped.
        StepFailure failed;
        if (!journal.puttingBack && anyNew && CompleteSet(dir, journal.files, suffix, failed)) {
            FinishSet(dir, journal.files, suffix);
            return true;
        }
        if (!journal.puttingBack)
            MarkPuttingBack(fd, dir);
        return PutSetBack(dir, journal.files, suffix, folder);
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
                       folder, "'" + JournalName(suffix) + "' is no record of result files");
        break;
    }
    return false;
}

// Recovers this user's sets of journals ("<suffix>" each) whose writer is gone; turnHeld when this
// process holds the folder's lock. A set whose journal goes leaves kept.
void RecoverSets(int dir, const std::string &folder, const std::vector<std::string> &journals, bool turnHeld,
                 std::set<std::string> &kept, std::map<std::string, std::vector<JournalFile>> &recovered)
{
    for (const std::string &suffix : journals) {
        const bool earlier = KindOfSuffix(suffix) == SuffixKind::Earlier;
        const std::string journalName = JournalName(suffix);
        const ClosingFd fd(::openat(dir, journalName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !Own(info))
            continue;
        // Its writer holds a write lock on it for the whole publish (the earlier version, an
        // exclusive flock). Under the folder's lock a shared lock proves the writer gone and lets
        // readers be; without turns an exclusive one keeps out every other recovery.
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
        std::vector<JournalFile> files;
        if (RecoverSet(dir, folder, suffix, fd.get(), info, files)) {
            kept.erase(suffix);
            recovered[suffix] = std::move(files);
        }
    }
}

// The proof a writer's folder carries: its own identity, written into the lock file its writer made
// in it right after making it. Only that writer writes it (the lock file is its alone, 0600), so a
// folder of the user's renamed to a staging name, even one holding a file named like the lock, lacks
// it. The device is left out where a birth time tells the folder: another computer numbers a shared
// file system otherwise.
std::string ProofOf(const Identity &id)
{
    return "vantelis writer folder " + std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
           id.proof + " " + std::to_string(id.a) + " " + std::to_string(id.b) + "\n";
}

bool ProofHolds(int folder, int lock)
{
    struct stat info;
    // Nobody but this user can have written it: this user's regular file, one link, no write bit for
    // the group (an access control list's mask) or others.
    if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || !Own(info) || info.st_nlink != 1 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    char text[160] = {};
    if (::pread(lock, text, sizeof text - 1, 0) <= 0)
        return false;
    unsigned long long device = 0, inode = 0, a = 0, b = 0;
    char proof = 0;
    int end = 0;
    if (std::sscanf(text, "vantelis writer folder %llu %llu %c %llu %llu\n%n", &device, &inode, &proof, &a,
                    &b, &end) != 5 ||
        end == 0 || text[end] != '\0')
        return false;
    const Identity id = IdentityOfOpen(folder);
    return inode == id.inode && proof == id.proof && a == id.a && b == id.b &&
           (proof == 'b' || device == id.device);
}

bool SameTime(const struct statx_timestamp &a, const struct statx_timestamp &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A writer's folder without its proof: its writer was killed before it wrote the proof, or it is the
// earlier version's, which wrote none (with its writer's file inside, whole or not). Taken for one only
// where it is as its writer left it: this user's folder, open to nobody else (0700), holding the
// writer's lock file lock, empty, this user's with one link and made within two seconds of the folder
// (where the file system keeps birth times), and at most the writer's file name, this user's regular
// file with one link; nothing else. Nor was the folder changed since its last entry was made: its
// change time is still its modification time (a rename or a change of mode sets the first alone).
bool LeftUnproven(int folder, int lock, const std::string &name)
{
    struct statx made, locked;
    constexpr unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (::statx(folder, "", AT_EMPTY_PATH, mask, &made) != 0 || ::statx(lock, "", AT_EMPTY_PATH, mask, &locked) != 0 ||
        !S_ISDIR(made.stx_mode) || made.stx_uid != ::geteuid() || (made.stx_mode & 077) != 0 ||
        !SameTime(made.stx_ctime, made.stx_mtime) || !S_ISREG(locked.stx_mode) ||
        locked.stx_uid != ::geteuid() || locked.stx_nlink != 1 || locked.stx_size != 0)
        return false;
    if ((made.stx_mask & locked.stx_mask & STATX_BTIME) != 0) {
        const int64_t after = locked.stx_btime.tv_sec - made.stx_btime.tv_sec;
        if (after < 0 || after > 2)
            return false;
    }
    for (const Entry &entry : EntriesOf(folder, true))
        if (entry.name != WriterLockName(name) &&
            (entry.name != name || !S_ISREG(entry.info.st_mode) || !Own(entry.info) || entry.info.st_nlink != 1))
            return false;
    return true;
}

// Removes this user's temporary entry of name whose writer is gone: only while this process holds
// its lock itself, the name still naming what it locked; a folder only where it carries its writer's
// proof, or is one its writer left without it (LeftUnproven).
void RemoveIfUnlocked(int dir, const std::string &entry, const std::string &name, const struct stat &info)
{
    if (S_ISREG(info.st_mode)) {
        // A second name of the published file (a killed clean-up's) goes whoever reads the result.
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
    const ClosingFd folder(S_ISDIR(info.st_mode) ? OpenWriterFolder(dir, entry) : -1);
    struct stat held;
    if (folder.get() < 0 || ::fstat(folder.get(), &held) != 0 || !Own(held) || !SameFile(held, info))
        return;
    const std::string lockName = WriterLockName(name);
    const ClosingFd lock(
        ::openat(folder.get(), lockName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A folder without its writer's lock file (a cut-short making or clean-up, or the user's own
    // folder renamed here) goes only where it is empty; nothing in it is touched.
    if (lock.get() < 0) {
        ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
        return;
    }
    if (TryWriteLock(lock.get()) != WriteLockResult::Locked || !NamesFile(dir, entry, folder.get()) ||
        !NamesFile(folder.get(), lockName, lock.get()) ||
        !(ProofHolds(folder.get(), lock.get()) || LeftUnproven(folder.get(), lock.get(), name)))
        return;
    // Anything else in it, never put there by a writer, keeps the folder.
    ::unlinkat(folder.get(), name.c_str(), 0);
    ::unlinkat(folder.get(), lockName.c_str(), 0);
    ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
}

// Removes a temporary file of the earlier version once its writer's process has ended and nobody
// holds an flock on it. Its writers' folders hold no lock file to be told by: they stay.
void RemoveEarlierIfGone(int dir, const std::string &entry, const std::string &suffix)
{
    const pid_t writer = TemporaryWriter(suffix);
    if (writer == 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno == EPERM)
        return;
    // For writing, as a network file system grants exclusive locks so; non-blocking for a FIFO.
    const ClosingFd fd(::openat(dir, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && Own(info) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && NamesFile(dir, entry, fd.get()))
        ::unlinkat(dir, entry.c_str(), 0);
}

} // namespace

bool WriteWriterFolderProof(int lockFd, int folderFd)
{
    const std::string proof = ProofOf(IdentityOfOpen(folderFd));
    if (::pwrite(lockFd, proof.data(), proof.size(), 0) != static_cast<ssize_t>(proof.size()))
        return false;
    Step();
    return ::fdatasync(lockFd) == 0;
}

bool WriterFolderProven(int folder, const std::string &name)
{
    const ClosingFd lock(
        ::openat(folder, WriterLockName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return lock.get() >= 0 && ProofHolds(folder, lock.get());
}

void RemoveStaleIn(int dir, const std::string &folder, bool lockHeld)
{
    // Nothing is done in a folder this user may not change.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return;
    const std::vector<Entry> entries = EntriesOf(dir);
    // The sets of this user's journals: their files may be another user's by now (root gives each
    // new file the earlier file's owner before it is put in place), and their recovery tells.
    std::set<std::string> ownJournals;
    for (const Entry &entry : entries)
        if (const std::string suffix = JournalSuffix(entry.name); !suffix.empty() && Own(entry.info))
            ownJournals.insert(suffix);
    // Another user's entries stay for that user: noted once a user, once the sets are recovered.
    std::vector<const Entry *> foreign;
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
        // A set keeps aside and puts in place files alone: a folder at such a name is none of a set's.
        if (S_ISDIR(entry.info.st_mode) && own != &temps)
            continue;
        if (!Own(entry.info))
            foreign.push_back(&entry);
        else if (journal)
            journals.push_back(suffix);
        else if (KindOfSuffix(suffix) == SuffixKind::Current)
            own->insert(suffix);
    }
    // A set of this user's whose journal is gone, or whose journal's name holds another user's file
    // (put there by whom and when cannot be told), stays, temporaries too: told
    // by its new files where another user's journal is at its name (its kept names may hold that
    // set's earlier files), else by its kept and put names, which go before the journal.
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
        NoteOwnSetLeft("ResultSet - the result set '" + suffix + "' in '" + folder + "' is left as it is: " +
                           (named ? "its journal's name '" + JournalName(suffix) + "' holds a file of " +
                                        UserNamed(info.st_uid) + "'s"
                                  : "its journal '" + JournalName(suffix) + "' is gone") +
                           ", so which of its files are new cannot be told",
                       folder,
                       named ? "a file of " + UserNamed(info.st_uid) +
                                   "'s stands at the name of the record of its files"
                             : std::string("the record of its files was moved away or removed"));
    }
    // First the sets, under the folder's lock (a writer that holds it recovers them itself); a set
    // whose journal stays keeps its temporaries too.
    keptSets.insert(journalNamed.begin(), journalNamed.end());
    std::map<std::string, std::vector<JournalFile>> recovered;
    if (!journals.empty()) {
        int lockFd = -1;
        const Turn turn = lockHeld ? Turn::Held : TakeTurn(dir, folder, 0, false, lockFd);
        if (turn != Turn::Busy)
            RecoverSets(dir, folder, journals, turn == Turn::Held, keptSets, recovered);
        ReleaseTurn(lockFd);
    }
    // A new file of a set recovered here that still waits in its temporary, given to another user,
    // is told by the identity its journal recorded.
    for (const auto &[suffix, files] : recovered)
        for (const JournalFile &file : files) {
            const std::string temp = TempName(file.name, suffix);
            struct stat info;
            if (EntryInfo(dir, temp, info) && S_ISREG(info.st_mode) && !Own(info) &&
                MatchAt(dir, temp, file.now) == Match::Yes) {
                Step();
                ::unlinkat(dir, temp.c_str(), 0);
            }
        }
    // Root's temporary left beside the file it is a second name of (root's clean-up killed after its
    // journal went) has the owner root gave that file: it goes, and the file stays at its name.
    std::map<uid_t, size_t> others;
    for (const Entry *entry : foreign) {
        std::string name, suffix = JournalSuffix(entry->name);
        const bool temp = suffix.empty() && SplitHidden(entry->name, ".tmp", name, suffix);
        if (suffix.empty() && !SplitHidden(entry->name, ".put", name, suffix))
            SplitHidden(entry->name, ".was", name, suffix);
        struct stat now, atName;
        // What stays of a set of this user's whose journal stays is that set's, noted with it.
        if (!EntryInfo(dir, entry->name, now) || now.st_ino != entry->info.st_ino ||
            (ownJournals.count(suffix) != 0 && recovered.count(suffix) == 0))
            continue;
        if (::geteuid() == 0 && temp && S_ISREG(now.st_mode) && now.st_nlink == 2 &&
            KindOfSuffix(suffix) == SuffixKind::Current && EntryInfo(dir, name, atName) &&
            SameFile(atName, now) && !EntryInfo(dir, JournalName(suffix), atName)) {
            Step();
            ::unlinkat(dir, entry->name.c_str(), 0);
            continue;
        }
        ++others[now.st_uid];
    }
    for (const auto &[uid, count] : others)
        Note(
            "ResultSet - left " + std::to_string(count) + (count == 1 ? " file" : " files") + " of " +
                UserNamed(uid) + " in '" + folder +
                "' as they are (what an unfinished write of theirs left: a result set's journal, temporaries "
                "or earlier files kept aside); they are that user's to finish at their next write there",
            folder + "\n" + std::to_string(uid));
    // Then temporaries; kept and put names go only by their journal (a user's own file may be
    // named like one).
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
