#pragma once
// File and folder services. Paths use '/'; every function also accepts '\' as a separator.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/WriteFailure.h"
// Result files and sets of them (ReplaceResultFile, ResultSet) are written by the publisher there.
#include "platform/ResultSet.h"

namespace platform {

// Converts '\' separators to '/'.
std::string NormalizePath(const std::string &path);

bool FileExists(const std::string &path);   // a regular file
bool FolderExists(const std::string &path); // a directory
// The folder makers, one for each thing a caller must know of the folder it gets:
// MakeFolder: a folder stands at path afterwards. Its last level, or with parents each missing level,
// is made (0777 under the umask) through the descriptor of the level above; levels found are taken as
// they are, links followed. False (errno set; why, when given, names the level: "cannot create
// '<level>': ...", "cannot open '<level>': ...", "'<level>' is a file, not a folder") when a level is
// missing (without parents: a folder above), cannot be made or is no folder.
bool MakeFolder(const std::string &path, std::string *why = nullptr, bool parents = false);
// (MakeResultFolder, platform/ResultSet.h: the same, where no level below its parent may be a link.)
// MakeOwnFolder: a new folder this call made, and its descriptor. Makes path (in the open folder dir;
// the folders above followed) with mode under the umask through its parent's descriptor and answers
// its descriptor only once proven the folder this call made: this user's, a folder, empty, born now
// (where the file system tells). Whatever another user put at the name is left as it is: -1, errno
// EEXIST, as for a name taken before; else the system's errno. A writer fills the new folder through
// this descriptor (WriteFileInFolder, MakeOwnFolder with it as dir).
int MakeOwnFolder(const std::string &path, mode_t mode = 0777, int dir = AT_FDCWD);
// OpenOwnFolder: a folder of this user's own at name in the open folder dir, found or made now (0777
// under the umask), and its descriptor; never through a link at name. -1 (errno EEXIST where something
// else stands there, another user's folder too) otherwise. System calls only: safe in a signal handler.
int OpenOwnFolder(int dir, const char *name);
// Test hook: called with MakeOwnFolder's path right after it made the folder (proven false) and once
// it is proven (true, before its descriptor is answered), as another user's work would come. Null
// turns it off; set only while no writer runs.
void SetFolderMadeHook(std::function<void(const std::string &path, bool proven)> hook);
// Writes bytes whole as name in the open folder dir: a temporary made there (0600, never through a
// link) is filled, flushed, given the new file's access (0666 under the umask) and renamed to name.
// Whatever stands at name (a link too) is replaced as a name, never written through; with mustBeNew
// the rename fails (errno EEXIST) when the name is taken instead. path names the file in error texts;
// failure (when given) says what failed, as for AtomicCreate. FailNextReplaceAt's points fail it too.
bool WriteFileInFolder(int dir, const std::string &name, const std::string &path, std::string_view bytes,
                       bool mustBeNew, std::string *error = nullptr, WriteFailure *failure = nullptr);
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
// Opens a regular file (or a link to one) for reading without blocking while it is opened (a FIFO
// answers at once), then makes it blocking, with its fstat in info. -1 otherwise: notAFile true for
// something other than a regular file, false (errno set) when it cannot be opened.
int OpenRegularForReading(const std::string &path, struct stat &info, bool &notAFile);
// Reads what is left behind fd into bytes (reserving reserve bytes first); false with errno set,
// or with errno EFBIG once more than most bytes are there (bytes then holds the first of them).
bool ReadAllFrom(int fd, std::string &bytes, size_t reserve = 0, size_t most = SIZE_MAX);

// Writes all of size bytes to fd, again after an interruption; false with errno set.
bool WriteAll(int fd, const char *data, size_t size);

// A descriptor closed when it goes (-1: none).
class ClosingFd
{
  public:
    explicit ClosingFd(int fd = -1) : m_fd(fd) {}
    ~ClosingFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ClosingFd(const ClosingFd &) = delete;
    ClosingFd &operator=(const ClosingFd &) = delete;
    // Handed on: the descriptor goes with the move (an assigned one's earlier goes to the other).
    ClosingFd(ClosingFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ClosingFd &operator=(ClosingFd &&other) noexcept { return std::swap(m_fd, other.m_fd), *this; }
    int get() const { return m_fd; }
    // Hands the descriptor to the caller, who closes it.
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};
// Whether the open folder dir holds no entry but "." and "..".
bool FolderIsEmpty(int dir);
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
// A mode's permission, set-id and sticky bits as four octal digits ("0644"), for messages.
std::string ModeText(mode_t mode);
// Whether two status records are of one file: the same device and inode.
bool SameFile(const struct stat &a, const struct stat &b);
// The append rule of every log: only a regular file of this user's own with one link is appended to,
// never through a link at its name, never blocking on a FIFO; another user's file stays its owner's
// whatever its mode, also for root. NotOwnLog: what stands at name in the open folder dir when it is not
// such a file, in words (kAnotherUsersFile, kFileOfSeveralNames, KindOfMode's); "" for this user's own
// file or nothing. System calls only.
inline constexpr const char *kAnotherUsersFile = "another user's file";
inline constexpr const char *kFileOfSeveralNames = "a file with another name";
const char *NotOwnLog(int dir, const char *name);
// Opens name in the open folder dir (AT_FDCWD: a path) for appending (with alsoRead for reading too),
// made when missing (0666 under the umask; made, when given, tells whether this call made it), under
// the append rule. Close-on-exec and blocking; -1 with errno (EPERM: something not this user's own
// stands there) otherwise. System calls only: safe in a signal handler.
int OpenOwnForAppend(int dir, const char *name, bool *made = nullptr, bool alsoRead = false);
// A log's rows go to a file of this user's own: name, or where something not this user's own stands
// there (NotOwnLog), the first of "<stem>.u<uid><extension>", "<stem>.u<uid>.2<extension>" ...
// ".<kLogNamesBeside>" ("Err_2024_03_07.u1000.log") that is this user's own file or can be made, so
// later rows go to the same one. own receives the name used (ENAMETOOLONG where it does not fit). -1,
// errno EEXIST, when every name is taken, else the system's errno. Safe in a signal handler.
inline constexpr unsigned kLogNamesBeside = 8;
int OpenOwnLog(int dir, const char *name, char *own, size_t ownSize, bool *made = nullptr);
// OpenOwnForAppend for a path, as a stream ("ab"), with no name beside it: null with the error text
// and errno on failure, and notAFile (when given) saying what stands at the name where it is not this
// user's own file (NotOwnLog's words; errno EPERM).
std::FILE *OpenFileForAppend(const std::string &path, std::string *error = nullptr,
                             std::string *notAFile = nullptr);
// Writes bytes to a temporary file beside path (TemporaryNameBeside, 0600 and locked as in use while
// it is written), flushes it to disk and renames it over path; a link at path is followed. On any
// failure path is left as it was and the temporary removed; failure (when given) says what failed
// (None after a success). Every replace first removes the temporaries in path's folder whose writer
// is gone (RemoveStaleTemporaries). A file the system does not let this process write (MayWriteFile)
// is refused; one it may is replaced keeping its group and mode, and its owner where the system lets
// it (root). Texts start "AtomicReplace() : cannot create" or "... : cannot open"; callers tell
// failures apart by the WriteFailure, never by the text.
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

// A temporary name beside path: "." + name + ".tmp" + 16 hex digits from the system's random source,
// which no other process shares. Its writer holds its write lock (platform/WriteLock.h) until it is
// renamed: a temporary whose lock nobody holds is stale.
std::string TemporaryNameBeside(const std::string &path);
// Whether this process may write the file name in the open folder dir (AT_FDCWD: a path), as the
// kernel answers it: access control lists, root and capabilities count.
bool MayWriteFile(int dir, const std::string &name);

// Test hook: makes the next AtomicReplace (or CopyFile, WriteFileInFolder) fail at the given step, as a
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
