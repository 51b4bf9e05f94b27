#include "experiment/ImageUtilities.h"

#include "Ostravo/EString.h"
#include "Ostravo/LogError.h"
#include "Ostravo/ProfileStorage.h"
#include "Ostravo/ProfileValues.h"
#include "app/PlexorinApp.h"
#include "experiment/ExperimentData.h"
#include "experiment/GreyWarp.h"
#include "experiment/TemplateUsability.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/ImageHeader.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

ImageUtilities theImageUtilities;

namespace {

using platform::SetError;

template <typename T> void ScaleSamples(cv::Mat &image, double factor, double maximum)
{
    const int n = image.cols * image.channels();
    for (int r = 0; r < image.rows; ++r) {
        T *row = image.ptr<T>(r);
        for (int c = 0; c < n; ++c) {
            double v = static_cast<double>(row[c]) * factor;
            // Clamped before the conversion, which is only defined for values that fit.
            v = v < 0.0 ? 0.0 : (v > maximum ? maximum : v);
            row[c] = static_cast<T>(static_cast<int>(v));
        }
    }
}

struct SplitLineCandidate
{
    double score = 0.0;
    cv::Point location;
    cv::Mat window;
    int window_top = 0;
    int width = 0;
    int height = 0;
    std::string path; // the template's file
};

} // namespace

std::string SplitLineTemplateFolder()
{
    EString folder;
    folder.JoinPath(theApp.m_data_directory.c_str(), "Templates/splitline-templates/");
    return platform::NormalizePath(folder.c_str());
}

namespace {

// The columns [0, SearchedColumns(columns)) of an image that MatchTemplateInWindow searches.
int SearchedColumns(int columns)
{
    return std::min(columns, columns / 3 + 1);
}

// The first column of the part of the window the split line's second match is searched in.
int RightThirdStart(int columns)
{
    return columns - columns / 3;
}

// The image is blurred so before the split-line templates are matched; a match is taken above this
// score.
const cv::Size kSplitLineBlur(5, 5);
constexpr double kSplitLineAcceptScore = 0.8;

} // namespace

SplitLineLimits SplitLineDetectionLimits(cv::Size frame_size)
{
    SplitLineLimits limits;
    // The window holds the template's rows and the spare rows above and below it; the match's top
    // lies in the spare rows, the offset is counted from the one above them all.
    limits.lowest_offset = -kSplitLineSearchRowsAbove;
    limits.highest_offset = kSplitLineSearchRowsBelow;
    // The second match lies at most the spare rows above or below the first, and at least the
    // columns from the last the first search can place a template (1 column wide) at to the right
    // part's first column away.
    const int width = frame_size.width;
    const int across = std::max(1, RightThirdStart(width) - (SearchedColumns(width) - 1));
    limits.steepest_rotation =
        std::atan(static_cast<double>(kSplitLineSearchRowsAbove + kSplitLineSearchRowsBelow) / across);
    // The writer rounds the tilt to its text's digits: what reads back may lie a little beyond it.
    limits.steepest_stored_rotation = limits.steepest_rotation;
    for (const double tilt : {limits.steepest_rotation, -limits.steepest_rotation}) {
        char text[64];
        FormatDouble(tilt, text);
        double stored = 0.0;
        const char *end = text + std::strlen(text);
        if (std::from_chars(text + (text[0] == '-' ? 1 : 0), end, stored).ec == std::errc())
            limits.steepest_stored_rotation = std::max(limits.steepest_stored_rotation, stored);
    }
    // The centre is the first match's corner: inside the frame.
    limits.centre_columns = cv::Range(0, std::max(0, width));
    limits.centre_rows = cv::Range(0, std::max(0, frame_size.height));
    return limits;
}

void ImageUtilities::RotateImageAboutPoint(cv::Mat &image, double angle, double x, double y, int shift) const
{
    const double degrees = angle * 180.0 / 3.14159265358979;
    const cv::Point2f centre(static_cast<float>(x), static_cast<float>(y));
    cv::Mat matrix = cv::getRotationMatrix2D(centre, degrees, 1.0);
    matrix.at<double>(1, 2) += shift;
    cv::Mat rotated;
    WarpLinearReplicate(image, rotated, matrix, image.size());
    image = rotated;
}

