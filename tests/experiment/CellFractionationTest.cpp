// The cell fractionation: backgrounds and their median sort on hand-made frames, row profiles,
// contour choice, the report written from hand-made profiles, and the whole pipeline and the
// headless analysis on generated experiments whose cells above and below the split line are known.
#include "experiment/CellFractionation.h"
#include "ExperimentTestSupport.h"
#include "experiment/HeadlessAnalysis.h"
#include "experiment/MeniscusFrames.h"
#include "experiment/Montage.h"
#include "experiment/SampleFlowVideo.h"
#include "platform/ErrorText.h"
#include "platform/ImageFile.h"
#include "support/OtherUser.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vantelis::test::SyntheticExperimentParams;
using vantelis::test::SyntheticExperimentTruth;
using vantelis::test::CopyOfExperiment;
namespace fs = std::filesystem;

namespace {

class FrameTest : public ::testing::Test
{
  protected:
    void AddFrame(std::initializer_list<uint16_t> values, int cols)
    {
        cv::Mat image(static_cast<int>(values.size()) / cols, cols, CV_16UC1);
        std::copy(values.begin(), values.end(), image.begin<uint16_t>());
        m_frame.m_images.push_back(image);
    }

    AnalysisFrame m_frame;
};

TEST(QuickSortIntsTest, SortsEveryOrderAscending)
{
    const std::vector<std::vector<int>> cases = {
        {5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}, {3, 3, 3, 3, 3}, {2, 9, 2, 9, 2}, {-4, 7, 0, -4, 65535}, {42}, {},
    };
    for (std::vector<int> values : cases) {
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        QuickSortInts(values.data(), 0, static_cast<int>(values.size()) - 1);
        EXPECT_EQ(values, expected);
    }
}

TEST_F(FrameTest, BackgroundsOfFiveFramesAreTheirMaximumAndMedian)
{
    // Pixel by pixel: (7,1,9,3,5) -> max 9 median 5; (0,0,0,0,65535) -> max 65535 median 0;
    // (4,4,2,2,3) -> max 4 median 3.
    AddFrame({7, 0, 4}, 3);
    AddFrame({1, 0, 4}, 3);
    AddFrame({9, 0, 2}, 3);
    AddFrame({3, 0, 2}, 3);
    AddFrame({5, 65535, 3}, 3);
    std::string error;
    ASSERT_TRUE(ComputeMaxPixelBackground(m_frame, error)) << error;
    ASSERT_TRUE(ComputeMedianPixelBackground(m_frame, 5, error)) << error;
    const cv::Mat &mx = m_frame.m_maxBackground, &md = m_frame.m_medianBackground;
    ASSERT_EQ(mx.type(), CV_16UC1);
    ASSERT_EQ(md.type(), CV_16UC1);
    EXPECT_EQ(mx.at<uint16_t>(0, 0), 9);
    EXPECT_EQ(mx.at<uint16_t>(0, 1), 65535);
    EXPECT_EQ(mx.at<uint16_t>(0, 2), 4);
    EXPECT_EQ(md.at<uint16_t>(0, 0), 5);
    EXPECT_EQ(md.at<uint16_t>(0, 1), 0);
    EXPECT_EQ(md.at<uint16_t>(0, 2), 3);

    // d = (4 + 65535 + 1) / (3 + 255.998... + 2) ; the noise-free value is max - d * sqrt(max).
    ComputeNoiseFreeMaxBackground(m_frame);
    const double root = std::sqrt(9.0) + std::sqrt(65535.0) + std::sqrt(4.0);
    const double d = (4.0 + 65535.0 + 1.0) / root;
    const cv::Mat &nf = m_frame.m_noiseFreeBackground;
    ASSERT_EQ(nf.type(), CV_32FC1);
    EXPECT_NEAR(nf.at<float>(0, 0), 9.0 - d * 3.0, 1e-2);
    EXPECT_NEAR(nf.at<float>(0, 2), 4.0 - d * 2.0, 1e-2);
}

// Every way five values can come, ties and the ends of the range among them: the median is the
// middle one of the five sorted.
TEST_F(FrameTest, MedianIsTheMiddleOfTheFiveSortedInEveryOrder)
{
    const uint16_t values[] = {0, 1, 2, 65534, 65535};
    constexpr int kCombinations = 5 * 5 * 5 * 5 * 5;
    std::vector<std::vector<uint16_t>> frames(5, std::vector<uint16_t>(kCombinations));
    std::vector<uint16_t> expected(kCombinations);
    for (int i = 0; i < kCombinations; ++i) {
        std::vector<uint16_t> five;
        for (int k = 0, rest = i; k < 5; ++k, rest /= 5) {
            frames[static_cast<size_t>(k)][static_cast<size_t>(i)] = values[rest % 5];
            five.push_back(values[rest % 5]);
        }
        std::sort(five.begin(), five.end());
        expected[static_cast<size_t>(i)] = five[2];
    }
    for (const auto &frame : frames)
        m_frame.m_images.push_back(cv::Mat(1, kCombinations, CV_16UC1, const_cast<uint16_t *>(frame.data())).clone());
    std::string error;
    ASSERT_TRUE(ComputeMedianPixelBackground(m_frame, 5, error)) << error;
    const cv::Mat &median = m_frame.m_medianBackground;
    ASSERT_EQ(median.size(), cv::Size(kCombinations, 1));
    int wrong = 0;
    for (int i = 0; i < kCombinations; ++i)
        wrong += median.at<uint16_t>(0, i) != expected[static_cast<size_t>(i)] ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}

TEST_F(FrameTest, MedianUsesOnlyTheLastFiveFramesAndIdenticalFramesHaveNoNoise)
{
    AddFrame({60000, 100}, 2); // only in the maximum
    for (int i = 0; i < 5; ++i)
        AddFrame({400, 100}, 2);
    std::string error;
    ASSERT_TRUE(ComputeMaxPixelBackground(m_frame, error)) << error;
    ASSERT_TRUE(ComputeMedianPixelBackground(m_frame, 6, error)) << error;
    EXPECT_EQ(m_frame.m_medianBackground.at<uint16_t>(0, 0), 400);
    EXPECT_EQ(m_frame.m_maxBackground.at<uint16_t>(0, 0), 60000);

    m_frame.m_images.erase(m_frame.m_images.begin());
    ASSERT_TRUE(ComputeMaxPixelBackground(m_frame, error)) << error;
    ASSERT_TRUE(ComputeMedianPixelBackground(m_frame, 5, error)) << error;
    ComputeNoiseFreeMaxBackground(m_frame);
    EXPECT_FLOAT_EQ(m_frame.m_noiseFreeBackground.at<float>(0, 0), 400.0f);
    EXPECT_FLOAT_EQ(m_frame.m_noiseFreeBackground.at<float>(0, 1), 100.0f);
}

TEST_F(FrameTest, MedianOfFewerThanFiveFramesIsRefusedNotReadPastTheList)
{
    AddFrame({1, 2}, 2);
    AddFrame({1, 2}, 2);
    std::string error;
    EXPECT_FALSE(ComputeMedianPixelBackground(m_frame, 2, error));
    EXPECT_EQ(error, "ComputeMedianPixelBackground() - the median background needs five frames, 2 given");
    EXPECT_FALSE(ComputeMedianPixelBackground(m_frame, 5, error));
    EXPECT_EQ(error, "ComputeMedianPixelBackground() - the median background needs five frames, 5 given");
}

// The backgrounds and the masks refuse what is not there, or does not fit, with a text; they throw
// nothing.
TEST_F(FrameTest, BackgroundsAndMasksOfFramesThatAreNotThereFailWithATextInsteadOfThrowing)
{
    std::string error;
    EXPECT_FALSE(ComputeMaxPixelBackground(m_frame, error));
    EXPECT_EQ(error, "ComputeMaxPixelBackground() - there are no frames");
    for (int i = 0; i < 4; ++i)
        AddFrame({1, 2}, 2);
    AddFrame({1, 2, 3}, 3);
    EXPECT_FALSE(ComputeMaxPixelBackground(m_frame, error));
    EXPECT_EQ(error, "ComputeMaxPixelBackground() - the frames differ in size or type");
    EXPECT_FALSE(ComputeMedianPixelBackground(m_frame, 5, error));
    EXPECT_EQ(error,
              "ComputeMedianPixelBackground() - the frames of the median background differ in size or type");

    const Contours one = {{cv::Point(0, 0), cv::Point(1, 0), cv::Point(1, 1)}};
    const MeniscusSearch lead;
    const FlowAnalysis flow;
    struct Case
    {
        const char *what;
        int index, k;
        std::string expected;
    } cases[] = {
        {"no contour", 0, -1, "no %s meniscus contour was found"},
        {"a contour past the list", 0, 1, "no %s meniscus contour was found"},
        {"a frame past the list", 5, 0, "frame 5 is not one of the 5 frames"},
        {"a frame before the list", -1, 0, "frame -1 is not one of the 5 frames"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string side : {"lead", "trail"}) {
            std::string expected = c.expected;
            if (const size_t at = expected.find("%s"); at != std::string::npos)
                expected.replace(at, 2, side);
            error.clear();
            const cv::Mat masked = side == "lead"
                                       ? MaskLeadMeniscus(m_frame, lead, c.index, one, c.k, error)
                                       : MaskTrailMeniscus(m_frame, flow, c.index, one, c.k, error);
            EXPECT_TRUE(masked.empty());
            EXPECT_EQ(error,
                      (side == "lead" ? "MaskLeadMeniscus() - " : "MaskTrailMeniscus() - ") + expected);
        }
    }
}

TEST(RowProfileTest, SumsEveryRowNegativesIncluded)
{
    const cv::Mat image = (cv::Mat_<float>(3, 3) << 1, 2, 3, -4, -5, 1, 0.5f, 0, 0);
    EXPECT_EQ(ComputeRowProfile(image), (std::vector<double>{6.0, -8.0, 0.5}));
}

TEST(LargestContourTest, PicksTheLargestBlobAndLeavesTheIndexAloneWithoutOne)
{
    cv::Mat mask = cv::Mat::zeros(60, 80, CV_8UC1);
    Contours contours;
    std::vector<cv::Vec4i> hierarchy;
    int index = 77;
    FindLargestContour(mask, contours, hierarchy, index);
    EXPECT_EQ(index, 77);

    cv::rectangle(mask, cv::Rect(2, 2, 5, 5), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(30, 20, 30, 25), cv::Scalar(255), cv::FILLED);
    cv::rectangle(mask, cv::Rect(70, 50, 6, 6), cv::Scalar(255), cv::FILLED);
    FindLargestContour(mask, contours, hierarchy, index);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, static_cast<int>(contours.size()));
    EXPECT_EQ(cv::boundingRect(contours[static_cast<size_t>(index)]), cv::Rect(30, 20, 30, 25));
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

TEST(FractionationReportTest, HandMadeProfiles)
{
    struct Case
    {
        const char *what;
        std::vector<double> profile;
        double split_row;
        int r;
        double top, bottom, norm;
    };
    const Case cases[] = {
        {"rows above and below", {10, 30, 5, 20, 40}, 102.0, 2, 0.4, 0.6, 105},
        {"half rounds up", {1, 1, 1, 1}, 101.5, 2, 2.0 / 3.0, 1.0 / 3.0, 4},
        {"negatives count nowhere", {-10, 30, -5, -20, 10}, 102.0, 2, 0.75, 0.25, 40},
        {"all at most zero", {0, -3, -1, 0}, 101.0, 1, 0.0, 0.0, 1},
        {"only the split row", {0, 8, 0}, 101.0, 1, 0.0, 0.0, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FractionationSums sums;
        std::string error;
        ASSERT_TRUE(ComputeFractionationSums(c.profile, c.split_row, sums, error)) << error;
        EXPECT_EQ(sums.split_index, c.r);
        EXPECT_DOUBLE_EQ(sums.top_fraction, c.top);
        EXPECT_DOUBLE_EQ(sums.bottom_fraction, c.bottom);
        EXPECT_DOUBLE_EQ(sums.norm, c.norm);
    }

    // A split row of 150.5 is channel row 51: that entry is in neither sum but in the norm.
    std::vector<double> profile(101, 0.0);
    profile[10] = 1.0;
    profile[51] = 1000.0;
    profile[90] = 3.0;
    FractionationSums sums;
    std::string error;
    ASSERT_TRUE(ComputeFractionationSums(profile, 150.5, sums, error));
    EXPECT_EQ(sums.split_index, 51);
    EXPECT_DOUBLE_EQ(sums.top_fraction, 0.25);
    EXPECT_DOUBLE_EQ(sums.norm, 1004.0);
}

TEST(FractionationReportTest, SplitRowOutsideTheProfileIsRefused)
{
    for (double split : {98.0, 104.5, 1e12, std::nan("")}) {
        SCOPED_TRACE(split);
        FractionationSums sums;
        std::string error;
        EXPECT_FALSE(ComputeFractionationSums({1, 2, 3, 4}, split, sums, error));
        EXPECT_THAT(error, HasSubstr("outside the channel profile"));
    }
}

TEST(FractionationReportTest, WritesTheLinesInTheStreamsDefaultNumberForm)
{
    FractionationReportInput in;
    in.product_name = "Vantelis";
    in.version_short = "3.1.4";
    in.experiment_full_name = "20261210-1200-00_Run";
    in.upper_channel = 400;
    in.lower_channel_end = 1501;
    in.split_row = 101.9; // truncated for the position, rounded to channel row 2 for the sums
    in.split_value = -2.5;
    // Entry 2 (the split row) 0, top 1 of 3 entries; -7 written as 0.
    const std::vector<double> profile = {1e-7 * 3, 0, 0, -7, 6e-7};
    std::ostringstream out;
    FractionationSums sums;
    std::string error;
    ASSERT_TRUE(WriteFractionationReportText(out, in, profile, sums, error)) << error;
    const std::vector<std::string> lines = Lines(out.str());
    const std::vector<std::string> expected = {
        "Vantelis\t3.1.4",
        "Experiment Name\t20261210-1200-00_Run",
        "Cell Fractionation Report",
        "Top Fraction\t0.333333",
        "Bottom Fraction\t0.666667",
        "Upper Channel Position\t400",
        "Lower Channel Position\t1500",
        "Split-line Position\t401",
        "Split-line Value\t-3",
        "",
        "Channel position\tNormalized intensity",
        "-50\t66.6667",
        "-25\t0",
        "0\t0",
        "25\t0",
        "50\t33.3333",
    };
    EXPECT_EQ(lines, expected);
}

TEST(FractionationReportTest, UnwritableReportFailsTheRunWithItsPath)
{
    const std::vector<double> profile = {1, 2, 3, 4};
    FlowAnalysis flow;
    flow.split_row = 101.0;
    const FractionationReportInput in = FractionationReportInputOf("x", ExperimentData(), flow);
    vantelis::test::TempDir dir;
    std::string error;
    FractionationSums sums;
    EXPECT_FALSE(WriteFractionationReportFile(dir.str(), "missing/sub/report", in, profile, sums, error));
    // The fixed words with the path, then the reason the system gave.
    EXPECT_EQ(error, "Unable to create file: " + dir.str() + "/missing/sub/report.txt (cannot open '" +
                         dir.str() + "/missing/sub': " + platform::ErrnoText(ENOENT) + ")");

    ASSERT_TRUE(WriteFractionationReportFile(dir.str(), "report", in, profile, sums, error)) << error;
    EXPECT_DOUBLE_EQ(sums.top_fraction, 1.0 / 8.0);
    EXPECT_DOUBLE_EQ(sums.bottom_fraction, 7.0 / 8.0);
    EXPECT_TRUE(fs::exists(dir.str() + "/report.txt"));
}

// ---- the pipeline on generated experiments ----

SyntheticExperimentParams FlowParams(int above, int below)
{
    SyntheticExperimentParams p = ClearFlowParams();
    p.cells_above = above;
    p.cells_below = below;
    return p;
}

const SyntheticExperimentTruth &Experiment(bool swapped)
{
    static vantelis::test::TempDir dir;
    static const SyntheticExperimentTruth plain =
        vantelis::test::WriteSyntheticExperiment(dir.str() + "/a", FlowParams(14, 9));
    static const SyntheticExperimentTruth other =
        vantelis::test::WriteSyntheticExperiment(dir.str() + "/b", FlowParams(9, 14));
    return swapped ? other : plain;
}

class FractionationPipelineTest : public ExperimentTest
{
  protected:
    void Use(const SyntheticExperimentTruth &t) { theApp.m_data_directory = t.data_folder; }
};

double ReportValue(const std::string &path, const std::string &key)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string &line : Lines(text.str()))
        if (line.rfind(key + "\t", 0) == 0)
            return std::stod(line.substr(key.size() + 1));
    ADD_FAILURE() << key << " not in " << path;
    return -1.0;
}

