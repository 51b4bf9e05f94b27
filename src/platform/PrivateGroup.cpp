#include "platform/PrivateGroup.h"

#include "platform/AccountLookup.h"

#include <cerrno>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The account name of uid ("" when the user database has none).
std::string AccountName(uid_t uid)
{
    std::vector<char> buffer;
    struct passwd entry;
    struct passwd *found = nullptr;
    LookUpWithBuffer(buffer,
                     [&](char *data, size_t size) { return ::getpwuid_r(uid, &entry, data, size, &found); });
    return found && found->pw_name ? found->pw_name : "";
}

// Whether the account name stands for uid (the user's own name, or another name of the same id).
bool NameIsUser(const std::string &name, const std::string &userName, uid_t uid)
{
    if (!userName.empty() && name == userName)
        return true;
    std::vector<char> buffer;
    struct passwd entry;
    struct passwd *found = nullptr;
    LookUpWithBuffer(buffer, [&](char *data, size_t size) {
        return ::getpwnam_r(name.c_str(), &entry, data, size, &found);
    });
    return found && found->pw_uid == uid;
}

// An account other than uid's whose primary group is gid ("" when there is none). The walk of the
// accounts is one iteration for the whole process: it is never run by two threads at once.
std::string OtherAccountWithPrimaryGroup(gid_t gid, uid_t uid)
{
    static std::mutex walking;
    std::lock_guard<std::mutex> lock(walking);
    std::vector<char> buffer;
    std::string other;
    ::setpwent();
    for (;;) {
        struct passwd entry;
        struct passwd *found = nullptr;
        // An entry that does not fit is read again into the larger buffer.
        const int err = LookUpWithBuffer(
            buffer, [&](char *data, size_t size) { return ::getpwent_r(&entry, data, size, &found); });
        if (err != 0 || !found)
            break;
        if (found->pw_gid == gid && found->pw_uid != uid) {
            other = found->pw_name ? found->pw_name : std::to_string(found->pw_uid);
            break;
        }
    }
    ::endpwent();
    return other;
}

} // namespace

std::string WhyGroupIsShared(gid_t gid)
{
    std::vector<char> buffer;
    struct group entry;
    struct group *found = nullptr;
    const int err = LookUpWithBuffer(
        buffer, [&](char *data, size_t size) { return ::getgrgid_r(gid, &entry, data, size, &found); });
    const std::string number = std::to_string(static_cast<unsigned long long>(gid));
    if (err != 0 || !found)
        return "its group " + number + " is not in the group database";
    const std::string named = "its group '" + std::string(found->gr_name ? found->gr_name : number) + "'";
    const uid_t uid = ::geteuid();
    const std::string userName = AccountName(uid);
    for (char **member = found->gr_mem; member && *member; ++member) {
        if (!NameIsUser(*member, userName, uid))
            return named + " has the member '" + *member + "'";
    }
    const std::string other = OtherAccountWithPrimaryGroup(gid, uid);
    if (!other.empty())
        return named + " is the primary group of '" + other + "'";
    return std::string();
}

std::optional<std::string> OthersMayWrite(int fd, const struct stat &info)
{
    if ((info.st_mode & S_IWOTH) != 0)
        return std::string();
    if ((info.st_mode & S_IWGRP) == 0)
        return std::nullopt;
    // With an access list the group's bits are its mask: a user or group it names may write too.
    if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0 ||
        (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP))
        return std::string("an access list may let others write in it");
    const std::string shared = WhyGroupIsShared(info.st_gid);
    if (!shared.empty())
        return shared;
    return std::nullopt;
}

} // namespace platform
