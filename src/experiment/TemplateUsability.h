#pragma once
// Whether a template can measure anything where it is matched by normalised correlation
// (cv::TM_CCOEFF_NORMED) and a placing counts as a match when it scores above a threshold. Such a
// match means something only when chance cannot reach the threshold and the template's own pattern
// can: a template that is flat, too small for the number of placings it is scored at, or whose
// variation is mostly detail from pixel to pixel (noise, or what no image sampled at another phase
// keeps) measures nothing, whatever form its file has.
#include <opencv2/core.hpp>

#include <string>

// How a search matches its templates.
struct TemplateMatching
{
    double threshold = 0.0; // a placing matches when it scores above this
    double placings = 1.0;  // placings scored in all: every position in every image searched
    std::string form; // how the template is matched, said after "flat (one grey value ...)": "at half size"
    std::string what; // what the template is to find: "a meniscus", "the split line"
};

// The fewest pixels a template must have, as matched, for chance to leave every placing of a
// search at or below the threshold. A template of n pixels scored against a window unrelated to it
// scores above t with a chance of about (1 - t^2)^((n - 2) / 2) (independent pixels; images whose
// neighbouring pixels agree do so more often): n must make placings times that less than one.
int FewestTemplatePixels(double threshold, double placings);

// The share (0 to 1, or more for patterns finer than noise) of the variance of a grey image that lies
// in its detail from pixel to pixel, estimated as noise is (the mean absolute response to the
// second difference across both directions, which straight edges and smooth shading do not reach).
// 0 for a flat image or one too small to tell.
double PixelDetailShare(const cv::Mat &grey);

// The best score a template can reach against the clearest view of its own pattern: what its pixel
// detail leaves of its variation, sqrt(1 - share), 0 when the detail is all of it.
double BestTemplateScore(double pixel_detail_share);

// Why the template cannot measure, in the words every template search uses ("it is ..."), or empty
// when it can (or is empty: no image, which its caller reports as the failure it is). templ is 8-bit
// grey as it is matched. In this order: fewer pixels than FewestTemplatePixels, flat (the words of
// FlatTemplateReason), or a best score (BestTemplateScore of its PixelDetailShare) at or below the
// threshold.
std::string TemplateCannotMeasure(const cv::Mat &templ, const TemplateMatching &matching);
