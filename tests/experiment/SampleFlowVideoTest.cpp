// Colour frames through the contrast windows, the choice of video frames, and the sample-flow
// video of a generated experiment decoded back.
#include "experiment/SampleFlowVideo.h"
#include "ExperimentTestSupport.h"
#include "experiment/HeadlessAnalysis.h"
#include "experiment/MeniscusFrames.h"
#include "platform/Files.h"
#include "support/FileSizeLimit.h"
#include "support/ReadOnlyFile.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vantelis::test::SyntheticExperimentParams;
using vantelis::test::SyntheticExperimentTruth;
namespace fs = std::filesystem;

namespace {

class SampleFlowVideoTest : public ExperimentTest
{
  protected:
};

TEST_F(SampleFlowVideoTest, ContrastWindowStretchesRoundsAndClamps)
{
    struct Case
    {
        double sample;
        uint16_t low, high;
        uint8_t out_max;
        int level;
    } cases[] = {
        {2000, 1000, 3000, 180, 90},
        {500, 1000, 3000, 180, 0},
        {4000, 1000, 3000, 180, 255}, // 270 clamped
        {1006, 1000, 3000, 180, 1},   // 0.54 rounds up
        {1005, 1000, 3000, 180, 0},   // 0.45 does not
        // A window without width (no reference image for the channel) is the full 16-bit range.
        {65535, 65535, 65535, 150, 150},
        {32768, 65535, 65535, 255, 128},
        {0, 65535, 65535, 255, 0},
        {65535, 3000, 1000, 200, 200}, // reversed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sample) + " in " + std::to_string(c.low) + ".." +
                     std::to_string(c.high));
        EXPECT_EQ(ContrastLevel(c.sample, c.low, c.high, c.out_max), c.level);
    }
}

cv::Mat Pixels(std::initializer_list<uint16_t> values)
{
    cv::Mat image(1, static_cast<int>(values.size()), CV_16U);
    int i = 0;
    for (uint16_t v : values)
        image.at<uint16_t>(0, i++) = v;
    return image;
}

TEST_F(SampleFlowVideoTest, ColorFrameIsGreyBrightfieldWithFluorescenceAddedIntoGreenAndRed)
{
    ColorFrameContrast contrast;
    contrast.bf_low = 1000;
    contrast.bf_high = 3000;
    contrast.bf_out_max = 180;
    contrast.fl1_low = 100;
    contrast.fl1_high = 1100;
    contrast.fl1_out_max = 100;
    contrast.fl2_low = 0;
    contrast.fl2_high = 1000;
    contrast.fl2_out_max = 200;
    const cv::Mat bf = Pixels({2000, 500, 4000}), fl1 = Pixels({1100, 0, 600}), fl2 = Pixels({500, 1000, 0});

    cv::Mat frame;
    ASSERT_TRUE(ComposeColorFrame(contrast, bf, cv::Mat(), cv::Mat(), frame)); // excluded channels unused
    ASSERT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));

    contrast.include_fl1 = contrast.include_fl2 = true;
    ASSERT_TRUE(ComposeColorFrame(contrast, bf, fl1, fl2, frame));
    // Green: grey + (v - 100) x 100 / 1000 rounded (a sample below the window takes some away).
    // Red: grey + v x 200 / 1000. Blue stays grey.
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 190, 190));
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 200));
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));

    const struct
    {
        const char *what;
        cv::Mat bf, fl1, fl2;
    } refused[] = {
        {"no brightfield", cv::Mat(), fl1, fl2},
        {"included fluorescence 1 missing", bf, cv::Mat(), fl2},
        {"included fluorescence 2 missing", bf, fl1, cv::Mat()},
        {"fluorescence of another size", bf, Pixels({1, 2}), fl2},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ComposeColorFrame(contrast, c.bf, c.fl1, c.fl2, frame));
    }
}

