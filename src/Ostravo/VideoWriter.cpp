#include "Ostravo/VideoWriter.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/ImageHeader.h"
#include "platform/PathParts.h"
#include "platform/SystemInfo.h"
#include "platform/WorkerThreads.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Ostravo {
namespace {

using platform::SetError;

std::string ImagePath(const char *folder, const EString *name)
{
    EString path;
    path.JoinPath(folder, name != nullptr && name->c_str() != nullptr ? name->c_str() : "");
    return path.c_str() != nullptr ? path.c_str() : "";
}

bool FileExists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Maps a 16-bit level through the window onto 0..65535: max(0, v - lower) * gain, the gain in
// single precision, rounded halves away from zero and capped at 65535.
uint16_t Stretch(uint16_t v, int32_t lower, float gain)
{
    const float w = static_cast<float>(v > lower ? v - lower : 0) * gain;
    if (w > 65535.0f)
        return 65535;
    return static_cast<uint16_t>(std::lround(w));
}

// True when the file's header says it holds an image of another size than expected, that size in
// found: such a frame is refused before the decoder makes room for it. A header that cannot be
// read is left to the decoder, which says why.
bool HeaderSizeDiffers(const std::string &path, const cv::Size &expected, cv::Size &found)
{
    uint32_t width = 0, height = 0;
    if (platform::ReadImageHeaderSize(path, width, height) != platform::ImageHeaderSize::Known ||
        (width == static_cast<uint32_t>(expected.width) && height == static_cast<uint32_t>(expected.height)))
        return false;
    found = cv::Size(static_cast<int>(std::min<uint32_t>(width, INT32_MAX)),
                     static_cast<int>(std::min<uint32_t>(height, INT32_MAX)));
    return true;
}

// The failure of an image whose size is not the video's: the file, its size and the video's, which
// its first image gave it.
std::string UnexpectedSize(const std::string &path, cv::Size found, cv::Size expected, const EString *first)
{
    const auto text = [](cv::Size size) {
        return std::to_string(size.width) + " x " + std::to_string(size.height);
    };
    const std::string firstName = first != nullptr && first->c_str() != nullptr ? first->c_str() : "";
    return "Image has unexpected size: " + path + " is " + text(found) + " pixels, not " + text(expected) +
           " as the video's first image " + firstName + " is";
}

// The image as one-channel 16-bit samples: 8-bit images are widened (x 257), colour images
// are turned grey first. Empty when nothing could be read.
cv::Mat ReadGrey16(const std::string &path)
{
    cv::Mat image = platform::ReadImageFile(path, cv::IMREAD_UNCHANGED);
    if (image.empty())
        return image;
    if (image.channels() == 3)
        cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 4)
        cv::cvtColor(image, image, cv::COLOR_BGRA2GRAY);
    if (image.depth() == CV_16U)
        return image;
    cv::Mat wide;
    if (image.depth() == CV_8U)
        image.convertTo(wide, CV_16U, 257.0);
    else
        image.convertTo(wide, CV_16U);
    return wide;
}

// The high byte of every 16-bit level stretched through [lower, upper] (already within 0..65535;
// no window when upper is not above lower), made once and kept per thread for the next frames.
const uint8_t *MonochromeTable(int32_t lower, int32_t upper)
{
    thread_local bool made = false;
    thread_local int32_t madeLower = 0, madeUpper = 0;
    thread_local std::vector<uint8_t> values;
    if (made && madeLower == lower && madeUpper == upper)
        return values.data();
    values.resize(65536);
    const bool stretch = upper > lower;
    const float gain = stretch ? 65536.0f / static_cast<float>(upper - lower) : 1.0f;
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint16_t level = static_cast<uint16_t>(v);
        values[v] = static_cast<uint8_t>((stretch ? Stretch(level, lower, gain) : level) >> 8);
    }
    made = true;
    madeLower = lower;
    madeUpper = upper;
    return values.data();
}

