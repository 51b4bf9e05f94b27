#include "experiment/SampleFlowVideo.h"
#include "experiment/Montage.h"

#include "Ostravo/LogError.h"
#include "Ostravo/VideoWriter.h"
#include "app/AnalysisLock.h"
#include "experiment/AnalysisNotes.h"
#include "experiment/ImageUtilities.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/ImageHeader.h"
#include "platform/PngDecode.h"
#include "platform/SystemInfo.h"
#include "platform/WorkerThreads.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The caller's one line about the frames left out of a video names at most this many reasons, and
// this many image files of each; the error log names every frame.
constexpr size_t kFrameReasonsNamed = 5;
constexpr size_t kFrameFilesNamed = 3;

// The video library's decoder writes lines of its own to standard error ("[mjpeg @ ...] overread")
// when a written video is read back to count its frames; the run's own message says what went
// wrong. Its log is silenced before the library is first used (the library reads the level from
// the environment when it opens a video), unless whoever started the program asked for it.
const bool g_quietVideoLibrary = [] {
    if (std::getenv("OPENCV_FFMPEG_DEBUG") == nullptr && std::getenv("OPENCV_FFMPEG_LOGLEVEL") == nullptr)
        ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0); // quiet
    return true;
}();

// The level of every 16-bit sample, before clamping.
std::vector<int> LevelTable(uint16_t low, uint16_t high, uint8_t out_max)
{
    double lo = low, hi = high;
    if (!(hi > lo)) {
        lo = 0.0;
        hi = 65535.0;
    }
    std::vector<int> table(65536);
    for (int v = 0; v < 65536; ++v) {
        const double level = (v - lo) * out_max / (hi - lo) + 0.5;
        table[static_cast<size_t>(v)] = static_cast<int>(std::clamp(level, -1.0e6, 1.0e6));
    }
    return table;
}

// The 8-bit grey of every 16-bit sample through a window, as LevelTable gives it and clamped. The
// last table made on each thread is kept: the frames of a video and the pieces of a montage share
// their window.
const std::vector<uint8_t> &GreyLevels(uint16_t low, uint16_t high, uint8_t out_max)
{
    struct Levels
    {
        uint16_t low = 0, high = 0;
        uint8_t out_max = 0;
        std::vector<uint8_t> grey;
    };
    thread_local Levels last;
    if (last.grey.empty() || last.low != low || last.high != high || last.out_max != out_max) {
        const std::vector<int> levels = LevelTable(low, high, out_max);
        last.grey.resize(levels.size());
        for (size_t v = 0; v < levels.size(); ++v)
            last.grey[v] = cv::saturate_cast<uint8_t>(levels[v]);
        last.low = low;
        last.high = high;
        last.out_max = out_max;
    }
    return last.grey;
}

// Four pixels of a colour frame in grey, each sample's level in all three bytes of its pixel, as
// the three 32-bit words that hold those twelve bytes where the machine stores words low byte
// first.
inline void FourGreyPixels(const uint16_t *in, const uint8_t *grey, uint32_t words[3])
{
    const uint32_t a = grey[in[0]], b = grey[in[1]], d = grey[in[2]], e = grey[in[3]];
    words[0] = a * 0x010101u | b << 24;
    words[1] = b * 0x0101u | d * 0x01010000u;
    words[2] = d | e * 0x01010100u;
}

// One row of a colour frame in grey: each sample's level in all three bytes of its pixel. Four
// pixels go out as three words; sixteen at a time past the cache where the row starts on a 16-byte
// boundary: a frame is far larger than the cache and is read next by another thread, so caching
// its lines first only costs their reads.
void PutGreyRow(const uint16_t *in, const uint8_t *grey, uint8_t *out, int cols)
{
    int c = 0;
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
        if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
            for (; c + 16 <= cols; c += 16, out += 48) {
                uint32_t words[12];
                for (int k = 0; k < 4; ++k)
                    FourGreyPixels(in + c + 4 * k, grey, words + 3 * k);
                for (int k = 0; k < 3; ++k)
                    _mm_stream_si128(reinterpret_cast<__m128i *>(out) + k,
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(words) + k));
            }
            _mm_sfence(); // the streamed row is in memory before anything after it
        }