// Every pixel of a grey frame is its sample's level, whatever the width: rows that start on a
// 16-byte boundary and rows that do not (a width of 37 puts every other row off it), widths that
// are and are not multiples of four and sixteen.
TEST_F(SampleFlowVideoTest, EveryPixelOfAGreyFrameIsItsSamplesLevel)
{
    ColorFrameContrast contrast;
    contrast.bf_low = 700;
    contrast.bf_high = 60000;
    contrast.bf_out_max = 230;
    for (const int cols : {1, 3, 4, 15, 16, 17, 37, 64, 2448}) {
        SCOPED_TRACE("width " + std::to_string(cols));
        cv::Mat bf(3, cols, CV_16U);
        cv::RNG(static_cast<uint64_t>(cols)).fill(bf, cv::RNG::UNIFORM, 0, 65536);
        for (const bool drawnOver : {false, true}) {
            cv::Mat frame;
            if (drawnOver)
                frame.create(bf.size(), CV_8UC3);
            ASSERT_TRUE(ComposeColorFrame(contrast, bf, cv::Mat(), cv::Mat(), frame));
            int wrong = 0;
            for (int r = 0; r < bf.rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    const auto level = static_cast<uchar>(ContrastLevel(
                        bf.at<uint16_t>(r, c), contrast.bf_low, contrast.bf_high, contrast.bf_out_max));
                    wrong += frame.at<cv::Vec3b>(r, c) != cv::Vec3b(level, level, level);
                }
            EXPECT_EQ(wrong, 0) << (drawnOver ? "drawn over" : "made anew");
        }
    }
}

// A frame of the right size that the caller alone holds is drawn over (the video's makers draw
// into frames the writer hands back); one that another image shares, or of another size, is
// left as it is and a new frame is made; a refused frame leaves the caller's frame untouched.
TEST_F(SampleFlowVideoTest, ColorFrameDrawsOverOnlyAFrameNoOtherImageShares)
{
    ColorFrameContrast contrast;
    contrast.bf_low = 1000;
    contrast.bf_high = 3000;
    contrast.bf_out_max = 180;
    const cv::Mat bf = Pixels({2000, 500, 4000});
    const cv::Vec3b old(7, 7, 7);

    cv::Mat own(bf.size(), CV_8UC3, cv::Scalar::all(7));
    const uchar *ownData = own.data;
    ASSERT_TRUE(ComposeColorFrame(contrast, bf, cv::Mat(), cv::Mat(), own));
    EXPECT_EQ(own.data, ownData);
    EXPECT_EQ(own.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(own.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));

    // The rows of a wider image that no one else holds (as the video's frames are laid out for the
    // writer) are drawn over where they lie.
    cv::Mat rows =
        cv::Mat(bf.rows + 2, bf.cols + 5, CV_8UC3, cv::Scalar::all(7))(cv::Rect(0, 1, bf.cols, bf.rows));
    const uchar *rowsData = rows.data;
    ASSERT_TRUE(ComposeColorFrame(contrast, bf, cv::Mat(), cv::Mat(), rows));
    EXPECT_EQ(rows.data, rowsData);
    EXPECT_EQ(rows.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 90, 90));
    EXPECT_EQ(rows.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));

    struct Case
    {
        const char *what;
        cv::Mat frame;
        bool shared;
    };
    cv::Mat big(4, 9, CV_8UC3, cv::Scalar::all(7));
    const Case cases[] = {
        {"shared with another image", cv::Mat(bf.size(), CV_8UC3, cv::Scalar::all(7)), true},
        {"a view into a larger image", big(cv::Rect(1, 1, 3, 1)), false},
        {"of another size", cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(7)), true},
        {"of another type", cv::Mat(bf.size(), CV_8UC1, cv::Scalar::all(7)), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat frame = c.frame;
        const cv::Mat other = c.shared ? frame : big; // what must keep its pixels
        const cv::Mat before = other.clone();
        ASSERT_TRUE(ComposeColorFrame(contrast, bf, cv::Mat(), cv::Mat(), frame));
        EXPECT_EQ(cv::norm(other, before, cv::NORM_INF), 0.0);
        EXPECT_NE(frame.data, other.data);
        EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(90, 90, 90));
    }

    contrast.include_fl1 = true;
    cv::Mat refused(bf.size(), CV_8UC3, cv::Scalar::all(7));
    EXPECT_FALSE(ComposeColorFrame(contrast, bf, Pixels({1, 2}), cv::Mat(), refused));
    EXPECT_EQ(refused.at<cv::Vec3b>(0, 0), old);
    EXPECT_EQ(refused.at<cv::Vec3b>(0, 2), old);
}

