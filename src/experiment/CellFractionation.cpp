#include "experiment/CellFractionation.h"

#include "Ostravo/EString.h"
#include "app/AnalysisLock.h"
#include "app/PlexorinApp.h"
#include "experiment/GreyMeanShift.h"
#include "experiment/ImageUtilities.h"
#include "experiment/Montage.h"
#include "experiment/SearchedFrames.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "platform/WorkerThreads.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

constexpr int kLeadMargin = 200;     // columns beyond the lead meniscus template searched for it
constexpr int kTriangleRows = 175;   // rows of the cut-off triangle at the lead meniscus
constexpr int kMinimumImages = 5;    // the median background needs five frames
constexpr int kSplitRowOrigin = 100; // the split row is measured from 100 rows above the channel
// What could not be made, before the reason (which names the file where there is one).
constexpr const char *kRunFailure = "The fractionation failed: ";
constexpr const char *kMontageFailure = "The montage failed: ";

void ErodeThreeTimes(cv::Mat &mask)
{
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 3));
    for (int i = 0; i < 3; ++i)
        cv::erode(mask, mask, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
}

cv::Mat NoiseFree16(const AnalysisFrame &frame)
{
    cv::Mat b;
    frame.m_noiseFreeBackground.convertTo(b, CV_16U);
    return b;
}

cv::Mat FilledContour(cv::Size size, const Contours &contours, int k, double inside, double outside)
{
    cv::Mat m(size, CV_16UC1, cv::Scalar(outside));
    cv::drawContours(m, contours, k, cv::Scalar(inside), cv::FILLED, cv::LINE_8);
    return m;
}

// False, with error set, when contour k or frame index is not there to mask.
bool CanMask(const AnalysisFrame &f, int index, const Contours &contours, int k, const char *routine,
             const char *what, std::string &error)
{
    if (index < 0 || index >= static_cast<int>(f.m_images.size()))
        return platform::SetError(error, routine,
                                  "frame " + std::to_string(index) + " is not one of the " +
                                      std::to_string(f.m_images.size()) + " frames");
    if (k < 0 || k >= static_cast<int>(contours.size()))
        return platform::SetError(error, routine, std::string("no ") + what + " meniscus contour was found");
    return true;
}

// Adds a profile to the running one as 32-bit integers, each entry truncated first.
void AddProfile(std::vector<double> &sum, const std::vector<double> &add)
{
    if (sum.empty()) {
        sum = add;
        return;
    }
    if (add.size() != sum.size())
        throw std::runtime_error("a frame profile of " + std::to_string(add.size()) +
                                 " rows does not match " + std::to_string(sum.size()) + " rows");
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = static_cast<double>(
            static_cast<int32_t>(static_cast<int64_t>(sum[i]) + static_cast<int64_t>(add[i])));
}

std::string FormatNumber(double value)
{
    std::ostringstream s;
    s << value;
    return s.str();
}

} // namespace

bool ComputeMaxPixelBackground(AnalysisFrame &f, std::string &error)
{
    static const char *const kRoutine = "ComputeMaxPixelBackground";
    if (f.m_images.empty())
        return platform::SetError(error, kRoutine, "there are no frames");
    for (const cv::Mat &image : f.m_images)
        if (image.size() != f.m_images[0].size() || image.type() != CV_16UC1)
            return platform::SetError(error, kRoutine, "the frames differ in size or type");
    try {
        f.m_maxBackground = cv::Mat::zeros(f.m_images[0].size(), CV_16UC1);
        for (const cv::Mat &image : f.m_images)
            cv::max(f.m_maxBackground, image, f.m_maxBackground);
    } catch (...) {
        return platform::SetError(error, kRoutine, platform::CurrentExceptionText());
    }
    return true;
}

void QuickSortInts(int *a, int lo, int hi)
{
    while (lo < hi) {
        const int pivot = a[hi];
        int store = lo;
        for (int i = lo; i < hi; ++i)
            if (a[i] < pivot)
                std::swap(a[i], a[store++]);
        std::swap(a[store], a[hi]);
        QuickSortInts(a, lo, store - 1);
        lo = store + 1;
    }
}

namespace {

// The middle one of five values, by comparisons alone (no branch: the compiler takes many pixels at
// once): the middle of e and the middle pair of the two sorted pairs (a, b) and (c, d).
inline uint16_t MedianOfFive(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e)
{
    const uint16_t low = std::max(std::min(a, b), std::min(c, d));
    const uint16_t high = std::min(std::max(a, b), std::max(c, d));
    return std::max(std::min(low, high), std::min(std::max(low, high), e));
}

} // namespace

bool ComputeMedianPixelBackground(AnalysisFrame &f, int n, std::string &error)
{
    static const char *const kRoutine = "ComputeMedianPixelBackground";
    if (n < kMinimumImages || n > static_cast<int>(f.m_images.size()))
        return platform::SetError(error, kRoutine,
                                  "the median background needs five frames, " + std::to_string(n) + " given");
    const cv::Mat *images[kMinimumImages];
    for (int k = 0; k < kMinimumImages; ++k)
        images[k] = &f.m_images[n - kMinimumImages + k];
    for (const cv::Mat *image : images)
        if (image->size() != images[0]->size() || image->type() != CV_16UC1)
            return platform::SetError(error, kRoutine,
                                      "the frames of the median background differ in size or type");
    try {
        f.m_medianBackground = cv::Mat(images[0]->size(), CV_16UC1);
        cv::Mat &median = f.m_medianBackground;
        cv::parallel_for_(cv::Range(0, median.rows), [&](const cv::Range &rows) {
            for (int r = rows.start; r < rows.end; ++r) {
                const uint16_t *in[kMinimumImages];
                for (int k = 0; k < kMinimumImages; ++k)
                    in[k] = images[k]->ptr<uint16_t>(r);
                uint16_t *out = median.ptr<uint16_t>(r);
                for (int c = 0; c < median.cols; ++c)
                    out[c] = MedianOfFive(in[0][c], in[1][c], in[2][c], in[3][c], in[4][c]);
            }
        });
    } catch (...) {
        return platform::SetError(error, kRoutine, platform::CurrentExceptionText());
    }
    return true;
}

void ComputeNoiseFreeMaxBackground(AnalysisFrame &f)
{
    cv::Mat excess;
    cv::subtract(f.m_maxBackground, f.m_medianBackground, excess); // saturates at 0
    cv::Mat maxFloat;
    f.m_maxBackground.convertTo(maxFloat, CV_32F);
    cv::sqrt(maxFloat, f.m_sqrtMaxBackground);
    const double root = cv::sum(f.m_sqrtMaxBackground)[0];
    const double d = root > 0.0 ? cv::sum(excess)[0] / root : 0.0;
    f.m_noiseFreeBackground = maxFloat - d * f.m_sqrtMaxBackground;
}

