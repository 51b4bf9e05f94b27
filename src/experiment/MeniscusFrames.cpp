#include "experiment/MeniscusFrames.h"

#include "Ostravo/LogError.h"
#include "app/PlexorinApp.h"
#include "experiment/AnalysisNotes.h"
#include "experiment/ImageUtilities.h"
#include "experiment/SearchedFrames.h"
#include "experiment/TemplateUsability.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/ImageHeader.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What each step could not do, before the reason (which names the file).
constexpr const char *kLeadPrefix = "The lead meniscus search failed: ";
constexpr const char *kTrailPrefix = "The trail meniscus search failed: ";
constexpr const char *kSplitPrefix = "The split line cannot be placed: ";
constexpr const char *kShiftPrefix = "The sample's displacement per frame cannot be measured: ";
// A template matches a frame where it scores above these.
constexpr double kLeadThreshold = 0.6;
constexpr double kTrailThreshold = 0.65;

// Said where it happens (the error log) and to whoever started the analysis.
void Tell(const std::string &text)
{
    LogError(__FILE__, __LINE__, text);
    TellAnalysisCaller(text);
}

// The template halved as it is matched, and shrunk further to a frame of frame_rows when it is taller
// (keeping its shape); false, leaving half as halved, when that would leave fewer than 2 x 2 pixels.
bool HalveAndFitTemplate(const cv::Mat &image, int frame_rows, cv::Mat &half)
{
    cv::resize(image, half, cv::Size(image.cols / 2, image.rows / 2), 0, 0, cv::INTER_LINEAR);
    if (frame_rows >= half.rows)
        return true;
    const int width = static_cast<int>(static_cast<float>(frame_rows) / static_cast<float>(half.rows) *
                                       static_cast<float>(half.cols));
    if (width < 2 || frame_rows < 2)
        return false;
    cv::Mat fitted;
    cv::resize(half, fitted, cv::Size(width, frame_rows), 0, 0, cv::INTER_LINEAR);
    half = fitted;
    return true;
}

// What a search's matching needs of its templates: a score above threshold in a frame of the
// experiment's channel rows at half size, for each of frames frames.
struct SearchMatching
{
    cv::Size frame; // a prepared frame
    double threshold = 0.0;
    int frames = 0;
};

SearchMatching MatchingOf(const ExperimentData &experiment, int scale, double threshold, int frames)
{
    SearchMatching m;
    m.frame = cv::Size(std::max(experiment.m_image_width, 0) / scale,
                       std::max(experiment.m_lower_channel_end - experiment.m_upper_channel, 0) / scale);
    m.threshold = threshold;
    m.frames = frames;
    return m;
}

// Why a decoded template cannot measure a meniscus, or empty when it can (or could not be read at
// all, which the search reports as the failure it is). It is judged as it is matched: halved, and
// fitted to the channel's rows where it is taller (channel rows too close for that are the
// search's failure, naming them; the template is then judged at half size).
std::string UnusableTemplate(const cv::Mat &image, const SearchMatching &search)
{
    if (image.empty())
        return "";
    const std::string size = std::to_string(image.cols) + " x " + std::to_string(image.rows) + " pixels";
    if (image.cols < 2 || image.rows < 2)
        return "it is " + size + ", too small to match at half size";
    cv::Mat matched;
    HalveAndFitTemplate(image, search.frame.height, matched);
    TemplateMatching matching;
    matching.threshold = search.threshold;
    matching.placings = static_cast<double>(std::max(search.frame.width - matched.cols + 1, 1)) *
                        static_cast<double>(std::max(search.frame.height - matched.rows + 1, 1)) *
                        static_cast<double>(std::max(search.frames, 1));
    matching.form =
        matched.rows == image.rows / 2 ? "at half size" : "at half size and fitted to the channel";
    matching.what = "a meniscus";
    return TemplateCannotMeasure(matched, matching);
}

