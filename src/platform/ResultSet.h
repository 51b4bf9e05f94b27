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
// does). Settings files, which a user may link on purpose, go through AtomicReplace, which writes
// the link's target. A result file is a set of one file (below): it takes the folder's lock too.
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
// folder"), and nothing is made through it. parent itself is the user's choice and is followed.
bool MakeResultFolder(const std::string &parent, const std::string &sub, std::string *why = nullptr);

// The files of one result (a montage and its small copy, with a report) replaced together. All
// files of a set lie in one folder, opened once (OpenResultFolder: never through a link at the
// folder's name) and worked on through its descriptor. Add writes each file whole to a temporary
// beside its name, with the checks and link rule of ReplaceResultFile; Publish puts them in place
// only once all are written. A failed Add, a Publish that fails part-way (the files already
// renamed go back as they were) or a set that is destroyed unpublished changes no file of the set
// and leaves no temporary behind.
//
// Writers take turns: Publish, and the recovery of a set a killed run left, hold an exclusive lock
// on the result folder itself (flock on its descriptor; nothing is made for it). A second writer
// waits for it at most ResultFolderLockWaitMs and then fails (FolderBusy) with a message naming the
// folder and, where the system lists it, the process that holds it. On a file system that cannot
// lock a folder at all (flock fails there for another reason than a holder) sets are published
// without it: each set's journal still lets a kill be recovered, but two writers may interleave.
//
// A set is recognisable on disk: its temporaries share one suffix (".<name>.tmp<pid>_<n>"), and
// while a set of several files is published a journal (".<pid>_<n>.publishing") says which way
// the set is going (forward, or being put back) and names each file with the identity (device and
// inode) of its new file and of the earlier file at its name; each earlier file is kept aside as
// ".<name>.was<pid>_<n>" until every new file is in place. Before the first step of a roll-back
// the journal is marked as putting back and synced. A run killed part-way leaves the journal: the
// next write in that folder (RemoveStaleTemporaries) completes a set that was going forward, or,
// when a file cannot be put in place, marks it and puts every earlier file back; a set marked as
// putting back is only ever put back. Completing and putting back remove no name but one that
// holds the journal's own new file, or a temporary or kept copy of the set; an earlier file kept
// aside is never removed before its set is complete, and is left under its kept name (logged) when
// something else took its name meanwhile. A journal larger than any set needs, one this user does
// not own, or one written by an earlier version whose direction cannot be told and whose files
// cannot all be told apart, is left as it is and logged.
class ResultSet
{
  public:
    ResultSet() = default;
    ~ResultSet();
    ResultSet(const ResultSet &) = delete;
    ResultSet &operator=(const ResultSet &) = delete;
    // False, with error and failure set, when the file cannot be written; the files added before
    // stay staged.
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
    // Publish flushes that file, gives it the earlier file's group and mode, and puts it in place
    // with the others. The same checks as Add; false with error and failure set.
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

    struct Staged
    {
        std::string path; // the file's name as given
        std::string name; // its name in the set's folder
        std::string temp; // its temporary's name in the set's folder
        int fd = -1;      // the temporary file (or a writer's folder), locked until it is published
        bool byWriter = false;
        bool existed = false; // an earlier file (not a link) stood at the name when it was staged
        unsigned owner = 0;   // that file's owner, group and mode, which the new file keeps
        unsigned group = 0;
        unsigned mode = 0;
        uint64_t device = 0; // the new file's identity, once it is known (at Publish)
        uint64_t inode = 0;
    };

  private:
    bool Stage(const std::string &path, const std::string_view *bytes, std::string *writerPath,
               std::string *error, WriteFailure *failure);
    bool Open(const std::string &path, std::string &name, std::string *error, WriteFailure *failure);
    void Close();

    std::vector<Staged> m_files;
    int m_dir = -1;       // the set's folder
    std::string m_folder; // its path as given, for messages
    std::string m_suffix; // "<pid>_<n>", shared by the set's temporaries
};

// How long Publish and the recovery wait for another writer's lock on a result folder.
constexpr uint32_t kResultFolderLockWaitMs = 10000;

// Finishes what writers that are gone left in folder: a result set whose journal is there is
// completed or put back as it was (above), then the temporaries of any name are removed, those
// whose writer's process has ended and whose lock nobody holds (a killed run's). A temporary folder
// (a file staged by its writer) goes with the file of that name in it, unless its writer holds a
// lock on the folder likewise. An earlier file kept aside by a set is never removed here. Every
// write through a temporary file does this first in the folder it writes. A link at folder's own
// name is not followed. A set is recovered only under the folder's lock; when another writer holds
// it the set waits for the next write.
void RemoveStaleTemporaries(const std::string &folder);

// Where the publisher's notes go: what recovery left as it was and why (a journal too large, of an
// earlier version, an earlier file kept aside because something else took its name), each once in
// a process until the sink is set again. By default each is one line on standard error; the program
// sends them to its error log.
void SetResultSetNotes(std::function<void(const std::string &note)> sink);

// Test hook: from now on, a Publish of a result set or the recovery of one (RemoveStaleTemporaries)
// ends the process with SIGKILL right before the step-th call, counted from this call, that
// changes what the result folder holds: the creation and the write of a journal, each earlier
// file kept aside, each file put in place, the mark of a roll-back, each earlier file put back or
// removed, each new file or temporary removed, each journal removed (a sync changes nothing that a
// later run sees after a kill). As a kill at that moment would; 0 turns it off. For a child
// process that a test forks.
void KillPublishingAt(unsigned step);
// Test hook: called with the number of each such step (counted from this call) before it is
// taken, and with 0 when a result folder is found locked by another writer and the publisher
// starts to wait for it. Null turns it off. For a child process that a test forks.
void SetPublishingHook(std::function<void(unsigned step)> hook);
// Test hook: how long the folder's lock is waited for, in place of kResultFolderLockWaitMs.
void SetResultFolderLockWait(uint32_t ms);
// Test hook: from now on the publisher works as on a file system that can neither exchange two
// names nor link a second name to a file (as some network and removable ones): an earlier file is
// kept aside by renaming it instead of linking it.
void SimulateFileSystemWithoutLinks(bool on);

} // namespace platform
