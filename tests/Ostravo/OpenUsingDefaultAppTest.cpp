#include "LogFixture.h"

#include "Ostravo/OpenUsingDefaultApp.h"
#include "platform/Process.h"
#include "platform/Sync.h"
#include "support/FakeUi.h"
#include "support/ScopedEnv.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vantelis::test;

namespace {

// A launcher that answers "xdg-mime query default <type>" from a table and records what is started.
class FakeLauncher : public platform::ProcessLauncher
{
  public:
    struct Call
    {
        std::string program;
        std::vector<std::string> args;
    };
    bool Start(const std::string &program, const std::vector<std::string> &args, std::string *error) override
    {
        started.push_back({program, args});
        if (failDesktop && program == "xdg-open") {
            if (error)
                *error = "Start() : cannot start 'xdg-open': No such file or directory";
            return false;
        }
        if (failStart && program != "xdg-open") {
            if (error)
                *error = "Start() : cannot start '" + program + "': No such file or directory";
            return false;
        }
        return true;
    }
    // xdg-open "ends" at once with desktopStatus, unless it runs on with its application.
    bool StartWatched(const std::string &program, const std::vector<std::string> &args,
                      std::function<void(int)> ended, std::string *error) override
    {
        if (!Start(program, args, error))
            return false;
        if (program == "xdg-open" && desktopStatus != kRunsOn && ended)
            ended(desktopStatus);
        return true;
    }
    bool Run(const std::string &program, const std::vector<std::string> &args, std::string *output,
             int *exitCode, std::string *) override
    {
        if (program != "xdg-mime" || args.size() != 3)
            return false;
        auto found = defaults.find(args[2]);
        if (output)
            *output = found == defaults.end() ? "" : found->second + "\n";
        if (exitCode)
            *exitCode = 0;
        return true;
    }
    std::map<std::string, std::string> defaults; // MIME type -> desktop entry
    std::vector<Call> started;
    bool failStart = false;
    bool failDesktop = false;
    static constexpr int kRunsOn = -1;
    int desktopStatus = 0; // how xdg-open ends
};

class OpenWithApp : public LogFolderTest
{
  protected:
    void SetUp() override
    {
        LogFolderTest::SetUp();
        for (const char *folder :
             {"xdg", "xdg/data", "xdg/data/mime", "xdg/data/applications", "xdg/config", "xdg/none"})
            ASSERT_TRUE(platform::MakeFolder(dir.file(folder)));
        WriteFileBytes(dir.file("xdg/data/mime/globs2"), "50:application/vnd.ms-excel:*.xls\n"
                                                         "50:text/plain:*.txt\n");
    }