// The PNG files of a template folder that can be matched, full paths in name order, with each
// decoded as 8-bit grey in decoded (empty where it cannot be read); each one that cannot measure a
// meniscus in the search is said with its reason (the search's notes) and left out. A template is
// a small part of a frame: one whose header says it holds more pixels than a frame of the
// experiment is not decoded (a small file can inflate to gigabytes, for every analysis). A file
// whose header tells no size is left to the decoder, which refuses what is no image.
std::vector<std::string> TemplateFiles(const std::string &folder, const ExperimentData &experiment,
                                       const SearchMatching &search, std::vector<std::string> &not_used,
                                       std::vector<cv::Mat> &decoded)
{
    std::vector<std::string> files;
    const cv::Size frame = experiment.FrameSize();
    const uint64_t framePixels =
        static_cast<uint64_t>(std::max(frame.width, 0)) * static_cast<uint64_t>(std::max(frame.height, 0));
    for (const platform::DirEntry &entry : platform::ListFolder(folder, "*.png")) {
        if (entry.isFolder)
            continue;
        const std::string path = folder + entry.name;
        uint32_t width = 0, height = 0;
        std::string why;
        cv::Mat image;
        if (platform::ReadImageHeaderSize(path, width, height) == platform::ImageHeaderSize::Known &&
            static_cast<uint64_t>(width) * height > framePixels) {
            why = TemplateLargerThanFrameReason(width, height, frame);
        } else {
            image = platform::ReadImageFile(path, cv::IMREAD_GRAYSCALE);
            why = UnusableTemplate(image, search);
        }
        if (!why.empty()) {
            const std::string text = "The meniscus template " + path + " is not used: " + why + ".";
            Tell(text);
            not_used.push_back(text);
            continue;
        }
        files.push_back(path);
        decoded.push_back(image);
    }
    return files;
}

// The brightfield image of record run_index of the run, as a user finds it.
std::string RunImagePath(const std::string &folder, const ExperimentData &experiment, int run_index)
{
    EString path;
    MakeExperimentImagePath(
        EString(folder.c_str()),
        EString(
            experiment.m_selected_run[static_cast<size_t>(run_index)].images.brightfield.file_name.c_str()),
        path);
    return path.c_str();
}

std::string TemplateFolder(const char *name)
{
    return theApp.m_data_directory + "/Templates/" + name + "/";
}

// A template folder without templates it can use finds no meniscus in any frame: the analysis
// goes on without one, and says why.
void TellWhenEmpty(const MeniscusSearch &search, const char *which, const char *what)
{
    if (search.template_files.empty())
        Tell(std::string("The ") + which + " meniscus template folder " + search.template_folder +
             (search.templates_not_used.empty() ? " holds no template (*.png): "
                                                : " holds no template that can be used: ") +
             what);
}

// The brightfield image of a record as 8-bit grey, cut to the channel rows and shrunk by scale.
// Throws (as the image library does) when it cannot be read, is not of the experiment's size (told
// by its header before it is decoded) or the rows lie outside it. With keep, a 16-bit grey PNG
// frame is decoded at its own depth, only as far as the rows keep needs, into deep; the grey
// matched in is the same.
cv::Mat PrepareFrame(const std::string &folder, const ExperimentData &experiment,
                     const CaptureLogRecord &record, int scale, const SearchedFrames *keep, cv::Mat &deep)
{
    EString path;
    MakeExperimentImagePath(EString(folder.c_str()), EString(record.images.brightfield.file_name.c_str()),
                            path);
    std::string wrongSize;
    if (!CheckFrameHeader(path.c_str(), experiment.FrameSize(), &wrongSize))
        throw std::runtime_error(wrongSize);
    const int top = experiment.m_upper_channel, end = experiment.m_lower_channel_end;
    cv::Mat image;
    deep.release();
    int rows = 0;
    bool otherKind = true;
    if (keep)
        deep = platform::ReadGrey16Rows(path.c_str(), std::max(keep->RowsNeeded(), std::max(end, 1)), rows,
                                        otherKind);
    if (otherKind) {
        image = platform::ReadImageFile(path.c_str(), cv::IMREAD_GRAYSCALE);
        rows = image.rows;
    } else {
        image = deep;
    }
    if (image.empty())
        throw std::runtime_error(std::string("cannot read the image ") + path.c_str());
    if (!CheckFrameSize(cv::Size(image.cols, rows), path.c_str(), experiment.FrameSize(), &wrongSize))
        throw std::runtime_error(wrongSize);
    if (top < 0 || end > rows || top >= end)
        throw std::runtime_error("the channel rows " + std::to_string(top) + " to " + std::to_string(end) +
                                 " do not lie in the " + std::to_string(rows) + " rows of " + path.c_str());
    cv::Mat channel = image.rowRange(top, end);
    if (!deep.empty() && scale == 2)
        return HalveHighBytes(channel);
    if (!deep.empty())
        channel = platform::HighBytes(channel);
    cv::Mat shrunk;
    cv::resize(channel, shrunk, cv::Size(image.cols / scale, (end - top) / scale), 0, 0, cv::INTER_LINEAR);
    return shrunk;
}