// A monochrome frame as the writer wants it: 8-bit blue-green-red. A 16-bit grey image is
// stretched through [lower, upper] and keeps the high byte of each level.
cv::Mat ReadMonochromeFrame(const std::string &path, int32_t lower, int32_t upper)
{
    cv::Mat image = platform::ReadImageFile(path, cv::IMREAD_UNCHANGED);
    if (image.empty())
        return image;
    if (image.depth() == CV_16U && image.channels() == 1) {
        if (lower < 0)
            lower = 0;
        if (upper > 65535)
            upper = 65535;
        const uint8_t *table = MonochromeTable(lower, upper);
        cv::Mat frame(image.size(), CV_8UC3);
        for (int y = 0; y < image.rows; ++y) {
            const uint16_t *src = image.ptr<uint16_t>(y);
            uint8_t *dst = frame.ptr<uint8_t>(y);
            for (int x = 0; x < image.cols; ++x)
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = table[src[x]];
        }
        return frame;
    }
    return platform::ReadImageFile(path, cv::IMREAD_COLOR);
}

bool StopRequested(const std::atomic<bool> *stop)
{
    return stop != nullptr && stop->load();
}

std::string Progress(long i, long n)
{
    char text[64];
    std::snprintf(text, sizeof text, "%ld of %ld", i, n);
    return text;
}

// The channel values of every 16-bit level for one window (or none), made once and kept per
// thread for the next frames with the same window.
const uint8_t *ChannelTable(const int32_t *window)
{
    struct Table
    {
        bool made = false;
        bool windowed = false;
        int32_t lower = 0;
        int32_t upper = 0;
        std::vector<uint8_t> values;
    };
    thread_local Table tables[4];
    thread_local int next = 0;
    const bool windowed = window != nullptr;
    const int32_t lower = windowed ? window[0] : 0, upper = windowed ? window[1] : 0;
    for (Table &t : tables)
        if (t.made && t.windowed == windowed && t.lower == lower && t.upper == upper)
            return t.values.data();
    Table &t = tables[next];
    next = (next + 1) % 4;
    t.values.resize(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        t.values[v] = static_cast<uint8_t>(CompositeChannelValue(static_cast<uint16_t>(v), window));
    t.made = true;
    t.windowed = windowed;
    t.lower = lower;
    t.upper = upper;
    return t.values.data();
}

// Adds the channel contribution of image into byte channel of frame.
void AddChannel(const cv::Mat &image, const int32_t *window, int channel, cv::Mat &frame)
{
    const uint8_t *table = ChannelTable(window);
    for (int y = 0; y < frame.rows; ++y) {
        const uint16_t *src = image.ptr<uint16_t>(y);
        uint8_t *dst = frame.ptr<uint8_t>(y);
        for (int x = 0; x < frame.cols; ++x)
            dst[3 * x + channel] = static_cast<uint8_t>(dst[3 * x + channel] + table[src[x]]);
    }
}

// Makes frame i of the video into frame; false with error set when it cannot be made. Runs on the
// writer's frame thread.
using NextFrame = std::function<bool(long i, cv::Mat &frame, EString &error)>;

// Makes frames 1..n-1 with next on a thread of its own, up to kAhead of them ahead of the writer,
// so that reading and composing the next frames overlaps encoding this one (without a thread, each
// frame is made when it is taken). Each frame is handed over in order with its own error text;
// after a failed frame no more are made.
class FrameAhead
{
  public:
    static constexpr size_t kAhead = 3;
    struct Made
    {
        cv::Mat frame;
        bool ok = false;
        EString error;
    };

    FrameAhead(long n, const NextFrame &next) : m_next(next)
    {
        // A thread that ends outside a frame fails the frames not yet handed over.
        m_ahead = m_thread.Start([this, n] { Run(n); },
                                 [this](std::exception_ptr thrown) {
                                     {
                                         std::lock_guard<std::mutex> lock(m_mutex);
                                         m_broken = thrown;
                                     }
                                     m_changed.notify_all();
                                 });
    }
    // Ends the thread: frames made but not taken are dropped.
    ~FrameAhead()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        // m_thread, the last member, waits for the thread before anything it uses goes.
    }
    FrameAhead(const FrameAhead &) = delete;
    FrameAhead &operator=(const FrameAhead &) = delete;

    // The next frame in order; waits until it is made.
    Made Take()
    {
        if (!m_ahead)
            return MakeFrame(++m_made);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_broken; });
        if (m_ready.empty()) {
            Made failed;
            try {
                std::rethrow_exception(m_broken);
            } catch (...) {
                failed.error = ("Can't make the video frame: " + platform::CurrentExceptionText()).c_str();
            }
            return failed;
        }
        Made made = std::move(m_ready.front());
        m_ready.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return made;
    }

  private:
    // Frame i; whatever making it threw is its error.
    Made MakeFrame(long i)
    {
        Made made;
        try {
            made.ok = m_next(i, made.frame, made.error);
        } catch (...) {
            made.ok = false;
            made.error = ("Can't make the video frame: " + platform::CurrentExceptionText()).c_str();
        }
        return made;
    }

    void Run(long n)
    {
        for (long i = 1; i < n; ++i) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_quit || m_ready.size() < kAhead; });
                if (m_quit)
                    return;
            }
            Made made = MakeFrame(i);
            const bool ok = made.ok;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ready.push_back(std::move(made));
            }
            m_changed.notify_all();
            if (!ok)
                return;
        }
    }

    const NextFrame &m_next;
    bool m_ahead = false; // frames are made on the thread
    long m_made = 0;      // the last frame made without it
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Made> m_ready;
    bool m_quit = false;
    std::exception_ptr m_broken;                            // what ended the thread outside a frame
    platform::WorkerThreads m_thread{"video frames ahead"}; // last: joined first
};

