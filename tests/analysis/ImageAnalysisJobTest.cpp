/*
 * Checks the job table that keeps background image-analysis runs. RunImageAnalysisTool starts a
 * run, gives it a handle and adds a job record; callers poll GetStatus and GetFiles by that
 * handle, and Remove refuses while the run is still going and drops the record after it. The
 * fixture points the global ini path and log directory at a temporary folder and writes one 16-bit
 * image with one bright disc plus a matching counting set; TearDown puts the globals back.
 * MakeGate adds a capture log with one bad row and holds the next run at its start until OpenGate,
 * so the running state can be observed. Further tests cover handle numbering, failure reporting,
 * removal the moment a run finishes, and the table's ordering and duplicate refusal.
 */
#include "analysis/ImageAnalysisJob.h"
#include "JobWait.h"

#include "Ostravo/LogError.h"
#include "app/PlexorinApp.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "support/FakeClock.h"
#include "support/FakeUi.h"
#include "support/RunGate.h"
#include "support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using vantelis::test::WaitForJob;

using vantelis::test::ScopedFakeUi;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

// The capture log's name has the same stamp form as the run folders; the finished job reports this
// file as its image_log_file.
const char kLogName[] = "20240305-1000-00.log";
// A header and two CRLF rows; the second row's date has month 13, so the run skips the file's
// third line and writes that to the error log.
const char kLog[] = "ImageFile\tDate\tTime\tExposure(us)\r\ncell_01_BF_1.png\t2024/03/05\t10:00:00\t500\r\n"
                    "cell_02_BF_1.png\t2024/13/05\t10:00:01\t500\r\n";

// A folder with one image of one bright disc and a circular-counting set for it.
class ImageAnalysisJobTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // theApp is global, so its ini path is saved here and restored in TearDown; later tests
        // see the ini they had before.
        m_savedIni = theApp.m_ini_path;
        // Error logs go under the temporary folder; MakeGate adds its LOG subfolder, from which
        // the run's error file is read back.
        SetLogDataDirectory(m_dir.str().c_str());
        theApp.m_ini_path = m_dir.file("Plexorin.ini");
        WriteFileBytes(theApp.m_ini_path, "[CalibrationSettings]\r\nimage_pixels_per_mm=1000\r\n");
        m_images = m_dir.file("images");
        std::filesystem::create_directory(m_images);
        // 100 rows by 120 columns of background 1000. The loops set a disc of radius 6 round
        // column 60, row 50 to 3000, scanning its 13 by 13 bounding box and keeping points with
        // dx^2 + dy^2 <= 36.
        cv::Mat image(100, 120, CV_16UC1, cv::Scalar(1000));
        for (int y = 44; y <= 56; ++y)
            for (int x = 54; x <= 66; ++x)
                if ((x - 60) * (x - 60) + (y - 50) * (y - 50) <= 36)
                    image.at<uint16_t>(y, x) = 3000;
        ASSERT_TRUE(cv::imwrite(m_images + "/cell_01_BF_1.png", image));
        m_cir = m_dir.file("disc.counting_params");
        // Circular counting of type 1 with radius 6 to match the disc; the ROI 10..109 by 10..89
        // leaves a 10-pixel border inside the 120 by 100 image.
        WriteFileBytes(m_cir,
                       "[CountingAlgorithmDlg]\r\nEdgeProcessing=FALSE\r\nMFilter1=TRUE\r\nCFilter1=TRUE\r\n"
                       "ObjectRadius1=6\r\nMFilterSamples1=12\r\nMFilterThreshold1=2000\r\n"
                       "CFilterThreshold1=500\r\nLeft=10\r\nRight=109\r\nTop=10\r\nBottom=89\r\n");
    }
    // The gate goes first, so a worker still held at its start is let go before the fake clock and
    // the ini path are put back.
    void TearDown() override
    {
        ReleaseGate();
        platform::ClearFakeClock();
        theApp.m_ini_path = m_savedIni;
        SetLogDataDirectory("");
    }

    // Starts a real run (last argument false, not check-only) on every PNG of the image folder:
    // circular counting only, no epi set, no LP curve, Gd 0, magnets at rows 20 and 90. On success
    // handle receives the new job's handle; otherwise error holds the reason.
    bool Start(int32_t &handle, EString &error)
    {
        return RunImageAnalysisTool(m_images.c_str(), m_cir.c_str(), "", "", 0.0, "*.png", 20, 90, handle,
                                    error, false);
    }

    // The capture log holds a row whose date is out of range (the run logs it); the run is held at
    // its start until the test opens the gate, so it is known to be still going until then.
    void MakeGate()
    {
        // The fake clock fixes the day the error file is named after (Err_2024_03_05.log) and the
        // run folder's stamp.
        platform::SetFakeClock(vantelis::test::MakeTime(2024, 3, 5, 10, 0, 0, 0));
        WriteFileBytes(m_images + "/" + kLogName, kLog);
        // The run's error log is read back from this LOG folder once the run is done.
        ASSERT_TRUE(platform::MakeFolder(m_dir.file("LOG")));
        // Creating the gate is what holds the next run at its start until OpenGate.
        m_gate = std::make_unique<vantelis::test::RunGate>();
    }
    void OpenGate() { m_gate->Open(); }
    // A test that failed before opening the gate must not leave the worker waiting.
    void ReleaseGate() { m_gate.reset(); }

    TempDir m_dir;
    ScopedFakeUi m_ui;
    std::string m_savedIni, m_images, m_cir;
    std::unique_ptr<vantelis::test::RunGate> m_gate;
};