// A template as 8-bit grey at half size, shrunk further to the frame's height when it is taller;
// image is the template decoded already, or empty to read it from path. Channel rows so close that
// the shrunk template keeps fewer than 2 x 2 pixels leave nothing to match: refused, naming them.
cv::Mat PrepareTemplate(const std::string &path, cv::Mat image, const cv::Mat &frame,
                        const ExperimentData &experiment)
{
    if (image.empty())
        image = platform::ReadImageFile(path, cv::IMREAD_GRAYSCALE);
    if (image.empty() || image.cols < 2 || image.rows < 2)
        throw std::runtime_error("cannot read the template " + path);
    cv::Mat half;
    if (!HalveAndFitTemplate(image, frame.rows, half)) {
        const int width = static_cast<int>(static_cast<float>(frame.rows) / static_cast<float>(half.rows) *
                                           static_cast<float>(half.cols));
        throw std::runtime_error(
            "the channel rows [Cartridge] CartridgeUpperChannel=" +
            std::to_string(experiment.m_upper_channel) +
            " and CartridgeLowerChannel=" + std::to_string(experiment.m_lower_channel_end - 1) + " in " +
            experiment.m_settings_path + " are too close to match the template " + path +
            ": fitted to the channel's " + std::to_string(frame.rows) + " rows at half size it would be " +
            std::to_string(width) + " x " + std::to_string(frame.rows) + " pixels, fewer than 2 x 2");
    }
    return half;
}

// The templates of one search, each prepared once for the frames' height and shared by the frames
// matched on every thread: the first frame to need one prepares it while the others wait, so each
// template file is read once a search, however the frames' threads run. A template that cannot be
// read is tried again by each frame that reaches it, as if nothing were kept.
class PreparedTemplates
{
  public:
    PreparedTemplates(const std::vector<std::string> &files, const std::vector<cv::Mat> &decoded,
                      const ExperimentData &experiment)
        : m_files(files), m_decoded(decoded), m_experiment(experiment), m_kept(files.size())
    {
    }

    size_t Count() const { return m_files.size(); }

    cv::Mat Get(size_t index, const cv::Mat &frame)
    {
        Kept &kept = m_kept[index];
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!kept.image.empty() && kept.frame_rows == frame.rows)
            return kept.image;
        cv::Mat image = PrepareTemplate(
            m_files[index], index < m_decoded.size() ? m_decoded[index] : cv::Mat(), frame, m_experiment);
        if (kept.image.empty()) {
            kept.image = image;
            kept.frame_rows = frame.rows;
        }
        return image;
    }

  private:
    struct Kept
    {
        cv::Mat image;
        int frame_rows = 0;
    };
    const std::vector<std::string> &m_files;
    const std::vector<cv::Mat> &m_decoded;
    const ExperimentData &m_experiment;
    std::vector<Kept> m_kept;
    std::mutex m_mutex;
};

// Best normalised-correlation score of templ over the whole frame and its top-left corner.
double Match(const cv::Mat &frame, const cv::Mat &templ, cv::Point &location)
{
    location = cv::Point(0, 0);
    // A template made flat by fitting it to the frame's height correlates with nothing.
    if (frame.empty() || templ.empty() || IsFlatImage(templ))
        return 0.0;
    cv::Mat scores;
    MatchTemplateNormed(frame, templ, scores);
    double low = 0.0, high = 0.0;
    cv::Point lowAt;
    cv::minMaxLoc(scores, &low, &high, &lowAt, &location);
    return high;
}