// Writes frame (the first frame, already made) into staged, then the frames next makes for
// 1..n-1, with the progress on status, until the last one or a stop, and publishes the video. The
// frames are made ahead on another thread; a stop or a failure is still seen between the same
// frames as if each were made just before it is written. A stopped video is published with the
// frames written so far; an abandoned one (abandon set) is not. Failures are reported under
// routine; cannot_open is the text for a writer that cannot be opened.
bool WriteVideo(StagedVideo &staged, int fourcc, double fps, long n, const cv::Mat &frame,
                const VideoStatus &status, const std::atomic<bool> *stop, const std::atomic<bool> *abandon,
                EString &error, const char *routine, const NextFrame &next)
{
    const std::string &out = staged.Output();
    try {
        if (!staged.Open(fourcc, fps, frame.size())) {
            SetError(error, routine, __LINE__,
                     "Can't open VideoWriter object. The video writer cannot write " + out + ".");
            return false;
        }
        staged.Write(frame);
        if (n > 1) {
            FrameAhead ahead(n, next);
            for (long i = 1; i < n && !StopRequested(stop) && !StopRequested(abandon); ++i) {
                if (status)
                    status(Progress(i, n));
                FrameAhead::Made made = ahead.Take();
                if (!made.ok) {
                    error = made.error.c_str() != nullptr ? made.error.c_str() : "";
                    return false;
                }
                staged.Write(made.frame);
            }
        }
    } catch (...) {
        SetError(error, routine, __LINE__,
                 "Can't write the video frame: " + platform::CurrentExceptionText());
        return false;
    }
    if (StopRequested(abandon)) {
        SetError(error, routine, __LINE__,
                 "the video " + out + " was abandoned after " + std::to_string(staged.Written()) +
                     " of its " + std::to_string(n) +
                     " frames and is not published; any earlier video of that name stays as it was");
        return false;
    }
    std::string why;
    if (!staged.Publish(why)) {
        SetError(error, routine, __LINE__, "unable to write file: " + out + ": " + why);
        return false;
    }
    if (status)
        status("");
    return true;
}

} // namespace

// ---- StagedVideo ----

namespace {

using platform::ErrnoText;

// The frames of a video file as its reader decodes them, at most limit + 1 of them; -1 when the
// file cannot be opened as a video, 0 when its frames are of another size than size. Each frame is
// decoded (not only counted from the header, which a cut file lacks or overstates); grab decodes a
// frame without converting it to an image, which the count does not need.
long DecodedFrames(const std::string &path, cv::Size size, long limit)
{
    cv::VideoCapture capture;
    if (!capture.open(path, cv::CAP_FFMPEG) || !capture.isOpened())
        return -1;
    // The encoder's 4:2:0 colour may drop an odd last row or column.
    const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH),
                 height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    if (std::abs(width - size.width) > 1 || std::abs(height - size.height) > 1)
        return 0;
    long count = 0;
    while (count <= limit && capture.grab())
        ++count;
    return count;
}