TEST_F(ImageAnalysisJobTest, PollingCallerSeesRunningThenFinished)
{
    MakeGate();
    int32_t handle = 0;
    EString error;
    ASSERT_TRUE(Start(handle, error)) << error.c_str();
    // A newly started job's handle is also the table's last issued id.
    EXPECT_EQ(ImageAnalysisJobTable::LastImageAnalysisJobId(), handle);

    ImageAnalysisJobState state;
    ASSERT_TRUE(ImageAnalysisJobTable::GetStatus(handle, state));
    // The gate is still closed, so the job must read as running, with no status text and no result
    // files yet.
    EXPECT_TRUE(state.running);
    EXPECT_FALSE(state.failed);
    EXPECT_EQ(state.status, "");
    ImageAnalysisResultFiles files;
    ASSERT_TRUE(ImageAnalysisJobTable::GetFiles(handle, files));
    EXPECT_EQ(files.analysis_file, "");

    // A running job stays.
    EXPECT_FALSE(ImageAnalysisJobTable::Remove(handle, error));
    // The refusal text names the handle that is still running.
    EXPECT_EQ(std::string(error.c_str()),
              "ImageAnalysisJobTable::Remove() - the image analysis run of handle " + std::to_string(handle) +
                  " has not finished.");
    // A refused Remove leaves the record in the table.
    EXPECT_TRUE(ImageAnalysisJobTable::GetStatus(handle, state));

    OpenGate();
    // WaitForJob returns the job's state once it has stopped running.
    state = WaitForJob(handle);
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.failed);
    EXPECT_EQ(state.status, "Finished");
    // The row with month 13 is the capture log's third line, counting the header.
    EXPECT_NE(vantelis::test::ReadFileBytes(m_dir.file("LOG/Err_2024_03_05.log"))
                  .find("skipped line 3 of log file"),
              std::string::npos);
    ASSERT_TRUE(ImageAnalysisJobTable::GetFiles(handle, files));
    EXPECT_TRUE(platform::FileExists(files.analysis_file)) << files.analysis_file;
    EXPECT_TRUE(platform::FileExists(files.vertical_projection_file));
    EXPECT_TRUE(platform::FileExists(files.horizontal_projection_file));
    // The job reports the capture log found in the image folder.
    EXPECT_EQ(files.image_log_file, m_images + "/" + kLogName);

    // Remove drops exactly one record. Afterwards the handle answers nothing, and a second Remove
    // fails with the no-such-handle text instead of the not-finished one.
    const int32_t count = ImageAnalysisJobTable::GetCount();
    EXPECT_TRUE(ImageAnalysisJobTable::Remove(handle, error)) << error.c_str();
    EXPECT_EQ(ImageAnalysisJobTable::GetCount(), count - 1);
    EXPECT_FALSE(ImageAnalysisJobTable::GetStatus(handle, state));
    EXPECT_FALSE(ImageAnalysisJobTable::GetFiles(handle, files));
    EXPECT_FALSE(ImageAnalysisJobTable::Remove(handle, error));
    EXPECT_EQ(std::string(error.c_str()),
              "ImageAnalysisJobTable::Remove() - there is no image analysis job with "
              "handle " +
                  std::to_string(handle) + ".");
}

