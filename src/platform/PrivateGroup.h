#pragma once
// Who besides the user may write a folder. On systems with user private groups every account has a
// group of its own and a login umask of 002, so folders that other programs make are 0775: writable
// by the user's group, which nobody else is in. Such a folder is as much the user's own as a 0755 one.
#include <optional>
#include <string>
#include <sys/types.h>

struct stat;

namespace platform {

// Why a process of another user may have group gid, "" when none may: its member list in the group
// database names nobody but the effective user, and no account but the user's has it as its primary
// group. A group the database does not know cannot be shown private. The accounts are walked only
// when the member list leaves the answer open; an account that the user database does not list
// (a directory that does not enumerate) is not seen.
std::string WhyGroupIsShared(gid_t gid);

// Whether anyone besides the folder's owner (and root) may add, remove or rename entries in the
// folder fd, whose status is info: nullopt when nobody may; else what lets others (empty when the
// mode says it all: everyone may write). The group may write only where it is a private group and no
// access list on the folder can give the write access to others.
std::optional<std::string> OthersMayWrite(int fd, const struct stat &info);

} // namespace platform
