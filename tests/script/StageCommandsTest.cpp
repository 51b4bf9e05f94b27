// The stage, focus-stack and temperature commands without a stage (analysis mode) and against the
// simulated stage with a fake camera, and the focus stack's folder and file names.
#include "script/commands/StageCommands.h"
#include "ScriptFixture.h"
#include "app/DeviceServices.h"
#include "devices/ImageCapture.h"
#include "devices/StageFixture.h"
#include "platform/Files.h"
#include "script/CommandTable.h"
#include "script/ScriptRuntime.h"
#include "support/FakeCamera.h"
#include "support/LabFolder.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Unregisters the seven command ids tested here by giving each a null handler, so later tests in
// the same process run without these handlers.
void RemoveStageCommands()
{
    for (int id : {cmd::ZB_MoveToPosition_mm, cmd::ZB_MoveRelative_mm, cmd::ZB_Home, cmd::ZB_GetPosition_mm,
                   cmd::ZB_WaitForMoveToFinish, cmd::CollectFocusStack, cmd::GetTemperatures})
        RegisterCommandHandler(id, nullptr);
}

// Runs the commands with no stage or pump port and in analysis mode; SetUp saves the three global
// fields it overwrites and TearDown puts them back.
class StageCommandsTest : public ScriptFixture
{
  protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        RegisterStageCommands();
        // Saved before being overwritten, so TearDown can return the shared settings object to the
        // state other tests expect.
        m_oldStage = theApp.m_stage_port;
        m_oldPump = theApp.m_pump_port;
        m_oldAnalysis = theApp.m_analysis_mode;
        theApp.m_stage_port = 0;
        theApp.m_pump_port = 0;
        theApp.m_analysis_mode = true;
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: handlers, then globals, then the base fixture last.
        RemoveStageCommands();
        theApp.m_stage_port = m_oldStage;
        theApp.m_pump_port = m_oldPump;
        theApp.m_analysis_mode = m_oldAnalysis;
        ScriptFixture::TearDown();
    }
    int32_t m_oldStage = 0;
    int32_t m_oldPump = 0;
    bool m_oldAnalysis = false;
};