TEST_F(SampleFlowVideoTest, VideoFramesAreAThinnedLeadInAndTheWholeRun)
{
    struct Case
    {
        int n, run_start;
        std::vector<int> lead_in; // empty: refused
        bool selected;
    } cases[] = {
        {30, 10, {3, 4, 5, 6}, true}, {30, 9, {}, false},  {30, 29, {}, false}, // the last record
        {260, 203, {}, true},         {30, -1, {}, false}, // the run's first image is not in the records
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " records, run at " + std::to_string(c.run_start));
        ExperimentData e;
        e.m_folder = m_dir.str();
        for (int i = 0; i < c.n; ++i) {
            CaptureLogRecord r;
            r.images.brightfield.file_name = "b" + std::to_string(i) + ".png";
            r.brightfield_exposure_us = 1000 + i;
            if (i % 2 == 0) {
                r.images.fluorescence1.file_name = "g" + std::to_string(i) + ".png";
                r.fluorescence1_exposure_us = 5000 + i;
            }
            e.m_records.push_back(r);
        }
        CaptureLogRecord first;
        first.images.brightfield.file_name =
            c.run_start < 0 ? "other.png" : "b" + std::to_string(c.run_start) + ".png";
        e.m_selected_run = {first};
        std::vector<ChannelImageSet> frames(3);
        ASSERT_EQ(SelectVideoFrames(e, frames), c.selected);
        if (!c.selected) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        std::vector<int> taken;
        for (const ChannelImageSet &set : frames)
            taken.push_back(std::stoi(fs::path(set.brightfield.file_name).stem().string().substr(1)));
        std::vector<int> expected = c.lead_in;
        if (c.run_start == 203) {
            // count 100: j = 3 .. 99 gives (int)(j x 199 / 99 + 0.5), from record 6 to record 199.
            for (int j = 3; j < 100; ++j)
                expected.push_back(static_cast<int>(j * 199.0 / 99.0 + 0.5));
            EXPECT_EQ(expected.size(), 97u);
            EXPECT_EQ(expected.front(), 6);
            EXPECT_EQ(expected.back(), 199);
        }
        for (int k = c.run_start; k < c.n; ++k)
            expected.push_back(k);
        EXPECT_EQ(taken, expected);
        // Slots hold full paths and their own exposures; an empty slot stays empty.
        const ChannelImageSet &odd = frames[1], &even = frames[0];
        EXPECT_EQ(even.brightfield.file_name, m_dir.str() + "/b" + std::to_string(taken[0]) + ".png");
        EXPECT_EQ(even.brightfield.exposure_us, 1000 + taken[0]);
        if (taken[0] % 2 == 0) {
            EXPECT_EQ(even.fluorescence1.file_name, m_dir.str() + "/g" + std::to_string(taken[0]) + ".png");
            EXPECT_EQ(even.fluorescence1.exposure_us, 5000 + taken[0]);
        }
        if (taken[1] % 2 == 1) {
            EXPECT_TRUE(odd.fluorescence1.file_name.empty());
            EXPECT_EQ(odd.fluorescence1.exposure_us, 0.0);
        }
        EXPECT_TRUE(even.fluorescence2.file_name.empty());
    }
}

TEST_F(SampleFlowVideoTest, SplitLineIsBlueAcrossTheFrameCentredOnTheTruncatedRow)
{
    cv::Mat frame(200, 50, CV_8UC3, cv::Scalar(80, 80, 80));
    DrawSplitLine(frame, 120.9);
    // The image library's line of thickness 3 covers two rows either side of its centre.
    for (int row = 115; row <= 125; ++row) {
        SCOPED_TRACE(row);
        const bool line = row >= 118 && row <= 122;
        EXPECT_EQ(frame.at<cv::Vec3b>(row, 0), line ? cv::Vec3b(255, 0, 0) : cv::Vec3b(80, 80, 80));
        EXPECT_EQ(frame.at<cv::Vec3b>(row, 49), line ? cv::Vec3b(255, 0, 0) : cv::Vec3b(80, 80, 80));
    }
}

// A generated experiment whose pumped run starts at record 10: the video's lead-in is records
// 3 to 6, then the 12 records of the run.
const SyntheticExperimentTruth &VideoExperiment()
{
    static vantelis::test::TempDir dir;
    static const SyntheticExperimentTruth truth = [] {
        SyntheticExperimentParams params;
        params.unpumped_frames = 10;
        params.pumped_frames = 12;
        params.noise = false;
        params.pump1_speed = params.pump2_speed = 10.0; // the split line on the channel's middle row
        return vantelis::test::WriteSyntheticExperiment(dir.str(), params);
    }();
    return truth;
}

