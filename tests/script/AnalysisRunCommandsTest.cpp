// The image-analysis run commands from scripts: a run started on a generated image folder is
// followed through its handle until it is removed, and the argument checks refuse a run while the
// script loads.
#include "CommandFixture.h"

#include "analysis/ImageAnalysisJob.h"
#include "analysis/JobWait.h"
#include "platform/Files.h"
#include "script/commands/AnalysisRunCommands.h"
#include "support/FakeClock.h"
#include "support/FakeUi.h"
#include "support/RunGate.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantelis::test::WriteFileBytes;

namespace {

// File name of the capture log that MakeGate writes into the image folder; the finished run
// reports this exact path as the fourth file of GetImageAnalysisRunFiles.
const char kCaptureLog[] = "20240305-1000-00.log";

// An image folder with one image of one bright disc, and a library folder with a circular-counting
// set that finds it.
class AnalysisRunCommandsTest : public CommandFixture
{
  protected:
    // Only these four command ids are registered for the scripts this fixture runs, through
    // RegisterAnalysisRunCommands.
    AnalysisRunCommandsTest()
        : CommandFixture(RegisterAnalysisRunCommands,
                         {cmd::RunImageAnalysis, cmd::GetImageAnalysisRunStatus,
                          cmd::GetImageAnalysisRunFiles, cmd::DeleteImageAnalysisRunHandle})
    {
    }
    void SetUp() override
    {
        CommandFixture::SetUp();
        // Written after the base SetUp, which prepares theApp.m_ini_path; it gives the run a
        // calibration of 1000 image pixels per mm.
        WriteFileBytes(theApp.m_ini_path, "[CalibrationSettings]\r\nimage_pixels_per_mm=1000\r\n");
        m_images = m_dir.file("images");
        m_lib = m_dir.file("lib");
        std::filesystem::create_directory(m_images);
        std::filesystem::create_directory(m_lib);
        // A 120-wide, 100-high 16-bit image at 1000 everywhere, with a disc of 3000 centred at x
        // 60, y 50: a pixel is bright when its squared distance is at most 36, so (66, 50) at 36
        // is inside and (66, 51) at 37 is not; the loops cover just the 13-by-13 square around the
        // centre.
        cv::Mat image(100, 120, CV_16UC1, cv::Scalar(1000));
        for (int y = 44; y <= 56; ++y)
            for (int x = 54; x <= 66; ++x)
                if ((x - 60) * (x - 60) + (y - 50) * (y - 50) <= 36)
                    image.at<uint16_t>(y, x) = 3000;
        // The name matches the first row of the capture log that MakeGate writes.
        ASSERT_TRUE(cv::imwrite(m_images + "/cell_01_BF_1.png", image));
        // ObjectRadius1 equals the drawn radius 6, MFilterThreshold1 2000 lies between background
        // 1000 and disc 3000, and the region 10..109 by 10..89 sits 10 pixels inside the image and
        // holds the disc's centre.
        WriteFileBytes(m_lib + "/disc.counting_params",
                       "[CountingAlgorithmDlg]\r\nEdgeProcessing=FALSE\r\nMFilter1=TRUE\r\nCFilter1=TRUE\r\n"
                       "ObjectRadius1=6\r\nMFilterSamples1=12\r\nMFilterThreshold1=2000\r\n"
                       "CFilterThreshold1=500\r\nLeft=10\r\nRight=109\r\nTop=10\r\nBottom=89\r\n");
    }
    void TearDown() override
    {
        // Runs before the fixture's own teardown; in a test that never called MakeGate, m_gate is
        // null and the reset does nothing.
        ReleaseGate();
        CommandFixture::TearDown();
    }

    std::string RunLine(const std::string &cir, const std::string &epi, const std::string &filter,
                        const std::string &result = "h")
    {
        // Example: RunLine("disc.counting_params", "", "") gives RunImageAnalysis("<images>",
        // "<lib>", "disc.counting_params", "", "", "", 0, "", 20, 90, 0, h); the default result
        // "h" is a variable, while passing "12" puts a literal in the result position.
        return "RunImageAnalysis(\"" + m_images + "\", \"" + m_lib + "\", \"" + cir + "\", \"" + epi +
               "\", \"\", \"\", 0, \"" + filter + "\", 20, 90, 0, " + result + ");";
    }

    // The run's capture log holds a row with an impossible date (the run logs it); the run is held
    // at its start until the test opens the gate, so it is known to be going until then.
    void MakeGate()
    {
        platform::SetFakeClock(vantelis::test::MakeTime(2024, 3, 5, 10, 0, 0, 0));
        // The first row names the image that exists; the second names an image that does not and
        // carries month 13, the impossible date.
        WriteFileBytes(
            m_images + "/" + kCaptureLog,
            "ImageFile\tDate\tTime\tExposure(us)\r\ncell_01_BF_1.png\t2024/03/05\t10:00:00\t500\r\n"
            "cell_02_BF_1.png\t2024/13/05\t10:00:01\t500\r\n");
        m_gate = std::make_unique<vantelis::test::RunGate>();
    }
    void OpenGate() { m_gate->Open(); }
    // A test that failed before opening the gate must not leave the worker waiting.
    void ReleaseGate() { m_gate.reset(); }

