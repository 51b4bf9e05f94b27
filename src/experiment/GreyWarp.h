#pragma once
// The affine warp with bilinear interpolation and replicated borders of a 16-bit grey image, the
// rotation every analysis applies to the images it cuts the channel from.
//
// For a 16-bit grey source the result is, pixel for pixel, what cv::warpAffine gives with
// cv::INTER_LINEAR and cv::BORDER_REPLICATE: each destination pixel is mapped back to the source in
// the same fixed-point steps (1/32 of a pixel), its four neighbours are weighted in single
// precision in the same order and rounded the same way. That library function does it a pixel at a
// time through tables; this one computes four side by side where it can, which makes
// the rotation several times cheaper. Anything else (another image type, or a mapping that leaves
// the coordinates the library's tables can hold) goes to the library function itself.
#include <opencv2/core.hpp>

// cv::warpAffine(source, out, matrix, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE): matrix is the
// 2 x 3 forward transform (CV_64F or CV_32F). out may be source itself or share its memory: the
// source is then copied first. Throws cv::Exception where the library function would.
void WarpLinearReplicate(const cv::Mat &source, cv::Mat &out, const cv::Mat &matrix, cv::Size size);

// The same warp of a 16-bit grey image of size frame of which part holds only the pixels from
// origin on: the result is the one WarpLinearReplicate gives for the whole image. False, with out
// untouched, when some pixel of the result takes a sample outside the part (or the warp would go
// to the library function, which needs the whole image), or out shares the part's memory.
bool WarpLinearReplicatePart(const cv::Mat &part, cv::Point origin, cv::Size frame, cv::Mat &out,
                             const cv::Mat &matrix, cv::Size size);