std::vector<double> ComputeRowProfile(cv::Mat image)
{
    std::vector<double> profile(static_cast<size_t>(image.rows), 0.0);
    for (int r = 0; r < image.rows; ++r) {
        const float *p = image.ptr<float>(r);
        double s = 0.0;
        for (int c = 0; c < image.cols; ++c)
            s += static_cast<double>(p[c]);
        profile[static_cast<size_t>(r)] = s;
    }
    return profile;
}

cv::Mat MeanShiftFilter(AnalysisFrame &frame, cv::Mat &out, int spatial_radius, int colour_radius, bool lead)
{
    const cv::Mat &work = lead ? frame.m_leadImage : frame.m_trailImage;
    out = GreyPyramidMeanShift(work, spatial_radius, colour_radius, 1,
                               cv::TermCriteria(cv::TermCriteria::MAX_ITER + cv::TermCriteria::EPS, 5, 1.0),
                               platform::UsableProcessorCount());
    return out;
}

int FindLargestContour(cv::Mat mask, Contours &contours, std::vector<cv::Vec4i> &hierarchy, int &index)
{
    cv::findContours(mask, contours, hierarchy, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    double best = 0.0;
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = std::fabs(cv::contourArea(contours[i]));
        if (area > best) {
            best = area;
            index = static_cast<int>(i);
        }
    }
    return index;
}