// Each script is loaded alone to record whether its check happens at load, then loaded and run,
// which must always fail, so the table shows how the checks are split between load time and run
// time.
TEST_F(StageCommandsTest, ChecksSplitBetweenLoadAndRun)
{
    struct Case
    {
        const char *script;
        bool loads;
        // Marks where the stage driver's own refusal is expected instead of a fixed text.
        const char *message; // "" = the stage driver's own text, which must not be empty
    };
    const Case cases[] = {
        {"ZB_MoveToPosition_mm(\"x\", 1);", false,
         "ZB_MoveToPosition_mm() axis must have value \"X\" or \"Z\""},
        {"ZB_MoveToPosition_mm(\"X\", 250);", true,
         "ZB_MoveToPosition_mm() position must be between -200 and +200 mm"},
        {"ZB_MoveToPosition_mm(\"X\", 150);", true, ""},
        {"ZB_Home(\"Y\");", true, "ZB_Home() axis must have value \"X\" or \"Z\""},
        {"ZB_Home(\"Z\");", true, ""},
        {"ZB_MoveRelative_mm(\"ZZ\", 1);", true, "ZB_MoveRelative_mm() axis must have value \"X\" or \"Z\""},
        {"ZB_MoveRelative_mm(\"Z\", -200.5);", true,
         "ZB_MoveRelative_mm() position must be between -200 and +200 mm"},
        {"ZB_MoveRelative_mm(\"Z\", 1);", true, ""},
        {"ZB_WaitForMoveToFinish(\"X\");", false, "ZB_WaitForMoveToFinish() Zaber is not initialized."},
        {"ZB_WaitForMoveToFinish(\"z\");", false,
         "ZB_WaitForMoveToFinish() axis must have value \"X\" or \"Z\""},
        {"double p;\nZB_GetPosition_mm(\"Q\", p);", false,
         "ZB_GetPosition_mm() axis must have value \"X\" or \"Z\""},
        {"double p;\nZB_GetPosition_mm(\"X\", p);", true, ""},
        {"CollectFocusStack(\"Z\", 26, 0.1, 3);", false,
         "CollectFocusStack() start_mm must have a value between 0 and 25 for the Z axis"},
        {"CollectFocusStack(\"X\", 101, 0.1, 3);", false,
         "CollectFocusStack() start_mm must have a value between 0 and 100 for the X axis"},
        {"CollectFocusStack(\"X\", 26, 10.5, 3);", false,
         "CollectFocusStack() step_mm must have a value between -10.0 and +10.0"},
        {"CollectFocusStack(\"Z\", 1, 0.01, 0);", false,
         "CollectFocusStack() nsteps must be a value between 1 and 500"},
        {"CollectFocusStack(\"Z\", 1, 0.01, 501);", false,
         "CollectFocusStack() nsteps must be a value between 1 and 500"},
        // The stage check comes before the analysis-mode check.
        {"CollectFocusStack(\"Z\", 1, 0.01, 3);", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Script instance;
        VariableList variables;
        EString error;
        // The script goes to a file so Load can check it by path, apart from LoadAndRun, which
        // takes the text itself.
        const std::string path = WriteScript("t.scr", std::string(c.script) + "\n");
        Script loader;
        EString loadError;
        const bool loaded = Load(loader, path, loadError);
        EXPECT_EQ(loaded, c.loads) << loadError.c_str();
        // Every case fails here: either the load check or a run-time check refuses it.
        const bool ok = LoadAndRun(instance, std::string(c.script) + "\n", error, &variables);
        EXPECT_FALSE(ok);
        // A non-empty message is matched as a substring; an empty one switches to the driver-text
        // checks below.
        if (*c.message) {
            EXPECT_THAT(error.c_str(), HasSubstr(c.message));
        } else {
            // The driver's text, never an empty failure or the analysis-mode refusal.
            const std::string text = error.c_str();
            // The driver's text follows the last " : ". "ZB_Home(\"Z\"); : " with nothing after
            // gives colon + 3 == size and fails; without a separator the whole text only has to be
            // non-empty.
            const size_t colon = text.rfind(" : ");
            EXPECT_TRUE(colon == std::string::npos ? !text.empty() : colon + 3 < text.size()) << text;
            // Proves the stage check ran, not the analysis-mode refusal that comes later.
            EXPECT_THAT(text, ::testing::Not(HasSubstr("analysis mode")));
        }
    }
}

// With no devices, GetTemperatures must leave all four result variables as they were.
TEST_F(StageCommandsTest, TemperaturesWithoutDevicesKeepTheVariables)
{
    Script instance;
    VariableList variables;
    EString error;
    ASSERT_TRUE(LoadAndRun(
        instance,
        "double a = 1.5;\ndouble b = 2.5;\ndouble c = 3.5;\nint d = 4;\nGetTemperatures(a, b, c, d, 1);\n",
        error, &variables))
        << error.c_str();
    const double expected[] = {1.5, 2.5, 3.5};
    int i = 0;
    // Doubles are met in declaration order and compared with expected; the int is checked on its
    // own.
    for (const Variable &v : variables) {
        if (v.type == kVariableDouble) {
            EXPECT_DOUBLE_EQ(v.number, expected[i++]);
        } else if (v.type == kVariableInt) {
            EXPECT_EQ(v.integer, 4);
        }
    }
    // Three doubles seen, so the index never ran past the end of expected.
    EXPECT_EQ(i, 3);
}

// Data folders that are empty, only whitespace, or empty before a line break are refused with a
// message naming DataDirectory.
TEST(FocusStackFolderTest, MadeUnderTheDataFolderAndNeverAtTheRoot)
{
    vantelis::test::TempDir dir;
    platform::LocalTime now;
    now.year = 1999;
    now.month = 1;
    now.day = 2;
    now.hour = 3;
    now.minute = 4;
    now.second = 5;
    std::string folder;
    EString error;
    for (const char *empty : {"", "  \t", "\r\nD:\\data"}) {
        EXPECT_FALSE(MakeFocusStackFolder(empty, "Z", now, folder, error)) << empty;
        EXPECT_THAT(error.c_str(), HasSubstr("DataDirectory"));
    }
    // A blank data folder must not turn into a day folder made at the filesystem root.
    EXPECT_FALSE(platform::FolderExists("/19990102"));

    // Leading whitespace is trimmed and everything from the first line break is dropped.
    // 1999-01-02 03:04:05 gives day folder 19990102 and stack StackZ_19990102-030405.
    ASSERT_TRUE(MakeFocusStackFolder(" " + dir.str() + "\t\r\nrest", "Z", now, folder, error))
        << error.c_str();
    EXPECT_EQ(folder, dir.str() + "/19990102/StackZ_19990102-030405");
    EXPECT_TRUE(platform::FolderExists(folder));
    // A second stack within the same second finds its folder taken.
    EXPECT_FALSE(MakeFocusStackFolder(dir.str() + "/", "Z", now, folder, error));
    EXPECT_THAT(error.c_str(), HasSubstr("CollectFocusStack() - unable to create directory: "));
    EXPECT_THAT(error.c_str(), HasSubstr("StackZ_19990102-030405"));

    // A data folder that cannot hold sub-folders.
    vantelis::test::WriteFileBytes(dir.file("plain"), "x");
    // A regular file as the data folder blocks the day folder and is reported as a failed create.
    EXPECT_FALSE(MakeFocusStackFolder(dir.file("plain"), "X", now, folder, error));
    EXPECT_THAT(error.c_str(), HasSubstr("unable to create directory"));
}

// Names are <folder>/<stack>_<type>_<axis><micrometres>, with six characters zero-padded after the
// sign.
TEST(FocusStackFolderTest, FileNamesCarryTheNominalPositionInMicrometres)
{
    struct Case
    {
        double mm;
        const char *expected;
    };
    // 1.0 + 3 * 0.01 may be just under 1.03, yet gives 001030, so the micrometres are rounded, not
    // cut off. -0.1 mm is -100 um, written -00100. 0.0004 mm is 0.4 um, which rounds to 000000.
    const Case cases[] = {
        {1.0, "/d/StackZ_1/StackZ_1_BF_Z001000.png"},
        {1.0 + 3 * 0.01, "/d/StackZ_1/StackZ_1_BF_Z001030.png"},
        {-0.1, "/d/StackZ_1/StackZ_1_BF_Z-00100.png"},
        {0.0004, "/d/StackZ_1/StackZ_1_BF_Z000000.png"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FocusStackFileName("/d/StackZ_1", "BF", "Z", c.mm), c.expected) << c.mm;
}

// A camera that hands out one image per exposure: its pixels are the exposure in microseconds,
// so each file shows which image type it holds. An exposure of 31 us gives an empty image.
vantelis::test::FakeCamera ExposureCamera()
{
    vantelis::test::FakeCamera camera;
    camera.initialized = true;
    camera.model = "Fake";
    camera.serial = "1";
    // Read back later as the camera temperature in the temperatures test.
    camera.temperature = 21.5;
    // A 4 x 6 16-bit image filled with the exposure, so exposure 100 reads back as pixel value
    // 100; exposure 31 gives an empty Mat.
    camera.image = [](int exposureUs) {
        return exposureUs == 31 ? cv::Mat() : cv::Mat(4, 6, CV_16UC1, cv::Scalar(exposureUs));
    };
    return camera;
}

// Runs the commands against the simulated stage and the fake camera, with a real image-capture
// workflow thread started in SetUp and stopped first in TearDown.
class StageCommandsSimTest : public vantelis::test::StageFixture
{
  protected:
    void SetUp() override
    {
        StageFixture::SetUp();
        RegisterStageCommands();
        // Filled in member order: camera, analysis, workflow, data, spacing.
        m_old = {theApp.m_camera, theApp.m_analysis_mode, theApp.m_workflow_running, theApp.m_data_directory,
                 theApp.m_min_capture_spacing_ms};
        theApp.m_camera = &m_camera;
        theApp.m_analysis_mode = false;
        theApp.m_workflow_running = false;
        theApp.m_data_directory = dir.str();
        theApp.m_min_capture_spacing_ms = 0;
        // Includes and Data are created under the fixture's temporary folder; StackFolders looks
        // for stacks under Data.
        std::filesystem::create_directories(dir.path() / "Includes");
        std::filesystem::create_directories(dir.path() / "Data");
        // Types 1 and 3 are active, type 2 is not.
        WriteExperimentSettings(dir.file("Data"), "31");
        EString error;
        // If the workflow thread cannot start, the test stops here.
        ASSERT_TRUE(CreateImageCaptureWorkflowThread(error)) << error.c_str();
    }
    void TearDown() override
    {
        // The thread is stopped before the camera pointer and the other globals are restored.
        StopImageCaptureWorkflowThread();
        RemoveStageCommands();
        theApp.m_camera = m_old.camera;
        theApp.m_analysis_mode = m_old.analysis;
        theApp.m_workflow_running = m_old.workflow;
        theApp.m_data_directory = m_old.data;
        theApp.m_min_capture_spacing_ms = m_old.spacing;
        StageFixture::TearDown();
    }
    // The stage's settings, then [ExperimentSettings] with the data folder and type 3 exposed for
    // exposure3 us.
    void WriteExperimentSettings(const std::string &dataDirectory, const std::string &exposure3)
    {
        // Settings use CRLF lines. PortDevice5 points at the simulator's port, and types 1 (BF,
        // 100) and 3 (GFP, exposure3) are active while type 2 is not.
        vantelis::test::WriteFileBytes(
            ini, "[Serial]\r\nPortDevice5=" + stage.PortPath() +
                     "\r\n[Zaber]\r\nInitializeZaberOnStartup=TRUE\r\n[ExperimentSettings]\r\n"
                     "DataDirectory=" +
                     dataDirectory +
                     "\r\nIsActive1=TRUE\r\nImageTypeName1=BF\r\nImageTypeExposure1=100\r\n"
                     "IsActive2=FALSE\r\nImageTypeName2=Off\r\nImageTypeExposure2=200\r\n"
                     "IsActive3=TRUE\r\nImageTypeName3=GFP\r\nImageTypeExposure3=" +
                     exposure3 + "\r\n");
    }
    // loaded reports whether the load step passed; expectLoad is false for cases that must be
    // refused at load.
    bool Run(const std::string &text, EString &error, VariableList &variables, bool expectLoad = true)
    {
        bool loaded = false;
        Script instance;
        const bool ok = LoadAndRunScriptText(instance, dir.file("t.scr"), text, error, loaded, variables);
        EXPECT_EQ(loaded, expectLoad) << error.c_str();
        return ok;
    }
    // The stack folders made under the data folder's day folders.
    std::vector<std::filesystem::path> StackFolders() const
    {
        std::vector<std::filesystem::path> folders;
        if (!std::filesystem::exists(dir.path() / "Data"))
            return folders;
        for (const auto &day : std::filesystem::directory_iterator(dir.path() / "Data"))
            for (const auto &stack : std::filesystem::directory_iterator(day.path()))
                folders.push_back(stack.path());
        return folders;
    }

    vantelis::test::FakeCamera m_camera = ExposureCamera();
    struct
    {
        CameraInterface *camera;
        bool analysis;
        bool workflow;
        std::string data;
        int32_t spacing;
    } m_old{};
};

// With 20997.38 steps per mm: the focus axis is device 1 axis 1, X is axis 2.
TEST_F(StageCommandsSimTest, StageCommandsReachTheStage)
{
    // 41995 steps divided by 20997.38 steps per mm is about 2.0 mm.
    vantelis::test::StageSimulator::AxisState focus;
    focus.position = 41995;
    stage.SetAxis(1, focus);
    VariableList variables;
    EString error;
    // p receives the Z position, while the int i given for X is left at 3.
    ASSERT_TRUE(Run("double p = 7;\nint i = 3;\nZB_GetPosition_mm(\"Z\", p);\nZB_GetPosition_mm(\"X\", i);\n"
                    "ZB_MoveToPosition_mm(\"Z\", 1.0);\nZB_WaitForMoveToFinish(\"Z\");\n"
                    "ZB_MoveRelative_mm(\"X\", -0.5);\nZB_Home(\"X\");\n",
                    error, variables))
        << error.c_str();
    ASSERT_EQ(variables.size(), 2u);
    EXPECT_DOUBLE_EQ(variables[0].number, 41995 / 20997.38);
    EXPECT_EQ(variables[1].integer, 3); // an int result is left as it was
    std::vector<std::string> requests = stage.Requests();
    auto has = [&](const std::string &r) {
        return std::find(requests.begin(), requests.end(), r) != requests.end();
    };
    // 1.0 mm is 20997.38 steps, sent as 20997. -0.5 mm is -10498.69, sent as -10499, so steps are
    // rounded to the nearest whole step.
    for (const char *r : {"01 1 get pos", "01 1 move abs 20997", "01 2 move rel -10499", "01 2 home"})
        EXPECT_TRUE(has(r)) << r;

    // 150 mm passes the command's own range and is refused by the driver with its text.
    stage.ClearRequests();
    // 150 mm passes the command's own +/-200 range but is refused before any request reaches the
    // stage.
    EXPECT_FALSE(Run("ZB_MoveToPosition_mm(\"X\", 150);\n", error, variables));
    EXPECT_THAT(error.c_str(), ::testing::Not(HasSubstr("between -200 and +200")));
    EXPECT_THAT(error.c_str(), ::testing::Not(::testing::EndsWith(" : ")));
    EXPECT_TRUE(stage.Requests().empty());

    // A silent stage: the failure carries a text.
    stage.InjectFault(vantelis::test::StageSimulator::Fault::Silence, 10);
    EXPECT_FALSE(Run("ZB_Home(\"Z\");\n", error, variables));
    EXPECT_THAT(error.c_str(), ::testing::Not(::testing::EndsWith(" : ")));
    // The refusal carries the script line, then " : ", then a non-empty text.
    EXPECT_THAT(error.c_str(), HasSubstr("ZB_Home(\"Z\"); : "));
}

// The program's exit while a script waits for an axis that never stops: the wait ends at once (it
// would poll for 20 s), the run executes no further line, and its thread is joined well within the
// exit's join time.
TEST_F(StageCommandsSimTest, ExitEndsTheWaitForAnAxisThatNeverStops)
{
    // The axis stays busy, so the wait cannot end by the axis stopping.
    stage.SetBusyPollsPerMove(-1);
    // Sets the pause between status polls to 250, so the shutdown below has to end the wait rather
    // than let polling run on.
    Zaber::SetPollPauseForTesting(250);
    theApp.m_analysis_mode = true; // a run start without digital lines; the stage still answers
    const std::string path = dir.file("stage.scr");
    vantelis::test::WriteFileBytes(
        path, "ZB_MoveToPosition_mm(\"Z\", 1.0);\nZB_WaitForMoveToFinish(\"Z\");\nZB_Home(\"X\");\n");
    EString error;
    // RunScript returns once the script has started on its own thread; the test then waits up to
    // 10 s for the move and two polls.
    ASSERT_TRUE(Script::RunScript(SCRIPT_HANDLE_FLUIDIC_SYSTEM, path.c_str(), error)) << error.c_str();
    // The move and two status polls: the script waits for the axis.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stage.Requests().size() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(stage.Requests().size(), 3u);

    const auto start = std::chrono::steady_clock::now();
    // Shutdown must end the wait and join the script thread in under 1000 ms.
    EXPECT_TRUE(ShutdownScriptRuntime());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(ScriptThreadsStillRunning());
    const std::vector<std::string> requests = stage.Requests();
    // No home request shows the line after the wait never ran.
    EXPECT_EQ(std::find(requests.begin(), requests.end(), "01 2 home"), requests.end());
    // A thread that was left running must not outlive the stage it polls.
    for (int i = 0; i < 3000 && ScriptThreadsStillRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(StageCommandsSimTest, FocusStackStepsTheAxisAndWritesEveryImage)
{
    // An exposure of 300 gives type 3 a real image, so every position writes both files.
    WriteExperimentSettings(dir.file("Data"), "300");
    VariableList variables;
    EString error;
    ASSERT_TRUE(Run("CollectFocusStack(\"Z\", 1.0, 0.01, 3);\n", error, variables)) << error.c_str();

    // 1.0 mm is 20997 steps, 0.01 mm 210 steps.
    std::vector<std::string> moves;
    for (const std::string &r : stage.Requests())
        if (r.find(" move ") != std::string::npos)
            moves.push_back(r);
    // Three steps make four positions: one absolute move to the start, then three relative moves
    // of 0.01 mm, which is 209.97 steps sent as 210.
    EXPECT_EQ(moves, (std::vector<std::string>{"01 1 move abs 20997", "01 1 move rel 210",
                                               "01 1 move rel 210", "01 1 move rel 210"}));

    const std::vector<std::filesystem::path> stacks = StackFolders();
    ASSERT_EQ(stacks.size(), 1u);
    const std::string name = stacks[0].filename().string();
    std::smatch match;
    // The stack name's date part must match the day folder that holds it.
    ASSERT_TRUE(std::regex_match(name, match, std::regex("StackZ_(\\d{8})-\\d{6}"))) << name;
    EXPECT_EQ(stacks[0].parent_path().filename().string(), match[1].str());

    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(stacks[0]))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected;
    for (const char *type : {"BF", "GFP"})
        for (const char *position : {"001000", "001010", "001020", "001030"})
            expected.push_back(name + "_" + type + "_Z" + position + ".png");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    // Each file holds its own type's image.
    const cv::Mat bright =
        cv::imread((stacks[0] / (name + "_BF_Z001020.png")).string(), cv::IMREAD_UNCHANGED);
    const cv::Mat green =
        cv::imread((stacks[0] / (name + "_GFP_Z001030.png")).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(bright.type(), CV_16UC1);
    EXPECT_EQ(bright.at<uint16_t>(0, 0), 100);
    ASSERT_EQ(green.type(), CV_16UC1);
    // Pixel (3, 5) is the last one of the 4 x 6 image; 300 is the GFP exposure.
    EXPECT_EQ(green.at<uint16_t>(3, 5), 300);
}

// A data folder shared with a lab group (setgid, umask 002): what a member does in the new stack
// folder, or at its name, right after it is made never leads an image into the owner's private file.
TEST_F(StageCommandsSimTest, FocusStackImagesNeverFollowAMembersLinkOrFolder)
{
    // Skipped where the test cannot act as another user.
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    using vantelis::test::LabFolder;
    const struct
    {
        const char *what;
        const char *data;
        bool swap; // the stack folder moved aside and the member's own put at its name
    } cases[] = {{"a link in the new folder", "Lab1", false},
                 {"the member's folder, holding a link, at the new folder's name", "Lab2", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LabFolder lab;
        ASSERT_TRUE(lab.Make(dir, c.data));
        WriteExperimentSettings(lab.lab, "300");
        std::string stack;
        bool acted = false;
        // The hook runs only when its second argument is true. The member then plants a link named
        // as the first BF image, pointing at the owner's private file, and in the swap case first
        // moves the new folder aside and makes their own folder at its name.
        platform::SetFolderMadeHook([&](const std::string &folder, bool proven) {
            if (!proven)
                return;
            stack = folder;
            const std::string name = folder.substr(folder.rfind('/') + 1) + "_BF_Z001000.png";
            acted = lab.AsMember([&] {
                if (c.swap && (std::rename(folder.c_str(), (folder + ".moved").c_str()) != 0 ||
                               ::mkdir(folder.c_str(), 0775) != 0))
                    return false;
                return ::symlink(lab.secret.c_str(), (folder + "/" + name).c_str()) == 0;
            });
        });
        VariableList variables;
        EString error;
        bool ran = false;
        {
            // The lab umask applies only while the script runs.
            vantelis::test::LabUmask umask;
            ran = Run("CollectFocusStack(\"Z\", 1.0, 0.01, 1);\n", error, variables);
        }
        // Cleared before the ASSERTs, which return early, so the hook cannot stay installed for
        // later tests.
        platform::SetFolderMadeHook(nullptr);
        ASSERT_TRUE(ran) << error.c_str();
        EXPECT_TRUE(acted);
        EXPECT_TRUE(lab.SecretUnchanged());
        // In the swap case the images must be in the moved-aside folder: writes follow the folder
        // that was made, not its name.
        const std::string written = c.swap ? stack + ".moved" : stack;
        const std::string name = stack.substr(stack.rfind('/') + 1);
        for (const char *file : {"_BF_Z001000.png", "_BF_Z001010.png", "_GFP_Z001000.png"}) {
            const std::string path = written + "/" + name + file;
            struct stat info;
            // lstat reports a link as a link, so S_ISREG shows each image is a regular file and
            // not the planted link.
            ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
            EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
            EXPECT_EQ(cv::imread(path, cv::IMREAD_UNCHANGED).type(), CV_16UC1) << path;
        }
        if (c.swap) {
            // The member's folder keeps only what the member put there.
            std::vector<std::string> left;
            for (const auto &entry : std::filesystem::directory_iterator(stack))
                left.push_back(entry.path().filename().string());
            // Only the member's link remains, so no image was written into the member's folder.
            EXPECT_EQ(left, std::vector<std::string>{name + "_BF_Z001000.png"});
        }
    }
}

TEST_F(StageCommandsSimTest, FocusStackStopsAtTheFirstImageItCannotWrite)
{
    // Type 3's image comes back empty and cannot be written.
    VariableList variables;
    EString error;
    // At 26 mm the BF image is written as _X026000, then type 3's empty image fails at the same
    // position.
    EXPECT_FALSE(Run("CollectFocusStack(\"X\", 26, 0.5, 2);\n", error, variables));
    EXPECT_THAT(error.c_str(), HasSubstr("CollectFocusStack() - unable to write file: "));
    EXPECT_THAT(error.c_str(), HasSubstr("_GFP_X026000.png"));
    const std::vector<std::filesystem::path> stacks = StackFolders();
    ASSERT_EQ(stacks.size(), 1u);
    // The image written before the failure stays; no further position was taken.
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(stacks[0]))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{stacks[0].filename().string() + "_BF_X026000.png"}));
    const std::vector<std::string> requests = stage.Requests();
    // One move, the absolute move to the start, so no further position was taken after the
    // failure.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string &r) { return r.find(" move ") != std::string::npos; }),
              1);
}

TEST_F(StageCommandsSimTest, FocusStackWithoutADataFolderCreatesNothing)
{
    // An empty DataDirectory must be refused before any stage request or folder is made.
    WriteExperimentSettings("", "300");
    VariableList variables;
    EString error;
    EXPECT_FALSE(Run("CollectFocusStack(\"Z\", 1.0, 0.01, 1);\n", error, variables));
    EXPECT_THAT(error.c_str(), HasSubstr("DataDirectory"));
    EXPECT_TRUE(stage.Requests().empty());
    const platform::LocalTime now = platform::Now();
    char day[16];
    // Builds "/yyyymmdd" for today to check that no day folder appeared at the root.
    std::snprintf(day, sizeof day, "/%u%02u%02u", static_cast<unsigned>(now.year),
                  static_cast<unsigned>(now.month), static_cast<unsigned>(now.day));
    EXPECT_FALSE(std::filesystem::exists(day));
}

// The stage's and the camera's temperatures land in their variables; without a pump port the pump
// variables keep their values, and a literal in place of a result is read and left alone.
TEST_F(StageCommandsSimTest, TemperaturesComeFromTheDevicesThatArePresent)
{
    // a gets the stage's 33.5 and d the camera's 21.5, while b and c, the pump's results, keep 2
    // and 3.
    stage.SetTemperature("33.5");
    VariableList variables;
    EString error;
    ASSERT_TRUE(Run("double a = 1;\ndouble b = 2;\ndouble c = 3;\ndouble d = 4;\n"
                    "GetTemperatures(a, b, c, d, 1);\nZB_GetPosition_mm(\"Z\", 5);\n",
                    error, variables))
        << error.c_str();
    // The literal 5 given as the position result is read and left alone and adds no variable, so
    // four remain.
    ASSERT_EQ(variables.size(), 4u);
    EXPECT_DOUBLE_EQ(variables[0].number, 33.5);
    EXPECT_DOUBLE_EQ(variables[1].number, 2);
    EXPECT_DOUBLE_EQ(variables[2].number, 3);
    EXPECT_DOUBLE_EQ(variables[3].number, 21.5);
}

// The load-time state checks, in their order, once the stage is ready.
TEST_F(StageCommandsSimTest, FocusStackRefusesAtLoadWhatTheStateForbids)
{
    struct Case
    {
        bool analysis;
        bool camera;
        bool workflow;
        const char *message;
    };
    // The cases are ordered so each one passes the checks before it. No camera together with an
    // active workflow reports the camera, so that check comes before the workflow check.
    const Case cases[] = {
        {true, true, false, "CollectFocusStack() - this function not available when in analysis mode"},
        {false, false, true, "CollectFocusStack() - no camera"},
        {false, true, true, "CollectFocusStack() - Can't capture image while image workflow is active."},
    };
    for (const Case &c : cases) {
        theApp.m_analysis_mode = c.analysis;
        theApp.m_camera = c.camera ? &m_camera : nullptr;
        theApp.m_workflow_running = c.workflow;
        VariableList variables;
        EString error;
        // Every case is expected to be refused at load.
        EXPECT_FALSE(Run("CollectFocusStack(\"Z\", 1.0, 0.01, 1);\n", error, variables, false));
        EXPECT_THAT(error.c_str(), HasSubstr(c.message));
    }
    // No refusal created a folder or sent a stage request.
    EXPECT_TRUE(StackFolders().empty());
    EXPECT_TRUE(stage.Requests().empty());
}

} // namespace
