#pragma once
// Work done as other users of the machine, in child processes that give up root: two user ids that
// share one group, as colleagues sharing a folder do. The ids need no accounts (no user is made or
// left behind); tests skip where the process is not root.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vantelis::test {

// Ids not given to any account here, found from a base upwards.
struct SharedGroupUsers
{
    uid_t first = 0;
    uid_t second = 0;
    gid_t group = 0;
};

// The reason the caller cannot act as other users, or "" when it can.
inline std::string CannotActAsOtherUsers()
{
    if (::geteuid() != 0)
        return "acting as other users needs root";
    return "";
}

inline SharedGroupUsers FreeUserIds()
{
    SharedGroupUsers users;
    uid_t id = 47000;
    auto nextFree = [&id] {
        while (::getpwuid(id) != nullptr || ::getgrgid(static_cast<gid_t>(id)) != nullptr)
            ++id;
        return id++;
    };
    users.group = static_cast<gid_t>(nextFree());
    users.first = nextFree();
    users.second = nextFree();
    return users;
}

// Starts work in a child process running as uid with gid as its group and only supplementary group;
// the child's exit status is work's result, 125 when it could not become that user. Returns the
// child's id.
inline pid_t StartAsUser(uid_t uid, gid_t gid, const std::function<int()> &work)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(125);
        ::_exit(work());
    }
    return pid;
}

// Waits for a child; its exit status, or 128 + signal.
inline int ChildStatus(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int RunAsUser(uid_t uid, gid_t gid, const std::function<int()> &work)
{
    return ChildStatus(StartAsUser(uid, gid, work));
}

} // namespace vantelis::test