cv::Mat DetectLeadMeniscus(AnalysisFrame &f, const MeniscusSearch &lead, int index)
{
    const cv::Mat &image = f.m_images.at(static_cast<size_t>(index));
    const int w = std::min(static_cast<int>(lead.template_width + kLeadMargin), image.cols);
    cv::Mat eight, logImage;
    image.colRange(0, w).convertTo(eight, CV_8U, 0.00390625);
    eight.convertTo(logImage, CV_32F);
    logImage += 1.0;
    cv::log(logImage, logImage);
    cv::normalize(logImage, logImage, 0, 255, cv::NORM_MINMAX);
    cv::convertScaleAbs(logImage, f.m_leadImage);
    cv::GaussianBlur(f.m_leadImage, f.m_leadImage, cv::Size(3, 3), 2, 2, cv::BORDER_REFLECT_101);
    cv::Mat shifted;
    MeanShiftFilter(f, shifted, 41, 61, true);
    const cv::Mat gabor =
        cv::getGaborKernel(cv::Size(27, 27), 5.0, 0.2617993877991494, 1.0, 45.0, 0.0, CV_64F);
    cv::Mat texture;
    cv::filter2D(shifted, texture, CV_8U, gabor, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    cv::Mat mask;
    cv::threshold(texture, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    ErodeThreeTimes(mask);
    return mask;
}

cv::Mat DetectTrailMeniscus(AnalysisFrame &f, const FlowAnalysis &flow, int index)
{
    const cv::Mat &image = f.m_images.at(static_cast<size_t>(index));
    const int s = std::max(0, static_cast<int>(image.cols - flow.shift_px_per_frame));
    image.colRange(s, image.cols).convertTo(f.m_trailImage, CV_8U, 0.00390625);
    cv::GaussianBlur(f.m_trailImage, f.m_trailImage, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
    cv::Mat mask;
    cv::threshold(f.m_trailImage, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_TRIANGLE);
    ErodeThreeTimes(mask);
    return mask;
}

cv::Mat MaskLeadMeniscus(AnalysisFrame &f, const MeniscusSearch &lead, int index, Contours contours, int k,
                         std::string &error)
{
    if (!CanMask(f, index, contours, k, "MaskLeadMeniscus", "lead", error))
        return cv::Mat();
    cv::Mat &image = f.m_images[static_cast<size_t>(index)];
    const int w = std::min(static_cast<int>(lead.template_width + kLeadMargin), image.cols);
    f.m_leadImage = image.colRange(0, w).clone();
    cv::Mat b = NoiseFree16(f).colRange(0, w).clone();
    cv::bitwise_and(f.m_leadImage, FilledContour(f.m_leadImage.size(), contours, k, 65535, 0), f.m_leadImage);
    cv::bitwise_and(b, FilledContour(b.size(), contours, k, 0, 65535), b);
    f.m_leadImage += b;
    cv::Mat joined;
    cv::hconcat(f.m_leadImage, image.colRange(w, image.cols), joined);
    cv::Mat result;
    joined.convertTo(result, CV_32F);
    return result;
}

cv::Mat MaskTrailMeniscus(AnalysisFrame &f, const FlowAnalysis &flow, int index, Contours contours, int k,
                          std::string &error)
{
    if (!CanMask(f, index, contours, k, "MaskTrailMeniscus", "trail", error))
        return cv::Mat();
    cv::Mat &image = f.m_images[static_cast<size_t>(index)];
    const int s = std::max(0, static_cast<int>(image.cols - flow.shift_px_per_frame));
    f.m_trailImage = image.colRange(s, image.cols).clone();
    cv::Mat nf = NoiseFree16(f);
    const int bs = std::max(0, static_cast<int>(nf.cols - flow.shift_px_per_frame));
    cv::Mat b = nf.colRange(bs, nf.cols).clone();
    cv::bitwise_and(b, FilledContour(b.size(), contours, k, 65535, 0), b);
    cv::bitwise_and(FilledContour(f.m_trailImage.size(), contours, k, 0, 65535), f.m_trailImage,
                    f.m_trailImage);
    f.m_trailImage += b;
    cv::Mat joined;
    cv::hconcat(image.colRange(0, s), f.m_trailImage, joined);
    cv::Mat result;
    joined.convertTo(result, CV_32F);
    return result;
}

bool ComputeFractionationSums(const std::vector<double> &profile, double split_row, FractionationSums &sums,
                              std::string &error)
{
    sums = FractionationSums();
    // The row is truncated toward zero, so anything above -1 is row 0.
    const double row = split_row - kSplitRowOrigin + 0.5;
    if (!(row > -1.0 && row < static_cast<double>(profile.size()))) {
        std::ostringstream text;
        text << "The split line (row " << split_row << ") lies outside the channel profile of "
             << profile.size() << " rows.";
        error = text.str();
        return false;
    }
    const int r = static_cast<int>(row);
    sums.split_index = r;
    for (int i = 0; i < static_cast<int>(profile.size()); ++i) {
        if (profile[static_cast<size_t>(i)] <= 0.0)
            continue;
        if (i < r)
            sums.top += profile[static_cast<size_t>(i)];
        else if (i > r)
            sums.bottom += profile[static_cast<size_t>(i)];
    }
    if (sums.top + sums.bottom > 0.0) {
        sums.top_fraction = sums.top / (sums.top + sums.bottom);
        sums.bottom_fraction = sums.bottom / (sums.top + sums.bottom);
    }
    const double at = profile[static_cast<size_t>(r)];
    sums.norm = sums.top + sums.bottom + (at > 0.0 ? at : 0.0);
    if (sums.norm <= 0.0)
        sums.norm = 1.0;
    return true;
}

bool WriteFractionationReportText(std::ostream &out, const FractionationReportInput &in,
                                  const std::vector<double> &profile, FractionationSums &sums,
                                  std::string &error)
{
    if (!ComputeFractionationSums(profile, in.split_row, sums, error))
        return false;
    const char *eol = "\r\n";
    out << in.product_name << '\t' << in.version_short << eol;
    out << "Experiment Name\t" << in.experiment_full_name << eol;
    out << "Cell Fractionation Report" << eol;
    out << "Top Fraction\t" << FormatNumber(sums.top_fraction) << eol;
    out << "Bottom Fraction\t" << FormatNumber(sums.bottom_fraction) << eol;
    out << "Upper Channel Position\t" << in.upper_channel << eol;
    out << "Lower Channel Position\t" << in.lower_channel_end - 1 << eol;
    out << "Split-line Position\t" << static_cast<int>(in.split_row) + in.upper_channel - kSplitRowOrigin
        << eol;
    out << "Split-line Value\t" << FormatNumber(std::round(in.split_value)) << eol;
    for (const std::string &note : in.notes)
        out << "Note\t" << note << eol;
    out << eol;
    out << "Channel position\tNormalized intensity" << eol;
    const double K = static_cast<double>(profile.size()) - 1.0;
    for (int k = static_cast<int>(profile.size()) - 1; k >= 0; --k) {
        // A one-row profile has no extent: its single row sits at the channel middle.
        const double position = K > 0.0 ? (K - k) * 100.0 / K - 50.0 : 0.0;
        const double entry = profile[static_cast<size_t>(k)];
        const double intensity = (entry >= 0.0 ? entry : 0.0) * 100.0 / sums.norm;
        out << FormatNumber(position) << '\t' << FormatNumber(intensity) << eol;
    }
    return true;
}

FractionationReportInput FractionationReportInputOf(const std::string &full_name,
                                                    const ExperimentData &experiment,
                                                    const FlowAnalysis &flow)
{
    FractionationReportInput in;
    in.product_name = theApp.m_product_name;
    in.version_short = theApp.m_version_short;
    in.experiment_full_name = full_name;
    in.upper_channel = experiment.m_upper_channel;
    in.lower_channel_end = experiment.m_lower_channel_end;
    in.split_row = flow.split_row;
    in.split_value = flow.split_percent;
    return in;
}

namespace {

// The report's fixed "Unable to create file: <path>" or "Unable to write file: <path>", followed by
// the reason the publisher gave, without the words that name the path again ("cannot write
// '<path>': ", or "'<path>' " before "is a folder").
std::string ReportWriteError(const char *what, const std::string &path, const std::string &why)
{
    std::string reason = ResultWriteCause(path, why);
    const std::string named = "'" + path + "' ";
    if (reason.compare(0, named.size(), named) == 0)
        reason.erase(0, named.size());
    return what + path + (reason.empty() ? std::string() : " (" + reason + ")");
}

} // namespace

bool WriteFractionationReportFile(const std::string &folder, const std::string &output_name,
                                  const FractionationReportInput &in, const std::vector<double> &profile,
                                  FractionationSums &sums, std::string &error, platform::ResultSet *results)
{
    std::ostringstream text;
    if (!WriteFractionationReportText(text, in, profile, sums, error))
        return false;
    const std::string path = folder + "/" + output_name + ".txt";
    // Written whole under a temporary name and renamed into place: a full disk or a kill leaves
    // an earlier report of this name as it was, never a truncated one.
    platform::ResultSet own;
    platform::ResultSet &set = results ? *results : own;
    std::string why;
    platform::WriteFailure failure = platform::WriteFailure::None;
    if (!set.Add(path, text.str(), &why, &failure)) {
        const bool notCreated =
            failure == platform::WriteFailure::CannotCreate || failure == platform::WriteFailure::NotAllowed;
        error =
            ReportWriteError(notCreated ? "Unable to create file: " : "Unable to write file: ", path, why);
        return false;
    }
    if (!results && !own.Publish(&why)) {
        error = ReportWriteError("Unable to write file: ", path, why);
        return false;
    }
    return true;
}

namespace {

class FractionationFrames;

// One fractionation run's state as its steps hand it on: the experiment, the sample-flow
// measurements made before the run (read once, at its start), the frames from the lead to the
// trail meniscus with their backgrounds and summed profile, and the lead meniscus found in the
// first frame.
struct FractionationRun
{
    FractionationRun(const ExperimentData &data, const SampleFlow &measured, FractionationFrames *frames)
        : folder(data.m_folder), experiment(data), lead(measured.lead_meniscus), trail(measured.trail_meniscus),
          flow(measured.flow_analysis), offered(frames)
    {
    }

    const std::string &folder;
    const ExperimentData &experiment;
    const MeniscusSearch &lead;
    const MeniscusSearch &trail;
    const FlowAnalysis &flow;
    FractionationFrames *offered; // frames already read by another step, or null
    int first = 0;             // the lead meniscus frame, an index into the selected run
    int count = 0;             // frames from the lead to the trail meniscus frame
    bool anyLeadMatch = false; // a lead template matched in some examined frame
    // frame.m_images holds only the frames a step reads whole (KeptWhole), and from the median
    // background on only the first and the last; strips[j] holds the newly arrived columns of every
    // other frame j, and frame.m_maxBackground the maximum over every frame but the last until the
    // last one is blanked.
    AnalysisFrame frame;
    std::vector<cv::Mat> strips;
    Contours leadContours;
    int leadIndex = -1; // the lead meniscus among leadContours; -1 when none was found
};

// Whether a step reads frame j of a run of count frames whole: the first (the lead meniscus) and
// the last five (the median background; the last of them also the trail meniscus).
bool KeptWhole(int count, int j)
{
    return j == 0 || j >= count - kMinimumImages;
}

// Where a frame kept whole sits in the run's frame list: the first, then the last five in order
// (all five from the first when the run has just five).
size_t WholeIndex(int count, int j)
{
    return j == 0 ? 0 : static_cast<size_t>(j - std::max(1, count - kMinimumImages) + 1);
}

// The first of a frame's newly arrived columns, for a sample moving shift columns a frame.
int FreshColumn(double shift, int cols)
{
    return std::clamp(static_cast<int>(cols - shift), 0, cols);
}

int FreshColumn(const FractionationRun &run, int cols)
{
    return FreshColumn(run.flow.shift_px_per_frame, cols);
}

// The brightfield image of record run_index of the selected run, as a path a user can find.
std::string RunImagePath(const FractionationRun &run, int run_index)
{
    const std::vector<CaptureLogRecord> &records = run.experiment.m_selected_run;
    if (run_index < 0 || run_index >= static_cast<int>(records.size()))
        return "frame " + std::to_string(run_index) + " of the run";
    EString path;
    MakeExperimentImagePath(
        EString(run.folder.c_str()),
        EString(records[static_cast<size_t>(run_index)].images.brightfield.file_name.c_str()), path);
    return path.c_str();
}

// The frames the run spans. False, with error set, when they leave the selected run or are fewer
// than the median background needs.
bool CheckFrameSpan(FractionationRun &run, std::string &error)
{
    const std::vector<CaptureLogRecord> &records = run.experiment.m_selected_run;
    const int first = static_cast<int>(run.lead.frame_index);
    const int last = static_cast<int>(run.trail.frame_index);
    if (first < 0 || last >= static_cast<int>(records.size()) || last - first + 1 < kMinimumImages) {
        error = std::string(kRunFailure) + "the sample flow spans frames " + std::to_string(first) + " to " +
                std::to_string(last) + " of the " + std::to_string(records.size()) +
                " frames of the run in the capture log " + run.experiment.m_log_path + " (" +
                RunImagePath(run, first) + " to " + RunImagePath(run, last) +
                "); at least five frames are needed.";
        return false;
    }
    run.first = first;
    run.count = last - first + 1;
    for (bool m : run.lead.matched)
        run.anyLeadMatch = run.anyLeadMatch || m;
    return true;
}

// The run's frame j cut from its brightfield image as read: rotated, cropped to the channel and
// scaled to the mean bright-field exposure. An empty image, with why set, when it cannot be made.
// With origin, read holds only the part of the frame from there on: an empty image with why empty
// when the cut needs more of the frame.
cv::Mat CutFrame(const ExperimentData &experiment, const MeniscusSearch &lead, const std::string &folder,
                 const ImageUtilities &utilities, int run_index, const cv::Mat *read, std::string &why,
                 const cv::Point *origin = nullptr)
{
    const CaptureLogRecord &r = experiment.m_selected_run[static_cast<size_t>(run_index)];
    try {
        const double factor = experiment.m_mean_brightfield_exposure / r.brightfield_exposure_us;
        EString path;
        MakeExperimentImagePath(EString(folder.c_str()), EString(r.images.brightfield.file_name.c_str()), path);
        const int first_col = static_cast<int>(lead.x);
        const int x = static_cast<int>(experiment.m_rotation_center_x);
        const int y = static_cast<int>(experiment.m_rotation_center_y);
        if (read && origin) {
            const cv::Mat image = utilities.RotateCropScalePart(
                *read, *origin, experiment.FrameSize(), path.c_str(), first_col, experiment.m_image_width,
                experiment.m_upper_channel, experiment.m_lower_channel_end, experiment.m_channel_offset,
                experiment.m_rotation, x, y, factor, &why);
            return image.isSubmatrix() ? image.clone() : image;
        }
        // A frame of another size than the experiment's is refused (before it is decoded here).
        if (read && !read->empty() && !CheckFrameSize(read->size(), path.c_str(), experiment.FrameSize(), &why))
            return cv::Mat();
        cv::Mat image =
            read ? utilities.RotateCropScaleImage(*read, path.c_str(), first_col, experiment.m_image_width,
                                                  experiment.m_upper_channel, experiment.m_lower_channel_end,
                                                  experiment.m_channel_offset, experiment.m_rotation, x, y,
                                                  factor, &why)
                 : utilities.LoadRotateCropScaleFrame(path.c_str(), experiment.FrameSize(), first_col,
                                                      experiment.m_image_width, experiment.m_upper_channel,
                                                      experiment.m_lower_channel_end, experiment.m_channel_offset,
                                                      experiment.m_rotation, x, y, factor, &why);
        if (image.empty() && why.empty())
            why = std::string("cannot load ") + path.c_str();
        // An unrotated crop is a view of the whole decoded frame: keep only the crop.
        return image.isSubmatrix() ? image.clone() : image;
    } catch (...) {
        why = platform::CurrentExceptionText();
    }
    return cv::Mat();
}

// Frames of the run cut from brightfield images that another step of the same analysis reads (the
// montage reads every frame from the lead to the trail meniscus), so that the fractionation does
// not read them again. Offered from any thread while the fractionation, on a thread of its own,
// takes each in turn; the step that offers closes the stash when it is done (or gives up).
class FractionationFrames
{
  public:
    // For the lead meniscus found and a sample moving shift columns a frame; the frames are
    // offered once the trail meniscus is found too (TrailFound).
    FractionationFrames(const ExperimentData &experiment, const MeniscusSearch &lead, int shift)
        : m_experiment(experiment), m_lead(lead), m_first(static_cast<int>(lead.frame_index)), m_shift(shift)
    {
    }

    // Whether flow is the measurement these frames were made for.
    bool MadeFor(const SampleFlow &flow) const
    {
        return flow.lead_meniscus.frame_index == m_lead.frame_index && flow.lead_meniscus.x == m_lead.x &&
               flow.flow_analysis.shift_px_per_frame == m_shift;
    }

    void TrailFound(int last) { m_last = last; }

    // Takes in at once what the fractionation needs of the frames the meniscus searches kept
    // after the lead meniscus up to last_middle, which lies before the frames of the median
    // background: the newly arrived columns of each, and their maximum. Those frames then keep
    // only the montage's columns, so that they no longer hold whole widths while the trail is
    // searched for and the montage is composed; the montage's offer of them is not needed. A frame
    // that cannot be cut here is left as it was, to be offered.
    void FoldSearched(SearchedFrames &searched, int last_middle)
    {
        const int size = static_cast<int>(m_experiment.m_selected_run.size());
        std::vector<int> middle;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const int i : searched.Kept())
                if (i > m_first && i <= last_middle && i < size && m_folded.count(i) == 0)
                    middle.push_back(i);
        }
        if (middle.empty())
            return;
        cv::parallel_for_(cv::Range(0, static_cast<int>(middle.size())), [&](const cv::Range &range) {
            ImageUtilities utilities;
            for (int k = range.start; k < range.end; ++k) {
                const int i = middle[static_cast<size_t>(k)];
                // Whatever goes wrong here goes wrong again, and is told, where the frame is offered.
                try {
                    // Cut from the part kept, without making the whole frame, where the part holds
                    // all the cut takes.
                    cv::Point origin;
                    const cv::Mat part = searched.LendPart(i, origin);
                    std::string why;
                    cv::Mat cut =
                        CutFrame(m_experiment, m_lead, m_experiment.m_folder, utilities, i, &part, why, &origin);
                    if (cut.empty() && why.empty()) {
                        const cv::Mat frame = searched.Lend(i);
                        cut = CutFrame(m_experiment, m_lead, m_experiment.m_folder, utilities, i, &frame, why);
                    }
                    if (cut.empty() || cut.type() != CV_16UC1)
                        continue;
                    cv::Mat strip = cut.colRange(FreshColumn(m_shift, cut.cols), cut.cols).clone();
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_foldedMax.empty())
                            m_foldedMax = cut; // its own pixels: the strip is a copy
                        else if (m_foldedMax.size() == cut.size())
                            cv::max(m_foldedMax, cut, m_foldedMax);
                        else
                            continue;
                        m_folded[i] = std::move(strip);
                    }
                    searched.DropReportColumns(i);
                } catch (...) {
                }
            }
        });
    }

    // The newly arrived columns of the frames folded by FoldSearched, by run index, and their
    // maximum (handed over once).
    std::map<int, cv::Mat> TakeFolded(cv::Mat &maximum)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        maximum = std::move(m_foldedMax);
        m_foldedMax = cv::Mat();
        std::map<int, cv::Mat> folded;
        for (auto &[i, strip] : m_folded) {
            folded[i] = std::move(strip);
            strip = cv::Mat();
        }
        return folded;
    }

    // Keeps the frame of run index i cut from image, when the fractionation will need it. A frame
    // that cannot be cut is kept empty: the fractionation reads it itself and reports why it cannot.
    void Offer(int i, const cv::Mat &image)
    {
        if (i < m_first || i > m_last || i >= static_cast<int>(m_experiment.m_selected_run.size()))
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_folded.count(i) != 0)
                return;
        }
        std::string why;
        cv::Mat frame = CutFrame(m_experiment, m_lead, m_experiment.m_folder, ImageUtilities(), i, &image, why);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames[i] = std::move(frame);
        }
        m_changed.notify_all();
    }

    // No more frames come; abandoned when the step that offered them failed, so that the
    // fractionation stops instead of reading what is left.
    void Close(bool abandoned)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            m_abandoned = abandoned;
        }
        m_changed.notify_all();
    }

    bool Abandoned()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_abandoned;
    }

    // The frame of run index i (handed over once), waiting for it until it is offered or the stash
    // is closed; empty when it was not offered or could not be cut.
    cv::Mat Take(int i)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || m_frames.count(i) != 0; });
        const auto found = m_frames.find(i);
        if (found == m_frames.end())
            return cv::Mat();
        cv::Mat frame = std::move(found->second);
        m_frames.erase(found);
        return frame;
    }

  private:
    const ExperimentData &m_experiment;
    const MeniscusSearch m_lead;
    const int m_first;
    const int m_shift;
    int m_last = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, cv::Mat> m_frames;
    std::map<int, cv::Mat> m_folded; // emptied, not erased, once taken: the offer stays refused
    cv::Mat m_foldedMax;
    bool m_closed = false;
    bool m_abandoned = false;
};