// What the template search found in one frame: whether a template scored above the threshold, and
// for the first that did, its left column and width at the search's scale, and the frame's width.
struct FrameMatch
{
    bool matched = false;
    int at_x = 0;
    int template_cols = 0;
    int frame_cols = 0;
};

// Where a search hands the frames it decodes: keep, and for a frame of the run and its match the
// montage's first column of the frame (its part in the montage, were the search to end there).
struct HandOn
{
    SearchedFrames *keep = nullptr;
    std::function<int(int run_index, const FrameMatch &match)> first_col;
};

// The first template of files scoring above threshold in the prepared frame of record run_index;
// the frame is handed on as hand says.
FrameMatch MatchTemplates(const std::string &folder, const ExperimentData &experiment, int run_index,
                          int scale, PreparedTemplates &templates, double threshold, const HandOn &hand)
{
    FrameMatch result;
    const CaptureLogRecord &record = experiment.m_selected_run[static_cast<size_t>(run_index)];
    cv::Mat deep;
    const cv::Mat frame = PrepareFrame(folder, experiment, record, scale, hand.keep, deep);
    result.frame_cols = frame.cols;
    for (size_t t = 0; t < templates.Count(); ++t) {
        const cv::Mat templ = templates.Get(t, frame);
        cv::Point at;
        if (Match(frame, templ, at) > threshold) {
            result.matched = true;
            result.at_x = at.x;
            result.template_cols = templ.cols;
            break;
        }
    }
    if (!deep.empty()) {
        try {
            hand.keep->Keep(run_index, deep, hand.first_col(run_index, result));
        } catch (...) {
            // Not kept: the montage reads the frame itself.
        }
    }
    return result;
}

// Searches the run's records at the indices of order, in that order, for the first whose frame a
// template matches: its position in order, or -1. The frames are examined a batch at a time on the
// cores the process may use (each is read and matched on its own), and the answer is the one a
// search frame by frame gives: a frame that cannot be read fails the search only when no earlier
// frame matched. The frames read are handed on as hand says; those past the match in its batch,
// which a search frame by frame would not have read, are dropped again.
int FirstMatchingFrame(const std::string &folder, const ExperimentData &experiment,
                       const std::vector<int> &order, int scale, const std::vector<std::string> &files,
                       const std::vector<cv::Mat> &decoded, double threshold, FrameMatch &found,
                       const HandOn &hand)
{
    const int batch = std::max(1, cv::getNumThreads());
    const int count = static_cast<int>(order.size());
    PreparedTemplates templates(files, decoded, experiment);
    for (int from = 0; from < count; from += batch) {
        const int n = std::min(batch, count - from);
        std::vector<FrameMatch> matches(static_cast<size_t>(n));
        std::vector<std::exception_ptr> failures(static_cast<size_t>(n));
        cv::parallel_for_(
            cv::Range(0, n),
            [&](const cv::Range &range) {
                for (int j = range.start; j < range.end; ++j) {
                    try {
                        matches[static_cast<size_t>(j)] =
                            MatchTemplates(folder, experiment, order[static_cast<size_t>(from + j)], scale,
                                           templates, threshold, hand);
                    } catch (...) {
                        failures[static_cast<size_t>(j)] = std::current_exception();
                    }
                }
            },
            n);
        int match = -1;
        for (int j = 0; j < n && match < 0; ++j) {
            if (failures[static_cast<size_t>(j)])
                std::rethrow_exception(failures[static_cast<size_t>(j)]);
            if (matches[static_cast<size_t>(j)].matched)
                match = j;
        }
        if (hand.keep && match >= 0)
            for (int j = match + 1; j < n; ++j)
                hand.keep->Drop(order[static_cast<size_t>(from + j)]);
        if (match >= 0) {
            found = matches[static_cast<size_t>(match)];
            return from + match;
        }
    }
    return -1;
}

} // namespace

