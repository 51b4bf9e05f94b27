// The 16-bit warp against the library's warp it stands in for: every pixel must be the same,
// whatever the transform, the sizes, the borders it reaches or the layout of the images.
#include "experiment/GreyWarp.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

cv::Mat Library(const cv::Mat &source, const cv::Mat &matrix, cv::Size size)
{
    cv::Mat out;
    cv::warpAffine(source, out, matrix, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// Noise over the whole 16-bit range with bright and dark patches, so that sums round at every
// fraction and saturate at the top.
cv::Mat Samples(int rows, int cols, int seed)
{
    cv::Mat image(rows, cols, CV_16UC1);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 65536);
    if (rows > 4 && cols > 4) {
        image(cv::Rect(0, 0, cols / 2, rows / 2)).setTo(65535);
        image(cv::Rect(cols / 2, rows / 2, cols - cols / 2, rows - rows / 2)).setTo(0);
    }
    return image;
}

// The matrix the analyses rotate with: angle radians about (x, y), then shift rows down, moved to
// the corner of the region cut out.
cv::Mat EightBit(const cv::Mat &image)
{
    cv::Mat out;
    image.convertTo(out, CV_8U, 1.0 / 256);
    return out;
}

cv::Mat Rotation(double angle, double x, double y, int shift, cv::Point corner = {})
{
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(x), static_cast<float>(y)),
                                        angle * 180.0 / CV_PI, 1.0);
    m.at<double>(1, 2) += shift - corner.y;
    m.at<double>(0, 2) -= corner.x;
    return m;
}

cv::Mat Affine(double a, double b, double c, double d, double e, double f)
{
    return (cv::Mat_<double>(2, 3) << a, b, c, d, e, f);
}

void ExpectSame(const cv::Mat &expected, const cv::Mat &actual, const std::string &what)
{
    ASSERT_EQ(expected.size(), actual.size()) << what;
    ASSERT_EQ(expected.type(), actual.type()) << what;
    cv::Mat diff;
    cv::compare(expected, actual, diff, cv::CMP_NE);
    const int differing = cv::countNonZero(diff.reshape(1));
    if (differing > 0) {
        std::vector<cv::Point> where;
        cv::findNonZero(diff.reshape(1), where);
        ADD_FAILURE() << what << ": " << differing << " pixels differ, the first at " << where.front();
    }
}

} // namespace

