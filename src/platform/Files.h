#pragma once
// File and folder services. Paths use '/'; every function also accepts '\' as a separator.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace platform {

// Converts '\' separators to '/'.
std::string NormalizePath(const std::string &path);

bool FileExists(const std::string &path);   // a regular file
bool FolderExists(const std::string &path); // a directory
// Makes one folder level; true when it exists afterwards.
bool MakeFolder(const std::string &path);
// Makes one folder level; true only when this call made it (an existing folder gives false).
bool MakeNewFolder(const std::string &path);
// Bytes free to the caller on the file system holding path; false with the system error code.
bool FreeDiskBytes(const std::string &path, uint64_t &bytes, int &errorCode);
bool CopyFile(const std::string &from, const std::string &to, bool failIfExists);
// Fails when to exists: a rename never replaces a file.
bool RenameFile(const std::string &from, const std::string &to);
bool DeleteFile(const std::string &path);
// Size in bytes, or -1 when the file cannot be read.
int64_t FileSize(const std::string &path);
// Reads the whole file as bytes; false (and error text) when it cannot be read. Only a regular
// file (or a link to one) is read: a FIFO or a device is refused without blocking.
bool ReadWholeFile(const std::string &path, std::string &bytes, std::string *error = nullptr);
// Opens a file for reading as every reader here does: without blocking while it is opened (a FIFO
// without a writer answers at once), and only a regular file or a link to one; the descriptor is
// then made blocking and fstat's record of it put in info. -1 otherwise, with notAFile true when
// something other than a regular file stands at path, false (errno set) when it cannot be opened.
int OpenRegularForReading(const std::string &path, struct stat &info, bool &notAFile);
// Reads what is left behind fd into bytes (reserving reserve bytes first); false with errno set.
bool ReadAllFrom(int fd, std::string &bytes, size_t reserve = 0);
// Opens a regular file for reading ("rb"); null (and error text) for anything else. A FIFO or a
// device named like a file is refused without blocking.
std::FILE *OpenRegularFile(const std::string &path, std::string *error = nullptr);
// What stands at path when it is not a regular file, for messages: "a FIFO", "a folder", "a device",
// "a socket", or for a link "a symbolic link" (own name only) or "a symbolic link to a FIFO", "a
// symbolic link to nothing" and the like (its target). Empty when path names a regular file (through
// a link, when followed) or nothing at all.
std::string NotAFileKind(const std::string &path, bool followLink = true);
// The same words for a mode already read ("a FIFO", "a folder", …; "not a file" for any other kind
// that is not a regular file); empty for a regular file.
const char *KindOfMode(mode_t mode);
// Opens a file for appending (made when missing), the way readers open files: without blocking, a
// regular file only, and never through a link at its own name, so that a log placed in a folder
// others can write never lands in a file outside it nor waits on a FIFO. The descriptor is
// close-on-exec; -1 with the error text on failure. When the name holds a link, a FIFO, a device,
// a socket or a folder, notAFile (when given) says which, as NotAFileKind words it.
int OpenForAppend(const std::string &path, std::string *error = nullptr, std::string *notAFile = nullptr);
// The same as a stream ("ab"); null on failure.
std::FILE *OpenFileForAppend(const std::string &path, std::string *error = nullptr,
                             std::string *notAFile = nullptr);
// What stopped a write through a temporary file, beside its error text, so that a caller that
// words its own message by it never reads the text. Each names the step that failed, in the order
// the steps are taken; the text of each is given.
enum class WriteFailure
{
    None,
    InvalidPath,     // no file name: "<writer>() : invalid file path '<path>'"
    NotARegularFile, // a folder stands at the name: "<writer>() : '<path>' is a folder"
    NameTaken,       // the name of a file that must be new is taken (AtomicCreate): before the
                     // write "<writer>() : cannot create '<path>': it exists", or at its final rename
                     // "<writer>() : cannot rename '<temp>' to '<path>': File exists"
    NotAllowed,      // the file's mode or owner forbids writing it: "<writer>() : cannot open
                     // '<path>' for writing: its mode or owner does not allow it"
    CannotCreate,    // the temporary file cannot be made, whatever the reason (a missing folder,
                     // no permission, no room): "<writer>() : cannot create '<temp>': <reason>"
    CannotWrite,     // the temporary file was made but its bytes could not be written or flushed:
                     // "<writer>() : cannot write '<temp>': <reason>" or "... cannot flush ..."
    NoSpace,         // as CannotWrite, because the disk, the user's quota or the file-size limit
                     // is full (ENOSPC, EDQUOT, EFBIG)
    CannotRename,    // the finished file cannot be renamed into place, also when a folder took its
                     // name meanwhile: "<writer>() : cannot rename '<temp>' to '<path>': <reason>"
};

// Writes bytes to a temporary file beside path, flushes it to disk and renames it over path.
// On any failure path is left exactly as it was and the temporary file is removed; failure (when
// given) says what failed, and is None after a success.
bool AtomicReplace(const std::string &path, std::string_view bytes, std::string *error = nullptr,
                   WriteFailure *failure = nullptr);
