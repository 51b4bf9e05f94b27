#include "experiment/Montage.h"

#include "app/AnalysisLock.h"
#include "experiment/ImageUtilities.h"
#include "experiment/SampleFlowVideo.h"
#include "experiment/SearchedFrames.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/PngEncode.h"
#include "platform/WorkerThreads.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

namespace {

constexpr const char *kComposePrefix = "Function Create Montage: ";
constexpr int kOverlap = kMontageOverlap;

// The three channel images of one record, 16-bit, cut to the channel rows and a column range.
struct Channels
{
    cv::Mat brightfield, fluorescence1, fluorescence2;
};

// The same three images as read from their files, 16-bit and whole; the channels the montage
// leaves out stay empty.
using RawChannels = Channels;

class MontageLoader
{
  public:
    MontageLoader(const std::string &folder, const ExperimentData &experiment,
                  const ColorFrameContrast &contrast)
        : m_folder(folder), m_e(experiment), m_contrast(contrast)
    {
    }

    std::string PathOf(const ChannelImage &slot) const
    {
        EString path;
        MakeExperimentImagePath(EString(m_folder.c_str()), EString(slot.file_name.c_str()), path);
        return path.c_str();
    }

    // The image as read; an unreadable file is refused when it is cut, one of another size than the
    // experiment's here (before it is decoded, when its header tells).
    cv::Mat Read(const ChannelImage &slot) const
    {
        const std::string path = PathOf(slot);
        std::string wrongSize;
        if (!CheckFrameHeader(path, m_e.FrameSize(), &wrongSize))
            throw std::runtime_error(wrongSize);
        cv::Mat image = platform::ReadImageFile(path, cv::IMREAD_ANYDEPTH);
        if (!image.empty() && !CheckFrameSize(image.size(), path, m_e.FrameSize(), &wrongSize))
            throw std::runtime_error(wrongSize);
        RefuseOtherType(image, path);
        return image;
    }

    // The montage draws its colour frames from 16-bit grey images only: another kind is named with
    // what it is and what is needed.
    static void RefuseOtherType(const cv::Mat &image, const std::string &path)
    {
        const std::string problem = FrameTypeProblem(image, path);
        if (!problem.empty())
            throw std::runtime_error(problem + "; the montage cannot use it");
    }

    // The region of an image read from slot's file, rotated, cut and exposure-scaled.
    cv::Mat Cut(const cv::Mat &image, const ChannelImage &slot, double factor, int first_col, int end_col) const
    {
        const std::string path = PathOf(slot);
        std::string why;
        cv::Mat region = m_utilities.RotateCropScaleImage(
            image, path, first_col, end_col, m_e.m_crop_top, m_e.m_crop_bottom, m_e.m_channel_offset,
            m_e.m_rotation, static_cast<int>(m_e.m_rotation_center_x), static_cast<int>(m_e.m_rotation_center_y),
            factor, &why);
        if (region.empty())
            throw std::runtime_error(why.empty() ? "cannot load " + path : why);
        return region;
    }

    cv::Mat Reference(int first_col, int end_col) const
    {
        const CaptureLogRecord &r = m_e.m_reference_record;
        return Cut(Read(r.images.brightfield), r.images.brightfield,
                   m_e.m_mean_brightfield_exposure / r.brightfield_exposure_us, first_col, end_col);
    }

    // The images of record r; its brightfield image taken from searched when the meniscus searches
    // kept what the montage cuts from it, columns from first_col on.
    RawChannels ReadRecord(const CaptureLogRecord &r, SearchedFrames *searched, int run_index, int first_col) const
    {
        RawChannels raw;
        if (searched)
            raw.brightfield = searched->Take(run_index, first_col);
        if (raw.brightfield.empty())
            raw.brightfield = Read(r.images.brightfield);
        if (m_contrast.include_fl1)
            raw.fluorescence1 = Read(r.images.fluorescence1);
        if (m_contrast.include_fl2)
            raw.fluorescence2 = Read(r.images.fluorescence2);
        return raw;
    }

    // The channels of record r in columns [first_col, end_col), cut from its images as read.
    Channels Record(const CaptureLogRecord &r, const RawChannels &raw, int first_col, int end_col) const
    {
        Channels c;
        c.brightfield = Cut(raw.brightfield, r.images.brightfield,
                            m_e.m_mean_brightfield_exposure / r.brightfield_exposure_us, first_col, end_col);
        if (m_contrast.include_fl1)
            c.fluorescence1 =
                Cut(raw.fluorescence1, r.images.fluorescence1,
                    m_e.m_mean_fluorescence1_exposure / r.fluorescence1_exposure_us, first_col, end_col);
        if (m_contrast.include_fl2)
            c.fluorescence2 =
                Cut(raw.fluorescence2, r.images.fluorescence2,
                    m_e.m_mean_fluorescence2_exposure / r.fluorescence2_exposure_us, first_col, end_col);
        return c;
    }

