/*
 * Tests RunProjectionBatch by running it on a fixture folder of images, calibration settings and
 * library parameter files, then reading back the files it writes into a run folder named by the
 * start time. A RecordingObserver stores every status, failure, captured log path and opened
 * summary in order, so a test can compare whole sequences. Each case starts from the fixture's
 * inputs (two images, an ROI of 40 columns by 200 rows, an LP curve at Gd 25, two backgrounds) and
 * changes one thing. The cases cover the output layout, the refusals, an unloadable image, a
 * folder name already taken, a failed write, a run abandoned through an atomic flag, and a run
 * folder swapped by another user through the platform's folder-made hook.
 */
#include "tools/projection/ProjectionBatchRun.h"

#include "ProjectionBatchFixture.h"

#include "Ostravo/LogError.h"
#include "analysis/ImageAnalysisRun.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "support/LabFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>

namespace vantelis::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps each callback's argument in arrival order; failures and logged are parallel, so logged[k]
// tells whether failure k was also written to the error log.
class RecordingObserver : public ProjectionBatchObserver
{
  public:
    void Status(const std::string &text) override { statuses.push_back(text); }
    // Both vectors grow together here, which keeps their indexes matched for the ElementsAre
    // checks on each.
    void Failure(const std::string &message, bool isLogged) override
    {
        failures.push_back(message);
        logged.push_back(isLogged);
    }
    // Only the most recent path is kept, so a test sees the last log the run captured.
    void CaptureLog(const std::string &path) override { log = path; }
    // A run that opens nothing leaves this empty, which the refusal and abandon tests rely on.
    void OpenSummary(const std::string &path) override { opened.push_back(path); }

    std::vector<std::string> statuses, failures, opened;
    std::vector<bool> logged;
    std::string log;
};

// The fields form the run folder's name, date then hour and minute then second; the default second
// of 7 gives the name that RunFolder() builds, and a different second gives a different folder.
platform::LocalTime StartTime(int second = 7)
{
    platform::LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 15;
    t.hour = 10;
    t.minute = 5;
    t.second = second;
    return t;
}

class ProjectionBatchRunTest : public ::testing::Test
{
  protected:
    // The ROI is set after loading the parameter file, so whatever that file holds is overridden:
    // columns 10..49 give the 40 horizontal-profile rows and rows 400..599 give the 200
    // vertical-profile rows checked later.
    ProjectionBatchRunTest()
    {
        m_inputs.folder = m_folder.Images();
        m_inputs.images = {"a.png", "b.png"};
        LoadProjectionParams(m_inputs.params, m_folder.m_data.file("LIB/Band.pa_params").c_str());
        m_inputs.params.left = 10;
        m_inputs.params.right = 49;
        m_inputs.params.top = 400;
        m_inputs.params.bottom = 599;
        EString error;
        // EXPECT rather than ASSERT, because a constructor cannot return early; a bad curve file
        // still fails the test and shows the loader's error text.
        EXPECT_TRUE(
            m_inputs.lp_curve.Load(25.0, m_folder.m_data.file("LIB/Medium.LP_curve_params").c_str(), error))
            << error.c_str();
        // Backgrounds are full paths, while images are names taken relative to inputs.folder.
        m_inputs.background_paths = {m_folder.Images() + "/bg1.png", m_folder.Images() + "/bg2.png"};
        m_inputs.lp_curve_name = "Medium";
        m_inputs.params_name = "Band";
        m_inputs.gd_conc_text = "25";
        m_inputs.lib_folder = m_folder.m_data.file("LIB");
        m_inputs.open_summary = true;
    }

    // Must match StartTime() with its default second; a test that passes another time must build
    // its own folder name.
    std::string RunFolder() const { return m_folder.Images() + "/20240315-1005-07"; }
    // Raw bytes, not text lines; callers split on CRLF or tabs themselves.
    std::string File(const std::string &name) const { return ReadFileBytes(RunFolder() + "/" + name); }

    ProjectionBatchFolder m_folder;
    ProjectionBatchInputs m_inputs;
    RecordingObserver m_observer;
};