// Reads and cuts the run's frame j itself.
cv::Mat ReadFrame(const FractionationRun &run, ImageUtilities &utilities, int j, std::string &why)
{
    return CutFrame(run.experiment, run.lead, run.folder, utilities, run.first + j, nullptr, why);
}

// The run's frame j as another step offers it; empty when none is offered or it was not offered.
cv::Mat OfferedFrame(const FractionationRun &run, int j, std::string &why)
{
    if (!run.offered)
        return cv::Mat();
    cv::Mat frame = run.offered->Take(run.first + j);
    if (frame.empty() && run.offered->Abandoned())
        why = "the analysis stopped";
    return frame;
}

// The run's frames as they arrive, in any order and from any thread: each kept as the report's
// steps need it (whole, or only its newly arrived columns) and folded into the maximum background
// on arrival, the last frame excepted (it is blanked first). A frame that could not be loaded
// arrives empty.
class ArrivingFrames
{
  public:
    ArrivingFrames(FractionationRun &run, const cv::Mat &first)
        : m_run(run), m_count(run.count), m_size(first.size()),
          m_whole(static_cast<size_t>(std::min(run.count, kMinimumImages + 1))),
          m_loaded(static_cast<size_t>(run.count), 0), m_max(cv::Mat::zeros(first.size(), CV_16UC1))
    {
        run.strips.assign(static_cast<size_t>(run.count), cv::Mat());
        // The strips share one block made up front, one strip below the other: kept for the whole
        // run among frames made and dropped, they would otherwise pin the memory around them.
        const int middle = std::max(0, run.count - 1 - kMinimumImages);
        const int width = first.cols - FreshColumn(run, first.cols);
        if (middle > 0 && width > 0 && first.rows > 0) {
            m_strips.create(middle * first.rows, width, CV_16UC1);
            for (int j = 1; j <= middle; ++j)
                run.strips[static_cast<size_t>(j)] = m_strips.rowRange((j - 1) * first.rows, j * first.rows);
        }
    }

