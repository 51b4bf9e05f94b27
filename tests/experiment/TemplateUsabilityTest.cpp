// What a template can measure under normalised correlation: the fewest pixels that keep chance below
// the match score, and the share of its variation that is pixel detail (noise), which caps the score
// it can reach; through a blur, the same questions of what the blur leaves.
#include "experiment/TemplateUsability.h"
#include "experiment/MeniscusFrames.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

using ::testing::HasSubstr;

// The best score of templ anywhere in frame.
double BestChanceScore(const cv::Mat &frame, const cv::Mat &templ)
{
    cv::Mat scores;
    MatchTemplateNormed(frame, templ, scores);
    double low = 0.0, high = 0.0;
    cv::minMaxLoc(scores, &low, &high);
    return high;
}

cv::Mat Noise(cv::Size size, uint64_t seed)
{
    cv::Mat m(size, CV_8U);
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The bound is the one chance keeps: over frames of noise, a template of fewer pixels than it finds
// a placing above the threshold, one of as many finds none.
TEST(TemplateUsability, TheFewestPixelsKeepChanceBelowTheMatchScore)
{
    const cv::Mat frame = Noise(cv::Size(240, 200), 1);
    for (const double threshold : {0.6, 0.65, 0.8}) {
        SCOPED_TRACE(threshold);
        for (const int side : {3, 4, 5, 6, 8, 10, 12}) {
            const double placings = static_cast<double>(frame.cols - side + 1) * (frame.rows - side + 1);
            const int fewest = FewestTemplatePixels(threshold, placings);
            const cv::Mat templ = Noise(cv::Size(side, side), 100 + static_cast<uint64_t>(side));
            SCOPED_TRACE(std::to_string(side) + " x " + std::to_string(side) + ", fewest " +
                         std::to_string(fewest));
            const double best = BestChanceScore(frame, templ);
            if (side * side < fewest / 2) {
                EXPECT_GT(best, threshold) << "too small: chance reaches the match score";
            }
            if (side * side >= fewest) {
                EXPECT_LE(best, threshold) << "large enough: chance stays below it";
            }
        }
    }
    // More placings need more pixels; a higher threshold fewer.
    EXPECT_LT(FewestTemplatePixels(0.6, 1e4), FewestTemplatePixels(0.6, 1e7));
    EXPECT_GT(FewestTemplatePixels(0.6, 1e6), FewestTemplatePixels(0.8, 1e6));
    EXPECT_EQ(FewestTemplatePixels(0.6, 1.0), 2);
}

TEST(TemplateUsability, PixelDetailIsTheShareANoisyTemplateLosesOfItsBestScore)
{
    cv::Mat smooth(120, 60, CV_8U);
    for (int y = 0; y < smooth.rows; ++y)
        for (int x = 0; x < smooth.cols; ++x)
            smooth.at<uint8_t>(y, x) = static_cast<uint8_t>(
                40 + 150 * std::exp(-((x - 30) * (x - 30) + (y - 60) * (y - 60)) / 600.0));
    cv::Mat edge(120, 60, CV_8U, cv::Scalar(30));
    edge.colRange(25, 60).setTo(cv::Scalar(200)); // a straight edge is no detail
    cv::Mat checker(120, 60, CV_8U);
    for (int y = 0; y < checker.rows; ++y)
        for (int x = 0; x < checker.cols; ++x)
            checker.at<uint8_t>(y, x) = (x + y) % 2 ? 255 : 0;
    EXPECT_LT(PixelDetailShare(smooth), 0.01);
    EXPECT_LT(PixelDetailShare(edge), 0.01);
    EXPECT_NEAR(PixelDetailShare(Noise(smooth.size(), 3)), 1.0, 0.1);
    EXPECT_GT(PixelDetailShare(checker), 1.0);
    EXPECT_EQ(PixelDetailShare(cv::Mat(10, 10, CV_8U, cv::Scalar(9))), 0.0);

    // The smooth pattern under noise of a known share scores against its clean self about as
    // BestTemplateScore says.
    cv::Mat noise(smooth.size(), CV_64F), noisy;
    cv::RNG(4).fill(noise, cv::RNG::NORMAL, 0.0, 30.0);
    cv::Mat values;
    smooth.convertTo(values, CV_64F);
    values += noise;
    values.convertTo(noisy, CV_8U);
    cv::Mat scores;
    MatchTemplateNormed(smooth, noisy, scores);
    EXPECT_NEAR(scores.at<float>(0, 0), BestTemplateScore(PixelDetailShare(noisy)), 0.05);
}

TEST(TemplateUsability, TheReasonSaysWhatTheTemplateLacks)
{
    TemplateMatching m;
    m.threshold = 0.6;
    m.placings = 1e6;
    m.form = "at half size";
    m.what = "a meniscus";
    EXPECT_THAT(TemplateCannotMeasure(Noise(cv::Size(4, 4), 1), m),
                HasSubstr("it is too small to tell a meniscus from noise: at half size it has 16 pixels"));
    EXPECT_EQ(TemplateCannotMeasure(cv::Mat(100, 100, CV_8U, cv::Scalar(7)), m),
              "it is flat (one grey value at half size), which would match anywhere");
    EXPECT_THAT(TemplateCannotMeasure(Noise(cv::Size(100, 100), 2), m),
                HasSubstr("it shows too little contrast beside its noise to tell a meniscus from noise"));
    cv::Mat ramp(100, 100, CV_8U);
    for (int x = 0; x < ramp.cols; ++x)
        ramp.col(x).setTo(cv::Scalar(x));
    EXPECT_EQ(TemplateCannotMeasure(ramp, m), "");
    EXPECT_EQ(TemplateCannotMeasure(cv::Mat(), m), "") << "an unreadable template is its caller's failure";
}

// Where the images are blurred before matching (the split-line search blurs them 5 x 5), the same
// two questions are asked of what the blur leaves: chance against blurred noise, and the score
// against the template's own pattern blurred. Without a blur both are the ones above.
TEST(TemplateUsability, ABlurIsJudgedByWhatItLeavesAndNoBlurAsBefore)
{
    const cv::Size blur(5, 5);
    cv::Mat smooth(60, 120, CV_8U);
    for (int y = 0; y < smooth.rows; ++y)
        for (int x = 0; x < smooth.cols; ++x)
            smooth.at<uint8_t>(y, x) = static_cast<uint8_t>(
                40 + 150 * std::exp(-((x - 60) * (x - 60) + (y - 30) * (y - 30)) / 300.0));
    for (const cv::Mat &grey : {smooth, Noise(cv::Size(30, 20), 5), Noise(cv::Size(3, 3), 6)}) {
        EXPECT_EQ(IndependentPixels(grey, cv::Size()), static_cast<double>(grey.total()));
        const double share = PixelDetailShare(grey);
        EXPECT_EQ(BestTemplateScore(grey, share, cv::Size()), BestTemplateScore(share));
    }

    // The bound holds through the blur by the pixels it leaves: over blurred noise, a template of
    // fewer IndependentPixels than half the fewest finds a placing above the threshold, though it has
    // as many pixels as the fewest; one of as many as the fewest finds none.
    {
        cv::Mat noise(200, 240, CV_64F), blurred;
        cv::RNG(1).fill(noise, cv::RNG::NORMAL, 128.0, 40.0);
        cv::GaussianBlur(noise, blurred, blur, 0);
        blurred.convertTo(blurred, CV_8U);
        int small = 0, large = 0;
        for (const int width : {8, 10, 12, 16, 20, 24, 30, 40}) {
            cv::Mat templ;
            cv::resize(smooth, templ, cv::Size(width, width / 2), 0, 0, cv::INTER_AREA);
            const double placings =
                static_cast<double>(blurred.cols - templ.cols + 1) * (blurred.rows - templ.rows + 1);
            const int fewest = FewestTemplatePixels(0.8, placings);
            const double n = IndependentPixels(templ, blur);
            SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(n) + " independent pixels");
            const double best = BestChanceScore(blurred, templ);
            if (n < fewest / 2.0) {
                ++small;
                EXPECT_GT(best, 0.8) << "too small: chance reaches the match score";
                EXPECT_GE(static_cast<double>(templ.total()), fewest) << "its pixels alone would pass";
            }
            if (n >= fewest) {
                ++large;
                EXPECT_LE(best, 0.8) << "large enough: chance stays below it";
            }
        }
        EXPECT_GE(small, 2);
        EXPECT_GE(large, 2);
    }

    // Scores against noise blurred so spread as a template of IndependentPixels pixels' scores
    // spread against noise that is not: 1 / sqrt(n - 1).
    {
        cv::Mat noise(400, 400, CV_64F), blurred;
        cv::RNG(8).fill(noise, cv::RNG::NORMAL, 128.0, 40.0);
        cv::GaussianBlur(noise, blurred, blur, 0);
        blurred.convertTo(blurred, CV_8U);
        cv::Mat templ;
        cv::resize(smooth, templ, cv::Size(24, 12), 0, 0, cv::INTER_AREA);
        const double n = IndependentPixels(templ, blur);
        EXPECT_LT(n, static_cast<double>(templ.total())) << "blurred noise agrees with its neighbours";
        cv::Mat scores;
        MatchTemplateNormed(blurred, templ, scores);
        cv::Scalar mean, deviation;
        cv::meanStdDev(scores, mean, deviation);
        EXPECT_NEAR(deviation[0] * std::sqrt(n - 1.0), 1.0, 0.1);
    }

    // The smooth pattern under noise of a known share scores against its clean self blurred about as
    // BestTemplateScore says; the blur wipes out a checkerboard of pixels whole.
    {
        cv::Mat noise(smooth.size(), CV_64F), values, noisy, clean;
        cv::RNG(4).fill(noise, cv::RNG::NORMAL, 0.0, 30.0);
        smooth.convertTo(values, CV_64F);
        values += noise;
        values.convertTo(noisy, CV_8U);
        cv::GaussianBlur(smooth, clean, blur, 0);
        cv::Mat scores;
        MatchTemplateNormed(clean, noisy, scores);
        const double best = BestTemplateScore(noisy, PixelDetailShare(noisy), blur);
        EXPECT_NEAR(scores.at<float>(0, 0), best, 0.02);
        EXPECT_LT(best, BestTemplateScore(PixelDetailShare(noisy)) + 0.01);
    }
    cv::Mat checker(60, 60, CV_8U);
    for (int y = 0; y < checker.rows; ++y)
        for (int x = 0; x < checker.cols; ++x)
            checker.at<uint8_t>(y, x) = (x + y) % 2 ? 255 : 0;
    EXPECT_EQ(BestTemplateScore(checker, PixelDetailShare(checker), blur), 0.0);

    TemplateMatching m;
    m.threshold = 0.8;
    m.placings = 1.3e5;
    m.form = "at the image's scale";
    m.what = "the split line";
    m.blur = blur;
    cv::Mat squares(4, 4, CV_8U);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            squares.at<uint8_t>(y, x) = (x / 2 + y / 2) % 2 ? 255 : 0;
    EXPECT_THAT(TemplateCannotMeasure(squares, m),
                HasSubstr("it is too small to tell the split line from noise: at the image's scale it has 16 "
                          "pixels (4 x 4), which noise blurred 5 x 5 as the image is varies under as "));
    EXPECT_THAT(
        TemplateCannotMeasure(checker, m),
        HasSubstr("it shows a pattern that does not outlast the 5 x 5 blur the image is matched through"));
    EXPECT_EQ(TemplateCannotMeasure(smooth, m), "");
    // Noise the blur would leave some of (what an image showing exactly it would score) is still noise.
    EXPECT_THAT(TemplateCannotMeasure(Noise(cv::Size(120, 60), 7), m), HasSubstr("does not outlast"));
}

} // namespace