// A band that rises to the ROI's last row puts a peak there, where no amplitude can be read: every
// column of that peak that holds the out-of-range value writes -1, as FitError does, never a
// number of 200 digits.
TEST_F(ProjectionBatchRunTest, AFitOutOfRangeIsWrittenAsMinusOne)
{
    // Row 605 lies below the ROI's last row, 599, so the band's peak is cut off at the ROI's edge.
    WriteBandsImage(m_folder.Images() + "/edge.png", {605}); // rising to the last of rows 400..599
    m_inputs.images = {"edge.png"};
    ASSERT_TRUE(RunProjectionBatch(m_inputs, m_observer, StartTime()));
    const std::vector<std::string> lines = SplitCrLf(File("edge.Analysis.txt"));
    ASSERT_FALSE(lines.empty());
    const std::vector<std::string> row = SplitTabs(lines.back());
    ASSERT_EQ(row[0], "edge.png");
    // A data line has 11 fixed columns followed by a group of 7 for each peak, so 18 columns means
    // at least one peak.
    ASSERT_GE(row.size(), 18u);
    ASSERT_EQ((row.size() - 11) % 7, 0u);
    bool outOfRange = false;
    // first steps from one peak group to the next; first+5 is the group's FitError column.
    for (size_t first = 11; first + 7 <= row.size(); first += 7) {
        // PeakAmplitude, Width, PeakCenterLocation, PeakCenterLP, PeakWidthLP, FitError
        if (row[first] == "-1.000") {
            outOfRange = true;
            EXPECT_EQ(row[first + 5], "-1.00000000");
        }
    }
    EXPECT_TRUE(outOfRange) << lines.back();
    // A double near the largest value, printed in fixed notation, would run to hundreds of digits;
    // every field here stays under 20 characters.
    for (const std::string &field : row)
        EXPECT_LT(field.size(), 20u) << field.substr(0, 40);
}

