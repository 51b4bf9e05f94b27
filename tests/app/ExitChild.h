#pragma once
// The program with an operator added (tests/program/ExitWhileScriptWaitsChild.cpp), run as a child
// process: how it ends after its operator chose File > Exit, which only shows from outside.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vantelis::test {

// The program with its File > Exit operator, built beside the program file.
inline std::string ExitChildPath()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/vantelis_exit_child";
}

// What the operator prints on standard error as it chooses File > Exit.
inline constexpr const char *kExitChosen = "exit-child: choosing File > Exit";

struct Ended
{
    bool inTime = false; // ended by itself before the deadline
    int exitCode = -1;
    std::string output; // standard output and standard error
};

// Runs the child with env entries ("NAME=value") replacing those of this process. A child still
// running at the deadline (limit from its start, or exitLimit from the moment its operator chose File
// > Exit, whichever comes first) is killed.
inline Ended RunExitChild(const std::vector<std::string> &env, std::chrono::seconds limit,
                          std::chrono::seconds exitLimit = std::chrono::seconds::max())
{
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string &change : env)
            replaced =
                replaced || entry.substr(0, entry.find('=') + 1) == change.substr(0, change.find('=') + 1);
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::string program = ExitChildPath();
    std::vector<char *> argv{program.data(), nullptr};
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Ended ended;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return ended;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return ended;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool exitSeen = false;
    bool open = true;
    int status = 0;
    // The process has ended when it can be waited for: a program it started may hold its output.
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (open && ::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0) {
                ended.output.append(buffer, static_cast<size_t>(got));
                if (!exitSeen && ended.output.find(kExitChosen) != std::string::npos) {
                    exitSeen = true;
                    if (exitLimit < limit)
                        deadline = std::min(deadline, std::chrono::steady_clock::now() + exitLimit);
                }
                continue;
            }
            open = got < 0 && errno == EINTR;
        } else if (!open) {
            ::usleep(100000);
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended.inTime = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    // What it wrote before it ended, without waiting for a program it left holding the pipe.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; open && (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        ended.output.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
}

} // namespace vantelis::test