TEST(GreyWarp, EveryPixelIsTheLibraryWarps)
{
    struct Case
    {
        const char *what;
        cv::Mat source;
        cv::Mat matrix;
        cv::Size size;
    };
    const cv::Mat image = Samples(301, 517, 1);
    const cv::Mat wide = Samples(40, 2448, 2);
    cv::Mat larger = Samples(90, 130, 3);
    const std::vector<Case> cases = {
        {"the channel's tilt about a point, shifted", image, Rotation(0.0025, 17, 150, -23), image.size()},
        {"the tilt the other way", image, Rotation(-0.004, 300, 10, 7), image.size()},
        {"a region cut from the tilted image", image, Rotation(0.0025, 17, 150, -23, {40, 60}), {201, 97}},
        {"a wide strip, as the channel's rows", wide, Rotation(0.003, 0, 20, -5, {0, 3}), {2448, 31}},
        {"no rotation", image, Rotation(0.0, 0, 0, 0), image.size()},
        {"a whole-pixel shift", image, Affine(1, 0, 5, 0, 1, -3), image.size()},
        {"a fractional shift", image, Affine(1, 0, 2.37, 0, 1, -0.51), image.size()},
        {"thirty degrees: large parts replicate the border", image, Rotation(CV_PI / 6, 250, 150, 0),
         image.size()},
        {"a quarter turn", image, Rotation(CV_PI / 2, 150, 150, 0), {301, 517}},
        {"a half turn", image, Rotation(CV_PI, 258, 150, 0), image.size()},
        {"halved", image, Affine(0.5, 0, 0, 0, 0.5, 0), {260, 150}},
        {"enlarged and sheared", image, Affine(2.3, 0.4, -11, -0.2, 1.7, 4), {600, 400}},
        {"a destination larger than the source", image, Rotation(0.01, 0, 0, 0), {700, 420}},
        {"mapped wholly outside the source", image, Affine(1, 0, 900, 0, 1, 800), {64, 33}},
        {"a singular transform", image, Affine(0, 0, 3, 0, 0, 4), {50, 20}},
        {"a single precision matrix", image, cv::Mat_<float>(Rotation(0.02, 100, 100, 2)), image.size()},
        {"a view into a larger image", larger(cv::Rect(7, 5, 101, 63)), Rotation(0.05, 30, 30, 1), {99, 61}},
        {"one pixel", Samples(1, 1, 4), Rotation(0.3, 0, 0, 0), {5, 3}},
        {"one row", Samples(1, 77, 5), Rotation(0.01, 10, 0, 0), {77, 4}},
        {"one column", Samples(77, 1, 6), Rotation(0.01, 0, 10, 0), {3, 77}},
        {"two by two", Samples(2, 2, 7), Affine(0.9, 0.1, 0.3, -0.1, 0.9, 0.2), {9, 9}},
        {"coordinates beyond the library's tables", image, Affine(1, 0, -40000.5, 0, 1, 0), {30, 10}},
        {"a transform that is not a number", image, Affine(std::nan(""), 0, 0, 0, 1, 0), {30, 10}},
        {"an 8-bit image", EightBit(Samples(60, 80, 8)), Rotation(0.1, 40, 30, 0), {80, 60}},
    };
    for (const Case &c : cases) {
        cv::Mat mine;
        ASSERT_NO_THROW(WarpLinearReplicate(c.source, mine, c.matrix, c.size)) << c.what;
        ExpectSame(Library(c.source, c.matrix, c.size), mine, c.what);
    }
}

TEST(GreyWarp, EveryFractionOfAPixelRoundsAsTheLibraryRounds)
{
    // A gentle rotation and scale walk the source position through every 32nd of a pixel in both
    // directions; a ramp makes the weighted sums land on halves.
    cv::Mat ramp(64, 64, CV_16UC1);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<uint16_t>(y, x) = static_cast<uint16_t>((x * 1031 + y * 977) % 65536);
    for (const double scale : {1.0 / 32, 0.37, 1.01})
        for (const double angle : {0.0, 0.013, 0.7}) {
            const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(3.5f, 2.25f), angle * 180.0 / CV_PI, scale);
            cv::Mat mine;
            WarpLinearReplicate(ramp, mine, m, {96, 80});
            ExpectSame(Library(ramp, m, {96, 80}), mine,
                       "scale " + std::to_string(scale) + ", angle " + std::to_string(angle));
        }
}

TEST(GreyWarp, AnImageWarpedOntoItselfIsWarpedFromItsOldPixels)
{
    const cv::Mat original = Samples(50, 70, 9);
    const cv::Mat m = Rotation(0.2, 35, 25, 3);
    cv::Mat image = original.clone();
    WarpLinearReplicate(image, image, m, image.size());
    ExpectSame(Library(original, m, original.size()), image, "in place");
}

TEST(GreyWarp, RefusesWhatTheLibraryRefuses)
{
    cv::Mat out;
    EXPECT_THROW(WarpLinearReplicate(cv::Mat(), out, Rotation(0.1, 0, 0, 0), {10, 10}), cv::Exception);
    EXPECT_THROW(WarpLinearReplicate(Samples(10, 10, 1), out, cv::Mat::eye(3, 3, CV_64F), {10, 10}),
                 cv::Exception);
    EXPECT_THROW(WarpLinearReplicate(Samples(10, 10, 1), out, cv::Mat::eye(2, 3, CV_32S), {10, 10}),
                 cv::Exception);
}