TEST_F(ProjectionBatchRunTest, WritesTheThreeFilesWithTheirHeadersAndFindsTheBands)
{
    ASSERT_TRUE(RunProjectionBatch(m_inputs, m_observer, StartTime()));
    EXPECT_TRUE(m_observer.failures.empty());
    // One "k of n" status per image, after the baseline, and an empty status at the end that
    // clears the display.
    EXPECT_THAT(m_observer.statuses, ElementsAre("Computing baseline.", "1 of 2", "2 of 2", ""));
    // The captured log is the fixture's image log, named by its own time rather than by the run's
    // start time.
    EXPECT_EQ(m_observer.log, m_folder.Images() + "/20240315-0930-05.log");
    const std::string analysisPath = RunFolder() + "/a.Analysis.txt";
    // With open_summary set, only the first image's Analysis file is opened, not one per image.
    EXPECT_THAT(m_observer.opened, ElementsAre(analysisPath));
    // The inputs are copied beside the results.
    EXPECT_TRUE(platform::FileExists(RunFolder() + "/Medium.LP_curve_params"));
    // The copy's extension is spelled .PA_params, while the library file it comes from is
    // .pa_params.
    EXPECT_TRUE(platform::FileExists(RunFolder() + "/Band.PA_params"));

    const std::string computer = "# ComputerName=" + platform::ComputerName();
    const std::vector<std::string> lines = SplitCrLf(File("a.Analysis.txt"));
    // 29 header lines: the computer and version lines, the paths, the magnet and parameter-file
    // lines, the ROI parameter block, a blank line, the background table and then the column
    // header.
    ASSERT_GE(lines.size(), 29u);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 29);
    EXPECT_THAT(
        head,
        ElementsAre(
            computer, "#Vantelis_Version=1.2.3.4", computer, "#image_directory=" + m_folder.Images(),
            "#image_log_used=" + m_folder.Images() + "/20240315-0930-05.log",
            "# **** Magnet elevations in vertical pixels ****", "#lower_magnet=900", "#upper_magnet=100",
            "#LP_curve=Medium", "#Projection Analysis params file=Band", "#Gd_conc=25",
            "# *******************  ProjectionAnalysisParams ********************************",
            "# ROI left\t10", "# ROI right\t49", "# ROI top\t400", "# ROI bottom\t599",
            "# SmoothingWindowMicrons\t0.000", "# NumPeaks/ValleysToFind\t2", "# FindValleys\tFALSE",
            "# StdevIntegrationArea\t1.000", "# IntegrationSamples\t11", "# PixelsPerMM\t100.00",
            "# ROI_name\tLane", "", "#nbg_images=2", "ImageFile\tAvgIntensity", "#bg1.png\t1000",
            "#bg2.png\t1000", ::testing::StartsWith("image\tElapsedMin\tImageModifyTime\tframe_idx\t")));
    // 31 lines is the 29 header lines plus one data line for each of the two images.
    ASSERT_EQ(lines.size(), 31u);

    // The header names the first image's peaks; each data line carries its own image's.
    const std::vector<std::string> header = SplitTabs(lines[28]);
    const std::vector<std::string> a = SplitTabs(lines[29]);
    const std::vector<std::string> b = SplitTabs(lines[30]);
    EXPECT_EQ(lines[28].substr(0, lines[28].find("\tPeakAmplitude")),
              "image\tElapsedMin\tImageModifyTime\tframe_idx\tMeanIntROI\tMedianIntROI\tPct10IntROI\t"
              "Pump1SpeeULpMin\tPump2SpeedULpMin\tPump1VolUL\tPump2VolUL");
    ASSERT_EQ((header.size() - 11) % 7, 0u);
    // For each peak group k, counting from 1, its first column is named PeakAmplitude[k], at index
    // 11 + 7*(k-1).
    for (size_t k = 1; 11 + 7 * k <= header.size(); ++k)
        EXPECT_EQ(header[11 + 7 * (k - 1)], "PeakAmplitude[" + std::to_string(k) + "]");
    // The header's peak groups come from the first image, so its width equals a's line, not b's.
    EXPECT_EQ(header.size(), a.size());

    ASSERT_GE(a.size(), 18u);
    EXPECT_EQ(a[0], "a.png");
    // Elapsed minutes are 0.00 for the first image and 2.00 for the second, following the image
    // log's times.
    EXPECT_EQ(a[1], "0.00");
    EXPECT_EQ(a[3], "1");
    EXPECT_EQ(a[6], "1000.0"); // the 10th percentile lies on the flat part
    EXPECT_THAT(std::vector<std::string>(a.begin() + 7, a.begin() + 11),
                ElementsAre("10.0", "20.0", "1.50", "2.50"));
    ASSERT_GE(b.size(), 25u);
    EXPECT_EQ(b[0], "b.png");
    EXPECT_EQ(b[1], "2.00");
    EXPECT_EQ(b[3], "2");
    EXPECT_THAT(std::vector<std::string>(b.begin() + 7, b.begin() + 11),
                ElementsAre("30.0", "40.0", "3.25", "4.75"));

    // The bands (the strong peaks; a weak one may be found on the flat part too), top first,
    // within a row of where the images put them: location = (900 - row) / 800.
    auto bandRows = [](const std::vector<std::string> &line) {
        std::vector<double> rows;
        for (size_t at = 11; at + 7 <= line.size(); at += 7) {
            EXPECT_THAT(line[at + 6], ::testing::AnyOf("TRUE", "FALSE"));
            // Only peaks with amplitude above 0.5 count as bands, which drops a weak peak that may
            // be found on the flat part.
            if (std::stod(line[at]) > 0.5)
                rows.push_back(900.0 - 800.0 * std::stod(line[at + 2]));
        }
        return rows;
    };
    const std::vector<double> aRows = bandRows(a), bRows = bandRows(b);
    ASSERT_EQ(aRows.size(), 1u) << lines[29];
    EXPECT_NEAR(aRows[0], 450.0, 1.5) << lines[29];
    ASSERT_EQ(bRows.size(), 2u) << lines[30];
    EXPECT_NEAR(bRows[0], 430.0, 1.5) << lines[30];
    EXPECT_NEAR(bRows[1], 540.0, 1.5) << lines[30];
    // A peak's LP value is the curve's value at its height.
    for (size_t at = 11; at + 7 <= a.size(); at += 7)
        EXPECT_NEAR(std::stod(a[at + 3]), LPValueOfHeight(m_inputs.lp_curve, std::stod(a[at + 2])), 0.006);

    // Row profiles: row 500 lies half-way between the magnets, 1 mm up, half-way down the ROI,
    // on the flat part of both images.
    const std::vector<std::string> vertical = SplitCrLf(File("a.[vert_proj].txt"));
    // 3 header lines and one line for each of the 200 ROI rows, so row 500 sits at index 3 + (500
    // - 400).
    ASSERT_EQ(vertical.size(), 3u + 200u);
    EXPECT_EQ(vertical[0], "#Vantelis_Version=1.2.3.4");
    EXPECT_EQ(vertical[1], computer);
    EXPECT_EQ(vertical[2], "iy_row\ty_fract\ty_mm\ty_ROI_fract\tLP\ta.png\tb.png");
    // y_fract is (900 - 500) / 800 = 0.5 and y_ROI_fract is (500 - 400) / 200 = 0.5.
    const std::vector<std::string> row500 = SplitTabs(vertical[3 + 100]);
    EXPECT_THAT(std::vector<std::string>(row500.begin(), row500.begin() + 4),
                ElementsAre("500", "0.5000", "1.0000", "0.5000"));
    EXPECT_EQ(row500[5], "1000");
    EXPECT_EQ(row500[6], "1000");
    const std::vector<std::string> row450 = SplitTabs(vertical[3 + 50]);
    EXPECT_EQ(row450[0], "450");
    // Row 450 is where image a's band lies, so its value rises above the flat level of 1000.
    EXPECT_EQ(row450[5], "1600");

    const std::vector<std::string> horizontal = SplitCrLf(File("a.[horz_proj].txt"));
    // One line for each ROI column, 10 through 49, after the 3 header lines.
    ASSERT_EQ(horizontal.size(), 3u + 40u);
    EXPECT_EQ(horizontal[2], "ix\ta.png\tb.png");
    EXPECT_THAT(SplitTabs(horizontal[3])[0], "10");
    EXPECT_THAT(SplitTabs(horizontal.back())[0], "49");
}

