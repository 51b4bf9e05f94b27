#pragma once
// What the writers through a temporary file and the result publisher share. Not for callers outside
// src/platform.
#include "platform/Files.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace platform::detail {

// Consumes the test failure point (FailNextReplaceAt) when it is the one asked for.
bool FailHere(ReplaceFailurePoint point);
// WriteAll with the test failure point Write (half the bytes, then ENOSPC).
bool WriteBytes(int fd, std::string_view bytes);
// NoSpace for a full disk, quota or file-size limit, else CannotWrite.
WriteFailure WriteFailureOf(int err);
void SetFailure(WriteFailure *failure, WriteFailure kind);

// The part of a temporary's, a kept file's or a journal's name that tells its writer: 16 hex digits
// from the system's random source, drawn anew for each, so that no other process anywhere shares it.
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

// Who may open a settings file's turn file, which the writers of a folder share: the owner alone
// (0600) where only the owner may write the folder; the folder's group too (0660, that group) where the
// group may write it. A folder others may write gets the owner-alone mode.
struct WritersAccess
{
    gid_t group = static_cast<gid_t>(-1); // the folder's group where it writes (0660), else unchanged (0600)
    bool othersMayWrite = false;
    uid_t folderOwner = 0;
    bool sticky = false; // only a file's owner and the folder's may remove or rename it
};
WritersAccess WritersOf(const struct stat &folder);
// Gives a lock file the writers' mode and group.
void GiveWritersAccess(int fd, const WritersAccess &access);
// An access control list as the system stores it in an extended attribute: a version, then entries of
// a tag, the permissions and an id, little-endian.
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                   kAclMask = 0x10, kAclOther = 0x20;
constexpr size_t kAclHeader = 4, kAclEntry = 8;
struct AclEntry
{
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
// The entries of the list the open file or folder fd holds in attribute ("system.posix_acl_access"
// or "system.posix_acl_default"), whole and of the known version; empty where it has none or it cannot
// be read (also where it grows between two reads, four times over).
std::vector<AclEntry> ReadAcl(int fd, const char *attribute);
// The list as the attribute stores it.
std::string EncodedAcl(const std::vector<AclEntry> &entries);
// Gives fd, a complete temporary about to be renamed into the open folder dir, what a file made there
// with newFileMode gets: that mode under this process's umask, or under dir's default access control
// list, whose entries it then has.
void GiveNewFileAccess(int dir, int fd, mode_t newFileMode);
// Whether the open file fd is provably this user's own: a regular file of this user's with one link.
bool OwnFile(int fd);

// Makes name new in dir, open for reading and writing, close-on-exec, 0600 whatever the umask (with
// access: given the writers' access). -1 with errno set.
int MakeNewFile(int dir, const std::string &name, const WritersAccess *access = nullptr, int flags = 0);
// Makes a temporary "." + name + ".tmp" + UniqueSuffix() in dir (MakeNewFile) and takes its "in use"
// lock (platform/WriteLock.h). A sweeper removes a temporary only while it holds that lock itself and
// the name still names the file it locked; so the writer checks, once it holds the lock, that the name
// still names its file, and makes another when it does not. On a file system without locks it stays
// unlocked, and no sweeper removes it. -1 with errno set; temp is the name made.
int CreateTemporary(int dir, const std::string &name, std::string &temp);
// The same for a file of a given name, made new, locked and checked. -1 with errno set, EBUSY when a
// sweeper took it first.
int CreateLockedFile(int dir, const std::string &name, const WritersAccess *access = nullptr);
// Whether name in dir names the file open as fd.
bool NamesFile(int dir, const std::string &name, int fd);
// Copies all of from (from its start) to the end of to; false with errno set.
bool CopyAll(int from, int to);
// Renames from to to in folder unless to is taken, also meanwhile (EEXIST).
bool RenameIfFree(int folder, const std::string &from, const std::string &to);
// The file a symbolic link at path names (path itself when it is none).
std::string ResolveLink(const std::string &path);

} // namespace platform::detail