    void Desktop(const std::string &name, const std::string &exec, const std::string &more = "")
    {
        WriteFileBytes(dir.file("xdg/data/applications/" + name),
                       "[Desktop Entry]\nType=Application\nName=Test\n" +
                           (exec.empty() ? "" : "Exec=" + exec + "\n") + more);
    }
    // A file of the test's own data folder, made with its folders.
    std::string Existing(const std::string &name) const
    {
        const std::string path = dir.file("data/" + name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileBytes(path, "a\tb\r\n");
        return path;
    }
    std::string Errors() const
    {
        return platform::FileExists(Log("Err_2024_03_07.log")) ? ReadFileBytes(Log("Err_2024_03_07.log"))
                                                               : "";
    }

    // The test's own association database, and no desktop environment's.
    ScopedEnv dataHome{"XDG_DATA_HOME", dir.file("xdg/data")};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", dir.file("xdg/none")};
    ScopedEnv configHome{"XDG_CONFIG_HOME", dir.file("xdg/config")};
    ScopedEnv configDirs{"XDG_CONFIG_DIRS", dir.file("xdg/none")};
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    ScopedEnv session{"DESKTOP_SESSION", std::nullopt};
    ScopedEnv kde{"KDE_FULL_SESSION", std::nullopt};
    ScopedEnv gnome{"GNOME_DESKTOP_SESSION_ID", std::nullopt};
};

TEST_F(OpenWithApp, StartsTheRegisteredProgramWithThePathAsOneArgument)
{
    // The program records its arguments, one per line. xdg-mime only accepts a desktop entry whose
    // program is a plain path without blanks or quotes; the file's path has both.
    ASSERT_TRUE(platform::MakeFolder(dir.file("apps")));
    const std::string recorder = dir.file("apps/record-args.sh");
    WriteFileBytes(
        recorder,
        "#!/bin/sh\n"
        "out=\"$(dirname \"$0\")/args.txt\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);
    Desktop("vantelis-recorder.desktop", recorder + " --sheet %f");
    WriteFileBytes(dir.file("xdg/config/mimeapps.list"),
                   "[Default Applications]\napplication/vnd.ms-excel=vantelis-recorder.desktop\n");

    ASSERT_TRUE(platform::MakeFolder(dir.file("My Results")));
    const std::string sheet = dir.file("My Results/count \"7\" it's done.tab");
    WriteFileBytes(sheet, "a\tb\r\n");
    const std::string args = dir.file("apps/args.txt");
    struct Case
    {
        std::string path;
        const char *extension;
    } cases[] = {
        {sheet, ".xls"},
        {dir.str() + "\\\\My Results/count \"7\" it's done.tab", "xls"}, // mixed and doubled separators
    };
    for (const Case &c : cases) {
        platform::DeleteFile(args);
        EXPECT_TRUE(OpenUsingDefaultApp(c.path.c_str(), c.extension)) << Errors();
        // The program runs on its own; give it time to write.
        for (int i = 0; i < 1000 && !platform::FileExists(args); ++i)
            platform::SleepMs(10);
        EXPECT_EQ(ReadFileBytes(args), "--sheet\n" + sheet + "\n") << c.path;
    }
    EXPECT_EQ(Errors(), "");
}

// The desktop's opener is a script of the test's own, first on PATH: it waits until the test lets
// it go, then ends with the status the test wrote into its "go" file.
class OpenWithHeldDesktop : public OpenWithApp
{
  protected:
    void SetUp() override
    {
        OpenWithApp::SetUp();
        ASSERT_TRUE(platform::MakeFolder(dir.file("bin")));
        const std::string opener = dir.file("bin/xdg-open");
        WriteFileBytes(
            opener, "#!/bin/sh\n"
                    "here=\"$(dirname \"$0\")\"\n"
                    "printf '%s\\n' \"$1\" >> \"$here/opened.txt\"\n"
                    "n=0; while [ ! -e \"$here/go\" ] && [ $n -lt 6000 ]; do n=$((n+1)); sleep 0.02; done\n"
                    "status=$(cat \"$here/go\")\n"
                    "rm -f \"$here/go\"\n"
                    "touch \"$here/ended\"\n"
                    "exit $status\n");
        ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
        // The desktop's records, as the test writes them: the type of every file (bin/filetype) and
        // its default application (bin/default), the command of a mailcap viewer (bin/mailcap).
        const std::string mime = dir.file("bin/xdg-mime");
        WriteFileBytes(
            mime, "#!/bin/sh\n"
                  "here=\"$(dirname \"$0\")\"\n"
                  "type=\"$(cat \"$here/filetype\" 2>/dev/null)\"\n"
                  "case \"$1 $2\" in\n"
                  "'query filetype') [ -n \"$type\" ] && echo \"$type; charset=binary\" ;;\n"
                  "'query default') [ -n \"$type\" ] && [ \"$3\" = \"$type\" ] && cat \"$here/default\" ;;\n"
                  "esac\n"
                  "exit 0\n");
        ASSERT_EQ(::chmod(mime.c_str(), 0755), 0);
        const std::string mailcap = dir.file("bin/run-mailcap");
        WriteFileBytes(mailcap,
                       "#!/bin/sh\n"
                       "here=\"$(dirname \"$0\")\"\n"
                       "[ \"$1 $2\" = '--action=view --norun' ] && [ -e \"$here/mailcap\" ] || exit 3\n"
                       "echo \"$(cat \"$here/mailcap\") $3\"\n");
        ASSERT_EQ(::chmod(mailcap.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        Release(0); // an opener still held ends
        OpenWithApp::TearDown();
    }

    void Release(int status)
    {
        if (platform::FileExists(dir.file("bin/opened.txt")) && !platform::FileExists(dir.file("bin/ended")))
            WriteFileBytes(dir.file("bin/go"), std::to_string(status) + "\n");
    }
    // Waits, with a deadline, until the opener has been started and been handed its file.
    bool OpenerStarted()
    {
        for (int i = 0; i < 6000 && !platform::FileExists(dir.file("bin/opened.txt")); ++i)
            platform::SleepMs(10);
        return platform::FileExists(dir.file("bin/opened.txt"));
    }
    // Waits, with a deadline, until the held opener has ended.
    bool OpenerEnded()
    {
        for (int i = 0; i < 6000 && !platform::FileExists(dir.file("bin/ended")); ++i)
            platform::SleepMs(10);
        return platform::FileExists(dir.file("bin/ended"));
    }
    void ResetOpener()
    {
        platform::DeleteFile(dir.file("bin/opened.txt"));
        platform::DeleteFile(dir.file("bin/ended"));
    }

    ScopedEnv path{"PATH", dir.file("bin") + ":" + std::getenv("PATH")};
};

// The opening returns while the desktop's opener is still at work: nothing waits for it, in the
// background or not. Its answer comes later, and a failure reaches the user with its cause. The
// opener never becomes our zombie.
TEST_F(OpenWithHeldDesktop, NothingWaitsForTheDesktopsAnswer)
{
    ScopedFakeUi ui;
    const std::string settings = dir.file("data/Plexorin.ini");
    ASSERT_TRUE(platform::MakeFolder(dir.file("data")));
    WriteFileBytes(settings, "[Settings]\r\n");
    for (bool background : {true, false}) {
        SCOPED_TRACE(background ? "in the background" : "at once");
        ResetOpener();
        ui->Clear();
        if (background)
            OpenUsingDefaultAppInBackground(settings.c_str(), ".txt");
        else
            EXPECT_FALSE(OpenUsingDefaultApp(settings.c_str(), ".txt")) << "no application is registered";
        // Done, with the opener still held: it was handed the file and not waited for.
        ASSERT_TRUE(WaitForBackgroundOpenings(60000));
        ASSERT_TRUE(OpenerStarted());
        EXPECT_EQ(ReadFileBytes(dir.file("bin/opened.txt")), settings + "\n");
        EXPECT_FALSE(platform::FileExists(dir.file("bin/ended")));
        EXPECT_TRUE(ui->Messages().empty());

        Release(3);
        ASSERT_TRUE(OpenerEnded());
        for (int i = 0; i < 6000 && ui->Messages().empty(); ++i)
            platform::SleepMs(10);
        ASSERT_EQ(ui->Messages().size(), 1u);
        EXPECT_EQ(ui->Messages()[0].text, "Unable to open file: " + settings +
                                              "\nThe desktop could not open it: no application is set for "
                                              ".ini files.");
    }
    // Every program started here was handed to init: none is left for us to reap.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Without a desktop session of its own (a plain window manager), the desktop's opener runs the
// application in the foreground and ends when it closes, at once or hours later, with 4 when it
// ended with anything but 0, and with 3 when run-mailcap's viewer did, as when nothing opened the
// file at all. The desktop's records tell the two apart, however soon or late the end comes: where
// they name something that opens the file, a 3 or a 4 is its own status and nobody is told. The
// program's clock, which the test moves, plays no part.
TEST_F(OpenWithHeldDesktop, TheDesktopsRecordsTellWhetherAnEndIsAFailure)
{
    ScopedFakeUi ui;
    const std::string settings = dir.file("data/Plexorin.ini");
    ASSERT_TRUE(platform::MakeFolder(dir.file("data")) && platform::MakeFolder(dir.file("apps")));
    WriteFileBytes(settings, "[Settings]\r\n");
    const std::string viewer = dir.file("apps/viewer");
    WriteFileBytes(viewer, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(viewer.c_str(), 0755), 0);
    Desktop("viewer.desktop", viewer + " %f");
    Desktop("gone-viewer.desktop", dir.file("apps/no-such-viewer") + " %f");
    ASSERT_TRUE(platform::FakeClockActive());
    enum Records
    {
        Nothing,
        Mailcap,
        Application,
        ApplicationNotInstalled
    };
    const int hours = 3 * 3600 * 1000;
    const struct
    {
        const char *name;
        Records records;
        int ranMs; // how long the opener ran before it ended, on the program's clock
        int status;
        const char *cause; // null: no message
    } cases[] = {
        // In order: a failure reported wrongly for one row would come before the next row's message.
        {"run-mailcap's viewer was closed at once, with an error", Mailcap, 0, 3, nullptr},
        {"the application was closed at once, with an error", Application, 10, 4, nullptr},
        {"run-mailcap's viewer was closed hours later", Mailcap, hours, 3, nullptr},
        {"nothing opens the type, found late on a loaded machine", Nothing, 8000, 3,
         "no application is set for .ini files"},
        {"the application was closed hours later", Application, hours, 0, nullptr},
        {"nothing opens the type, found at once", Nothing, 0, 3, "no application is set for .ini files"},
        {"the default application is not installed", ApplicationNotInstalled, 10, 4,
         "the application could not be started"},
        {"the file went before the opener looked", Application, 10, 2, "the file no longer exists"},
        {"nothing opens the type, and the browser tried last failed late", Nothing, hours, 4,
         "the application could not be started"},
    };
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetOpener();
        for (const char *record : {"bin/filetype", "bin/default", "bin/mailcap"})
            platform::DeleteFile(dir.file(record));
        WriteFileBytes(dir.file("bin/filetype"), "application/x-settings\n");
        if (c.records == Mailcap)
            WriteFileBytes(dir.file("bin/mailcap"), "settings-viewer");
        if (c.records == Application || c.records == ApplicationNotInstalled)
            WriteFileBytes(dir.file("bin/default"),
                           c.records == Application ? "viewer.desktop\n" : "gone-viewer.desktop\n");
        EXPECT_FALSE(OpenUsingDefaultApp(settings.c_str(), ".txt")) << "no application is registered";
        ASSERT_TRUE(OpenerStarted());
        platform::AdvanceFakeClock(static_cast<uint64_t>(c.ranMs));
        Release(c.status);
        ASSERT_TRUE(OpenerEnded());
        if (!c.cause)
            continue;
        expected.push_back("Unable to open file: " + settings +
                           "\nThe desktop could not open it: " + c.cause + ".");
        for (int i = 0; i < 6000 && ui->Messages().size() < expected.size(); ++i)
            platform::SleepMs(10);
    }
    std::vector<std::string> shown;
    for (const FakeUi::Message &message : ui->Messages())
        shown.push_back(message.text);
    EXPECT_EQ(shown, expected);
}

// An application that runs in a terminal (Terminal=true, as an editor for text files often is)
// opens nothing where no terminal emulator is installed: the opener runs without a terminal of its
// own, fails to start it and ends with 4, and the user is told. Where an emulator is installed (the
// one $TERMINAL names, else x-terminal-emulator or a well-known one), a 4 is the application's own
// end and nobody is told. The search path holds the test's own opener and the few tools its scripts
// use, so that no emulator of the machine's is found.
TEST_F(OpenWithHeldDesktop, AnApplicationThatRunsInATerminalNeedsATerminalEmulator)
{
    ScopedFakeUi ui;
    const std::string settings = dir.file("data/Plexorin.ini");
    ASSERT_TRUE(platform::MakeFolder(dir.file("data")) && platform::MakeFolder(dir.file("apps")) &&
                platform::MakeFolder(dir.file("tools")) && platform::MakeFolder(dir.file("terminals")));
    WriteFileBytes(settings, "[Settings]\r\n");
    for (const char *tool : {"cat", "dirname", "rm", "sleep", "touch"}) {
        std::string found;
        std::stringstream folders(std::getenv("PATH"));
        for (std::string folder; found.empty() && std::getline(folders, folder, ':');)
            if (!folder.empty() && ::access((folder + "/" + tool).c_str(), X_OK) == 0)
                found = folder + "/" + tool;
        ASSERT_FALSE(found.empty()) << tool;
        ASSERT_EQ(::symlink(found.c_str(), dir.file(std::string("tools/") + tool).c_str()), 0) << tool;
    }
    ScopedEnv searchPath{"PATH", dir.file("bin") + ":" + dir.file("tools") + ":" + dir.file("terminals")};
    const std::string editor = dir.file("apps/editor");
    WriteFileBytes(editor, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(editor.c_str(), 0755), 0);
    Desktop("editor-in-terminal.desktop", editor + " %f", "Terminal=true\n");
    Desktop("editor-in-window.desktop", editor + " %f", "Terminal=false\n");
    // A type of the desktop's that the program's own lookup does not know: the desktop's opener is asked.
    WriteFileBytes(dir.file("bin/filetype"), "application/x-settings\n");
    const struct
    {
        const char *name;
        const char *entry;
        const char *terminal; // an emulator installed on the search path, or none
        const char *variable; // $TERMINAL, or unset
        bool mailcap;         // run-mailcap has a viewer for the file
        bool told;
    } cases[] = {
        {"no terminal emulator anywhere", "editor-in-terminal.desktop", nullptr, nullptr, false, true},
        {"no terminal emulator, a mailcap viewer the opener never reaches", "editor-in-terminal.desktop",
         nullptr, nullptr, true, true},
        {"Debian's x-terminal-emulator", "editor-in-terminal.desktop", "x-terminal-emulator", nullptr, false,
         false},
        {"a well-known emulator", "editor-in-terminal.desktop", "xterm", nullptr, false, false},
        {"the emulator $TERMINAL names, with its options", "editor-in-terminal.desktop", "my-term",
         "my-term --hold", false, false},
        {"$TERMINAL names an emulator that is not installed", "editor-in-terminal.desktop", "xterm",
         "gone-term", false, true},
        {"an application with a window of its own", "editor-in-window.desktop", nullptr, nullptr, false,
         false},
    };
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetOpener();
        for (const std::string &old : {dir.file("bin/mailcap"), dir.file("terminals/x-terminal-emulator"),
                                       dir.file("terminals/xterm"), dir.file("terminals/my-term")})
            platform::DeleteFile(old);
        WriteFileBytes(dir.file("bin/default"), std::string(c.entry) + "\n");
        if (c.mailcap)
            WriteFileBytes(dir.file("bin/mailcap"), "settings-viewer");
        if (c.terminal) {
            const std::string emulator = dir.file(std::string("terminals/") + c.terminal);
            WriteFileBytes(emulator, "#!/bin/sh\nexit 0\n");
            ASSERT_EQ(::chmod(emulator.c_str(), 0755), 0);
        }
        ScopedEnv terminal{"TERMINAL", c.variable ? std::optional<std::string>(c.variable) : std::nullopt};
        EXPECT_FALSE(OpenUsingDefaultApp(settings.c_str(), ".txt")) << "no application is registered";
        ASSERT_TRUE(OpenerStarted());
        Release(4);
        ASSERT_TRUE(OpenerEnded());
        if (!c.told)
            continue;
        expected.push_back("Unable to open file: " + settings +
                           "\nThe desktop could not open it: the application could not be started.");
        for (int i = 0; i < 6000 && ui->Messages().size() < expected.size(); ++i)
            platform::SleepMs(10);
    }
    // A failure told for a row that should stay silent would come before the next row's message.
    for (int i = 0; i < 50 && ui->Messages().size() == expected.size(); ++i)
        platform::SleepMs(10);
    std::vector<std::string> shown;
    for (const FakeUi::Message &message : ui->Messages())
        shown.push_back(message.text);
    EXPECT_EQ(shown, expected);
}

// At the exit the openings stop without waiting for an opener that is still at work; what it
// answers afterwards reaches no one, and an opening asked for afterwards (by a thread that ends
// late) is dropped. The stop is for good, so it runs in a process of its own.
TEST_F(OpenWithHeldDesktop, TheExitDoesNotWaitForTheDesktopsOpener)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string settings = dir.file("data/Plexorin.ini");
    ASSERT_TRUE(platform::MakeFolder(dir.file("data")));
    WriteFileBytes(settings, "[Settings]\r\n");
    auto scenario = [&] {
        ScopedFakeUi ui;
        ResetOpener();
        OpenUsingDefaultAppInBackground(settings.c_str(), ".txt");
        bool ok = WaitForBackgroundOpenings(60000) && StopOpeningFiles();
        ok = ok && OpenerStarted() && !platform::FileExists(dir.file("bin/ended"));
        Release(3);
        ok = ok && OpenerEnded();
        OpenUsingDefaultAppInBackground(settings.c_str(), ".txt");
        ok = ok && WaitForBackgroundOpenings(60000);
        return ok && ui->Messages().empty() && ReadFileBytes(dir.file("bin/opened.txt")) == settings + "\n";
    };
    EXPECT_EXIT(
        {
            const bool ok = scenario();
            std::fputs(ok ? "stopped\n" : "failed\n", stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "stopped");
}

class OpenWithFakeLauncher : public OpenWithApp
{
  protected:
    void SetUp() override
    {
        OpenWithApp::SetUp();
        m_previous = platform::SetLauncher(launcher);
    }
    void TearDown() override
    {
        platform::SetLauncher(m_previous);
        OpenWithApp::TearDown();
    }

    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();

  private:
    std::shared_ptr<platform::ProcessLauncher> m_previous;
};

TEST_F(OpenWithFakeLauncher, BuildsTheCommandFromTheDesktopEntry)
{
    const std::string path = Existing("My Results/\"quoted\" file.xls");
    struct Case
    {
        std::string exec;
        std::vector<std::string> command; // program, then arguments
    } cases[] = {
        {"editor %1", {"editor", path}},
        {"editor --x %1 --y", {"editor", "--x", path, "--y"}},
        {"editor", {"editor", path}},
        {"\"/opt/My App/app\" %U %i", {"/opt/My App/app", path}},
        {"calc 100%%1 %f", {"calc", "100%1", path}},
        {"editor %1 --backup %1", {"editor", path, "--backup", path}},
        {"editor \"%1\"", {"editor", path}},
        {"\"C:\\\\Program Files\\\\Calc\\\\calc.exe\" /e \"%1\" \"%1.bak\"",
         {"C:\\Program Files\\Calc\\calc.exe", "/e", path, path + ".bak"}},
    };
    launcher->defaults["application/vnd.ms-excel"] = "calc.desktop";
    for (const Case &c : cases) {
        Desktop("calc.desktop", c.exec);
        launcher->started.clear();
        EXPECT_TRUE(OpenUsingDefaultApp(path.c_str(), ".xls")) << c.exec;
        ASSERT_EQ(launcher->started.size(), 1u) << c.exec;
        std::vector<std::string> command = {launcher->started[0].program};
        command.insert(command.end(), launcher->started[0].args.begin(), launcher->started[0].args.end());
        EXPECT_EQ(command, c.command) << c.exec;
    }
}

TEST_F(OpenWithFakeLauncher, AnUnregisteredExtensionFallsBackToTheFilesOwnThenToTheDesktop)
{
    Desktop("editor.desktop", "editor %f");
    launcher->defaults["text/plain"] = "editor.desktop";
    const std::string log = Existing("LOG/Err_2024_03_07.txt");

    // .xls has no application: the file's own .txt is looked up instead, and nothing is logged.
    EXPECT_TRUE(OpenUsingDefaultApp(log.c_str(), ".xls"));
    ASSERT_EQ(launcher->started.size(), 1u);
    EXPECT_EQ(launcher->started[0].program, "editor");
    EXPECT_EQ(Errors(), "");

    // Neither has one: the lookup's text is logged and the desktop opens the file.
    launcher->defaults.clear();
    launcher->started.clear();
    EXPECT_FALSE(OpenUsingDefaultApp(log.c_str(), "xls"));
    ASSERT_EQ(launcher->started.size(), 1u);
    EXPECT_EQ(launcher->started[0].program, "xdg-open");
    EXPECT_EQ(launcher->started[0].args, std::vector<std::string>{log});
    EXPECT_NE(Errors().find("\tExtension: .txt is not registered.\r\n"), std::string::npos) << Errors();

    // Without a given extension the file's own is the only one tried.
    launcher->started.clear();
    EXPECT_FALSE(OpenUsingDefaultApp(Existing("report").c_str(), nullptr));
    ASSERT_EQ(launcher->started.size(), 1u);
    EXPECT_EQ(launcher->started[0].program, "xdg-open");
}

TEST_F(OpenWithFakeLauncher, AProgramThatCannotBeStartedFallsBackToTheDesktop)
{
    Desktop("calc.desktop", "no-such-calc %f");
    launcher->defaults["application/vnd.ms-excel"] = "calc.desktop";
    launcher->failStart = true;
    const std::string report = Existing("r.xls");
    EXPECT_FALSE(OpenUsingDefaultApp(report.c_str(), ".xls"));
    ASSERT_EQ(launcher->started.size(), 2u);
    EXPECT_EQ(launcher->started[1].program, "xdg-open");
    EXPECT_EQ(launcher->started[1].args, std::vector<std::string>{report});
    EXPECT_NE(Errors().find("no-such-calc"), std::string::npos) << Errors();
}

// Only when the desktop cannot start anything either is the user told, with the file's path; a
// registered program or the desktop that started says nothing.
TEST_F(OpenWithFakeLauncher, TheUserIsToldWhenNeitherTheProgramNorTheDesktopCouldStart)
{
    ScopedFakeUi ui;
    const std::string path = Existing("LOG/Session 7.xls");
    const struct
    {
        const char *name;
        bool registered;  // a desktop entry is registered for .xls
        bool failStart;   // its program cannot be started
        bool failDesktop; // xdg-open cannot be started
        bool told;
    } cases[] = {
        {"program started", true, false, true, false},
        {"desktop started after the program failed", true, true, false, false},
        {"desktop started without a registration", false, false, false, false},
        {"program and desktop failed", true, true, true, true},
        {"no registration and the desktop failed", false, false, true, true},
    };
    Desktop("calc.desktop", "calc %f");
    for (const auto &c : cases) {
        launcher->defaults.clear();
        if (c.registered)
            launcher->defaults["application/vnd.ms-excel"] = "calc.desktop";
        launcher->failStart = c.failStart;
        launcher->failDesktop = c.failDesktop;
        ui->Clear();
        EXPECT_EQ(OpenUsingDefaultApp(path.c_str(), ".xls"), c.registered && !c.failStart) << c.name;
        const std::vector<FakeUi::Message> messages = ui->Messages();
        if (!c.told) {
            EXPECT_TRUE(messages.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].text,
                  "Unable to open file: " + path + "\nNo program could be started to open it.")
            << c.name;
        EXPECT_NE(messages[0].flags & platform::ui::MbIconError, 0u) << c.name;
        EXPECT_NE(Errors().find("cannot start 'xdg-open'"), std::string::npos) << c.name;
    }
}

// A text editor that runs in a terminal (vi, as a stock system registers it for text files) is
// never started by us: it would take our terminal, or write the file into our output. The desktop's
// opener gets the file instead, and the user is told when that cannot start either.
TEST_F(OpenWithFakeLauncher, AProgramThatRunsInATerminalIsLeftToTheDesktop)
{
    ScopedFakeUi ui;
    const std::string report = Existing("Fractionation/run 1.txt");
    launcher->defaults["text/plain"] = "vi.desktop"; // .xls has no application, .txt this one
    const struct
    {
        const char *more; // further lines of the desktop entry
        bool failDesktop;
        bool startedByUs;
        bool told;
    } cases[] = {
        {"Terminal=true\n", false, false, false},
        {"Terminal=true\n", true, false, true},
        {"[Desktop Action New]\nTerminal=true\n", false, true, false}, // not the entry's own key
        {"Terminal=false\n", false, true, false},
        {"", false, true, false},
    };
    for (const auto &c : cases) {
        Desktop("vi.desktop", "vi %F", c.more);
        launcher->started.clear();
        launcher->failDesktop = c.failDesktop;
        ui->Clear();
        EXPECT_EQ(OpenUsingDefaultApp(report.c_str(), ".xls"), c.startedByUs) << c.more;
        ASSERT_EQ(launcher->started.size(), 1u) << c.more;
        EXPECT_EQ(launcher->started[0].program, c.startedByUs ? "vi" : "xdg-open") << c.more;
        EXPECT_EQ(launcher->started[0].args, std::vector<std::string>{report}) << c.more;
        if (!c.startedByUs) {
            EXPECT_NE(Errors().find("runs in a terminal: vi %F"), std::string::npos) << Errors();
        }
        const std::vector<FakeUi::Message> messages = ui->Messages();
        ASSERT_EQ(messages.size(), c.told ? 1u : 0u) << c.more;
        if (c.told) {
            EXPECT_EQ(messages[0].text,
                      "Unable to open file: " + report + "\nNo program could be started to open it.");
        }
    }
}

// xdg-open that starts but ends with a failure status has not opened the file: the user is told
// where the file is and why, in words to act on. 0, or an opener still running with its
// application, says nothing.
TEST_F(OpenWithFakeLauncher, TheUserIsToldWhyTheDesktopCouldNotOpenTheFile)
{
    ScopedFakeUi ui;
    const std::string report = Existing("Images /FractionationAnalysis_20261213-0047-12.txt");
    const std::string settings = Existing("Plexorin.INI");
    const std::string bare = Existing("Images /README");
    launcher->defaults["text/plain"] = "vi.desktop";
    Desktop("vi.desktop", "vi %F", "Terminal=true\n");
    const struct
    {
        std::string file;
        int status;
        const char *cause; // null: nothing said
    } cases[] = {
        {report, 4, "the application could not be started"},
        {settings, 3, "no application is set for .ini files"},
        {bare, 3, "no application is set for files of this type"},
        {report, 2, "the file no longer exists"},
        {report, 1, "the desktop's opener refused the request"},
        {report, 0, nullptr},
        {report, FakeLauncher::kRunsOn, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.status));
        launcher->started.clear();
        launcher->desktopStatus = c.status;
        ui->Clear();
        EXPECT_FALSE(OpenUsingDefaultApp(c.file.c_str(), ".xls"));
        ASSERT_EQ(launcher->started.size(), 1u);
        EXPECT_EQ(launcher->started[0].program, "xdg-open");
        const std::vector<FakeUi::Message> messages = ui->Messages();
        ASSERT_EQ(messages.size(), c.cause ? 1u : 0u);
        if (!c.cause)
            continue;
        EXPECT_EQ(messages[0].text,
                  "Unable to open file: " + c.file + "\nThe desktop could not open it: " + c.cause + ".");
        EXPECT_NE(messages[0].flags & platform::ui::MbIconError, 0u);
        EXPECT_NE(Errors().find("xdg-open could not open " + c.file + ": " + c.cause + " (status " +
                                std::to_string(c.status) + ")."),
                  std::string::npos)
            << Errors();
    }
}

// A file that is not there (deleted since it was written, say) is not handed to the desktop's
// opener, which could only fail: the user is told at once, whichever way the opening was asked
// for. A registered program still gets it: an editor makes a file it is given.
TEST_F(OpenWithFakeLauncher, AFileThatIsNotThereIsNotHandedToTheDesktop)
{
    ScopedFakeUi ui;
    Desktop("calc.desktop", "calc %f");
    launcher->defaults["application/vnd.ms-excel"] = "calc.desktop";
    const std::string gone = dir.file("data/gone/report.dat"), newSheet = dir.file("data/gone/new.xls");
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "in the background" : "at once");
        ui->Clear();
        launcher->started.clear();
        if (background) {
            OpenUsingDefaultAppInBackground(gone.c_str(), nullptr);
            OpenUsingDefaultAppInBackground(newSheet.c_str(), ".xls");
            ASSERT_TRUE(WaitForBackgroundOpenings(60000));
        } else {
            EXPECT_FALSE(OpenUsingDefaultApp(gone.c_str(), nullptr));
            EXPECT_TRUE(OpenUsingDefaultApp(newSheet.c_str(), ".xls"));
        }
        ASSERT_EQ(launcher->started.size(), 1u);
        EXPECT_EQ(launcher->started[0].program, "calc");
        EXPECT_EQ(launcher->started[0].args, std::vector<std::string>{newSheet});
        ASSERT_EQ(ui->Messages().size(), 1u);
        EXPECT_EQ(ui->Messages()[0].text, "Unable to open file: " + gone + "\nThe file no longer exists.");
        EXPECT_NE(ui->Messages()[0].flags & platform::ui::MbIconError, 0u);
    }
    EXPECT_NE(Errors().find("the file does not exist: " + gone), std::string::npos) << Errors();
}

TEST_F(OpenWithFakeLauncher, LookupTexts)
{
    struct Case
    {
        const char *entry; // desktop entry named by xdg-mime; null: none
        const char *exec;  // its Exec line; null: the file is not there
        const char *text;
    } cases[] = {
        {nullptr, nullptr, "Extension: .xls is not registered."},
        {"noexec.desktop", "", "Extension: .xls is registered.  But does not have action: open"},
        {"gone.desktop", nullptr,
         "Problem looking up information for extension: .xls Windows registry may be corrupt."},
    };
    for (const Case &c : cases) {
        launcher->defaults.clear();
        if (c.entry)
            launcher->defaults["application/vnd.ms-excel"] = c.entry;
        if (c.entry && c.exec)
            Desktop(c.entry, c.exec);
        EString command;
        EString error;
        EXPECT_FALSE(LookupShellCommand("xls", command, error));
        EXPECT_STREQ(error.c_str(), c.text);
    }
    Desktop("calc.desktop", "calc --view %U");
    launcher->defaults["application/vnd.ms-excel"] = "calc.desktop";
    EString command;
    EString error;
    EXPECT_TRUE(LookupShellCommand(".xls", command, error));
    EXPECT_STREQ(command.c_str(), "calc --view %U");
}

} // namespace