namespace {

// The matrix RotateImageAboutPoint rotates with. The shift is a double: it is the negated offset,
// and the negation of the lowest int has no int.
cv::Mat RotationMatrix(double angle, double x, double y, double shift)
{
    const double degrees = angle * 180.0 / 3.14159265358979;
    const cv::Point2f centre(static_cast<float>(x), static_cast<float>(y));
    cv::Mat matrix = cv::getRotationMatrix2D(centre, degrees, 1.0);
    matrix.at<double>(1, 2) += shift;
    return matrix;
}

// The matrix that gives region of the image rotated as RotateImageAboutPoint rotates it: the same
// matrix, moved to the region's corner.
cv::Mat RegionMatrix(double angle, double x, double y, double shift, const cv::Rect &region)
{
    cv::Mat matrix = RotationMatrix(angle, x, y, shift);
    matrix.at<double>(0, 2) -= region.x;
    matrix.at<double>(1, 2) -= region.y;
    return matrix;
}

// The pixels of region of the image rotated as RotateImageAboutPoint rotates it, without rotating
// the rest of the image.
cv::Mat RotatedRegion(const cv::Mat &image, double angle, double x, double y, double shift,
                      const cv::Rect &region)
{
    cv::Mat rotated;
    WarpLinearReplicate(image, rotated, RegionMatrix(angle, x, y, shift, region), region.size());
    return rotated;
}

// A part of a frame: the pixels held are those from origin on of a frame of size frame.
struct FramePart
{
    cv::Point origin;
    cv::Size frame;
};

// How many of an image's first rows the region of columns [first_col, end_col) and rows
// [first_row, end_row), rotated and shifted as RotatedRegion does, can take pixels from: the
// lowest source row any of its pixels maps to, the row below it that the interpolation blends in,
// and a margin for the rotation's fixed-point rounding. INT_MAX when that cannot be bounded.
int SourceRowsNeeded(int first_col, int end_col, int first_row, int end_row, int offset, double rotation,
                     int x, int y)
{
    if (first_col < 0 || first_row < 0 || end_col <= first_col || end_row <= first_row)
        return INT_MAX;
    if (rotation == 0.0)
        return end_row;
    cv::Mat inverse;
    cv::invertAffineTransform(RotationMatrix(rotation, x, y, -static_cast<double>(offset)), inverse);
    double lowest = -1.0e300;
    for (const int c : {first_col, end_col - 1})
        for (const int r : {first_row, end_row - 1})
            lowest = std::max(lowest, inverse.at<double>(1, 0) * c + inverse.at<double>(1, 1) * r +
                                          inverse.at<double>(1, 2));
    if (!std::isfinite(lowest) || lowest > 1.0e9)
        return INT_MAX;
    return std::max(1, static_cast<int>(std::floor(lowest)) + 6);
}

} // namespace

cv::Rect CutSourceRect(cv::Size frame_size, int first_col, int end_col, int first_row, int end_row, int offset,
                       double rotation, int x, int y)
{
    const cv::Rect frame(0, 0, frame_size.width, frame_size.height);
    if (frame.empty() || first_col < 0 || first_row < 0 || end_col <= first_col || end_row <= first_row)
        return frame;
    if (rotation == 0.0)
        return cv::Rect(first_col, first_row, end_col - first_col, end_row - first_row) & frame;
    cv::Mat inverse;
    cv::invertAffineTransform(RotationMatrix(rotation, x, y, -static_cast<double>(offset)), inverse);
    double low[2] = {1.0e300, 1.0e300}, high[2] = {-1.0e300, -1.0e300};
    for (const int c : {first_col, end_col - 1})
        for (const int r : {first_row, end_row - 1})
            for (int axis = 0; axis < 2; ++axis) {
                const double v = inverse.at<double>(axis, 0) * c + inverse.at<double>(axis, 1) * r +
                                 inverse.at<double>(axis, 2);
                low[axis] = std::min(low[axis], v);
                high[axis] = std::max(high[axis], v);
            }
    for (int axis = 0; axis < 2; ++axis)
        if (!std::isfinite(low[axis]) || !std::isfinite(high[axis]) || std::fabs(low[axis]) > 1.0e9 ||
            std::fabs(high[axis]) > 1.0e9)
            return frame;
    // Each pixel blends the source pixel at or above and left of its position with the next ones;
    // a position outside the frame takes the frame's edge. A margin covers the fixed-point rounding.
    const auto span = [](double from, double to, int size, int &begin, int &end) {
        begin = std::clamp(static_cast<int>(std::floor(from)) - 6, 0, size - 1);
        end = std::clamp(static_cast<int>(std::floor(to)) + 7, begin + 1, size);
    };
    int left = 0, right = 0, top = 0, bottom = 0;
    span(low[0], high[0], frame.width, left, right);
    span(low[1], high[1], frame.height, top, bottom);
    return cv::Rect(left, top, right - left, bottom - top);
}

