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

// Result files are written like AtomicReplace, with one difference: a symbolic link at path is
// itself replaced by the new regular file, and the file it points to is left untouched (as "sed -i"
// does). Settings files, which a user may link on purpose, keep the link: the program's settings go
// through AtomicReplace, which writes the link's target; an experiment's settings file is written
// through a link only where the link and the file it leads to are this user's own (another user's
// link is never written through, and the headless run says so on standard error). A result file is
// a set of one file (below): it takes the folder's lock too.
// The error texts of the publisher are for its caller to show after its own words: they name the
// result file or folder and say why in a user's words ("cannot write '<path>': cannot create a
// file in '<folder>': Permission denied", "'<path>' is a folder"), never a temporary's name.
bool ReplaceResultFile(const std::string &path, std::string_view bytes, std::string *error = nullptr,
                       WriteFailure *failure = nullptr);
inline bool ReplaceResultFile(const std::string &path, const std::vector<unsigned char> &bytes,
                              std::string *error = nullptr, WriteFailure *failure = nullptr)
{
    return ReplaceResultFile(
        path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), error, failure);
}

// Opens the folder results are written into, as a descriptor that every later step works from, so
// that its path is resolved once: a symbolic link at the folder's own name, or anything there but a
// folder, is refused (the folders above it are the user's and are followed). -1 with why ("'<folder>'
// is a symbolic link, not a folder", or the system's reason) otherwise.
int OpenResultFolder(const std::string &folder, std::string *why = nullptr);
// Makes the result folder sub (one or more levels, '/' between them) inside parent, each level
// that is missing, and checks that each is a real folder: a level that is a symbolic link or no
// folder is refused with why naming it and what it is ("'<path>' is a symbolic link, not a
// folder"), errno ENOTDIR, and nothing is made through it. parent itself is the user's choice and
// is followed.
bool MakeResultFolder(const std::string &parent, const std::string &sub, std::string *why = nullptr);

// The files of one result (a montage and its small copy, with a report) replaced together. All
// files of a set lie in one folder, opened once (OpenResultFolder: never through a link at the
// folder's name) and worked on through its descriptor. Add writes each file whole to a temporary
// beside its name, with the checks and link rule of ReplaceResultFile; Publish puts them in place
// only once all are written. A failed Add, a Publish that fails part-way (the files already
// renamed go back as they were) or a set that is destroyed unpublished changes no file of the set
// and leaves no temporary behind.
//
// A writer acts only on what is provably its own. What it stages is its own alone (files 0600, a
// writer's folder 0700) from its creation, in every folder, whatever its group, sticky bit, access
// control list or umask; each file gets its final access from the descriptor its writer holds, right
// before its rename, and is put in place only while that descriptor's file is this user's own,
// regular, with one link, and still at its temporary's name (else Publish fails and nothing moves).
// A new file takes from the earlier file at its name only the access the folder's own rules would
// give it: where the earlier file is this user's own or the folder's owner's, or is in the group of
// a folder that group may write, its group and permission bits but the set-id bits and the others'
// write bit (which only the umask gives), and its owner where this process may give a file away
// (root); any other earlier file gives nothing, and the new file gets what a new name gets.
//
// Writers take turns: Publish, and the recovery of a set a killed run left, hold a write lock
// (platform/WriteLock.h) on the folder's lock file ".vantelis-writers.lock", which only the folder's
// writers may open: 0600 where only its owner may write the folder, 0660 with the folder's group
// where that group may, and where a default access control list names the writers, what that list
// gives. A read lock met on it is a reader's, never a writer's: the writer replaces the lock file by a
// fresh one, claimed first under ".vantelis-writers.lock.claim<inode>-<n>" so that no two writers
// replace it at once, and no writer waits for a reader. A second writer waits at most
// kResultFolderLockWaitMs for the holder and then fails (FolderBusy) naming the folder and the holder
// (" (process 1234 vantelis)", or " (a process of 'name')"). In a folder others may write, and
// wherever the lock cannot be taken, sets are published without turns and the notes
// (SetResultSetNotes) say once that two writers may interleave there.
//
// A set is recognisable on disk by one suffix of 16 hex digits from the system's random source:
// ".<name>.tmp<suffix>" (temporaries), ".<name>.was<suffix>" (earlier files kept aside),
// ".<name>.put<suffix>" (new files on their way) and, for several files, its journal
// ".<suffix>.publishing" (0600, its writer's: never given to anyone else). A name another user took at
// one of these second names is met with another suffix. The journal, locked by its writer for the
// whole publish, says which way the set is going, names each new and earlier file by device, inode
// and birth time (or inode generation), and names its folder and suffix; every earlier file is kept
// aside before its name changes and each new file reaches its name through a second name, so what a
// name holds is told by comparing it with the set's own files.
//
// The writer holds its journal's lock for the whole publish: a journal nobody holds locked is a
// writer that is gone, however it ended and wherever it ran. The next write in the folder
// (RemoveStaleTemporaries) finishes such a set of this user's: it completes it when a new file is in
// place and every other name still holds its earlier file or nothing, else puts back every earlier
// file where the set's new file stands (marking the journal first); a name written since is left.
//
// A writer acts only on what is provably its own. The sweep and the recovery look only at entries
// this user owns, enter no folder but a writer folder of this user's that holds the lock file its
// writer made, and never make or remove anything in another folder. A journal's identities are
// believed only where it is this user's own regular file with one link that nobody else may write,
// naming the folder and suffix it lies under; another journal of this user's (an earlier form, one
// left open to the group) proves what a name holds by the set's own second names alone. Whatever
// another user left (journals, temporaries, kept files, folders of any name) stays for that user's
// next write there, with one note a run saying whose and how many; so does a set of this user's whose
// journal another user moved or replaced (SetOwnSetLeftListener hears of it). A journal cut short
// before its end moved nothing and goes. The earlier version's names ("<pid>_<n>") are still
// recognised and finished once nobody holds the flock their writer held.
class ResultSet
{
  public:
    ResultSet() = default;
    ~ResultSet();
    ResultSet(const ResultSet &) = delete;
    ResultSet &operator=(const ResultSet &) = delete;
    // False, with error and failure set, when the file cannot be written (NotAllowed where the system
    // does not let this user write it, or where it is another user's in a folder whose sticky bit
    // keeps others from replacing it); the files added before stay staged.
    bool Add(const std::string &path, std::string_view bytes, std::string *error = nullptr,
             WriteFailure *failure = nullptr);
    bool Add(const std::string &path, const std::vector<unsigned char> &bytes, std::string *error = nullptr,
             WriteFailure *failure = nullptr)
    {
        return Add(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), error,
                   failure);
    }
    // Stages a file that a writer fills by its path (a video, whose writer opens a name itself):
    // a hidden folder of this user's own (mode 0700) is made beside path and locked, and
    // writerPath names the file of path's name in it, reached through the folder's descriptor.
    // Publish flushes that file, gives it the access the earlier file at its name may give (above),
    // and puts it in place with the others. The same checks as Add; false with error and failure set.
    bool AddByWriter(const std::string &path, std::string &writerPath, std::string *error = nullptr,
                     WriteFailure *failure = nullptr);
    // Puts every staged file in place. On failure error says why, failure is CannotRename (or
    // CannotWrite or NoSpace when a writer's file cannot be flushed, CannotCreate or NoSpace when
    // the set's journal cannot be written, FolderBusy when another writer held the folder for the
    // whole wait) and failedPath (when given) names the file that failed; no file of the set has
    // changed.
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
        int written = -1; // the file a writer filled in its folder, opened through it by Publish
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
    // Whether something stands at one of the set's second names (its journal, kept or put names).
    bool SecondNameTaken() const;
    // Gives the set a new suffix, renaming its temporaries; 0, or the reason it could not.
    int Resuffix();

    std::vector<Staged> m_files;
    int m_dir = -1;       // the set's folder
    std::string m_folder; // its path as given, for messages
    std::string m_suffix; // 16 random hex digits, shared by the set's names
    int m_lock = -1;      // the folder's lock file, locked while the set is published
};