// Each refusal ends the run before it makes its folder, with the text the user sees.
TEST_F(ProjectionBatchRunTest, RefusesMissingCalibrationAndBadInputs)
{
    const std::string settings = m_folder.SettingsFile();
    struct Case
    {
        const char *what;
        // An empty string leaves the settings file deleted, so the lookup also fails in the folder
        // above.
        std::string calibration; // the folder's [CalibrationSettings]; empty: no settings file
        bool backgrounds;
        // A top of 580 with a bottom of 599 leaves only 20 rows, under the 30 that the message
        // requires.
        int32_t top; // the ROI's top row
        std::string message;
    } cases[] = {
        {"no background", kBatchCalibration, false, 400, "Must select one or more backgroud images."},
        {"no settings file", "", true, 400, "Missing file: " + settings + " (nor in the folder above it)"},
        {"no scale", "UpperMagnet=100\r\nLowerMagnet=900\r\n", true, 400,
         "Missing or invalid CalibrationSettings] image_pixels_per_mm in file: " + settings},
        {"zero scale", "image_pixels_per_mm=0\r\nUpperMagnet=100\r\nLowerMagnet=900\r\n", true, 400,
         "Missing or invalid CalibrationSettings] image_pixels_per_mm in file: " + settings},
        {"ROI too small", kBatchCalibration, true, 580,
         "ROI is invalid, must be at least 30x30 and all numbers positive integers."},
        {"no upper magnet", "image_pixels_per_mm=100\r\nLowerMagnet=900\r\n", true, 400,
         "missing [CalibrationSettings] UpperMagnet from file " + settings},
        {"no lower magnet", "image_pixels_per_mm=100\r\nUpperMagnet=100\r\nLowerMagnet=x\r\n", true, 400,
         "missing [CalibrationSettings] LowerMagnet from file " + settings},
        {"equal magnets", "image_pixels_per_mm=100\r\nUpperMagnet=500\r\nLowerMagnet=500\r\n", true, 400,
         "[CalibrationSettings] UpperMagnet and LowerMagnet must not be equal (both 500) in file " +
             settings},
    };
    // Each case deletes the settings file first and works on a copy of the inputs, so no case's
    // change carries into the next.
    for (const Case &c : cases) {
        std::filesystem::remove(settings);
        if (!c.calibration.empty())
            m_folder.WriteSettings(c.calibration);
        ProjectionBatchInputs inputs = m_inputs;
        if (!c.backgrounds)
            inputs.background_paths.clear();
        inputs.params.top = c.top;
        RecordingObserver observer;
        EXPECT_FALSE(RunProjectionBatch(inputs, observer, StartTime())) << c.what;
        EXPECT_THAT(observer.failures, ElementsAre(c.message)) << c.what;
        // Every refusal is also sent to the error log, unlike the taken-folder failure below.
        EXPECT_THAT(observer.logged, ElementsAre(true)) << c.what;
        EXPECT_EQ(observer.statuses.back(), "") << c.what;
        // Refusals come before the run folder is made, so none is left behind.
        EXPECT_TRUE(m_folder.RunFolders().empty()) << c.what;
        EXPECT_TRUE(observer.opened.empty()) << c.what;
    }
}