bool FindLeadMeniscusByTemplate(const std::string &folder, const ExperimentData &experiment,
                                MeniscusSearch &lead, std::string &error, SearchedFrames *keep)
{
    try {
        lead.template_folder = TemplateFolder("lead-meniscus-templates");
        std::vector<cv::Mat> decoded;
        const int n = static_cast<int>(experiment.m_selected_run.size());
        lead.template_files = TemplateFiles(lead.template_folder, experiment,
                                            MatchingOf(experiment, lead.scale, kLeadThreshold, n / 4),
                                            lead.templates_not_used, decoded);
        TellWhenEmpty(lead, "lead", "no lead meniscus is found in any frame.");
        lead.frame_count = n / 4;
        const size_t first = lead.matched.size();
        lead.matched.insert(lead.matched.end(), static_cast<size_t>(lead.frame_count), false);
        std::vector<double> x(static_cast<size_t>(lead.frame_count), 0.0), width(x);
        // From the end of the run's first quarter back to its start: the latest sighting wins.
        std::vector<int> order;
        for (int k = lead.frame_count - 1; k >= 0; --k)
            order.push_back(k);
        FrameMatch match;
        // A frame that matches may be the lead frame, whole in the montage, as is the run's first
        // frame when none matches; the others lie between the menisci.
        HandOn hand;
        hand.keep = keep;
        hand.first_col = [keep](int run_index, const FrameMatch &m) {
            return m.matched || run_index == 0 ? 0 : keep->LoopFirstColumn();
        };
        const int at = FirstMatchingFrame(folder, experiment, order, lead.scale, lead.template_files, decoded,
                                          kLeadThreshold, match, hand);
        if (at >= 0) {
            const size_t k = static_cast<size_t>(order[static_cast<size_t>(at)]);
            lead.matched[first + k] = true;
            x[k] = static_cast<double>(match.at_x) * lead.scale;
            width[k] = static_cast<double>(match.template_cols) * lead.scale;
        }
        lead.frame_index = 0.0;
        lead.x = 0.0;
        lead.template_width = 0.0;
        for (int k = 0; k < lead.frame_count; ++k)
            if (lead.matched[first + static_cast<size_t>(k)]) {
                lead.frame_index = k;
                lead.x = x[static_cast<size_t>(k)];
                lead.template_width = width[static_cast<size_t>(k)];
                break;
            }
        if (at < 0 && !lead.template_files.empty() && lead.frame_count > 0)
            Tell("No lead meniscus template matched frames 0 to " + std::to_string(lead.frame_count - 1) +
                 " of the run (" + RunImagePath(folder, experiment, 0) + " to " +
                 RunImagePath(folder, experiment, lead.frame_count - 1) + ") with the templates in " +
                 lead.template_folder + ": the run's first frame is taken as the sample's start.");
        if (keep)
            keep->LeadFound(static_cast<int>(lead.frame_index), lead.x);
    } catch (const std::exception &e) {
        error = std::string(kLeadPrefix) + e.what();
        return false;
    }
    return true;
}

bool FindTrailMeniscusByTemplate(const std::string &folder, const ExperimentData &experiment,
                                 MeniscusSearch &trail, std::string &error, SearchedFrames *keep, int shift,
                                 int overlap)
{
    try {
        trail.template_folder = TemplateFolder("trail-meniscus-templates");
        std::vector<cv::Mat> decoded;
        const int n = static_cast<int>(experiment.m_selected_run.size());
        trail.template_files = TemplateFiles(trail.template_folder, experiment,
                                             MatchingOf(experiment, trail.scale, kTrailThreshold, n / 2),
                                             trail.templates_not_used, decoded);
        TellWhenEmpty(trail, "trail",
                      "no trail meniscus is found, the run's last frame is taken as its end.");
        trail.frame_count = n / 2;
        trail.found = false;
        std::vector<int> order;
        for (int i = 0; i < trail.frame_count; ++i)
            order.push_back(n - trail.frame_count + i);
        FrameMatch match;
        // A frame that matches may be the trail frame, whose part in the montage its match tells;
        // the others lie between the menisci.
        const int W = experiment.m_image_width;
        HandOn hand;
        hand.keep = keep;
        hand.first_col = [&](int, const FrameMatch &m) {
            if (!m.matched)
                return keep->LoopFirstColumn();
            // The montage's trail piece starts here.
            const double x = static_cast<double>(m.at_x) * trail.scale;
            const double right = static_cast<double>(m.frame_cols) * trail.scale - x;
            const double d = shift <= right ? right : shift;
            return static_cast<int>(W - d - overlap);
        };
        const int at = FirstMatchingFrame(folder, experiment, order, trail.scale, trail.template_files,
                                          decoded, kTrailThreshold, match, hand);
        if (at >= 0) {
            trail.found = true;
            trail.x = static_cast<double>(match.at_x) * trail.scale;
            trail.distance_to_right_edge = static_cast<double>(match.frame_cols) * trail.scale - trail.x;
            trail.frame_index = order[static_cast<size_t>(at)];
            trail.template_width = static_cast<int>((match.template_cols * trail.scale) / 1.5);
        }
        if (!trail.found && !trail.template_files.empty() && trail.frame_count > 0)
            Tell("No trail meniscus template matched frames " + std::to_string(n - trail.frame_count) +
                 " to " + std::to_string(n - 1) + " of the run (" +
                 RunImagePath(folder, experiment, n - trail.frame_count) + " to " +
                 RunImagePath(folder, experiment, n - 1) + ") with the templates in " +
                 trail.template_folder + ": the run's last frame is taken as the sample's end.");
        if (!trail.found) {
            trail.x = 0.0;
            trail.distance_to_right_edge = 0.0;
            trail.frame_index = n - 1;
            trail.template_width = 0.0;
        }
    } catch (const std::exception &e) {
        error = std::string(kTrailPrefix) + e.what();
        return false;
    }
    return true;
}

