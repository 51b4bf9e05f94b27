#pragma once
// The parts of the result publisher (platform/ResultSet.h) and what they share: the test hooks and
// notes (ResultSetHooks.cpp), the names a set uses in its folder and the steps that put a set in
// place or back (ResultSetMoves.cpp), the identity of a file and the journal's format
// (ResultSetJournal.cpp), the writers' turn (ResultFolderTurn.cpp), the recovery of what a writer
// that is gone left (ResultSetRecovery.cpp), and staging and publishing (ResultSet.cpp). For the
// publisher's own files only.
#include "platform/ResultSet.h"
#include "platform/TemporaryFiles.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform::resultset {

// The temporary files' helpers every part uses.
using detail::FailHere;
using detail::KindOfSuffix;
using detail::NamesFile;
using detail::SetFailure;
using detail::SuffixKind;
using detail::TemporaryWriter;
using detail::WriteBytes;
using detail::WriteFailureOf;
using detail::WritersAccess;

// ---- Hooks and notes (ResultSetHooks.cpp)

// Calls the test hook (SetPublishingHook), when one is set.
void CallHook(unsigned step);
// Counts a call that changes the result folder or syncs it, for the test hooks (KillPublishingAt,
// SetPublishingHook): called right before the call.
void Step();
// Gives a note to the notes' sink (SetResultSetNotes), each once in a process (once for each key,
// when one is given).
void Note(const std::string &text, const std::string &key = std::string());
// The same for a note that a set of this user's own is left as it is; line says it in a user's
// words for the listener (SetOwnSetLeftListener).
void NoteOwnSetLeft(const std::string &text, const std::string &line);
// Whether the publisher works as on a file system without links (SimulateFileSystemWithoutLinks).
bool WithoutLinks();
// How long a writer waits for the folder's lock (SetResultFolderLockWait).
uint32_t LockWaitMs();

// ---- Names and entries of a set's folder (ResultSetMoves.cpp)

constexpr const char kJournalEnd[] = ".publishing";
std::string TempName(const std::string &name, const std::string &suffix);
std::string KeptName(const std::string &name, const std::string &suffix);
std::string PutName(const std::string &name, const std::string &suffix);
std::string JournalName(const std::string &suffix);
std::string WriterLockName(const std::string &name);
// The suffix of a journal's name, "" when entry is none.
std::string JournalSuffix(const std::string &entry);
// "." + name + marker + suffix: the name and the suffix, when entry is of that form with a suffix of
// ours.
bool SplitHidden(const std::string &entry, const char *marker, std::string &name, std::string &suffix);
bool EntryInfo(int dir, const std::string &name, struct stat &info);
// Whether an entry is this user's own: the sweep and a recovery look at nothing else.
bool Own(const struct stat &info);
// A writer's folder at temp, opened without following a link (its writer's own, for publishing).
int OpenWriterFolder(int dir, const std::string &temp);
// The same for a folder someone else may have put at temp: only this user's own folder that holds
// the lock file this user's writer made in it (".<name>.lock", regular, this user's, one link); -1
// for anything else, a folder of the user's own renamed to a staging name among them.
int OpenOwnWriterFolder(int dir, const std::string &name, const std::string &temp);
// The new file of name while it waits in its temporary: a regular file, or the file of that name in
// this user's own writer's folder. False when there is none.
bool StagedInfo(int dir, const std::string &name, const std::string &temp, struct stat &info);
bool MoveStaged(int dir, const std::string &name, const std::string &temp, const std::string &target,
                bool link);
bool PutInPlace(int dir, const std::string &name, const std::string &temp);
// Removes the temporary of name: a file of this user's, or this user's own writer's folder with the
// file and its lock in it (folderFd: that folder, open, when the caller made it).
void RemoveTemporary(int dir, const std::string &name, const std::string &temp, int folderFd = -1);
void SyncFolder(int dir);
bool NoSpaceError(int err);

// ---- The identity of a file and the journal (ResultSetJournal.cpp)

// What a file is, in a way that survives the reuse of its inode number: its device and inode and
// its birth time, or where the file system gives none its inode generation. A claim on a file by an
// identity without either cannot be proven: nothing is replaced or removed by it. The earlier
// version's journals recorded only device and inode: their claims are taken as the earlier
// version took them, except that a file born after its journal can be none of its set's.
struct Identity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    char proof = '-'; // 'b' birth time (a s, b ns), 'g' generation (a), '-' none; earlier version:
                      // 't' (device and inode) or 'n' (born no later than a s, b ns)
    uint64_t a = 0;
    uint64_t b = 0;
};

