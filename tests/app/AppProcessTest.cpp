// The program as a process: the headless command line without a display, and a second start
// while a first instance runs.
#include "AppTestFixture.h"

#include "BuildVersion.h"
#include "support/OtherUser.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The program binary: the build folder holds it, one level above the test binaries.
std::string ProgramPath()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/vantelis";
}

struct ChildResult
{
    int exitCode = -1;
    std::string output; // standard output and standard error, as they came
    std::string out;    // standard output alone
    std::string err;    // standard error alone
};

class Child
{
  public:
    // Starts the program with args; env entries ("NAME=value", or "NAME=" to remove a variable)
    // replace those of this process.
    Child(const std::vector<std::string> &args, const std::vector<std::string> &env)
    {
        std::vector<std::string> environment;
        for (char **e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string &change : env)
                replaced = replaced ||
                           entry.substr(0, entry.find('=') + 1) == change.substr(0, change.find('=') + 1);
            if (!replaced)
                environment.push_back(entry);
        }
        for (const std::string &change : env)
            if (change.back() != '=')
                environment.push_back(change);

        std::vector<std::string> argvText{ProgramPath()};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char *> argv, envp;
        for (std::string &a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_output = out[0];
        m_error = err[0];
    }

    ~Child()
    {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
        if (m_error >= 0)
            ::close(m_error);
    }

    bool Started() const { return m_pid > 0; }

    // Waits for the end of the process, reading its output; a process still running after the
    // limit is killed (a safety net against a hang, not a measure of speed).
    ChildResult Wait(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        ChildResult result;
        auto deadline = std::chrono::steady_clock::now() + limit;
        bool open[2] = {m_output >= 0, m_error >= 0};
        while (open[0] || open[1]) {
            pollfd p[2] = {{open[0] ? m_output : -1, POLLIN, 0}, {open[1] ? m_error : -1, POLLIN, 0}};
            if (::poll(p, 2, 100) > 0) {
                for (int i = 0; i < 2; ++i) {
                    if (!open[i] || p[i].revents == 0)
                        continue;
                    char buffer[4096];
                    ssize_t got = ::read(p[i].fd, buffer, sizeof buffer);
                    if (got > 0) {
                        result.output.append(buffer, static_cast<size_t>(got));
                        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
                    } else if (got == 0 || errno != EINTR) {
                        open[i] = false;
                    }
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                break;
            }
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_done = true;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

    void Signal(int signal)
    {
        if (m_pid > 0 && !m_done)
            ::kill(m_pid, signal);
    }

    void Terminate()
    {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_done = true;
        }
    }

  private:
    pid_t m_pid = -1;
    int m_output = -1;
    int m_error = -1;
    bool m_done = false;
};

class AppProcessTest : public AppStartupFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::FileExists(ProgramPath())) << "build the vantelis target first";
    }

    // A process without any display: a QApplication could not start there.
    std::vector<std::string> HeadlessEnvironment() const
    {
        return {"VANTELIS_DOCUMENTS=" + m_documents.str(), "XDG_RUNTIME_DIR=" + m_runtime.str(),
                "QT_QPA_PLATFORM=no-such-platform", "DISPLAY=", "WAYLAND_DISPLAY="};
    }

    // Runs the program as the first of users, with the data folder, no home, no display and the
    // extra environment; its exit status (-1 when it ran past its deadline), its output in output.
    int RunAsUser(const SharedGroupUsers &users, const std::vector<std::string> &args,
                  const std::vector<std::string> &extra, std::string &output) const
    {
        std::vector<std::string> argvText{ProgramPath()};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<std::string> envText = {"VANTELIS_DOCUMENTS=" + m_documents.str(), "HOME=/nonexistent",
                                            "QT_QPA_PLATFORM=no-such-platform", "PATH=/usr/bin:/bin"};
        envText.insert(envText.end(), extra.begin(), extra.end());
        return RunProgramAsUser(users.first, users.group, argvText, envText, output);
    }
};