    void Normalize(Channels &c, const std::vector<double> &fit) const
    {
        c.brightfield = m_utilities.NormalizeColumnsByProfile(fit, c.brightfield);
        if (m_contrast.include_fl1)
            c.fluorescence1 = m_utilities.NormalizeColumnsByProfile(fit, c.fluorescence1);
        if (m_contrast.include_fl2)
            c.fluorescence2 = m_utilities.NormalizeColumnsByProfile(fit, c.fluorescence2);
    }

    cv::Mat Compose(const Channels &c, const std::string &what) const
    {
        cv::Mat frame;
        if (!ComposeColorFrame(m_contrast, c.brightfield, c.fluorescence1, c.fluorescence2, frame))
            throw std::runtime_error("the colour frame of " + what + " could not be made");
        return frame;
    }

    // The fitted column profile of the reference image in columns [first_col, end_col); sets the
    // normalisation's scale to its greatest value.
    std::vector<double> FitProfile(int first_col, int end_col)
    {
        const std::vector<double> p = m_utilities.ComputeColumnProfile(Reference(first_col, end_col));
        std::vector<double> x(p.size());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<double>(i);
        std::vector<double> fit = m_utilities.FitQuadraticProfile(p, x);
        if (fit.empty())
            throw std::runtime_error("the reference image has no column profile");
        m_utilities.m_scale = *std::max_element(fit.begin(), fit.end());
        return fit;
    }

  private:
    std::string m_folder;
    const ExperimentData &m_e;
    ColorFrameContrast m_contrast;
    ImageUtilities m_utilities;
};

void CutColumns(Channels &c, int end_col)
{
    for (cv::Mat *image : {&c.brightfield, &c.fluorescence1, &c.fluorescence2})
        if (!image->empty())
            *image = image->colRange(0, std::min(end_col, image->cols));
}

// Encodes image as PNG in memory; the file is written whole by PublishPng.
bool EncodePng(const std::string &path, const cv::Mat &image, std::vector<uchar> &bytes, std::string &error)
{
    bool encoded = false;
    try {
        encoded = platform::EncodePng(image, bytes);
    } catch (const cv::Exception &e) {
        error = std::string(kComposePrefix) + "cannot write " + path + ": " + e.what();
        return false;
    }
    if (!encoded || bytes.empty()) {
        error = std::string(kComposePrefix) + "cannot write " + path + ".";
        return false;
    }
    return true;
}

// Stages path whole in the result set: a failed or interrupted write leaves the earlier file as it
// was and no half-written file under any name a listing of "*.png" would see.
bool StagePng(platform::ResultSet &results, const std::string &path, const std::vector<uchar> &bytes,
              std::string &error)
{
    std::string why;
    if (!results.Add(path, bytes, &why)) {
        error = MontageWriteError(path, why);
        return false;
    }
    return true;
}

// The montage of an experiment already opened; the caller holds ExclusiveAnalysisMutex().
bool CreateMontageOfOpenedLocked(ExperimentData &experiment, bool include_fl1, bool include_fl2,
                                 const std::string &output_name, std::string &error,
                                 platform::ResultSet *results)
{
    try {
        SampleFlow flow;
        SampleFlowNeeds needs;
        needs.report_columns = false;
        return MeasureSampleFlow(experiment, include_fl1, include_fl2, needs, flow, error) &&
               ComposeMontage(experiment, flow, output_name, error, results);
    } catch (...) {
        error = std::string("Create Montage: ") + platform::CurrentExceptionText();
    }
    return false;
}

bool CreateMontageImageLocked(const std::string &folder, bool include_fl1, bool include_fl2,
                              const std::string &output_name, std::string &error,
                              platform::ResultSet *results)
{
    try {
        ExperimentData experiment;
        return OpenExperimentForAnalysis(folder, experiment, error) &&
               CreateMontageOfOpenedLocked(experiment, include_fl1, include_fl2, output_name, error, results);
    } catch (...) {
        error = std::string("Create Montage: ") + platform::CurrentExceptionText();
    }
    return false;
}

} // namespace

