#pragma once
// What the parts of the result publisher (platform/ResultSet.h) share; for its own files only.
#include "platform/ResultSet.h"
#include "platform/TemporaryFiles.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform::resultset {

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

void CallHook(unsigned step);
// Called right before each call that changes the result folder (KillPublishingAt).
void Step();
// Each note once in a process (once for each key, when one is given).
void Note(const std::string &text, const std::string &key = std::string());
// A note that a set of this user's own in folder is left as it is; why tells the listener.
void NoteOwnSetLeft(const std::string &text, const std::string &folder, const std::string &why);
bool WithoutLinks();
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
// "." + name + marker + suffix: the name and the suffix, when the suffix is one of ours.
bool SplitHidden(const std::string &entry, const char *marker, std::string &name, std::string &suffix);
bool EntryInfo(int dir, const std::string &name, struct stat &info);
// Whether an entry is this user's own: the sweep and a recovery look at nothing else.
bool Own(const struct stat &info);
int OpenWriterFolder(int dir, const std::string &temp);
// A writer's folder found at temp: only this user's own one holding the lock file its writer made
// (".<name>.lock", regular, this user's, one link) with the proof its writer wrote into it
// (WriterFolderProven), which a folder of the user's renamed there lacks.
int OpenOwnWriterFolder(int dir, const std::string &name, const std::string &temp);
struct Identity;
// Moves (or links) the new file of name from its temporary to target; false with errno set (EBUSY
// where staged is given and the temporary holds another file).
bool MoveStaged(int dir, const std::string &name, const std::string &temp, const std::string &target,
                bool link, const Identity *staged = nullptr);
// Removes the temporary of name: a file of this user's, or this user's writer's folder with the file
// and its lock. heldFd: the temporary file or writer's folder the caller made and holds, removed only
// while temp still names it.
void RemoveTemporary(int dir, const std::string &name, const std::string &temp, int heldFd = -1);
bool NoSpaceError(int err);
// A user as the notes and errors name one: "user 'name'", or "user id 1234".
std::string UserNamed(uid_t uid);
// Why entry, a name a set needs in dir (its folder's path), could not be had (err): where another
// user's file stands there, that file and its owner in words, else the system's reason.
std::string TakenText(int dir, const std::string &folder, const std::string &entry, int err);

// ---- The identity of a file and the journal (ResultSetJournal.cpp)

// What a file is, surviving the reuse of its inode number: device, inode and birth time (or inode
// generation); a claim without either cannot be proven. The earlier version recorded device and inode
// only: a file born after its journal is none of its set's.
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

Match MatchAt(int dir, const std::string &name, const Identity &recorded);

// One file of a set as its journal names it; earlier: the file at its name when it was published.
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
// Marks the set as being put back, durably, before a roll-back's first step.
void MarkPuttingBack(int journal, int dir);

// ---- Putting a set in place or back (ResultSetMoves.cpp)

// Where a file of a set stands, told by comparing its name with the set's second names (temporary,
// kept name). A second name counts where it is this user's own or holds the recorded file by a
// proven identity (root gave it the earlier file's owner); where a second name is gone (no links, the
// earlier version), the journal's identity tells. Only a journal no one else could have written is
// read at all.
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

FileState Examine(int dir, const JournalFile &file, const std::string &suffix);

// Why a set could not be put in place: the file (its index) and the step that failed.
struct StepFailure
{
    size_t index = 0;
    int err = 0;
    bool keeping = false;         // keeping its earlier file aside, else putting the new file in place
    bool secondNameTaken = false; // another's file at a kept or put name, before any name changed
};

// Nothing another user put at one of the set's names is removed or replaced: a kept or put name of
// theirs fails the completion (EEXIST; secondNameTaken where no name had changed yet), and the set is
// put back instead, or its writer chooses other names.
bool CompleteSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                 StepFailure &failed);
void FinishSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix);
// Removes the set's kept and put names that hold its files (FinishSet's first step).
void DropSecondNames(int dir, const std::vector<JournalFile> &files, const std::string &suffix);
bool PutSetBack(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                const std::string &folder);

// ---- The writers' turn (ResultFolderTurn.cpp)

// Held (turn names what is held), Busy (another writer held a lock for the whole wait), or None where
// no lock at all can be taken here (noted). A turn holds the lock of this user's own for the folder,
// where this user has a folder of its own for it, and each chain of lock files in the folder it can use.
enum class Turn
{
    Held,
    Busy,
    None,
};

Turn TakeTurn(int dir, const std::string &folder, uint32_t waitMs, bool tellWaiting, int &turn);
// Lets go of a turn TakeTurn gave (every lock it holds); turn becomes -1.
void ReleaseTurn(int &turn);
// Whether name is one of the writers' lock files of a result folder.
bool IsWritersLockName(const std::string &name);
// A wait as a user reads it: "10 s", "2.5 s".
std::string Seconds(uint32_t ms);

// ---- Recovery (ResultSetRecovery.cpp)

// RemoveStaleTemporaries in the open folder dir; lockHeld when the caller holds the folder's lock.
void RemoveStaleIn(int dir, const std::string &folder, bool lockHeld);
// A writer's folder is entered by a sweep or a recovery only on the proof its writer wrote into its lock
// file (lockFd) right after making the folder (folderFd): the folder's own identity.
bool WriteWriterFolderProof(int lockFd, int folderFd);
// Whether the folder's lock file for name carries that proof.
bool WriterFolderProven(int folder, const std::string &name);

} // namespace platform::resultset
