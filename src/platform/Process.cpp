#include "platform/Process.h"

#include "platform/ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

// argv for exec: the program, then the arguments, each passed as it is (no shell, no quoting).
std::vector<char *> MakeArgv(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

bool WaitForChild(pid_t pid, int *status)
{
    for (;;) {
        if (::waitpid(pid, status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// What the report pipe of a detached start carries: one record, written whole.
struct StartReport
{
    int kind;  // kExecFailed or kEnded
    int value; // the exec's errno, or the wait status
};
constexpr int kExecFailed = 1;
constexpr int kEnded = 2;

// Starts program detached: an intermediate child starts it and exits at once, so init adopts it
// and it never becomes our zombie. It runs in a session of its own with its standard streams on
// /dev/null. Without watch the program is that grandchild, and the close-on-exec report pipe closes
// without data once its exec worked. With watch the grandchild is a watcher that starts the program
// as its own child, waits for it and writes how it ended into the pipe. Answers the pipe's read end,
// or -1 with error text when the program could not be started.
int StartDetached(const std::string &program, const std::vector<std::string> &args, bool watch,
                  std::string *error)
{
    if (program.empty()) {
        SetError(error, "Start() : no program given");
        return -1;
    }
    std::vector<char *> argv = MakeArgv(program, args);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        SetError(error, "Start() : cannot start '" + program + "': " + ErrnoText(errno));
        return -1;
    }
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        SetError(error, "Start() : cannot start '" + program + "': " + ErrnoText(err));
        return -1;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::close(pipeFds[0]);
        pid_t grandChild = ::fork();
        if (grandChild < 0) {
            StartReport failed{kExecFailed, errno};
            (void)!::write(pipeFds[1], &failed, sizeof failed);
            ::_exit(1);
        }
        if (grandChild > 0)
            ::_exit(0);
        ::setsid(); // its own session: signals for our terminal do not reach it
        // Nor does it read or write our terminal or our output: its standard streams go to
        // /dev/null. The report pipe is kept clear of them first.
        int report = pipeFds[1];
        if (report <= 2) {
            int moved = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
            if (moved >= 0)
                report = moved;
        }
        auto fail = [report](int err) {
            StartReport failed{kExecFailed, err};
            (void)!::write(report, &failed, sizeof failed);
            ::_exit(127);
        };
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0)
            fail(errno);
        for (int fd = 0; fd <= 2; ++fd)
            if (fd != null && ::dup2(null, fd) < 0)
                fail(errno);
        if (null > 2)
            ::close(null);
        if (!watch) {
            ::execvp(argv[0], argv.data());
            fail(errno);
        }
        pid_t watched = ::fork();
        if (watched < 0)
            fail(errno);
        if (watched == 0) {
            ::execvp(argv[0], argv.data());
            fail(errno);
        }
        // Nobody may be reading any more when the program ends: the record is then dropped.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
        int status = 0;
        while (::waitpid(watched, &status, 0) < 0)
            if (errno != EINTR)
                ::_exit(1);
        StartReport ended{kEnded, status};
        (void)!::write(report, &ended, sizeof ended);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    WaitForChild(child, &status);
    return pipeFds[0];
}

// Reads the one record of a report pipe, waiting at most until deadline (none: as long as it
// takes). False when the pipe closed without one or the deadline passed first.
bool ReadStartReport(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                     StartReport &report)
{
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            timeoutMs = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        pollfd ready = {fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false;
        ssize_t got;
        do {
            got = ::read(fd, &report, sizeof report);
        } while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof report);
    }
}

int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status); // as a shell reports it
    return -1;
}

class PosixLauncher : public ProcessLauncher
{
  public:
    bool Start(const std::string &program, const std::vector<std::string> &args, std::string *error) override
    {
        const int fd = StartDetached(program, args, false, error);
        if (fd < 0)
            return false;
        StartReport report{};
        const bool failed = ReadStartReport(fd, std::nullopt, report) && report.kind == kExecFailed;
        ::close(fd);
        if (failed) {
            SetError(error, "Start() : cannot start '" + program + "': " + ErrnoText(report.value));
            return false;
        }
        return true;
    }

    bool StartAndWait(const std::string &program, const std::vector<std::string> &args, int waitMs,
                      int *exitCode, std::string *error) override
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
        const int fd = StartDetached(program, args, true, error);
        if (fd < 0)
            return false;
        StartReport report{};
        const bool reported = ReadStartReport(fd, deadline, report);
        ::close(fd);
        if (reported && report.kind == kExecFailed) {
            SetError(error, "Start() : cannot start '" + program + "': " + ErrnoText(report.value));
            return false;
        }
        if (exitCode)
            *exitCode = reported && report.kind == kEnded ? ExitCodeOf(report.value) : kStillRunning;
        return true;
    }

    bool Run(const std::string &program, const std::vector<std::string> &args, std::string *output,
             int *exitCode, std::string *error) override
    {
        if (program.empty()) {
            SetError(error, "Run() : no program given");
            return false;
        }
        std::vector<char *> argv = MakeArgv(program, args);
        int pipeFds[2] = {-1, -1};
        if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            SetError(error, "Run() : cannot start '" + program + "': " + ErrnoText(errno));
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is empty; standard output goes to us, or nowhere when nobody reads it.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (output)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (output)
            ::close(pipeFds[1]);
        if (rc != 0) {
            if (output)
                ::close(pipeFds[0]);
            SetError(error, "Run() : cannot start '" + program + "': " + ErrnoText(rc));
            return false;
        }
        if (output) {
            output->clear();
            char buffer[4096];
            for (;;) {
                ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                output->append(buffer, static_cast<size_t>(got));
            }
            ::close(pipeFds[0]);
        }
        int status = 0;
        if (!WaitForChild(pid, &status)) {
            SetError(error, "Run() : lost '" + program + "': " + ErrnoText(errno));
            return false;
        }
        if (exitCode)
            *exitCode = ExitCodeOf(status);
        return true;
    }
};

std::mutex g_launcherMutex;

std::shared_ptr<ProcessLauncher> &Installed()
{
    static std::shared_ptr<ProcessLauncher> installed;
    return installed;
}

ProcessLauncher &RealLauncher()
{
    static PosixLauncher real;
    return real;
}

} // namespace

ProcessLauncher &Launcher()
{
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    std::shared_ptr<ProcessLauncher> &installed = Installed();
    return installed ? *installed : RealLauncher();
}

std::shared_ptr<ProcessLauncher> SetLauncher(std::shared_ptr<ProcessLauncher> launcher)
{
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    std::shared_ptr<ProcessLauncher> previous = std::move(Installed());
    Installed() = std::move(launcher);
    return previous;
}

} // namespace platform
