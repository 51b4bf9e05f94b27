// The grey mean-shift filter against the library's one-thread three-channel filter it stands in
// for: every pixel must be the same, whatever the image, the radii, the levels, the termination or
// the number of threads.
#include "experiment/GreyMeanShift.h"
#include "platform/WorkerThreads.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The grey of the library's filter run on grey in all three channels.
cv::Mat LibraryFiltered(const cv::Mat &grey, double sp, double sr, int levels, const cv::TermCriteria &term)
{
    cv::Mat bgr, shifted, out;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    cv::pyrMeanShiftFiltering(bgr, shifted, sp, sr, levels, term);
    cv::cvtColor(shifted, out, cv::COLOR_BGR2GRAY);
    return out;
}

cv::Mat Noise(int rows, int cols, int seed)
{
    cv::Mat image(rows, cols, CV_8UC1);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Flat patches, a ramp and steps with a little noise: most pixels settle at once, the edges
// between the patches are shifted again at the finer level.
cv::Mat Patches(int rows, int cols, int seed)
{
    cv::Mat image(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            image.at<uchar>(y, x) =
                static_cast<uchar>(x < cols / 3 ? 40 : (y < rows / 2 ? 200 : 90 + x % 60));
    cv::Mat noise(rows, cols, CV_8UC1);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
    return image + noise;
}

// An image made as the lead-meniscus detection makes its working image: a dim channel with a
// bright rounded front, log-scaled, stretched to 8 bits and smoothed.
cv::Mat MeniscusLike(int rows, int cols, int seed)
{
    cv::Mat image(rows, cols, CV_32F);
    cv::RNG rng(static_cast<uint64_t>(seed));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const double dy = (y - rows / 2.0) / rows;
            const bool inside = x < cols / 2 + 40.0 * (1.0 - 4.0 * dy * dy);
            image.at<float>(y, x) = static_cast<float>((inside ? 30.0 : 160.0) + rng.gaussian(8.0));
        }
    cv::max(image, 0.0, image);
    image += 1.0;
    cv::log(image, image);
    cv::normalize(image, image, 0, 255, cv::NORM_MINMAX);
    cv::Mat eight;
    cv::convertScaleAbs(image, eight);
    cv::GaussianBlur(eight, eight, cv::Size(3, 3), 2, 2, cv::BORDER_REFLECT_101);
    return eight;
}

const char *CodeName(MeanShiftCode code)
{
    return code == MeanShiftCode::Fastest ? "fastest code" : "portable code";
}

struct FilterCase
{
    std::string name;
    cv::Mat image;
    double sp, sr;
    int levels;
    cv::TermCriteria term;
};

TEST(GreyMeanShift, EveryPixelIsTheLibraryFiltersGrey)
{
    const cv::TermCriteria usual(cv::TermCriteria::MAX_ITER + cv::TermCriteria::EPS, 5, 1.0);
    const std::vector<FilterCase> cases = {
        {"the detection's radii on a meniscus", MeniscusLike(181, 157, 1), 41, 61, 1, usual},
        {"the detection's radii on noise", Noise(97, 131, 2), 41, 61, 1, usual},
        {"patches, small radii, no pyramid", Patches(60, 90, 3), 5, 10, 0, usual},
        {"patches, two levels", Patches(83, 121, 4), 10, 30, 2, usual},
        {"odd sizes, three levels", Noise(45, 39, 5), 7, 40, 3, usual},
        {"one iteration", Patches(50, 70, 6), 9, 25, 1, cv::TermCriteria(cv::TermCriteria::MAX_ITER, 1, 0.0)},
        {"no iteration count given", Noise(40, 40, 7), 6, 20, 1,
         cv::TermCriteria(cv::TermCriteria::EPS, 0, 3.0)},
        {"no epsilon given, many iterations", Noise(40, 50, 8), 6, 20, 1,
         cv::TermCriteria(cv::TermCriteria::MAX_ITER, 30, 0.0)},
        {"a colour radius nothing lies outside", Noise(30, 44, 9), 5, 500, 1, usual},
        {"a colour radius of nothing", Noise(30, 44, 10), 5, 0, 1, usual},
        {"a radius below one pixel", Noise(25, 25, 11), 0.3, 30, 1, usual},
        {"windows wider than a row of 16-bit sums holds", Noise(14, 300, 17), 200, 45, 1, usual},
        {"one pixel", Noise(1, 1, 12), 41, 61, 1, usual},
        {"one row", Noise(1, 77, 13), 41, 61, 1, usual},
        {"one column", Noise(64, 1, 14), 41, 61, 1, usual},
        {"two by three", Noise(2, 3, 15), 41, 61, 1, usual},
        {"a view into a larger image", Patches(120, 140, 16)(cv::Rect(13, 7, 101, 88)), 12, 35, 1, usual},
    };
    // Both codes, whatever this processor runs by default.
    for (const FilterCase &c : cases) {
        const cv::Mat expected = LibraryFiltered(c.image, c.sp, c.sr, c.levels, c.term);
        for (const MeanShiftCode code : {MeanShiftCode::Fastest, MeanShiftCode::Portable})
            for (unsigned threads : {1u, 3u}) {
                const cv::Mat got =
                    GreyPyramidMeanShift(c.image, c.sp, c.sr, c.levels, c.term, threads, code);
                ASSERT_EQ(got.type(), CV_8UC1) << c.name;
                ASSERT_EQ(got.size(), c.image.size()) << c.name;
                EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0)
                    << c.name << ", " << CodeName(code) << ", " << threads
                    << " threads: " << cv::countNonZero(got != expected) << " pixels differ";
            }
    }
}