    void Arrive(int j, cv::Mat image)
    {
        if (image.empty())
            return;
        m_loaded[static_cast<size_t>(j)] = 1;
        try {
            const bool fits = image.size() == m_size && image.type() == CV_16UC1;
            if (!fits) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_mismatch = true;
            } else if (j != m_count - 1) {
                std::lock_guard<std::mutex> lock(m_mutex);
                cv::max(m_max, image, m_max);
            }
            if (KeptWhole(m_count, j))
                m_whole[WholeIndex(m_count, j)] = std::move(image);
            else
                image.colRange(FreshColumn(m_run, image.cols), image.cols)
                    .copyTo(m_run.strips[static_cast<size_t>(j)]);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_foldFailure.empty())
                platform::SetError(m_foldFailure, "ComputeMaxPixelBackground",
                                   platform::CurrentExceptionText());
        }
    }

    // Frames folded before they arrive: their maximum, and the newly arrived columns of each, by
    // index in the run.
    void ArriveFolded(const cv::Mat &maximum, const std::map<int, cv::Mat> &strips)
    {
        if (strips.empty())
            return;
        try {
            bool fits = maximum.size() == m_size && maximum.type() == CV_16UC1;
            for (const auto &[j, strip] : strips) {
                m_loaded[static_cast<size_t>(j)] = 1;
                cv::Mat &to = m_run.strips[static_cast<size_t>(j)];
                fits = fits && strip.size() == to.size() && strip.type() == to.type();
                if (fits)
                    strip.copyTo(to);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!fits)
                m_mismatch = true;
            else
                cv::max(m_max, maximum, m_max);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_foldFailure.empty())
                platform::SetError(m_foldFailure, "ComputeMaxPixelBackground",
                                   platform::CurrentExceptionText());
        }
    }

    // Hands the frames kept whole and the maximum background to the run. False, with error set,
    // for the first frame in run order that could not be loaded (with its reason from failures), or
    // when the frames differ in size or type.
    bool Finish(const std::vector<std::string> &failures, std::string &error)
    {
        for (int j = 0; j < m_count; ++j)
            if (!m_loaded[static_cast<size_t>(j)]) {
                error = kRunFailure + failures[static_cast<size_t>(j)];
                return false;
            }
        std::string why;
        if (m_mismatch)
            platform::SetError(why, "ComputeMaxPixelBackground", "the frames differ in size or type");
        else
            why = m_foldFailure;
        if (!why.empty()) {
            error = kRunFailure + why;
            return false;
        }
        m_run.frame.m_images = std::move(m_whole);
        m_run.frame.m_maxBackground = m_max;
        return true;
    }

  private:
    FractionationRun &m_run;
    const int m_count;
    const cv::Size m_size;
    std::vector<cv::Mat> m_whole;
    cv::Mat m_strips;
    std::vector<char> m_loaded; // each written by the one thread its frame arrives on
    std::mutex m_mutex;
    cv::Mat m_max;
    bool m_mismatch = false;
    std::string m_foldFailure;
};

