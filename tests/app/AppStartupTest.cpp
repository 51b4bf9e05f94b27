// Start-up of the application object, in process: folders, session log, single instance,
// settings file, headless dispatch, framework steps, operator screen at start-up, exit.
#include "AppTestFixture.h"
#include "support/FakeClock.h"

#include "app/AppGlobals.h"
#include "app/SettingsFile.h"

#include "BuildVersion.h"
#include "Ostravo/CachedLog.h"
#include "Ostravo/EString.h"
#include "Ostravo/KeyFallback.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/SingleInstance.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantelis::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Tab-separated column names ending in CRLF; the first test requires the session log to end with
// exactly these bytes, so start-up writes this header after the version and device lines.
const char *const kSessionLogHeader = "ImageFile\tDate\tTime\tExposure(us)\tStatus\tError\r\n";

// Adds the fake-clock reset and a snapshot of the data folder to the shared start-up fixture.
class AppStartupTest : public AppStartupFixture
{
  protected:
    // Runs before the fixture's own destructor, so the time set by SetFakeClock is cleared before
    // the application object and the installed services are released.
    ~AppStartupTest() override { platform::ClearFakeClock(); }

    // Names in the data folder (recursively), with each file's bytes, to compare before and after.
    std::map<std::string, std::string> Snapshot() const
    {
        // Keyed by full path, so the map's order does not depend on the iterator's order; folders
        // get the marker "<folder>", so comparing two snapshots with == also catches an added or
        // removed empty folder.
        std::map<std::string, std::string> entries;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(m_documents.path())) {
            std::string name = entry.path().string();
            entries[name] = entry.is_regular_file() ? ReadFileBytes(name) : std::string("<folder>");
        }
        return entries;
    }

    // Replaces the whole settings file in the data folder with these bytes.
    void WriteSettings(const std::string &text) { WriteFileBytes(DataFile("Plexorin.ini"), text); }
};

TEST_F(AppStartupTest, FirstStartMakesTheFoldersTheSessionLogAndTheSettingsFileFromTheTemplate)
{
    SeedDataFolder();
    // The log name expected below takes its date from the first three fields and its hour, minute
    // and second from the fifth to seventh; the fourth and eighth fields do not appear in it.
    platform::SetFakeClock({2024, 3, 7, 4, 9, 5, 3, 42});

    ASSERT_TRUE(Start());

    // These are the four folders start-up makes inside the data folder; the test without a
    // template shows they exist even when start-up then fails.
    for (const char *folder : {"LOG", "Tmp", "LIB", "Backup"})
        EXPECT_TRUE(platform::FolderExists(DataFile(folder))) << folder;
    EXPECT_EQ(m_app->m_data_directory, Data());
    EXPECT_EQ(m_app->m_ini_path, DataFile("Plexorin.ini"));
    EXPECT_EQ(m_app->m_users_ini_path, DataFile("Users.ini"));
    // The global settings path from AppGlobals points at the same file as the application's own
    // member.
    EXPECT_EQ(_settings_ini_path, DataFile("Plexorin.ini"));

    // The session log is named after the start time and ends with its column header.
    EXPECT_EQ(m_app->m_session_log_path, DataFile("LOG/20240307-0905-03.log"));
    std::string sessionLog = ReadFileBytes(m_app->m_session_log_path);
    // Checked first: with a shorter log, size() minus the header length would wrap around and
    // substr would throw instead of failing the expectation.
    ASSERT_GE(sessionLog.size(), std::string(kSessionLogHeader).size());
    EXPECT_EQ(sessionLog.substr(sessionLog.size() - std::string(kSessionLogHeader).size()),
              kSessionLogHeader);
    // In analysis mode the device detection writes its banner only; no port is opened.
    EXPECT_THAT(sessionLog, HasSubstr("Quorvane Vantelis version " + m_app->m_version + "\r\n"));
    EXPECT_THAT(sessionLog, HasSubstr("Tecan pumps not detected\r\n"));
    // Analysis mode skips the serial scan entirely, so the fake never records it and the pump port
    // keeps 0.
    EXPECT_FALSE(Called("DetectSerialDevices"));
    EXPECT_EQ(m_app->m_pump_port, 0);

    // The new settings file is a byte-for-byte copy of the shipped template, and creating it shows
    // no message.
    EXPECT_EQ(ReadFileBytes(DataFile("Plexorin.ini")), ReadFileBytes(ShippedTemplatePath()));
    EXPECT_TRUE(m_ui->Messages().empty());
    EXPECT_TRUE(m_app->m_analysis_mode);
}

