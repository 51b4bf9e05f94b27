#pragma once
// The result publisher: result files (montages, reports, videos, the tools' run files) and sets of
// them written whole into a result folder, each set replaced all at once or not at all, also
// across a kill at any step and beside a second writer of the same folder.
#include "platform/WriteFailure.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A result file is written as a set of one file (below). A symbolic link at path is itself replaced
// by the new file, the file it points to left untouched (as "sed -i" does); settings files, which a
// user may link on purpose, go through AtomicReplace instead. The error texts name the result file or
// folder and say why in a user's words ("cannot write '<path>': cannot create a file in '<folder>':
// Permission denied", "'<path>' is a folder"), never a temporary's name.
bool ReplaceResultFile(const std::string &path, std::string_view bytes, std::string *error = nullptr,
                       WriteFailure *failure = nullptr);
inline bool ReplaceResultFile(const std::string &path, const std::vector<unsigned char> &bytes,
                              std::string *error = nullptr, WriteFailure *failure = nullptr)
{
    return ReplaceResultFile(
        path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), error, failure);
}

// Opens the folder results are written into, resolving its path once: a link or anything but a
// folder at its own name is refused (the folders above it are followed). -1 with why ("'<folder>' is
// a symbolic link, not a folder", or the system's reason) otherwise.
int OpenResultFolder(const std::string &folder, std::string *why = nullptr);
// Makes each missing level of sub ('/' between levels) inside parent, which is followed; a level that
// is a link or no folder is refused with why naming it ("'<path>' is a symbolic link, not a folder"),
// errno ENOTDIR, and nothing is made through it.
bool MakeResultFolder(const std::string &parent, const std::string &sub, std::string *why = nullptr);