#endif
        for (; c + 4 <= cols; c += 4, out += 12) {
            uint32_t words[3];
            FourGreyPixels(in + c, grey, words);
            std::memcpy(out, words, sizeof words);
        }
    }
    for (; c < cols; ++c, out += 3)
        out[0] = out[1] = out[2] = grey[in[c]];
}

cv::Mat As16Bit(const cv::Mat &image)
{
    if (image.type() == CV_16UC1)
        return image;
    cv::Mat grey = image, out;
    if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(out, CV_16U);
    return out;
}

bool AddChannel(cv::Mat &frame, const cv::Mat &image, int channel, uint16_t low, uint16_t high,
                uint8_t out_max)
{
    if (image.empty() || image.size() != frame.size())
        return false;
    const cv::Mat samples = As16Bit(image);
    const std::vector<int> table = LevelTable(low, high, out_max);
    for (int r = 0; r < frame.rows; ++r) {
        const uint16_t *in = samples.ptr<uint16_t>(r);
        cv::Vec3b *out = frame.ptr<cv::Vec3b>(r);
        for (int c = 0; c < frame.cols; ++c)
            out[c][channel] = cv::saturate_cast<uint8_t>(out[c][channel] + table[in[c]]);
    }
    return true;
}

std::string FullImagePath(const std::string &folder, const std::string &name)
{
    EString path;
    MakeExperimentImagePath(EString(folder.c_str()), EString(name.c_str()), path);
    return path.c_str();
}

// The image files of one frame, for a message.
std::string FrameImageNames(const ChannelImageSet &set)
{
    std::string names = set.brightfield.file_name;
    for (const ChannelImage *slot : {&set.fluorescence1, &set.fluorescence2})
        if (!slot->file_name.empty())
            names += ", " + slot->file_name;
    return names;
}

// Why a frame of the video cannot be made: the reason in a user's words, which names no file so
// that the frames it befalls can be told of together, and the image file it concerns.
struct FrameFault
{
    std::string reason;
    std::string file;
};

std::string FrameFaultText(const FrameFault &fault)
{
    return fault.reason + ": " + fault.file;
}

std::string SizeText(cv::Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string OtherSizeReason(cv::Size found, cv::Size frame_size)
{
    return "another size (" + SizeText(found) + " pixels, not " + SizeText(frame_size) +
           " as the experiment's images are)";
}

// Why the image file at path gave no frame of frame_size, asked once its load has failed: the file
// is looked at again, step by step, as a user would (is it there, is it a file, its size, whole).
// loader_error is what the load said, for a fault none of these steps finds.
std::string ImageFaultReason(const std::string &path, cv::Size frame_size, const std::string &loader_error)
{
    uint32_t width = 0, height = 0;
    if (platform::ReadImageHeaderSize(path, width, height) == platform::ImageHeaderSize::Known &&
        (width != static_cast<uint32_t>(frame_size.width) ||
         height != static_cast<uint32_t>(frame_size.height)))
        return OtherSizeReason(cv::Size(static_cast<int>(width), static_cast<int>(height)), frame_size);
    struct stat info;
    bool notAFile = false;
    const int fd = platform::OpenRegularForReading(path, info, notAFile);
    if (fd < 0) {
        if (notAFile)
            return "cannot be read (it is not a file)";
        return errno == ENOENT ? "cannot be read (the file does not exist)"
                               : "cannot be read (" + platform::ErrnoText(errno) + ")";
    }
    std::string bytes;
    const bool read = platform::ReadAllFrom(fd, bytes, static_cast<size_t>(std::max<off_t>(info.st_size, 0)));
    const int readErrno = errno;
    ::close(fd);
    if (!read)
        return "cannot be read (" + platform::ErrnoText(readErrno) + ")";
    if (bytes.empty())
        return "cannot be read (the file is empty)";
    auto *data = reinterpret_cast<unsigned char *>(bytes.data());
    cv::Mat image;
    if (platform::png::HasPngSignature(data, bytes.size())) {
        const std::string whole = bytes; // the decoder may gather the image data in place
        std::string why;
        platform::png::Verdict verdict =
            platform::png::DecodePng(data, bytes.size(), cv::IMREAD_ANYDEPTH, image, why);
        if (verdict == platform::png::Verdict::Doubted)
            verdict = platform::png::DecodeWithLibpng(reinterpret_cast<const unsigned char *>(whole.data()),
                                                      whole.size(), cv::IMREAD_ANYDEPTH, image, why);
        if (verdict == platform::png::Verdict::Refused) {
            const std::string cut = "is cut short: ";
            if (why.compare(0, cut.size(), cut) == 0)
                return "cut short (" + why.substr(cut.size()) + ")";
            return "cannot be read (" + (why.compare(0, 3, "is ") == 0 ? "it " + why : why) + ")";
        }
        if (verdict == platform::png::Verdict::Library)
            image = cv::imdecode(
                cv::Mat(1, static_cast<int>(whole.size()), CV_8U, const_cast<char *>(whole.data())),
                cv::IMREAD_ANYDEPTH);
    } else {
        image = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, data), cv::IMREAD_ANYDEPTH);
    }
    if (image.empty())
        return "cannot be read (it is not an image file this program can read)";
    if (image.size() != frame_size)
        return OtherSizeReason(image.size(), frame_size);
    if (image.type() != CV_16UC1)
        return "not a 16-bit grey image";
    return "cannot be made from its image" +
           (loader_error.empty() ? std::string() : " (" + loader_error + ")");
}