TEST_F(ProjectionBatchRunTest, AnImageThatCannotBeLoadedIsNotedAndTheNextOneCountsFirst)
{
    WriteFileBytes(m_folder.Images() + "/broken.png", "not an image");
    m_inputs.images = {"broken.png", "b.png"};
    ASSERT_TRUE(RunProjectionBatch(m_inputs, m_observer, StartTime()));
    const std::vector<std::string> lines = SplitCrLf(File("broken.Analysis.txt"));
    // The load problem takes one line just ahead of the column header, so the file still has 31
    // lines, with only b's data line after them.
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[28], "Problem trying to load image: " + m_folder.Images() + "/broken.png");
    EXPECT_THAT(lines[29], StartsWith("image\tElapsedMin\t"));
    const std::vector<std::string> b = SplitTabs(lines[30]);
    EXPECT_EQ(b[0], "b.png");
    // The frame index counts loaded images only, so b is frame 1.
    EXPECT_EQ(b[3], "1");
    // Elapsed minutes count from the log's first row, whichever image is the reference.
    EXPECT_EQ(b[1], "2.00");
    // The profiles follow the first image, which has none.
    EXPECT_EQ(SplitCrLf(File("broken.[vert_proj].txt")).size(), 3u);
    EXPECT_EQ(SplitCrLf(File("broken.[horz_proj].txt")).size(), 3u);
}

TEST_F(ProjectionBatchRunTest, ARunInTheSameSecondFindsItsFolderTaken)
{
    ASSERT_TRUE(RunProjectionBatch(m_inputs, m_observer, StartTime()));
    RecordingObserver second;
    // The same start time gives the same folder name, so the second run cannot make its folder.
    EXPECT_FALSE(RunProjectionBatch(m_inputs, second, StartTime()));
    EXPECT_THAT(second.failures, ElementsAre("Unable to create directory: " + RunFolder()));
    // This failure is shown to the user but not sent to the error log.
    EXPECT_THAT(second.logged, ElementsAre(false));
}

