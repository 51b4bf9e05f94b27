// The experiment-settings, workflow, camera and file-name commands against a settings file made
// by each test, in analysis mode without a camera, and the queue of capture-log header lines.
#include "script/commands/WorkflowCommands.h"

#include "ScriptFixture.h"
#include "app/AppGlobals.h"
#include "app/DeviceServices.h"
#include "app/ViewGlobals.h"
#include "platform/Clock.h"
#include "platform/SystemInfo.h"
#include "script/CommandTable.h"
#include "script/ScriptRuntime.h"
#include "support/FakeCamera.h"
#include "support/FakeClock.h"
#include "support/ServiceFakes.h"

#include <gmock/gmock.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using ::testing::EndsWith;
using vantelis::test::ReadFileBytes;
using vantelis::test::WriteFileBytes;

namespace {

class WorkflowCommandsTest : public ScriptFixture
{
  protected:
    // Base setup runs first; then the workflow handlers are installed and the settings path, mode,
    // workflow and camera globals are saved, so TearDown can put them back after each test.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        RegisterWorkflowCommands();
        // Both the settings path global and the app's ini path are saved and then pointed at one
        // Plexorin.ini in the test folder, so reads and writes through either path land in the
        // file that the test writes and inspects.
        m_oldSettings = _settings_ini_path;
        m_oldIni = theApp.m_ini_path;
        _settings_ini_path = m_dir.file("Plexorin.ini");
        theApp.m_ini_path = _settings_ini_path;
        m_oldAnalysis = theApp.m_analysis_mode;
        m_oldWorkflow = theApp.m_workflow_running;
        m_oldCamera = theApp.m_camera;
        // Analysis mode with no camera makes the camera commands answer with their refusal texts.
        // The split-line test installs a camera of its own and sets this back to nullptr.
        theApp.m_analysis_mode = true;
        theApp.m_workflow_running = false;
        theApp.m_camera = nullptr;
        // Draining the header-line queue here keeps lines queued by an earlier test out of the
        // counts that the header tests assert.
        std::vector<EString> drained;
        TakeCaptureLogHeaderLines(drained);
    }
    void TearDown() override
    {
        // Passing nullptr unregisters each handler that RegisterWorkflowCommands installed for
        // these tests, so no handler outlives the fixture.
        for (int id : {cmd::GetExperimentName, cmd::SetExperimentName, cmd::GetDataDirectory,
                       cmd::SetDataDirectory, cmd::GetImageTypeDescription, cmd::SetImageTypeDescription,
                       cmd::StartRecordingWorkflow, cmd::SingleWorkflowImageCapture, cmd::InitializeCamera,
                       cmd::AutoDetectSplitLineZeroPosition, cmd::IsFilenameValid, cmd::IsFileExist,
                       cmd::GetSystemInfo, cmd::SaveTextToImageCaptureLogHeader})
            RegisterCommandHandler(id, nullptr);
        // The globals are restored in the reverse order of saving, and the base teardown runs
        // last.
        theApp.m_camera = m_oldCamera;
        theApp.m_workflow_running = m_oldWorkflow;
        theApp.m_analysis_mode = m_oldAnalysis;
        theApp.m_ini_path = m_oldIni;
        _settings_ini_path = m_oldSettings;
        ScriptFixture::TearDown();
    }
    // The raw bytes are read so that tests can compare the exact text, including the CRLF line
    // ends and key order.
    std::string Settings() const { return ReadFileBytes(_settings_ini_path); }
    void WriteSettings(const std::string &text) { WriteFileBytes(_settings_ini_path, text); }
    // Only loads a script written to load.scr, without running it. This separates checks made at
    // load time from those made at run time.
    bool Loads(const std::string &text, EString &error)
    {
        Script loader;
        return Load(loader, WriteScript("load.scr", text), error);
    }
    // Loads and runs the text with the variables collected into the caller's list, so a test can
    // read each variable's final value.
    bool Run(const std::string &text, EString &error, VariableList &variables)
    {
        Script instance;
        return LoadAndRun(instance, text, error, &variables);
    }