std::string NoUsableTemplateText(const MeniscusSearch &search, const char *which)
{
    std::string text =
        std::string("No ") + which + " meniscus template in " + search.template_folder + " can be used";
    if (search.templates_not_used.empty())
        return text + " (the folder holds no *.png file).";
    text += ":";
    for (const std::string &why : search.templates_not_used)
        text += " " + why;
    return text;
}

int EarliestTrailMeniscusFrame(const ExperimentData &experiment)
{
    const int n = static_cast<int>(experiment.m_selected_run.size());
    return n - n / 2;
}

double SplitFraction(double pump1_speed, double pump2_speed)
{
    const double e = 0.5 / (pump1_speed / pump2_speed + 1.0);
    double best = DBL_MAX, bestF = 0.0;
    for (int i = 0; i < 5000; ++i) {
        const double f = i / 5000.0;
        const double g = std::fabs(f * f * f - 1.5 * f * f + e);
        if (g < best) {
            best = g;
            bestF = f;
        }
    }
    return bestF;
}

bool ComputeSplitLine(const ExperimentData &experiment, FlowAnalysis &flow, std::string &error)
{
    const std::vector<CaptureLogRecord> &run = experiment.m_selected_run;
    const size_t n = run.size();
    if (n == 0) {
        error = std::string(kSplitPrefix) + "the capture log " + experiment.m_log_path +
                " holds no run of pumped images.";
        return false;
    }
    auto middle = [&](double CaptureLogRecord::*speed) {
        return n % 2 == 1 ? run[n / 2].*speed : (run[n / 2 - 1].*speed + run[n / 2].*speed) / 2.0;
    };
    const double p1 = middle(&CaptureLogRecord::pump1_speed);
    const double p2 = middle(&CaptureLogRecord::pump2_speed);
    // Without pump 2 the equation has no root inside the channel (and without both no number at
    // all): the line would be drawn below the channel.
    if (!(p2 > 0.0) || !(p1 >= 0.0)) {
        char speeds[96];
        std::snprintf(speeds, sizeof speeds, "%.2f and %.2f uL/min", p1, p2);
        const std::string &first = run[n % 2 == 1 ? n / 2 : n / 2 - 1].images.brightfield.file_name;
        const std::string &second = run[n / 2].images.brightfield.file_name;
        const std::string rows =
            first == second ? "the row of " + first : "the rows of " + first + " and " + second;
        error = std::string(kSplitPrefix) + "the pump speeds " + speeds + " in the middle of the run (" +
                rows + " in the capture log " + experiment.m_log_path +
                ") do not place a split line; pump 2 must run.";
        return false;
    }
    flow.pump1_speed_mid = p1;
    flow.pump2_speed_mid = p2;
    const double f = SplitFraction(p1, p2);
    flow.split_percent = (f - 0.5) * 100.0;
    const double h = static_cast<double>(experiment.m_lower_channel_end - experiment.m_upper_channel);
    flow.split_row = (50.0 - flow.split_percent) / 100.0 * h + 100.0;
    flow.half_channel_height = h * 0.5;
    return true;
}