// A part of a frame warps as the frame does wherever it is taken: a part that lacks a sample the
// result depends on is refused and leaves the result untouched, one with room to spare is taken, and
// whatever part is taken gives the whole frame's pixels.
TEST(GreyWarp, APartOfTheFrameWarpsAsTheWholeFrameOrIsRefused)
{
    cv::Mat frame = Samples(160, 240, 9);
    struct Case
    {
        const char *what;
        cv::Mat matrix;
        cv::Size size;
    };
    const std::vector<Case> cases = {
        {"the channel's tilt, a region from column 90 on", Rotation(0.0025, 17, 80, -11, {90, 20}), {140, 100}},
        {"the tilt the other way, near the bottom edge", Rotation(-0.004, 150, 10, 7, {50, 80}), {180, 80}},
        {"no rotation", Rotation(0.0, 0, 0, 0, {30, 20}), {80, 60}},
        {"reaching past the right edge: the edge column stands for the rest", Rotation(0.003, 0, 0, 0, {200, 10}),
         {90, 50}},
        {"thirty degrees", Rotation(CV_PI / 6, 120, 80, 0, {90, 50}), {60, 40}},
    };
    const cv::Rect all(0, 0, frame.cols, frame.rows);
    cv::RNG rng(11);
    for (const Case &c : cases) {
        const cv::Mat whole = Library(frame, c.matrix, c.size);
        // Samples the result depends on, on a grid every seventh pixel and along the frame's edges:
        // a rectangle inside the one the warp reads.
        cv::Rect depends;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x) {
                if (x != 0 && y != 0 && x != frame.cols - 1 && y != frame.rows - 1 && (x % 7 != 0 || y % 7 != 0))
                    continue;
                frame.at<uint16_t>(y, x) ^= 0x5555;
                cv::Mat out;
                WarpLinearReplicate(frame, out, c.matrix, c.size);
                frame.at<uint16_t>(y, x) ^= 0x5555;
                if (cv::norm(out, whole, cv::NORM_INF) != 0)
                    depends = depends.empty() ? cv::Rect(x, y, 1, 1) : depends | cv::Rect(x, y, 1, 1);
            }
        ASSERT_FALSE(depends.empty()) << c.what;
        const auto taken = [&](const cv::Rect &part) {
            cv::Mat out(3, 3, CV_16UC1, cv::Scalar(7));
            const bool took =
                WarpLinearReplicatePart(frame(part).clone(), part.tl(), frame.size(), out, c.matrix, c.size);
            if (took)
                ExpectSame(whole, out, std::string(c.what) + " from a part at " + std::to_string(part.x) + ", " +
                                           std::to_string(part.y));
            else
                EXPECT_EQ(out.size(), cv::Size(3, 3)) << c.what;
            return took;
        };
        // Room to spare: the grid's spacing and the neighbours' column and row.
        const cv::Rect roomy =
            cv::Rect(depends.x - 8, depends.y - 8, depends.width + 16, depends.height + 16) & all;
        EXPECT_TRUE(taken(roomy)) << c.what;
        EXPECT_TRUE(taken(all)) << c.what;
        // A column or a row short of a sample the result depends on.
        for (const cv::Rect &cut : {cv::Rect(depends.x + 1, 0, frame.cols, frame.rows),
                                    cv::Rect(0, depends.y + 1, frame.cols, frame.rows),
                                    cv::Rect(0, 0, depends.br().x - 1, frame.rows),
                                    cv::Rect(0, 0, frame.cols, depends.br().y - 1)})
            EXPECT_FALSE(taken(roomy & cut)) << c.what;
        // Any part at all: taken or not, never wrong.
        for (int k = 0; k < 20; ++k) {
            const int x = rng.uniform(0, frame.cols - 1), y = rng.uniform(0, frame.rows - 1);
            taken(cv::Rect(x, y, rng.uniform(1, frame.cols - x + 1), rng.uniform(1, frame.rows - y + 1)));
        }
    }
    // A part that does not lie in the frame, and one of another type, are refused.
    cv::Mat out;
    EXPECT_FALSE(WarpLinearReplicatePart(frame(cv::Rect(0, 0, 100, 100)).clone(), {450, 0}, frame.size(), out,
                                         Rotation(0.0, 0, 0, 0), {10, 10}));
    EXPECT_FALSE(WarpLinearReplicatePart(EightBit(frame), {0, 0}, frame.size(), out, Rotation(0.0, 0, 0, 0), {10, 10}));
}
