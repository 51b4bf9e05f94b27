#pragma once
// The AVI writers of the video tool: a monochrome video of one list of image files, and a colour
// video whose frames combine a brightfield list with up to three channel lists.
#include "Ostravo/EString.h"
#include "Ostravo/SortedPtrArray.h"
#include "platform/Files.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Ostravo {

using ImageNameList = SortedPtrArray<EString>;
// Sets the text of the caller's status line; any thread. An empty function means no status line.
using VideoStatus = std::function<void(const std::string &text)>;

// The 8-bit contribution (0..127) of a 16-bit sample to one channel of a colour frame: the sample
// through the window [lower, upper] stretched to 0..65535, then shifted right by 9 bits. Without
// a window the sample is taken as it is; a window whose upper level is not above the lower one is
// read as the full range 0..65535.
int CompositeChannelValue(uint16_t value, const int32_t *window);

// Stretches the levels of a 16-bit one-channel frame between lower and upper onto 0..65535. False
// with the frame unchanged when upper is not above lower (or the frame is not 16-bit grey).
bool StretchIntensityRange(cv::Mat &frame, uint16_t lower, uint16_t upper);

// Composes frame index of the colour video into frame (8-bit blue-green-red, already sized):
// the brightfield image in grey, the red, green and blue images added into their channels. A
// channel list that is shorter, or whose file is missing at this index, is left out of the frame.
// windows holds eight levels (lower and upper of brightfield, red, green, blue) or is null.
bool assign_composite_intensity(const char *folder, const ImageNameList &brightfield,
                                const ImageNameList &red, const ImageNameList &green,
                                const ImageNameList &blue, int index, cv::Mat &frame, EString &error,
                                const std::vector<int32_t> *windows);

// A video written whole or not at all, through the result publisher (platform::ResultSet): the
// frames go to a file staged beside the output, made new inside a hidden folder made for it (0700,
// used only once proven this user's and empty; another name otherwise), so that the file keeps the
// output's name and extension, from which the writer picks its container; the writer opens only that
// file, by its path through the folder's descriptor. The
// output's folder is opened once and never through a link at its name. The video writer reports
// nothing when a frame does not reach the disk, so Publish reads the staged video back and puts it
// in place only when it holds every frame written. Until then, and after any failure, an earlier
// video of that name stays as it was; a staged video that is not published is removed, and one a
// killed run left is removed by the next write in that folder. The output is replaced as a name: a
// symbolic link there is replaced, never the file it points to. An existing file is replaced only
// when its mode and owner let this user write it (for root too, as an in-place write would be
// refused); the new video keeps its group and permissions.
class StagedVideo
{
  public:
    explicit StagedVideo(std::string output);
    ~StagedVideo();
    StagedVideo(const StagedVideo &) = delete;
    StagedVideo &operator=(const StagedVideo &) = delete;

    // Checks that the output may be replaced and makes the staging folder. False with why (the
    // reason only; the caller names the output).
    bool Prepare(std::string &why);
    // Opens the writer on the staged file (after Prepare). False when the writer cannot be opened.
    bool Open(int fourcc, double fps, cv::Size size);
    void Write(const cv::Mat &frame);
    long Written() const { return m_written; }
    // Ends the writer, reads the staged video back and, when it holds every frame written, flushes
    // it to disk and renames it onto the output. False with why (the reason only) otherwise.
    bool Publish(std::string &why);
    // Removes the staged video; the output stays as it was.
    void Discard();
    const std::string &Output() const { return m_out; }

  private:
    std::string m_out;
    std::string m_path; // the staged file, as its writer opens it
    platform::ResultSet m_set;
    cv::VideoWriter m_writer;
    cv::Size m_size;
    int m_fourcc = 0;
    double m_fps = 0.0;
    long m_written = 0;
};

// Testing only: hook is called with the path of each staged video once its writer has ended,
// before the video is read back (null: nothing is called).
void SetStagedVideoCheckHook(void (*hook)(const std::string &staged));

// Writes a monochrome video (XVID) of the images of image_names, in the order they were added.
// 16-bit images are stretched through [lower, upper] and keep their high byte; 8-bit images are
// written as stored. True when the video is complete or was stopped through stop: a stopped video
// is published with the frames written so far. A set abandon flag (the program ends) also stops
// between frames, but publishes nothing: false, the error text naming the video abandoned.
bool CreateVideo(const char *output, const char *folder, const ImageNameList &image_names, double fps,
                 const VideoStatus &status, const std::atomic<bool> *stop, EString &error, int32_t lower,
                 int32_t upper, const std::atomic<bool> *abandon = nullptr);

// Writes a colour video (MJPG) whose frame i is assign_composite_intensity of index i; stop and
// abandon as for CreateVideo.
bool CreateVideo4Chan(const char *output, const char *folder, const ImageNameList &brightfield_fnames,
                      const ImageNameList &red, const ImageNameList &green, const ImageNameList &blue,
                      double fps, const VideoStatus &status, const std::atomic<bool> *stop, EString &error,
                      const std::vector<int32_t> *windows, const std::atomic<bool> *abandon = nullptr);

} // namespace Ostravo