TEST_F(AppProcessTest, HeadlessRequestRunsWithoutDisplayAndReportsItsFailure)
{
    SeedDataFolder();
    std::filesystem::create_directories(m_documents.file("exp"));
    // A folder without a capture log, a mistyped folder and output names that would leave the
    // analysis folder: each says why and ends with status 1.
    struct Case
    {
        std::string folder;
        std::string message;
        std::string output = "out";
    };
    const std::string exp = m_documents.file("exp");
    const Case cases[] = {
        {exp, "No capture log (*.log) in the experiment folder: " + exp},
        {m_documents.file("no-such-exp"), "Experiment folder not found: " + m_documents.file("no-such-exp")},
        {exp, "the output name \"../../escape\" must be a file name", "../../escape"},
        {exp, "the output name \"..\\..\\esc2\" must be a file name", "..\\..\\esc2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder + " " + c.output);
        Child child({"-m", c.folder, "false", "false", c.output}, HeadlessEnvironment());
        ASSERT_TRUE(child.Started());
        ChildResult result = child.Wait();
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message));
        EXPECT_THAT(ErrorLogText(), HasSubstr(c.message));
    }
    // Nothing was made for the mistyped folder, and no analysis folder without a log.
    EXPECT_FALSE(std::filesystem::exists(m_documents.file("no-such-exp")));
    EXPECT_FALSE(std::filesystem::exists(m_documents.file("exp") + "/Montage"));
    EXPECT_FALSE(std::filesystem::exists(m_documents.file("escape.png")));
    EXPECT_FALSE(std::filesystem::exists(m_documents.str() + "/../escape.png"));
    // Start-up ran up to the command line: the settings file was made from the template.
    EXPECT_TRUE(platform::FileExists(DataFile("Plexorin.ini")));
}

TEST_F(AppProcessTest, AUserWithoutAHomeRunsTheHeadlessAnalyses)
{
    SeedDataFolder();
    std::filesystem::create_directories(m_documents.file("exp"));
    std::vector<std::string> environment = HeadlessEnvironment();
    environment.push_back("HOME=/nonexistent");
    Child child({"-m", m_documents.file("exp"), "false", "false", "out"}, environment);
    ASSERT_TRUE(child.Started());
    ChildResult result = child.Wait();
    // The run gets as far as the analysis, which finds no capture log.
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr("No capture log (*.log) in the experiment folder: "));
    EXPECT_THAT(result.output, Not(HasSubstr("SingleInstanceLock")));
}

// A user who may read the data folder but not write it (the lab's shared installation) is told why
// the start fails, not only what could not be made.
TEST_F(AppProcessTest, AReadOnlyDataFolderFailsWithTheReason)
{
    const std::string cannot = CannotActAsOtherUsers();
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    SeedDataFolder();
    std::filesystem::create_directories(m_documents.file("exp"));
    // The administrator's first start makes the data folder's folders and settings.
    {
        Child setup({"-m", m_documents.file("exp"), "false", "false", "out"}, HeadlessEnvironment());
        ASSERT_TRUE(setup.Started());
        ASSERT_EQ(setup.Wait().exitCode, 1);
    }
    ASSERT_TRUE(std::filesystem::is_directory(DataFile("LOG")));
    // Everyone may read and enter everything; only its owner may write.
    ASSERT_EQ(::chmod(m_documents.str().c_str(), 0755), 0);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(m_documents.str()))
        ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
    TempDir lockBase;
    ASSERT_EQ(::chmod(lockBase.str().c_str(), 01777), 0);
    const SharedGroupUsers users = FreeUserIds();

    std::string output;
    const int status = RunAsUser(users, {"-m", m_documents.file("exp"), "false", "false", "out"},
                                 {"VANTELIS_LOCK_BASE=" + lockBase.str()}, output);
    EXPECT_EQ(status, 1) << output;
    EXPECT_THAT(output, HasSubstr("Unable to create file: " + DataFile("LOG/")));
    EXPECT_THAT(output, HasSubstr(" (Permission denied)"));
}