    std::string m_oldSettings;
    std::string m_oldIni;
    bool m_oldAnalysis = false;
    bool m_oldWorkflow = false;
    CameraInterface *m_oldCamera = nullptr;
};

TEST_F(WorkflowCommandsTest, SetExperimentNameReportsThroughItsMessageVariableOrFails)
{
    // Exactly 32 characters is the longest name accepted. name32 plus one more 'n' makes 33, which
    // is refused.
    const std::string name32(32, 'n');
    struct Case
    {
        std::string call;
        const char *failure; // nullptr: the script goes on
        int ok;              // -1: no ok variable
        const char *message;
        const char *written; // nullptr: nothing written
    };
    // With both ok and m given, a bad name sets ok to 0, puts the reason in m, and the script goes
    // on. Without m, the script fails with an error. For example, "ab" has 2 characters, below the
    // minimum of 3. In the failure text, "a:b*c" appears as a_b_c.
    const Case cases[] = {
        {"SetExperimentName(\"ab\", ok, m);", nullptr, 0, "Experiment name 3 characters min.", nullptr},
        {"SetExperimentName(\"ab\");", "SetExperimentName() : experiment name must be at least 3 characters.",
         -1, nullptr, nullptr},
        {"SetExperimentName(\"\", ok, m);", nullptr, 0, "Experiment name 3 characters min.", nullptr},
        {"SetExperimentName(\"a:b*c\");",
         "SetExperimentName() : a_b_c has invalid characters, only valid Windows file name characters "
         "allowed.",
         -1, nullptr, nullptr},
        {"SetExperimentName(\"a:bc\", ok, m);", nullptr, 0,
         "Invalid experiment name. Must be valid Windows file name.", nullptr},
        {"SetExperimentName(\"" + name32 + "n\");",
         "SetExperimentName() : experiment name may be no longer than 32 characters.", -1, nullptr, nullptr},
        {"SetExperimentName(\"" + name32 + "n\", ok, m);", nullptr, 0, "Experiment name 32 characters max.",
         nullptr},
        {"SetExperimentName(\"" + name32 + "\");", nullptr, -1, nullptr, name32.c_str()},
        {"SetExperimentName(\"Run <7>\", ok, m);", nullptr, 1, "", "Run <7>"},
        // Without a message variable the failure mode holds even with an ok variable.
        {"SetExperimentName(\"x\", ok);",
         "SetExperimentName() : experiment name must be at least 3 characters.", 9, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        // The settings are rewritten for every case so a name written by an earlier case cannot
        // show up in a later comparison.
        WriteSettings("[ExperimentSettings]\r\nDataDirectory=/d\r\n");
        const std::string before = Settings();
        VariableList variables;
        EString error;
        // Presetting ok to 9 and m to "old" makes any variable the command leaves alone visible in
        // the checks below.
        const bool ok = Run("int ok = 9;\nSTRING m = \"old\";\n" + c.call + "\n", error, variables);
        if (c.failure) {
            EXPECT_FALSE(ok);
            EXPECT_THAT(error.c_str(), EndsWith(c.failure));
        } else {
            EXPECT_TRUE(ok) << error.c_str();
        }
        // An ok of -1 means the call has no ok variable to check. The last case expects 9 because
        // the failure leaves ok untouched.
        if (c.ok >= 0) {
            EXPECT_EQ(VariableNamed(variables, "ok").integer, c.ok);
        }
        // When no message is expected, m must still read "old". The command wrote nothing to it.
        EXPECT_STREQ(VariableNamed(variables, "m").text.c_str(), c.message ? c.message : "old");
        // An accepted name is appended as a new ExperimentName key after the existing
        // DataDirectory line.
        if (c.written)
            EXPECT_EQ(Settings(), "[ExperimentSettings]\r\nDataDirectory=/d\r\nExperimentName=" +
                                      std::string(c.written) + "\r\n");
        else
            EXPECT_EQ(Settings(), before);
    }
}

TEST_F(WorkflowCommandsTest, ImageTypeDescriptionsReadAndWriteTheirThreeKeys)
{
    // Type 2 is marked active with "true", type 3 with "yes", type 3 has an unreadable exposure,
    // and type 4 has only an exposure. Together these exercise each default path.
    WriteSettings("[ExperimentSettings]\r\nIsActive2=true\r\nImageTypeName2=Fl 1\r\nIsActive3=yes\r\n"
                  "ImageTypeName3=BF\r\nImageTypeExposure3=abc\r\nImageTypeExposure4=250\r\n");
    VariableList variables;
    EString error;
    // Every variable is preset, with 7 for the ints and "x" for n4, so the values the reads
    // produce are distinguishable from untouched ones.
    ASSERT_TRUE(Run("int a2 = 7;\nSTRING n2;\nint e2 = 7;\nint a3 = 7;\nSTRING n3;\nint e3 = 7;\n"
                    "int a4 = 7;\nSTRING n4 = \"x\";\nint e4 = 7;\ndouble d = 2.5;\n"
                    "GetImageTypeDescription(2, a2, n2, e2);\nGetImageTypeDescription(3, a3, n3, e3);\n"
                    "GetImageTypeDescription(4, a4, n4, e4);\nGetImageTypeDescription(4, d, n4, d);\n",
                    error, variables))
        << error.c_str();
    // IsActive compares with TRUE ignoring case; a missing or unreadable exposure reads as 100.
    EXPECT_EQ(VariableNamed(variables, "a2").integer, 1);
    EXPECT_STREQ(VariableNamed(variables, "n2").text.c_str(), "Fl 1");
    EXPECT_EQ(VariableNamed(variables, "e2").integer, 100);
    // "yes" is not TRUE, so type 3 reads as inactive even though its key is present.
    EXPECT_EQ(VariableNamed(variables, "a3").integer, 0);
    EXPECT_STREQ(VariableNamed(variables, "n3").text.c_str(), "BF");
    EXPECT_EQ(VariableNamed(variables, "e3").integer, 100);
    EXPECT_EQ(VariableNamed(variables, "a4").integer, 0);
    // Type 4 has no ImageTypeName key, so the read replaces the preset "x" with the empty text.
    EXPECT_STREQ(VariableNamed(variables, "n4").text.c_str(), "");
    EXPECT_EQ(VariableNamed(variables, "e4").integer, 250);
    EXPECT_DOUBLE_EQ(VariableNamed(variables, "d").number, 2.5); // a double variable takes no int result

    // Starting from an empty section shows the write order for each type: IsActive, ImageTypeName,
    // ImageTypeExposure. An active flag of 2 is written as FALSE, and 29 and 1000000 are accepted
    // as the inclusive ends of the exposure range.
    WriteSettings("[ExperimentSettings]\r\n");
    ASSERT_TRUE(
        Run("SetImageTypeDescription(1, 1, \"Phase\", 29);\nSetImageTypeDescription(4, 2, \"\", 1000000);\n",
            error, variables))
        << error.c_str();
    EXPECT_EQ(Settings(), "[ExperimentSettings]\r\nIsActive1=TRUE\r\nImageTypeName1=Phase\r\n"
                          "ImageTypeExposure1=29\r\nIsActive4=FALSE\r\nImageTypeName4=\r\n"
                          "ImageTypeExposure4=1000000\r\n");
}

TEST_F(WorkflowCommandsTest, ImageTypeChecksComeInOrderAndWriteNothing)
{
    // Thirty-three characters is one past the 32-character name limit.
    const std::string name33(33, 'n');
    const struct
    {
        std::string call;
        const char *message;
    } cases[] = {
        {"GetImageTypeDescription(0, i, s, i);",
         "GetImageTypeDescription() : itype must be an integer between 1 and 4"},
        {"GetImageTypeDescription(5, i, s, i);",
         "GetImageTypeDescription() : itype must be an integer between 1 and 4"},
        {"SetImageTypeDescription(5, 1, \"a:b\", 1);",
         "SetImageTypeDescription() : itype must be an integer between 1 and 4"},
        {"SetImageTypeDescription(1, 1, \"" + name33 + "\", 1);",
         "SetImageTypeDescription() : name may not be more than 32 characters"},
        {"SetImageTypeDescription(1, 1, \"a|b\", 1);",
         "SetImageTypeDescription() : name may only contain valid Windows file name chacters"},
        {"SetImageTypeDescription(1, 1, \"ab\", 28);",
         "SetImageTypeDescription() exp_us must be between 29 and 1000000."},
        {"SetImageTypeDescription(1, 1, \"ab\", 1000001);",
         "SetImageTypeDescription() exp_us must be between 29 and 1000000."},
    };
    // The settings are written once and compared after every case. This shows that no refused call
    // writes anything.
    WriteSettings("[ExperimentSettings]\r\nImageTypeName1=keep\r\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        // Declaring i and s lets the calls name real variables, so only the values under test can
        // fail.
        const std::string text = "int i;\nSTRING s;\n" + c.call + "\n";
        EString error;
        EXPECT_TRUE(Loads(text, error)) << error.c_str(); // range checks wait for the run
        VariableList variables;
        // The same text that loaded without error fails when run, because the run performs the
        // range checks.
        EXPECT_FALSE(Run(text, error, variables));
        EXPECT_THAT(error.c_str(), EndsWith(c.message));
        EXPECT_EQ(Settings(), "[ExperimentSettings]\r\nImageTypeName1=keep\r\n");
    }
}

TEST_F(WorkflowCommandsTest, DataDirectoryIsWrittenOnlyForAnExistingFolder)
{
    // The folder name contains a space, so an accepted path with a space is covered too.
    const std::string folder = m_dir.file("Data 2");
    std::filesystem::create_directories(folder);
    WriteFileBytes(m_dir.file("plain.txt"), "x");
    WriteSettings("[ExperimentSettings]\r\nDataDirectory=/old\r\n");
    // A missing path, a path to a regular file, and the empty string are each refused with the
    // same "not an existing directory" text.
    for (const std::string &bad : {m_dir.file("missing"), m_dir.file("plain.txt"), std::string()}) {
        SCOPED_TRACE(bad);
        VariableList variables;
        EString error;
        EXPECT_FALSE(Run("SetDataDirectory(\"" + bad + "\");\n", error, variables));
        EXPECT_THAT(error.c_str(),
                    EndsWith("SetDataDirectory() : \"" + bad + "\" is not an existing directory."));
    }
    VariableList variables;
    EString error;
    // The directory is set and read back within one run. The settings file has no ExperimentName
    // key, so the name read can be checked as well.
    ASSERT_TRUE(Run("STRING d;\nSTRING n = \"x\";\nSetDataDirectory(\"" + folder +
                        "\");\nGetDataDirectory(d);\nGetExperimentName(n);\n",
                    error, variables))
        << error.c_str();
    // The directory is read back exactly as it was given, with no normalising of the path text.
    EXPECT_EQ(VariableNamed(variables, "d").text.c_str(), folder);
    EXPECT_STREQ(VariableNamed(variables, "n").text.c_str(), ""); // a missing key reads as the empty text
}

TEST_F(WorkflowCommandsTest, FileNameAndFileChecksAnswerThroughTheirVariables)
{
    // Both a folder and a file are created, so IsFileExist can be seen answering 1 for each kind.
    const std::string folder = m_dir.file("sub");
    std::filesystem::create_directories(folder);
    WriteFileBytes(m_dir.file("f.txt"), "x");
    const struct
    {
        std::string call;
        int ok;
        const char *message;
    } cases[] = {
        {"IsFilenameValid(\"a<b\", ok, m);", 1, ""}, // angle brackets are file-name characters
        {"IsFilenameValid(\"\", ok, m);", 0, "Filename can't be an empty string."},
        {"IsFilenameValid(\"a?b\", ok, m);", 0, "The entered filename has invalid character(s)."},
        {"IsFilenameValid(\"" + std::string(300, 'x') + "\", ok, m);", 1, ""}, // no length limit
        {"IsFileExist(\"" + folder + "\", ok, m);", 1, ""},
        {"IsFileExist(\"" + m_dir.file("f.txt") + "\", ok, m);", 1, ""},
        {"IsFileExist(\"" + m_dir.file("none.txt") + "\", ok, m);", 0, ""},
        // A missing result is skipped; the command still succeeds.
        {"IsFilenameValid(\"a?b\");", 9, "old"},
        {"IsFileExist(\"" + folder + "\", ok);", 1, "old"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        VariableList variables;
        EString error;
        // Every case here, including the invalid names, lets the script run to completion. Only ok
        // and m carry the answer.
        ASSERT_TRUE(Run("int ok = 9;\nSTRING m = \"old\";\n" + c.call + "\n", error, variables))
            << error.c_str();
        EXPECT_EQ(VariableNamed(variables, "ok").integer, c.ok);
        EXPECT_STREQ(VariableNamed(variables, "m").text.c_str(), c.message);
    }
}

TEST_F(WorkflowCommandsTest, CameraCommandsInAnalysisModeAnswerWithTheirTexts)
{
    // A script holding the single capture does not load at all.
    EString error;
    // With no camera, the single capture is refused while the script loads, before any line runs.
    EXPECT_FALSE(Loads("int x;\nSingleWorkflowImageCapture(\"BF\");\n", error));
    EXPECT_THAT(error.c_str(), EndsWith("SingleWorkflowImageCapture() - no camera"));

    // The name checks come first, then the analysis-mode refusal; nothing is written.
    WriteSettings("[ExperimentSettings]\r\nExperimentName=keep\r\n");
    const struct
    {
        const char *call;
        const char *message;
    } refusals[] = {
        {"StartRecordingWorkflow(\" \t \");", "StartRecordingWorkflow() - exp_name may not be empty."},
        {"StartRecordingWorkflow(\"a/b\");",
         "StartRecordingWorkflow() - exp_name contains invalid characters. Only valid Windows file name "
         "characters are allowed."},
        {"StartRecordingWorkflow(\"Run 1\");",
         "StartRecordingWorkflow() - this function not available when in analysis mode."},
    };
    for (const auto &c : refusals) {
        SCOPED_TRACE(c.call);
        VariableList variables;
        // The error text is reused across runs, and EndsWith checks only the message this run
        // appended.
        EXPECT_FALSE(Run(std::string(c.call) + "\n", error, variables));
        EXPECT_THAT(error.c_str(), EndsWith(c.message));
    }
    EXPECT_EQ(Settings(), "[ExperimentSettings]\r\nExperimentName=keep\r\n");

    VariableList variables;
    // With no camera object, InitializeCamera still lets the script succeed and reports the
    // failure through ok and m.
    ASSERT_TRUE(Run("int ok = 5;\nSTRING m;\nInitializeCamera(ok, m);\n", error, variables)) << error.c_str();
    EXPECT_EQ(VariableNamed(variables, "ok").integer, 0);
    EXPECT_STREQ(VariableNamed(variables, "m").text.c_str(), "Camera object was not initialized on startup.");
}

TEST_F(WorkflowCommandsTest, SystemInfoAndTheIgnoredRotationCommand)
{
    const std::string oldVersion = theApp.m_version;
    theApp.m_version = "3.1.4.15";
    VariableList variables;
    EString error;
    // The script runs even though x is never declared, so the arguments of the rotation commands
    // go unchecked.
    const bool ok = Run("STRING c;\nSTRING v;\nGetSystemInfo(c, v);\nStartDisplayRotationCorrectedImages(1, "
                        "\"not read\", x);\nEndDisplayRotationCorrectedImages();\n",
                        error, variables);
    // The version is restored before the assertion, so a failed ASSERT cannot leave the global
    // changed for later tests.
    theApp.m_version = oldVersion;
    ASSERT_TRUE(ok) << error.c_str();
    // The computer name is compared with the platform's own answer rather than a fixed text.
    EXPECT_EQ(VariableNamed(variables, "c").text.c_str(), platform::ComputerName());
    EXPECT_STREQ(VariableNamed(variables, "v").text.c_str(), "3.1.4.15");
}

// A device side whose capture hands back a flat image, counting the captures, so the detection
// (with a camera that initialises) can be seen writing (or not) the experiment's settings file.
class CapturingDevices : public vantelis::test::StubCapture
{
  public:
    // Every capture succeeds and yields the same uniform frame, and each call is counted so the
    // test can tell whether detection captured at all.
    bool CaptureFirstActiveImageType(cv::Mat &image, int, int32_t, const char *, EString &,
                                     const char *) override
    {
        ++captures;
        // The frame is 160 pixels wide and 120 high, 16-bit single-channel, with every pixel set
        // to 1000.
        image = cv::Mat(120, 160, CV_16UC1, cv::Scalar(1000));
        return true;
    }
    std::atomic<int> captures{0};
};

TEST_F(WorkflowCommandsTest, SplitLineDetectionNeedsTheExperimentsSettingsFile)
{
    // Analysis mode, no camera: the command succeeds and the experiment's file stays as it was.
    const std::string experiment = m_dir.file("Exp1");
    std::filesystem::create_directories(experiment);
    // This is the experiment's own settings file, distinct from the Plexorin.ini that the fixture
    // points at.
    const std::string experimentIni = experiment + "/ExperimentSettings.ini";
    // Channel rows the detection can work within (an experiment without them is refused before any
    // detection).
    const std::string settings =
        "[Cartridge]\r\nType=A\r\nCartridgeUpperChannel=20\r\nCartridgeLowerChannel=100\r\n";
    WriteFileBytes(experimentIni, settings);
    // The main settings point ExperimentDirectory at the folder holding that file.
    WriteSettings("[ExperimentSettings]\r\nExperimentDirectory=" + experiment + "\r\n");
    VariableList variables;
    EString error;
    ASSERT_TRUE(Run("AutoDetectSplitLineZeroPosition();\n", error, variables)) << error.c_str();
    EXPECT_EQ(ReadFileBytes(experimentIni), settings);
    // A call with an argument is refused at load, so the command takes no parameters.
    EXPECT_FALSE(Loads("AutoDetectSplitLineZeroPosition(1);\n", error));

    // With a camera whose capture works, a detection is written into the experiment's file ...
    vantelis::test::FakeCamera camera = vantelis::test::QuietCamera();
    auto devices = std::make_shared<CapturingDevices>();
    // InstallCaptureServices hands back the previous services, which are reinstalled further down
    // before the assertions.
    std::shared_ptr<CaptureServices> oldCapture = InstallCaptureServices(devices);
    theApp.m_camera = &camera;
    ASSERT_TRUE(Run("AutoDetectSplitLineZeroPosition();\n", error, variables)) << error.c_str();
    // One detection run with a working camera takes two captures.
    EXPECT_EQ(devices->captures.load(), 2);
    EXPECT_NE(ReadFileBytes(experimentIni), settings);

    // ... but without that file nothing is captured and no file appears anywhere.
    WriteSettings("[ExperimentSettings]\r\nExperimentDirectory=" + m_dir.file("NoSuchExperiment") + "\r\n");
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The working directory is moved to the test folder, so a write to a relative
    // ExperimentSettings.ini would land there and be caught by the check below.
    std::filesystem::current_path(m_dir.path());
    // The result is kept so that the working directory, capture services and camera are all
    // restored before anything is asserted.
    const bool ok = Run("AutoDetectSplitLineZeroPosition();\n", error, variables);
    std::filesystem::current_path(cwd);
    InstallCaptureServices(oldCapture);
    theApp.m_camera = nullptr;
    EXPECT_TRUE(ok) << error.c_str();
    // The count stays at 2, so this run captured nothing.
    EXPECT_EQ(devices->captures.load(), 2);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "ExperimentSettings.ini"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("NoSuchExperiment")));
}