namespace {

// ImageUtilities::RotateCropScaleImage on an image that may hold only the first rows of the one
// in the file, which has rows rows: the region is checked against the file's image.
// With part, loaded holds only that part of the frame: a region that takes any pixel outside it
// comes out empty, with no error (the caller cuts it from the whole frame instead).
cv::Mat CutRegion(const ImageUtilities &utilities, const cv::Mat &loaded, int rows, const std::string &path,
                  int first_col, int end_col, int first_row, int end_row, int offset, double rotation, int x,
                  int y, double factor, std::string *error, const FramePart *part = nullptr)
{
    cv::Mat image = loaded;
    try {
        if (image.empty()) {
            SetError(error, "Cannot read the image " + path);
            return image;
        }
        const int cols = part ? part->frame.width : image.cols;
        if (cols >= 1) {
            // The rotation keeps the image's size, so the region is checked on the loaded image.
            int top = 0, bottom = rows, left = 0, right = cols;
            if (first_row > 0 || end_row < rows) {
                if (first_row < 0 || end_row > rows || first_row >= end_row) {
                    SetError(error, "Rows " + std::to_string(first_row) + " to " + std::to_string(end_row) +
                                        " do not lie in the " + std::to_string(rows) + " rows of " + path);
                    return cv::Mat();
                }
                top = first_row;
                bottom = end_row;
            }
            if (first_col > 0 || end_col < cols) {
                if (first_col < 0 || end_col > cols || first_col >= end_col) {
                    SetError(error, "Columns " + std::to_string(first_col) + " to " +
                                        std::to_string(end_col) + " do not lie in the " +
                                        std::to_string(cols) + " columns of " + path);
                    return cv::Mat();
                }
                left = first_col;
                right = end_col;
            }
            const cv::Rect region(left, top, right - left, bottom - top);
            if (part) {
                cv::Mat cut;
                if (rotation != 0.0) {
                    const cv::Mat matrix =
                        RegionMatrix(rotation, static_cast<double>(x), static_cast<double>(y),
                                     -static_cast<double>(offset), region);
                    if (!WarpLinearReplicatePart(image, part->origin, part->frame, cut, matrix, region.size()))
                        return cv::Mat();
                } else {
                    const cv::Rect held(part->origin, image.size());
                    if ((region & held) != region)
                        return cv::Mat();
                    cut = image(region - part->origin);
                }
                image = cut;
            } else if (rotation != 0.0) {
                // Only the region is rotated: the pixels of the rotated whole image that it keeps.
                image = RotatedRegion(image, rotation, static_cast<double>(x), static_cast<double>(y),
                                      -static_cast<double>(offset), region);
            } else {
                image = image(region);
            }
            if (factor != 1.0) {
                // Scaling works in place: a crop must not write through to the loaded rows (a
                // rotated region is a new image already).
                if (image.datastart == loaded.datastart)
                    image = image.clone();
                if (!utilities.ScaleImageIntensities(image, factor) && !(factor <= 0.0))
                    LogError(__FILE__, __LINE__,
                             "The intensity factor " + std::to_string(factor) + " for " + path +
                                 " is not a finite number; the image is not scaled");
            }
        }
    } catch (const cv::Exception &e) {
        SetError(error, e.what());
        return cv::Mat();
    }
    return image;
}

// ImageUtilities::LoadRotateCropScaleImage, and with frame_size (when given) its frame check.
cv::Mat LoadRegion(const ImageUtilities &utilities, const std::string &path, const cv::Size *frame_size,
                   int first_col, int end_col, int first_row, int end_row, int offset, double rotation, int x,
                   int y, double factor, std::string *error, cv::Mat *scratch)
{
    if (frame_size && !CheckFrameHeader(path, *frame_size, error))
        return cv::Mat();
    // Only the rows the region takes pixels from are decoded.
    const int needed = SourceRowsNeeded(first_col, end_col, first_row, end_row, offset, rotation, x, y);
    cv::Mat image;
    int rows = 0;
    try {
        image = platform::ReadImageFileRows(path, cv::IMREAD_ANYDEPTH, needed, rows, nullptr, scratch);
    } catch (const cv::Exception &e) {
        SetError(error, e.what());
        return cv::Mat();
    }
    if (image.empty()) {
        SetError(error, "Cannot read the image " + path);
        return image;
    }
    if (frame_size && !CheckFrameSize(cv::Size(image.cols, rows), path, *frame_size, error))
        return cv::Mat();
    cv::Mat region = CutRegion(utilities, image, rows, path, first_col, end_col, first_row, end_row, offset,
                               rotation, x, y, factor, error);
    // The next image read into scratch must not change this one.
    if (scratch && !region.empty() && region.datastart == scratch->datastart)
        region = region.clone();
    return region;
}

std::string SizeText(cv::Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string FrameSizeMessage(const std::string &path, const std::string &found, cv::Size frame_size)
{
    return "the image " + path + " is " + found + " pixels, not " + SizeText(frame_size) +
           " as the experiment's images are";
}

} // namespace

bool CheckFrameHeader(const std::string &path, cv::Size frame_size, std::string *error)
{
    uint32_t width = 0, height = 0;
    if (platform::ReadImageHeaderSize(path, width, height) != platform::ImageHeaderSize::Known)
        return true;
    if (width == static_cast<uint32_t>(frame_size.width) && height == static_cast<uint32_t>(frame_size.height))
        return true;
    return SetError(error,
                    FrameSizeMessage(path, std::to_string(width) + " x " + std::to_string(height), frame_size));
}

bool CheckFrameSize(cv::Size size, const std::string &path, cv::Size frame_size, std::string *error)
{
    if (size == frame_size)
        return true;
    return SetError(error, FrameSizeMessage(path, SizeText(size), frame_size));
}

cv::Mat ImageUtilities::LoadRotateCropScaleImage(const std::string &path, int first_col, int end_col,
                                                 int first_row, int end_row, int offset, double rotation,
                                                 int x, int y, double factor, std::string *error,
                                                 cv::Mat *scratch) const
{
    return LoadRegion(*this, path, nullptr, first_col, end_col, first_row, end_row, offset, rotation, x, y,
                      factor, error, scratch);
}

cv::Mat ImageUtilities::LoadRotateCropScaleFrame(const std::string &path, cv::Size frame_size, int first_col,
                                                 int end_col, int first_row, int end_row, int offset,
                                                 double rotation, int x, int y, double factor,
                                                 std::string *error, cv::Mat *scratch) const
{
    return LoadRegion(*this, path, &frame_size, first_col, end_col, first_row, end_row, offset, rotation, x, y,
                      factor, error, scratch);
}

cv::Mat ImageUtilities::RotateCropScaleImage(const cv::Mat &loaded, const std::string &path, int first_col,
                                             int end_col, int first_row, int end_row, int offset,
                                             double rotation, int x, int y, double factor,
                                             std::string *error) const
{
    return CutRegion(*this, loaded, loaded.rows, path, first_col, end_col, first_row, end_row, offset,
                     rotation, x, y, factor, error);
}

cv::Mat ImageUtilities::RotateCropScalePart(const cv::Mat &part, cv::Point origin, cv::Size frame_size,
                                            const std::string &path, int first_col, int end_col, int first_row,
                                            int end_row, int offset, double rotation, int x, int y,
                                            double factor, std::string *error) const
{
    const FramePart where{origin, frame_size};
    return CutRegion(*this, part, frame_size.height, path, first_col, end_col, first_row, end_row, offset,
                     rotation, x, y, factor, error, &where);
}

bool ImageUtilities::ScaleImageIntensities(cv::Mat &image, double factor) const
{
    // An exposure of 0 in a capture log gives an infinite factor.
    if (!(factor > 0.0) || !std::isfinite(factor))
        return false;
    if (image.depth() == CV_16U)
        ScaleSamples<uint16_t>(image, factor, 65535.0);
    else if (image.depth() == CV_8U)
        ScaleSamples<uint8_t>(image, factor, 255.0);
    else
        return false;
    return true;
}

std::vector<double> ImageUtilities::ComputeColumnProfile(cv::Mat image) const
{
    std::vector<double> profile;
    if (image.empty() || image.type() != CV_16UC1)
        return profile;
    profile.assign(static_cast<size_t>(image.cols), 0.0);
    for (int r = 0; r < image.rows; ++r) {
        const uint16_t *row = image.ptr<uint16_t>(r);
        for (int c = 0; c < image.cols; ++c)
            profile[static_cast<size_t>(c)] += row[c];
    }
    for (double &v : profile)
        v /= image.rows;
    return profile;
}

std::vector<double> ImageUtilities::FitQuadraticProfile(const std::vector<double> &y,
                                                        const std::vector<double> &x)
{
    const size_t n = std::min(x.size(), y.size());
    double S[5] = {0, 0, 0, 0, 0};
    double T[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k <= 4; ++k)
            S[k] += std::pow(x[i], k);
        for (int k = 0; k <= 2; ++k)
            T[k] += std::pow(x[i], k) * y[i];
    }
    double m[3][4];
    for (int k = 0; k < 3; ++k) {
        m[k][0] = S[k];
        m[k][1] = S[k + 1];
        m[k][2] = S[k + 2];
        m[k][3] = T[k];
    }
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (pivot != col)
            for (int c = 0; c < 4; ++c)
                std::swap(m[col][c], m[pivot][c]);
        for (int r = col + 1; r < 3; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 4; ++c)
                m[r][c] -= f * m[col][c];
        }
    }
    double coef[3];
    for (int r = 2; r >= 0; --r) {
        double sum = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            sum -= m[r][c] * coef[c];
        coef[r] = sum / m[r][r];
    }
    std::vector<double> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        a[i] = coef[2] * x[i] * x[i];
        b[i] = coef[1] * x[i];
    }
    m_profileFit = EvaluateQuadratic(a, b, coef[0]);
    return m_profileFit;
}