// The fractions as the fractionation measures them, taken from how the experiment was drawn:
// every frame drawn without noise, less the empty channel, summed per channel row over the
// columns each frame contributes (the lead frame right of its meniscus, every later frame its
// newly arrived columns; the trail frame nothing, as its meniscus lies left of them), the positive
// rows above and below the split line.
std::pair<double, double> ConstructedFractions(const SyntheticExperimentParams &params,
                                               const SyntheticExperimentTruth &t)
{
    SyntheticExperimentParams clean = params;
    clean.noise = false;
    const int n = static_cast<int>(t.run_length), W = 2448, d = t.shift_px_per_frame;
    // The lead frame: the last of the run's first quarter whose lead template lies in the view;
    // the trail frame: the first of its second half whose trail template does.
    int lead = 0, trail = n - 1;
    for (int k = 0; k < n / 4; ++k)
        if (t.lead_x[size_t(k)] - t.lead_template_before >= 0 &&
            t.lead_x[size_t(k)] + t.lead_template_after <= W)
            lead = k;
    for (int k = n - 1; k >= n - n / 2; --k)
        if (t.trail_x[size_t(k)] - t.trail_template_before >= 0 &&
            t.trail_x[size_t(k)] + t.trail_template_after <= W)
            trail = k;
    EXPECT_LE(t.trail_x[size_t(trail)] - t.trail_template_before, W - d) << "the trail frame would count";
    const int top = params.upper_channel, end = params.lower_channel + 1;
    const cv::Mat empty =
        vantelis::test::RenderSyntheticBrightfield(clean, 0)(cv::Range(top, end), cv::Range::all());
    std::vector<double> profile(size_t(end - top), 0.0);
    for (int k = lead; k < trail; ++k) {
        // The lead meniscus reaches bulge + band columns behind its centre at the channel walls.
        const int from = k == lead ? static_cast<int>(t.lead_x[size_t(k)]) + 80 : W - d;
        const cv::Mat frame = vantelis::test::RenderSyntheticBrightfield(
            clean, static_cast<int>(t.run_first) + k)(cv::Range(top, end), cv::Range::all());
        for (int r = 0; r < frame.rows; ++r)
            for (int c = from; c < W; ++c)
                profile[size_t(r)] += double(empty.at<uint16_t>(r, c)) - double(frame.at<uint16_t>(r, c));
    }
    // Equal pump speeds split the channel in the middle.
    const int split = static_cast<int>((end - top) / 2.0 + 0.5);
    double above = 0.0, below = 0.0;
    for (int r = 0; r < int(profile.size()); ++r)
        if (profile[size_t(r)] > 0.0)
            (r < split ? above : r > split ? below : profile[size_t(r)]) += profile[size_t(r)];
    return {above / (above + below), below / (above + below)};
}

