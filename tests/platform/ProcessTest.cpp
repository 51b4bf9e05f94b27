#include "platform/Process.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>

using namespace platform;
using vantelis::test::ReadFileBytes;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

namespace {

// printf prints each argument between brackets, so the output shows exactly what arrived.
std::string Bracketed(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &arg : args)
        text += "[" + arg + "]\n";
    return text;
}

const std::vector<std::string> kAwkwardArgs = {
    "plain",
    "with blanks  inside",
    "\"double quoted\"",
    "'single quoted'",
    "back\\slash\\",
    "$HOME and `id` and $(id)",
    "; echo injected | cat > /dev/null &",
    "*",
    "",
    "tab\there",
    "C:\\Program Files\\App\\app.exe \"%1\"",
};

// Records every start and answers Run from a script.
class RecordingLauncher : public ProcessLauncher
{
  public:
    struct Call
    {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Call> started, run;
    std::string runOutput;
    int runExitCode = 0;
    // What StartWatched does: the started program "ends" at once with this status, or runs on
    // (kRunsOn); or it cannot start.
    static constexpr int kRunsOn = -1;
    int startedExitCode = kRunsOn;
    bool startFails = false;

    bool Start(const std::string &program, const std::vector<std::string> &args, std::string *) override
    {
        started.push_back({program, args});
        return true;
    }
    bool StartWatched(const std::string &program, const std::vector<std::string> &args,
                      std::function<void(int)> ended, std::string *error) override
    {
        started.push_back({program, args});
        if (startFails) {
            if (error)
                *error = "Start() : cannot start '" + program + "': No such file or directory";
            return false;
        }
        if (startedExitCode != kRunsOn && ended)
            ended(startedExitCode);
        return true;
    }
    bool Run(const std::string &program, const std::vector<std::string> &args, std::string *output,
             int *exitCode, std::string *) override
    {
        run.push_back({program, args});
        if (output)
            *output = runOutput;
        if (exitCode)
            *exitCode = runExitCode;
        return true;
    }
};

class ScopedLauncher
{
  public:
    ScopedLauncher() : launcher(std::make_shared<RecordingLauncher>()), m_previous(SetLauncher(launcher)) {}
    ~ScopedLauncher() { SetLauncher(m_previous); }
    std::shared_ptr<RecordingLauncher> launcher;

  private:
    std::shared_ptr<ProcessLauncher> m_previous;
};

} // namespace

TEST(Process, RunPassesEveryArgumentUnchangedWithoutAShell)
{
    std::vector<std::string> args = {"[%s]\\n"};
    args.insert(args.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
    std::string output, error;
    int exitCode = -1;
    ASSERT_TRUE(Launcher().Run("printf", args, &output, &exitCode, &error)) << error;
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output, Bracketed(kAwkwardArgs));
}

TEST(Process, RunReportsExitCodesAndProgramsThatCannotStart)
{
    int exitCode = -1;
    std::string error;
    ASSERT_TRUE(Launcher().Run("/bin/true", {}, nullptr, &exitCode, &error)) << error;
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(Launcher().Run("false", {}, nullptr, &exitCode, &error)) << error;
    EXPECT_EQ(exitCode, 1);

    error.clear();
    EXPECT_FALSE(Launcher().Run("no-such-program-vantelis", {"x"}, nullptr, &exitCode, &error));
    EXPECT_NE(error.find("no-such-program-vantelis"), std::string::npos) << error;
    EXPECT_FALSE(Launcher().Run("", {}, nullptr, nullptr, &error));
}

TEST(Process, StartRunsTheProgramWithItsArgumentsWithoutWaiting)
{
    TempDir dir;
    // touch creates every file named; names with blanks and quotes must arrive whole.
    std::vector<std::string> files = {dir.file("result file.xls"), dir.file("it's \"quoted\".txt")};
    std::string error;
    ASSERT_TRUE(Launcher().Start("touch", files, &error)) << error;
    // Start does not wait: poll until the files appear (a generous bound, not a timing check).
    for (int i = 0; i < 1000 && !(FileExists(files[0]) && FileExists(files[1])); ++i)
        SleepMs(10);
    EXPECT_TRUE(FileExists(files[0]));
    EXPECT_TRUE(FileExists(files[1]));
    EXPECT_EQ(ListFolder(dir.str()).size(), 2u) << "no file was split at a blank";

    error.clear();
    EXPECT_FALSE(Launcher().Start(dir.file("missing-program"), {}, &error));
    EXPECT_NE(error.find("missing-program"), std::string::npos) << error;
    EXPECT_FALSE(Launcher().Start("", {}, &error));
}