// An account the user database gives no home, outside any session (a service account's cron job):
// there is no folder of its own for the single-instance lock, so the analysis runs without it, and
// the error log says so; no lock is made in a folder that others may write.
TEST_F(AppProcessTest, AnAccountWithNeitherHomeNorSessionRunsTheHeadlessAnalysesWithoutTheLock)
{
    const std::string cannot = CannotActAsOtherUsers();
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    SeedDataFolder();
    std::filesystem::create_directories(m_documents.file("exp"));
    const SharedGroupUsers users = FreeUserIds();
    ASSERT_EQ(::getpwuid(users.first), nullptr);
    ASSERT_FALSE(std::filesystem::exists("/run/user/" + std::to_string(users.first)));
    ASSERT_EQ(::chown(m_documents.str().c_str(), users.first, users.group), 0);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(m_documents.str()))
        ASSERT_EQ(::lchown(entry.path().c_str(), users.first, users.group), 0);
    std::string output;
    // The run gets as far as the analysis, which finds no capture log.
    EXPECT_EQ(RunAsUser(users, {"-m", m_documents.file("exp"), "false", "false", "out"}, {}, output), 1)
        << output;
    EXPECT_THAT(output, HasSubstr("No capture log (*.log) in the experiment folder: "));
    EXPECT_THAT(ErrorLogText(),
                HasSubstr("there is no folder of this user's own to hold the lock of one instance in"));
    EXPECT_THAT(ErrorLogText(), HasSubstr("this instance runs without it"));
}

TEST_F(AppProcessTest, HeadlessRequestsOnAGeneratedExperimentEndWithStatus0AndWriteTheirFiles)
{
    SeedDataFolder();
    SyntheticExperimentParams params;
    params.unpumped_frames = 10; // the video's still frames before the pumped ones
    params.flow_leftward = true;
    params.pump1_speed = params.pump2_speed = 24.0;
    params.noise = false;
    params.fluorescence = false;
    params.equal_exposures = true;
    const SyntheticExperimentTruth t = WriteSyntheticExperiment(m_documents.file("generated"), params);
    // The program reads the meniscus and split-line templates from its own data folder.
    std::filesystem::copy(t.data_folder + "/Templates", DataFile("Templates"),
                          std::filesystem::copy_options::recursive);
    struct Case
    {
        const char *option;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"-m", {"Montage/run1.png", "Montage/run1.small.png"}},
        {"-f", {"Fractionation/run1.png", "Fractionation/run1.small.png", "Fractionation/run1.txt"}},
        {"-v", {"Video/run1.avi"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        Child child({c.option, t.folder, "false", "false", "run1"}, HeadlessEnvironment());
        ASSERT_TRUE(child.Started());
        ChildResult result = child.Wait(std::chrono::seconds(600));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const std::string &file : c.files)
            EXPECT_GT(platform::FileSize(t.folder + "/" + file), 0) << file;
    }
    // An output folder that cannot be made (a file holds its name): status 1 and the reason.
    std::filesystem::remove_all(t.folder + "/Montage");
    WriteFileBytes(t.folder + "/Montage", "in the way");
    Child blocked({"-m", t.folder, "false", "false", "run2"}, HeadlessEnvironment());
    ASSERT_TRUE(blocked.Started());
    ChildResult result = blocked.Wait(std::chrono::seconds(600));
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Unable to create analysis directory: " + t.folder + "/Montage"));
}

TEST_F(AppProcessTest, HeadlessRequestWithAnUnknownOptionFails)
{
    SeedDataFolder();
    Child child({"-V", m_documents.file("exp"), "false", "false", "out"}, HeadlessEnvironment());
    ASSERT_TRUE(child.Started());
    ChildResult result = child.Wait();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr("unknown analysis option: -V"));
}

