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
// Gives a note to the notes' sink (SetResultSetNotes), each once in a process.
void Note(const std::string &text);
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
bool EntryInfo(int dir, const std::string &name, struct stat &info);
int OpenWriterFolder(int dir, const std::string &temp);
bool StagedInfo(int dir, const std::string &name, const std::string &temp, struct stat &info);
bool MoveStaged(int dir, const std::string &name, const std::string &temp, const std::string &target,
                bool link);
bool PutInPlace(int dir, const std::string &name, const std::string &temp);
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
// be another file's. Where a temporary or a kept file is gone (a file system that cannot link, or
// the earlier version), the journal's identity tells it, where it can be proven.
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
    std::string distrust; // why the journal's writer could not have done what the set needs here
};

// Who wrote a set's journal (the journal file's owner), and so how far its recovery may go in the
// set's folder: only as far as that user could have gone there itself. In a folder with the sticky
// bit only a file's owner or the folder's owner may remove or rename it; elsewhere whoever may write
// the folder may. The set's second names (temporary, kept and put names) prove what its names hold
// only where its writer could have made them and may remove them; and a journal that others than
// this user may have written proves nothing by the identity numbers it records, which anyone who
// may search the folder can read.
struct SetWriter
{
    uid_t uid = 0;
    bool self = true;           // this user's, nobody else can have written it: its identities count too
    bool elsewhere = false;     // it names another folder or suffix: none of this folder's sets
    bool mayWriteFolder = true; // the writer may add and remove entries in the folder
    bool sticky = false;
    uid_t folderOwner = 0;
    std::string who; // for notes: "'name'" or "user id 1234"

    // Whether the writer could remove, rename or replace the entry whose status is info.
    bool Could(const struct stat &info) const;
};

// The writer of a journal (its status written, parsed as journal) found as suffix's in the folder dir.
SetWriter WriterOf(int dir, const struct stat &written, const Journal &journal, const std::string &suffix);
// Notes (once) that the set of suffix in folder is left as it is, as its writer could not have done
// what it needs (why).
void NoteDistrust(const std::string &folder, const std::string &suffix, const SetWriter &writer,
                  const std::string &why);

// Examine with writer (recovery): each second name that holds the set's file (its staged new file,
// its kept earlier file) and each name the set would change is checked against what the writer
// could do, and distrust says why the first that fails does not count; anything else at a second
// name is left to the step that needs the name.
FileState Examine(int dir, const JournalFile &file, const std::string &suffix,
                  const SetWriter *writer = nullptr);

// Why a set could not be put in place: the file (its index) and the step that failed.
struct StepFailure
{
    size_t index = 0;
    int err = 0;
    bool keeping = false; // keeping its earlier file aside, else putting the new file in place
};

// With writer (a recovery), nothing is done that the journal's writer could not have done itself
// (SetWriter): CompleteSet fails (EPERM, or EEXIST at a put name the writer may not remove),
// PutSetBack leaves the set as it is with a note, and
// FinishSet removes none of those names.
bool CompleteSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                 StepFailure &failed, const SetWriter *writer = nullptr);
void FinishSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
               const SetWriter *writer = nullptr);
bool PutSetBack(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                const std::string &folder, const SetWriter *writer = nullptr);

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