// "frame 4" or "frames 4-6, 9": the frames (numbers from 1, ascending) with runs drawn together.
std::string FrameNumbersText(const std::vector<size_t> &frames)
{
    std::string text = frames.size() == 1 ? "frame " : "frames ";
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
            ++j;
        text += (i > 0 ? ", " : "") + std::to_string(frames[i]);
        if (j > i)
            text += "-" + std::to_string(frames[j]);
        i = j + 1;
    }
    return text;
}

// The frames left out of a video, for its caller in one line: the frames of each reason together
// (in the order the reasons first befell a frame), each group with its image files, few enough to
// read when many frames are left out; the error log names every one.
std::string LeftOutFramesText(const std::vector<std::pair<size_t, FrameFault>> &left_out)
{
    struct Group
    {
        std::string reason;
        std::vector<size_t> frames;
        std::vector<std::string> files;
    };
    std::vector<Group> groups;
    for (const auto &[frame, fault] : left_out) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group &g) { return g.reason == fault.reason; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{fault.reason, {}, {}});
        group->frames.push_back(frame);
        group->files.push_back(fault.file);
    }
    std::string text;
    bool shortened = false;
    size_t notNamed = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g >= kFrameReasonsNamed) {
            notNamed += groups[g].frames.size();
            continue;
        }
        text += (g > 0 ? "; " : "") + FrameNumbersText(groups[g].frames) + ": " + groups[g].reason + ": ";
        const std::vector<std::string> &files = groups[g].files;
        for (size_t f = 0; f < files.size() && f < kFrameFilesNamed; ++f)
            text += (f > 0 ? ", " : "") + files[f];
        if (files.size() > kFrameFilesNamed) {
            text += " and " + std::to_string(files.size() - kFrameFilesNamed) + " more";
            shortened = true;
        }
    }
    if (notNamed > 0) {
        text += "; " + std::to_string(notNamed) + " more " + (notNamed == 1 ? "frame" : "frames") +
                " for other reasons";
        shortened = true;
    }
    if (shortened)
        text += " (the error log names each)";
    return text;
}

// Whether an image is as the colour frames need it: 16-bit samples in one channel. Anything else
// (an 8-bit file in a 16-bit experiment) would go through the 16-bit windows as a black frame.
bool IsGrey16(const cv::Mat &image)
{
    return image.type() == CV_16UC1;
}

// Whether the video writer encodes a frame from its own memory: it copies each frame into a buffer
// of its own first unless every row starts a multiple of 32 bytes after the one before and the 32
// bytes either side of the end of its (even number of) rows lie in one page, since the encoder
// reads a little past what it is given.
bool WriterTakesAsIs(const cv::Mat &frame)
{
    const uintptr_t end =
        reinterpret_cast<uintptr_t>(frame.data) + static_cast<uintptr_t>(frame.rows & ~1) * frame.step[0];
    return frame.step[0] % 32 == 0 && (end - 32) / 4096 == (end + 32) / 4096;
}