std::vector<double> ImageUtilities::EvaluateQuadratic(const std::vector<double> &a,
                                                      const std::vector<double> &b, double c) const
{
    const size_t n = std::min(a.size(), b.size());
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = a[i] + b[i] + c;
    return values;
}

cv::Mat ImageUtilities::NormalizeColumnsByProfile(const std::vector<double> &profile, cv::Mat image) const
{
    if (image.empty() || image.depth() != CV_16U)
        return cv::Mat();
    const bool colour = image.channels() == 3;
    cv::Mat grey;
    if (colour)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        grey = image;
    // Written in one pass from the input: each column's divisor once, the columns the profile does
    // not reach copied as they are.
    cv::Mat result(grey.size(), CV_16UC1);
    const int columns = std::min(result.cols, static_cast<int>(profile.size()));
    std::vector<double> divisors(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c)
        divisors[static_cast<size_t>(c)] = profile[static_cast<size_t>(c)] / m_scale;
    for (int r = 0; r < result.rows; ++r) {
        const uint16_t *in = grey.ptr<uint16_t>(r);
        uint16_t *row = result.ptr<uint16_t>(r);
        for (int c = 0; c < columns; ++c) {
            const double v = in[c] / divisors[static_cast<size_t>(c)];
            // A zero or non-finite divisor must not reach the integer conversion.
            if (std::isnan(v) || v < 0.0)
                row[c] = 0;
            else if (v > 65535.0)
                row[c] = 65535;
            else
                row[c] = static_cast<uint16_t>(static_cast<int>(v));
        }
        for (int c = columns; c < result.cols; ++c)
            row[c] = in[c];
    }
    if (colour) {
        cv::Mat back;
        cv::cvtColor(result, back, cv::COLOR_GRAY2BGR);
        return back;
    }
    return result;
}