TEST_F(AppProcessTest, AWrongCommandLineGetsTheUsageTextAndNoWindow)
{
    // With a display at hand (offscreen) and a data folder ready, so that a start that went on
    // would open the main window and stay.
    SeedDataFolder();
    const std::vector<std::string> display = {
        "VANTELIS_DOCUMENTS=" + m_documents.str(), "XDG_RUNTIME_DIR=" + m_runtime.str(),
        "XDG_CONFIG_HOME=" + m_runtime.file("config"), "QT_QPA_PLATFORM=offscreen"};
    const std::string exp = m_documents.file("exp");
    const std::vector<std::string> usage = {
        "Usage:",
        "vantelis -v <experiment folder> <fluorescence 1> <fluorescence 2> "
        "<output name>",
        "vantelis -m <experiment folder>",
        "vantelis -f <experiment folder>",
        "true (exactly, in lower case) includes the first or the",
        "<output name>: the name of the result files"};
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string problem; // the first line on standard error; empty: the usage on standard output
    };
    const Case cases[] = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"-m", exp, "false"},
         1,
         "vantelis: -m needs four arguments after it (the experiment folder, the two switches and the output "
         "name); 2 were given\n"},
        {{"-f"}, 1, "vantelis: -f needs four arguments after it"},
        {{"-v", exp}, 1, "; 1 was given\n"},
        {{"-f", exp, "false", "false", "run1", "extra"}, 1, "; 5 were given\n"},
        {{"--version"}, 1, "vantelis: unknown analysis option: --version\n"},
        {{"-platform", "offscreen"}, 1, "vantelis: unknown analysis option: -platform\n"},
        {{"image.png", "-x"}, 1, "vantelis: unknown option: -x\n"},
        // The main window takes no arguments: a stray one is not passed over in silence.
        {{"foo"}, 1, "vantelis: unexpected argument: foo\n"},
        {{"image.png"}, 1, "vantelis: unexpected argument: image.png\n"},
        {{exp, "false", "false", "run1"}, 1, "vantelis: unexpected argument: " + exp + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Child child(c.args, display);
        ASSERT_TRUE(child.Started());
        ChildResult result = child.Wait();
        EXPECT_EQ(result.exitCode, c.status) << result.output;
        const std::string &text = c.problem.empty() ? result.out : result.err;
        EXPECT_TRUE(c.problem.empty() ? result.err.empty() : result.out.empty()) << result.output;
        for (const std::string &part : usage)
            EXPECT_THAT(text, HasSubstr(part));
        if (!c.problem.empty()) {
            EXPECT_THAT(result.err.substr(0, result.err.find('\n') + 1), HasSubstr(c.problem));
            EXPECT_EQ(result.err.find("Usage:"), result.err.find("\n\n") + 2)
                << "the problem, then the usage";
        }
    }
    // Nothing was started: start-up never ran (no session log, no settings file made).
    EXPECT_FALSE(std::filesystem::exists(DataFile("LOG")));
    EXPECT_FALSE(std::filesystem::exists(DataFile("Plexorin.ini")));
}

// An X display number nothing serves here: no local socket (named or abstract) for it.
std::string UnservedLocalDisplay()
{
    std::ifstream sockets("/proc/net/unix");
    const std::string listed((std::istreambuf_iterator<char>(sockets)), std::istreambuf_iterator<char>());
    for (int n = 150; n < 1000; ++n) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        if (!std::filesystem::exists(name) && listed.find(name + "\n") == std::string::npos)
            return ":" + std::to_string(n);
    }
    return ":999";
}

// A display on this machine's TCP loopback whose port (6000 + number) nobody listens on.
std::string UnservedTcpDisplay()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return "127.0.0.1:" + std::to_string(port > 6000 ? port - 6000 : 59000);
}