Identity IdentityOfOpen(int fd);
Identity IdentityAt(int dir, const std::string &name);
bool Is(const struct stat &info, const Identity &id);

enum class Match
{
    No,
    Yes,
    Unknown, // the same device and inode, but whether it is the same file cannot be proven
};

// Whether name in dir holds the file of the recorded identity.
Match MatchAt(int dir, const std::string &name, const Identity &recorded);

// One file of a set as its journal names it: its name, the identity of its new file, and the
// identity of the earlier file at its name when the set was published (none for a new name).
struct JournalFile
{
    std::string name;
    Identity now;
    bool hadEarlier = false;
    Identity earlier;
};

// Far more than any set needs (a few hundred bytes a file): a larger file is none of ours.
constexpr size_t kMaxJournalBytes = 1 << 20;

struct Journal
{
    enum class Kind
    {
        Current,       // a whole journal of this version or of the earlier one ("set 2")
        CutShort,      // cut short while it was written: no file was moved yet
        EarlierFormat, // names only
        Unknown,       // none of ours
    };
    Kind kind = Kind::Unknown;
    bool earlierVersion = false; // "set 2": identities without proofs
    bool puttingBack = false;
    Identity folder;    // the folder it was written in
    std::string suffix; // and its own suffix; empty in earlier builds' journals
    std::vector<JournalFile> files;
    std::vector<std::string> names; // the earlier format's
};

std::string JournalText(const std::vector<JournalFile> &files, const Identity &folder,
                        const std::string &suffix);
Journal ParseJournal(const std::string &bytes);
// Marks the set as being put back, durably, before the first step of a roll-back.
void MarkPuttingBack(int journal, int dir);

// ---- Putting a set in place or back (ResultSetMoves.cpp)

// Where a file of a set stands. While its journal is there the set keeps a second name of each new
// file (its temporary) and, once any name has changed, of each earlier file (kept aside), so that
// what a name holds is told by comparing it with them: two names of one file, both there, cannot
// be another file's. A second name counts only where it is this user's own, or, under a journal
// this user can trust (trusted), where it holds the recorded file by an identity that can be
// proven (a result root gave its earlier file's owner). Where a temporary or a kept file is gone (a
// file system that cannot link, or the earlier version), the trusted journal's identity tells it.
struct FileState
{
    bool named = false; // something stands at the name
    struct stat atName = {};
    bool folderAtName = false;
    bool staged = false;      // the set's new file waits in its temporary
    bool kept = false;        // the earlier file is kept aside
    bool keptForeign = false; // something else stands at the kept name
    Match isNew = Match::No;
    Match isEarlier = Match::No;
};

FileState Examine(int dir, const JournalFile &file, const std::string &suffix, bool trusted = true);

// Why a set could not be put in place: the file (its index) and the step that failed.
struct StepFailure
{
    size_t index = 0;
    int err = 0;
    bool keeping = false; // keeping its earlier file aside, else putting the new file in place
};

// trusted: as for Examine; a recovery from a journal it cannot trust proves by second names alone.
// Nothing another user put at one of the set's names is removed or replaced: a put name of theirs
// fails the completion (EEXIST), and the set is then put back, which needs none.
bool CompleteSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                 StepFailure &failed, bool trusted = true);
void FinishSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix, bool trusted = true);
bool PutSetBack(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                const std::string &folder, bool trusted = true);

// ---- The writers' turn (ResultFolderTurn.cpp)

// The writers' turn: Held (lockFd holds the lock), Busy (another writer held the lock file, or a
// claim on it, for the whole wait: lockFd is open on that file, or -1), or None where no lock can be taken
// here (noted): a folder others may write, a lock file that cannot be made or opened, or is unsafe (a link,
// no file, one others than the folder's writers may write), one a reader holds that cannot be replaced, a
// file system without such locks. A read lock on the lock file is a reader's: the lock file is replaced,
// never waited for (platform/ResultSet.h).
enum class Turn
{
    Held,
    Busy,
    None,
};

Turn TakeTurn(int dir, const std::string &folder, uint32_t waitMs, bool tellWaiting, int &lockFd);
// A wait as a user reads it: "10 s", "2.5 s".
std::string Seconds(uint32_t ms);

// ---- Recovery (ResultSetRecovery.cpp)

// Finishes what writers that are gone left in the open folder dir (RemoveStaleTemporaries);
// lockHeld when the caller holds the folder's lock (its writers' turn), so that no other writer or
// recovery works in the folder meanwhile.
void RemoveStaleIn(int dir, const std::string &folder, bool lockHeld);

} // namespace platform::resultset