bool ComputeFrameDisplacement(const ExperimentData &experiment, FlowAnalysis &flow, std::string &error)
{
    const std::vector<CaptureLogRecord> &run = experiment.m_selected_run;
    const int64_t n = static_cast<int64_t>(run.size());
    // One frame has no interval (and none no mean speed).
    if (n < 2) {
        error = std::string(kShiftPrefix) + "the run of pumped images in the capture log " +
                experiment.m_log_path + " has " + std::to_string(n) +
                " frames; at least 2 are needed to measure the sample's displacement.";
        return false;
    }
    // The reader refuses a scale it cannot read or that lies outside the range; a missing one is
    // left at -1, with which the displacement would come out backwards.
    if (!IsUsablePixelsPerMm(experiment.m_pixels_per_mm)) {
        error = std::string(kShiftPrefix) +
                PixelsPerMmSettingText(experiment.m_pixels_per_mm, experiment.m_settings_path) +
                "; the image's scale turns the pumped volume into pixels.";
        return false;
    }
    int64_t total = 0;
    for (const CaptureLogRecord &record : run)
        total = static_cast<int64_t>(static_cast<double>(total) + record.pump1_speed + record.pump2_speed);
    flow.mean_total_speed = static_cast<double>(total / n);
    // Each interval as the 32-bit millisecond counter gives it, across a wrap too.
    double total_ms = 0.0;
    for (size_t i = 1; i < run.size(); ++i)
        total_ms += static_cast<uint32_t>(run[i].capture_time_ms - run[i - 1].capture_time_ms);
    flow.total_time_ms = total_ms;
    flow.mm_per_pixel = 1.0 / experiment.m_pixels_per_mm;
    flow.total_time_s = flow.total_time_ms / 1000.0;
    flow.frame_interval_s = flow.total_time_s / static_cast<double>(n - 1);
    flow.volume_per_frame_ul = flow.mean_total_speed / 60.0 * flow.frame_interval_s;
    flow.shift_mm_per_frame = flow.volume_per_frame_ul * 0.25;
    const double shift = flow.shift_mm_per_frame / flow.mm_per_pixel;
    flow.shift_px_per_frame = std::isfinite(shift) && std::fabs(shift) < 2.0e9 ? static_cast<int>(shift) : 0;
    flow.run_volume_ul = static_cast<double>(n - 2) * flow.volume_per_frame_ul;
    return true;
}