// A program started to open a file must not read our input or write into our output: a text
// editor would take the terminal the program was started from.
TEST(Process, AStartedProgramGetsNoneOfOurStandardStreams)
{
    TempDir dir;
    const std::string script = dir.file("streams.sh");
    // The shell's own descriptors, read before anything is redirected.
    WriteFileBytes(script,
                   "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
                   "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
    const std::string out = dir.file("streams.txt");
    std::string error;
    ASSERT_TRUE(Launcher().Start("sh", {script, out}, &error)) << error;
    for (int i = 0; i < 1000 && !FileExists(out); ++i)
        SleepMs(10);
    EXPECT_EQ(ReadFileBytes(out), "/dev/null\n/dev/null\n/dev/null\n");
}

// A held program: it runs until the test writes how it is to end (a shell command: "exit 4") into
// go (or two minutes pass, so that a failed test leaves no shell behind), then says it has ended
// and ends so.
struct HeldProgram
{
    TempDir dir;
    std::string script = dir.file("held.sh");
    std::string go = dir.file("go");
    std::string ended = dir.file("ended");
    HeldProgram()
    {
        WriteFileBytes(script,
                       "n=0; while [ ! -e \"$1\" ] && [ $n -lt 6000 ]; do n=$((n+1)); sleep 0.02; done\n"
                       "touch \"$2\"; eval \"$(cat \"$1\")\"\n");
    }
    std::vector<std::string> Args() const { return {script, go, ended}; }
    void Release(const std::string &end)
    {
        WriteFileBytes(go + ".tmp", end + "\n");
        std::rename((go + ".tmp").c_str(), go.c_str());
    }
    bool Ended() const
    {
        for (int i = 0; i < 6000 && !FileExists(ended); ++i)
            SleepMs(10);
        return FileExists(ended);
    }
};

// What a started program's end reports, heard on the watching thread; waited for with a deadline.
class EndReports
{
  public:
    std::function<void(int)> Hear()
    {
        return [this](int exitCode) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_codes.push_back(exitCode);
            m_heard.notify_all();
        };
    }
    std::vector<int> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_heard.wait_for(lock, std::chrono::seconds(60), [&] { return m_codes.size() >= count; });
        return m_codes;
    }
    std::vector<int> Now()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_heard;
    std::vector<int> m_codes;
};

// A started program holds nothing of ours but its standard streams, however it was started: a
// descriptor opened without close-on-exec (a log file, a lock) stays ours, and nothing of ours
// outlives us in a program that the user keeps open.
TEST(Process, AStartedProgramGetsNoOtherDescriptorOfOurs)
{
    TempDir dir;
    const int plain = ::open(dir.file("ours.txt").c_str(), O_WRONLY | O_CREAT, 0600); // no close-on-exec
    ASSERT_GE(plain, 0);
    ASSERT_EQ(::fcntl(plain, F_GETFD) & FD_CLOEXEC, 0);
    // The shell lists its own descriptors. Given its commands with -c it holds no script file open,
    // and its output goes to the file for good (a redirection of one command keeps a copy).
    const std::string list = "ls /proc/$$/fd";
    const std::string toFile = "exec > \"$1.tmp\" && " + list + " && mv \"$1.tmp\" \"$1\"";
    auto listed = [](const std::string &file) {
        for (int i = 0; i < 6000 && !FileExists(file); ++i)
            SleepMs(10);
        return ReadFileBytes(file);
    };
    std::string error;
    ASSERT_TRUE(Launcher().Start("sh", {"-c", toFile, "sh", dir.file("started.txt")}, &error)) << error;
    EXPECT_EQ(listed(dir.file("started.txt")), "0\n1\n2\n") << "started";
    EndReports reports;
    ASSERT_TRUE(
        Launcher().StartWatched("sh", {"-c", toFile, "sh", dir.file("watched.txt")}, reports.Hear(), &error))
        << error;
    EXPECT_EQ(listed(dir.file("watched.txt")), "0\n1\n2\n") << "watched";
    EXPECT_EQ(reports.WaitFor(1), std::vector<int>{0});
    std::string output;
    int exitCode = -1;
    ASSERT_TRUE(Launcher().Run("sh", {"-c", list}, &output, &exitCode, &error)) << error;
    EXPECT_EQ(output, "0\n1\n2\n") << "run";
    ::close(plain);
}

