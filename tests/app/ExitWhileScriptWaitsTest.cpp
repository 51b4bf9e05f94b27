// File > Exit while the operator screen's guided analysis waits on its first screen: the process
// ends (a hang after main has returned is only visible from outside, so the program runs as a
// child process with a deadline) and the next start works.
#include "AppTestFixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The program with its File > Exit operator, built beside the program file.
std::string ExitChildPath()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
           "/vantelis_exit_child";
}

struct Ended
{
    bool inTime = false; // ended by itself before the deadline
    int exitCode = -1;
    std::string output; // standard output and standard error
};

// Runs the child with env entries ("NAME=value") replacing those of this process; a child still
// running at the deadline is killed.
Ended RunChild(const std::vector<std::string> &env, std::chrono::seconds limit)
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
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0) {
                ended.output.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got == 0)
                break; // every holder of the pipe has gone: the process has ended
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ended.inTime = !killed;
    ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
}

class ExitWhileScriptWaitsTest : public AppStartupFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::FileExists(ExitChildPath())) << "build the vantelis_exit_child target first";
        // The settings file that starts the shipped guided analysis on the operator screen.
        SeedDataFolder();
        std::string settings = ReadFileBytes(ShippedTemplatePath());
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{"RunOnStartup=FALSE", "RunOnStartup=TRUE"},
              {"DefaultScript=DefaultCustomerUI.scr", "DefaultScript=DefaultAnalysisUI.scr"}}) {
            const size_t at = settings.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            settings.replace(at, from.size(), to);
        }
        WriteFileBytes(DataFile("Plexorin.ini"), settings);
        std::filesystem::create_directories(m_home.file("config"));
    }

    // The child's own data folder, lock folder, home and configuration home; no display.
    std::vector<std::string> Environment() const
    {
        return {"VANTELIS_DOCUMENTS=" + m_documents.str(), "XDG_RUNTIME_DIR=" + m_runtime.str(),
                "QT_QPA_PLATFORM=offscreen", "HOME=" + m_home.str(),
                "XDG_CONFIG_HOME=" + m_home.file("config")};
    }

    TempDir m_home;
};

TEST_F(ExitWhileScriptWaitsTest, FileExitOnTheGuidedAnalysisFirstScreenEndsTheProcessAndTheNextStartWorks)
{
    // Two starts in a row, each choosing File > Exit while the guided analysis waits on its first
    // screen: each process ends by itself, and the second one got past the one-instance check.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const Ended ended = RunChild(Environment(), std::chrono::seconds(60));
        EXPECT_THAT(ended.output, HasSubstr("exit-child: choosing File > Exit"));
        EXPECT_THAT(ended.output, Not(HasSubstr("Another instance of Vantelis is already running.")));
        ASSERT_TRUE(ended.inTime) << "the process did not end after File > Exit:\n" << ended.output;
        EXPECT_EQ(ended.exitCode, 0) << ended.output;
        // The script's thread was released from its wait and joined.
        EXPECT_THAT(ErrorLogText(), Not(HasSubstr("did not end")));
    }
}

} // namespace
} // namespace vantelis::test
