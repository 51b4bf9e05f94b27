#pragma once
// What the writers through a temporary file (Files.cpp) and the result publisher (ResultSet.cpp)
// share: the test failure points, the names no other process can share, who may open what writers
// leave in a folder, the "in use" lock of a temporary, and writing bytes whole. Not for callers
// outside src/platform.
#include "platform/Files.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::detail {

// Consumes the test failure point (FailNextReplaceAt) when it is the one asked for.
bool FailHere(ReplaceFailurePoint point);
// WriteAll with the test failure point Write (half the bytes, then ENOSPC).
bool WriteBytes(int fd, std::string_view bytes);
// NoSpace for a full disk, quota or file-size limit, else CannotWrite.
WriteFailure WriteFailureOf(int err);
void SetFailure(WriteFailure *failure, WriteFailure kind);

// The part of a temporary's, a kept file's or a journal's name that tells its writer: 16 hex digits
// from the system's random source, drawn anew for each temporary and each result set, so that no
// other process (in this process-id space or another, on this computer or another) shares it.
std::string UniqueSuffix();
enum class SuffixKind
{
    None,    // not a name of ours
    Earlier, // "<pid>_<n>", as the earlier version named them: its writer is told by its process
    Current, // UniqueSuffix(): its writer is told only by the lock it holds
};
SuffixKind KindOfSuffix(const std::string &suffix);
// The process id of an earlier version's suffix; 0 for any other.
pid_t TemporaryWriter(const std::string &suffix);

// Who may open what writers leave in a folder (temporaries, journals, the writers' lock file): only
// the folder's writers. The owner alone (0600) where only the owner may write the folder; the
// folder's group too (0660, that group) where the group may write it. A folder others may write
// gets the owner-alone mode, and no lock file at all.
struct WritersAccess
{
    mode_t fileMode = 0600;
    mode_t folderMode = 0700;             // a writer's own folder (a video staged by its writer)
    gid_t group = static_cast<gid_t>(-1); // the folder's group where it writes, else unchanged
    bool othersMayWrite = false;
    uid_t folderOwner = 0;
    gid_t folderGroup = 0;
    bool folderSetsGroup = false; // set-group-id folder: new files take its group
    bool sticky = false;          // only a file's owner and the folder's may remove or rename it
};
WritersAccess WritersOf(const struct stat &folder);
// Gives a file or folder made in the folder the writers' mode and group; root gives what it makes
// for the writers' bookkeeping (journals, the lock file) to the folder's owner with giveToOwner, so
// that the owner can finish what root left.
void GiveWritersAccess(int fd, const WritersAccess &access, bool isFolder = false, bool giveToOwner = false);
// Whether a file's mode and group let nobody but the folder's writers open it.
bool OnlyWritersMayOpen(const struct stat &file, const WritersAccess &access);
// The mode and group a new file gets once its temporary is complete: the mode as made with
// newFileMode under this process's umask, and the group a file made in that folder gets.
void GiveNewFileAccess(int fd, const WritersAccess &access, mode_t newFileMode);

// Makes a temporary "." + name + ".tmp" + UniqueSuffix() in dir (open for writing, close-on-exec,
// only the folder's writers may open it) and takes its "in use" lock: a write lock of its open file
// description (platform/WriteLock.h), which a network file system carries to its server. A sweeper
// removes a temporary only while it holds that lock itself and the name still names the file it
// locked; so the writer checks, once it holds the lock, that the name still names its file, and
// makes another when it does not. On a file system without locks the temporary is made unlocked,
// and no sweeper removes it. -1 with errno set; temp is the name made.
int CreateTemporary(int dir, const std::string &name, const WritersAccess &access, std::string &temp);
// The same for a file of a given name (a temporary of a result set, whose name carries the set's
// suffix, or a journal): made new, given the writers' access, locked and checked. -1 with errno set,
// EBUSY when a sweeper took it first.
int CreateLockedFile(int dir, const std::string &name, const WritersAccess &access);
// Whether name in dir names the file open as fd.
bool NamesFile(int dir, const std::string &name, int fd);

} // namespace platform::detail
