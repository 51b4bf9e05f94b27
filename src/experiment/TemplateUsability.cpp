#include "experiment/TemplateUsability.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

bool IsFlatImage(const cv::Mat &grey)
{
    double low = 0.0, high = 0.0;
    cv::minMaxLoc(grey, &low, &high);
    return low == high;
}

std::string FlatTemplateReason(const std::string &at_scale)
{
    return "it is flat (one grey value " + at_scale + "), which would match anywhere";
}

std::string TemplateLargerThanFrameReason(uint32_t width, uint32_t height, cv::Size frame_size)
{
    return "it is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than a frame of " + std::to_string(frame_size.width) + " x " +
           std::to_string(frame_size.height);
}

int FewestTemplatePixels(double threshold, double placings)
{
    if (!(threshold > 0.0))
        return INT_MAX; // chance reaches any score at or below 0
    if (threshold >= 1.0 || !(placings > 1.0))
        return 2; // two pixels of two values are the least that correlate at all
    const double pixels = 2.0 + 2.0 * std::log(placings) / -std::log1p(-threshold * threshold);
    return pixels >= INT_MAX - 1 ? INT_MAX : static_cast<int>(std::floor(pixels)) + 1;
}

namespace {

// The kernels of the blur across columns and down rows; one tap each for none.
void BlurKernels(cv::Size blur, cv::Mat &across, cv::Mat &down)
{
    across = blur.width > 1 ? cv::getGaussianKernel(blur.width, 0, CV_64F) : cv::Mat::ones(1, 1, CV_64F);
    down = blur.height > 1 ? cv::getGaussianKernel(blur.height, 0, CV_64F) : cv::Mat::ones(1, 1, CV_64F);
}

// The sum of the squares of the full convolution (every place the kernels overlap) of image with the
// separable kernels.
double FullConvolutionEnergy(const cv::Mat &image, const cv::Mat &across, const cv::Mat &down)
{
    cv::Mat padded, out;
    cv::copyMakeBorder(image, padded, down.rows / 2, down.rows / 2, across.rows / 2, across.rows / 2,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::sepFilter2D(padded, out, CV_64F, across, down, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
    return out.dot(out);
}

// The image as 64-bit values less their mean, and the sum of their squares.
double Centred(const cv::Mat &grey, cv::Mat &values)
{
    grey.convertTo(values, CV_64F);
    values -= cv::mean(values)[0];
    return values.dot(values);
}

} // namespace

double IndependentPixels(const cv::Mat &grey, cv::Size blur)
{
    const double n = static_cast<double>(grey.total());
    if (blur.empty() || n == 0.0)
        return n;
    cv::Mat t;
    const double energy = Centred(grey, t);
    if (!(energy > 0.0))
        return n;
    // Against noise blurred as the image is, the score at one placing spreads about 0 by spread: the
    // blurred noise's variation within the placing, and what the template's weights gather of it.
    // White noise under n pixels spreads it by 1 / sqrt(n - 1); blurred noise is taken to spread it
    // no less (a pattern it varies less under is not taken to reach the threshold less often).
    cv::Mat across, down;
    BlurKernels(blur, across, down);
    const double kernelEnergy = across.dot(across) * down.dot(down);
    const double patchVariance =
        n * kernelEnergy - FullConvolutionEnergy(cv::Mat::ones(t.size(), CV_64F), across, down) / n;
    if (!(patchVariance > 0.0))
        return 1.0;
    const double spread2 = FullConvolutionEnergy(t, across, down) / (energy * patchVariance);
    return spread2 > 0.0 ? std::min(n, 1.0 + 1.0 / spread2) : n;
}

double PixelDetailShare(const cv::Mat &grey)
{
    if (grey.empty() || grey.channels() != 1)
        return 0.0;
    cv::Mat values;
    grey.convertTo(values, CV_64F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(values, mean, deviation);
    const double variance = deviation[0] * deviation[0];
    if (!(variance > 0.0))
        return 0.0;
    // The second difference [1 -2 1] across each direction that has three pixels: zero on any
    // pattern that changes linearly along it, so a straight edge or shading adds nothing, while
    // noise of deviation s gives a mean absolute response of s * |kernel| * sqrt(2 / pi).
    const int dy = values.rows >= 3 ? 1 : 0, dx = values.cols >= 3 ? 1 : 0;
    if (dx == 0 && dy == 0)
        return 0.0;
    const double weights[3] = {1.0, -2.0, 1.0};
    const double kernelNorm = std::sqrt((dy ? 6.0 : 1.0) * (dx ? 6.0 : 1.0));
    double sum = 0.0;
    int64_t count = 0;
    for (int y = dy; y + dy < values.rows; ++y)
        for (int x = dx; x + dx < values.cols; ++x) {
            double response = 0.0;
            for (int i = -dy; i <= dy; ++i) {
                const double *row = values.ptr<double>(y + i);
                for (int j = -dx; j <= dx; ++j)
                    response += (dy ? weights[i + 1] : 1.0) * (dx ? weights[j + 1] : 1.0) * row[x + j];
            }
            sum += std::fabs(response);
            ++count;
        }
    const double noise = std::sqrt(M_PI / 2.0) * (sum / static_cast<double>(count)) / kernelNorm;
    return noise * noise / variance;
}

double BestTemplateScore(double pixel_detail_share)
{
    return pixel_detail_share >= 1.0 ? 0.0 : std::sqrt(1.0 - std::max(pixel_detail_share, 0.0));
}

double BestTemplateScore(const cv::Mat &grey, double pixel_detail_share, cv::Size blur)
{
    if (blur.empty())
        return BestTemplateScore(pixel_detail_share);
    if (pixel_detail_share >= 1.0 || grey.empty())
        return 0.0;
    cv::Mat t, blurred;
    const double energy = Centred(grey, t);
    if (!(energy > 0.0))
        return 0.0;
    cv::GaussianBlur(t, blurred, blur, 0);
    blurred -= cv::mean(blurred)[0];
    // The template t is its pattern p and detail of the share's variance taken as noise e: the image
    // shows p blurred, B p, and t scores <p, B p> / (|t| |B p|) against it. Noise adds to <t, B t>
    // its variance times the kernel's centre weight, and to |B t|^2 its variance times the kernel's
    // energy: taken from both, what remains is p's. The blur only loses p's pattern (its score with
    // p blurred is at most 1), so the score is at most the unblurred one, whatever the estimates.
    cv::Mat across, down;
    BlurKernels(blur, across, down);
    const double noise = std::max(pixel_detail_share, 0.0) * energy;
    const double centre = across.at<double>(across.rows / 2) * down.at<double>(down.rows / 2);
    const double kernelEnergy = across.dot(across) * down.dot(down);
    const double gathered = t.dot(blurred) - centre * noise;
    const double kept = blurred.dot(blurred) - kernelEnergy * noise;
    if (!(gathered > 0.0 && kept > 0.0))
        return 0.0;
    const double pattern = energy - noise;
    return std::sqrt(pattern / energy) * std::min(1.0, gathered / std::sqrt(pattern * kept));
}

std::string TemplateCannotMeasure(const cv::Mat &templ, const TemplateMatching &matching)
{
    if (templ.empty())
        return "";
    auto number = [](const char *format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    const std::string blur = matching.blur.empty() ? std::string()
                                                   : std::to_string(matching.blur.width) + " x " +
                                                         std::to_string(matching.blur.height);
    const int fewest = FewestTemplatePixels(matching.threshold, matching.placings);
    const double independent = IndependentPixels(templ, matching.blur);
    if (independent < fewest)
        return "it is too small to tell " + matching.what + " from noise: " + matching.form + " it has " +
               number("%.0f", static_cast<double>(templ.total())) + " pixels (" + std::to_string(templ.cols) +
               " x " + std::to_string(templ.rows) + ")" +
               (blur.empty() ? std::string()
                             : ", which noise blurred " + blur + " as the image is varies under as " +
                                   number("%.0f", independent) + " independent pixels would") +
               ", and among the " + number("%.0f", matching.placings) +
               " placings it is scored at, chance alone would score above " +
               number("%g", matching.threshold) + " somewhere; it needs at least " + std::to_string(fewest);
    if (IsFlatImage(templ))
        return FlatTemplateReason(matching.form);
    const double share = PixelDetailShare(templ);
    const double best = BestTemplateScore(templ, share, matching.blur);
    if (best <= matching.threshold)
        return (blur.empty() ? "it shows too little contrast beside its noise"
                             : "it shows a pattern that does not outlast the " + blur +
                                   " blur the image is matched through (too fine, too few levels, or too "
                                   "little contrast beside its noise)") +
               " to tell " + matching.what + " from noise: " + matching.form + " " +
               number("%.0f", std::min(share, 1.0) * 100.0) +
               "% of its variation is detail from pixel to pixel, so even the clearest view of " +
               matching.what + (blur.empty() ? "" : ", blurred so,") + " would score at most " +
               number("%.2f", best) + " with it, and a match needs more than " +
               number("%g", matching.threshold);
    return "";
}