// Keeps frame when it is a colour frame of size that no other image shares and the writer takes as
// it is; makes one otherwise: the rows of a wider image whose rows are a multiple of 32 bytes long
// (3 bytes a pixel, 32 pixels at a time), with rows to spare below, starting where the frame's end
// falls inside a page. A size no start fits gets a plain frame, which the writer copies.
void PrepareWriterFrame(cv::Mat &frame, cv::Size size)
{
    if (frame.size() == size && frame.type() == CV_8UC3 && frame.u && frame.u->refcount == 1 &&
        WriterTakesAsIs(frame))
        return;
    frame.release();
    const int padded = (size.width + 31) / 32 * 32;
    cv::Mat wide(size.height + 2, padded, CV_8UC3);
    for (int top = 0; top < 2; ++top) {
        cv::Mat rows = wide(cv::Rect(0, top, size.width, size.height));
        if (WriterTakesAsIs(rows)) {
            frame = rows;
            return;
        }
    }
    frame.create(size, CV_8UC3);
}

// As LoadVideoFrame, with the reason a frame cannot be made in fault. A frame made for the writer
// (for_writer) is laid out as PrepareWriterFrame lays it out.
bool LoadVideoFrameSaying(const ExperimentData &experiment, const ColorFrameContrast &contrast,
                          const ChannelImageSet &set, cv::Mat &frame, FrameFault &fault,
                          cv::Mat *scratch = nullptr, bool for_writer = false)
{
    const ImageUtilities utilities;
    // One image of the frame, or false with the fault. A frame of another size is left out before
    // it is decoded (the loader reads the header first), and not written at a size the video's
    // other frames do not have.
    auto image = [&](const ChannelImage &slot, const char *channel, double mean_exposure, cv::Mat &out) {
        if (slot.file_name.empty()) {
            fault = {std::string("its ") + channel + " image is not in the capture log",
                     set.brightfield.file_name};
            return false;
        }
        std::string loaderError;
        out = utilities.LoadRotateCropScaleFrame(
            slot.file_name, experiment.FrameSize(), 0, experiment.m_image_width, experiment.m_crop_top,
            experiment.m_crop_bottom, experiment.m_channel_offset, experiment.m_rotation,
            static_cast<int>(experiment.m_rotation_center_x),
            static_cast<int>(experiment.m_rotation_center_y), mean_exposure / slot.exposure_us, &loaderError,
            scratch);
        if (out.empty() || out.cols < 1) {
            fault = {ImageFaultReason(slot.file_name, experiment.FrameSize(), loaderError), slot.file_name};
            return false;
        }
        if (!IsGrey16(out)) {
            fault = {"not a 16-bit grey image", slot.file_name};
            return false;
        }
        return true;
    };
    cv::Mat brightfield, fl1, fl2;
    if (!image(set.brightfield, "brightfield", experiment.m_mean_brightfield_exposure, brightfield))
        return false;
    if (contrast.include_fl1 &&
        !image(set.fluorescence1, "fluorescence 1", experiment.m_mean_fluorescence1_exposure, fl1))
        return false;
    if (contrast.include_fl2 &&
        !image(set.fluorescence2, "fluorescence 2", experiment.m_mean_fluorescence2_exposure, fl2))
        return false;
    if (for_writer)
        PrepareWriterFrame(frame, brightfield.size());
    if (!ComposeColorFrame(contrast, brightfield, fl1, fl2, frame)) {
        fault = {"its images cannot be put together", FrameImageNames(set)};
        return false;
    }
    return true;
}

// One frame of the video made ahead of the writer: the colour frame with the split line, or why it
// cannot be made.
struct MadeFrame
{
    cv::Mat frame;
    FrameFault fault;
    bool ok = false;
    std::exception_ptr failure; // what making it threw, thrown again to the writer
};

// Makes the frames ahead of the writer: one maker per core the process may use (up to four), each
// taking the next frame not yet taken, so no maker waits for another's frame; the writer takes
// them in order. At most two frames per maker are made and not yet taken, which bounds the frames
// in memory. Each maker decodes into memory of its own that it keeps from frame to frame, and draws
// into a frame the writer has handed back when there is one; it makes a new frame only when none
// is, so no more frames are ever made than are in use at once, and every one handed back is kept.
// The makers stop when the writer is done with them (also when it gives up early).
class FrameMakers
{
  public:
    using Make = std::function<void(size_t, MadeFrame &, cv::Mat &scratch)>;