// The files of one result (a montage, its small copy, a report) replaced together, all in one
// folder opened once (OpenResultFolder) and worked on through its descriptor. Add writes each file
// whole to a temporary beside its name; Publish puts them in place once all are written. A failed
// Add, a Publish that fails part-way (what moved goes back) or a set destroyed unpublished changes no
// file of the set and leaves no temporary behind.
//
// A writer acts only on what is provably its own. What it stages is its alone from its creation until
// it gets its final access right before its rename (below), whatever the folder's group, sticky bit,
// ACL or umask: files are made new (O_EXCL, 0600); a
// writer's folder is made 0700 and used only once proven to be the folder this call made (this
// user's, empty: MakeOwnFolder), else another name is chosen, and the writer's file is made new in
// it before the writer opens it by path. Right before the set moves, each temporary must still name
// the file its writer holds, this user's own, regular, with one link; each then reaches its name by
// its temporary's name, its device and inode checked again right before. A writer's file lies in a
// folder nobody else can change, so the file moved is the one checked; a file written whole lies in
// the result folder, where one who may rename entries there could swap it between check and rename.
// Each file gets its final access from its writer's descriptor right before its rename
// (GiveResultAccess, platform/ReplacedAccess.h): the earlier file's group and mode only where that
// file is this user's own; otherwise what a file made there gets (the umask, or the folder's default
// ACL), so another user's file lends no access. From then on, for the few calls until the set is in
// place, whoever that access lets in (the group, the others, or the users a default ACL names) may
// open a file written whole by its temporary's name; no rule covers that (a writer's file lies in its
// 0700 folder, which none of them may enter).
//
// Writers take turns by write locks (platform/WriteLock.h): this user's writers on this computer on a
// file in a folder of this user's alone, named after the result folder's device and inode (where the
// user has such a folder, as for the lock of one instance, platform/SingleInstance.h), which nothing
// another user does reaches; and on the folder's lock files, which reach other computers and users:
// ".vantelis-writers.lock" (made for the folder's writers alone: its group, or those its ACL lets
// write it, every other user it names getting no access) and, where others than the folder's owner
// may write the folder, each user's own ".vantelis-writers.u<uid>.lock" (0600). A file another user
// made at such a name is passed over for the next name of its kind (".vantelis-writers.1.lock", ...);
// one of this user's that only readers lock (a read lock, through whatever descriptor they once got)
// is taken back, so no reader holds a writer up or uses the names up. A chain whose names are all
// taken is done without, and a note says that writers on other computers may not wait. A second
// writer waits at most kResultFolderLockWaitMs, then fails (FolderBusy). In a folder others may write
// no lock is taken; there, and where nothing can be locked, sets are published without turns and a
// note says so once.
//
// A set's names share a random suffix of 16 hex digits: ".<name>.tmp<suffix>" (temporaries),
// ".<name>.was<suffix>" (earlier files kept aside), ".<name>.put<suffix>" (new files on their way)
// and, for several files, its journal ".<suffix>.publishing" (0600, never given to anyone else). The
// suffix is public once its first temporary is made: a name another user took at any of them (a
// temporary, the journal, a kept or put name before any name of the set changed) is met with a new
// suffix for the whole set, its temporaries renamed, up to 32 times; then the error names the file that
// stands at the name and its owner. The journal, locked by its writer
// for the whole publish, says which way the set is going and names its folder, suffix and each new
// and earlier file by device, inode and birth time (or generation): every earlier file is kept aside
// and every new file that replaces one is linked at its put name before any name changes, so what a
// name holds is told by comparing it with the set's own files.
//
// A journal nobody holds locked is a writer that is gone. The next write in the folder
// (RemoveStaleTemporaries) completes such a set of this user's when a new file is in place and every
// other name holds its earlier file or nothing, else puts it back (marking the journal first); a name
// written since is left. The sweep and the recovery look only at entries this user owns, enter only
// writer folders of this user's whose lock file holds the folder's identity their writer wrote (and
// flushed) in it, and believe a journal's identities only where it is this user's regular file with one link that
// nobody else may write, naming the folder and suffix it lies under; another journal of this user's
// (an earlier form, 0660 in a group's folder) proves nothing and stays, said once. Whatever another
// user left stays for that user, with one note a run; so does a set of this user's whose journal is
// gone or whose journal's name holds another user's file (SetOwnSetLeftListener). A writer's folder of
// this user's without that proof (its writer killed before it wrote it, or the earlier version's,
// which wrote none) goes with what its writer put in it where nobody holds its lock and it is exactly
// as its writer left it: 0700, changed by nothing since its last entry was made, holding only the
// writer's empty lock file and at most the writer's file, each this user's with one link. The earlier
// version's "<pid>_<n>" names are still finished once nobody holds their writer's flock.
class ResultSet
{
  public:
    ResultSet() = default;
    ~ResultSet();
    ResultSet(const ResultSet &) = delete;
    ResultSet &operator=(const ResultSet &) = delete;
    // False, with error and failure set, when the file cannot be written (NotAllowed where the system
    // or a folder's sticky bit does not let this user replace it); the files added before stay staged.
    bool Add(const std::string &path, std::string_view bytes, std::string *error = nullptr,
             WriteFailure *failure = nullptr);
    bool Add(const std::string &path, const std::vector<unsigned char> &bytes, std::string *error = nullptr,
             WriteFailure *failure = nullptr)
    {
        return Add(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), error,
                   failure);
    }
    // Stages a file that a writer fills by its path (a video): writerPath names the file of path's
    // name, made new (0600) in a locked writer's folder of this user's (0700) beside path, reached
    // through the folder's descriptor (/proc/self/fd; without /proc nothing is staged). Publish puts
    // in place only that file, flushed, from the writer's folder (one another user renamed aside
    // meanwhile still holds it: it comes back beside path as a temporary). The same checks as Add.
    bool AddByWriter(const std::string &path, std::string &writerPath, std::string *error = nullptr,
                     WriteFailure *failure = nullptr);
    // Puts every staged file in place. On failure no file of the set has changed, error says why,
    // failedPath names the file, and failure is CannotRename (CannotWrite or NoSpace for a writer's
    // file that cannot be flushed, CannotCreate or NoSpace for a journal that cannot be written,
    // FolderBusy when another writer held the folder for the whole wait).
    bool Publish(std::string *error = nullptr, std::string *failedPath = nullptr,
                 WriteFailure *failure = nullptr);
    // Removes the staged temporaries.
    void Discard();
    size_t Size() const { return m_files.size(); }

  private:
    struct Staged
    {
        std::string path; // the file's name as given
        std::string name; // its name in the set's folder
        std::string temp; // its temporary's name in the set's folder
        int fd = -1;      // the temporary file, locked until it is published (or a writer's folder)
        int lockFd = -1;  // a writer's folder's lock file, locked until it is published
        int written = -1; // the file made for a writer in its folder, which the writer fills
        bool byWriter = false;
        bool existed = false; // an earlier file (not a link) stood at the name when it was staged
        unsigned owner = 0;   // that file's owner, group and mode, which the new file keeps
        unsigned group = 0;
        unsigned mode = 0;
    };

    bool Stage(const std::string &path, const std::string_view *bytes, std::string *writerPath,
               std::string *error, WriteFailure *failure);
    bool Open(const std::string &path, std::string &name, std::string *error, WriteFailure *failure);
    void Close();
    // The first of the set's second names (its journal, kept or put names) something stands at, "".
    std::string SecondNameTaken() const;
    // Gives the set a new suffix, renaming its temporaries; 0, or the reason it could not.
    int Resuffix();
    // The same before a file is staged, when the set has none yet.
    int NewSuffix();
    // Makes staged's writer's folder at its temporary's name, its lock file and the writer's file.
    bool StageWriterFolder(Staged &staged);
    // Puts the file of a writer's folder moved away at the folder's name, a temporary written whole.
    bool BringBack(Staged &file);

    std::vector<Staged> m_files;
    int m_dir = -1;       // the set's folder
    std::string m_folder; // its path as given, for messages
    std::string m_suffix; // 16 random hex digits, shared by the set's names
    int m_lock = -1;      // the folder's turn while the set is published (ReleaseTurn lets it go)
};