TEST_F(FractionationPipelineTest, FractionsAreTheConstructedOnesAndSwapWithTheCells)
{
    double tops[2] = {-1.0, -1.0}, bottoms[2] = {-1.0, -1.0};
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        const SyntheticExperimentTruth &t = Experiment(swapped);
        Use(t);
        double top = -1.0, bottom = -1.0;
        std::string error;
        ASSERT_TRUE(CreateFractionationReport(t.folder, "frac", top, bottom, error)) << error;
        tops[swapped ? 1 : 0] = top;
        bottoms[swapped ? 1 : 0] = bottom;
        const auto [expectedTop, expectedBottom] =
            ConstructedFractions(swapped ? FlowParams(9, 14) : FlowParams(14, 9), t);
        EXPECT_NEAR(top, expectedTop, 0.03);
        EXPECT_NEAR(bottom, expectedBottom, 0.03);
        EXPECT_NEAR(top + bottom, 1.0, 1e-9);
        const std::string report = t.folder + "/frac.txt";
        EXPECT_NEAR(ReportValue(report, "Top Fraction"), top, 1e-6);
        EXPECT_NEAR(ReportValue(report, "Bottom Fraction"), bottom, 1e-6);
        EXPECT_EQ(ReportValue(report, "Upper Channel Position"), 400.0);
        EXPECT_EQ(ReportValue(report, "Lower Channel Position"), 1500.0);
    }
    // 14 cells above and 9 below, then 9 above and 14 below: the fractions change places.
    EXPECT_GT(tops[0], 0.55);
    EXPECT_NEAR(tops[0], bottoms[1], 0.03);
    EXPECT_NEAR(bottoms[0], tops[1], 0.03);
}