bool ImageUtilities::BuildImageStrip(cv::Mat next, cv::Mat &strip)
{
    const int n = m_overlap;
    if (next.type() != CV_8UC3 || strip.type() != CV_8UC3 || next.rows != strip.rows || n < 0 ||
        n > next.cols || n > strip.cols)
        return false;
    m_leftEdge = strip.colRange(strip.cols - n, strip.cols).clone();
    m_rightEdge = next.colRange(0, n).clone();
    cv::Mat kept = strip.colRange(0, strip.cols - n);
    cv::Mat rest = next.colRange(n, next.cols);
    cv::Mat blend(m_leftEdge.size(), CV_8UC3);
    for (int r = 0; r < blend.rows; ++r) {
        const cv::Vec3b *left = m_leftEdge.ptr<cv::Vec3b>(r);
        const cv::Vec3b *right = m_rightEdge.ptr<cv::Vec3b>(r);
        cv::Vec3b *out = blend.ptr<cv::Vec3b>(r);
        for (int k = 0; k < n; ++k) {
            const float wl = 1.0f - static_cast<float>(k) / static_cast<float>(n);
            const float wr = 1.0f - wl;
            for (int ch = 0; ch < 3; ++ch) {
                const int v = static_cast<int>(static_cast<float>(static_cast<int>(left[k][ch] * wl)) +
                                               right[k][ch] * wr);
                out[k][ch] = cv::saturate_cast<uint8_t>(v);
            }
        }
    }
    cv::Mat joined;
    std::vector<cv::Mat> parts;
    for (const cv::Mat &part : {kept, blend, rest})
        if (part.cols > 0)
            parts.push_back(part);
    cv::hconcat(parts, joined);
    strip = joined;
    return true;
}