TEST_F(SampleFlowVideoTest, VideoOfAGeneratedExperimentDecodesWithItsFramesAndTheSplitLine)
{
    const SyntheticExperimentTruth &t = VideoExperiment();
    theApp.m_data_directory = t.data_folder;
    fs::create_directories(t.folder + "/Video");
    std::string error;
    ASSERT_TRUE(CreateSampleFlowVideo(t.folder, false, false, "Video/flow", error)) << error;

    cv::VideoCapture video(t.folder + "/Video/flow.avi", cv::CAP_FFMPEG);
    ASSERT_TRUE(video.isOpened());
    // The crop keeps 100 rows above and below the channel rows.
    // The frames keep 100 rows above and below the channel rows [400, 1501).
    const int crop_top = 300, rows = 1601 - crop_top;
    const int split_row = t.centre_row - crop_top; // equal pump speeds: the middle of the channel
    int count = 0;
    cv::Mat frame;
    while (video.read(frame)) {
        SCOPED_TRACE(count);
        ++count;
        ASSERT_EQ(frame.cols, 2448);
        // The encoder's 4:2:0 colour needs an even height: the odd last row is dropped.
        ASSERT_EQ(frame.rows, rows / 2 * 2);
        // The line: blue across the frame.
        for (int x : {5, 1000, 2440}) {
            const cv::Vec3b p = frame.at<cv::Vec3b>(split_row, x);
            EXPECT_GT(p[0], 200);
            EXPECT_LT(p[1], 60);
            EXPECT_LT(p[2], 60);
        }
        // Away from it the frame is grey (brightfield only) and not empty: the channel is bright,
        // the outside darker.
        const cv::Scalar channel = cv::mean(frame(cv::Rect(100, 150, 200, 40)));
        const cv::Scalar outside = cv::mean(frame(cv::Rect(100, 20, 200, 40)));
        EXPECT_NEAR(channel[0], channel[1], 3.0);
        EXPECT_NEAR(channel[1], channel[2], 3.0);
        EXPECT_GT(channel[1], outside[1] + 20.0);
    }
    EXPECT_EQ(count, 4 + 12);
}

// Moves a file aside for one test and puts it back, also when the test fails.
class FileAside
{
  public:
    explicit FileAside(std::string path) : m_path(std::move(path)) { fs::rename(m_path, m_path + ".aside"); }
    ~FileAside() { fs::rename(m_path + ".aside", m_path); }

  private:
    std::string m_path;
};

TEST_F(SampleFlowVideoTest, SkippedFramesAndUnreadableContrastReferencesAreLogged)
{
    const SyntheticExperimentTruth &t = VideoExperiment();
    theApp.m_data_directory = t.data_folder;
    fs::create_directories(m_dir.file("LOG"));
    // A frame of the run without its brightfield image, and the eleventh record's fluorescence-1
    // image (a contrast reference, though the video shows no fluorescence) unreadable.
    const std::string missing = t.folder + "/Images/" + t.brightfield_files[t.run_first + 5];
    const std::string reference = t.folder + "/Images/" + t.fluorescence1_files[t.run_first + 10];
    FileAside aside(missing);
    FileAside unreadable(reference);
    vantelis::test::WriteFileBytes(reference, "not an image");
    std::string error;
    ASSERT_TRUE(CreateSampleFlowVideo(t.folder, false, false, "skipped", error)) << error;
    // The contrast the video was made with: the same measurement on the same files.
    ExperimentData experiment;
    ASSERT_TRUE(OpenExperimentForAnalysis(t.folder, experiment, error)) << error;
    SampleFlow flow;
    SampleFlowNeeds needs;
    needs.menisci = false;
    ASSERT_TRUE(MeasureSampleFlow(experiment, false, false, needs, flow, error)) << error;
    fs::remove(reference);

    // The frame is still left out and the missing reference still gives the full window...
    EXPECT_EQ(DecodedVideoFrames(t.folder + "/skipped.avi"), 4 + 12 - 1);
    EXPECT_EQ(flow.experiment_contrast.fl1_low, 65535);
    EXPECT_EQ(flow.experiment_contrast.fl1_high, 65535);
    // ...but both are in the error log, by name.
    const std::string log = ErrorLogText(m_dir);
    EXPECT_THAT(log, HasSubstr("is left out of " + t.folder +
                               "/skipped.avi: cannot be read (the file does not exist): " + missing));
    EXPECT_THAT(log,
                HasSubstr("Contrast reference image cannot be read, the full window is used: " + reference));
    fs::remove(t.folder + "/skipped.avi");
}