// Whether frames [from, to) of a video of frames that each stand alone (motion JPEG) at fps frames
// a second are exactly the frames its reader decodes from frame from on, and the last decodes
// (only the last when to_end). The reader's own frame count cannot tell a frame it skipped (one
// that does not decode) from one it decoded, so each frame's time is checked: only the frames
// from .. to-1, one after the other, pass.
bool FramesDecode(const std::string &path, cv::Size size, double fps, long from, long to, bool to_end)
{
    cv::VideoCapture capture;
    if (!capture.open(path, cv::CAP_FFMPEG) || !capture.isOpened())
        return false;
    const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH),
                 height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    if (std::abs(width - size.width) > 1 || std::abs(height - size.height) > 1)
        return false;
    if (from > 0 && !capture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(from)))
        return false;
    const double interval = 1000.0 / fps;
    for (long frame = from; frame < to; ++frame) {
        if (!capture.grab() || std::abs(capture.get(cv::CAP_PROP_POS_MSEC) - frame * interval) > interval / 4)
            return false;
    }
    return !to_end || !capture.grab();
}

// Testing only: called with a staged file's path once its writer has ended, before it is checked.
std::atomic<void (*)(const std::string &)> g_stagedCheckHook{nullptr};

} // namespace

void SetStagedVideoCheckHook(void (*hook)(const std::string &staged))
{
    g_stagedCheckHook.store(hook);
}

StagedVideo::StagedVideo(std::string output) : m_out(std::move(output)) {}

StagedVideo::~StagedVideo()
{
    Discard();
}

namespace {

// The publisher's reason without the routine that leads its text.
std::string ReasonOf(const std::string &error)
{
    const size_t lead = error.find("() : ");
    return lead == std::string::npos ? error : error.substr(lead + 5);
}

} // namespace

bool StagedVideo::Prepare(std::string &why)
{
    if (m_out.empty() || m_out.back() == '/') {
        why = "it is not a file name";
        return false;
    }
    std::string error;
    platform::WriteFailure failure = platform::WriteFailure::None;
    if (!m_set.AddByWriter(m_out, m_path, &error, &failure)) {
        m_path.clear();
        switch (failure) {
        case platform::WriteFailure::InvalidPath:
            why = "it is not a file name";
            break;
        case platform::WriteFailure::NotARegularFile:
            why = "it is a folder";
            break;
        case platform::WriteFailure::NotAllowed:
            why = "its mode or owner does not allow it";
            break;
        default:
            why = ReasonOf(error);
            break;
        }
        return false;
    }
    return true;
}

bool StagedVideo::Open(int fourcc, double fps, cv::Size size)
{
    if (m_path.empty())
        return false;
    m_size = size;
    m_fourcc = fourcc;
    m_fps = fps;
    m_written = 0;
    // OpenCV's own MJPEG encoder writes colour frames as grey garbage: the FFmpeg back end encodes
    // them properly.
    return m_writer.open(m_path, cv::CAP_FFMPEG, fourcc, fps, size, true);
}

void StagedVideo::Write(const cv::Mat &frame)
{
    m_writer.write(frame);
    ++m_written;
}

bool StagedVideo::Publish(std::string &why)
{
    m_writer.release();
    if (m_path.empty()) {
        why = "the video was not staged";
        return false;
    }
    struct stat info;
    if (::stat(m_path.c_str(), &info) != 0 || info.st_size <= 0) {
        why = "the writer made no file";
        return false;
    }
    if (const auto hook = g_stagedCheckHook.load())
        hook(m_path);
    // A video of frames that stand alone is checked in two halves side by side; the count of a
    // whole pass, which names how many frames the file holds, is taken when they do not both pass.
    bool whole = false;
    if (m_fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') && m_fps > 0.0 && m_written >= 8 &&
        platform::UsableProcessorCount() > 1) {
        const long half = m_written / 2;
        bool second = false;
        auto checkSecond = [&] { second = FramesDecode(m_path, m_size, m_fps, half, m_written, true); };
        platform::WorkerThreads checker("video check");
        const bool beside = checker.Start(checkSecond);
        const bool first = FramesDecode(m_path, m_size, m_fps, 0, half, false);
        try {
            checker.Join();
        } catch (...) {
            why = "the written video cannot be checked: " + platform::CurrentExceptionText();
            return false;
        }
        if (!beside && first)
            checkSecond();
        whole = second && first;
    }
    const long decoded = whole ? m_written : DecodedFrames(m_path, m_size, m_written);
    if (decoded != m_written) {
        why = "the written video holds " + std::to_string(std::max(decoded, 0L)) + " of its " +
              std::to_string(m_written) + " frames (the disk may be full)";
        return false;
    }
    // Flushed to disk, given the earlier video's group and permissions, and renamed into place.
    std::string error;
    m_path.clear();
    if (!m_set.Publish(&error)) {
        why = ReasonOf(error);
        return false;
    }
    return true;
}