TEST_F(ImageAnalysisJobTest, HandlesCountUpAndAreNeverReused)
{
    int32_t first = 0, second = 0, third = 0;
    EString error;
    // Each run gets its own second, so that their run folders differ.
    platform::LocalTime now;
    now.year = 2024;
    now.month = 3;
    now.day = 5;
    now.hour = 12;
    // Run folders are named from the clock down to the second, so advancing 1000 ms between starts
    // keeps each run in its own folder.
    platform::SetFakeClock(now);
    ASSERT_TRUE(Start(first, error)) << error.c_str();
    WaitForJob(first);
    platform::AdvanceFakeClock(1000);
    ASSERT_TRUE(Start(second, error)) << error.c_str();
    // Handles go up by one for each started run.
    EXPECT_EQ(second, first + 1);
    WaitForJob(second);
    // With the first record gone, the third start shows that its handle is not given out again.
    ASSERT_TRUE(ImageAnalysisJobTable::Remove(first, error)) << error.c_str();

    // Checking only creates nothing and takes no handle.
    int32_t unchanged = -1;
    // The last argument true asks for validation only. The arguments are accepted, yet handle
    // keeps its -1 and the last id stays at second.
    ASSERT_TRUE(RunImageAnalysisTool(m_images.c_str(), m_cir.c_str(), "", "", 0.0, "*.png", 20, 90, unchanged,
                                     error, true));
    EXPECT_EQ(unchanged, -1);
    EXPECT_EQ(ImageAnalysisJobTable::LastImageAnalysisJobId(), second);

    platform::AdvanceFakeClock(1000);
    ASSERT_TRUE(Start(third, error)) << error.c_str();
    // third follows second directly, so the check-only call used no handle.
    EXPECT_EQ(third, second + 1);
    WaitForJob(third);
    ImageAnalysisJobState state;
    EXPECT_FALSE(ImageAnalysisJobTable::GetStatus(first, state));
    EXPECT_TRUE(ImageAnalysisJobTable::Remove(second, error));
    EXPECT_TRUE(ImageAnalysisJobTable::Remove(third, error));
}

TEST_F(ImageAnalysisJobTest, FailingRunReportsThroughItsHandle)
{
    // The run folder's name is taken by a file, so the run cannot make its folder.
    platform::LocalTime now;
    now.year = 2024;
    now.month = 3;
    now.day = 5;
    now.hour = 13;
    platform::SetFakeClock(now);
    // The run folder is the image folder plus the start stamp, here 13:00:00, so a plain file at
    // that path keeps the folder from being made.
    const std::string runFolder = m_images + "/20240305-1300-00";
    WriteFileBytes(runFolder, "");

    int32_t handle = 0;
    EString error;
    // Start still succeeds; the failure comes later and is seen only through the job's state.
    ASSERT_TRUE(Start(handle, error)) << error.c_str();
    const ImageAnalysisJobState state = WaitForJob(handle);
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(state.failed);
    // The status prefixes the message with "Failed: "; the single UI message below carries the
    // bare text.
    EXPECT_EQ(state.status, "Failed: Unable to create directory: " + runFolder);
    ImageAnalysisResultFiles files;
    ASSERT_TRUE(ImageAnalysisJobTable::GetFiles(handle, files));
    EXPECT_EQ(files.analysis_file, "");
    EXPECT_EQ(files.vertical_projection_file, "");
    EXPECT_EQ(files.horizontal_projection_file, "");
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, "Unable to create directory: " + runFolder);
    // A failed run counts as finished, so its job can be removed.
    EXPECT_TRUE(ImageAnalysisJobTable::Remove(handle, error));
}