TEST_F(WorkflowCommandsTest, HeaderLinesAreQueuedWithTheirLocalTimeAndTakenInOrder)
{
    vantelis::test::FakeClockGuard clock;
    // The clock fields 10, 5, 3 and 42 become the line prefix 10:05:03.042.
    platform::SetFakeClock({2024, 5, 6, 1, 10, 5, 3, 42});
    VariableList variables;
    EString error;
    // The tab inside t is kept in the queued line, after the tab that follows the time.
    ASSERT_TRUE(Run("STRING t = \"second\tline\";\nSaveTextToImageCaptureLogHeader(\"Flow 1\");\n"
                    "SaveTextToImageCaptureLogHeader( t );\n",
                    error, variables))
        << error.c_str();
    // The "stale" entry is gone after the take, so taking replaces the vector's contents rather
    // than appending to them.
    std::vector<EString> lines{EString("stale")};
    ASSERT_EQ(TakeCaptureLogHeaderLines(lines), 2u);
    EXPECT_STREQ(lines[0].c_str(), "10:05:03.042\tFlow 1");
    EXPECT_STREQ(lines[1].c_str(), "10:05:03.042\tsecond\tline");
    // A second take finds the queue empty, returns 0, and leaves the vector empty.
    EXPECT_EQ(TakeCaptureLogHeaderLines(lines), 0u);
    EXPECT_TRUE(lines.empty());

    // The capture workflow takes them through the installed script services.
    ASSERT_TRUE(Run("SaveTextToImageCaptureLogHeader(\"Flow 2\");\n", error, variables)) << error.c_str();
    // The runtime services read the same queue that the script command fills.
    ScriptRuntimeServices services;
    ASSERT_EQ(services.TakeCaptureLogHeaderLines(lines), 1u);
    EXPECT_STREQ(lines[0].c_str(), "10:05:03.042\tFlow 2");

    // Anything but ")" behind the text refuses the load.
    EXPECT_FALSE(Loads("SaveTextToImageCaptureLogHeader(\"a\", \"b\");\n", error));
    EXPECT_THAT(error.c_str(), EndsWith("Missing ) after string parameter."));
    // The milliseconds are zero-padded to three digits, so 7 becomes 007.
    EXPECT_EQ(CaptureLogHeaderLine({2024, 1, 1, 1, 0, 0, 0, 7}, "x"), "00:00:00.007\tx");
}