    FrameMakers(size_t count, Make make) : m_made(count), m_ready(count, false), m_make(std::move(make))
    {
        // More than four makers gain little against the one writer and hold more frames.
        const size_t makers = std::clamp<size_t>(platform::UsableProcessorCount(), 1, 4);
        m_window = 2 * makers;
        // A maker that fails outside a frame stops the video: the writer hears of it.
        const auto failed = [this](std::exception_ptr thrown) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_broken)
                    m_broken = thrown;
            }
            m_changed.notify_all();
        };
        for (size_t k = 0; k < makers && k < count; ++k)
            if (!m_threads.Start([this] { Run(); }, failed))
                break; // fewer makers; with none the writer makes each frame itself
    }

    ~FrameMakers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        // m_threads, the last member, waits for the makers before anything they use goes.
    }

    // Frame i once it is made; what making it threw is thrown here.
    MadeFrame Take(size_t i)
    {
        if (m_threads.Running() == 0) {
            MadeFrame made;
            TakeSpare(made.frame);
            m_make(i, made, m_scratch);
            return made;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ready[i] || m_broken; });
        if (!m_ready[i])
            std::rethrow_exception(m_broken);
        MadeFrame made = std::move(m_made[i]);
        m_taken = i + 1;
        lock.unlock();
        m_changed.notify_all();
        if (made.failure)
            std::rethrow_exception(made.failure);
        return made;
    }

    // A frame the writer is done with, for the next frame to be drawn into.
    void HandBack(cv::Mat frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!frame.empty())
            m_spare.push_back(std::move(frame));
    }

  private:
    // A frame handed back, if there is one, into frame; the caller holds the lock or is the only
    // thread.
    void TakeSpare(cv::Mat &frame)
    {
        if (!m_spare.empty()) {
            frame = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }

    void Run()
    {
        cv::Mat scratch;
        for (;;) {
            size_t i = 0;
            MadeFrame made;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(
                    lock, [&] { return m_stop || m_next >= m_made.size() || m_next < m_taken + m_window; });
                if (m_stop || m_next >= m_made.size())
                    return;
                i = m_next++;
                TakeSpare(made.frame);
            }
            try {
                m_make(i, made, scratch);
            } catch (...) {
                made.failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_made[i] = std::move(made);
                m_ready[i] = true;
            }
            m_changed.notify_all();
        }
    }

    std::vector<MadeFrame> m_made;
    std::vector<bool> m_ready;
    std::vector<cv::Mat> m_spare; // frames handed back by the writer
    cv::Mat m_scratch;            // the writer's, when no maker could be started
    Make m_make;
    size_t m_window = 2;
    size_t m_next = 0;  // the next frame to make
    size_t m_taken = 0; // frames before this one the writer has taken
    bool m_stop = false;
    std::exception_ptr m_broken; // what ended a maker outside a frame
    std::mutex m_mutex;
    std::condition_variable m_changed;
    platform::WorkerThreads m_threads{"video frames"};
};

// The video of an experiment already opened; the caller holds ExclusiveAnalysisMutex().
bool CreateSampleFlowVideoOfOpenedLocked(ExperimentData &experiment, bool include_fl1, bool include_fl2,
                                         const std::string &output_name, std::string &error)
{
    try {
        SampleFlow flow;
        SampleFlowNeeds needs;
        needs.menisci = false; // the video draws only the split line
        return MeasureSampleFlow(experiment, include_fl1, include_fl2, needs, flow, error) &&
               WriteSampleFlowVideo(experiment, flow, output_name, error);
    } catch (...) {
        error = std::string("Create Video: ") + platform::CurrentExceptionText();
    }
    return false;
}

} // namespace