// The same for encoded image bytes, written as they are without a copy.
inline bool AtomicReplace(const std::string &path, const std::vector<unsigned char> &bytes,
                          std::string *error = nullptr, WriteFailure *failure = nullptr)
{
    return AtomicReplace(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                         error, failure);
}
// As AtomicReplace, for files that must never be written over: the complete temporary file is
// published with a rename that fails when path exists (also when it appeared meanwhile). A
// symbolic link at path takes the name too; it is never written through. On failure errno tells
// why, EEXIST when the name is taken; nothing is left behind.
bool AtomicCreate(const std::string &path, std::string_view bytes, std::string *error = nullptr,
                  WriteFailure *failure = nullptr);

// Result files (montages, reports, videos, the tools' run files) are written like AtomicReplace,
// with one difference: a symbolic link at path is itself replaced by the new regular file, and
// the file it points to is left untouched (as "sed -i" does). Settings files, which a user may
// link on purpose, go through AtomicReplace, which writes the link's target.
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
// A set is recognisable on disk: its temporaries share one suffix (".<name>.tmp<pid>_<n>"), and
// while a set of several files is published a journal (".<pid>_<n>.publishing") lists its names,
// and each earlier file is kept aside as ".<name>.was<pid>_<n>" until every new file is in place.
// A run killed part-way leaves the journal: the next write in that folder (RemoveStaleTemporaries)
// completes the set, or, when a file cannot be put in place, puts every earlier file back. An
// earlier file kept aside is never removed before its set is complete.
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
    // the set's journal cannot be written) and failedPath (when given) names the file that
    // failed; no file of the set has changed.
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

// A temporary name beside path: "." + name + ".tmp" + process id + "_" + a number unique in the
// process. A temporary whose writer has ended is stale.
std::string TemporaryNameBeside(const std::string &path);
// Finishes what writers that are gone left in folder: a result set whose journal is there is
// completed or put back as it was (above), then the temporaries of any name are removed, those
// whose writer's process has ended and whose lock nobody holds (a killed run's). A temporary folder
// (a file staged by its writer) goes with the file of that name in it, unless its writer holds a
// lock on the folder likewise. An earlier file kept aside by a set is never removed here. Every
// write through a temporary file does this first in the folder it writes. A link at folder's own
// name is not followed.
void RemoveStaleTemporaries(const std::string &folder);
// Whether the mode and owner of a file let this user write it. Privileges that override the mode
// (root) are not counted: an in-place write of a read-only result file fails for every user.
bool ModeAllowsWriting(const struct stat &info);

// Writes through a temporary file beside path ("." + name + ".tmp" + process id + "_" + number),
// which its writer keeps locked until the rename. Every replace first removes the temporaries in
// path's folder whose writer is gone (its process ended, as after a kill, and nobody holds its
// lock).
//
// A file the user may not write by its mode and owner (a read-only file, one of another user) is
// refused as an in-place write would be: the check does not rely on the caller's privileges, so
// root is refused too. A file whose mode lets us write it is replaced keeping its group and mode;
// the writer becomes its owner unless the system lets the owner be kept (root).
// Failures to create the temporary file or to open the target for writing give an error text
// starting "AtomicReplace() : cannot create" or "AtomicReplace() : cannot open"; a caller tells
// them from the others by the WriteFailure beside the text, never by the text.

// Test hook: makes the next AtomicReplace (or CopyFile) fail at the given step, as a
// full disk or a failing device would. Create: the temporary file cannot be made; Write: half the
// bytes reach the temporary file; Flush: the flush to disk fails; Rename: the final rename fails.
enum class ReplaceFailurePoint
{
    None,
    Create,
    Write,
    Flush,
    Rename,
};
// With after > 0 the failure comes at the (after + 1)th replace that reaches that step.
void FailNextReplaceAt(ReplaceFailurePoint point, unsigned after = 0);

// Test hook: the next Publish of a result set ends the process with SIGKILL at its step-th change
// on disk (1 = the first: the journal written, then each earlier file kept aside, each file put in
// place, each earlier file removed, the journal removed), as a kill at that moment would; 0 turns
// it off. For a child process that a test forks.
void KillPublishingAt(unsigned step);
// Test hook: from now on the publisher works as on a file system that can neither exchange two
// names nor link a second name to a file (as some network and removable ones): an earlier file is
// kept aside by renaming it instead of linking it.
void SimulateFileSystemWithoutLinks(bool on);

// A write that hits the file-size limit fails with EFBIG instead of ending the process: called
// once at start-up, before any file is written.
void IgnoreFileSizeLimitSignal();

// Case-insensitive '*' and '?' match of a whole name. A trailing ".*" also matches a name without
// an extension, so "*.*" matches every name.
bool WildcardMatch(const std::string &pattern, const std::string &name);

struct DirEntry
{
    std::string name; // file name only
    bool isFolder = false;
};
// The order of names in every folder listing, as the Windows file system listed them: bytes
// compared with ASCII letters folded to upper case (so "_" sorts after letters), names equal but
// for case in byte order.
bool NameLess(const std::string &a, const std::string &b);
// Entries of folder whose names match pattern (ignoring case), in NameLess order, without "." and
// "..". Empty when the folder cannot be read.
std::vector<DirEntry> ListFolder(const std::string &folder, const std::string &pattern = "*");
// Full path of the entry of folder whose name equals name ignoring case (an exact match wins);
// empty when there is none. name may hold several levels ("Default/Vantelis.ini"), each matched
// ignoring case.
std::string FindFileIgnoringCase(const std::string &folder, const std::string &name);

} // namespace platform
