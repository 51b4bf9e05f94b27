#pragma once
// Whether a template can measure anything where it is matched by normalised correlation
// (cv::TM_CCOEFF_NORMED) and a placing counts as a match when it scores above a threshold. Such a
// match means something only when chance cannot reach the threshold and the template's own pattern
// can: a template that is flat, too small for the number of placings it is scored at, or whose
// variation is mostly detail from pixel to pixel (noise, or what no image sampled at another phase
// or blurred before matching keeps) measures nothing, whatever form its file has.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

// True when every pixel of the grey image has the same value. Such a template correlates with
// nothing, yet the image library scores its every placing 1, a match anywhere.
bool IsFlatImage(const cv::Mat &grey);
// Why a template cannot be used, in the words every template search uses ("it is ..."): flat
// (one grey value at the scale it is matched at), or more pixels than a frame of frame_size.
std::string FlatTemplateReason(const std::string &at_scale);
std::string TemplateLargerThanFrameReason(uint32_t width, uint32_t height, cv::Size frame_size);

// How a search matches its templates.
struct TemplateMatching
{
    double threshold = 0.0; // a placing matches when it scores above this
    double placings = 1.0;  // placings scored in all: every position in every image searched
    std::string form; // how the template is matched, said after "flat (one grey value ...)": "at half size"
    std::string what; // what the template is to find: "a meniscus", "the split line"
    // The Gaussian blur the search applies to its images before matching (its deviation the one
    // cv::GaussianBlur takes from the size); empty when they are matched as they are.
    cv::Size blur;
};

// The fewest pixels a template must have, as matched, for chance to leave every placing of a
// search at or below the threshold. A template of n pixels scored against a window unrelated to it
// scores above t with a chance of about (1 - t^2)^((n - 2) / 2) (independent pixels; against images
// whose neighbouring pixels agree, n is its IndependentPixels): n must make placings times that less
// than one.
int FewestTemplatePixels(double threshold, double placings);

// How many independent pixels the template's score against noise blurred by blur (as in
// TemplateMatching) varies as: its pixel count when nothing is blurred; fewer when its weights
// gather blurred noise whose neighbouring pixels agree, never more. 0 for an empty image; the pixel
// count for a flat one.
double IndependentPixels(const cv::Mat &grey, cv::Size blur);

// The share (0 to 1, or more for patterns finer than noise) of the variance of a grey image that lies
// in its detail from pixel to pixel, estimated as noise is (the mean absolute response to the
// second difference across both directions, which straight edges and smooth shading do not reach).
// 0 for a flat image or one too small to tell.
double PixelDetailShare(const cv::Mat &grey);

// The best score a template can reach against the clearest view of its own pattern: what its pixel
// detail leaves of its variation, sqrt(1 - share), 0 when the detail is all of it.
double BestTemplateScore(double pixel_detail_share);
// The same where the images are blurred by blur before matching: the template scored against its
// pattern (itself less pixel detail of that share, taken as noise) blurred so. Without a blur it
// is the one above; a pattern finer than the blur loses what the blur wipes out.
double BestTemplateScore(const cv::Mat &grey, double pixel_detail_share, cv::Size blur);

// Why the template cannot measure, in the words every template search uses ("it is ..."), or empty
// when it can (or is empty: no image, which its caller reports as the failure it is). templ is 8-bit
// grey as it is matched. In this order: fewer IndependentPixels than FewestTemplatePixels, flat (the
// words of FlatTemplateReason), or a best score (BestTemplateScore of its PixelDetailShare, through
// the search's blur) at or below the threshold.
std::string TemplateCannotMeasure(const cv::Mat &templ, const TemplateMatching &matching);