// Loads the run's frames (ArrivingFrames) and finds the lead meniscus of the first. The first frame
// is loaded here; while the others are loaded, the lead meniscus of the first is detected, which
// needs nothing of the others. Frames another step offers are waited for in run order; the rest are
// read on the cores the process may use once it has closed its offer, so that the two never
// compete for those cores' workers. The first frame that cannot be read, in run order, fails the
// run as a sequential load would.
bool LoadFramesAndLeadMeniscus(FractionationRun &run, std::string &error)
{
    const int count = run.count;
    std::vector<std::string> failures(static_cast<size_t>(count));
    auto abandoned = [&] { return run.offered && run.offered->Abandoned(); };

    cv::Mat first = OfferedFrame(run, 0, failures[0]);
    if (first.empty() && !abandoned()) {
        ImageUtilities utilities;
        first = ReadFrame(run, utilities, 0, failures[0]);
    }
    if (first.empty()) {
        error = kRunFailure + failures[0];
        return false;
    }
    run.frame.m_images.assign(1, first);
    ArrivingFrames frames(run, first);
    frames.Arrive(0, first);
    std::vector<char> folded(static_cast<size_t>(count), 0);
    if (run.offered) {
        cv::Mat maximum;
        std::map<int, cv::Mat> strips;
        for (auto &[i, strip] : run.offered->TakeFolded(maximum)) {
            const int j = i - run.first;
            if (j > 0 && j < count) {
                folded[static_cast<size_t>(j)] = 1;
                strips[j] = std::move(strip);
            }
        }
        frames.ArriveFolded(maximum, strips);
    }
    auto loadTheRest = [&] {
        std::vector<int> unread;
        for (int j = 1; j < count; ++j) {
            if (folded[static_cast<size_t>(j)])
                continue;
            cv::Mat image = OfferedFrame(run, j, failures[static_cast<size_t>(j)]);
            if (image.empty())
                unread.push_back(j);
            else
                frames.Arrive(j, std::move(image));
        }
        if (unread.empty() || abandoned())
            return;
        const int stripes = std::max(1, std::min(static_cast<int>(platform::UsableProcessorCount()),
                                                 static_cast<int>(unread.size())));
        cv::parallel_for_(
            cv::Range(0, static_cast<int>(unread.size())),
            [&](const cv::Range &range) {
                ImageUtilities utilities;
                for (int k = range.start; k < range.end; ++k) {
                    const int j = unread[static_cast<size_t>(k)];
                    frames.Arrive(j, ReadFrame(run, utilities, j, failures[static_cast<size_t>(j)]));
                }
            },
            stripes);
    };
    {
        // Without a thread the frames are loaded first.
        platform::WorkerThreads loader("report frames");
        if (!loader.Start(loadTheRest))
            loadTheRest();
        if (run.anyLeadMatch) {
            std::vector<cv::Vec4i> hierarchy;
            FindLargestContour(DetectLeadMeniscus(run.frame, run.lead, 0), run.leadContours, hierarchy,
                               run.leadIndex);
        }
        loader.Join();
    }
    return frames.Finish(failures, error);
}

// The last frame is blanked right of the trail meniscus.
void BlankBeyondTrailMeniscus(FractionationRun &run)
{
    if (!run.trail.found)
        return;
    cv::Mat &lastImage = run.frame.m_images.back();
    const int e =
        std::clamp(static_cast<int>(run.trail.template_width + run.trail.x - run.lead.x), 0, lastImage.cols);
    cv::Mat blanked = cv::Mat::zeros(lastImage.size(), lastImage.type());
    if (e > 0) // a trail at or left of the lead column leaves nothing to keep
        lastImage.colRange(0, e).copyTo(blanked.colRange(0, e));
    lastImage = blanked;
}

// The first frame less the background: the whole frame when no lead template matched, otherwise
// with the lead meniscus masked and the triangle left of it cut off. False, with error set, when a
// lead template matched but no meniscus contour was found.
bool LeadFrameExcess(FractionationRun &run, const cv::Mat &nf, cv::Mat &p, std::string &error)
{
    if (!run.anyLeadMatch) {
        cv::Mat image;
        run.frame.m_images[0].convertTo(image, CV_32F);
        p = nf - image;
        return true;
    }
    const Contours &contours = run.leadContours;
    const int k = run.leadIndex;
    if (k < 0) {
        error = std::string(kRunFailure) + "no lead meniscus contour was found in " +
                RunImagePath(run, run.first) + ".";
        return false;
    }
    std::string why;
    const cv::Mat masked = MaskLeadMeniscus(run.frame, run.lead, 0, contours, k, why);
    if (masked.empty()) {
        error = kRunFailure + why;
        return false;
    }
    p = nf - masked;
    // The triangle left of the lead meniscus is cut off, within the image.
    const int x0 = contours[static_cast<size_t>(k)].front().x;
    for (int r = 0; r < kTriangleRows && r < p.rows; ++r) {
        const int end = std::clamp(x0 + kTriangleRows - r, 0, p.cols);
        p.row(r).colRange(0, end).setTo(0.0f);
    }
    return true;
}

// The newly arrived columns of the last frame less the background, with the trail meniscus masked;
// nothing when the trail meniscus lies left of those columns. False, with error set, when no trail
// meniscus contour was found.
bool TrailFrameExcess(FractionationRun &run, const cv::Mat &nf, int fresh, cv::Mat &p, std::string &error)
{
    const int n = static_cast<int>(run.frame.m_images.size());
    if (!(run.trail.x > nf.cols + run.lead.x - run.flow.shift_px_per_frame))
        return true;
    cv::Mat inverted = 255 - DetectTrailMeniscus(run.frame, run.flow, n - 1);
    Contours contours;
    std::vector<cv::Vec4i> hierarchy;
    int k = -1;
    FindLargestContour(inverted, contours, hierarchy, k);
    if (k < 0) {
        error = std::string(kRunFailure) + "no trail meniscus contour was found in " +
                RunImagePath(run, run.first + run.count - 1) + ".";
        return false;
    }
    std::string why;
    const cv::Mat masked = MaskTrailMeniscus(run.frame, run.flow, n - 1, contours, k, why);
    if (masked.empty()) {
        error = kRunFailure + why;
        return false;
    }
    cv::Mat s = nf - masked;
    p = s.colRange(fresh, s.cols);
    return true;
}

