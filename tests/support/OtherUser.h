#pragma once
// Work done as other users of the machine, in child processes that give up root: two user ids that
// share one group, as colleagues sharing a folder do. The ids need no accounts (no user is made or
// left behind); tests skip where the process is not root. Tests that need the user and group
// databases themselves (a user's private group, a group shared with a colleague) make real accounts
// for the length of the test with TemporaryAccounts.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// Makes a file of the first user at path, holding bytes, that the others may only read (mode 0644),
// and lets everyone enter its folder; false when it cannot.
inline bool MakeFileOthersMayOnlyRead(const std::string &path, const std::string &bytes,
                                      const SharedGroupUsers &users)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        ::close(fd);
    return written && ::chmod(folder.c_str(), 0755) == 0 &&
           ::chown(path.c_str(), users.first, users.group) == 0 && ::chmod(path.c_str(), 0644) == 0;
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

// Waits at most limit for a child: its exit status, or 128 + signal; -1 when it ran past the limit
// (it is killed then) or is no child of ours.
inline int ChildStatusWithin(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A child process, running as a user, that holds what it takes until released: take runs in the
// child and calls hold() while it holds (a lock, an open file); hold() tells the parent and returns
// once the parent releases the child or goes, so that take's own objects let go as it returns. A
// child that fails before it holds, or that is never released, ends the test's wait all the same.
class HeldAsUser
{
  public:
    HeldAsUser(uid_t uid, gid_t gid, const std::function<bool(const std::function<bool()> &hold)> &take)
    {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = StartAsUser(uid, gid, [&] {
            ::close(ready[0]);
            ::close(release[1]);
            const std::function<bool()> hold = [&] {
                char byte = 0;
                return ::write(ready[1], "r", 1) == 1 && ::read(release[0], &byte, 1) >= 0;
            };
            return take(hold) ? 0 : 1;
        });
        // Only the child keeps the other ends: its end ends the parent's read and the parent's its own.
        ::close(ready[1]);
        ::close(release[0]);
        m_ready = ready[0];
        m_release = release[1];
    }
    ~HeldAsUser() { Release(); }
    HeldAsUser(const HeldAsUser &) = delete;
    HeldAsUser &operator=(const HeldAsUser &) = delete;

    // Waits (at most a minute) until the child holds; false when it failed first.
    bool Holds()
    {
        if (m_ready < 0)
            return m_holds;
        pollfd p{m_ready, POLLIN, 0};
        char byte = 0;
        m_holds = ::poll(&p, 1, 60000) == 1 && ::read(m_ready, &byte, 1) == 1;
        ::close(m_ready);
        m_ready = -1;
        return m_holds;
    }

    // Lets the child end; its exit status (0 when it held), -1 when it had to be killed.
    int Release()
    {
        if (m_ready >= 0)
            ::close(m_ready);
        m_ready = -1;
        if (m_release >= 0)
            ::close(m_release);
        m_release = -1;
        if (m_pid > 0)
            m_status = ChildStatusWithin(m_pid, std::chrono::seconds(30));
        m_pid = -1;
        return m_status;
    }

  private:
    pid_t m_pid = -1;
    int m_ready = -1;
    int m_release = -1;
    bool m_holds = false;
    int m_status = -1;
};

// Runs the program argv[0] as uid with gid as its only group, with exactly the environment env
// ("NAME=value"), for at most limit: its exit status (-1 when it ran past the limit and was
// killed), its standard output and error in output.
inline int RunProgramAsUser(uid_t uid, gid_t gid, std::vector<std::string> argv, std::vector<std::string> env,
                            std::string &output, std::chrono::seconds limit = std::chrono::seconds(60))
{
    std::vector<char *> args, envp;
    for (std::string &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = StartAsUser(uid, gid, [&] {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execve(args[0], args.data(), envp.data());
        return 127;
    });
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline || ::poll(&p, 1, 100) < 0)
            break;
        if (p.revents == 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return ChildStatusWithin(pid, std::max(left, std::chrono::seconds(1)));
}

// Real accounts and groups in the system's databases, made with groupadd and useradd under names
// no other test uses (the process id and a count), and removed with userdel and groupdel when the
// guard goes, also when the test fails or skips. Each tool gets a minute, waiting its turn at the
// databases' lock while other tests change them.
class TemporaryAccounts
{
  public:
    // Why accounts cannot be made here, or "" when they can.
    static std::string CannotMake()
    {
        if (::geteuid() != 0)
            return "making accounts needs root";
        for (const char *tool : {kUserAdd, kUserDel, kGroupAdd, kGroupDel})
            if (::access(tool, X_OK) != 0)
                return std::string(tool) + " is missing";
        return "";
    }

    TemporaryAccounts() = default;
    ~TemporaryAccounts()
    {
        for (auto user = m_users.rbegin(); user != m_users.rend(); ++user)
            Run({kUserDel, *user});
        for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group)
            Run({kGroupDel, *group});
    }
    TemporaryAccounts(const TemporaryAccounts &) = delete;
    TemporaryAccounts &operator=(const TemporaryAccounts &) = delete;

    // A new group with no members; its id, or (gid_t)-1 when it could not be made.
    gid_t AddGroup()
    {
        const std::string name = NewName('g');
        if (Run({kGroupAdd, name}) != 0)
            return static_cast<gid_t>(-1);
        m_groups.push_back(name);
        const struct group *made = ::getgrnam(name.c_str());
        return made ? made->gr_gid : static_cast<gid_t>(-1);
    }

    // A new account whose primary group is group, listed as a member of each of others, with home
    // as its home in the user database (nothing is made there); its id, or (uid_t)-1.
    uid_t AddUser(gid_t group, const std::vector<gid_t> &others = {},
                  const std::string &home = "/nonexistent")
    {
        const std::string name = NewName('u');
        std::vector<std::string> args = {
            kUserAdd, "-M", "-N", "-l", "-s", "/usr/sbin/nologin", "-d", home, "-g", std::to_string(group)};
        std::string members;
        for (gid_t other : others) {
            const struct group *entry = ::getgrgid(other);
            if (!entry)
                return static_cast<uid_t>(-1);
            members += (members.empty() ? "" : ",") + std::string(entry->gr_name);
        }
        if (!members.empty()) {
            args.push_back("-G");
            args.push_back(members);
        }
        args.push_back(name);
        if (Run(args) != 0)
            return static_cast<uid_t>(-1);
        m_users.push_back(name);
        const struct passwd *made = ::getpwnam(name.c_str());
        return made ? made->pw_uid : static_cast<uid_t>(-1);
    }

  private:
    static constexpr const char *kUserAdd = "/usr/sbin/useradd";
    static constexpr const char *kUserDel = "/usr/sbin/userdel";
    static constexpr const char *kGroupAdd = "/usr/sbin/groupadd";
    static constexpr const char *kGroupDel = "/usr/sbin/groupdel";

    // A name no account or group has yet.
    std::string NewName(char kind)
    {
        for (;;) {
            const std::string name = "vtest" + std::to_string(::getpid()) + kind + std::to_string(m_count++);
            if (!::getpwnam(name.c_str()) && !::getgrnam(name.c_str()))
                return name;
        }
    }

    // Runs a tool quietly; its exit status, or -1. The tools give up at once while another holds the
    // database's lock (status 1 for the users' file, 10 for the groups'), as tests running side by
    // side do: they are tried again for a while.
    static int Run(const std::vector<std::string> &args)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const int status = RunOnce(args);
            if ((status != 1 && status != 10) || std::chrono::steady_clock::now() > deadline)
                return status;
            ::usleep(100 * 1000);
        }
    }

    static int RunOnce(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char *noEnvironment[] = {nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), noEnvironment);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? ChildStatusWithin(pid, std::chrono::seconds(60)) : -1;
    }

    std::vector<std::string> m_users;
    std::vector<std::string> m_groups;
    int m_count = 0;
};

} // namespace vantelis::test