TEST_F(WorkflowCommandsTest, HeaderQueueKeepsEveryLineOfConcurrentWritersAndTakers)
{
    // Both script handles append while the capture side takes; no line is lost or doubled.
    constexpr int kPerWriter = 300;
    std::atomic<bool> writing{true};
    std::vector<std::string> taken;
    // The taker keeps emptying the queue for as long as the writers are running, so appends and
    // takes overlap.
    std::thread taker([&] {
        std::vector<EString> batch;
        while (writing.load()) {
            // Each take replaces the batch, so a line seen in one pass is not pushed again in the
            // next.
            TakeCaptureLogHeaderLines(batch);
            for (const EString &line : batch)
                taken.push_back(line.c_str());
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([w] {
            // Each line reads "w:i", the writer's digit and then its running index.
            for (int i = 0; i < kPerWriter; ++i)
                EXPECT_TRUE(QueueCaptureLogHeaderLine(
                    EString((std::to_string(w) + ":" + std::to_string(i)).c_str())));
        });
    for (std::thread &t : writers)
        t.join();
    writing = false;
    taker.join();
    // A final take after the taker stops collects any lines queued after its last pass.
    std::vector<EString> rest;
    TakeCaptureLogHeaderLines(rest);
    for (const EString &line : rest)
        taken.push_back(line.c_str());
    // Two writers with 300 lines each must give exactly 600 lines, with none lost or doubled.
    ASSERT_EQ(taken.size(), size_t(2 * kPerWriter));
    int next[2] = {0, 0};
    for (const std::string &line : taken) {
        // The first character selects the writer, and substr(2) skips the "w:" prefix to leave the
        // index, which must count up from 0 for each writer.
        const int w = line[0] - '0';
        EXPECT_EQ(line.substr(2), std::to_string(next[w]++)); // each writer's lines in its order
    }
}

} // namespace