// The headless video (-v) leaves out frames it cannot make and still ends well: its caller is told
// on standard error, in one line beginning as the run's other video messages do, which frames the
// video lacks and why, each frame with its own reason and image; frames of one reason go together,
// and a long list of them names a few files and leaves the rest to the error log.
TEST_F(SampleFlowVideoTest, TheHeadlessVideoSaysWhichFramesItLeftOutAndWhy)
{
    const SyntheticExperimentTruth &t = VideoExperiment();
    theApp.m_data_directory = t.data_folder;
    fs::create_directories(m_dir.file("LOG"));
    // The image of the run's k-th record: the lead-in's 4 frames come first, so it is frame 5 + k.
    const auto image = [&](size_t k) { return t.folder + "/Images/" + t.brightfield_files[t.run_first + k]; };
    using Damage = std::function<void(const std::string &path, const std::string &whole)>;
    const Damage missing = [](const std::string &path, const std::string &) { fs::remove(path); };
    const Damage cut = [](const std::string &path, const std::string &whole) {
        vantelis::test::WriteFileBytes(path, whole.substr(0, whole.size() / 2));
    };
    const Damage folder = [](const std::string &path, const std::string &) { fs::create_directory(path); };
    const Damage damaged = [](const std::string &path, const std::string &whole) {
        std::string bytes = whole;
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
        vantelis::test::WriteFileBytes(path, bytes);
    };
    const Damage small = [](const std::string &path, const std::string &) {
        ASSERT_TRUE(cv::imwrite(path, cv::Mat(100, 120, CV_16UC1, cv::Scalar(3000))));
    };
    const Damage eightBit = [](const std::string &path, const std::string &whole) {
        const cv::Mat deep =
            cv::imdecode(std::vector<uchar>(whole.begin(), whole.end()), cv::IMREAD_ANYDEPTH);
        cv::Mat grey;
        deep.convertTo(grey, CV_8U, 1.0 / 256.0);
        ASSERT_TRUE(cv::imwrite(path, grey));
    };
    const Damage empty = [](const std::string &path, const std::string &) {
        vantelis::test::WriteFileBytes(path, "");
    };
    const std::string cannotRead = "cannot be read (the file does not exist): ";
    const std::string otherSize =
        "another size (120 x 100 pixels, not 2448 x 2048 as the experiment's images are): ";
    const struct
    {
        const char *what;
        std::vector<std::pair<size_t, Damage>> damage; // run record, what is done to its image
        std::string said;                              // after "... without n of its 16 frames: "
    } cases[] = {
        {"an unreadable and a cut-short frame",
         {{5, missing}, {8, cut}},
         "frame 10: " + cannotRead + image(5) +
             "; frame 13: cut short (it ends inside its IDAT chunk): " + image(8)},
        {"frames of one reason go together, runs of them drawn together",
         {{2, missing}, {3, missing}, {4, missing}, {6, cut}, {7, missing}},
         "frames 7-9, 12: " + cannotRead + image(2) + ", " + image(3) + ", " + image(4) +
             " and 1 more; frame 11: cut short (it ends inside its IDAT chunk): " + image(6) +
             " (the error log names each)"},
        {"a folder, a damaged file, one of another size and an 8-bit one",
         {{1, folder}, {2, damaged}, {3, small}, {4, eightBit}},
         "frame 6: cannot be read (it is not a file): " + image(1) +
             "; frame 7: cannot be read (it is damaged: "},
        {"a 0-byte file and an unreadable one",
         {{5, empty}, {6, missing}},
         "frame 10: cannot be read (the file is empty): " + image(5) + "; frame 11: " + cannotRead + image(6)},
        {"more reasons than the line names",
         {{1, folder}, {2, damaged}, {3, small}, {4, eightBit}, {5, missing}, {6, cut}},
         "; 1 more frame for other reasons (the error log names each)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<FileAside>> asides;
        for (const auto &[k, damage] : c.damage) {
            asides.push_back(std::make_unique<FileAside>(image(k)));
            damage(image(k), vantelis::test::ReadFileBytes(image(k) + ".aside"));
        }
        std::string error;
        ::testing::internal::CaptureStderr();
        const bool ok = RunHeadlessExperimentAnalysis(kAnalysisVideo, t.folder, false, false, "gaps", error);
        const std::string said = ::testing::internal::GetCapturedStderr();
        for (const auto &[k, damage] : c.damage)
            fs::remove_all(image(k));
        asides.clear();
        const std::string video = t.folder + "/Video/gaps.avi";
        ASSERT_TRUE(ok) << error;
        const size_t left = c.damage.size();
        EXPECT_EQ(DecodedVideoFrames(video), static_cast<int>(4 + 12 - left));
        EXPECT_THAT(said, StartsWith("Create Video: " + video + " was written without " +
                                     std::to_string(left) + " of its 16 frames: "));
        EXPECT_THAT(said, HasSubstr(c.said));
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_THAT(said, Not(HasSubstr("()"))) << "a routine's name";
        fs::remove(video);
    }
    // Each reason of the third case, and the error log names every frame left out, with its image.
    const std::string log = ErrorLogText(m_dir);
    EXPECT_THAT(log, HasSubstr("frame 8 of 16 is left out of "));
    EXPECT_THAT(log, HasSubstr(": " + otherSize + image(3)));
    EXPECT_THAT(log, HasSubstr(": not a 16-bit grey image: " + image(4)));
    EXPECT_THAT(log, HasSubstr("frame 11 of 16 is left out of " + t.folder + "/Video/gaps.avi: cut short"));
}

TEST_F(SampleFlowVideoTest, VideoFailures)
{
    const SyntheticExperimentTruth &t = VideoExperiment();
    theApp.m_data_directory = t.data_folder;
    std::string error = "before";
    // No capture log: false, with the reason the folder cannot be read.
    const std::string empty = m_dir.file("empty");
    fs::create_directories(empty);
    EXPECT_FALSE(CreateSampleFlowVideo(empty, false, false, "v", error));
    EXPECT_EQ(error, "No capture log (*.log) in the experiment folder: " + empty);
    // A capture log without records: false, with the capture log's reason.
    const std::string noRecords = m_dir.file("no-records");
    fs::create_directories(noRecords);
    vantelis::test::WriteFileBytes(noRecords + "/run.log", "ImageFile\tDate\r\n");
    vantelis::test::WriteFileBytes(noRecords + "/ExperimentSettings.ini", "[Cartridge]\r\n");
    error = "before";
    EXPECT_FALSE(CreateSampleFlowVideo(noRecords, false, false, "v", error));
    EXPECT_EQ(error, "Capture log " + noRecords + "/run.log holds fewer than two brightfield images");

    error.clear();
    EXPECT_FALSE(CreateSampleFlowVideo(t.folder, false, false, "missing-folder/v", error));
    // The writer's sentence, then the file and why it cannot be written.
    EXPECT_EQ(error, "Can't open VideoWriter object. Cannot write " + t.folder +
                         "/missing-folder/v.avi: cannot open '" + t.folder +
                         "/missing-folder': No such file or directory");
    EXPECT_FALSE(fs::exists(t.folder + "/missing-folder"));

    // A run that starts before record 10.
    SyntheticExperimentParams params;
    params.all_images = false;
    params.noise = false;
    const SyntheticExperimentTruth early =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("early"), params);
    theApp.m_data_directory = early.data_folder;
    error.clear();
    EXPECT_FALSE(CreateSampleFlowVideo(early.folder, false, false, "v", error));
    EXPECT_EQ(error, "error in getting images for video creation.");
    EXPECT_FALSE(fs::exists(early.folder + "/v.avi"));
}