constexpr const char kResultFolderLockName[] = ".vantelis-writers.lock";

// How long Publish waits for another writer's lock. The recovery (RemoveStaleTemporaries) does not
// wait: the writer that holds the lock recovers the set before it publishes, or the next write does.
constexpr uint32_t kResultFolderLockWaitMs = 10000;

// Finishes what this user's writers that are gone left in folder (above), under the folder's lock
// where there is one: its sets are completed or put back, then its temporaries go whose lock this
// process takes itself. Every write through a temporary file does this first in its folder. A link
// at folder's own name is not followed.
void RemoveStaleTemporaries(const std::string &folder);

// Where the publisher's notes go (what recovery left and why, why writers do not take turns), each
// once in a process until the sink is set again; by default one line on standard error.
void SetResultSetNotes(std::function<void(const std::string &note)> sink);
// Where a note that a set of this user's own is left as it is also goes, as one line in a user's
// words (a headless run says it on standard error); null stops.
void SetOwnSetLeftListener(std::function<void(const std::string &line)> listener);

// Test hook: the staging of a writer's folder, a Publish or a recovery ends the process with SIGKILL
// right before the step-th call, counted from this call, that changes what the result folder holds
// (each making, lock, write, link, rename or removal of a lock file, journal, kept, put, temporary or
// result file, and each step of making a writer's folder, the flush of its proof included; any
// other sync is none). 0 turns it off. For a child process that a test forks.
void KillPublishingAt(unsigned step);
// Test hook: called with the number of each such step before it is taken, and with 0 when the
// publisher starts to wait for another writer's lock. Null turns it off.
void SetPublishingHook(std::function<void(unsigned step)> hook);
// Test hook: how long the folder's lock is waited for, in place of kResultFolderLockWaitMs.
void SetResultFolderLockWait(uint32_t ms);
// Test hook: work as on a file system that cannot link a second name to a file: an earlier file is
// kept aside by renaming it.
void SimulateFileSystemWithoutLinks(bool on);

} // namespace platform