// The desktop's opener answers whether it opened the file by its status, usually at once but
// sometimes only when its application closes: StartWatched returns as soon as the program runs,
// and its end is reported later, on another thread, with its status.
TEST(Process, StartWatchedReturnsAtOnceAndReportsTheEndLater)
{
    const struct
    {
        const char *end; // how the held program ends
        int exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"exit 4", 4},
        {"exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end);
        HeldProgram held;
        EndReports reports;
        std::string error;
        ASSERT_TRUE(Launcher().StartWatched("sh", held.Args(), reports.Hear(), &error)) << error;
        // Returned while the program is still held: nothing was waited for.
        EXPECT_FALSE(FileExists(held.ended));
        EXPECT_TRUE(reports.Now().empty());
        held.Release(c.end);
        EXPECT_EQ(reports.WaitFor(1), std::vector<int>{c.exitCode});
    }

    // A program that cannot start says so at once, and its end is never reported.
    EndReports reports;
    std::string error;
    TempDir dir;
    EXPECT_FALSE(Launcher().StartWatched(dir.file("missing-program"), {}, reports.Hear(), &error));
    EXPECT_NE(error.find("missing-program"), std::string::npos) << error;
    EXPECT_FALSE(Launcher().StartWatched("", {}, reports.Hear(), &error));
    EXPECT_TRUE(reports.Now().empty());

    // Every program started here was handed to init: none is left for us to reap.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The watched program and the process that watches it may outlive our exit (an editor the user
// keeps open): they hold none of our files, so a lock of ours (the single-instance lock is such a
// lock) is free once we let it go, and they get none of our standard streams.
TEST(Process, AWatchedProgramHoldsNothingOfOurs)
{
    TempDir dir;
    const std::string lockPath = dir.file("instance.lock");
    const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const int plain = ::open(lockPath.c_str(), O_RDONLY); // without close-on-exec
    ASSERT_GE(plain, 0);

    HeldProgram held;
    const std::string streams = dir.file("streams.txt");
    WriteFileBytes(held.script,
                   "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
                   "ls /proc/$$/fd > \"$3.fds\"\n"
                   "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"\n"
                   "n=0; while [ ! -e \"$1\" ] && [ $n -lt 6000 ]; do n=$((n+1)); sleep 0.02; done\n"
                   "touch \"$2\"\n");
    EndReports reports;
    std::vector<std::string> args = held.Args();
    args.push_back(streams);
    std::string error;
    ASSERT_TRUE(Launcher().StartWatched("sh", args, reports.Hear(), &error)) << error;
    for (int i = 0; i < 6000 && !FileExists(streams); ++i)
        SleepMs(10);
    EXPECT_EQ(ReadFileBytes(streams), "/dev/null\n/dev/null\n/dev/null\n");

    ::close(lock);
    ::close(plain);
    const int again = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the lock is ours to take again while it runs";
    ::close(again);

    held.Release("exit 0");
    EXPECT_EQ(reports.WaitFor(1), std::vector<int>{0});
}

// At the exit the watching stops at once, whatever still runs; the programs run on and their end
// reaches no one, nor does the end of a program started afterwards (by a thread that ends late).
// The stop is for good, so it runs in a process of its own.
TEST(ProcessDeathTest, StopWatchingProgramsDoesNotWaitForThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scenario = [] {
        HeldProgram held, next;
        EndReports reports;
        std::string error;
        bool ok = Launcher().StartWatched("sh", held.Args(), reports.Hear(), &error);
        StopWatchingPrograms();
        ok = ok && !FileExists(held.ended);
        held.Release("exit 0");
        ok = ok && held.Ended();
        ok = ok && Launcher().StartWatched("sh", next.Args(), reports.Hear(), &error);
        next.Release("exit 5");
        ok = ok && next.Ended();
        // The pipes are closed: no end can be heard any more, now or later.
        return ok && reports.Now().empty();
    };
    EXPECT_EXIT(
        {
            const bool ok = scenario();
            std::fputs(ok ? "stopped\n" : "failed\n", stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "stopped");
}

// xdg-open's own status says whether it opened the file: 0 (or still running with the application
// it started) is opened; anything else is a failure, reported later with the file and its cause.
TEST(Process, OpenWithDesktopReportsTheOpenersFailureWithItsCause)
{
    const struct
    {
        const char *name;
        bool startFails;
        int exitCode;
        const char *cause; // null: no failure reported
    } cases[] = {
        {"handed over", false, 0, nullptr},
        {"still running with its application", false, RecordingLauncher::kRunsOn, nullptr},
        {"no terminal emulator for the handler", false, 4, "the application could not be started"},
        {"no method for the file", false, 3, "no application is set for .txt files"},
        {"the file is gone", false, 2, "the file no longer exists"},
        {"xdg-open missing", true, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLauncher scoped;
        scoped.launcher->startFails = c.startFails;
        scoped.launcher->startedExitCode = c.exitCode;
        std::string error;
        std::vector<std::pair<int, std::string>> failures;
        EXPECT_EQ(OpenWithDesktop("C:\\data\\Images /report 1.TXT", &error,
                                  [&](int status, const std::string &why) {
                                      failures.push_back({status, why});
                                  }),
                  !c.startFails);
        ASSERT_EQ(scoped.launcher->started.size(), 1u);
        EXPECT_EQ(scoped.launcher->started[0].program, "xdg-open");
        EXPECT_EQ(scoped.launcher->started[0].args, std::vector<std::string>{"C:/data/Images /report 1.TXT"});
        if (c.startFails) {
            EXPECT_NE(error.find("cannot start 'xdg-open'"), std::string::npos) << error;
            EXPECT_TRUE(failures.empty());
            continue;
        }
        EXPECT_EQ(error, "");
        if (!c.cause) {
            EXPECT_TRUE(failures.empty());
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first, c.exitCode);
        EXPECT_EQ(failures[0].second,
                  "OpenWithDesktop() - xdg-open could not open C:/data/Images /report 1.TXT: " +
                      std::string(c.cause) + " (status " + std::to_string(c.exitCode) + ").");
    }
    EXPECT_EQ(DesktopOpenFailureCause(3, "/data/README"), "no application is set for files of this type");
    EXPECT_EQ(DesktopOpenFailureCause(3, "/data/v1.2/.hidden"),
              "no application is set for files of this type");
    EXPECT_EQ(DesktopOpenFailureCause(9, "/data/a.ini"), "the desktop's opener failed");
}

TEST(Process, TestsCanReplaceTheLauncher)
{
    ProcessLauncher *real = &Launcher();
    {
        ScopedLauncher scoped;
        EXPECT_EQ(&Launcher(), scoped.launcher.get());
        EXPECT_TRUE(Launcher().Start("editor", {"a b.txt"}, nullptr));
        ASSERT_EQ(scoped.launcher->started.size(), 1u);
        EXPECT_EQ(scoped.launcher->started[0].args, std::vector<std::string>{"a b.txt"});
    }
    EXPECT_EQ(&Launcher(), real);
}

TEST(DesktopCommand, ExpandsFieldCodesAndQuoting)
{
    const std::string file = "/data/My Results/count \"1\".xls";
    struct Case
    {
        const char *exec;
        std::vector<std::string> command; // program, then arguments
    } cases[] = {
        {"libreoffice --calc %U", {"libreoffice", "--calc", file}},
        {"gedit %F", {"gedit", file}},
        {"mousepad", {"mousepad", file}},
        {"app --name=%c --icon %i %k %f", {"app", "--name=", "--icon", file}},
        {"\"/opt/My App/bin/app\" --open %f", {"/opt/My App/bin/app", "--open", file}},
        {"app \"%f\"", {"app", file}},
        {"app \"--in=%f\" --out \"%f.bak\"", {"app", "--in=" + file, "--out", file + ".bak"}},
        {"app %f %u", {"app", file, file}},
        {"app \"\" %f", {"app", "", file}},
        {"app \"a\\\\\\\\b\" %f", {"app", "a\\b", file}}, // \\\\ in the file: one backslash
        {"app \"a \\\"b\\\" \\$c \\\\d\"", {"app", "a \"b\" $c \\d", file}},
        {"app 100%% %f", {"app", "100%", file}},
        {"app\\sname  %f", {"app", "name", file}}, // \s is a blank, and blanks separate
        {"\"my\\sapp\" %f", {"my app", file}},
        {"app --file=%f", {"app", "--file=" + file}},
    };
    for (const Case &c : cases) {
        std::string program;
        std::vector<std::string> args;
        ASSERT_TRUE(ExpandDesktopCommand(c.exec, file, program, args)) << c.exec;
        std::vector<std::string> command = {program};
        command.insert(command.end(), args.begin(), args.end());
        EXPECT_EQ(command, c.command) << c.exec;
    }
    std::string program;
    std::vector<std::string> args;
    EXPECT_FALSE(ExpandDesktopCommand("", file, program, args));
    EXPECT_FALSE(ExpandDesktopCommand("   %i ", file, program, args));
}

TEST(DesktopCommand, LooksUpTheRegisteredApplicationOfAnExtension)
{
    TempDir dir;
    ASSERT_TRUE(MakeFolder(dir.file("mime")) && MakeFolder(dir.file("applications")) &&
                MakeFolder(dir.file("empty")));
    WriteFileBytes(dir.file("mime/globs2"), "# comment\n"
                                            "50:text/plain:*.txt\n"
                                            "50:application/vnd.ms-excel:*.xls\n"
                                            "60:application/x-lab-report:*.xls\n"
                                            "50:text/x-lab-only-upper:*.LAB:cs\n"
                                            "50:application/x-noexec:*.nox\n");
    WriteFileBytes(dir.file("applications/calc.desktop"),
                   "[Desktop Action New]\nExec=calc --new\n"
                   "[Desktop Entry]\nName=Calc\nExec=calc --view %U\n");
    WriteFileBytes(dir.file("applications/noexec.desktop"), "[Desktop Entry]\nName=Nothing\n");
    ScopedEnv dataHome("XDG_DATA_HOME", dir.str());
    ScopedEnv dataDirs("XDG_DATA_DIRS", dir.file("empty"));
    ScopedLauncher scoped;
    RecordingLauncher &launcher = *scoped.launcher;

    std::string command, error;
    launcher.runOutput = "calc.desktop\n";
    EXPECT_EQ(LookupRegisteredCommand("XLS", command, &error), CommandLookup::Found) << error;
    EXPECT_EQ(command, "calc --view %U");
    ASSERT_EQ(launcher.run.size(), 1u);
    EXPECT_EQ(launcher.run[0].program, "xdg-mime");
    EXPECT_EQ(launcher.run[0].args,
              (std::vector<std::string>{"query", "default", "application/x-lab-report"}))
        << "the heaviest glob wins, matched ignoring case";

    EXPECT_EQ(LookupRegisteredCommand(".bmp-unknown", command, &error), CommandLookup::NotRegistered);
    EXPECT_EQ(LookupRegisteredCommand(".lab", command, &error), CommandLookup::NotRegistered)
        << "a case-sensitive glob";
    launcher.runOutput = "";
    EXPECT_EQ(LookupRegisteredCommand(".txt", command, &error), CommandLookup::NotRegistered);
    launcher.runOutput = "noexec.desktop\n";
    EXPECT_EQ(LookupRegisteredCommand("nox", command, &error), CommandLookup::NoOpenAction);
    launcher.runOutput = "gone.desktop\n";
    EXPECT_EQ(LookupRegisteredCommand("txt", command, &error), CommandLookup::Problem);
    EXPECT_NE(error.find("gone.desktop"), std::string::npos) << error;

    EXPECT_TRUE(OpenWithDesktop("C:\\data\\report.xls", &error, nullptr));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].program, "xdg-open");
    EXPECT_EQ(launcher.started[0].args, std::vector<std::string>{"C:/data/report.xls"});
}