// A results file that cannot be written is reported with its path; the others are still written.
TEST_F(ProjectionBatchRunTest, AFailedWriteIsReported)
{
    // With open_summary off, no summary is opened when the run ends.
    m_inputs.open_summary = false;
    // Without parameter files to copy, the files written whole are the fit file of each image,
    // then the row profile.
    m_inputs.lp_curve_name.clear();
    m_inputs.params_name.clear();
    // The count passed is the number of images, so the failure lands on the vertical profile,
    // after each image's fit file is written.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Create, unsigned(m_inputs.images.size()));
    EXPECT_FALSE(RunProjectionBatch(m_inputs, m_observer, StartTime()));
    // Clears the injected failure so that later writes, and later tests, are not affected.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);
    EXPECT_THAT(m_observer.failures, ElementsAre("Can't create ouput file for analysis run: " + RunFolder() +
                                                 "/a.[vert_proj].txt"));
    // The failed file is absent rather than partly written, while the files written before and
    // after it remain.
    EXPECT_FALSE(platform::FileExists(RunFolder() + "/a.[vert_proj].txt"));
    EXPECT_TRUE(platform::FileExists(RunFolder() + "/a.[smoothed_vert_proj].txt"));
    EXPECT_TRUE(platform::FileExists(RunFolder() + "/a.[horz_proj].txt"));
    EXPECT_TRUE(platform::FileExists(RunFolder() + "/a.Analysis.txt"));
}

// The program's exit abandons a run: it ends before its next image, writes none of its three
// files, shows nothing (nobody is left to answer) and says in the error log what was left undone.
TEST_F(ProjectionBatchRunTest, AnAbandonedRunWritesNoResultsAndLogsWhatItLeftUnfinished)
{
    // Raises the abandon flag as soon as a chosen status is reported, which stands in for the
    // program exiting at that point of the run.
    class AbandoningObserver : public RecordingObserver
    {
      public:
        AbandoningObserver(std::string at, std::atomic<bool> &abandon)
            : m_at(std::move(at)), m_abandon(abandon)
        {
        }
        void Status(const std::string &text) override
        {
            RecordingObserver::Status(text);
            if (text == m_at)
                m_abandon = true;
        }

      private:
        std::string m_at;
        // Refers to the test's own flag, which must outlive the observer and the run that reads
        // it.
        std::atomic<bool> &m_abandon;
    };
    const struct
    {
        const char *at; // the status after which the exit comes
        std::string logged;
        // Whether the run folder exists afterwards: abandoning before the first image comes before
        // the folder is made.
        bool folderMade;
    } cases[] = {
        {"Computing baseline.", "after its baseline, before its first image; no run folder was made", false},
        {"1 of 2",
         "after 1 of 2 images; its result files a.Analysis.txt, a.[vert_proj].txt and a.[horz_proj].txt "
         "were not written in " +
             RunFolder(),
         true},
    };
    // Sends the error log into the fixture's LOG folder, where the loop reads it; it is reset
    // after the loop so other tests do not write there.
    SetLogDataDirectory(m_folder.m_data.str().c_str());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        // Each case starts without a run folder, so folderMade reflects only this run.
        std::filesystem::remove_all(RunFolder());
        std::atomic<bool> abandon{false};
        AbandoningObserver observer(c.at, abandon);
        // The run polls this flag; the observer sets it from within the run's own Status call.
        m_inputs.abandon = &abandon;
        EXPECT_FALSE(RunProjectionBatch(m_inputs, observer, StartTime()));
        EXPECT_TRUE(observer.failures.empty());
        EXPECT_TRUE(observer.opened.empty());
        EXPECT_EQ(observer.statuses.back(), "");
        EXPECT_EQ(std::filesystem::is_directory(RunFolder()), c.folderMade);
        for (const char *file : {"a.Analysis.txt", "a.[vert_proj].txt", "a.[horz_proj].txt"})
            EXPECT_FALSE(platform::FileExists(RunFolder() + "/" + file)) << file;
        std::string log;
        // Every log file is joined, since the test does not depend on the log file's name.
        for (const auto &entry : std::filesystem::directory_iterator(m_folder.m_data.file("LOG")))
            log += ReadFileBytes(entry.path().string());
        EXPECT_THAT(log, HasSubstr("RunProjectionBatch() - the projection run of " + m_folder.Images() +
                                   " was abandoned at the exit " + c.logged));
    }
    SetLogDataDirectory("");
}