// Once the median background is built, the frames between the first and the last are read only
// for their newly arrived columns: those kept whole for the median are cut to them too.
void KeepOnlyFirstAndLastWhole(FractionationRun &run)
{
    std::vector<cv::Mat> &images = run.frame.m_images;
    for (int j = 1; j < run.count - 1; ++j) {
        if (!KeptWhole(run.count, j))
            continue;
        const cv::Mat &image = images[WholeIndex(run.count, j)];
        run.strips[static_cast<size_t>(j)] = image.colRange(FreshColumn(run, image.cols), image.cols).clone();
    }
    images = {images.front(), images.back()};
}

// The maximum background takes in the last frame, once it is blanked. False, with why set, when it
// cannot.
bool FoldLastFrame(FractionationRun &run, std::string &why)
{
    try {
        cv::max(run.frame.m_maxBackground, run.frame.m_images.back(), run.frame.m_maxBackground);
    } catch (...) {
        return platform::SetError(why, "ComputeMaxPixelBackground", platform::CurrentExceptionText());
    }
    return true;
}

// Sums the row profiles of every frame less the noise-free background: the first frame right of
// the lead meniscus, every later one its newly arrived columns, the last one left of the trail
// meniscus.
bool SumFrameProfiles(FractionationRun &run, std::string &error)
{
    AnalysisFrame &f = run.frame;
    const int n = run.count;
    const cv::Mat nf = f.m_noiseFreeBackground;
    const int cols = nf.cols;
    const int fresh = FreshColumn(run, cols);
    for (int i = 0; i < n; ++i) {
        cv::Mat p;
        if (i == 0) {
            if (!LeadFrameExcess(run, nf, p, error))
                return false;
        } else if (i < n - 1) {
            cv::Mat image;
            run.strips[static_cast<size_t>(i)].convertTo(image, CV_32F);
            p = nf.colRange(fresh, cols) - image;
        } else if (!TrailFrameExcess(run, nf, fresh, p, error)) {
            return false;
        }
        if (!p.empty())
            AddProfile(f.m_profile, ComputeRowProfile(p));
    }
    return true;
}

} // namespace

namespace {

// The summed profile of the run's frames; the first half of a fractionation, up to its report.
bool FractionationProfile(FractionationRun &run, std::string &error)
{
    try {
        if (!CheckFrameSpan(run, error) || !LoadFramesAndLeadMeniscus(run, error))
            return false;
        BlankBeyondTrailMeniscus(run);
        std::string why;
        if (!FoldLastFrame(run, why) ||
            !ComputeMedianPixelBackground(run.frame, static_cast<int>(run.frame.m_images.size()), why)) {
            error = kRunFailure + why;
            return false;
        }
        KeepOnlyFirstAndLastWhole(run);
        ComputeNoiseFreeMaxBackground(run.frame);
        // What the profile needs of the backgrounds is the noise-free one.
        run.frame.m_maxBackground = cv::Mat();
        run.frame.m_medianBackground = cv::Mat();
        run.frame.m_sqrtMaxBackground = cv::Mat();
        const bool summed = SumFrameProfiles(run, error);
        // The report needs only the profile: the frames and backgrounds go now, not when the run
        // does (beside a montage, that is once the montage is composed).
        std::vector<double> profile = std::move(run.frame.m_profile);
        run.frame = AnalysisFrame();
        run.frame.m_profile = std::move(profile);
        run.strips = std::vector<cv::Mat>();
        return summed;
    } catch (...) {
        error = std::string(kRunFailure) + platform::CurrentExceptionText();
    }
    return false;
}

// What the run took in place of a measurement the search made but did not find.
std::vector<std::string> ReportNotes(const FractionationRun &run)
{
    std::vector<std::string> notes;
    if (!run.experiment.m_channel_position_note.empty())
        notes.push_back(run.experiment.m_channel_position_note);
    if (!run.anyLeadMatch)
        notes.push_back(
            "No lead meniscus template matched: the run's first frame is taken as the sample's start.");
    if (!run.trail.found)
        notes.push_back(
            "No trail meniscus template matched: the run's last frame is taken as the sample's end.");
    return notes;
}

// The report of a run whose profile is summed; the second half of a fractionation.
bool FractionationReport(const FractionationRun &run, const std::string &output_name, double &top,
                         double &bottom, std::string &error, platform::ResultSet *results)
{
    try {
        const ExperimentData &experiment = run.experiment;
        FractionationSums sums;
        FractionationReportInput in =
            FractionationReportInputOf(experiment.m_experiment_full_name, experiment, run.flow);
        in.notes = ReportNotes(run);
        if (!WriteFractionationReportFile(experiment.m_folder, output_name, in, run.frame.m_profile, sums,
                                          error, results))
            return false;
        top = sums.top_fraction;
        bottom = sums.bottom_fraction;
        return true;
    } catch (...) {
        error = std::string(kRunFailure) + platform::CurrentExceptionText();
    }
    return false;
}

// A fraction between menisci that no template could look for rests on no measurement: false, with
// the reason naming the folder and each template left out, when the lead or the trail search had no
// template it could use.
bool MenisciMeasured(const SampleFlow &flow, std::string &error)
{
    for (const auto &[search, which, stands] : {std::tuple(&flow.lead_meniscus, "lead", "start"),
                                                std::tuple(&flow.trail_meniscus, "trail", "end")}) {
        if (search->template_files.empty()) {
            error = NoUsableTemplateText(*search, which) + " Without it the sample's " + stands +
                    " is not measured, and no fraction is reported.";
            return false;
        }
    }
    return true;
}

} // namespace

bool ComputeFractionation(const ExperimentData &experiment, const SampleFlow &flow,
                          const std::string &output_name, double &top, double &bottom, std::string &error,
                          platform::ResultSet *results)
{
    if (!MenisciMeasured(flow, error))
        return false;
    FractionationRun run(experiment, flow, nullptr);
    return FractionationProfile(run, error) && FractionationReport(run, output_name, top, bottom, error, results);
}

