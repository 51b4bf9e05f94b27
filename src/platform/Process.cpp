#include "platform/Process.h"

#include "platform/ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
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
    int kind;  // kExecFailed, kStarted or kEnded
    int value; // the exec's errno, or the wait status
};
constexpr int kExecFailed = 1;
constexpr int kEnded = 2;
constexpr int kStarted = 3;

// Starts program detached: an intermediate child starts it and exits at once, so init adopts it and
// it never becomes our zombie. It runs in a session of its own with its standard streams on
// /dev/null, and it gets no other descriptor of ours. Without watch the program is that grandchild,
// and the close-on-exec report pipe closes without data once its exec worked. With watch the
// grandchild is a watcher that starts the program as its own child, writes whether it started
// (kStarted or kExecFailed), waits for it and writes how it ended (kEnded) into the pipe. The
// watcher may live as long as the program: it keeps none of our files open but the pipe, so that
// nothing of ours (a lock, a socket) outlives our exit in it. Answers the pipe's read end, or -1
// with error text when the program could not be started.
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
        auto fail = [&report](int err) {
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
        // Nothing else of ours goes with it (a log file, a lock, a socket): only the report pipe,
        // as descriptor 3, which closes at the program's exec (and stays with the watcher).
        if (report != 3) {
            if (::dup3(report, 3, O_CLOEXEC) < 0)
                fail(errno);
            report = 3;
        }
        if (::close_range(4, ~0U, 0) != 0)
            for (int fd = 4; fd < 65536; ++fd)
                ::close(fd);
        if (!watch) {
            ::execvp(argv[0], argv.data());
            fail(errno);
        }
        int execFds[2];
        if (::pipe2(execFds, O_CLOEXEC) != 0)
            fail(errno);
        pid_t watched = ::fork();
        if (watched < 0)
            fail(errno);
        if (watched == 0) {
            ::execvp(argv[0], argv.data());
            const int err = errno;
            (void)!::write(execFds[1], &err, sizeof err);
            ::_exit(127);
        }
        ::close(execFds[1]);
        // The exec pipe closes without data when the program's exec worked.
        int execError = 0;
        ssize_t got;
        do {
            got = ::read(execFds[0], &execError, sizeof execError);
        } while (got < 0 && errno == EINTR);
        // Nobody may be reading any more when the program ends: the record is then dropped.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
        int status = 0;
        if (got == static_cast<ssize_t>(sizeof execError)) {
            while (::waitpid(watched, &status, 0) < 0 && errno == EINTR) {
            }
            fail(execError);
        }
        StartReport started{kStarted, 0};
        (void)!::write(report, &started, sizeof started);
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

// The thread that waits for the programs started by StartWatched: it polls their report pipes and
// calls each one's ended with the status its watcher reports. Started with the first program,
// stopped at the exit for good: a program started later (by a thread that ends late) runs
// unwatched.
class ProgramWatcher
{
  public:
    // Takes fd (closed when the report has come or the watching stops).
    void Add(int fd, std::function<void(int exitCode)> ended)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit) {
            ::close(fd); // the program is ending: the program runs on unwatched
            return;
        }
        if (!m_thread.joinable()) {
            if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
                ::close(fd); // nothing can watch it: the program runs on unwatched
                return;
            }
            m_thread = std::thread([this] { Loop(); });
        }
        m_watched[fd] = std::move(ended);
        Wake();
    }

    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            if (!m_thread.joinable())
                return;
            Wake();
            if (m_thread.get_id() == std::this_thread::get_id())
                return; // from an ended (which it must not be): the loop ends after it
            thread = std::move(m_thread);
        }
        thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        CloseAll();
    }

  private:
    void Wake()
    {
        const char byte = 0;
        (void)!::write(m_wake[1], &byte, 1);
    }

    void CloseAll()
    {
        for (auto &entry : m_watched)
            ::close(entry.first);
        m_watched.clear();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
        m_wake[0] = m_wake[1] = -1;
    }

    void Loop()
    {
        std::vector<pollfd> polled;
        for (;;) {
            polled.clear();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_quit)
                    break;
                polled.push_back({m_wake[0], POLLIN, 0});
                for (const auto &entry : m_watched)
                    polled.push_back({entry.first, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (polled[0].revents) {
                char bytes[64];
                while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
                }
            }
            for (size_t i = 1; i < polled.size(); ++i) {
                if (!polled[i].revents)
                    continue;
                StartReport report{};
                ssize_t got;
                do {
                    got = ::read(polled[i].fd, &report, sizeof report);
                } while (got < 0 && errno == EINTR);
                // Any record but the end (the start came to StartWatched) is passed over; the pipe
                // closing without one means its watcher died (was killed): nothing to report.
                if (got == static_cast<ssize_t>(sizeof report) && report.kind != kEnded)
                    continue;
                std::function<void(int)> ended;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_quit)
                        break;
                    auto found = m_watched.find(polled[i].fd);
                    if (found == m_watched.end())
                        continue;
                    if (got == static_cast<ssize_t>(sizeof report))
                        ended = std::move(found->second);
                    ::close(found->first);
                    m_watched.erase(found);
                }
                if (ended)
                    ended(ExitCodeOf(report.value));
            }
        }
    }

    std::mutex m_mutex;
    std::thread m_thread;
    bool m_quit = false;
    int m_wake[2] = {-1, -1};
    std::map<int, std::function<void(int)>> m_watched;
};

ProgramWatcher &Watcher()
{
    // Never destroyed: StopWatchingPrograms stops it at the exit, and static destruction must not
    // join a thread.
    static ProgramWatcher *watcher = new ProgramWatcher;
    return *watcher;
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

    bool StartWatched(const std::string &program, const std::vector<std::string> &args,
                      std::function<void(int exitCode)> ended, std::string *error) override
    {
        const int fd = StartDetached(program, args, true, error);
        if (fd < 0)
            return false;
        // The first record says whether the program started: it comes as soon as its exec did.
        StartReport report{};
        const bool reported = ReadStartReport(fd, std::nullopt, report);
        if (reported && report.kind == kExecFailed) {
            ::close(fd);
            SetError(error, "Start() : cannot start '" + program + "': " + ErrnoText(report.value));
            return false;
        }
        if (!reported || report.kind != kStarted) {
            ::close(fd);
            SetError(error, "Start() : cannot start '" + program + "': its watcher ended first");
            return false;
        }
        Watcher().Add(fd, std::move(ended));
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
        // Our other descriptors stay ours, also those opened without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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

void StopWatchingPrograms()
{
    Watcher().Stop();
}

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