bool WriteSampleFlowVideo(const ExperimentData &experiment, const SampleFlow &flow,
                          const std::string &output_name, std::string &error)
{
    try {
        const ColorFrameContrast &contrast = flow.experiment_contrast;
        const double splitRow = flow.flow_analysis.split_row;
        std::vector<ChannelImageSet> frames;
        if (!SelectVideoFrames(experiment, frames)) {
            error = "error in getting images for video creation.";
            return false;
        }
        const std::string path = platform::NormalizePath(experiment.m_folder + "/" + output_name + ".avi");
        FrameMakers makers(frames.size(), [&](size_t i, MadeFrame &m, cv::Mat &scratch) {
            m.ok = LoadVideoFrameSaying(experiment, contrast, frames[i], m.frame, m.fault, &scratch, true);
            if (m.ok)
                DrawSplitLine(m.frame, splitRow);
        });
        MadeFrame first = makers.Take(0);
        if (!first.ok) {
            error = "Error in performing auto-contrast. The first frame cannot be made: " +
                    FrameFaultText(first.fault);
            LogError(__FILE__, __LINE__, error);
            return false;
        }
        std::string why;
        // Staged beside the output and published only when read back whole: an earlier video of
        // the name stays as it was until then, and after any failure.
        Ostravo::StagedVideo video(path);
        if (!video.Prepare(why)) {
            error = "Can't open VideoWriter object. Cannot write " + path + ": " +
                    ResultWriteCause(path, why);
            return false;
        }
        if (!video.Open(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5.0, first.frame.size())) {
            error = "Can't open VideoWriter object. The video writer cannot write " + path + ".";
            return false;
        }
        video.Write(first.frame);
        makers.HandBack(std::move(first.frame));
        const size_t count = frames.size();
        // The frames left out (numbered from 1), as the caller is told of them once the video is
        // written.
        std::vector<std::pair<size_t, FrameFault>> leftOut;
        for (size_t i = 1; i < count; ++i) {
            MadeFrame made = makers.Take(i);
            if (!made.ok) {
                // Kept out of the video, but traceable: the video then has fewer frames than the run.
                LogError(__FILE__, __LINE__,
                         "Create Video: frame " + std::to_string(i + 1) + " of " + std::to_string(count) +
                             " is left out of " + path + ": " + FrameFaultText(made.fault));
                leftOut.emplace_back(i + 1, std::move(made.fault));
                continue;
            }
            video.Write(made.frame);
            makers.HandBack(std::move(made.frame));
        }
        if (!video.Publish(why)) {
            error = "Create Video: the video " + path + " was not written: " + ResultWriteCause(path, why);
            return false;
        }
        if (!leftOut.empty())
            TellAnalysisCaller("Create Video: " + path + " was written without " +
                               std::to_string(leftOut.size()) + " of its " + std::to_string(count) +
                               " frames: " + LeftOutFramesText(leftOut));
    } catch (...) {
        error = std::string("Create Video: ") + platform::CurrentExceptionText();
        return false;
    }
    return true;
}

namespace {

bool CreateSampleFlowVideoLocked(const std::string &folder, bool include_fl1, bool include_fl2,
                                 const std::string &output_name, std::string &error)
{
    try {
        ExperimentData experiment;
        return OpenExperimentForAnalysis(folder, experiment, error) &&
               CreateSampleFlowVideoOfOpenedLocked(experiment, include_fl1, include_fl2, output_name, error);
    } catch (...) {
        error = std::string("Create Video: ") + platform::CurrentExceptionText();
    }
    return false;
}

} // namespace

int ContrastLevel(double value, uint16_t low, uint16_t high, uint8_t out_max)
{
    double lo = low, hi = high;
    if (!(hi > lo)) {
        lo = 0.0;
        hi = 65535.0;
    }
    const double level = (value - lo) * out_max / (hi - lo) + 0.5;
    return std::clamp(static_cast<int>(std::clamp(level, -1.0e6, 1.0e6)), 0, 255);
}

