/*
 * Runs a projection analysis over a folder's images and writes its results into a new run folder
 * named after the start time. BatchRun::Steps does the work in a fixed order: it builds a baseline
 * from the background images, reads the magnet rows and the pixel scale from the experiment
 * settings, makes the run folder and keeps it open by descriptor, then measures and analyses each
 * image. Every result line is collected in memory, and the Analysis file and the two profile files
 * are written only at the end. Errors go to the observer's Failure, and an abandon flag is checked
 * before the first image and before each later one.
 */
#include "tools/projection/ProjectionBatchRun.h"

#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileValues.h"
#include "Ostravo/TextFormat.h"
#include "analysis/ImageAnalysisRun.h"
#include "analysis/ImageLogFileData.h"
#include "app/AppServices.h"
#include "app/PlexorinApp.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/SystemInfo.h"

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

std::string Join(const std::string &folder, const std::string &name)
{
    EString joined;
    joined.JoinPath(folder.c_str(), name.c_str());
    return joined.c_str();
}

// Used to name the result files after the first image, and each fit file after its own image.
std::string BaseName(const std::string &file)
{
    EString name;
    name.SplitPath(file.c_str(), 0, 1, 0);
    return name.c_str();
}

// The last-write time of a file in local time; all zero when it cannot be read.
struct FileTime
{
    // The zeros are what a failed stat or time conversion leaves, so that image's Analysis line
    // shows 0000/00/00 00:00:00.
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Converts the stat modification time to local calendar fields: tm_year counts from 1900 and
// tm_mon from 0, so a tm_mon of 0 gives month 1.
FileTime LastWriteTime(const std::string &path)
{
    FileTime result;
    struct stat info
    {
    };
    if (::stat(platform::NormalizePath(path).c_str(), &info) != 0)
        return result;
    std::tm local{};
    const time_t seconds = info.st_mtime;
    if (localtime_r(&seconds, &local) == nullptr)
        return result;
    result.year = unsigned(local.tm_year + 1900);
    result.month = unsigned(local.tm_mon + 1);
    result.day = unsigned(local.tm_mday);
    result.hour = unsigned(local.tm_hour);
    result.minute = unsigned(local.tm_min);
    result.second = unsigned(local.tm_sec);
    return result;
}

// A text file with CR LF line ends, name in the open run folder dir (path names it in texts); false
// when it cannot be written whole.
bool WriteLines(int dir, const std::string &name, const std::string &path,
                const std::vector<std::string> &lines)
{
    // Every line ends in CR LF, the last one too.
    std::string bytes;
    for (const std::string &line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return platform::WriteFileInFolder(dir, name, path, bytes, false);
}

// One image's row and column profiles; empty when the region does not lie inside the image.
struct ImageProfiles
{
    // rows holds the vertical profile and columns the horizontal one. exists is set only when
    // MeasureRegion succeeded for the image.
    std::vector<int32_t> rows, columns;
    bool exists = false;
};

// One run. It holds references to the inputs and the observer, so both must outlive it. m_params
// is a copy, so the baseline and scale filled in here never change the caller's parameters.
class BatchRun
{
  public:
    BatchRun(const ProjectionBatchInputs &inputs, ProjectionBatchObserver &observer,
             const platform::LocalTime &start)
        : m_in(inputs), m_observer(observer), m_start(start), m_params(inputs.params)
    {
    }

    // The status is cleared however Steps ends, so a stale "n of m" never stays shown.
    bool Run()
    {
        const bool done = Steps();
        m_observer.Status("");
        return done;
    }

  private:
    // Returns false so that a step can end with return Fail(...). logged is passed on to the
    // observer.
    bool Fail(const std::string &message, bool logged = true)
    {
        m_observer.Failure(message, logged);
        return false;
    }

    // A null abandon pointer means the run cannot be abandoned.
    bool Abandoned() const { return m_in.abandon != nullptr && m_in.abandon->load(); }

    // The exit has abandoned the run: nobody is left to read a message, so the error log says what
    // was left unfinished. False, as a failed run.
    bool Abandon(const std::string &unfinished) const
    {
        LogError("ProjectionBatchRun", __LINE__,
                 "RunProjectionBatch() - the projection run of " + m_in.folder +
                     " was abandoned at the exit " + unfinished);
        return false;
    }

    // Only meaningful after Steps has read m_upper and m_lower; both are -1 until then.
    double Fraction(double y) const { return MagnetHeightFraction(y, m_upper, m_lower); }
    double LP(double fraction) const { return LPValueOfHeight(m_in.lp_curve, fraction); }

    // The order matters: the magnet rows must be read and checked before any image, because every
    // peak and profile value is a fraction of the gap between them.
    bool Steps()
    {
        const int32_t left = m_params.left, top = m_params.top, right = m_params.right,
                      bottom = m_params.bottom;

        // A missing background is reported as logged, a missing image list as not logged.
        if (m_in.background_paths.empty())
            return Fail("Must select one or more backgroud images.");
        // The files are named after the first image: a run without images has no name for them.
        if (m_in.images.empty())
            return Fail("You must select at least one image.", false);

        m_observer.Status("Computing baseline.");
        std::vector<int32_t> baseline, means;
        EString error;
        // means receives one average intensity per background image, for the header rows below.
        if (!ComputeBaselineProjection(m_in.background_paths, m_params, baseline, error, &means))
            return Fail(error.c_str());
        // Stored in m_params so that each AnalyzeProjection call below uses it.
        m_params.baseline = baseline;
        if (Abandoned())
            return Abandon("after its baseline, before its first image; no run folder was made");

        const EString settings = GetExperimentSettingsIniPath(EString(m_in.folder.c_str()));
        // Not found, the name searched for is said: the file in the image folder (or the one above).
        if (!settings.IsNonEmpty() || !platform::FileExists(settings.c_str()))
            return Fail(FormatText("Missing file: %s (nor in the folder above it)",
                                   Join(m_in.folder, "ExperimentSettings.ini").c_str()));
        // -1 marks a missing key; those checks come after the parameters are validated.
        m_upper = Ostravo::ReadProfileInt("CalibrationSettings", "UpperMagnet", -1, settings.c_str(), 64);
        m_lower = Ostravo::ReadProfileInt("CalibrationSettings", "LowerMagnet", -1, settings.c_str(), 64);
        char scaleText[64] = {0};
        Ostravo::E_GetPrivateProfileString("CalibrationSettings", "image_pixels_per_mm", "", scaleText,
                                           sizeof scaleText, settings.c_str());
        double scale = 0.0;
        // An empty or non-numeric value fails sscanf; a scale of zero is rejected as well.
        if (std::sscanf(scaleText, "%lf", &scale) != 1 || scale == 0.0)
            return Fail(FormatText("Missing or invalid CalibrationSettings] image_pixels_per_mm in file: %s",
                                   settings.c_str()));
        // The scale goes into m_params before validation, so the validator sees the run's full
        // parameter set.
        m_params.PixelsPerMM = scale;
        if (!ValidateProjectionParams(m_params, error))
            return Fail(error.c_str());
        if (m_upper == -1)
            return Fail(
                FormatText("missing [CalibrationSettings] UpperMagnet from file %s", settings.c_str()));
        if (m_lower == -1)
            return Fail(
                FormatText("missing [CalibrationSettings] LowerMagnet from file %s", settings.c_str()));
        // Every height is measured against the gap between the two rows: equal rows leave none.
        if (m_upper == m_lower)
            return Fail(FormatText("[CalibrationSettings] UpperMagnet and LowerMagnet must not be equal "
                                   "(both %ld) in file %s",
                                   long(m_upper), settings.c_str()));

        std::vector<std::string> lines;
        lines.push_back(
            FormatText("#%s_Version=%s", theApp.m_product_name.c_str(), theApp.m_version.c_str()));
        lines.push_back(FormatText("# ComputerName=%s", platform::ComputerName().c_str()));
        lines.push_back(FormatText("#image_directory=%s", m_in.folder.c_str()));
        ImageLogFileData log;
        EString logError;
        // A log that cannot be loaded does not stop the run; its error is recorded in the file
        // instead.
        if (log.Load(m_in.folder.c_str(), logError))
            lines.push_back(FormatText("#image_log_used=%s", log.log_path.c_str()));
        else
            lines.push_back(FormatText("#error_loading_image_log_file_data=%s", logError.c_str()));
        // Called whether or not the load succeeded.
        m_observer.CaptureLog(log.log_path.c_str());
        lines.push_back("# **** Magnet elevations in vertical pixels ****");
        lines.push_back(FormatText("#lower_magnet=%ld", long(m_lower)));
        lines.push_back(FormatText("#upper_magnet=%ld", long(m_upper)));

        // Made and proven the run's own, and held by its descriptor from then on: every file of the run
        // goes through it, so one who may rename entries in the image folder cannot swap his own
        // folder in for the run's between two writes.
        const std::string runFolder = MakeProjectionRunFolder(m_in.folder, m_start);
        const platform::ClosingFd runDir(platform::MakeOwnFolder(runFolder));
        // A negative descriptor means the folder could not be made or proven; nothing has been
        // written yet.
        if (runDir.get() < 0)
            return Fail(FormatText("Unable to create directory: %s", runFolder.c_str()), false);

        // Copies the LP curve and parameter files into the run folder and appends their names to
        // the header.
        WriteRunInputsHeader(m_in, lines, runDir.get(), runFolder);
        WriteProjectionParamsComments(m_params, lines);
        lines.push_back(FormatText("#nbg_images=%ld", long(m_in.background_paths.size())));
        lines.push_back("ImageFile\tAvgIntensity");
        for (size_t i = 0; i < m_in.background_paths.size(); ++i) {
            EString name;
            name.SplitPath(m_in.background_paths[i].c_str(), 0, 1, 1);
            // A background without a matching mean is written as 0.
            lines.push_back(FormatText("#%s\t%ld", name.c_str(), long(i < means.size() ? means[i] : 0)));
        }

        const long count = long(m_in.images.size());
        // One entry per input image, so index i stays aligned with m_in.images even for images
        // that are skipped.
        std::vector<ImageProfiles> profiles(m_in.images.size());
        long analysed = 0;
        for (size_t i = 0; i < m_in.images.size(); ++i) {
            // Nothing has been written to the run folder yet at this point, so abandoning leaves
            // it without the result files named here.
            if (Abandoned()) {
                const std::string first = BaseName(m_in.images.front());
                return Abandon(FormatText("after %ld of %ld images; its result files %s.Analysis.txt, "
                                          "%s.[vert_proj].txt and %s.[horz_proj].txt were not written in %s",
                                          long(i), count, first.c_str(), first.c_str(), first.c_str(),
                                          runFolder.c_str()));
            }
            const std::string &name = m_in.images[i];
            m_observer.Status(FormatText("%ld of %ld", long(i + 1), count));
            const std::string path = Join(m_in.folder, name);
            // IMREAD_ANYDEPTH keeps the file's bit depth instead of converting to 8 bits. An
            // unreadable image gets a line in the file and no data row, and it is not counted in
            // analysed.
            const cv::Mat image = platform::ReadImageFile(platform::NormalizePath(path), cv::IMREAD_ANYDEPTH);
            if (image.empty()) {
                lines.push_back(FormatText("Problem trying to load image: %s", path.c_str()));
                continue;
            }
            RegionMeasures measures;
            double mean = 0.0, median = 0.0, pct10 = 0.0;
            // The levels {0.5, 0.1} give the median and the 10th percentile. When MeasureRegion
            // fails, the same three statistics are computed directly and the image has no
            // profiles.
            if (MeasureRegion(image, left, top, right, bottom, nullptr, {0.5, 0.1}, measures)) {
                profiles[i].rows = measures.vertical;
                profiles[i].columns = measures.horizontal;
                profiles[i].exists = true;
                mean = measures.mean;
                median = measures.levels[0];
                pct10 = measures.levels[1];
            } else {
                mean = RoiMeanIntensity(image, left, top, right, bottom);
                std::vector<double> levels(2, 0.0);
                RoiPercentiles(image, left, top, right, bottom, {0.5, 0.1}, levels);
                median = levels[0];
                pct10 = levels[1];
            }

            std::vector<ProjectionPeak> peaks;
            int64_t elapsedMs = 0;
            EString analysisError;
            // Written through runDir into the run folder, one per image.
            const std::string fitFile = Join(runFolder, BaseName(name) + ".[smoothed_vert_proj].txt");
            if (!AnalyzeProjection(image, m_params, peaks, elapsedMs, analysisError, nullptr, fitFile.c_str(),
                                   runDir.get())) {
                lines.push_back(analysisError.c_str());
                // The image's profiles, already stored, still go into the profile files.
                continue;
            }
            const FileTime t = LastWriteTime(path);
            // analysed counts successful images and is written as frame_idx. The first success
            // sets the log's reference image and writes the column header, sized by that image's
            // peak count.
            if (++analysed == 1) {
                if (log.RowCount() > 0) {
                    EString referenceError;
                    if (!log.SetFirstFileName(name.c_str(), referenceError))
                        lines.push_back(
                            FormatText("#error_loading_image_log_file_data=%s", referenceError.c_str()));
                }
                lines.push_back(ColumnHeader(peaks.size()));
            }
            PumpValues pumps;
            // Also fills pumps with the speeds and volumes written below.
            const double minutes = log.GetElapsedMinutes(name.c_str(), &pumps);
            // Peaks in ascending centre, so column k holds the k-th peak counted from the region's
            // top.
            std::sort(peaks.begin(), peaks.end(),
                      [](const ProjectionPeak &a, const ProjectionPeak &b) { return a.centre < b.centre; });
            // The column order must match ColumnHeader: name, elapsed minutes, modify time, frame
            // index, three intensities, four pump values, then seven columns per peak.
            std::string line =
                FormatText("%s\t%4.2lf\t%04u/%02u/%02u %02u:%02u:%02u\t%ld\t", name.c_str(), minutes, t.year,
                           t.month, t.day, t.hour, t.minute, t.second, analysed);
            line += FormatText("%3.1lf\t%3.1lf\t%3.1lf", mean, median, pct10);
            line +=
                FormatText("\t%3.1f\t%3.1f\t%4.2f\t%4.2f", double(pumps.pump1_speed),
                           double(pumps.pump2_speed), double(pumps.pump1_volume), double(pumps.pump2_volume));
            for (const ProjectionPeak &peak : peaks)
                line += PeakColumns(peak);
            lines.push_back(line);
        }

        // Runs even when no image succeeded; a profile file that fails makes the result false but
        // does not stop the Analysis file.
        bool written = WriteProfiles(runDir.get(), runFolder, profiles);

        // Named after the first image whether or not that image loaded.
        const std::string analysisName = BaseName(m_in.images.front()) + ".Analysis.txt";
        const std::string analysisPath = Join(runFolder, analysisName);
        lines.insert(lines.begin(), FormatText("# ComputerName=%s", platform::ComputerName().c_str()));
        if (!WriteLines(runDir.get(), analysisName, analysisPath, lines)) {
            Fail(FormatText("Can't create ouput file for analysis run: %s", analysisPath.c_str()));
            return false;
        }
        // Opened only when the Analysis file was written; the return value still reflects the
        // profile files.
        if (m_in.open_summary)
            m_observer.OpenSummary(analysisPath);
        return written;
    }

    // Eleven fixed columns, then seven per peak numbered from 1: two peaks give 25 columns.
    static std::string ColumnHeader(size_t peakCount)
    {
        std::string header = "image\tElapsedMin\tImageModifyTime\tframe_idx\t"
                             "MeanIntROI\tMedianIntROI\tPct10IntROI\tPump1SpeeULpMin\tPump2SpeedULpMin\t"
                             "Pump1VolUL\tPump2VolUL";
        for (long k = 1; k <= long(peakCount); ++k)
            header +=
                FormatText("\tPeakAmplitude[%ld]\tWidth[%ld]\tPeakCenterLocation[%ld]\tPeakCenterLP[%ld]"
                           "\tPeakWidthLP[%ld]\tFitError[%ld]\tComputationError[%ld]",
                           k, k, k, k, k, k, k);
        return header;
    }

    // Converts a fit in region coordinates into file columns. Example: top 100, bottom 299 (height
    // 200), centre 0.25 gives row 150. With upper 100 and lower 500 that row is at fraction
    // (500-150)/400 = 0.875. The width scales stdev by the region's share of the magnet gap, and
    // widthLP scales it by the LP span between the region's top and bottom.
    std::string PeakColumns(const ProjectionPeak &peak) const
    {
        const double top = m_params.top, bottom = m_params.bottom;
        const double gap = double(m_lower - m_upper);
        const double height = bottom - top + 1.0;
        const double width = (bottom - top) / gap * 2.0 * peak.stdev;
        const double location = Fraction(top + height * peak.centre);
        const double widthLP = std::fabs(LP(Fraction(top)) - LP(Fraction(bottom))) * 2.0 * peak.stdev;
        // A value out of range (a fit that needed data beyond the region) is written as -1.
        return FormatText("\t%5.3lf\t%9.8lf\t%5.3lf\t%4.2lf\t%4.2lf\t%9.8lf\t%s",
                          FitValueForFile(peak.amplitude), FitValueForFile(width), FitValueForFile(location),
                          FitValueForFile(LP(location)), FitValueForFile(widthLP),
                          FitValueForFile(peak.fit_error), peak.edge ? "TRUE" : "FALSE");
    }

    // The names line lists every input image after first, including images that did not load.
    std::vector<std::string> ProfileHeader(const char *first) const
    {
        std::vector<std::string> lines;
        lines.push_back(
            FormatText("#%s_Version=%s", theApp.m_product_name.c_str(), theApp.m_version.c_str()));
        lines.push_back(FormatText("# ComputerName=%s", platform::ComputerName().c_str()));
        std::string names = first;
        for (const std::string &image : m_in.images)
            names += "\t" + image;
        lines.push_back(names);
        return lines;
    }

    // The row and column profile files; a file that cannot be written is reported like the
    // Analysis file and the run goes on.
    bool WriteProfiles(int runDir, const std::string &runFolder, const std::vector<ImageProfiles> &profiles)
    {
        const std::string first = BaseName(m_in.images.front());
        // The first image's profile sets the row and column counts. If that image has no profiles,
        // both files hold only their headers.
        const ImageProfiles &lead = profiles.front();

        std::vector<std::string> vertical = ProfileHeader("iy_row\ty_fract\ty_mm\ty_ROI_fract\tLP");
        const size_t rows = lead.exists ? lead.rows.size() : 0;
        for (size_t j = 0; j < rows; ++j) {
            // y is the absolute image row. y_mm scales its fraction by the curve's magnet gap, and
            // y_ROI_fract is its position within the region: row j of 200 gives j/200.
            const long y = long(m_params.top) + long(j);
            const double f = Fraction(double(y));
            std::string line = FormatText("%ld\t%6.4lf\t%6.4lf\t%6.4lf\t%4.2lf", y, f,
                                          f * m_in.lp_curve.mag_gap, double(j) / double(rows), LP(f));
            // Only images whose profile exists and reaches row j add a value.
            for (const ImageProfiles &p : profiles)
                if (p.exists && j < p.rows.size())
                    line += FormatText("\t%ld", long(p.rows[j]));
            vertical.push_back(line);
        }

        std::vector<std::string> horizontal = ProfileHeader("ix");
        const size_t columns = lead.exists ? lead.columns.size() : 0;
        for (size_t j = 0; j < columns; ++j) {
            std::string line = FormatText("%ld", long(m_params.left) + long(j));
            for (const ImageProfiles &p : profiles)
                if (p.exists && j < p.columns.size())
                    line += FormatText("\t%ld", long(p.columns[j]));
            horizontal.push_back(line);
        }

        bool written = true;
        const std::pair<const char *, const std::vector<std::string> *> files[] = {
            {".[vert_proj].txt", &vertical}, {".[horz_proj].txt", &horizontal}};
        // Both files are tried even when the first one fails, and each failure is reported
        // separately.
        for (const auto &[suffix, text] : files) {
            const std::string path = Join(runFolder, first + suffix);
            if (!WriteLines(runDir, first + suffix, path, *text)) {
                Fail(FormatText("Can't create ouput file for analysis run: %s", path.c_str()));
                written = false;
            }
        }
        return written;
    }

    // References, as noted for the class.
    const ProjectionBatchInputs &m_in;
    ProjectionBatchObserver &m_observer;
    platform::LocalTime m_start;
    ProjectionAnalysisParams m_params;
    int32_t m_upper = -1;
    int32_t m_lower = -1;
};

} // namespace

// 1 at the upper magnet row and 0 at the lower one: with upper 100 and lower 500, y 300 gives
// (500-300)/400 = 0.5. Equal rows would divide by zero, and Steps rejects them.
double MagnetHeightFraction(double y, int32_t upper, int32_t lower)
{
    return (double(lower) - y) / double(lower - upper);
}

// A subfolder named year, month and day, a dash, hour and minute, a dash, then seconds, each field
// zero-padded.
std::string MakeProjectionRunFolder(const std::string &folder, const platform::LocalTime &t)
{
    return Join(folder,
                FormatText("%04u%02u%02u-%02u%02u-%02u", unsigned(t.year), unsigned(t.month), unsigned(t.day),
                           unsigned(t.hour), unsigned(t.minute), unsigned(t.second)));
}

namespace {

// Copies the file from into the open run folder runDir as name: read, then written whole through the
// descriptor. A failed copy is not reported.
void CopyIntoRunFolder(const std::string &from, int runDir, const std::string &runFolder,
                       const std::string &name)
{
    std::string bytes;
    if (platform::ReadWholeFile(from, bytes))
        platform::WriteFileInFolder(runDir, name, Join(runFolder, name), bytes, false);
}

} // namespace

// Copy failures are silent, and the header lines are added even when a name is empty. Always
// returns true.
bool WriteRunInputsHeader(const ProjectionBatchInputs &inputs, std::vector<std::string> &lines, int runDir,
                          const std::string &runFolder)
{
    if (!inputs.lp_curve_name.empty()) {
        const std::string file = inputs.lp_curve_name + ".LP_curve_params";
        // Copied under the same name as in the library folder.
        CopyIntoRunFolder(Join(inputs.lib_folder, file), runDir, runFolder, file);
    }
    lines.push_back("#LP_curve=" + inputs.lp_curve_name);
    if (!inputs.params_name.empty()) {
        const std::string file = inputs.params_name + ".PA_params";
        // The set may be stored as .pa_params: it is found ignoring case, copied under the name above.
        std::string from = platform::FindFileIgnoringCase(inputs.lib_folder, file);
        if (from.empty())
            from = Join(inputs.lib_folder, file);
        CopyIntoRunFolder(from, runDir, runFolder, file);
    }
    lines.push_back("#Projection Analysis params file=" + inputs.params_name);
    lines.push_back("#Gd_conc=" + inputs.gd_conc_text);
    return true;
}

// start names the run folder, so the caller decides which time the folder carries.
bool RunProjectionBatch(const ProjectionBatchInputs &inputs, ProjectionBatchObserver &observer,
                        const platform::LocalTime &start)
{
    BatchRun run(inputs, observer, start);
    return run.Run();
}