// Left as allocated: Start and Append write every column before it is read or handed out, and
// clearing the whole strip first cost a long single-threaded step at the end of every montage.
MontageStrip::MontageStrip(int rows, int columns, int overlap)
    : m_image(std::max(rows, 0), std::max(columns, 0), CV_8UC3), m_overlap(overlap)
{
}

bool MontageStrip::Start(const cv::Mat &piece)
{
    if (piece.type() != CV_8UC3 || piece.rows != m_image.rows || piece.cols > m_image.cols)
        return false;
    cv::Mat target = m_image.colRange(0, piece.cols);
    piece.copyTo(target);
    m_used = piece.cols;
    m_started = true;
    return true;
}

bool MontageStrip::Append(const cv::Mat &piece)
{
    const int n = m_overlap;
    if (!m_started || piece.type() != CV_8UC3 || piece.rows != m_image.rows || n < 0 || piece.cols < n ||
        m_used < n || m_used - n + piece.cols > m_image.cols)
        return false;
    // The same weights as the image utilities' strip joining: the strip fades out over the overlap
    // while the piece fades in; each overlap column's are the same for every row.
    std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        left[static_cast<size_t>(k)] = 1.0f - static_cast<float>(k) / static_cast<float>(n);
        right[static_cast<size_t>(k)] = 1.0f - left[static_cast<size_t>(k)];
    }
    const int start = m_used - n;
    for (int r = 0; r < m_image.rows; ++r) {
        cv::Vec3b *out = m_image.ptr<cv::Vec3b>(r) + start;
        const cv::Vec3b *in = piece.ptr<cv::Vec3b>(r);
        for (int k = 0; k < n; ++k) {
            const float wl = left[static_cast<size_t>(k)];
            const float wr = right[static_cast<size_t>(k)];
            for (int ch = 0; ch < 3; ++ch) {
                const int v =
                    static_cast<int>(static_cast<float>(static_cast<int>(out[k][ch] * wl)) + in[k][ch] * wr);
                out[k][ch] = cv::saturate_cast<uint8_t>(v);
            }
        }
    }
    if (piece.cols > n) {
        cv::Mat target = m_image.colRange(m_used, m_used + piece.cols - n);
        piece.colRange(n, piece.cols).copyTo(target);
    }
    m_used += piece.cols - n;
    return true;
}

std::string MontageWriteError(const std::string &path, const std::string &why)
{
    return std::string(kComposePrefix) + "cannot write " + path + ": " + ResultWriteCause(path, why);
}

std::string ResultWriteCause(const std::string &path, const std::string &why)
{
    const std::string named = "cannot write '" + path + "': ";
    return why.compare(0, named.size(), named) == 0 ? why.substr(named.size()) : why;
}

bool NamesNoFile(const std::string &name)
{
    return name.find_first_not_of(". \t") == std::string::npos;
}

