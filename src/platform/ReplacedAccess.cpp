#include "platform/ReplacedAccess.h"

#include "platform/AccountLookup.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

struct UserEntry
{
    bool known = false;
    std::string name;
    gid_t primary = 0;
};

UserEntry UserOf(uid_t uid)
{
    UserEntry user;
    std::vector<char> buffer;
    struct passwd entry, *found = nullptr;
    if (LookUpWithBuffer(
            buffer, [&](char *data, size_t size) { return ::getpwuid_r(uid, &entry, data, size, &found); }) ==
            0 &&
        found) {
        user.known = true;
        user.name = found->pw_name;
        user.primary = found->pw_gid;
    }
    return user;
}

std::string GroupText(gid_t gid)
{
    std::vector<char> buffer;
    struct group entry, *found = nullptr;
    const int err = LookUpWithBuffer(
        buffer, [&](char *data, size_t size) { return ::getgrgid_r(gid, &entry, data, size, &found); });
    return err == 0 && found ? "'" + std::string(found->gr_name) + "'" : "group id " + std::to_string(gid);
}

// Whether the account database shows uid a member of gid: its primary group, or one of the groups a
// log-in gives the user (those listing it as a member; a directory service's own answer where one
// serves the accounts). A user it does not know cannot be shown to be one.
bool ShownMember(uid_t uid, gid_t gid)
{
    const UserEntry user = UserOf(uid);
    if (!user.known)
        return false;
    if (user.primary == gid)
        return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(user.name.c_str(), user.primary, groups.data(), &count) >= 0)
            return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
        if (count <= static_cast<int>(groups.size()) || groups.size() >= 65536)
            return false;
        groups.resize(static_cast<size_t>(count));
    }
}

// The read and write bits of one class of the mode: 6 owner, 3 group, 0 others.
unsigned ReadWrite(mode_t mode, int shift)
{
    return (static_cast<unsigned>(mode) >> shift) & 6u;
}

std::string AccessWords(unsigned bits)
{
    switch (bits) {
    case 6:
        return "read and write";
    case 4:
        return "read";
    case 2:
        return "write";
    default:
        return "no";
    }
}

// "lose write access", "gain read access", "lose read and gain write access".
std::string ChangeWords(unsigned before, unsigned after)
{
    const unsigned lost = before & ~after, gained = after & ~before;
    std::string words;
    if (lost)
        words = "lose " + AccessWords(lost);
    if (gained)
        words += (words.empty() ? "gain " : " and gain ") + AccessWords(gained);
    return words + " access";
}

// Whether this process has gid among its groups, as the system counts them when it checks access.
bool ProcessInGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

std::string Reason(int err)
{
    return err != 0 ? ErrnoText(err) : "the file system did not keep it";
}

} // namespace

std::string UserText(uid_t uid)
{
    const UserEntry user = UserOf(uid);
    return user.known ? "'" + user.name + "'" : "user id " + std::to_string(uid);
}