// A slug that moves right puts the trail meniscus of the last frame at or left of the lead column,
// so that frame is blanked whole; the run goes on instead of failing inside the image library.
TEST_F(FractionationPipelineTest, ALastFrameBlankedWholeStillGivesAReport)
{
    SyntheticExperimentParams p = FlowParams(14, 9);
    p.flow_leftward = false;
    const SyntheticExperimentTruth t = vantelis::test::WriteSyntheticExperiment(m_dir.str() + "/right", p);
    Use(t);
    double top = -1.0, bottom = -1.0;
    std::string error;
    EXPECT_TRUE(CreateFractionationReport(t.folder, "frac", top, bottom, error)) << error;
    EXPECT_TRUE(fs::exists(t.folder + "/frac.txt"));
    EXPECT_EQ(error, "");
}

TEST_F(FractionationPipelineTest, HeadlessAnalysesWriteTheirFiles)
{
    const SyntheticExperimentTruth &t = Experiment(false);
    Use(t);
    std::string error;
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "run1", error))
        << error;
    for (const char *file : {"run1.png", "run1.small.png", "run1.txt"})
        EXPECT_TRUE(fs::exists(t.folder + "/Fractionation/" + file)) << file;
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisMontage, t.folder + "/", false, false, "m1", error))
        << error;
    EXPECT_TRUE(fs::exists(t.folder + "/Montage/m1.png"));
    EXPECT_TRUE(fs::exists(t.folder + "/Montage/m1.small.png"));
    // The video wants still frames before the pumped ones.
    SyntheticExperimentParams p;
    p.unpumped_frames = 10;
    p.noise = false;
    p.pump1_speed = p.pump2_speed = 10.0;
    const SyntheticExperimentTruth video =
        vantelis::test::WriteSyntheticExperiment(m_dir.str() + "/video", p);
    Use(video);
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisVideo, video.folder, false, false, "v1", error))
        << error;
    EXPECT_TRUE(fs::exists(video.folder + "/Video/v1.avi"));
    // Another type makes nothing and succeeds.
    EXPECT_TRUE(RunHeadlessExperimentAnalysis(7, t.folder, false, false, "none", error));
}

