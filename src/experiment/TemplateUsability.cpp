#include "experiment/TemplateUsability.h"

#include "experiment/ImageUtilities.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

int FewestTemplatePixels(double threshold, double placings)
{
    if (!(threshold > 0.0))
        return INT_MAX; // chance reaches any score at or below 0
    if (threshold >= 1.0 || !(placings > 1.0))
        return 2; // two pixels of two values are the least that correlate at all
    const double pixels = 2.0 + 2.0 * std::log(placings) / -std::log1p(-threshold * threshold);
    return pixels >= INT_MAX - 1 ? INT_MAX : static_cast<int>(std::floor(pixels)) + 1;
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

std::string TemplateCannotMeasure(const cv::Mat &templ, const TemplateMatching &matching)
{
    if (templ.empty())
        return "";
    char text[400];
    const int fewest = FewestTemplatePixels(matching.threshold, matching.placings);
    const double pixels = static_cast<double>(templ.total());
    if (pixels < fewest) {
        std::snprintf(
            text, sizeof text,
            "it is too small to tell %s from noise: %s it has %.0f pixels, and among the %.0f "
            "placings it is scored at, chance alone would score above %g somewhere; it needs at least %d",
            matching.what.c_str(), matching.form.c_str(), pixels, matching.placings, matching.threshold,
            fewest);
        return text;
    }
    if (IsFlatImage(templ))
        return FlatTemplateReason(matching.form);
    const double share = PixelDetailShare(templ);
    const double best = BestTemplateScore(share);
    if (best <= matching.threshold) {
        std::snprintf(text, sizeof text,
                      "it shows too little contrast beside its noise to tell %s from noise: %s %.0f%% of its "
                      "variation is detail from pixel to pixel, so even the clearest view of %s would score "
                      "at most %.2f with it, and a match needs more than %g",
                      matching.what.c_str(), matching.form.c_str(), std::min(share, 1.0) * 100.0,
                      matching.what.c_str(), best, matching.threshold);
        return text;
    }
    return "";
}