bool ComposeMontage(const ExperimentData &experiment, const SampleFlow &flow, const std::string &output_name,
                    std::string &error, platform::ResultSet *results, const RunFrameObserver &observer)
{
    try {
        const std::string &folder = experiment.m_folder;
        const MeniscusSearch &leadMeniscus = flow.lead_meniscus;
        const MeniscusSearch &trailMeniscus = flow.trail_meniscus;
        const std::vector<CaptureLogRecord> &run = experiment.m_selected_run;
        const int W = experiment.m_image_width;
        const int s = static_cast<int>(flow.flow_analysis.shift_px_per_frame);
        const int m = kOverlap;
        const int lead = static_cast<int>(leadMeniscus.frame_index);
        const int trail = static_cast<int>(trailMeniscus.frame_index);
        if (run.empty() || lead < 0 || lead >= static_cast<int>(run.size()) || trail < 0 ||
            trail >= static_cast<int>(run.size()))
            throw std::runtime_error("the meniscus frames " + std::to_string(lead) + " and " +
                                     std::to_string(trail) + " do not lie in the run of " +
                                     std::to_string(run.size()) + " frames");
        if (s < 0)
            throw std::runtime_error("the sample moves " + std::to_string(s) +
                                     " columns per frame; the image calibration is missing or wrong");
        const bool leadFound =
            std::find(leadMeniscus.matched.begin(), leadMeniscus.matched.end(), true) != leadMeniscus.matched.end();
        // Each frame's piece is cut from its columns W - s - m on, and a found lead frame up to W - s:
        // a shift that leaves them no columns is the image's scale against the pump speeds and the
        // frame interval, and is named as such.
        const bool cutsPieces = leadFound || trail > lead || trailMeniscus.found;
        if (s > W - m && (cutsPieces || s > W))
            throw std::runtime_error(
                "the sample moves " + std::to_string(s) + " columns per frame, more than the " +
                std::to_string(W - m) + " that a frame of " + std::to_string(W) +
                " columns leaves for each piece: " +
                PixelsPerMmSettingText(experiment.m_pixels_per_mm, experiment.m_settings_path) +
                " is too large for the pump speeds and frame interval of the capture log " +
                experiment.m_log_path);
        MontageLoader loader(folder, experiment, flow.experiment_contrast);
        const CaptureLogRecord &L = run[static_cast<size_t>(lead)];
        // Each record's images are read once: the lead record's serve both its first piece and its
        // right part, and the observer sees every brightfield image of the run as read.
        SearchedFrames *const searched = flow.searched_frames.get();
        // Whatever way the montage ends, the frames the searches kept are let go.
        struct LetGo
        {
            SearchedFrames *frames;
            ~LetGo()
            {
                if (frames)
                    frames->Clear();
            }
        } letGo{searched};
        auto readRecord = [&](int i, int first_col) {
            RawChannels raw = loader.ReadRecord(run[static_cast<size_t>(i)], searched, i, first_col);
            if (observer && !raw.brightfield.empty())
                observer(i, raw.brightfield);
            return raw;
        };
        RawChannels leadRaw;

        Channels first;
        std::vector<double> fit;
        if (!leadFound) {
            fit = loader.FitProfile(0, W);
            leadRaw = readRecord(lead, 0);
            first = loader.Record(L, leadRaw, 0, W);
            loader.Normalize(first, fit);
            CutColumns(first, W - s);
            const size_t from =
                fit.size() >= static_cast<size_t>(s + m) ? fit.size() - static_cast<size_t>(s + m) : 0;
            fit.erase(fit.begin(), fit.begin() + static_cast<std::ptrdiff_t>(from));
        } else {
            // The lead frame is read beside the reference image that the profile is fitted to (after
            // it when no thread can be started).
            auto readLead = [&] {
                leadRaw = readRecord(lead, 0);
                first = loader.Record(L, leadRaw, 0, W - s);
            };
            platform::WorkerThreads reader("montage lead frame");
            const bool beside = reader.Start(readLead);
            fit = loader.FitProfile(W - s - m, W);
            reader.Join();
            if (!beside)
                readLead();
        }
        cv::Mat firstFrame = loader.Compose(first, "the lead meniscus frame");
        first = Channels{};

        // The trail piece's first column, as the loader takes it.
        int trailFrom = W;
        if (trailMeniscus.found) {
            const double d =
                s <= trailMeniscus.distance_to_right_edge ? trailMeniscus.distance_to_right_edge : s;
            trailFrom = static_cast<int>(W - d - m);
        }
        const int loopFrames = std::max(0, trail - lead);
        const int columns =
            firstFrame.cols + loopFrames * s + (trailMeniscus.found ? W - trailFrom - m : 0);
        MontageStrip strip(firstFrame.rows, std::max(columns, firstFrame.cols), m);
        if (!strip.Start(firstFrame))
            throw std::runtime_error("the lead meniscus frame does not start the strip");
        // What the strip holds is let go as soon as it is joined: the montage is encoded, beside
        // the rest of the analysis, with no more than the strip itself.
        firstFrame.release();
        // The pieces are made a batch at a time on every core the process may use (each decodes a
        // whole frame, so a batch bounds the frames in flight) and joined in run order: one for every
        // record from the lead meniscus frame on, up to the trail meniscus frame, whose piece (when
        // it is found) comes last in the same batches, so that no core waits for it alone.
        const int loopPieces = std::max(0, trail - lead);
        const int pieceCount = loopPieces + (trailMeniscus.found ? 1 : 0);
        auto makePiece = [&](int p) {
            if (p == loopPieces) {
                const Channels c =
                    loader.Record(run[static_cast<size_t>(trail)], readRecord(trail, trailFrom), trailFrom, W);
                return loader.Compose(c, "the trail meniscus frame");
            }
            const int i = lead + p;
            Channels c =
                loader.Record(run[static_cast<size_t>(i)], i == lead ? leadRaw : readRecord(i, W - s - m), W - s - m, W);
            loader.Normalize(c, fit);
            return loader.Compose(c, "record " + std::to_string(i));
        };
        const int batch = std::max(2, 2 * cv::getNumThreads());
        std::vector<cv::Mat> pieces;
        std::vector<std::string> failures;
        for (int from = 0; from < pieceCount; from += batch) {
            const int count = std::min(batch, pieceCount - from);
            pieces.assign(static_cast<size_t>(count), cv::Mat());
            failures.assign(static_cast<size_t>(count), std::string());
            cv::parallel_for_(
                cv::Range(0, count),
                [&](const cv::Range &range) {
                    for (int j = range.start; j < range.end; ++j) {
                        try {
                            pieces[static_cast<size_t>(j)] = makePiece(from + j);
                        } catch (...) {
                            failures[static_cast<size_t>(j)] = platform::CurrentExceptionText();
                        }
                    }
                },
                count);
            for (int j = 0; j < count; ++j) {
                const int p = from + j;
                if (!failures[static_cast<size_t>(j)].empty())
                    throw std::runtime_error(failures[static_cast<size_t>(j)]);
                const cv::Mat piece = std::move(pieces[static_cast<size_t>(j)]);
                if (!strip.Append(piece))
                    throw std::runtime_error(p == loopPieces
                                                 ? std::string("the trail meniscus frame does not join the strip")
                                                 : "the frame of record " + std::to_string(lead + p) +
                                                       " does not join the strip");
            }
            leadRaw = RawChannels{}; // the lead record is done with
        }
        cv::Mat image = strip.Image();
        DrawSplitLine(image, flow.flow_analysis.split_row);

        const auto [fullPath, smallPath] = MontageFilePaths(folder, output_name);
        cv::Mat small;
        cv::resize(image, small, cv::Size(image.cols / 4, image.rows / 4), 0, 0, cv::INTER_LINEAR);
        // The two images are encoded side by side; the full image's error is the one reported. Both
        // are written to temporaries and renamed into place together, so a failed run leaves the
        // earlier pair (or none) as it was, never a new image beside an earlier one.
        std::string smallError;
        std::vector<uchar> smallBytes, bytes;
        bool smallEncoded = false;
        auto encodeSmall = [&] { smallEncoded = EncodePng(smallPath, small, smallBytes, smallError); };
        platform::WorkerThreads smallEncoder("montage small image");
        const bool beside = smallEncoder.Start(encodeSmall);
        const bool encoded = EncodePng(fullPath, image, bytes, error);
        smallEncoder.Join();
        if (!encoded)
            return false;
        if (!beside)
            encodeSmall();
        if (!smallEncoded) {
            error = smallError;
            return false;
        }
        platform::ResultSet own;
        platform::ResultSet &set = results ? *results : own;
        if (!StagePng(set, fullPath, bytes, error) || !StagePng(set, smallPath, smallBytes, error))
            return false;
        std::string why, failed;
        if (!results && !own.Publish(&why, &failed)) {
            error = MontageWriteError(failed, why);
            return false;
        }
    } catch (...) {
        error = std::string(kComposePrefix) + platform::CurrentExceptionText();
        return false;
    }
    return true;
}