using vantelis::test::FileSizeLimit;

// The hidden entries of a folder: what a writer may have left beside its result.
std::vector<std::string> HiddenEntries(const std::string &folder)
{
    std::vector<std::string> entries;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().front() == '.' &&
            entry.path().filename() != platform::kResultFolderLockName) // the folder's, no result
            entries.push_back(entry.path().filename().string());
    return entries;
}

// The headless video (-v) and the operator screen's video, both this pipeline: a video that
// cannot be written whole fails the run, and the earlier video of the name stays as it was.
TEST_F(SampleFlowVideoTest, AVideoThatLostFramesFailsTheRunAndKeepsTheEarlierVideo)
{
    const SyntheticExperimentTruth &t = VideoExperiment();
    theApp.m_data_directory = t.data_folder;
    const std::string out = t.folder + "/Video/full.avi";
    std::string error;
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(0, t.folder, false, false, "full", error)) << error;
    const auto whole = fs::file_size(out);
    const std::string earlier = "an earlier video";
    vantelis::test::WriteFileBytes(out, earlier);
    bool ok = false;
    {
        FileSizeLimit limit(whole / 2);
        ASSERT_TRUE(limit.Set());
        ok = RunHeadlessExperimentAnalysis(0, t.folder, false, false, "full", error);
    }
    EXPECT_FALSE(ok) << "a video that lost frames was reported as made";
    EXPECT_THAT(error, HasSubstr(out));
    EXPECT_THAT(error, HasSubstr("of its 16 frames"));
    EXPECT_TRUE(vantelis::test::ReadFileBytes(out) == earlier) << "the earlier video was changed";
    EXPECT_THAT(HiddenEntries(t.folder + "/Video"), ::testing::IsEmpty());
    fs::remove(out);
}