void MatchTemplateNormed(const cv::Mat &frame, const cv::Mat &templ, cv::Mat &scores)
{
    if (frame.type() != CV_8UC1 || templ.type() != CV_8UC1 || frame.dims > 2 || templ.dims > 2 ||
        frame.empty() || templ.empty() || templ.rows > frame.rows || templ.cols > frame.cols) {
        cv::matchTemplate(frame, templ, scores, cv::TM_CCOEFF_NORMED);
        return;
    }
    // The library's TM_CCORR is its cross-correlation alone, the numerator the normalisation starts
    // from; what follows is its normalisation for one channel, step for step and in its order, so
    // that every score rounds as the library's does. The sums of the frame under the template are
    // whole numbers, exact in any order, as the library's integral images hold them.
    cv::matchTemplate(frame, templ, scores, cv::TM_CCORR);
    const double invArea = 1. / (static_cast<double>(templ.rows) * templ.cols);
    cv::Scalar templMean, templSdv;
    cv::meanStdDev(templ, templMean, templSdv);
    double templNorm = templSdv[0] * templSdv[0] + templSdv[1] * templSdv[1] + templSdv[2] * templSdv[2] +
                       templSdv[3] * templSdv[3];
    if (templNorm < DBL_EPSILON) {
        // A flat template correlates with nothing: the library scores every placing 1.
        scores = cv::Scalar::all(1);
        return;
    }
    templNorm = std::sqrt(templNorm);
    templNorm /= std::sqrt(invArea);

    const int tw = templ.cols, th = templ.rows, width = frame.cols;
    // The sums and sums of squares of each column over the template's rows at the current placing.
    std::vector<int64_t> columnSum(static_cast<size_t>(width), 0), columnSquares(columnSum);
    const auto addRow = [&](int r, int sign) {
        const uint8_t *row = frame.ptr<uint8_t>(r);
        for (int c = 0; c < width; ++c) {
            const int v = row[c];
            columnSum[static_cast<size_t>(c)] += sign * v;
            columnSquares[static_cast<size_t>(c)] += sign * v * v;
        }
    };
    for (int r = 0; r < th; ++r)
        addRow(r, 1);
    for (int i = 0; i < scores.rows; ++i) {
        if (i > 0) {
            addRow(i - 1, -1);
            addRow(i + th - 1, 1);
        }
        int64_t sum = 0, squares = 0;
        for (int c = 0; c < tw; ++c) {
            sum += columnSum[static_cast<size_t>(c)];
            squares += columnSquares[static_cast<size_t>(c)];
        }
        float *out = scores.ptr<float>(i);
        for (int j = 0; j < scores.cols; ++j) {
            if (j > 0) {
                sum += columnSum[static_cast<size_t>(j + tw - 1)] - columnSum[static_cast<size_t>(j - 1)];
                squares += columnSquares[static_cast<size_t>(j + tw - 1)] -
                           columnSquares[static_cast<size_t>(j - 1)];
            }
            double num = out[j];
            double t = static_cast<double>(sum);
            double wndMean2 = t * t;
            num -= t * templMean[0];
            wndMean2 *= invArea;
            const double wndSum2 = static_cast<double>(squares);
            const double diff2 = std::max(wndSum2 - wndMean2, 0.0);
            // A window as flat as rounding can tell scores 0, as in the library.
            if (diff2 <= std::min(0.5, 10 * FLT_EPSILON * wndSum2))
                t = 0;
            else
                t = std::sqrt(diff2) * templNorm;
            if (std::fabs(num) < t)
                num /= t;
            else if (std::fabs(num) < t * 1.125)
                num = num > 0 ? 1 : -1;
            else
                num = 0;
            out[j] = static_cast<float>(num);
        }
    }
}

cv::Mat HalveHighBytes(const cv::Mat &deep)
{
    const cv::Size half(deep.cols / 2, deep.rows / 2);
    if (deep.type() != CV_16UC1 || deep.dims > 2 || deep.empty() || deep.cols % 2 != 0 ||
        deep.rows % 2 != 0) {
        cv::Mat shrunk;
        cv::resize(platform::HighBytes(deep), shrunk, half, 0, 0, cv::INTER_LINEAR);
        return shrunk;
    }
    cv::Mat shrunk(half, CV_8UC1);
    for (int y = 0; y < half.height; ++y) {
        const uint16_t *top = deep.ptr<uint16_t>(2 * y);
        const uint16_t *bottom = deep.ptr<uint16_t>(2 * y + 1);
        uint8_t *out = shrunk.ptr<uint8_t>(y);
        int x = 0;
#if defined(__SSE2__)
        // Eight pixels at a time: the high bytes as 16-bit lanes, each pair summed into a 32-bit
        // lane, the two rows added, rounded and packed back to bytes.
        const __m128i ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
        const auto pairs = [ones](const uint16_t *p) {
            const __m128i v = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), 8);
            return _mm_madd_epi16(v, ones);
        };
        for (; x + 8 <= half.width; x += 8) {
            const __m128i low = _mm_srai_epi32(
                _mm_add_epi32(_mm_add_epi32(pairs(top + 2 * x), pairs(bottom + 2 * x)), two), 2);
            const __m128i high = _mm_srai_epi32(
                _mm_add_epi32(_mm_add_epi32(pairs(top + 2 * x + 8), pairs(bottom + 2 * x + 8)), two), 2);
            const __m128i words = _mm_packs_epi32(low, high);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(words, words));
        }
#endif
        for (; x < half.width; ++x) {
            const int sum =
                (top[2 * x] >> 8) + (top[2 * x + 1] >> 8) + (bottom[2 * x] >> 8) + (bottom[2 * x + 1] >> 8);
            out[x] = static_cast<uint8_t>((sum + 2) >> 2);
        }
    }
    return shrunk;
}
