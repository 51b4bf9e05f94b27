/*
 * Runs a cell fractionation analysis over the selected images and writes its tab-separated report.
 * RunFractionationAnalysis holds the exclusive analysis mutex for the whole run, checks the
 * inputs, builds a baseline from the background images, then takes each image's projection and the
 * log's channel divider. FractionationDividerRow turns the divider into an image row,
 * FractionationTopShare splits the projection there, and the image means become weights normalized
 * over the run. FormatFractionationReport prints the collected data, also for a run that stopped
 * at a failing image.
 */
#include "tools/FractionationRun.h"

#include "Ostravo/TextFormat.h"
#include "app/AnalysisLock.h"
#include "app/PlexorinApp.h"
#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::string FileNameOf(const std::string &path)
{
    EString name;
    name.SplitPath(path.c_str(), 0, 1, 1);
    return name.c_str();
}

// A message inside one tab-separated line.
std::string OneLine(std::string text)
{
    // Carriage returns, line feeds and tabs become blanks, so an error text cannot split the
    // failed_image row or add fields to it.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
    return text;
}

void Line(std::string &out, const std::string &text)
{
    out += text;
    out += "\r\n";
}

// One normalized path per name, in the order of names; no names give no paths, which the run
// refuses.
std::vector<std::string> JoinNames(const std::string &folder, const std::vector<std::string> &names)
{
    std::vector<std::string> paths;
    for (const std::string &name : names) {
        EString path;
        path.JoinPath(folder.c_str(), name.c_str());
        paths.push_back(platform::NormalizePath(path.c_str()));
    }
    return paths;
}

} // namespace

// The span counts both channel rows, so upper 100, lower 199 and divider 0.25 give 100 * 0.25 +
// 100 = 125. Divider 0 gives upper, divider 1 gives lower + 1.
int32_t FractionationDividerRow(int32_t upper, int32_t lower, double divider)
{
    return int32_t(std::round((double(lower) - double(upper) + 1.0) * divider + double(upper)));
}

// Sums the whole projection and the part at indexes up to lastTop; a negative lastTop leaves the
// top empty. For {2, 3, 5} and lastTop 1: top 5, total 10, fractTop 0.5, mean 10 / 3. An empty or
// all-zero projection gives false with fractTop 0.
bool FractionationTopShare(const std::vector<int32_t> &projection, int64_t lastTop, float &fractTop,
                           double &mean)
{
    int64_t total = 0, top = 0;
    for (size_t j = 0; j < projection.size(); ++j) {
        total += projection[j];
        if (int64_t(j) <= lastTop)
            top += projection[j];
    }
    mean = projection.empty() ? 0.0 : double(total) / double(projection.size());
    if (total == 0) {
        fractTop = 0.0f;
        return false;
    }
    fractTop = float(double(uint64_t(top)) / double(uint64_t(total)));
    return true;
}