std::pair<std::string, std::string> MontageFilePaths(const std::string &folder,
                                                     const std::string &output_name)
{
    const std::string base = platform::NormalizePath(folder + "/" + output_name);
    return {base + ".png", base + ".small.png"};
}

bool CreateMontageImage(const std::string &folder, bool include_fluorescence1, bool include_fluorescence2,
                        const std::string &output_name, std::string &error, platform::ResultSet *results)
{
    std::lock_guard<std::mutex> lock(ExclusiveAnalysisMutex());
    return CreateMontageImageLocked(folder, include_fluorescence1, include_fluorescence2, output_name, error,
                                    results);
}

bool CreateMontageFromOpenedExperiment(ExperimentData experiment, bool include_fluorescence1,
                                       bool include_fluorescence2, const std::string &output_name,
                                       std::string &error)
{
    std::lock_guard<std::mutex> lock(ExclusiveAnalysisMutex());
    return CreateMontageOfOpenedLocked(experiment, include_fluorescence1, include_fluorescence2, output_name,
                                       error, nullptr);
}

bool TryCreateMontageImage(const std::string &folder, bool include_fluorescence1, bool include_fluorescence2,
                           const std::string &output_name, std::string &error, bool &busy)
{
    std::unique_lock<std::mutex> lock(ExclusiveAnalysisMutex(), std::try_to_lock);
    busy = !lock.owns_lock();
    if (busy)
        return false;
    return CreateMontageImageLocked(folder, include_fluorescence1, include_fluorescence2, output_name, error,
                                    nullptr);
}
