// The frames the meniscus searches hand on to the montage: what is kept of each gives the montage's
// cut and the report's cut exactly as the whole frame does, a frame is handed over once, and the
// searches' verdicts drop or narrow what is kept.
#include "experiment/SearchedFrames.h"
#include "experiment/ImageUtilities.h"

#include <gtest/gtest.h>

namespace {

constexpr int kShift = 40, kOverlap = 20;

ExperimentData SmallExperiment(int offset, double rotation)
{
    ExperimentData e;
    e.m_image_width = 400;
    e.m_image_height = 300;
    e.m_upper_channel = 110;
    e.m_lower_channel_end = 190;
    e.m_crop_top = 80;
    e.m_crop_bottom = 220;
    e.m_channel_offset = offset;
    e.m_rotation = rotation;
    e.m_rotation_center_x = 150;
    e.m_rotation_center_y = 120;
    return e;
}

cv::Mat RandomFrame(int seed)
{
    cv::Mat frame(300, 400, CV_16UC1);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(frame, cv::RNG::UNIFORM, 1, 65536);
    return frame;
}

// The cut of columns [first_col, width) of rows [top, end) of image as the analyses make it.
cv::Mat Cut(const ExperimentData &e, const cv::Mat &image, int first_col, int top, int end)
{
    std::string error;
    const cv::Mat cut = ImageUtilities().RotateCropScaleImage(
        image, "frame", first_col, e.m_image_width, top, end, e.m_channel_offset, e.m_rotation,
        static_cast<int>(e.m_rotation_center_x), static_cast<int>(e.m_rotation_center_y), 1.0, &error);
    EXPECT_FALSE(cut.empty()) << error;
    return cut;
}

// The channel straight, offset, and tilted either way.
struct Tilt
{
    int offset;
    double rotation;
};
constexpr Tilt kTilts[] = {{0, 0.0}, {23, 0.0025}, {-15, -0.02}};

std::string TiltName(const Tilt &tilt)
{
    return "offset " + std::to_string(tilt.offset) + " rotation " + std::to_string(tilt.rotation);
}

bool SameCut(const ExperimentData &e, const cv::Mat &handed, const cv::Mat &frame, int first_col, int top,
             int end)
{
    const cv::Mat a = Cut(e, handed, first_col, top, end), b = Cut(e, frame, first_col, top, end);
    return !a.empty() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(SearchedFramesTest, WhatIsKeptGivesTheMontagesAndTheReportsCutsAsTheWholeFrame)
{
    const struct
    {
        int offset;
        double rotation;
    } tilts[] = {{0, 0.0}, {7, 0.0}, {23, 0.0025}, {-15, -0.02}};
    for (const auto &tilt : tilts) {
        SCOPED_TRACE("offset " + std::to_string(tilt.offset) + " rotation " + std::to_string(tilt.rotation));
        const ExperimentData e = SmallExperiment(tilt.offset, tilt.rotation);
        const int W = e.m_image_width, loop = W - kShift - kOverlap;
        const double leadX = 130.0;
        SearchedFrames frames(e, kShift, kOverlap, true);
        EXPECT_LT(frames.RowsNeeded(), e.m_image_height);
        std::vector<cv::Mat> whole;
        for (int i = 0; i < 6; ++i) {
            whole.push_back(RandomFrame(i + 1));
            // The searches decode the frames' first rows only.
            frames.Keep(i, whole.back().rowRange(0, frames.RowsNeeded()));
        }
        EXPECT_EQ(frames.Count(), 6u);
        // Frames 0 and 1 lie before the lead frame 2; frame 5 is the trail frame.
        frames.LeadFound(2, leadX);
        frames.Narrow(5, 250);
        EXPECT_EQ(frames.Count(), 4u);
        EXPECT_TRUE(frames.Take(0, loop).empty());

        const struct
        {
            int index, first_col;
        } takes[] = {{2, 0}, {3, loop}, {4, loop}, {5, 250}};
        for (const auto &take : takes) {
            SCOPED_TRACE("frame " + std::to_string(take.index));
            const cv::Mat handed = frames.Take(take.index, take.first_col);
            ASSERT_EQ(handed.size(), whole[0].size());
            ASSERT_EQ(handed.type(), CV_16UC1);
            const cv::Mat &frame = whole[static_cast<size_t>(take.index)];
            EXPECT_TRUE(SameCut(e, handed, frame, take.first_col, e.m_crop_top, e.m_crop_bottom));
            EXPECT_TRUE(SameCut(e, handed, frame, static_cast<int>(leadX), e.m_upper_channel,
                                e.m_lower_channel_end));
            // Less than the whole frame is kept.
            EXPECT_GT(cv::countNonZero(handed == 0), 0);
            // Handed over once.
            EXPECT_TRUE(frames.Take(take.index, take.first_col).empty());
        }
        EXPECT_EQ(frames.Count(), 0u);
    }
}

TEST(SearchedFramesTest, APartThatDoesNotHoldTheCutIsNotHandedOverAndOddImagesAreNotKept)
{
    const ExperimentData e = SmallExperiment(23, 0.0025);
    const int W = e.m_image_width, loop = W - kShift - kOverlap;
    // Without the report's columns a frame between the menisci keeps the montage's alone.
    SearchedFrames frames(e, kShift, kOverlap, false);
    const cv::Mat frame = RandomFrame(9);
    frames.Keep(3, frame);
    frames.LeadFound(1, 20.0);
    EXPECT_TRUE(frames.Take(3, 0).empty());
    EXPECT_EQ(frames.Count(), 0u);
    frames.Keep(3, frame);
    frames.Narrow(3, loop);
    const cv::Mat handed = frames.Take(3, loop);
    ASSERT_FALSE(handed.empty());
    EXPECT_TRUE(SameCut(e, handed, frame, loop, e.m_crop_top, e.m_crop_bottom));
    EXPECT_LT(cv::countNonZero(handed), (kShift + kOverlap + 40) * frame.rows);

    // Images that are not the frame's first rows at 16 bits are not kept; a frame is kept once.
    frames.Keep(4, frame.rowRange(0, frames.RowsNeeded() - 1));
    frames.Keep(5, frame.colRange(0, W - 1));
    cv::Mat eight;
    frame.convertTo(eight, CV_8U);
    frames.Keep(6, eight);
    EXPECT_EQ(frames.Count(), 0u);
    frames.Keep(7, frame);
    frames.Keep(7, RandomFrame(10));
    EXPECT_TRUE(SameCut(e, frames.Take(7, 0), frame, 0, e.m_crop_top, e.m_crop_bottom));
    // A trail piece whose match lies at the frame's left edge starts before the first column: the
    // cut takes the whole width.
    frames.Keep(11, frame, -60);
    EXPECT_TRUE(SameCut(e, frames.Take(11, -60), frame, -60, e.m_crop_top, e.m_crop_bottom));
    frames.Keep(8, frame);
    frames.Drop(8);
    frames.Keep(9, frame);
    frames.Clear();
    EXPECT_EQ(frames.Count(), 0u);
}

// The report may cut its own columns from a kept frame before the montage takes it: lent, the
// frame gives both cuts and stays kept; once the report's columns are dropped it still gives the
// montage's cut, from much less memory.
TEST(SearchedFramesTest, AFrameLentToTheReportThenKeepsOnlyTheMontagesColumns)
{
    for (const Tilt &tilt : kTilts) {
        SCOPED_TRACE(TiltName(tilt));
        const ExperimentData e = SmallExperiment(tilt.offset, tilt.rotation);
        const int loop = e.m_image_width - kShift - kOverlap;
        const int leadX = 60;
        SearchedFrames frames(e, kShift, kOverlap, true);
        std::vector<cv::Mat> whole;
        for (int i = 0; i < 5; ++i) {
            whole.push_back(RandomFrame(20 + i));
            frames.Keep(i, whole.back());
        }
        frames.LeadFound(1, leadX);
        EXPECT_EQ(frames.Kept(), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(frames.Lend(0).empty());

        const cv::Mat lent = frames.Lend(3);
        ASSERT_EQ(lent.size(), whole[3].size());
        EXPECT_TRUE(SameCut(e, lent, whole[3], leadX, e.m_upper_channel, e.m_lower_channel_end));
        EXPECT_TRUE(SameCut(e, lent, whole[3], loop, e.m_crop_top, e.m_crop_bottom));
        EXPECT_EQ(frames.Count(), 4u);

        frames.DropReportColumns(3);
        frames.DropReportColumns(0); // not kept: nothing happens
        EXPECT_EQ(frames.Count(), 4u);
        const cv::Mat taken = frames.Take(3, loop);
        ASSERT_EQ(taken.size(), whole[3].size());
        EXPECT_TRUE(SameCut(e, taken, whole[3], loop, e.m_crop_top, e.m_crop_bottom));
        EXPECT_LT(cv::countNonZero(taken) * 2, cv::countNonZero(lent));
        EXPECT_TRUE(frames.Lend(3).empty());
        // The lent copy is the caller's own: the part it came from is gone, its pixels stay.
        EXPECT_TRUE(SameCut(e, lent, whole[3], leadX, e.m_upper_channel, e.m_lower_channel_end));
        // The other frames keep the report's columns.
        EXPECT_TRUE(SameCut(e, frames.Take(2, loop), whole[2], leadX, e.m_upper_channel, e.m_lower_channel_end));
    }
}

// Until the lead meniscus is found the report's columns are not known: a frame keeps the report's
// rows whole in width, and the montage's other rows only from the montage's columns on. It gives
// the report's cut from any lead column and the montage's cut, from what it holds alone.
TEST(SearchedFramesTest, BeforeTheLeadIsFoundOnlyTheReportsRowsAreKeptWhole)
{
    for (const Tilt &tilt : kTilts) {
        SCOPED_TRACE(TiltName(tilt));
        const ExperimentData e = SmallExperiment(tilt.offset, tilt.rotation);
        const int W = e.m_image_width, loop = W - kShift - kOverlap;
        SearchedFrames frames(e, kShift, kOverlap, true);
        const cv::Mat frame = RandomFrame(31); // no pixel is 0
        frames.Keep(3, frame, loop);
        const cv::Mat lent = frames.Lend(3);
        ASSERT_EQ(lent.size(), frame.size());
        for (const int leadX : {0, 57, 130, 300})
            EXPECT_TRUE(SameCut(e, lent, frame, leadX, e.m_upper_channel, e.m_lower_channel_end)) << leadX;
        // The part lent for the report's own cut is the report's rows, whole in width, as read.
        cv::Point origin(-1, -1);
        const cv::Mat part = frames.LendPart(3, origin);
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(origin.x, 0);
        EXPECT_EQ(part.cols, W);
        EXPECT_EQ(cv::norm(part, frame(cv::Rect(origin, part.size())), cv::NORM_INF), 0.0);
        EXPECT_TRUE(SameCut(e, lent, frame, loop, e.m_crop_top, e.m_crop_bottom));
        // What is held is what is counted, and some of the rows held are not held whole.
        int rows = 0;
        for (int r = 0; r < lent.rows; ++r)
            rows += cv::countNonZero(lent.row(r)) > 0 ? 1 : 0;
        EXPECT_EQ(frames.Bytes(), static_cast<size_t>(cv::countNonZero(lent)) * 2);
        EXPECT_LT(cv::countNonZero(lent), rows * W);
        // Narrowed to the montage's columns once the report has what it needs, the bands give the
        // montage's cut still.
        frames.LeadFound(1, 130.0);
        frames.DropReportColumns(3);
        EXPECT_TRUE(SameCut(e, frames.Take(3, loop), frame, loop, e.m_crop_top, e.m_crop_bottom));
        EXPECT_EQ(frames.Bytes(), 0u);
    }
}

} // namespace