    vantelis::test::ScopedFakeUi m_ui;
    vantelis::test::FakeClockGuard m_clock;
    std::string m_images, m_lib;
    std::unique_ptr<vantelis::test::RunGate> m_gate;
};

TEST_F(AnalysisRunCommandsTest, ARunIsFollowedThroughItsHandleUntilRemoved)
{
    // The gate is made before the script runs, so the job cannot finish while this test checks the
    // status and tries to delete the handle.
    MakeGate();
    EString error;
    // The parameter file is taken from the library folder, whatever folder the argument names.
    ASSERT_TRUE(Run(
        Lines({"int h = 0;", "int r = 9;", "STRING s = \"keep\";",
               RunLine("C:\\Other\\disc.counting_params", "", ""), "GetImageAnalysisRunStatus(h, r, s);"}),
        error))
        << error.c_str();
    // RunImageAnalysis wrote the new job's id into h, and it must be the newest id in the job
    // table.
    const int32_t handle = Int("h");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(handle, ImageAnalysisJobTable::LastImageAnalysisJobId());
    // Status 1 while the run is held at the gate; after it finishes the same call gives 0.
    EXPECT_EQ(Int("r"), 1);
    const std::string withHandle = "int h = " + std::to_string(handle) + ";\n";
    // A delete while the job runs fails, leaving the handle in place for the rest of the test.
    EXPECT_FALSE(Run(withHandle + "DeleteImageAnalysisRunHandle(h);\n", error));
    EXPECT_THAT(error.c_str(), HasSubstr("Image analysis is still running for given handle."));

    OpenGate();
    // Blocks until the job with this handle ends, so the next script sees the finished state
    // rather than a race.
    vantelis::test::WaitForJob(handle);
    ASSERT_TRUE(
        Run(withHandle +
                Lines({"int r = 9;", "int after = 9;", "STRING s;", "STRING gone = \"keep\";", "STRING a;",
                       "STRING b;", "STRING c;", "STRING d;", "GetImageAnalysisRunStatus(h, r, s);",
                       "GetImageAnalysisRunFiles(h, a, b, c, d);", "DeleteImageAnalysisRunHandle(h);",
                       "GetImageAnalysisRunStatus(h, after, gone);"}),
            error))
        << error.c_str();
    EXPECT_EQ(Int("r"), 0);
    EXPECT_EQ(Text("s"), "Finished");
    const struct
    {
        const char *variable, *ending;
    } files[] = {{"a", ".Analysis.txt"}, {"b", ".[horz_proj].txt"}, {"c", ".[vert_proj].txt"}};
    // Each of the three result files lies in the image folder, ends with its own suffix and exists
    // on disk.
    for (const auto &file : files) {
        EXPECT_THAT(Text(file.variable), StartsWith(m_images + "/"));
        EXPECT_THAT(Text(file.variable), EndsWith(file.ending));
        EXPECT_TRUE(platform::FileExists(Text(file.variable))) << Text(file.variable);
    }
    EXPECT_EQ(Text("d"), m_images + "/" + kCaptureLog);
    // After the delete, the status call reports -1 and leaves its string argument as it was.
    EXPECT_EQ(Int("after"), -1);
    EXPECT_EQ(Text("gone"), "keep");

    // A second delete and a file query on the removed handle fail with their own messages.
    EXPECT_FALSE(Run(withHandle + "DeleteImageAnalysisRunHandle(h);\n", error));
    EXPECT_THAT(error.c_str(), HasSubstr("No such image analysis handle."));
    EXPECT_FALSE(Run(withHandle + "STRING a;\nGetImageAnalysisRunFiles(h, a, a, a, a);\n", error));
    EXPECT_THAT(error.c_str(), HasSubstr("Invalid handle."));
}

TEST_F(AnalysisRunCommandsTest, RefusedRunsStartNothing)
{
    // Recorded first, so the final check shows that none of the refused lines took a job id.
    const int32_t last = ImageAnalysisJobTable::LastImageAnalysisJobId();
    const std::string images = m_images, lib = m_lib;
    struct Case
    {
        std::string line;
        std::string message;
    } cases[] = {
        {"RunImageAnalysis(\"" + m_dir.file("none") + "\", \"" + lib +
             "\", \"disc.counting_params\", \"\", \"\", \"\", 0, \"\", 20, 90, 0, h);",
         "image_dir: " + m_dir.file("none") + " directory does not exist"},
        {"RunImageAnalysis(\"" + images + "\", \"" + m_dir.file("nolib") +
             "\", \"disc.counting_params\", \"\", \"\", \"\", 0, \"\", 20, 90, 0, h);",
         "lib_dir: " + m_dir.file("nolib") + " directory does not exist"},
        {RunLine("C:\\Other\\set.counting_params", "", ""),
         "cir_params: " + lib + "/set.counting_params does not exist"},
        {RunLine("", "/x/epi.params", ""), "epi_params: " + lib + "/epi.params does not exist"},
        {RunLine("", "", ""), "Either cir_params or epi_params must be specified."},
        {RunLine("disc.counting_params", "", "*.tif"), "RunImageAnalysisTool()"},
        {RunLine("disc.counting_params", "", "", "12"), "parameter 12 must be a variable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EString error;
        // Each line runs in a fresh script declaring h, so only the argument under test can be at
        // fault; no gate is made here.
        EXPECT_FALSE(Run("int h = 0;\n" + c.line + "\n", error));
        EXPECT_THAT(error.c_str(), HasSubstr(c.message));
    }
    // Equal to the id recorded at the start, so no refused line started a job.
    EXPECT_EQ(ImageAnalysisJobTable::LastImageAnalysisJobId(), last);
}

} // namespace