// The lock file writers of a result folder take turns by (above); it stays in the folder.
constexpr const char kResultFolderLockName[] = ".vantelis-writers.lock";

// How long Publish waits for another writer's lock on a result folder. The recovery of a set a
// writer left (RemoveStaleTemporaries) does not wait: while another writer holds the lock, that
// writer recovers it before it publishes, or the set waits for the next write.
constexpr uint32_t kResultFolderLockWaitMs = 10000;

// Finishes what this user's writers that are gone left in folder (above): its sets whose journal is
// there are completed or put back, then its temporaries are removed whose lock this process takes
// itself, the name still naming what it locked and no journal of their set being there. Every write
// through a temporary file does this first in the folder it writes. A link at folder's own name is
// not followed. A set is recovered only under the folder's lock where there is one; when another
// writer holds it the set waits for the next write.
void RemoveStaleTemporaries(const std::string &folder);

// Where the publisher's notes go: what recovery left as it was and why (a journal too large, of an
// earlier version, one that asks for more than its writer could do, an earlier file kept aside
// because something else took its name) and why writers of a folder do not take turns, each once in
// a process until the sink is set again. By default each is one line on standard error; the program
// sends them to its error log.
void SetResultSetNotes(std::function<void(const std::string &note)> sink);
// Where a note that a set of this user's own is left as it is (its journal moved, replaced or
// unreadable, what its files hold not to be told) also goes, as one line in a user's words, while a
// caller listens (a headless run says it on standard error); null stops.
void SetOwnSetLeftListener(std::function<void(const std::string &line)> listener);

// Test hook: from now on, a Publish of a result set or the recovery of one (RemoveStaleTemporaries)
// ends the process with SIGKILL right before the step-th call, counted from this call, that
// changes what the result folder holds: the making of the folder's lock file, each step of its
// replacement (the fresh file, its claim, the temporary name's removal, the rename, each claim
// removed), the creation, the lock and the write of a journal, each earlier file kept aside, each
// new file's second name and each file put in place, the mark of a roll-back, each earlier file put
// back or removed, each new file or temporary removed, each journal removed (a sync changes nothing
// that a later run sees after a kill). As a kill at that moment would; 0 turns it off. For a child
// process that a test forks.
void KillPublishingAt(unsigned step);
// Test hook: called with the number of each such step (counted from this call) before it is
// taken, and with 0 when a result folder is found locked (or its lock file claimed) by another
// writer and the publisher starts to wait for it. Null turns it off. For a child process that a
// test forks.
void SetPublishingHook(std::function<void(unsigned step)> hook);
// Test hook: how long the folder's lock is waited for, in place of kResultFolderLockWaitMs.
void SetResultFolderLockWait(uint32_t ms);
// Test hook: from now on the publisher works as on a file system that can neither exchange two
// names nor link a second name to a file (as some network and removable ones): an earlier file is
// kept aside by renaming it instead of linking it.
void SimulateFileSystemWithoutLinks(bool on);

} // namespace platform
