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

// The filtered image, 8-bit grey of grey's size. spatial_radius and colour_radius, max_level (0 to
// 8) and termination mean what they mean to cv::pyrMeanShiftFiltering. Uses up to threads threads
// (the calling one included). Throws cv::Exception for an image that is not 8-bit grey or a level
// out of range.
cv::Mat GreyPyramidMeanShift(const cv::Mat &grey, double spatial_radius, double colour_radius, int max_level,
                             cv::TermCriteria termination, unsigned threads);
