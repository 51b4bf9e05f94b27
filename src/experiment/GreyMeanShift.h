#pragma once
// Pyramid mean-shift filtering of an 8-bit grey image on several threads.
//
// The result is, pixel for pixel, the grey of what cv::pyrMeanShiftFiltering gives for the image
// with the same grey in all three channels (the fractionation's lead-meniscus detection filters
// such an image): a grey pixel lies within the colour radius of another when three times the
// square of their difference does, every window sum is an integer sum, and each pixel of a level is
// shifted on its own, so the rows of a level can be shared out over threads without changing any
// pixel. That library function runs on one thread and handles three channels; this one is the
// detection's slowest step made several times cheaper.
#include <opencv2/core.hpp>

// The code that adds up the windows: Fastest is the quickest this processor runs (vector code where
// it has AVX2, else the portable loops); Portable the loops every processor runs. Both give every
// sum, and so every pixel, alike: the tests run both on every machine and compare them.
enum class MeanShiftCode
{
    Fastest,
    Portable
};

// The filtered image, 8-bit grey of grey's size. spatial_radius and colour_radius, max_level (0 to
// 8) and termination mean what they mean to cv::pyrMeanShiftFiltering. Uses up to threads threads
// (the calling one included). Throws cv::Exception for an image that is not 8-bit grey or a level
// out of range.
cv::Mat GreyPyramidMeanShift(const cv::Mat &grey, double spatial_radius, double colour_radius, int max_level,
                             cv::TermCriteria termination, unsigned threads,
                             MeanShiftCode code = MeanShiftCode::Fastest);

// What one step of the shift adds up over the window of grey (8-bit) given by its columns [minx,
// maxx] and rows [miny, maxy], which lie in the image: over the pixels whose value lies in [low,
// low + span] (low may be negative, low + span past 255), the sum of their values, their number and
// the sums of their columns and rows, as code adds them.
struct MeanShiftWindowSums
{
    int value = 0, count = 0, xs = 0, ys = 0;
};
MeanShiftWindowSums SumMeanShiftWindow(const cv::Mat &grey, int minx, int maxx, int miny, int maxy, int low,
                                       unsigned span, MeanShiftCode code);

// Whether MeanShiftCode::Fastest runs other code than MeanShiftCode::Portable on this processor.
bool MeanShiftHasVectorCode();
