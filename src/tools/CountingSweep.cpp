/*
 * Runs the counting algorithm over a set of images while one named parameter steps from a start
 * value to a stop value, and logs the counts in a new folder named after the local time.
 * CheckCountingSweep turns the dialog's texts into a CountingSweepRequest and gathers every
 * problem as a message. CountingSweepLevels derives the number of values from the request.
 * RunCountingSweep loads the parameter set, loops over files and values, and collects
 * tab-separated rows, checking the stop flag between steps. WriteCountingSweepLog stores those
 * rows, adding CR LF to each.
 */
#include "tools/CountingSweep.h"

#include "Ostravo/EString.h"
#include "Ostravo/Profile.h"
#include "analysis/CountingAlgo.h"
#include "analysis/CountingAlgoOptions.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "tools/CountingParams.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

std::string Join(const std::string &folder, const std::string &name)
{
    EString joined;
    joined.JoinPath(folder.c_str(), name.c_str());
    return joined.c_str();
}

// Text of a sweep value for the result rows, made by FormatDouble in a 64-character buffer.
std::string ValueText(double value)
{
    char text[64];
    return FormatDouble(value, text);
}

// One log line per stored line: an error text may hold line ends of its own.
std::string OneLine(const std::string &text)
{
    // Trailing CR and LF are dropped, stray CRs are removed and each inner LF becomes CR LF, so
    // "a\r\nb\n" becomes "a\r\nb".
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    std::string out;
    for (char c : line) {
        if (c == '\r')
            continue;
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// value is written only when %lf read something; inf and nan are accepted here.
bool ParseDouble(const std::string &text, double &value)
{
    double parsed = 0.0;
    if (std::sscanf(text.c_str(), "%lf", &parsed) != 1)
        return false;
    value = parsed;
    return true;
}

// Whole steps from start to stop. The quotient is rounded first when it lies within a few ulps of
// a whole number: 0.3 / 0.1 is 2.9999999999999996 in doubles, and the stop value typed by the user
// must not be dropped because of that.
double SweepSteps(double start, double stop, double step)
{
    // Otherwise the quotient is truncated toward zero: start 0, stop 1 and step 0.3 give 3.33, so
    // 3 steps.
    const double quotient = (stop - start) / step;
    const double nearest = std::round(quotient);
    if (std::fabs(quotient - nearest) <= 1e-9 * std::max(1.0, std::fabs(nearest)))
        return nearest;
    return std::trunc(quotient);
}

} // namespace

// Built once on first use and returned by reference.
const std::vector<std::string> &CountingSweepOptionNames()
{
    static const std::vector<std::string> names = {
        "ObjectRadius1",   "ObjectRadius2",   "MFilterThreshold1", "MFilterThreshold2", "MFilterSamples1",
        "MFilterSamples2", "CFilterMinSize1", "CFilterMinSize2",   "CFilterThreshold1", "CFilterThreshold2"};
    return names;
}

// Fills request from the texts and returns every problem found, so an empty result means the sweep
// may run. Number, range, step-count and file checks all run even after an earlier one fails. Only
// a set name that ValidateSetName refuses returns at once, before the parameter file is read. The
// parameter must then read, from an existing set file under kCountingParamsSection, as a number
// other than -1e100.
std::vector<std::string> CheckCountingSweep(const CountingSweepTexts &texts, const std::string &dataFolder,
                                            CountingSweepRequest &request)
{
    std::vector<std::string> messages;
    request.param_name = texts.param_name;

    const struct
    {
        const std::string &text;
        double &target;
        const char *key;
    } numbers[] = {{texts.start, request.start, "StartLevel1"},
                   {texts.stop, request.stop, "StopLevel1"},
                   {texts.step, request.step, "StepLevel1"}};
    for (const auto &number : numbers) {
        if (!ParseDouble(number.text, number.target))
            messages.push_back(std::string(number.key) + " must be a valid floating point number.");
    }
    // The negated comparison also refuses NaN.
    if (!(request.start < request.stop))
        messages.emplace_back("StopLevel1 must be greater than StartLevel1");
    if (!(request.step > 0.0)) {
        messages.emplace_back("StepLevel1 must be greater than zero.");
    } else {
        // Not a number (infinite start and stop) counts as too many steps, as infinity does.
        const double steps = SweepSteps(request.start, request.stop, request.step);
        if (!(steps <= 1000.0))
            messages.emplace_back("Number of steps must be less than or equal to 1000.");
    }

    request.directory = texts.directory;
    request.files = texts.files;
    if (request.files.empty())
        messages.emplace_back("You must select at least one file.");

    // An empty name leaves only the extension, which names no set.
    std::string nameMessage;
    if (texts.set_name.empty()) {
        request.param_set_path = ".counting_params";
    } else if (!ValidateSetName(texts.set_name, nameMessage)) {
        // The name would lead out of the LIB folder: no file is read.
        request.param_set_path.clear();
        messages.push_back(nameMessage);
        return messages;
    } else {
        request.param_set_path = Join(Join(dataFolder, "LIB"), texts.set_name + ".counting_params");
    }
    char value[31] = {0};
    double stored = 0.0;
    // The parameter counts as missing when the read fails, the set file does not exist, the text
    // is not a number or the number equals -1e100.
    if (!Ostravo::E_GetPrivateProfileString(kCountingParamsSection, request.param_name.c_str(), "", value,
                                            sizeof value, request.param_set_path.c_str()) ||
        !platform::FileExists(request.param_set_path) || !ParseDouble(value, stored) || stored == -1e100)
        messages.push_back("Params file does not have parameter: " + request.param_name);
    return messages;
}

// Values in the sweep are steps + 1, so both ends are included: start 1, stop 2 and step 0.25 give
// 4 steps and 5 values. Returns 0 for a step that is not positive or a step count outside 0..1000,
// NaN included.
int32_t CountingSweepLevels(const CountingSweepRequest &request)
{
    if (!(request.step > 0.0))
        return 0;
    const double steps = SweepSteps(request.start, request.stop, request.step);
    if (!(steps >= 0.0 && steps <= 1000.0))
        return 0;
    return int32_t(steps) + 1;
}

// Returns the log lines: first the option comments, then for each readable image a header row and
// one row per value with both counts. A missing or unreadable image gives one line and moves on to
// the next file. A failed count gives an error row for that value. A failed load or parameter set
// ends the run with its message. stop is checked before each file and each value, and the lines
// gathered so far are returned.
std::vector<std::string> RunCountingSweep(const CountingSweepRequest &request,
                                          const std::string &mainSettingsPath, const std::atomic<bool> &stop,
                                          const CountingSweepProgress &progress)
{
    std::vector<std::string> lines;
    const int32_t levels = CountingSweepLevels(request);
    const int32_t files = int32_t(request.files.size());

    CountingAlgoOptions options;
    EString error;
    // The set is loaded once up front, to report a load error and to write the option comments.
    if (!options.LoadFromParamsFile(request.param_set_path.c_str(), mainSettingsPath.c_str(), error)) {
        lines.push_back(OneLine(error.c_str()));
        return lines;
    }
    options.enabled = true;
    options.WriteAsComments(lines, mainSettingsPath.c_str());

    // One CountingBuffers object is passed to every CountingAlgo call of the run.
    CountingBuffers buffers;
    for (int32_t i = 0; i < files && !stop.load(); ++i) {
        const std::string &name = request.files[size_t(i)];
        const std::string path = Join(request.directory, name);
        if (!platform::FileExists(path)) {
            lines.push_back("Image does not exist\t" + path);
            continue;
        }
        cv::Mat image;
        try {
            image = platform::ReadImageFile(path, cv::IMREAD_ANYDEPTH);
        } catch (const cv::Exception &) {
            image.release();
        }
        // A file that is not an image reads as nothing: it is reported, never counted as empty.
        if (image.empty()) {
            lines.push_back("Problem trying to load image: " + path);
            continue;
        }

        // Each file reloads the set into fresh options, so the value set last for the previous
        // file does not carry over; the error of this load is discarded.
        CountingAlgoOptions levelOptions;
        EString ignored;
        levelOptions.LoadFromParamsFile(request.param_set_path.c_str(), mainSettingsPath.c_str(), ignored);
        levelOptions.enabled = true;
        lines.emplace_back("File\tParam\tValue\tCount1\tCount2");
        for (int32_t j = 0; j < levels && !stop.load(); ++j) {
            // Computed from j rather than by adding step again and again, so rounding does not
            // pile up over the levels.
            const double value = double(j) * request.step + request.start;
            EString setError;
            if (!levelOptions.SetParamByName(request.param_name.c_str(), value, setError)) {
                lines.push_back(OneLine(setError.c_str()));
                return lines;
            }
            // progress receives 1-based file and level numbers with their totals, before each
            // count.
            if (progress)
                progress(i + 1, files, j + 1, levels);
            std::vector<std::vector<CellDetection>> detections;
            EString countError;
            if (!CountingAlgo(image, levelOptions, detections, nullptr, &countError, &buffers)) {
                // The row keeps its file, option and value, and says why it holds no counts.
                std::string reason = OneLine(countError.c_str());
                for (char &c : reason)
                    if (c == '\r' || c == '\n' || c == '\t')
                        c = ' ';
                lines.push_back(name + "\t" + request.param_name + "\t" + ValueText(value) +
                                "\tCountingAlgo() Error for image " + path + ": " + reason);
                continue;
            }
            // Pads to two types, so both counts can be read when fewer vectors come back; a
            // missing type shows 0.
            detections.resize(2);
            char counts[48];
            std::snprintf(counts, sizeof counts, "\t%ld\t%ld", long(detections[0].size()),
                          long(detections[1].size()));
            lines.push_back(name + "\t" + request.param_name + "\t" + ValueText(value) + counts);
        }
    }
    return lines;
}

// AlgoIterTool_ followed by year, month and day, an underscore, then hour, minute and second,
// zero-padded to 4 and 2 digits.
std::string CountingSweepFolderName(const std::string &directory, const platform::LocalTime &time)
{
    char name[64];
    std::snprintf(name, sizeof name, "AlgoIterTool_%04u%02u%02u_%02u%02u%02u", unsigned(time.year),
                  unsigned(time.month), unsigned(time.day), unsigned(time.hour), unsigned(time.minute),
                  unsigned(time.second));
    return Join(directory, name);
}

// Makes a fresh output folder and writes the log into it: a computer-name comment first, then each
// line ending in CR LF. When the time-stamped name is taken, base_2 through base_999 are tried;
// any other creation error stops at once. logPath is set before the write, so it names the
// intended file even when the write fails.
bool WriteCountingSweepLog(const std::string &directory, const platform::LocalTime &time,
                           const std::string &computerName, const std::vector<std::string> &lines,
                           std::string &logPath, std::string &error)
{
    const std::string base = CountingSweepFolderName(directory, time);
    std::string folder = base;
    platform::ClosingFd made;
    for (int n = 2; n <= 1000; ++n) {
        // Made through its parent and written through its own descriptor: whatever someone else puts
        // at the name, or in the folder, is never taken for it nor written through.
        made = platform::ClosingFd(platform::MakeOwnFolder(folder));
        if (made.get() >= 0)
            break;
        // Only a name that is taken already (another sweep's folder) is worth another try.
        if (errno != EEXIST)
            break;
        folder = base + "_" + std::to_string(n);
    }
    // The message names the base folder, not the last name tried.
    if (made.get() < 0) {
        error = "Can't create output directory: " + base;
        return false;
    }

    logPath = Join(folder, "AlgoIteratorTool.log");
    std::string text = "# ComputerName=" + computerName + "\r\n";
    for (const std::string &line : lines)
        text += line + "\r\n";
    std::string why;
    if (!platform::WriteFileInFolder(made.get(), "AlgoIteratorTool.log", logPath, text, false, &why)) {
        error = "Can't create ouput file for AlgoIteratorTool run: " + logPath + " (" + why + ")";
        return false;
    }
    return true;
}