void StagedVideo::Discard()
{
    m_writer.release();
    m_path.clear();
    m_set.Discard();
}

int CompositeChannelValue(uint16_t value, const int32_t *window)
{
    if (window == nullptr)
        return value >> 9;
    int32_t lower = window[0];
    int32_t upper = window[1];
    if (upper <= lower) {
        // Not a window: the gain would be zero, negative or infinite. Show the full range.
        lower = 0;
        upper = 65535;
    }
    const float gain = 65536.0f / static_cast<float>(upper - lower);
    return Stretch(value, lower, gain) >> 9;
}

bool StretchIntensityRange(cv::Mat &frame, uint16_t lower, uint16_t upper)
{
    if (upper <= lower || frame.type() != CV_16UC1)
        return false;
    const float gain = 65536.0f / static_cast<float>(upper - lower);
    for (int y = 0; y < frame.rows; ++y) {
        uint16_t *row = frame.ptr<uint16_t>(y);
        for (int x = 0; x < frame.cols; ++x)
            row[x] = Stretch(row[x], lower, gain);
    }
    return true;
}

bool assign_composite_intensity(const char *folder, const ImageNameList &brightfield,
                                const ImageNameList &red, const ImageNameList &green,
                                const ImageNameList &blue, int index, cv::Mat &frame, EString &error,
                                const std::vector<int32_t> *windows)
{
    static const char *const kRoutine = "Ostravo::assign_composite_intensity";
    if (index < 0 || index >= brightfield.GetCount()) {
        SetError(error, kRoutine, __LINE__, "Internal error #1");
        return false;
    }
    const int32_t *window = windows != nullptr && windows->size() >= 8 ? windows->data() : nullptr;
    std::string path = ImagePath(folder, brightfield.GetAt(index));
    if (!FileExists(path)) {
        SetError(error, kRoutine, __LINE__, "Image does not exist: " + path);
        return false;
    }
    const EString *first = brightfield.GetAt(0);
    cv::Size found;
    if (HeaderSizeDiffers(path, frame.size(), found)) {
        SetError(error, kRoutine, __LINE__, UnexpectedSize(path, found, frame.size(), first));
        return false;
    }
    cv::Mat image = ReadGrey16(path);
    if (image.empty()) {
        SetError(error, kRoutine, __LINE__, "Can't read image: " + path);
        return false;
    }
    if (image.cols != frame.cols || image.rows != frame.rows || frame.type() != CV_8UC3) {
        SetError(error, kRoutine, __LINE__, UnexpectedSize(path, image.size(), frame.size(), first));
        return false;
    }
    const uint8_t *table = ChannelTable(window);
    for (int y = 0; y < frame.rows; ++y) {
        const uint16_t *src = image.ptr<uint16_t>(y);
        uint8_t *dst = frame.ptr<uint8_t>(y);
        for (int x = 0; x < frame.cols; ++x) {
            const uint8_t v = table[src[x]];
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = v;
        }
    }
    // Red, green and blue in that order, into the red, green and blue bytes of a BGR frame.
    const ImageNameList *lists[3] = {&red, &green, &blue};
    const int bytes[3] = {2, 1, 0};
    for (int c = 0; c < 3; ++c) {
        if (index >= lists[c]->GetCount())
            continue;
        path = ImagePath(folder, lists[c]->GetAt(index));
        if (!FileExists(path))
            continue;
        if (HeaderSizeDiffers(path, frame.size(), found)) {
            SetError(error, kRoutine, __LINE__, UnexpectedSize(path, found, frame.size(), first));
            return false;
        }
        image = ReadGrey16(path);
        if (image.empty()) {
            SetError(error, kRoutine, __LINE__, "Can't read image: " + path);
            return false;
        }
        if (image.cols != frame.cols || image.rows != frame.rows) {
            SetError(error, kRoutine, __LINE__, UnexpectedSize(path, image.size(), frame.size(), first));
            return false;
        }
        AddChannel(image, window != nullptr ? window + 2 * (c + 1) : nullptr, bytes[c], frame);
    }
    return true;
}

