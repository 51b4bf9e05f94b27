#pragma once
// Accounts and groups made in the machine's account database for one test (groupadd, useradd) and
// removed when it ends, also when it fails: for what only the database can show, such as a user's
// membership of a group. And acting as a user with the groups a test chooses, as a member of a
// group does whose own primary group is another one.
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

extern char **environ;

namespace vantelis::test {

// Runs program with args (no shell), its output to /dev/null; its exit status, -1 when it could not
// be run, 128 + the signal's number when a signal ended it.
inline int RunQuietly(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A user as a process runs as one: its user id, its primary group and its supplementary groups.
struct UserInGroups
{
    uid_t uid = 0;
    gid_t primary = 0;
    std::vector<gid_t> groups;
};

class TemporaryAccounts
{
  public:
    TemporaryAccounts() = default;
    TemporaryAccounts(const TemporaryAccounts &) = delete;
    TemporaryAccounts &operator=(const TemporaryAccounts &) = delete;
    ~TemporaryAccounts()
    {
        for (auto user = m_users.rbegin(); user != m_users.rend(); ++user)
            Retried({"/usr/sbin/userdel", *user});
        for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group)
            Retried({"/usr/sbin/groupdel", *group});
    }

    // Why accounts cannot be made here (or acted as: that too needs root), or "" when they can.
    static std::string CannotMakeAccounts()
    {
        if (::geteuid() != 0)
            return "making accounts needs root";
        for (const char *tool :
             {"/usr/sbin/useradd", "/usr/sbin/groupadd", "/usr/sbin/userdel", "/usr/sbin/groupdel"})
            if (::access(tool, X_OK) != 0)
                return std::string(tool) + " is missing";
        return "";
    }

    // A new group; false when it could not be made.
    bool AddGroup(gid_t &gid)
    {
        const std::string name = NextName("g");
        if (Retried({"/usr/sbin/groupadd", name}) != 0)
            return false;
        m_groups.push_back(name);
        struct group *entry = ::getgrnam(name.c_str());
        if (!entry)
            return false;
        gid = entry->gr_gid;
        return true;
    }

    // A new account without a home or a log-in, whose primary group is primary and which is listed
    // among the members of each of others; false when it could not be made.
    bool AddUser(gid_t primary, const std::vector<gid_t> &others, uid_t &uid)
    {
        const std::string name = NextName("u");
        std::vector<std::string> args = {
            "/usr/sbin/useradd", "-M", "-N", "-l", "-s", "/usr/sbin/nologin", "-g", std::to_string(primary)};
        if (!others.empty()) {
            std::string list;
            for (gid_t gid : others)
                list += (list.empty() ? "" : ",") + std::to_string(gid);
            args.insert(args.end(), {"-G", list});
        }
        args.push_back(name);
        if (Retried(args) != 0)
            return false;
        m_users.push_back(name);
        struct passwd *entry = ::getpwnam(name.c_str());
        if (!entry)
            return false;
        uid = entry->pw_uid;
        return true;
    }

    // A group of count members, each an account whose primary group is one of its own (as user
    // private groups make them) and which is listed among the group's members; false when they
    // could not be made.
    bool AddSharedGroup(size_t count, gid_t &group, std::vector<UserInGroups> &members)
    {
        if (!AddGroup(group))
            return false;
        for (size_t i = 0; i < count; ++i) {
            gid_t own = 0;
            uid_t uid = 0;
            if (!AddGroup(own) || !AddUser(own, {group}, uid))
                return false;
            members.push_back({uid, own, {own, group}});
        }
        return true;
    }

  private:
    // Names no other test run here can take at the same time.
    std::string NextName(const char *kind)
    {
        return std::string("vt") + kind + std::to_string(::getpid()) + "x" + std::to_string(m_made++);
    }

    // The tools give up at once when another holds the database's lock (status 1 for the users' file,
    // 10 for the groups'): tried again for a while.
    static int Retried(const std::vector<std::string> &args)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int status = RunQuietly(args);
            if ((status != 1 && status != 10) || std::chrono::steady_clock::now() > deadline)
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::vector<std::string> m_users, m_groups;
    unsigned m_made = 0;
};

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