// Rows of the capture log that the headless run leaves out (an image name that leaves the Images
// folder, an absolute one, an empty one, a row cut short) are each named in the error log with the
// log's path, the line and why. A brightfield image of the pumped run among them ends the run, named
// in its error: the run is not shortened without a word.
TEST_F(FractionationPipelineTest, TheHeadlessRunNamesEveryCaptureLogRowItLeavesOut)
{
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    SyntheticExperimentTruth t = CopyOfExperiment(Experiment(false), m_dir.str() + "/rows");
    Use(t);
    std::string log = vantelis::test::ReadFileBytes(t.log_path);
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < log.size();) {
        const size_t end = log.find('\n', begin);
        lines.push_back(log.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin));
        begin = end == std::string::npos ? log.size() : end + 1;
    }
    // Rows near the end of the run, behind the trail meniscus.
    const size_t last = lines.size() - 1;
    const struct
    {
        size_t line; // counted from 0
        std::string before, after, logged;
    } changes[] = {
        {last - 2, t.brightfield_files[t.brightfield_files.size() - 3],
         "../" + t.brightfield_files[t.brightfield_files.size() - 3],
         "the image name \"../" + t.brightfield_files[t.brightfield_files.size() - 3] +
             "\" has a folder part"},
        {last - 1, t.brightfield_files[t.brightfield_files.size() - 2],
         "/tmp/" + t.brightfield_files[t.brightfield_files.size() - 2],
         "the image name \"/tmp/" + t.brightfield_files[t.brightfield_files.size() - 2] +
             "\" has a folder part"},
        {last, t.brightfield_files.back(), "", "the row has no image name"},
    };
    for (const auto &c : changes) {
        ASSERT_EQ(lines[c.line].rfind(c.before, 0), 0u) << lines[c.line];
        lines[c.line] = c.after + lines[c.line].substr(c.before.size());
    }
    log.clear();
    for (const std::string &line : lines)
        log += line;
    log += t.brightfield_files.back().substr(0, 6); // a last row cut in its name
    vantelis::test::WriteFileBytes(t.log_path, log);

    std::string error;
    ASSERT_FALSE(RunHeadlessExperimentAnalysis(kAnalysisMontage, t.folder, false, false, "m", error));
    EXPECT_THAT(error,
                HasSubstr("Capture log " + t.log_path + " line " + std::to_string(changes[0].line + 1) +
                          ": " + changes[0].logged + "; the image lies in the pumped run"));
    const std::string logged = ErrorLogText(m_dir);
    for (const auto &c : changes)
        EXPECT_THAT(logged, HasSubstr("Capture log " + t.log_path + " line " + std::to_string(c.line + 1) +
                                      ": " + c.logged))
            << logged;
    EXPECT_THAT(logged, HasSubstr("Capture log " + t.log_path + " line " + std::to_string(lines.size() + 1) +
                                  ": the image name \"" + t.brightfield_files.back().substr(0, 6) +
                                  "\" names no brightfield or fluorescence image (the row is cut"));
}