TEST_F(AppStartupTest, StartUpRunsItsStepsInOrder)
{
    SeedDataFolder();
    // Start runs InitInstance and ExitInstance back to back, so the recorded list ends with
    // ExitFramework; ElementsAre below demands this exact sequence and count, so an extra step or
    // a swapped pair fails.
    ASSERT_TRUE(Start());
    // Framework and main frame first; the power check, the digital I/O mapping and the serial scan
    // are instrument steps that analysis mode skips; then the hidden windows, last the cartridges.
    EXPECT_THAT(m_calls, ElementsAre("PrepareFramework", "CreateDocumentTemplate", "CreateMainFrame",
                                     "WaitWithTimerDlg.Create(hidden)", "InformOperatorDlg.Create(hidden)",
                                     "ScriptsDlg.Create(hidden)", "CustomerUI.Create(hidden)",
                                     "LoadCartridgeTypes", "ExitFramework"));
    // The application keeps the very pointer the framework's CreateDocumentTemplate returned,
    // which is the address of the fake's member template.
    EXPECT_EQ(m_app->m_doc_template, &m_framework->m_template);
}

TEST_F(AppStartupTest, VersionStringsComeFromTheBuild)
{
    SeedDataFolder();
    ASSERT_TRUE(Start());
    std::string shortVersion = std::to_string(VANTELIS_VERSION_MAJOR) + "." +
                               std::to_string(VANTELIS_VERSION_MINOR) + "." +
                               std::to_string(VANTELIS_VERSION_PATCH);
    EXPECT_EQ(m_app->m_version_short, shortVersion);
    EXPECT_EQ(m_app->m_version, shortVersion + ".0");
    EXPECT_EQ(m_app->m_build, "0");
    EXPECT_EQ(m_app->m_product_name, "Vantelis");
    // Both are compared through c_str(); the expected value is the executable folder with
    // "CustomerUI" appended directly, so m_exe_directory already ends with a separator.
    EXPECT_EQ(std::string(m_app->m_customer_ui_directory.c_str()),
              std::string(m_app->m_exe_directory.c_str()) + "CustomerUI");
}

TEST_F(AppStartupTest, WithoutTemplateStartUpShowsTheMessageAndEnds)
{
    // Only the parent is made: the data folder can be created, but Default/Vantelis.ini, the
    // template that start-up copies, is missing.
    std::filesystem::create_directories(Quorvane());

    EXPECT_FALSE(Start());

    // The data folder and its folders are made before the settings file is looked for.
    for (const char *folder : {"LOG", "Tmp", "LIB", "Backup"})
        EXPECT_TRUE(platform::FolderExists(DataFile(folder))) << folder;
    // The same text goes to the message box, with OK and error-icon flags, and to the error log.
    const char *text = "Unable to create Plexorin.ini file.  Please contact Quorvane for support.";
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, text);
    EXPECT_EQ(m_ui->Messages()[0].flags, platform::ui::MbOk | platform::ui::MbIconError);
    EXPECT_THAT(ErrorLogText(), HasSubstr(text));
    EXPECT_FALSE(platform::FileExists(DataFile("Plexorin.ini")));
    // No framework step or subsystem call is recorded: the failure ends start-up before
    // PrepareFramework.
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(AppStartupTest, MissingParentOfTheDataFolderFailsWithItsPath)
{
    // Nothing is seeded, so Quorvane, the data folder's parent, does not exist; start-up fails
    // with the data folder's path and the system's reason text instead of creating the parent.
    EXPECT_FALSE(Start());
    EXPECT_THAT(MessageTexts(),
                ElementsAre("Unable to create directory: " + Data() + " (No such file or directory)"));
    // The failed attempt leaves no partial folder behind.
    EXPECT_FALSE(std::filesystem::exists(Quorvane()));
}