bool ComposeColorFrame(ColorFrameContrast contrast, cv::Mat brightfield, cv::Mat fluorescence1,
                       cv::Mat fluorescence2, cv::Mat &frame)
{
    try {
        if (brightfield.empty() || brightfield.cols < 1)
            return false;
        // An included channel that cannot be added refuses the frame before anything is drawn.
        const auto unusable = [&](bool included, const cv::Mat &image) {
            return included && (image.empty() || image.size() != brightfield.size());
        };
        if (unusable(contrast.include_fl1, fluorescence1) || unusable(contrast.include_fl2, fluorescence2))
            return false;
        const cv::Mat samples = As16Bit(brightfield);
        const uint8_t *grey = GreyLevels(contrast.bf_low, contrast.bf_high, contrast.bf_out_max).data();
        // A frame of this size that no other image shares (the rows of a wider image no one else
        // holds, too) is drawn over; any other is made anew.
        const bool reusable =
            frame.size() == samples.size() && frame.type() == CV_8UC3 && frame.u && frame.u->refcount == 1;
        cv::Mat out = reusable ? frame : cv::Mat(samples.size(), CV_8UC3);
        for (int r = 0; r < out.rows; ++r)
            PutGreyRow(samples.ptr<uint16_t>(r), grey, out.ptr<uint8_t>(r), out.cols);
        if (contrast.include_fl1 &&
            !AddChannel(out, fluorescence1, 1, contrast.fl1_low, contrast.fl1_high, contrast.fl1_out_max))
            return false;
        if (contrast.include_fl2 &&
            !AddChannel(out, fluorescence2, 2, contrast.fl2_low, contrast.fl2_high, contrast.fl2_out_max))
            return false;
        frame = out;
    } catch (const cv::Exception &) {
        return false;
    }
    return true;
}

bool SelectVideoFrames(const ExperimentData &experiment, std::vector<ChannelImageSet> &frames)
{
    frames.clear();
    const std::vector<CaptureLogRecord> &records = experiment.m_records;
    const int n = static_cast<int>(records.size());
    if (n == 0 || experiment.m_selected_run.empty())
        return false;
    const std::string &first = experiment.m_selected_run.front().images.brightfield.file_name;
    int i = -1;
    for (int k = 0; k < n; ++k)
        if (records[static_cast<size_t>(k)].images.brightfield.file_name == first) {
            i = k;
            break;
        }
    if (i < 10 || i == n - 1)
        return false;
    std::vector<int> taken;
    const int count = std::min(i - 3, 100);
    for (int j = 3; j < count; ++j)
        taken.push_back(static_cast<int>(j * static_cast<double>(i - 4) / (count - 1) + 0.5));
    for (int k = i; k < n; ++k)
        taken.push_back(k);
    for (int index : taken) {
        const CaptureLogRecord &record = records[static_cast<size_t>(index)];
        ChannelImageSet set;
        auto fill = [&](const ChannelImage &from, ChannelImage &to, double exposure) {
            if (from.file_name.empty())
                return;
            to.file_name = FullImagePath(experiment.m_folder, from.file_name);
            to.exposure_us = exposure;
        };
        fill(record.images.brightfield, set.brightfield, record.brightfield_exposure_us);
        fill(record.images.fluorescence1, set.fluorescence1, record.fluorescence1_exposure_us);
        fill(record.images.fluorescence2, set.fluorescence2, record.fluorescence2_exposure_us);
        frames.push_back(set);
    }
    return true;
}

bool LoadVideoFrame(const ExperimentData &experiment, ColorFrameContrast contrast, ChannelImageSet set,
                    cv::Mat &frame)
{
    FrameFault fault;
    return LoadVideoFrameSaying(experiment, contrast, set, frame, fault);
}

void DrawSplitLine(cv::Mat &frame, double split_row)
{
    const int y = static_cast<int>(split_row);
    cv::line(frame, cv::Point(0, y), cv::Point(frame.cols, y), cv::Scalar(255, 0, 0), 3, cv::LINE_8, 0);
}

bool CreateSampleFlowVideo(const std::string &folder, bool include_fluorescence1, bool include_fluorescence2,
                           const std::string &output_name, std::string &error)
{
    std::lock_guard<std::mutex> lock(ExclusiveAnalysisMutex());
    return CreateSampleFlowVideoLocked(folder, include_fluorescence1, include_fluorescence2, output_name,
                                       error);
}

bool CreateSampleFlowVideoFromOpenedExperiment(ExperimentData experiment, bool include_fluorescence1,
                                               bool include_fluorescence2, const std::string &output_name,
                                               std::string &error)
{
    std::lock_guard<std::mutex> lock(ExclusiveAnalysisMutex());
    return CreateSampleFlowVideoOfOpenedLocked(experiment, include_fluorescence1, include_fluorescence2,
                                               output_name, error);
}