// The video's name follows the rules of every result file: a read-only earlier video is refused
// (also for root) with the file and the reason, and a symbolic link at the name is replaced by the
// video while the file it points to stays as it was.
TEST_F(SampleFlowVideoTest, TheVideoNameIsReplacedOnlyWhereTheResultFileRulesAllow)
{
    const SyntheticExperimentTruth &t = VideoExperiment();
    theApp.m_data_directory = t.data_folder;
    fs::create_directories(t.folder + "/Video");
    std::string error;

    const std::string readOnly = t.folder + "/Video/read-only.avi";
    vantelis::test::WriteFileBytes(readOnly, "earlier");
    {
        const vantelis::test::ReadOnlyFile unwritable(readOnly);
        ASSERT_TRUE(unwritable.Made());
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(0, t.folder, false, false, "read-only", error));
        EXPECT_THAT(error, HasSubstr(readOnly + ": its mode or owner does not allow it"));
        EXPECT_TRUE(vantelis::test::ReadFileBytes(readOnly) == "earlier")
            << "the read-only video was written over";
    }

    const std::string outside = m_dir.file("outside.txt");
    vantelis::test::WriteFileBytes(outside, "not a video");
    const std::string link = t.folder + "/Video/link.avi";
    fs::create_symlink(outside, link);
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(0, t.folder, false, false, "link", error)) << error;
    EXPECT_TRUE(vantelis::test::ReadFileBytes(outside) == "not a video") << "the link's target was written";
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(DecodedVideoFrames(link), 16);
    EXPECT_THAT(HiddenEntries(t.folder + "/Video"), ::testing::IsEmpty());
    fs::remove(readOnly);
    fs::remove(link);
}

// The frames go through 16-bit contrast windows: an 8-bit image among them is not a frame of the
// experiment (it would show black), so it is skipped and logged like an unreadable one.
TEST_F(SampleFlowVideoTest, AnEightBitFrameIsSkippedAndLogged)
{
    const SyntheticExperimentTruth &t = VideoExperiment();
    theApp.m_data_directory = t.data_folder;
    fs::create_directories(m_dir.file("LOG"));
    const std::string narrow = t.folder + "/Images/" + t.brightfield_files[t.run_first + 3];
    const cv::Mat image = cv::imread(narrow, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), CV_16UC1);
    FileAside aside(narrow);
    cv::Mat eight;
    image.convertTo(eight, CV_8U, 1.0 / 256.0);
    ASSERT_TRUE(cv::imwrite(narrow, eight));
    std::string error;
    ASSERT_TRUE(CreateSampleFlowVideo(t.folder, false, false, "narrow", error)) << error;
    fs::remove(narrow);
    EXPECT_EQ(DecodedVideoFrames(t.folder + "/narrow.avi"), 4 + 12 - 1);
    EXPECT_THAT(ErrorLogText(m_dir),
                HasSubstr("left out of " + t.folder + "/narrow.avi: not a 16-bit grey image: " + narrow));
    fs::remove(t.folder + "/narrow.avi");
}

} // namespace