// Another member of a shared experiment folder put a link to a private file of the user's at the
// settings file's name: the headless run reads through it but stores nothing there, and says why.
TEST_F(FractionationPipelineTest, TheHeadlessRunWritesNothingThroughALinkAtTheSettingsFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user is made by root";
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    SyntheticExperimentTruth t = CopyOfExperiment(Experiment(false), m_dir.str() + "/linked");
    Use(t);
    // The user's private file: the experiment's settings without a stored position.
    std::string text;
    const std::string settings = vantelis::test::ReadFileBytes(t.settings_path);
    for (size_t begin = 0; begin < settings.size();) {
        size_t end = settings.find('\n', begin);
        end = end == std::string::npos ? settings.size() : end + 1;
        const std::string line = settings.substr(begin, end - begin);
        if (line.find("CartridgeChannelDetected") == std::string::npos)
            text += line;
        begin = end;
    }
    const std::string own = m_dir.file("private.ini");
    vantelis::test::WriteFileBytes(own, text);
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(::stat(own.c_str(), &before), 0);
    fs::remove(t.settings_path);
    fs::create_symlink(own, t.settings_path);
    // The link is the other member's.
    const uid_t member = static_cast<uid_t>(vantelis::test::FreeUserIds().first);
    ASSERT_EQ(::lchown(t.settings_path.c_str(), member, static_cast<gid_t>(-1)), 0);

    std::string error;
    ASSERT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "run1", error))
        << error;
    EXPECT_TRUE(fs::exists(t.folder + "/Fractionation/run1.txt"));
    EXPECT_EQ(vantelis::test::ReadFileBytes(own), text);
    struct stat after;
    ASSERT_EQ(::stat(own.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(fs::is_symlink(t.settings_path));
    EXPECT_THAT(ErrorLogText(m_dir),
                HasSubstr("The detected channel position is not stored: '" + t.settings_path +
                          "' is a symbolic link of user id " + std::to_string(member) +
                          ", and a link of another user is never written through"));
}

// The report of a montage-and-report run is summed beside the montage from the frames the montage
// reads. It is the report of the fractionation run alone, also where the montage does not read
// every frame the report needs (no trail meniscus found: the montage stops before the trail frame)
// and where it finds no lead meniscus (its templates, inverted, match no frame).
TEST_F(FractionationPipelineTest, TheReportBesideTheMontageIsTheReportOfTheFractionationAlone)
{
    const struct
    {
        const char *what;
        const char *templates_inverted; // a template folder of the data folder whose templates match nothing
    } cases[] = {
        {"both menisci found", nullptr},
        {"no trail meniscus found", "trail-meniscus-templates"},
        {"no lead meniscus found", "lead-meniscus-templates"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const SyntheticExperimentTruth t =
            CopyOfExperiment(Experiment(false), m_dir.str() + "/case" + std::to_string(index++));
        if (c.templates_inverted) {
            int inverted = 0;
            for (const auto &entry :
                 fs::directory_iterator(fs::path(t.data_folder) / "Templates" / c.templates_inverted)) {
                const cv::Mat image = cv::imread(entry.path().string(), cv::IMREAD_GRAYSCALE);
                ASSERT_FALSE(image.empty()) << entry.path();
                ASSERT_TRUE(cv::imwrite(entry.path().string(), cv::Scalar::all(255) - image));
                ++inverted;
            }
            ASSERT_GT(inverted, 0);
        }
        Use(t);
        double top = -1.0, bottom = -1.0, aloneTop = -2.0, aloneBottom = -2.0;
        std::string error, aloneError;
        const bool made =
            CreateMontageAndFractionationReport(t.folder, false, false, "both", top, bottom, error);
        const bool alone = CreateFractionationReport(t.folder, "alone", aloneTop, aloneBottom, aloneError);
        ASSERT_TRUE(alone) << aloneError;
        ASSERT_TRUE(made) << error;
        EXPECT_TRUE(fs::exists(t.folder + "/both.png"));
        EXPECT_EQ(vantelis::test::ReadFileBytes(t.folder + "/both.txt"),
                  vantelis::test::ReadFileBytes(t.folder + "/alone.txt"));
        EXPECT_EQ(top, aloneTop);
        EXPECT_EQ(bottom, aloneBottom);
    }
}


// A montage that fails part-way (a frame of the run cannot be read) fails the montage-and-report
// run with the montage's reason and publishes nothing. The report summed beside it stops with it:
// it reads no frame of its own, so the run decodes just what the montage alone decodes.
TEST_F(FractionationPipelineTest, AMontageThatFailsPartWayStopsTheReportBesideIt)
{
    const SyntheticExperimentTruth t = CopyOfExperiment(Experiment(false), m_dir.str() + "/broken");
    Use(t);
    // A frame between the lead and the trail meniscus frames that neither meniscus search reads:
    // the lead search looks in the run's first quarter, the trail search in its second half.
    const std::string broken =
        t.folder + "/Images/" + t.brightfield_files.at(t.run_first + t.run_length / 4 + 1);
    ASSERT_TRUE(fs::is_regular_file(broken));
    vantelis::test::WriteFileBytes(broken, "not an image");
    // The first analysis detects the channel position and stores it; the two compared read it.
    std::string montageError;
    EXPECT_FALSE(CreateMontageImage(t.folder, false, false, "montage", montageError));

    DecodeRecorder recorder;
    EXPECT_FALSE(CreateMontageImage(t.folder, false, false, "montage", montageError));
    const std::map<std::string, int> montageDecodes = recorder.Take();
    EXPECT_THAT(montageError, StartsWith("Function Create Montage: "));
    EXPECT_THAT(montageError, HasSubstr(broken));

    double top = -1.0, bottom = -1.0;
    std::string error;
    EXPECT_FALSE(CreateMontageAndFractionationReport(t.folder, false, false, "both", top, bottom, error));
    EXPECT_EQ(recorder.Take(), montageDecodes);
    EXPECT_EQ(error, montageError);
    EXPECT_EQ(top, -1.0);
    for (const char *file : {"both.png", "both.small.png", "both.txt", "montage.png"})
        EXPECT_FALSE(fs::exists(t.folder + "/" + file)) << file;
}

TEST_F(FractionationPipelineTest, HeadlessRefusalsSayWhyAndCreateNothing)
{
    const std::string missing = m_dir.str() + "/no-such-experiment";
    const std::string noLog = m_dir.str() + "/empty";
    fs::create_directories(noLog);
    // An experiment whose analysis folder cannot be made: a file holds its name.
    const std::string blocked = m_dir.str() + "/blocked";
    fs::copy(Experiment(false).folder, blocked, fs::copy_options::recursive);
    fs::remove_all(blocked + "/Fractionation");
    std::ofstream(blocked + "/Fractionation") << "in the way";
    Use(Experiment(false));

    struct Case
    {
        std::string folder;
        const char *message;
    };
    const Case cases[] = {
        {missing, "Experiment folder not found: "},
        {"  ", "Experiment folder not found: "},
        {noLog, "No capture log (*.log) in the experiment folder: "},
        {blocked, "Unable to create analysis directory: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        std::string error;
        EXPECT_FALSE(
            RunHeadlessExperimentAnalysis(kAnalysisFractionation, c.folder, false, false, "r", error));
        EXPECT_THAT(error, StartsWith(c.message));
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(noLog + "/Fractionation"));
}

// A folder that is not a readable experiment fails every analysis with one text for each cause, the
// reason the folder or capture-log reader gives, whether the command line, a window or the
// operator screen started it.
TEST_F(FractionationPipelineTest, FoldersThatAreNoExperimentFailWithTheirReason)
{
    Use(Experiment(false));
    const std::string empty = m_dir.str() + "/empty";
    const std::string notAnExperiment = m_dir.str() + "/pictures";
    const std::string noSettings = m_dir.str() + "/no-settings";
    const std::string noLog = m_dir.str() + "/no-log";
    const std::string badLog = m_dir.str() + "/bad-log";
    for (const std::string &folder : {empty, notAnExperiment, noSettings, noLog, badLog})
        fs::create_directories(folder);
    vantelis::test::WriteFileBytes(badLog + "/run.log", "ImageFile\tDate\r\n");
    fs::copy_file(Experiment(false).settings_path, badLog + "/ExperimentSettings.ini");
    vantelis::test::WriteFileBytes(notAnExperiment + "/notes.txt", "holiday\r\n");
    fs::copy_file(Experiment(false).folder + "/Images/" + Experiment(false).brightfield_files[0],
                  notAnExperiment + "/photo.png");
    fs::copy_file(Experiment(false).log_path, noSettings + "/run.log");
    fs::copy_file(Experiment(false).settings_path, noLog + "/ExperimentSettings.ini");
    const struct
    {
        std::string folder, reason;
    } folders[] = {
        {empty, "No capture log (*.log) in the experiment folder: " + empty},
        {notAnExperiment, "No capture log (*.log) in the experiment folder: " + notAnExperiment},
        {noSettings, "No settings file (*.ini) in the experiment folder: " + noSettings},
        {noLog, "No capture log (*.log) in the experiment folder: " + noLog},
        {badLog, "Capture log " + badLog + "/run.log holds fewer than two brightfield images"},
    };
    double top = 0.0, bottom = 0.0;
    const struct
    {
        const char *caller;
        std::function<bool(const std::string &, std::string &)> run;
    } callers[] = {
        {"-m",
         [](const std::string &f, std::string &e) {
             return RunHeadlessExperimentAnalysis(kAnalysisMontage, f, false, false, "r", e);
         }},
        {"-f",
         [](const std::string &f, std::string &e) {
             return RunHeadlessExperimentAnalysis(kAnalysisFractionation, f, false, false, "r", e);
         }},
        {"-v",
         [](const std::string &f, std::string &e) {
             return RunHeadlessExperimentAnalysis(kAnalysisVideo, f, false, false, "r", e);
         }},
        {"montage",
         [](const std::string &f, std::string &e) { return CreateMontageImage(f, false, false, "r", e); }},
        {"video",
         [](const std::string &f, std::string &e) { return CreateSampleFlowVideo(f, false, false, "r", e); }},
        {"montage and report",
         [&](const std::string &f, std::string &e) {
             return CreateMontageAndFractionationReport(f, false, false, "r", top, bottom, e);
         }},
        {"fractionation", [&](const std::string &f,
                              std::string &e) { return CreateFractionationReport(f, "r", top, bottom, e); }},
    };
    for (const auto &c : callers) {
        for (const auto &f : folders) {
            SCOPED_TRACE(std::string(c.caller) + " " + f.folder);
            std::string error;
            EXPECT_FALSE(c.run(f.folder, error));
            EXPECT_EQ(error, f.reason);
            // Nothing was made in the folder.
            for (const char *sub : {"Montage", "Fractionation", "Video", "r.png", "r.avi", "r.txt"})
                EXPECT_FALSE(fs::exists(f.folder + "/" + sub)) << sub;
        }
    }
}

// The output name is a file name: one that would lead out of the analysis folder is refused,
// whichever separator it uses, and so is one that names no file (empty, only dots or blanks,
// which would make hidden files such as "Montage/.png"); nothing is written anywhere.
TEST_F(FractionationPipelineTest, OutputNamesThatLeaveTheAnalysisFolderOrNameNoFileAreRefused)
{
    const SyntheticExperimentTruth &t = Experiment(false);
    Use(t);
    const fs::path parent = fs::path(t.folder).parent_path();
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto &entry : fs::recursive_directory_iterator(parent))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> files = listing();
    for (int type : {kAnalysisMontage, kAnalysisFractionation, kAnalysisVideo}) {
        for (const char *name : {"../../escape", "..\\..\\esc2", "../up", "..", "sub/name", "sub\\name",
                                 "/tmp/absolute", "a..b", "", ".", " ", "   ", ". ."}) {
            SCOPED_TRACE(std::to_string(type) + " " + name);
            std::string error;
            EXPECT_FALSE(RunHeadlessExperimentAnalysis(type, t.folder, false, false, name, error));
            EXPECT_THAT(error,
                        HasSubstr(std::string("the output name \"") + name + "\" must be a file name"));
        }
    }
    EXPECT_EQ(listing(), files);
    EXPECT_FALSE(fs::exists(parent.parent_path() / "escape.png"));
    EXPECT_FALSE(fs::exists("/tmp/absolute.png"));
}

// ---- runs of a few frames ----


// The generated experiment opened and its sample flow measured, as the report alone does it.
struct MeasuredExperiment
{
    ExperimentData experiment;
    SampleFlow flow;
};

MeasuredExperiment Measure(const SyntheticExperimentTruth &t)
{
    MeasuredExperiment m;
    std::string error;
    EXPECT_TRUE(OpenExperimentForAnalysis(t.folder, m.experiment, error)) << error;
    SampleFlowNeeds needs;
    needs.colour_frames = false;
    EXPECT_TRUE(MeasureSampleFlow(m.experiment, false, false, needs, m.flow, error)) << error;
    return m;
}

// Runs of five, six and seven frames from the measured lead meniscus frame on: the first frame is
// then among the five of the median background, just before them, or further off. The lead
// template matched or not; the trail meniscus found inside the last frame's newly arrived columns
// (masked there), found left of them, or not found. The reports are those the run wrote when it
// held every frame whole.
TEST_F(FractionationPipelineTest, RunsOfFiveSixAndSevenFramesGiveTheirReports)
{
    const SyntheticExperimentTruth &t = Experiment(false);
    Use(t);
    const MeasuredExperiment measured = Measure(t);
    ASSERT_EQ(measured.flow.lead_meniscus.frame_index, 2.0);
    ASSERT_TRUE(measured.flow.trail_meniscus.found);
    // The run's frames are cut from the lead column on; the last frame's newly arrived columns
    // begin 150 (the shift) before their end.
    ASSERT_EQ(measured.flow.lead_meniscus.x, 1418.0);
    ASSERT_EQ(measured.flow.flow_analysis.shift_px_per_frame, 150.0);
    enum Trail
    {
        kFoundLeft,
        kFoundInNewColumns,
        kNotFound
    };
    const struct
    {
        int frames;
        bool lead_matched;
        Trail trail;
        uint64_t digest; // of "ok\n" and the report, or of "error\n" and the error
    } cases[] = {
        {5, true, kFoundLeft, 0x29ead369cfe44647ull},
        {5, true, kFoundInNewColumns, 0xdcad9c79c5f2cb16ull},
        {5, true, kNotFound, 0x9fe18bded0f03df0ull},
        {5, false, kFoundLeft, 0xae9f5f29b4271a10ull},
        {5, false, kFoundInNewColumns, 0x7d8a970e2eeb0784ull},
        {5, false, kNotFound, 0xe8e7637706614805ull},
        {6, true, kFoundLeft, 0x056948029563b317ull},
        {6, true, kFoundInNewColumns, 0x21c39602386c0472ull},
        {6, true, kNotFound, 0xcd1b7b95763e9c77ull},
        {6, false, kFoundLeft, 0x98582c217ce4b579ull},
        {6, false, kFoundInNewColumns, 0xc80217ee436dd173ull},
        {6, false, kNotFound, 0xe06dac38c4aed4a0ull},
        {7, true, kFoundLeft, 0xb80934a15c936272ull},
        {7, true, kFoundInNewColumns, 0x044bd90875d53809ull},
        {7, true, kNotFound, 0xa76b55bc20eab849ull},
        {7, false, kFoundLeft, 0xf4b95810c4e469e5ull},
        {7, false, kFoundInNewColumns, 0x47e377eb0248f6dfull},
        {7, false, kNotFound, 0x339548d1ede77b48ull},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.frames << " frames, lead matched " << c.lead_matched << ", trail " << c.trail);
        SampleFlow flow = measured.flow;
        flow.trail_meniscus.frame_index = flow.lead_meniscus.frame_index + c.frames - 1;
        if (!c.lead_matched)
            flow.lead_meniscus.matched.assign(flow.lead_meniscus.matched.size(), false);
        if (c.trail == kFoundInNewColumns)
            flow.trail_meniscus.x = 2340;
        flow.trail_meniscus.found = c.trail != kNotFound;
        double top = -1.0, bottom = -1.0;
        std::string error;
        const bool made = ComputeFractionation(measured.experiment, flow, "short", top, bottom, error);
        const std::string outcome =
            made ? "ok\n" + vantelis::test::ReadFileBytes(t.folder + "/short.txt") : "error\n" + error;
        EXPECT_EQ(Fnv1a64(outcome), c.digest) << outcome.substr(0, 400);
        fs::remove(t.folder + "/short.txt");
    }
}

// Frames that cannot be read, wherever they lie in a run of seven (the second frame is kept only in
// part, the later ones whole): the run fails with the reason of the first in run order, though the
// frames are read side by side.
TEST_F(FractionationPipelineTest, TheFirstFrameThatCannotBeReadInRunOrderFailsTheRun)
{
    const SyntheticExperimentTruth t = CopyOfExperiment(Experiment(false), m_dir.str() + "/unreadable");
    Use(t);
    const MeasuredExperiment measured = Measure(t);
    SampleFlow flow = measured.flow;
    const size_t lead = static_cast<size_t>(flow.lead_meniscus.frame_index);
    flow.trail_meniscus.frame_index = static_cast<double>(lead + 6);
    const struct
    {
        std::vector<size_t> broken; // frames of the run, from its first
        size_t named;
    } cases[] = {{{1, 4}, 1}, {{6, 4}, 4}, {{6}, 6}, {{5, 0}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        std::map<std::string, std::string> kept;
        for (size_t j : c.broken) {
            const std::string path = t.folder + "/Images/" + t.brightfield_files.at(t.run_first + lead + j);
            kept[path] = vantelis::test::ReadFileBytes(path);
            vantelis::test::WriteFileBytes(path, "not an image");
        }
        double top = -1.0, bottom = -1.0;
        std::string error;
        EXPECT_FALSE(ComputeFractionation(measured.experiment, flow, "short", top, bottom, error));
        EXPECT_THAT(error, StartsWith("The fractionation failed: "));
        EXPECT_THAT(error, HasSubstr(t.brightfield_files.at(t.run_first + lead + c.named)));
        for (size_t j : c.broken) {
            if (j != c.named) {
                EXPECT_THAT(error, Not(HasSubstr(t.brightfield_files.at(t.run_first + lead + j))));
            }
        }
        EXPECT_EQ(top, -1.0);
        EXPECT_FALSE(fs::exists(t.folder + "/short.txt"));
        for (const auto &[path, bytes] : kept)
            vantelis::test::WriteFileBytes(path, bytes);
    }
}

} // namespace