// A lab member who may write the image folder moves the run folder away right after it is made and
// puts his own at its name, holding a link to the owner's private file where the summary goes: every
// file of the run (results, fit files, copied inputs) is still in the owner's folder, under its new
// name, and nothing reaches the member's folder or the private file.
TEST_F(ProjectionBatchRunTest, EveryFileStaysInTheRunFolderMadeWhateverIsPutAtItsName)
{
    // The test needs to act as a second user, and it is skipped where the platform cannot do that.
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    LabFolder lab;
    ASSERT_TRUE(lab.Make(dir));
    // The images, backgrounds and image log are copied so the run sees the same inputs inside the
    // lab folder.
    for (const auto &entry : std::filesystem::directory_iterator(m_folder.Images()))
        std::filesystem::copy(entry.path(), lab.lab + "/" + entry.path().filename().string());
    m_inputs.folder = lab.lab;
    m_inputs.background_paths = {lab.lab + "/bg1.png", lab.lab + "/bg2.png"};
    m_inputs.open_summary = false;
    const std::string runFolder = lab.lab + "/20240315-1005-07";
    const std::string moved = runFolder + ".moved";
    bool acted = false;
    // The hook fires after the run folder is made; when proven is true, the member renames the
    // folder away, makes a new one at its name and plants a link to the secret where the summary
    // would go.
    platform::SetFolderMadeHook([&](const std::string &folder, bool proven) {
        if (!proven)
            return;
        acted = lab.AsMember([&] {
            return std::rename(folder.c_str(), moved.c_str()) == 0 && ::mkdir(folder.c_str(), 0775) == 0 &&
                   ::symlink(lab.secret.c_str(), (folder + "/a.Analysis.txt").c_str()) == 0;
        });
    });
    bool done = false;
    {
        // LabUmask stays in force only while the run creates its files.
        LabUmask umask;
        done = RunProjectionBatch(m_inputs, m_observer, StartTime());
    }
    platform::SetFolderMadeHook(nullptr);
    ASSERT_TRUE(acted);
    EXPECT_TRUE(done);
    EXPECT_TRUE(m_observer.failures.empty());
    auto namesIn = [](const std::string &folder) {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // All seven entries, including the copied inputs and each image's fit file, landed in the
    // folder the run made, now under its moved name.
    EXPECT_THAT(namesIn(moved),
                ElementsAre("Band.PA_params", "Medium.LP_curve_params", "a.Analysis.txt", "a.[horz_proj].txt",
                            "a.[smoothed_vert_proj].txt", "a.[vert_proj].txt", "b.[smoothed_vert_proj].txt"));
    for (const std::string &name : namesIn(moved)) {
        struct stat info;
        // lstat does not follow links, so each entry must be a regular file itself, not a link.
        EXPECT_TRUE(::lstat((moved + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) << name;
    }
    EXPECT_EQ(ReadFileBytes(moved + "/Band.PA_params"),
              ReadFileBytes(m_inputs.lib_folder + "/Band.pa_params"));
    EXPECT_THAT(SplitCrLf(ReadFileBytes(moved + "/a.Analysis.txt")),
                ::testing::Contains("#Projection Analysis params file=Band"));
    // The member's folder holds only the planted link; the run added nothing to it.
    EXPECT_THAT(namesIn(runFolder), ElementsAre("a.Analysis.txt"));
    struct stat link;
    ASSERT_EQ(::lstat((runFolder + "/a.Analysis.txt").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_TRUE(lab.SecretUnchanged());
}

TEST(ProjectionBatchGeometry, HeightFractionRunsFromTheLowerToTheUpperMagnet)
{
    // The arguments are row, upper magnet and lower magnet; the fraction is (lower - row) / (lower
    // - upper), so row 500 gives 400 / 800 = 0.5.
    EXPECT_DOUBLE_EQ(MagnetHeightFraction(900, 100, 900), 0.0);
    EXPECT_DOUBLE_EQ(MagnetHeightFraction(100, 100, 900), 1.0);
    EXPECT_DOUBLE_EQ(MagnetHeightFraction(500, 100, 900), 0.5);
    platform::LocalTime t = StartTime(3);
    // The folder name is the date, then hour and minute, then the second, joined under the given
    // folder.
    EXPECT_EQ(MakeProjectionRunFolder("/data/img", t), "/data/img/20240315-1005-03");
}

} // namespace
} // namespace vantelis::test