// The name carries the time to the second, so two reports stamped in the same second share one
// path.
std::string MakeFractionationReportPath(const std::string &folder, const platform::LocalTime &t)
{
    return platform::NormalizePath(folder) + FormatText("/FractionationAnalysis_%d%02d%02d-%02d%02d-%02d.txt",
                                                        t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string FormatFractionationReport(const FractionationReportData &d)
{
    std::string out;
    Line(out, FormatText("Quorvane %s version %s", d.product.c_str(), d.version.c_str()));
    Line(out, "Cell Fractionation Report");
    Line(out, FormatText("upper_channel\t%ld", long(d.upper_channel)));
    Line(out, FormatText("lower_channel\t%ld", long(d.lower_channel)));
    Line(out, "roi_name\t" + d.roi_name);
    // d.roi holds left, top, right, bottom, but the report prints left, right, top, bottom.
    Line(out, FormatText("roi.left\t%ld", long(d.roi[0])));
    Line(out, FormatText("roi.right\t%ld", long(d.roi[2])));
    Line(out, FormatText("roi.top\t%ld", long(d.roi[1])));
    Line(out, FormatText("roi.bottom\t%ld", long(d.roi[3])));
    EString folder;
    if (!d.images.empty())
        folder.SplitPath(d.images.front().path.c_str(), 1, 0, 0);
    Line(out, std::string("image_dir\t") + folder.c_str());
    Line(out, FormatText("bg_image_count\t%ld", long(d.background_paths.size())));
    Line(out, "bg_image_file\tavg_intensity");
    // A background without a mean prints 0 rather than reading past background_means.
    for (size_t i = 0; i < d.background_paths.size(); ++i)
        Line(out, FormatText("%s\t%ld", FileNameOf(d.background_paths[i]).c_str(),
                             long(i < d.background_means.size() ? d.background_means[i] : 0)));
    if (d.have_totals) {
        Line(out, FormatText("total_fraction_cells_to_the_top\t%lf", d.total_top));
        Line(out, FormatText("total_fraction_cells_to_the_bottom\t%lf", 1.0 - d.total_top));
    } else if (d.failed_image == 1) {
        Line(out, "note\tno totals: no image was processed, the run stopped at its first image");
    } else {
        Line(out,
             "note\tno totals: the projections of all images sum to zero, so the images have no weights");
    }
    Line(out, FormatText("image_count\t%ld", long(d.images.size())));
    Line(out, "image_file\tfract_top\tweight\tchan_div");
    // Every selected image is listed, also those after a failure, with the values they were given
    // when the list was sized.
    for (const FractionationImage &image : d.images)
        Line(out, FormatText("%s\t%f\t%f\t%f", FileNameOf(image.path).c_str(), double(image.fract_top),
                             double(image.weight), double(image.chan_div)));
    for (const FractionationImage &image : d.images)
        if (image.zero_sum)
            Line(out,
                 "note\t" + FileNameOf(image.path) + "\tfract_top written as 0: the projection sums to zero");
    if (d.failed_image > 0) {
        // failed_image counts from one, so the covered images number one less than it.
        const FractionationImage &failed = d.images[size_t(d.failed_image - 1)];
        Line(out,
             FormatText(
                 "partial_report\tstopped at image %ld of %ld: the totals cover the %ld images before it",
                 long(d.failed_image), long(d.images.size()), long(d.failed_image - 1)));
        Line(out, "failed_image\t" + FileNameOf(failed.path) + "\t" + OneLine(d.failure));
    }
    Line(out, "*************** Projection data **********************");
    std::string names;
    size_t rows = 0;
    for (size_t i = 0; i < d.images.size(); ++i) {
        names += (i ? "\t" : "") + FileNameOf(d.images[i].path);
        rows = std::max(rows, d.images[i].projection.size());
    }
    Line(out, names);
    // Images that were not processed have no projection: their column holds 0.
    for (size_t j = 0; j < rows; ++j) {
        std::string row;
        for (size_t i = 0; i < d.images.size(); ++i) {
            const std::vector<int32_t> &p = d.images[i].projection;
            row += (i ? "\t" : "") + FormatText("%ld", long(j < p.size() ? p[j] : 0));
        }
        Line(out, row);
    }
    return out;
}

// False, after observer.Failure, when an input check, the ROI, the parameters, the baseline or the
// report write fails. A failing image is not such a case: the loop stops there, and a partial
// report is still written and opened.
bool RunFractionationAnalysis(const FractionationRunInputs &inputs, FractionationRunObserver &observer)
{
    // The montage, the video and this run share analysis state: one at a time.
    std::lock_guard<std::mutex> exclusive(ExclusiveAnalysisMutex());
    const FractionationControls &controls = inputs.controls;

    FractionationReportData report;
    report.product = theApp.m_product_name;
    report.version = theApp.m_version;
    report.background_paths = JoinNames(controls.folder, controls.backgroundNames);
    if (report.background_paths.empty()) {
        observer.Failure("Must select one or more backgroud images.");
        return false;
    }
    const std::vector<std::string> imagePaths = JoinNames(controls.folder, controls.selectedEntries);
    if (imagePaths.empty()) {
        observer.Failure("You must select at least one file from the list.");
        return false;
    }
    if (!inputs.log) {
        observer.Failure("Missing log file data for the image directory: " + controls.folder);
        return false;
    }

    EString roiName, error;
    if (!ResolveFractionationRoi(controls, report.roi, roiName, error)) {
        observer.Failure(error.c_str());
        return false;
    }
    report.roi_name = roiName.c_str();
    ProjectionAnalysisParams params;
    if (!LoadFractionationParams(controls, params, error)) {
        observer.Failure(error.c_str());
        return false;
    }
    // The resolved ROI replaces whatever bounds the loaded parameter set held.
    params.left = report.roi[0];
    params.top = report.roi[1];
    params.right = report.roi[2];
    params.bottom = report.roi[3];
    report.upper_channel = params.UpperChannel;
    report.lower_channel = params.LowerChannel;

    observer.Status("Computing baseline.");
    std::vector<int32_t> baseline;
    if (!ComputeBaselineProjection(report.background_paths, params, baseline, error,
                                   &report.background_means)) {
        observer.Failure(error.c_str());
        return false;
    }

    const long count = long(imagePaths.size());
    report.images.resize(imagePaths.size());
    double sum = 0.0;
    for (long i = 0; i < count; ++i) {
        FractionationImage &image = report.images[size_t(i)];
        image.path = imagePaths[size_t(i)];
        observer.Status(FormatText("Image %ld of %ld", i + 1, count));
        std::vector<int32_t> projection;
        double divider = 0.0;
        // Either the projection or the divider failing ends the loop; failed_image and failure
        // keep the one-based number and text for the report.
        if (!ComputeFractionationProjection(image.path.c_str(), params, baseline, projection, error,
                                            controls.brightField) ||
            !inputs.log->GetChannelDivider(image.path.c_str(), divider, error)) {
            observer.Failure(error.c_str());
            report.failed_image = int32_t(i + 1);
            report.failure = error.c_str();
            break;
        }
        const int32_t row = FractionationDividerRow(params.UpperChannel, params.LowerChannel, divider);
        double mean = 0.0;
        // row is an image row; minus the ROI top it becomes a projection index, and the top share
        // runs up to and including it. The mean becomes the unnormalized weight.
        image.zero_sum = !FractionationTopShare(projection, int64_t(row) - params.top, image.fract_top, mean);
        image.weight = float(mean);
        image.chan_div = float(divider);
        image.projection = std::move(projection);
        sum += double(image.weight);
    }
    // The failed image got its path in the loop; the ones after it get theirs here, so the report
    // names every selection. A full run starts at count and does nothing.
    for (long i = report.failed_image ? report.failed_image : count; i < count; ++i)
        report.images[size_t(i)].path = imagePaths[size_t(i)];

    // Projections are never negative, so a zero sum means every weight is zero.
    report.have_totals = sum > 0.0;
    // Weights become shares of their sum. Means 3 and 1 with fract_top 0.5 and 0.25 give weights
    // 0.75 and 0.25, adding 0.375 and 0.0625 to total_top.
    if (report.have_totals) {
        for (FractionationImage &image : report.images) {
            image.weight = float(double(image.weight) / sum);
            report.total_top += double(image.weight * image.fract_top);
        }
    }

    // The time stamp is taken when the report is written, not when the run began.
    const std::string path = MakeFractionationReportPath(controls.folder, platform::Now());
    std::string writeError;
    if (!platform::ReplaceResultFile(path, FormatFractionationReport(report), &writeError)) {
        observer.Failure("Unable to create file: " + path);
        return false;
    }
    observer.OpenReport(path);
    return true;
}