// The sums of one window, added up pixel by pixel.
MeanShiftWindowSums PlainSums(const cv::Mat &grey, int minx, int maxx, int miny, int maxy, int low,
                              unsigned span)
{
    MeanShiftWindowSums sums;
    for (int y = miny; y <= maxy; ++y)
        for (int x = minx; x <= maxx; ++x) {
            const int v = grey.at<uchar>(y, x);
            if (v >= low && v <= low + static_cast<int>(span)) {
                sums.value += v;
                ++sums.count;
                sums.xs += x;
                sums.ys += y;
            }
        }
    return sums;
}

// Each code adds up every window as the pixels are: windows of every width up to past the 16-bit
// lanes' reach and past a vector's, at each edge of the image (the last rows' blocks read past the
// window into the image, or from a copy at its very end), in views into larger images, with ranges
// reaching below 0 and past 255, of no width, and holding every pixel.
TEST(GreyMeanShift, BothCodesAddUpEveryWindowAsThePixelsAre)
{
    struct Image
    {
        std::string name;
        cv::Mat grey;
    };
    const std::vector<Image> images = {
        {"noise 37 x 300", Noise(37, 300, 21)},
        {"patches 41 x 67", Patches(41, 67, 22)},
        {"one column", Noise(9, 1, 23)},
        {"one row of 33", Noise(1, 33, 24)},
        {"all 255, 5 x 280", cv::Mat(5, 280, CV_8UC1, cv::Scalar(255))},
        {"all 0, 6 x 40", cv::Mat(6, 40, CV_8UC1, cv::Scalar(0))},
        {"a view ending at its image's end", Noise(30, 90, 25)(cv::Rect(19, 11, 71, 19))},
        {"a view in the middle", Patches(50, 120, 26)(cv::Rect(7, 5, 63, 31))},
    };
    cv::RNG rng(99);
    const std::pair<int, unsigned> fixedRanges[] = {{0, 255}, {-30, 60}, {200, 200}, {128, 0}, {-600, 510}};
    size_t compared = 0;
    for (const Image &image : images) {
        const cv::Mat &g = image.grey;
        std::vector<cv::Vec4i> windows = {
            {0, g.cols - 1, 0, g.rows - 1},
            {g.cols - 1, g.cols - 1, g.rows - 1, g.rows - 1},
            {std::max(0, g.cols - 33), g.cols - 1, std::max(0, g.rows - 2), g.rows - 1},
            {std::max(0, g.cols - 31), g.cols - 1, g.rows - 1, g.rows - 1},
            {0, std::min(g.cols - 1, 256), 0, 0},
            {0, std::min(g.cols - 1, 257), 0, g.rows - 1},
        };
        for (int width = 1; width <= std::min(g.cols, 70); ++width) {
            const int minx = rng.uniform(0, g.cols - width + 1);
            const int miny = rng.uniform(0, g.rows);
            windows.push_back({minx, minx + width - 1, miny, rng.uniform(miny, g.rows)});
            windows.push_back({g.cols - width, g.cols - 1, miny, g.rows - 1});
        }
        for (const cv::Vec4i &w : windows) {
            std::vector<std::pair<int, unsigned>> ranges(std::begin(fixedRanges), std::end(fixedRanges));
            for (int k = 0; k < 3; ++k)
                ranges.emplace_back(rng.uniform(-80, 256), static_cast<unsigned>(rng.uniform(0, 160)));
            for (const auto &[low, span] : ranges) {
                SCOPED_TRACE(image.name + ", columns " + std::to_string(w[0]) + " to " +
                             std::to_string(w[1]) + ", rows " + std::to_string(w[2]) + " to " +
                             std::to_string(w[3]) + ", values " + std::to_string(low) + " + " +
                             std::to_string(span));
                const MeanShiftWindowSums expected = PlainSums(g, w[0], w[1], w[2], w[3], low, span);
                for (const MeanShiftCode code : {MeanShiftCode::Fastest, MeanShiftCode::Portable}) {
                    const MeanShiftWindowSums got =
                        SumMeanShiftWindow(g, w[0], w[1], w[2], w[3], low, span, code);
                    EXPECT_EQ(got.value, expected.value) << CodeName(code);
                    EXPECT_EQ(got.count, expected.count) << CodeName(code);
                    EXPECT_EQ(got.xs, expected.xs) << CodeName(code);
                    EXPECT_EQ(got.ys, expected.ys) << CodeName(code);
                    ++compared;
                }
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(compared, 1000u);
    std::printf("%zu window sums compared; this processor %s vector code\n", compared,
                MeanShiftHasVectorCode() ? "runs" : "has no");
}

TEST(GreyMeanShift, RefusesWhatTheLibraryFilterRefuses)
{
    const cv::TermCriteria usual(cv::TermCriteria::MAX_ITER + cv::TermCriteria::EPS, 5, 1.0);
    EXPECT_TRUE(GreyPyramidMeanShift(cv::Mat(), 41, 61, 1, usual, 2).empty());
    EXPECT_THROW(GreyPyramidMeanShift(cv::Mat(8, 8, CV_16UC1, cv::Scalar(3)), 41, 61, 1, usual, 2),
                 cv::Exception);
    EXPECT_THROW(GreyPyramidMeanShift(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(3)), 41, 61, 1, usual, 2),
                 cv::Exception);
    EXPECT_THROW(GreyPyramidMeanShift(Noise(8, 8, 1), 41, 61, 9, usual, 2), cv::Exception);
    EXPECT_THROW(GreyPyramidMeanShift(Noise(8, 8, 1), 41, 61, -1, usual, 2), cv::Exception);
}

} // namespace

// Rows that no helper can be started for are filtered by the threads there are; a helper whose
// work finds no memory fails the filter with that, not the program.
TEST(GreyMeanShift, WithoutHelpersEveryPixelIsStillTheLibraryFiltersAndWithoutMemoryItThrowsToItsCaller)
{
    const cv::TermCriteria usual(cv::TermCriteria::MAX_ITER + cv::TermCriteria::EPS, 5, 1.0);
    const cv::Mat image = MeniscusLike(181, 157, 1);
    const cv::Mat expected = LibraryFiltered(image, 41, 61, 1, usual);
    for (platform::WorkerFault fault :
         {platform::WorkerFault::kStartFails, platform::WorkerFault::kNoMemoryAtStart}) {
        platform::ClearWorkerFaults();
        platform::InjectWorkerFault("mean shift rows", fault);
        const cv::Mat got = GreyPyramidMeanShift(image, 41, 61, 1, usual, 4);
        const int tried = platform::WorkerStartsTried("mean shift rows");
        platform::ClearWorkerFaults();
        EXPECT_GT(tried, 0);
        ASSERT_EQ(got.size(), image.size());
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0)
            << cv::countNonZero(got != expected) << " pixels differ";
    }
    platform::InjectWorkerFault("mean shift rows", platform::WorkerFault::kNoMemoryInWork);
    EXPECT_THROW(GreyPyramidMeanShift(image, 41, 61, 1, usual, 4), std::bad_alloc);
    platform::ClearWorkerFaults();
}