GivenAccess GiveEarlierAccess(int fd, uid_t owner, gid_t group, mode_t earlierMode)
{
    GivenAccess given;
    struct stat now;
    if (::fstat(fd, &now) != 0) {
        given.statError = errno;
        return given;
    }
    if (now.st_uid != owner || now.st_gid != group) {
        // Only root may give a file away; a member of the group may still give it the group.
        if (::fchown(fd, owner, group) != 0) {
            given.ownerError = errno;
            given.groupError = errno;
            if (now.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) == 0)
                given.groupError = 0;
        }
        if (::fstat(fd, &now) != 0) {
            given.statError = errno;
            return given;
        }
    }
    // A changed owner or group must not take on the earlier one's set-id bits.
    mode_t mode = earlierMode & 07777;
    if (now.st_uid != owner)
        mode &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != group)
        mode &= ~static_cast<mode_t>(S_ISGID);
    given.mode = mode;
    if ((now.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        given.modeError = errno;
    return given;
}

namespace {

// Whether the earlier file at a result's name may give the result its access: this user's own, whose
// mode only this user (or root) set. Root replaces a file for the one it belongs to there only where
// that user could have replaced root's result anyway: the folder's owner, or, where no sticky bit keeps
// each file its owner's, a member of the group the folder lets write (its file in that group, its
// membership shown by the account database). A file anyone else planted lends root nothing.
bool LendsItsAccess(const EarlierResult &earlier, const detail::WritersAccess &writers)
{
    const uid_t self = ::geteuid();
    if (earlier.owner == self)
        return true;
    return self == 0 && (earlier.owner == writers.folderOwner ||
                         (writers.group != static_cast<gid_t>(-1) && !writers.sticky &&
                          earlier.group == writers.group && ShownMember(earlier.owner, writers.group)));
}

} // namespace

void GiveResultAccess(int folder, int fd, const EarlierResult &earlier)
{
    detail::GiveNewFileAccess(folder, fd, 0666);
    struct stat asNew, info;
    if (!earlier.existed || ::fstat(fd, &asNew) != 0 || ::fstat(folder, &info) != 0)
        return;
    const detail::WritersAccess writers = detail::WritersOf(info);
    if (!LendsItsAccess(earlier, writers)) {
        // A colleague's file in the group the folder lets write leaves the name to that group, as a
        // set-group-id folder would: the group only, the mode stays a new file's. Not where the sticky
        // bit keeps each file its owner's: there the group could write what no member may replace.
        if (writers.group != static_cast<gid_t>(-1) && !writers.sticky && earlier.group == writers.group &&
            asNew.st_gid != writers.group)
            (void)::fchown(fd, static_cast<uid_t>(-1), writers.group);
        return;
    }
    // What a new file there would not let others write, the result does not either.
    const mode_t mode = earlier.mode & 0777 & ~(S_IWOTH & ~asNew.st_mode);
    const GivenAccess given = GiveEarlierAccess(fd, earlier.owner, earlier.group, mode);
    // The earlier group's bits were meant for that group: another gets no more than a new file gives it.
    struct stat now;
    if (given.statError == 0 && ::fstat(fd, &now) == 0 && now.st_gid != earlier.group &&
        (now.st_mode & S_IRWXG & ~asNew.st_mode) != 0)
        ::fchmod(fd, now.st_mode & 07777 & ~(S_IRWXG & ~asNew.st_mode));
}

bool KeepEarlierAccess(int fd, const struct stat &earlier, std::string &why)
{
    const uid_t owner = earlier.st_uid;
    const gid_t group = earlier.st_gid;
    const GivenAccess given = GiveEarlierAccess(fd, owner, group, earlier.st_mode);
    if (given.statError != 0) {
        why = "cannot read the new file's owner: " + ErrnoText(given.statError);
        return false;
    }
    const int ownerError = given.ownerError, groupError = given.groupError;
    const mode_t mode = given.mode;
    struct stat now;
    if (::fstat(fd, &now) != 0) {
        why = "cannot read the new file's mode: " + ErrnoText(errno);
        return false;
    }
    if ((now.st_mode & 0777) != (mode & 0777)) {
        why =
            "the new file cannot be given the mode " + ModeText(mode) + " (" + Reason(given.modeError) + ")";
        return false;
    }

    // The mode is the earlier one's: only who is the owner and what is the group may differ.
    const unsigned ownerBits = ReadWrite(mode, 6), groupBits = ReadWrite(mode, 3),
                   otherBits = ReadWrite(mode, 0);
    const std::string modeNote = " (mode " + ModeText(mode) + ")";

    // Everyone but the earlier owner and the new one: a group that cannot be kept changes what its
    // members and the new group's get, unless the group's bits give what everyone gets.
    if (now.st_gid != group && groupBits != otherBits) {
        why = "the new file cannot be given the group " + GroupText(group) + " (" + Reason(groupError) +
              "): its group would be " + GroupText(now.st_gid) + ", so the members of " + GroupText(group) +
              " would " + ChangeWords(groupBits, otherBits) + " and those of " + GroupText(now.st_gid) +
              " would " + ChangeWords(otherBits, groupBits) + modeNote;
        return false;
    }

    // The earlier owner now has the group's or the others' bits. Root reads and writes whatever the
    // mode says.
    if (now.st_uid != owner && owner != 0) {
        const bool member = ShownMember(owner, now.st_gid);
        // A member gets the group's bits; one not shown to be a member may be one all the same
        // (another database, a group given at log-in), so both must give what the owner had.
        unsigned changed = member ? groupBits : otherBits;
        if (!member && changed == ownerBits)
            changed = groupBits;
        if (changed != ownerBits) {
            const std::string who = UserText(owner);
            why =
                "the new file cannot be given to its owner " + who + " (" + Reason(ownerError) + "), and " +
                who + " would then " + ChangeWords(ownerBits, changed) +
                (member ? ": as a member of the group " + GroupText(now.st_gid) + " it has the group's access"
                        : ": the account database does not show it to be a member of the group " +
                              GroupText(now.st_gid)) +
                modeNote;
            return false;
        }
    }

    // The new owner (the writer) had the group's or the others' bits and now has the owner's.
    if (now.st_uid != owner && now.st_uid != 0) {
        const uid_t writer = now.st_uid;
        // This process's groups are what the system counted; for another writer (a file system
        // that gives new files another owner) the database says, and where it cannot show a
        // membership both bits must agree.
        unsigned before = otherBits;
        if (writer == ::geteuid() ? ProcessInGroup(group) : ShownMember(writer, group))
            before = groupBits;
        else if (writer != ::geteuid() && before == ownerBits)
            before = groupBits;
        if (before != ownerBits) {
            why = "the writer " + UserText(writer) + " would " + ChangeWords(before, ownerBits) +
                  " as the new file's owner" + modeNote;
            return false;
        }
    }
    return true;
}

} // namespace platform
