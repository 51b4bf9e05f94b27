#pragma once
// The access a file that replaces another keeps. A stored file (a user's settings, a profile) lets
// the people read and write it who could read and write the file it replaces, in a folder a group
// shares as much as in the user's own. A result keeps only what this user's own earlier file gave,
// since anyone who may write the folder may have put the earlier file there.
#include <string>
#include <sys/stat.h>

namespace platform {

// Gives fd, a new regular file this process made (a temporary), the access of the earlier file
// (earlier: its fstat), as GiveEarlierAccess does.
//
// Refused, false with why (the reason, without the file's path), when any user would then read or
// write less or more than before, by the read and write bits of the owner, the group and the others:
// - the earlier owner, who now gets the group's bits where the account database shows it a member
//   of the group (its primary group, or a group a log-in gives it: listed among the group's
//   members) and the others' bits where it does not. One the database does not show to be a member
//   (no account, not listed) may be one all the same, so both must give it the owner's access.
//   Root's own access never changes.
// - the writer, who had the group's or the others' bits by this process's groups and now has the
//   owner's.
// - everyone else: where the group cannot be kept (the writer is not a member), the group's bits
//   must give what the others' give, so that neither group's members lose or gain access.
// A mode whose permission bits cannot be set is refused as such. Only the mode's bits count: named
// entries of an access control list are neither read nor carried over.
// A refused fd is left as it is: the caller removes it and keeps the earlier file.
bool KeepEarlierAccess(int fd, const struct stat &earlier, std::string &why);

// "'name'" for uid's account, "user id 1234" where the user database lists none: a user as a
// message names one.
std::string UserText(uid_t uid);

// What GiveEarlierAccess did: the system's reason (0: none) for each part it could not give, and the
// mode it gave (without a set-id bit whose owner or group it could not keep).
struct GivenAccess
{
    int statError = 0;
    int ownerError = 0;
    int groupError = 0;
    int modeError = 0;
    mode_t mode = 0;
};
// Gives fd the earlier file's group and mode, and its owner where the system allows it (root), without
// the checks of KeepEarlierAccess (which gives it so, then checks): the user's own settings, and a
// result that replaces a file whose access it may take (GiveResultAccess), keep what can be kept; the
// writer becomes the owner where no other is kept.
GivenAccess GiveEarlierAccess(int fd, uid_t owner, gid_t group, mode_t earlierMode);

// The file at a result's name when the result was staged.
struct EarlierResult
{
    bool existed = false; // false: none (or a link, replaced as a name)
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};
// Gives fd, a complete new result about to be renamed into the open folder, its access. It takes the
// earlier file's group and mode only from a file of this user's own (root: also from one of a user who
// could have replaced root's result, the folder's owner or, without a sticky bit, a member of the group
// the folder lets write with its file in that group, and gives it back to that user), and lets
// others write it only where the earlier file and a new file there both would; a group that cannot be
// kept gets no more than a new file gives the group. Another user's earlier file, which that user may
// have put there for this, lends no mode: the result gets what a file made there gets (the umask, or
// the folder's default access control list: detail::GiveNewFileAccess), and only where that file is in
// the group the folder lets write without the sticky bit (whose members may replace it anyway), that
// group.
void GiveResultAccess(int folder, int fd, const EarlierResult &earlier);

} // namespace platform
