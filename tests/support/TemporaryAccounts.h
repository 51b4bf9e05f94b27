#pragma once
// Acting as a user with the groups a test chooses, as a member of a group does whose own primary
// group is another one; the accounts are made for the test by TemporaryAccounts (OtherUser.h).
#include "support/OtherUser.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vantelis::test {

// A user as a process runs as one: its user id, its primary group and its supplementary groups.
struct UserInGroups
{
    uid_t uid = 0;
    gid_t primary = 0;
    std::vector<gid_t> groups;
};

// A group of count members, each an account whose primary group is one of its own (as user private
// groups make them) and which is listed among the group's members; false when they could not be made.
inline bool AddSharedGroup(TemporaryAccounts &accounts, size_t count, gid_t &group,
                           std::vector<UserInGroups> &members)
{
    group = accounts.AddGroup();
    if (group == static_cast<gid_t>(-1))
        return false;
    for (size_t i = 0; i < count; ++i) {
        const gid_t own = accounts.AddGroup();
        const uid_t uid =
            own == static_cast<gid_t>(-1) ? static_cast<uid_t>(-1) : accounts.AddUser(own, {group});
        if (uid == static_cast<uid_t>(-1))
            return false;
        members.push_back({uid, own, {own, group}});
    }
    return true;
}

// Starts work in a child process running as user; the child's exit status is work's result, 125
// when it could not become that user. Returns the child's id.
inline pid_t StartAsUserInGroups(const UserInGroups &user, const std::function<int()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.primary) != 0 ||
            ::setuid(user.uid) != 0)
            ::_exit(125);
        ::_exit(work());
    }
    return pid;
}

// Runs work as StartAsUserInGroups does and waits for it: its exit status (or 128 + a signal's
// number), with what work put in said handed back in said.
inline int RunAsUserInGroups(const UserInGroups &user, const std::function<int(std::string &said)> &work,
                             std::string &said)
{
    said.clear();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t pid = StartAsUserInGroups(user, [&] {
        ::close(pipeEnds[0]);
        std::string text;
        const int status = work(text);
        const bool told = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return told ? status : 124;
    });
    ::close(pipeEnds[1]);
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether user may open path for reading and writing; what it reads there goes to text.
inline bool MayReadAndWrite(const UserInGroups &user, const std::string &path, std::string &text)
{
    return RunAsUserInGroups(
               user,
               [&](std::string &read) {
                   const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                   if (fd < 0)
                       return 1;
                   char buffer[4096];
                   for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                       read.append(buffer, static_cast<size_t>(got));
                   ::close(fd);
                   return 0;
               },
               text) == 0;
}

} // namespace vantelis::test