TEST_F(ImageAnalysisJobTest, RemovingAJobAsSoonAsItFinishesFreesNothingInUse)
{
    // A script that removes its job the moment the run reports finished: the record goes while
    // the worker is at its last step. Sanitizers flag any touch of the record after that.
    platform::LocalTime now;
    now.year = 2024;
    now.month = 3;
    now.day = 6;
    platform::SetFakeClock(now);
    EString error;
    // 300 cycles repeat the race between the worker's last step and Remove.
    for (int cycle = 0; cycle < 300; ++cycle) {
        int32_t handle = 0;
        ASSERT_TRUE(Start(handle, error)) << error.c_str();
        int refused = 0;
        // Remove is polled without sleeping until it succeeds; any refusal text other than
        // not-finished fails the test at once.
        while (!ImageAnalysisJobTable::Remove(handle, error)) {
            ASSERT_EQ(std::string(error.c_str()),
                      "ImageAnalysisJobTable::Remove() - the image analysis run of handle " +
                          std::to_string(handle) + " has not finished.");
            // The cap of 50,000,000 refusals turns a run that never finishes into a failure
            // instead of an endless loop.
            ASSERT_LT(++refused, 50000000) << "run " << handle << " never finished";
        }
        platform::AdvanceFakeClock(1000); // the next run gets a folder of its own
    }
    // No message means none of the 300 runs failed.
    EXPECT_TRUE(m_ui->Messages().empty());
}

TEST(ImageAnalysisJobTableOps, KeepsJobsSortedByHandleAndRefusesDuplicates)
{
    // Handles far above the ones runs take, with finished runs so that they may be removed.
    auto finishedRun = [] {
        // After Finish with empty text the record reads Finished, so Remove accepts these jobs.
        auto *run = new ImageAnalysisRunParams;
        run->Finish("");
        return run;
    };
    // base + 10, + 15 and + 20 lie above every handle a run takes in these tests.
    const int32_t base = 2000000000;
    const int32_t before = ImageAnalysisJobTable::GetCount();
    ImageAnalysisJobTable::Grow(before + 3);
    // The table takes the added jobs; base + 20 goes in before base + 10.
    ASSERT_TRUE(ImageAnalysisJobTable::Add(new ImageAnalysisJob(base + 20, finishedRun())));
    ASSERT_TRUE(ImageAnalysisJobTable::Add(new ImageAnalysisJob(base + 10, finishedRun())));
    ImageAnalysisJob duplicate(base + 20, finishedRun()); // stays with the caller
    // A second job with handle base + 20 is refused, so the count grows only by the two accepted.
    EXPECT_FALSE(ImageAnalysisJobTable::Add(&duplicate));
    EXPECT_EQ(ImageAnalysisJobTable::GetCount(), before + 2);

    bool found = false;
    const ImageAnalysisJob key10(base + 10, nullptr), key15(base + 15, nullptr), key20(base + 20, nullptr);
    // In handle order base + 10 precedes base + 20. A found handle gives the position just after
    // it (before + 1 and before + 2), and base + 15 would go at before + 1, between them.
    EXPECT_EQ(ImageAnalysisJobTable::FindInsertPos(key10, found), before + 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(ImageAnalysisJobTable::FindInsertPos(key15, found), before + 1);
    EXPECT_FALSE(found);
    EXPECT_EQ(ImageAnalysisJobTable::FindInsertPos(key20, found), before + 2);
    EXPECT_TRUE(found);

    ImageAnalysisJobState state;
    EXPECT_TRUE(ImageAnalysisJobTable::GetStatus(base + 10, state));
    EXPECT_EQ(state.status, "Finished");
    // RemoveAt takes a storage index; before + 2 is past the last of the before + 2 records.
    EXPECT_FALSE(ImageAnalysisJobTable::RemoveAt(before + 2));
    // Storage order: base + 20 was added first.
    EXPECT_TRUE(ImageAnalysisJobTable::RemoveAt(before));
    EXPECT_FALSE(ImageAnalysisJobTable::GetStatus(base + 20, state));
    EXPECT_TRUE(ImageAnalysisJobTable::GetStatus(base + 10, state));
    EString error;
    // Removing by handle clears the last one and leaves the table at its starting count.
    EXPECT_TRUE(ImageAnalysisJobTable::Remove(base + 10, error));
    EXPECT_EQ(ImageAnalysisJobTable::GetCount(), before);
}

} // namespace