bool CreateVideo(const char *output, const char *folder, const ImageNameList &image_names, double fps,
                 const VideoStatus &status, const std::atomic<bool> *stop, EString &error, int32_t lower,
                 int32_t upper, const std::atomic<bool> *abandon)
{
    static const char *const kRoutine = "Ostravo::CreateVideo";
    const std::string out = output != nullptr ? output : "";
    // Made beside the output first: an earlier video of that name stays until this one is whole.
    StagedVideo staged(out);
    std::string why;
    if (!staged.Prepare(why)) {
        SetError(error, kRoutine, __LINE__, "unable to create file: " + out + ": " + why);
        return false;
    }
    const long n = image_names.GetCount();
    if (n == 0) {
        SetError(error, kRoutine, __LINE__, "image_names must have one or more images.");
        return false;
    }
    cv::Size size; // of the first frame
    // Frame i as the writer wants it, or false with the error set.
    const auto read = [folder, &image_names, lower, upper, &size](long i, cv::Mat &frame,
                                                                  EString &frame_error) {
        const std::string path = ImagePath(folder, image_names.GetAt(static_cast<int32_t>(i)));
        if (!FileExists(path)) {
            SetError(frame_error, kRoutine, __LINE__, "image file does not exist: " + path);
            return false;
        }
        cv::Size found;
        if (!size.empty() && HeaderSizeDiffers(path, size, found)) {
            SetError(frame_error, kRoutine, __LINE__,
                     UnexpectedSize(path, found, size, image_names.GetAt(0)));
            return false;
        }
        frame = ReadMonochromeFrame(path, lower, upper);
        if (frame.empty()) {
            SetError(frame_error, kRoutine, __LINE__, "Can't open image: " + path);
            return false;
        }
        // The writer drops a frame of another size without a word: stop with a message.
        if (!size.empty() && frame.size() != size) {
            SetError(frame_error, kRoutine, __LINE__,
                     UnexpectedSize(path, frame.size(), size, image_names.GetAt(0)));
            return false;
        }
        return true;
    };
    cv::Mat frame;
    if (!read(0, frame, error))
        return false;
    size = frame.size();
    return WriteVideo(staged, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps, n, frame, status, stop,
                      abandon, error, kRoutine, read);
}

bool CreateVideo4Chan(const char *output, const char *folder, const ImageNameList &brightfield_fnames,
                      const ImageNameList &red, const ImageNameList &green, const ImageNameList &blue,
                      double fps, const VideoStatus &status, const std::atomic<bool> *stop, EString &error,
                      const std::vector<int32_t> *windows, const std::atomic<bool> *abandon)
{
    static const char *const kRoutine = "Ostravo::CreateVideo4Chan";
    const std::string out = output != nullptr ? output : "";
    const long n = brightfield_fnames.GetCount();
    if (n == 0) {
        SetError(error, kRoutine, __LINE__, "brightfield_fnames must have one or more images.");
        return false;
    }
    const std::string path = ImagePath(folder, brightfield_fnames.GetAt(0));
    if (!FileExists(path)) {
        SetError(error, kRoutine, __LINE__, "image file does not exist: " + path);
        return false;
    }
    const cv::Mat first = platform::ReadImageFile(path, cv::IMREAD_UNCHANGED);
    if (first.empty()) {
        SetError(error, kRoutine, __LINE__, "Can't open image: " + path);
        return false;
    }
    cv::Mat frame(first.rows, first.cols, CV_8UC3, cv::Scalar::all(0));
    if (!assign_composite_intensity(folder, brightfield_fnames, red, green, blue, 0, frame, error, windows))
        return false;
    StagedVideo staged(out);
    std::string why;
    if (!staged.Prepare(why)) {
        // This writer never tested its output first: a file it cannot make is a writer it cannot open.
        SetError(error, kRoutine, __LINE__,
                 "Can't open VideoWriter object. Cannot write " + out + ": " + why);
        return false;
    }
    return WriteVideo(staged, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, n, frame, status, stop,
                      abandon, error, kRoutine, [&](long i, cv::Mat &next, EString &frame_error) {
                          next.create(first.rows, first.cols, CV_8UC3);
                          return assign_composite_intensity(folder, brightfield_fnames, red, green, blue,
                                                            static_cast<int>(i), next, frame_error, windows);
                      });
}

} // namespace Ostravo