// Makes a local socket at path that nobody listens on, as a compositor that has ended leaves it.
bool SocketNobodyListensOn(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A socket that accepts connections (into its backlog) and never answers, as a display server
// that has been stopped; closed with the object.
class ListeningSocket
{
  public:
    // At path, or under the abstract name path.
    explicit ListeningSocket(const std::string &path, bool abstract = false)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path + offset, path.c_str(), path.size());
        Listen(AF_UNIX, reinterpret_cast<sockaddr *>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1)));
    }
    // On a free TCP port of the loopback.
    ListeningSocket()
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        Listen(AF_INET, reinterpret_cast<sockaddr *>(&address), length);
        if (m_fd >= 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ListeningSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ListeningSocket(const ListeningSocket &) = delete;
    ListeningSocket &operator=(const ListeningSocket &) = delete;
    bool Listening() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Stops listening: the name is free again, and a connection to it is refused.
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int Port() const { return m_port; }

  private:
    void Listen(int family, const sockaddr *address, socklen_t length)
    {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && (::bind(m_fd, address, length) != 0 || ::listen(m_fd, 16) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    int m_fd = -1;
    int m_port = 0;
};

// A compositor that runs, at path: it takes every connection and answers its first request.
class AnsweringSocket
{
  public:
    explicit AnsweringSocket(const std::string &path) : m_socket(path), m_server([this] { Serve(); }) {}
    ~AnsweringSocket()
    {
        m_stop = true;
        m_server.join();
    }
    bool Listening() const { return m_socket.Listening(); }

  private:
    void Serve()
    {
        while (!m_stop) {
            pollfd waiting = {m_socket.Fd(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) != 1)
                continue;
            const int client = ::accept4(m_socket.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            pollfd request = {client, POLLIN, 0};
            char buffer[64];
            const char answer[12] = {2, 0, 0, 0, 0, 0, 12, 0, 1, 0, 0, 0};
            if (::poll(&request, 1, 10000) == 1 && ::read(client, buffer, sizeof buffer) > 0)
                (void)!::write(client, answer, sizeof answer);
            ::close(client);
        }
    }
    ListeningSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_server;
};

TEST_F(AppProcessTest, AWindowStartWithoutADisplaySaysSoInOneLineAndEndsWithStatus1)
{
    SeedDataFolder();
    const std::vector<std::string> base = {"VANTELIS_DOCUMENTS=" + m_documents.str(),
                                           "XDG_RUNTIME_DIR=" + m_runtime.str(), "XDG_SESSION_TYPE="};
    // A display server that takes the connection and never answers (stopped, or hung): the window
    // library would wait for it for ever. The X server's local socket is taken under its abstract
    // name, which lies in no folder.
    const std::string silentLocal = UnservedLocalDisplay();
    ListeningSocket stoppedX("/tmp/.X11-unix/X" + silentLocal.substr(1), true);
    ASSERT_TRUE(stoppedX.Listening());
    ListeningSocket stoppedTcpX;
    ASSERT_TRUE(stoppedTcpX.Listening() && stoppedTcpX.Port() > 6000);
    const std::string silentTcp = "127.0.0.1:" + std::to_string(stoppedTcpX.Port() - 6000);
    // DISPLAY or WAYLAND_DISPLAY set but nothing behind it (a closed forwarded session, a compositor
    // that has gone and left its socket): the window library would abort on it; the program says so
    // instead.
    const std::string local = UnservedLocalDisplay(), tcp = UnservedTcpDisplay();
    TempDir sockets;
    const std::string left = sockets.file("wayland-1");
    ASSERT_TRUE(SocketNobodyListensOn(left));
    const std::string silent = sockets.file("wayland-3");
    ListeningSocket stoppedCompositor(silent);
    ASSERT_TRUE(stoppedCompositor.Listening());
    // A compositor that answers, with a platform named for which Qt has no plugin (Qt's Wayland
    // package ships its generic and EGL plugins only): Qt would abort on it.
    const std::string live = sockets.file("wayland-2");
    AnsweringSocket compositor(live);
    ASSERT_TRUE(compositor.Listening());
    struct Case
    {
        std::string platform; // QT_QPA_PLATFORM ("" removes it)
        std::string display;  // DISPLAY ("" removes it)
        std::string wayland;  // WAYLAND_DISPLAY ("" removes it)
        std::string text;
    };
    const Case cases[] = {
        {"", "", "",
         "vantelis: cannot open the main window: no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
        {"xcb", "", "", "vantelis: cannot open the main window: no display for QT_QPA_PLATFORM=xcb"},
        {"wayland;xcb", "", "", "no display for QT_QPA_PLATFORM=wayland;xcb"},
        {"", local, "",
         "vantelis: cannot open the main window: the X display " + local + " (DISPLAY) cannot be reached;"},
        {"", tcp, "",
         "vantelis: cannot open the main window: the X display " + tcp + " (DISPLAY) cannot be reached;"},
        {"xcb", "unix" + local, "",
         "the X display unix" + local + " (DISPLAY) cannot be reached for QT_QPA_PLATFORM=xcb;"},
        {"", "", left,
         "vantelis: cannot open the main window: the Wayland display " + left +
             " (WAYLAND_DISPLAY) cannot be reached and DISPLAY is not set;"},
        // A name in the runtime folder, where nothing is.
        {"", "", "wayland-7",
         "the Wayland display wayland-7 (WAYLAND_DISPLAY) cannot be reached and DISPLAY is not set;"},
        {"", local, left,
         "the Wayland display " + left + " (WAYLAND_DISPLAY) cannot be reached and the X display " + local +
             " (DISPLAY) cannot be reached;"},
        {"wayland", "", left,
         "the Wayland display " + left + " (WAYLAND_DISPLAY) cannot be reached for QT_QPA_PLATFORM=wayland;"},
        {"", silentLocal, "",
         "vantelis: cannot open the main window: the X display " + silentLocal +
             " (DISPLAY) does not answer;"},
        {"xcb", silentTcp, "",
         "the X display " + silentTcp + " (DISPLAY) does not answer for QT_QPA_PLATFORM=xcb;"},
        {"", "", silent,
         "the Wayland display " + silent + " (WAYLAND_DISPLAY) does not answer and DISPLAY is not set;"},
        {"wayland-xcomposite-glx", "", live,
         "vantelis: cannot open the main window: the Wayland display " + live +
             " answers but Qt's wayland-xcomposite-glx platform plugin is not installed for "
             "QT_QPA_PLATFORM=wayland-xcomposite-glx;"},
        {"wayland-xcomposite-glx;xcb", local, live,
         "the Wayland display " + live +
             " answers but Qt's wayland-xcomposite-glx platform plugin is not installed and the X display " +
             local + " (DISPLAY) cannot be reached for QT_QPA_PLATFORM="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platform + " " + c.display + " " + c.wayland);
        std::vector<std::string> env = base;
        env.push_back("QT_QPA_PLATFORM=" + c.platform);
        env.push_back("DISPLAY=" + c.display);
        env.push_back("WAYLAND_DISPLAY=" + c.wayland);
        Child child({}, env);
        ASSERT_TRUE(child.Started());
        // Every check is bounded: a start still running after the deadline is killed, and fails.
        ChildResult result = child.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_THAT(result.err, HasSubstr(c.text));
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // The usage text needs no display either.
    std::vector<std::string> env = base;
    env.push_back("QT_QPA_PLATFORM=");
    env.push_back("DISPLAY=");
    env.push_back("WAYLAND_DISPLAY=");
    Child help({"--help"}, env);
    ASSERT_TRUE(help.Started());
    ChildResult result = help.Wait();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.out, HasSubstr("Usage:"));
    EXPECT_FALSE(std::filesystem::exists(DataFile("LOG")));
}

// An X server that answers one connection and is gone before the next, as a server that resets
// when its last client leaves: the start's own check is that client.
class OnceAnsweringX
{
  public:
    explicit OnceAnsweringX(const std::string &display)
        : m_socket("/tmp/.X11-unix/X" + display.substr(1), true), m_server([this] { Serve(); })
    {
    }
    ~OnceAnsweringX() { m_server.join(); }
    bool Listening() const { return m_socket.Listening(); }
    bool Answered() const { return m_answered; }

  private:
    void Serve()
    {
        pollfd waiting = {m_socket.Fd(), POLLIN, 0};
        if (!m_socket.Listening() || ::poll(&waiting, 1, 30000) != 1)
            return;
        const int client = ::accept4(m_socket.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        pollfd request = {client, POLLIN, 0};
        char buffer[64];
        if (::poll(&request, 1, 10000) == 1 && ::read(client, buffer, sizeof buffer) > 0) {
            // Gone before it answers: nothing can reach it once the check has its answer.
            m_socket.Close();
            const char refusal[8] = {0, 0, 11, 0, 0, 0, 0, 0};
            m_answered = ::write(client, refusal, sizeof refusal) == ssize_t(sizeof refusal);
        }
        ::close(client);
    }
    ListeningSocket m_socket;
    std::atomic<bool> m_answered{false};
    std::thread m_server;
};

TEST_F(AppProcessTest, AWindowStartWhoseDisplayGoesAfterTheCheckSaysSoInOneLineAndEndsWithStatus1)
{
    SeedDataFolder();
    const std::string display = UnservedLocalDisplay();
    OnceAnsweringX server(display);
    ASSERT_TRUE(server.Listening());
    Child child({}, {"VANTELIS_DOCUMENTS=" + m_documents.str(), "XDG_RUNTIME_DIR=" + m_runtime.str(),
                     "XDG_SESSION_TYPE=", "QT_QPA_PLATFORM=", "DISPLAY=" + display, "WAYLAND_DISPLAY="});
    ASSERT_TRUE(child.Started());
    ChildResult result = child.Wait(std::chrono::seconds(30));
    EXPECT_TRUE(server.Answered()) << "the check was answered";
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.err, HasSubstr("vantelis: cannot open the main window: the X display " + display +
                                      " (DISPLAY) cannot be reached;"));
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(AppProcessTest, WithoutTemplateTheProcessShowsTheMessageAndExitsWithStatus1)
{
    std::filesystem::create_directories(Quorvane());
    Child child({"-m", m_documents.file("exp"), "false", "false", "out"}, HeadlessEnvironment());
    ASSERT_TRUE(child.Started());
    ChildResult result = child.Wait();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output,
                HasSubstr("Unable to create Plexorin.ini file.  Please contact Quorvane for support."));
    EXPECT_TRUE(platform::FolderExists(DataFile("Backup")));
}

TEST_F(AppProcessTest, SecondStartWhileTheFirstRunsEndsAndTouchesNothing)
{
    SeedDataFolder();
    std::vector<std::string> guiEnvironment = {
        "VANTELIS_DOCUMENTS=" + m_documents.str(), "XDG_RUNTIME_DIR=" + m_runtime.str(),
        "XDG_CONFIG_HOME=" + m_runtime.file("config"), "QT_QPA_PLATFORM=offscreen"};
    Child first({}, guiEnvironment);
    ASSERT_TRUE(first.Started());

    // The first instance has passed its start-up once its session log carries the column header
    // and the cartridge types have been loaded (which makes their folder when it is missing).
    auto sessionLogDone = [this] {
        if (!std::filesystem::is_directory(DataFile("Cartridge")))
            return false;
        for (const platform::DirEntry &entry : platform::ListFolder(DataFile("LOG"), "2*.log")) {
            std::string text = ReadFileBytes(DataFile("LOG/" + entry.name));
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
                text.find("ImageFile\tDate\tTime") != std::string::npos)
                return true;
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sessionLogDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(sessionLogDone());

    // Everything but the first instance's own error log, which it may still be writing.
    auto snapshot = [this] {
        std::map<std::string, std::string> entries;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(Data())) {
            std::string name = entry.path().filename().string();
            if (name.rfind("Err_", 0) == 0)
                continue;
            entries[entry.path().string()] =
                entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : "<folder>";
        }
        return entries;
    };
    auto before = snapshot();

    // The second start has another home (none at all) and no runtime folder: it is the same user's
    // second instance all the same.
    std::vector<std::string> elsewhere = HeadlessEnvironment();
    elsewhere.push_back("HOME=/nonexistent");
    elsewhere.push_back("XDG_RUNTIME_DIR=");
    Child second({"-m", m_documents.file("exp"), "false", "false", "out"}, elsewhere);
    ASSERT_TRUE(second.Started());
    ChildResult result = second.Wait();
    first.Terminate();

    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Another instance of Vantelis is already running."));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(AppProcessTest, AFatalFaultLeavesACrashDumpBesideTheSettings)
{
    SeedDataFolder();
    Child program({}, {"VANTELIS_DOCUMENTS=" + m_documents.str(), "XDG_RUNTIME_DIR=" + m_runtime.str(),
                       "XDG_CONFIG_HOME=" + m_runtime.file("config"), "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(program.Started());
    // Start-up has passed once the session log carries its column header.
    auto started = [this] {
        for (const platform::DirEntry &entry : platform::ListFolder(DataFile("LOG"), "2*.log"))
            if (ReadFileBytes(DataFile("LOG/" + entry.name)).find("ImageFile\tDate\tTime") !=
                std::string::npos)
                return true;
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(started());

    program.Signal(SIGSEGV);
    ChildResult result = program.Wait();
    EXPECT_EQ(result.exitCode, 128 + SIGSEGV) << result.output;
    const std::vector<platform::DirEntry> dumps = platform::ListFolder(DataFile("DMP"), "*.dmp");
    const std::vector<platform::DirEntry> infos = platform::ListFolder(DataFile("DMP"), "*.txt");
    ASSERT_EQ(dumps.size(), 1u) << result.output;
    ASSERT_EQ(infos.size(), 1u);
    const std::string info = ReadFileBytes(DataFile("DMP/" + infos[0].name));
    // The build's banner: product, four-part version, then the build date and time.
    const std::string version = std::to_string(VANTELIS_VERSION_MAJOR) + "." +
                                std::to_string(VANTELIS_VERSION_MINOR) + "." +
                                std::to_string(VANTELIS_VERSION_PATCH) + ".0";
    EXPECT_THAT(info, HasSubstr("Comment: Quorvane Vantelis " + version + " ("));
    EXPECT_THAT(info, HasSubstr("dmp_directory: " + DataFile("DMP")));
    EXPECT_THAT(ReadFileBytes(DataFile("DMP/" + dumps[0].name)), HasSubstr("(SIGSEGV)"));
}

} // namespace
} // namespace vantelis::test