bool ImageUtilities::MatchTemplateInWindow(cv::Mat image, cv::Mat templ, double &score, cv::Point &location,
                                           std::string *error) const
{
    score = 0.0;
    location = cv::Point(0, 0);
    const int columns = SearchedColumns(image.cols);
    if (image.empty() || templ.empty() || templ.cols > columns || templ.rows > image.rows ||
        templ.type() != image.type()) {
        SetError(error, "A template of " + std::to_string(templ.cols) + " x " + std::to_string(templ.rows) +
                            " does not fit the search region of " + std::to_string(columns) + " x " +
                            std::to_string(image.rows) + " (or the image types differ)");
        return false;
    }
    // The library scores a flat template 1 at every placing, a match at a made-up place.
    if (IsFlatImage(templ))
        return true;
    cv::Mat result;
    cv::matchTemplate(image.colRange(0, columns), templ, result, cv::TM_CCOEFF_NORMED);
    double minimum = 0.0;
    cv::minMaxLoc(result, &minimum, &score, nullptr, &location);
    return true;
}

bool ImageUtilities::FindSplitLineByTemplate(cv::Mat image, double pixels_per_mm, double upper_channel,
                                             double lower_channel_end, const std::string &cartridge_id,
                                             int &offset, double &rotation, double &center_x,
                                             double &center_y, std::string *error,
                                             SplitLineOutcome *outcome) const
{
    offset = 0;
    rotation = 0.0;
    center_x = 0.0;
    center_y = 0.0;
    auto finish = [&](SplitLineOutcome how, const std::string &message, bool result) {
        if (outcome)
            *outcome = how;
        if (!message.empty()) {
            LogError(__FILE__, __LINE__, message);
            SetError(error, message);
        }
        return result;
    };
    try {
        const int centre_row = static_cast<int>((upper_channel + lower_channel_end - 1.0) * 0.5);
        const std::string folder = SplitLineTemplateFolder();
        // A lab may keep its own list beside the shipped one: the lists are read in listing order
        // until one has a template for the cartridge id.
        std::vector<std::string> list_paths;
        for (const platform::DirEntry &entry : platform::ListFolder(folder, "*.txt"))
            if (!entry.isFolder)
                list_paths.push_back(folder + entry.name);
        if (list_paths.empty())
            return finish(SplitLineOutcome::NoTemplate, "No split-line template list (*.txt) in " + folder,
                          false);
        if (image.empty() || image.type() != CV_8UC1)
            return finish(SplitLineOutcome::Failed, "The split-line search needs an 8-bit grey image", false);
        // Blur a copy: the caller's pixels are the experiment's reference image.
        cv::Mat blurred;
        cv::GaussianBlur(image, blurred, cv::Size(5, 5), 0);

        std::vector<SplitLineCandidate> candidates;
        std::string lists_read, not_used;
        bool named = false; // a list names templates for the id: the later lists are not read
        for (const std::string &list_path : list_paths) {
            if (named)
                break;
            lists_read += (lists_read.empty() ? "" : ", ") + list_path;
            std::string bytes, read_error;
            if (!platform::ReadWholeFile(list_path, bytes, &read_error))
                return finish(SplitLineOutcome::NoTemplate,
                              "Cannot read the split-line template list " + list_path + ": " + read_error,
                              false);

            // A list saved by a Windows editor may begin with a byte-order mark and end its lines
            // with CR LF; it is read as the lab wrote it.
            Ostravo::TakeUtf8Bom(bytes);
            size_t type_col = 0, scale_col = 0, image_col = 0;
            size_t line_number = 0;
            for (std::string &line : ExperimentData::SplitString(bytes, '\n')) {
                ++line_number;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty())
                    continue;
                const std::vector<std::string> cells = ExperimentData::SplitString(line, '\t');
                for (size_t i = 0; i < cells.size(); ++i) {
                    if (cells[i] != "CartridgeType")
                        continue;
                    auto column = [&](const char *name) {
                        for (size_t j = 0; j < cells.size(); ++j)
                            if (cells[j] == name)
                                return j;
                        return cells.size();
                    };
                    type_col = column("CartridgeType");
                    scale_col = column("ImagePixelsPermm");
                    image_col = column("TemplateImage");
                    break;
                }
                if (image_col >= cells.size() || cells[image_col].find("Splitline") == std::string::npos)
                    continue;
                const std::string where = list_path + " line " + std::to_string(line_number);
                if (type_col >= cells.size() || scale_col >= cells.size())
                    return finish(SplitLineOutcome::Failed,
                                  "Split-line template list " + where +
                                      ": the row has no CartridgeType or ImagePixelsPermm cell",
                                  false);
                bool applies = false;
                for (const std::string &id : ExperimentData::SplitString(cells[type_col], ','))
                    applies = applies || id == cartridge_id;
                if (!applies)
                    continue;
                named = true;
                std::string template_path = folder + cells[image_col];
                if (!platform::FileExists(template_path)) {
                    // Lists written on Windows may spell the file name in another case.
                    const std::string found = platform::FindFileIgnoringCase(folder, cells[image_col]);
                    if (!found.empty())
                        template_path = found;
                }
                // A template is a small part of a frame: one whose header claims more pixels is not
                // decoded (a small file can inflate to gigabytes).
                uint32_t header_width = 0, header_height = 0;
                if (platform::ReadImageHeaderSize(template_path, header_width, header_height) ==
                        platform::ImageHeaderSize::Known &&
                    static_cast<uint64_t>(header_width) * header_height >
                        static_cast<uint64_t>(blurred.cols) * static_cast<uint64_t>(blurred.rows))
                    return finish(
                        SplitLineOutcome::Failed,
                        "The split-line template " + template_path + " is not used: " +
                            TemplateLargerThanFrameReason(header_width, header_height, blurred.size()) + ".",
                        false);
                cv::Mat templ = platform::ReadImageFile(template_path, cv::IMREAD_GRAYSCALE);
                if (templ.empty())
                    return finish(SplitLineOutcome::Failed,
                                  "Cannot read the split-line template " + template_path, false);
                // The scale is read whole: "601x" is no scale, not 601.
                double scale_value = 0.0;
                if (!Ostravo::ParseWholeDecimal(cells[scale_col], scale_value,
                                                Ostravo::DecimalExponent::Allowed))
                    return finish(SplitLineOutcome::Failed,
                                  "Split-line template list " + where + ": ImagePixelsPermm \"" +
                                      cells[scale_col] + "\" is not a number",
                                  false);
                const float template_ppm = static_cast<float>(scale_value);
                auto notUsed = [&](const std::string &why) {
                    not_used += (not_used.empty() ? "" : "; ") + std::string("the split-line template ") +
                                template_path + " is not used: " + why;
                };
                if (IsFlatImage(templ)) {
                    // A flat template matches nowhere, at any scale.
                    notUsed(FlatTemplateReason("in all its " + std::to_string(templ.cols) + " x " +
                                               std::to_string(templ.rows) + " pixels"));
                    continue;
                }
                const float ratio = static_cast<float>(pixels_per_mm) / template_ppm;
                const float scaled_w = static_cast<float>(templ.cols) * ratio;
                const float scaled_h = static_cast<float>(templ.rows) * ratio;
                // Larger than the image it cannot be matched, and would only take memory.
                if (!(scaled_w >= 1.0f && scaled_h >= 1.0f && scaled_w <= static_cast<float>(blurred.cols) &&
                      scaled_h <= static_cast<float>(blurred.rows)))
                    return finish(SplitLineOutcome::Failed,
                                  "Split-line template " + template_path + " scaled by " +
                                      std::to_string(pixels_per_mm) + " / " + cells[scale_col] +
                                      " pixels per mm has no usable size",
                                  false);
                SplitLineCandidate candidate;
                candidate.width = static_cast<int>(scaled_w);
                candidate.height = static_cast<int>(scaled_h);
                cv::Mat scaled;
                cv::resize(templ, scaled, cv::Size(candidate.width, candidate.height), 0, 0,
                           cv::INTER_NEAREST);
                const int h = candidate.height;
                candidate.window_top = centre_row - h / 2 - kSplitLineSearchRowsAbove;
                const int window_end = centre_row + h / 2 + kSplitLineSearchRowsBelow;
                if (candidate.window_top < 0 || window_end > blurred.rows)
                    return finish(SplitLineOutcome::Failed,
                                  "The split-line search rows " + std::to_string(candidate.window_top) +
                                      " to " + std::to_string(window_end) + " leave the image of " +
                                      std::to_string(blurred.rows) + " rows",
                                  false);
                candidate.window = blurred.rowRange(candidate.window_top, window_end);
                candidate.path = template_path;
                // One that fits its search but cannot measure the split line there is not matched:
                // what it found would be no split line.
                const int columns = SearchedColumns(candidate.window.cols);
                if (scaled.cols <= columns && scaled.rows <= candidate.window.rows) {
                    TemplateMatching matching;
                    matching.threshold = kSplitLineAcceptScore;
                    matching.placings = static_cast<double>(columns - scaled.cols + 1) *
                                        static_cast<double>(candidate.window.rows - scaled.rows + 1);
                    matching.form = "at the image's scale";
                    matching.what = "the split line";
                    matching.blur = kSplitLineBlur;
                    const std::string unusable = TemplateCannotMeasure(scaled, matching);
                    if (!unusable.empty()) {
                        notUsed(unusable);
                        continue;
                    }
                }
                std::string match_error;
                if (!MatchTemplateInWindow(candidate.window, scaled, candidate.score, candidate.location,
                                           &match_error))
                    return finish(SplitLineOutcome::Failed,
                                  "Split-line template " + template_path + ": " + match_error, false);
                candidates.push_back(candidate);
            }
        }
        if (candidates.empty() && !not_used.empty())
            return finish(SplitLineOutcome::NoTemplate,
                          "No split-line template for cartridge id \"" + cartridge_id + "\" in " +
                              lists_read + " can measure the split line: " + not_used,
                          false);
        if (candidates.empty())
            return finish(SplitLineOutcome::NoTemplate,
                          "No split-line template for cartridge id \"" + cartridge_id + "\" in " + lists_read,
                          false);

        const SplitLineCandidate *best = &candidates[0];
        for (const SplitLineCandidate &candidate : candidates)
            if (candidate.score > best->score)
                best = &candidate;
        char score_text[64];
        std::snprintf(score_text, sizeof score_text, "%.3f", best->score);
        if (!(best->score > kSplitLineAcceptScore))
            return finish(SplitLineOutcome::NoMatch,
                          std::string("The split line was not found: the best split-line template scored ") +
                              score_text + ", not above 0.8" + (not_used.empty() ? "" : "; " + not_used),
                          true);

        // Second stage: the matched patch of this image, found again in the window's right third,
        // gives the tilt. The best candidate's own window and size are used throughout.
        const cv::Mat &window = best->window;
        const int right_start = RightThirdStart(window.cols);
        const cv::Rect patch_rect(best->location.x, best->location.y, best->width, best->height);
        cv::Mat patch = window(patch_rect).clone();
        cv::Mat right = window.colRange(right_start, window.cols);
        double score2 = 0.0;
        cv::Point location2;
        std::string match_error;
        if (!MatchTemplateInWindow(right, patch, score2, location2, &match_error))
            return finish(
                SplitLineOutcome::Failed,
                "The part of the image the split-line template " + best->path +
                    " matched cannot be searched for in the right third of the image: " + match_error,
                false);
        if (!(score2 > kSplitLineAcceptScore)) {
            std::snprintf(score_text, sizeof score_text, "%.3f", score2);
            return finish(
                SplitLineOutcome::NoMatch,
                std::string("The split line was not found in the right third of the image: scored ") +
                    score_text + ", not above 0.8",
                true);
        }
        rotation = std::atan(static_cast<double>(location2.y - best->location.y) /
                             static_cast<double>(location2.x + right_start - best->location.x));
        center_x = best->location.x;
        center_y = best->location.y + best->window_top;
        offset = patch.rows / 2 + best->location.y + best->window_top - centre_row;
        return finish(SplitLineOutcome::Located, "", true);
    } catch (const cv::Exception &e) {
        offset = 0;
        rotation = 0.0;
        center_x = 0.0;
        center_y = 0.0;
        return finish(SplitLineOutcome::LibraryError, e.what(), false);
    }
}