namespace {

// The report of an experiment already opened, staged in results when given; the caller holds
// ExclusiveAnalysisMutex().
bool FractionationReportOfOpened(ExperimentData &experiment, const std::string &output_name, double &top,
                                 double &bottom, std::string &error, platform::ResultSet *results)
{
    bool ok = false;
    try {
        SampleFlow flow;
        SampleFlowNeeds needs;
        needs.colour_frames = false;
        double measuredTop = 0.0, measuredBottom = 0.0;
        ok = MeasureSampleFlow(experiment, false, false, needs, flow, error) &&
             ComputeFractionation(experiment, flow, output_name, measuredTop, measuredBottom, error, results);
        if (ok) {
            top = measuredTop;
            bottom = measuredBottom;
        }
    } catch (...) {
        error = std::string(kRunFailure) + platform::CurrentExceptionText();
        ok = false;
    }
    return ok;
}

// What an analysis threw, as its failure text; false. Call it in a catch block.
bool AnalysisThrew(std::string &error)
{
    error = std::string(kRunFailure) + platform::CurrentExceptionText();
    return false;
}

// The montage pair and the report of an experiment already opened, measured once and published as
// one result; the caller holds ExclusiveAnalysisMutex(). The report's profile is summed on a thread
// of its own beside the montage, from the frames the montage reads.
bool MontageAndReportOfOpened(ExperimentData &experiment, bool include_fluorescence1, bool include_fluorescence2,
                              const std::string &output_name, double &top, double &bottom, std::string &error)
{
    // The montage pair and the report are staged first and published together: a run that fails at
    // any file leaves every earlier file of the three as it was (an unpublished set takes its
    // temporaries with it).
    platform::ResultSet results;
    // The report works with the channel position as the settings file holds it, as every later
    // analysis of the experiment does: a position this run detected is stored rounded. It is read
    // once the position is (and the lead meniscus found), or after a measure that ends before.
    std::optional<ExperimentData> forReport;
    // The montage hands on frames that hold only what its own position cuts (the searches keep no
    // more of them): the report takes them while the settings file holds that position, rounded as
    // it is stored, and reads its frames itself when someone changed it meanwhile.
    bool samePosition = false;
    auto readReportPosition = [&] {
        forReport.emplace(experiment);
        if (forReport->m_detected_position_stored)
            forReport->LoadStoredChannelPosition(forReport->m_settings_path);
        samePosition = forReport->m_channel_offset == experiment.m_channel_offset &&
                       std::fabs(forReport->m_rotation - experiment.m_rotation) < 0.01 &&
                       std::fabs(forReport->m_rotation_center_x - experiment.m_rotation_center_x) < 1.0 &&
                       std::fabs(forReport->m_rotation_center_y - experiment.m_rotation_center_y) < 1.0;
    };
    // The frames the lead meniscus search kept that surely lie between the menisci are cut for the
    // report before the trail meniscus search keeps its own.
    std::optional<FractionationFrames> frames;
    SampleFlowNeeds needs;
    needs.lead_found = [&](const SampleFlow &measured, int shift) {
        readReportPosition();
        if (!samePosition)
            return;
        frames.emplace(*forReport, measured.lead_meniscus, shift);
        frames->FoldSearched(*measured.searched_frames, EarliestTrailMeniscusFrame(experiment) - kMinimumImages);
    };
    SampleFlow flow;
    try {
        if (!MeasureSampleFlow(experiment, include_fluorescence1, include_fluorescence2, needs, flow,
                               error) ||
            !MenisciMeasured(flow, error))
            return false;
    } catch (...) {
        error = std::string(kMontageFailure) + platform::CurrentExceptionText();
        return false;
    }
    if (!forReport)
        readReportPosition();
    // The frames are the ones this measure made; a report that cannot take them reads its own.
    if (frames && !frames->MadeFor(flow))
        samePosition = false;
    if (!frames)
        frames.emplace(*forReport, flow.lead_meniscus, static_cast<int>(flow.flow_analysis.shift_px_per_frame));
    frames->TrailFound(static_cast<int>(flow.trail_meniscus.frame_index));
    if (samePosition && flow.searched_frames)
        frames->FoldSearched(*flow.searched_frames,
                             static_cast<int>(flow.trail_meniscus.frame_index) - kMinimumImages);
    FractionationRun run(*forReport, flow, samePosition ? &*frames : nullptr);
    std::string profileError;
    bool profiled = false;
    auto profile = [&] { profiled = FractionationProfile(run, profileError); };
    // Without a thread the profile is summed once the montage is done, from the frames it offered.
    platform::WorkerThreads profiler("report profile");
    const bool beside = profiler.Start(profile);
    // Whatever way the montage ends, the profile is told no more frames come; the profiler's owner
    // then waits for it.
    struct Finish
    {
        FractionationFrames &frames;
        bool abandoned = true;
        ~Finish() { frames.Close(abandoned); }
    } finish{*frames};
    try {
        RunFrameObserver offer;
        if (samePosition)
            offer = [&frames](int i, const cv::Mat &image) { frames->Offer(i, image); };
        if (!ComposeMontage(experiment, flow, output_name, error, &results, offer))
            return false;
    } catch (...) {
        error = std::string(kMontageFailure) + platform::CurrentExceptionText();
        return false;
    }
    finish.abandoned = false;
    frames->Close(false);
    try {
        profiler.Join();
    } catch (...) {
        profiled = false;
        profileError = std::string(kRunFailure) + platform::CurrentExceptionText();
    }
    if (!beside)
        profile();
    double measuredTop = 0.0, measuredBottom = 0.0;
    if (!profiled) {
        error = profileError;
    } else if (FractionationReport(run, output_name, measuredTop, measuredBottom, error, &results)) {
        const std::string &folder = experiment.m_folder;
        std::string why, failed;
        if (results.Publish(&why, &failed)) {
            top = measuredTop;
            bottom = measuredBottom;
            return true;
        }
        const auto montage = MontageFilePaths(folder, output_name);
        error = failed == montage.first || failed == montage.second
                    ? MontageWriteError(failed, why)
                    : ReportWriteError("Unable to write file: ", failed, why);
    }
    return false;
}

} // namespace

bool CreateFractionationReport(const std::string &folder, const std::string &output_name, double &top,
                               double &bottom, std::string &error, platform::ResultSet *results)
{
    std::lock_guard<std::mutex> lock(ExclusiveAnalysisMutex());
    try {
        ExperimentData experiment;
        return OpenExperimentForAnalysis(folder, experiment, error) &&
               FractionationReportOfOpened(experiment, output_name, top, bottom, error, results);
    } catch (...) {
        return AnalysisThrew(error);
    }
}

bool CreateMontageAndFractionationReport(const std::string &folder, bool include_fluorescence1,
                                         bool include_fluorescence2, const std::string &output_name,
                                         double &top, double &bottom, std::string &error)
{
    std::lock_guard<std::mutex> lock(ExclusiveAnalysisMutex());
    try {
        ExperimentData experiment;
        return OpenExperimentForAnalysis(folder, experiment, error) &&
               MontageAndReportOfOpened(experiment, include_fluorescence1, include_fluorescence2, output_name,
                                        top, bottom, error);
    } catch (...) {
        return AnalysisThrew(error);
    }
}

bool CreateMontageAndFractionationReportFromOpenedExperiment(ExperimentData experiment,
                                                              bool include_fluorescence1,
                                                              bool include_fluorescence2,
                                                              const std::string &output_name, double &top,
                                                              double &bottom, std::string &error)
{
    std::lock_guard<std::mutex> lock(ExclusiveAnalysisMutex());
    try {
        return MontageAndReportOfOpened(experiment, include_fluorescence1, include_fluorescence2, output_name,
                                        top, bottom, error);
    } catch (...) {
        return AnalysisThrew(error);
    }
}