TEST_F(AppStartupTest, SecondInstanceShowsTheMessageAndChangesNothing)
{
    SeedDataFolder();
    ASSERT_TRUE(Start());
    // Taken after the first start, so the comparison covers every file or folder the second object
    // could add, such as another session log.
    auto before = Snapshot();

    // The first instance still holds the lock: a second application object must not start.
    CPlexorinApp second;
    // Only the program name is passed, as Start passes when given no arguments.
    EXPECT_FALSE(second.InitInstance({"vantelis"}));
    // ExitInstance still runs after the refused start, as Start does; it must not touch the data
    // folder either.
    second.ExitInstance();

    EXPECT_THAT(MessageTexts(), ElementsAre("Another instance of Vantelis is already running."));
    EXPECT_EQ(m_ui->Messages()[0].flags, platform::ui::MbOk);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(AppStartupTest, TheLockIsFreeAgainOnceTheInstanceIsGone)
{
    SeedDataFolder();
    ASSERT_TRUE(Start());
    // Destroying the application object releases the single-instance lock, so the next start
    // succeeds without the "Another instance" message.
    m_app.reset();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(m_ui->Messages().empty());
}

// The lock name earlier versions computed in the shared temporary folder: the user id, the lock's
// name and an FNV-1a hash of the data folder's resolved path. Anyone could make it first.
std::string FormerSharedLockName(const std::string &dataFolder)
{
    // realpath with a null buffer allocates the result, or returns null when the path cannot be
    // resolved; the path is then hashed as given.
    char *resolved = ::realpath(dataFolder.c_str(), nullptr);
    const std::string path = resolved ? resolved : dataFolder;
    // free accepts the null pointer of a failed realpath.
    std::free(resolved);
    // 64-bit FNV-1a: start from the offset basis, then for each byte XOR it in and multiply by the
    // prime.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen hex digits plus the terminating null.
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    // The user id and the hash make the name differ per user and per data folder.
    return "/tmp/vantelis-" + std::to_string(::getuid()) + "-FD3E7E1F-3A0D-45B0-858D-58FA175E6DD7-" + key +
           ".lock";
}

TEST_F(AppStartupTest, WhatOthersMakeInTheSharedTemporaryFolderDoesNotStopTheStart)
{
    SeedDataFolder();
    // Another user's folder under the name the lock once had there, which its owner could not remove.
    const std::string former = FormerSharedLockName(Data());
    // mkdir fails if the name already exists; the assert then stops the test, since the later
    // rmdir could remove a folder this test did not make.
    ASSERT_EQ(::mkdir(former.c_str(), 0777), 0) << former;
    // The result is stored so that the folder is removed before the checks, whatever Start
    // returns.
    const bool started = Start();
    ::rmdir(former.c_str());
    EXPECT_TRUE(started);
    // An empty ElementsAre means no message at all was shown.
    EXPECT_THAT(MessageTexts(), ElementsAre());
}

TEST_F(AppStartupTest, AnInstanceLockThatCannotBeUsedStopsTheStartNamingTheFileAndTheReason)
{
    SeedDataFolder();
    // A lock base of its own: the folder made at the lock's name must not meet a later test's data
    // folder that gets the same inode.
    TempDir base;
    ScopedEnv withBase("VANTELIS_LOCK_BASE", base.str().c_str());
    // A lock object built only to ask for its file path under the base set above; the path depends
    // on the data folder passed in.
    const std::string lockFile = platform::SingleInstanceLock(Data()).LockFilePath();
    ASSERT_FALSE(lockFile.empty());
    // A folder at the lock file's path makes the lock unusable, although no other instance is
    // running.
    std::filesystem::create_directories(lockFile);

    EXPECT_FALSE(Start());

    ASSERT_EQ(m_ui->Messages().size(), 1u);
    // The message quotes the path in single quotes and states the reason; it must not claim
    // another instance, which is the text for a held lock.
    EXPECT_THAT(m_ui->Messages()[0].text, HasSubstr("'" + lockFile + "'"));
    EXPECT_THAT(m_ui->Messages()[0].text, HasSubstr("it is a folder"));
    EXPECT_THAT(m_ui->Messages()[0].text, Not(HasSubstr("Another instance")));
    EXPECT_EQ(m_ui->Messages()[0].flags, platform::ui::MbOk | platform::ui::MbIconError);
    // The failure comes before any framework or subsystem step.
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(AppStartupTest, CorruptSettingsFileIsRestoredFromAValidBackupAndKept)
{
    SeedDataFolder();
    // No [AutoScale]: corrupt for the start-up's full check.
    std::string corrupt = "[CalibrationSettings]\r\nimage_pixels_per_mm=500\r\n[TecanCentris]\r\n"
                          "Pump2SyringeVolume=5000\r\n[Mine]\r\nkey=only here\r\n";
    // The backup passes the full check and carries its own [Backup] section, so the restored file
    // can be told apart as the backup.
    std::string backup = ValidSettingsText("[Backup]\r\nfrom=backup\r\n");
    WriteSettings(corrupt);
    std::filesystem::create_directories(DataFile("Backup"));
    WriteFileBytes(DataFile("Backup/Plexorin.ini.bak"), backup);

    // These six fields give the stamp in the corrupt copy's name: the date, then the hour, minute
    // and second, with no separator inside either part.
    platform::SetFakeClock(MakeTime(2024, 3, 7, 9, 5, 3));
    ASSERT_TRUE(Start());

    EXPECT_THAT(MessageTexts(),
                ElementsAre("The Plexorin.ini file is corrupted and is retored from the backup."));
    // Afterwards the settings file holds the backup's bytes, the corrupt text survives under a
    // timestamped name in Backup, and the .bak itself is left as it was.
    EXPECT_EQ(ReadFileBytes(DataFile("Plexorin.ini")), backup);
    EXPECT_EQ(ReadFileBytes(DataFile("Backup/Plexorin.ini.20240307-090503.corrupt")), corrupt);
    EXPECT_EQ(ReadFileBytes(DataFile("Backup/Plexorin.ini.bak")), backup);
    // A successful restore lets start-up go on to the main frame.
    EXPECT_TRUE(Called("CreateMainFrame"));
}

TEST_F(AppStartupTest, EachSettingsIncidentKeepsItsOwnCorruptCopy)
{
    SeedDataFolder();
    std::filesystem::create_directories(DataFile("Backup"));
    WriteFileBytes(DataFile("Backup/Plexorin.ini.bak"), ValidSettingsText());
    // Each incident gives the clock time of its start and the corrupt settings text; the first two
    // share one second.
    const struct
    {
        int hour, minute, second;
        const char *corrupt;
    } incidents[] = {
        {9, 5, 3, "[CalibrationSettings]\r\nimage_pixels_per_mm=-1\r\n[First]\r\na=1\r\n"},
        {9, 5, 3, "[CalibrationSettings]\r\nimage_pixels_per_mm=-1\r\n[Second]\r\nb=2\r\n"},
        {10, 0, 0, "[CalibrationSettings]\r\nimage_pixels_per_mm=-1\r\n[Third]\r\nc=3\r\n"},
    };
    for (const auto &incident : incidents) {
        // The previous instance is dropped first so that its single-instance lock does not refuse
        // this start.
        m_app.reset();
        WriteSettings(incident.corrupt);
        // All three use the same day; only the hour, minute and second change.
        platform::SetFakeClock(MakeTime(2024, 3, 7, incident.hour, incident.minute, incident.second));
        ASSERT_TRUE(Start());
    }
    // Two incidents in one second get distinct names; nothing is overwritten.
    EXPECT_EQ(ReadFileBytes(DataFile("Backup/Plexorin.ini.20240307-090503.corrupt")), incidents[0].corrupt);
    EXPECT_EQ(ReadFileBytes(DataFile("Backup/Plexorin.ini.20240307-090503_2.corrupt")), incidents[1].corrupt);
    EXPECT_EQ(ReadFileBytes(DataFile("Backup/Plexorin.ini.20240307-100000.corrupt")), incidents[2].corrupt);
    // After the last restore the settings file again equals the backup, which each restore leaves
    // in place.
    EXPECT_EQ(ReadFileBytes(DataFile("Plexorin.ini")), ValidSettingsText());
}

TEST_F(AppStartupTest, IndentedHeaderFileKeepsItsCalibrationThroughStartUp)
{
    // An indented header is no header for the reads: they use the second copy of the section, and
    // the start-up's removal of repeated sections (run with rand.bin present) must keep it.
    SeedDataFolder();
    // 64000 bytes from a fixed formula, the same in every run, written out as rand.bin.
    std::string pool(64000, '\0');
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = static_cast<char>((i * 7919u + 13u) % 251u);
    WriteFileBytes(DataFile("rand.bin"), pool);
    const std::string settings =
        "  [CalibrationSettings]\r\nUpperMagnet=1\r\n[CalibrationSettings]\r\nimage_pixels_per_mm=512.5\r\n"
        "UpperMagnet=120\r\nLowerChannel=480\r\n[TecanCentris]\r\nPump2SyringeVolume=5000\r\n[AutoScale]\r\n"
        "LowMappingDisplayIntensity=25\r\n";
    WriteSettings(settings);

    ASSERT_TRUE(Start());

    EXPECT_THAT(MessageTexts(), ElementsAre());
    // The file is left byte for byte as written: the clean-up neither dropped the second block as
    // a repeat of the indented one nor rewrote anything.
    EXPECT_EQ(ReadFileBytes(DataFile("Plexorin.ini")), settings);
    const std::string ini = DataFile("Plexorin.ini");
    // 31 bytes hold each expected value and its terminating null.
    char value[31];
    const std::pair<const char *, const char *> keys[] = {
        {"image_pixels_per_mm", "512.5"}, {"UpperMagnet", "120"}, {"LowerChannel", "480"}};
    for (const auto &[key, expected] : keys) {
        EXPECT_TRUE(Ostravo::E_GetPrivateProfileString("CalibrationSettings", key, "", value, sizeof value,
                                                       ini.c_str()));
        EXPECT_STREQ(value, expected) << key;
    }
    // No backup file is written during this start.
    EXPECT_FALSE(platform::FileExists(DataFile("Backup/Plexorin.ini.bak")));
}

TEST_F(AppStartupTest, TemplateCopyStoppedByTheFileSizeLimitLeavesNoSettingsFile)
{
    // A start whose copy of the template meets the file-size limit fails with its message instead
    // of dying halfway; the next start copies the template whole.
    SeedDataFolder();
    const std::string templateBytes = ReadFileBytes(DataFile("Default/Vantelis.ini"));
    // The template must exceed the 512-byte limit set below, so the copy is cut off partway.
    ASSERT_GT(templateBytes.size(), 512u);
    // The limit is set in a forked child only, so the test process itself goes on writing files
    // without it.
    pid_t child = ::fork();
    if (child == 0) {
        // Soft and hard limit of 512 bytes; a write beyond it raises SIGXFSZ, whose default action
        // ends the process, and the WIFEXITED check below would report that.
        struct rlimit limit = {512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool started = Start();
        // The exit code is 0 only when start failed and exactly one message, the usual one for an
        // uncreatable settings file, was shown; _exit ends the child without running destructors
        // or flushing stdio buffers it shares with the parent.
        const bool told = m_ui->Messages().size() == 1 &&
                          m_ui->Messages()[0].text ==
                              "Unable to create Plexorin.ini file.  Please contact Quorvane for support.";
        ::_exit(!started && told ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal, such as SIGXFSZ, fails here with the signal number.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "start-up did not fail with its message";
    // The failed copy leaves in the data folder neither a settings file nor any file whose name
    // contains .Plexorin.ini.tmp.
    EXPECT_FALSE(platform::FileExists(DataFile("Plexorin.ini")));
    for (const platform::DirEntry &entry : platform::ListFolder(Data()))
        EXPECT_EQ(entry.name.find(".Plexorin.ini.tmp"), std::string::npos) << entry.name;

    // Without the limit, the next start in this process copies the whole template.
    ASSERT_TRUE(Start());
    EXPECT_EQ(ReadFileBytes(DataFile("Plexorin.ini")), templateBytes);
}

TEST_F(AppStartupTest, CorruptSettingsFileWithoutUsableBackupEndsWithTheInstructions)
{
    struct Case
    {
        const char *name;
        const char *backup; // null: no backup
    };
    // One case has no backup at all; in the other the backup fails the check too, with the same
    // image_pixels_per_mm=-1 as the settings file.
    const Case cases[] = {
        {"no backup", nullptr},
        {"corrupt backup", "[CalibrationSettings]\r\nimage_pixels_per_mm=-1\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing: the whole tree, the messages, the call log and the
        // application object are cleared. This is also needed because copy_file in SeedDataFolder
        // refuses an existing target.
        std::filesystem::remove_all(Quorvane());
        m_ui->Clear();
        m_calls.clear();
        m_app.reset();
        SeedDataFolder();
        std::string corrupt = "[CalibrationSettings]\r\nimage_pixels_per_mm=-1\r\n";
        WriteSettings(corrupt);
        if (c.backup) {
            std::filesystem::create_directories(DataFile("Backup"));
            WriteFileBytes(DataFile("Backup/Plexorin.ini.bak"), c.backup);
        }

        EXPECT_FALSE(Start());

        std::string instructions =
            "The Plexorin.ini file is corrupted. Please: \n1) Select an Plexorin.ini backup in '" + Data() +
            "/Backup'; \n2) Copy it to '" + Data() + "'; and \n3) Rename the copy to Plexorin.ini.";
        EXPECT_THAT(MessageTexts(), ElementsAre(instructions));
        // The corrupt file stays exactly as it was and no main frame is made.
        EXPECT_EQ(ReadFileBytes(DataFile("Plexorin.ini")), corrupt);
        EXPECT_FALSE(Called("CreateMainFrame"));
    }
}

TEST_F(AppStartupTest, CorruptSettingsFileIsNotReplacedWhenItCannotBeKept)
{
    // No template is seeded; creating Backup also creates the data folder.
    std::filesystem::create_directories(DataFile("Backup"));
    const std::string corrupt =
        "[CalibrationSettings]\r\nimage_pixels_per_mm=-1\r\n[Mine]\r\nkey=only here\r\n";
    WriteSettings(corrupt);
    WriteFileBytes(DataFile("Backup/Plexorin.ini.bak"), ValidSettingsText());
    // A bare application object with only the two paths set; the check runs directly, without
    // InitInstance, a lock or a session log.
    CPlexorinApp app;
    app.m_data_directory = Data();
    app.m_ini_path = DataFile("Plexorin.ini");

    // The copy that keeps the corrupt file fails, as on a full disk.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Create);
    // The injected failure hits the create step of the next replace, the copy that would keep the
    // corrupt file, so the check gives up.
    EXPECT_FALSE(app.ValidateOrRestoreSettingsFile());
    // Set back to None in case the injected failure was not used, so that no later replace in this
    // process fails.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);

    EXPECT_EQ(ReadFileBytes(DataFile("Plexorin.ini")), corrupt);
    // No copy of the corrupt file is left in Backup, and the user gets the manual instructions
    // instead of a restore.
    EXPECT_FALSE(platform::FileExists(DataFile("Backup/Plexorin.ini.corrupt")));
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_THAT(m_ui->Messages()[0].text,
                HasSubstr("The Plexorin.ini file is corrupted. Please: \n1) Select"));
}

// Command line: exactly five arguments run one analysis without any window.
TEST_F(AppStartupTest, HeadlessCommandLineRunsTheAnalysisWithoutWindows)
{
    // Each case holds the five arguments and the single call the experiment fake must record.
    struct Case
    {
        std::vector<std::string> args;
        std::string expectedCall;
    };
    // The recorded call shows the option as a number (-v 0, -m 1, -f 2), then the folder, both
    // switches as on or off, and the output name.
    const Case cases[] = {
        {{"-v", "/exp/one", "true", "false", "video"}, "RunExperimentAnalysis:0:/exp/one:on:off:video"},
        {{"-m", "/exp/two", "false", "true", "montage"}, "RunExperimentAnalysis:1:/exp/two:off:on:montage"},
        // Only "true" in lower case switches on.
        {{"-f", "/exp/3", "TRUE", "True", "out"}, "RunExperimentAnalysis:2:/exp/3:off:off:out"},
        // Folder and output names pass as their bytes, whatever characters they hold.
        {{"-m",
          "/Donn\xC3\xA9"
          "es \xC3\xA9/Exp\xE9",
          "false", "true", "r\xC3\xA9sum\xC3\xA9"},
         "RunExperimentAnalysis:1:/Donn\xC3\xA9"
         "es \xC3\xA9/Exp\xE9:off:on:r\xC3\xA9sum\xC3\xA9"},
    };
    // Seeded once for all cases; every start after the first finds the settings file the first one
    // made.
    SeedDataFolder();
    for (const Case &c : cases) {
        m_calls.clear();
        // Dropping the previous object first releases its lock.
        m_app.reset();
        ASSERT_TRUE(Start(c.args));
        // Exactly one call is recorded: no framework step, tool window, cartridge load or serial
        // scan runs in a headless start.
        EXPECT_THAT(m_calls, ElementsAre(c.expectedCall));
    }
    EXPECT_TRUE(m_ui->Messages().empty());
    // The settings file is made and checked before the analysis runs.
    EXPECT_TRUE(platform::FileExists(DataFile("Plexorin.ini")));
}

TEST_F(AppStartupTest, FailingHeadlessRequestWritesItsErrorToStandardErrorAndTheErrorLog)
{
    SeedDataFolder();
    // Makes the fake fail and hand back this error text.
    m_experiment->m_result = false;
    m_experiment->m_error = "RunExperimentAnalysis() - Unable to create analysis directory: /exp/Montage";

    ::testing::internal::CaptureStderr();
    // Standard error is captured around the start to read the error that the headless path prints.
    bool ok = Start({"-m", "/exp", "false", "false", "out"});
    std::string stderrText = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(ok);
    EXPECT_THAT(stderrText, HasSubstr(m_experiment->m_error));
    EXPECT_THAT(ErrorLogText(), HasSubstr(m_experiment->m_error));
    // A headless failure shows no message box and never prepares the framework.
    EXPECT_TRUE(m_ui->Messages().empty());
    EXPECT_FALSE(Called("PrepareFramework"));
}

TEST_F(AppStartupTest, UnknownHeadlessOptionFailsWithoutAnalysisOrWindow)
{
    SeedDataFolder();
    // Upper-case letters, a doubled letter, a missing dash and an empty string are all refused;
    // the error quotes the option exactly as given.
    for (const char *option : {"-V", "-M", "-mm", "m", ""}) {
        SCOPED_TRACE(option);
        m_calls.clear();
        m_app.reset();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(Start({option, "/exp", "true", "true", "out"}));
        std::string stderrText = ::testing::internal::GetCapturedStderr();
        // The option is refused before any call: the analysis never runs and no window is made.
        EXPECT_TRUE(m_calls.empty());
        EXPECT_THAT(stderrText, HasSubstr("unknown analysis option: " + std::string(option)));
    }
}

TEST_F(AppStartupTest, OtherArgumentCountsOpenTheWindow)
{
    SeedDataFolder();
    // Zero, four and six arguments after the program name; only exactly five take the headless
    // path, whatever they contain.
    const std::vector<std::string> cases[] = {
        {},
        {"-m", "/exp", "false", "out"},
        {"-m", "/exp", "false", "false", "out", "extra"},
    };
    for (const auto &args : cases) {
        m_calls.clear();
        m_app.reset();
        ASSERT_TRUE(Start(args));
        EXPECT_TRUE(Called("CreateMainFrame"));
        // Even with "-m" among the arguments, no analysis is run.
        for (const std::string &call : m_calls)
            EXPECT_THAT(call, ::testing::Not(HasSubstr("RunExperimentAnalysis")));
    }
}

TEST_F(AppStartupTest, WithoutAFrameworkANonHeadlessStartFailsWithAMessage)
{
    SeedDataFolder();
    // Removes the recording framework for this test only; the fixture's destructor installs
    // nullptr again anyway.
    SetFramework(nullptr);
    EXPECT_FALSE(Start());
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_THAT(m_ui->Messages()[0].text, HasSubstr("no window system"));
}

// [CustomerUI] RunOnStartup: only "TRUE" in any letter case starts the operator screen.
TEST_F(AppStartupTest, RunOnStartupStartsTheOperatorScreenOnlyForTrue)
{
    struct Case
    {
        const char *value;
        bool starts;
    };
    // Letter case is ignored, but the whole value must match: spaces on either side, extra
    // letters, "1" or an empty value do not start the screen.
    const Case cases[] = {
        {"true", true},   {"TRUE", true}, {"True", true}, {"TRUE ", false},      {" TRUE", false},
        {"FALSE", false}, {"", false},    {"1", false},   {"TRUEEEEEEE", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        m_calls.clear();
        m_app.reset();
        // A fresh tree without the template each time: the settings file is written directly, so
        // SeedDataFolder is not needed.
        std::filesystem::remove_all(Quorvane());
        std::filesystem::create_directories(Data());
        WriteSettings(ValidSettingsText(std::string("[CustomerUI]\r\nRunOnStartup=") + c.value + "\r\n"));

        ASSERT_TRUE(Start());

        // The script path is the executable folder followed by
        // CustomerUI/Scripts/DefaultAnalysisUI.scr; the operator-screen fake records it as
        // Reload:<path>.
        std::string script =
            std::string(m_app->m_exe_directory.c_str()) + "CustomerUI/Scripts/DefaultAnalysisUI.scr";
        EXPECT_EQ(Called("Reload:" + script), c.starts);
    }
}

// A start-up script may ask for cartridge offsets on its first lines: the types are loaded first.
TEST_F(AppStartupTest, CartridgeTypesAreLoadedBeforeTheStartUpScriptStarts)
{
    // Only the data folder and a valid settings file are made; no template is needed when the
    // settings file already exists.
    std::filesystem::create_directories(Data());
    WriteSettings(ValidSettingsText("[CustomerUI]\r\nRunOnStartup=TRUE\r\n"));
    ASSERT_TRUE(Start());
    // Finds the first recorded call that begins with "Reload:"; rfind from position 0 tests for a
    // prefix only.
    const auto reload = std::find_if(m_calls.begin(), m_calls.end(),
                                     [](const std::string &call) { return call.rfind("Reload:", 0) == 0; });
    ASSERT_NE(reload, m_calls.end());
    // LoadCartridgeTypes must be found strictly before that call, in the range that ends at it.
    EXPECT_NE(std::find(m_calls.begin(), reload, "LoadCartridgeTypes"), reload);
}

TEST_F(AppStartupTest, CachedLinesAddedBeforeANormalExitAreWritten)
{
    SeedDataFolder();
    // A save interval far longer than the test: only the exit can write the line.
    std::filesystem::create_directories(Data());
    WriteSettings(ValidSettingsText("[ExperimentSettings]\r\ndefault_cached_log_save_interval_sec=3600\r\n"));

    // Start is not used because it runs ExitInstance at once; the line must be added between
    // InitInstance and ExitInstance.
    m_app = std::make_unique<CPlexorinApp>();
    ASSERT_TRUE(m_app->InitInstance({"vantelis"}));
    std::string log = DataFile("LOG/cached.log");
    EString error;
    ASSERT_TRUE(AddALine(log.c_str(), "written at exit", error));
    // The line is only cached so far; nothing is on disk yet.
    EXPECT_FALSE(platform::FileExists(log));

    m_app->ExitInstance();

    // ExitInstance writes the cached line, ended with CRLF.
    EXPECT_EQ(ReadFileBytes(log), "written at exit\r\n");
}

TEST_F(AppStartupTest, RenderThreadIsStartedAtStartUpAndStoppedAtExit)
{
    SeedDataFolder();
    // Both hooks record into the shared call log, so their place among the start-up steps can be
    // checked.
    SetRenderThreadHooks([this] { m_calls.push_back("StartRenderThread"); },
                         [this] { m_calls.push_back("StopRenderThread"); });
    ASSERT_TRUE(Start());
    // The hooks capture this test; they are cleared so that no later start or stop reaches its
    // call log.
    SetRenderThreadHooks(nullptr, nullptr);
    // Returns end() for a call that was never recorded; the start hook's presence is asserted
    // before any positions are compared.
    auto position = [this](const std::string &call) {
        return std::find(m_calls.begin(), m_calls.end(), call);
    };
    ASSERT_NE(position("StartRenderThread"), m_calls.end());
    EXPECT_LT(position("CreateMainFrame"), position("StartRenderThread"));
    EXPECT_LT(position("StartRenderThread"), position("WaitWithTimerDlg.Create(hidden)"));
    // The render thread stops only after the framework has exited.
    EXPECT_LT(position("ExitFramework"), position("StopRenderThread"));
}

// Without rand.bin no hook is installed and nothing is registered; with it, the fallback hook is
// installed, an enciphered main settings file is registered and repeated sections are removed.
TEST_F(AppStartupTest, ProfileEncryptionIsSetUpOnlyWithTheRandomDataFile)
{
    SeedDataFolder();
    ASSERT_TRUE(Start());
    EXPECT_EQ(ProfileReadHook.load(), nullptr);
    EXPECT_EQ(ProfileWriteHook.load(), nullptr);
    // Even without rand.bin, start-up writes a LOG/EncryptedProfile_ file named after today's date
    // as yyyy_mm_dd, which is read here from platform::Now().
    EXPECT_TRUE(platform::FileExists(DataFile("LOG/EncryptedProfile_" + [] {
        platform::LocalTime t = platform::Now();
        char day[16];
        std::snprintf(day, sizeof day, "%04d_%02d_%02d", t.year, t.month, t.day);
        return std::string(day);
    }() + ".log")));
    // The first object is dropped so that its lock is released before the second start.
    m_app.reset();

    // rand.bin of 64000 bytes; the main settings file enciphered with it, with a repeated section.
    std::string pool(64000, '\0');
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = static_cast<char>((i * 7919u + 13u) % 251u);
    WriteFileBytes(DataFile("rand.bin"), pool);
    WriteSettings(ValidSettingsText("[Twice]\r\na=1\r\n[Twice]\r\nb=2\r\n"));
    WriteFileBytes(DataFile("Users.ini"), "[Users]\r\nname=plain\r\n");
    EString message;
    // Loads the random data, then enciphers the settings file in place, so the second start meets
    // an enciphered file with a repeated section.
    ASSERT_TRUE(Ostravo::E_LoadRandomFile(DataFile("rand.bin").c_str(), message)) << message.c_str();
    ASSERT_TRUE(Ostravo::E_EncryptFile(DataFile("Plexorin.ini").c_str(), message)) << message.c_str();

    ASSERT_TRUE(Start());

    EXPECT_EQ(ProfileReadHook.load(), &ProfileKeyFallback);
    EXPECT_NE(ProfileWriteHook.load(), nullptr);
    // Only the main settings file is registered as enciphered; Users.ini stays a plain profile.
    EXPECT_TRUE(IsEncryptedProfile(DataFile("Plexorin.ini").c_str()));
    EXPECT_FALSE(IsEncryptedProfile(DataFile("Users.ini").c_str()));
    bool enciphered = false;
    // The file is still enciphered after start-up has removed the repeated section.
    ASSERT_TRUE(Ostravo::E_IsFileEncrypted(DataFile("Plexorin.ini").c_str(), enciphered, message));
    EXPECT_TRUE(enciphered);
    char value[31];
    // The second [Twice] block is gone: the read returns true but fills in the default "gone".
    EXPECT_TRUE(Ostravo::E_GetPrivateProfileString("Twice", "b", "gone", value, sizeof value,
                                                   DataFile("Plexorin.ini").c_str()));
    EXPECT_STREQ(value, "gone");
    EXPECT_TRUE(Ostravo::E_GetPrivateProfileString("Twice", "a", "", value, sizeof value,
                                                   DataFile("Plexorin.ini").c_str()));
    // The first block's key survives.
    EXPECT_STREQ(value, "1");
    // Users.ini is left unchanged.
    EXPECT_EQ(ReadFileBytes(DataFile("Users.ini")), "[Users]\r\nname=plain\r\n");
}

} // namespace
} // namespace vantelis::test
