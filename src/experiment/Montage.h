#pragma once
// The sample-flow montage of a recorded experiment: one wide colour image of the whole sample slug
// as it passed the camera (the lead meniscus frame, then the strip of columns the sample moved into
// from each following frame, cross-faded, then the trail meniscus part), with the split line drawn
// across it; written as <name>.png and a quarter-size <name>.small.png.
#include "experiment/ExperimentData.h"
#include "experiment/SampleFlow.h"

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <utility>

namespace platform {
class ResultSet;
}

// The columns each piece of the montage cross-fades with the strip before it.
constexpr int kMontageOverlap = 100;

// The whole pipeline on the experiment folder: opens it, measures its sample flow (SampleFlow.h),
// composes and writes the montage. Waits for ExclusiveAnalysisMutex(). With results given, the two
// files are only staged in it, for the caller to publish with the other files of its result;
// otherwise they are published together (both or neither replaced).
bool CreateMontageImage(const std::string &folder, bool include_fluorescence1, bool include_fluorescence2,
                        const std::string &output_name, std::string &error,
                        platform::ResultSet *results = nullptr);
// The same on an experiment already opened by OpenExperimentForAnalysis.
bool CreateMontageFromOpenedExperiment(ExperimentData experiment, bool include_fluorescence1,
                                       bool include_fluorescence2, const std::string &output_name,
                                       std::string &error);
// The same for the user-interface thread: when another analysis holds the lock, busy is set and
// nothing is done.
bool TryCreateMontageImage(const std::string &folder, bool include_fluorescence1, bool include_fluorescence2,
                           const std::string &output_name, std::string &error, bool &busy);

// The montage's two files for output_name under folder: the full image, then the small one.
std::pair<std::string, std::string> MontageFilePaths(const std::string &folder,
                                                     const std::string &output_name);

// The message of a montage file that cannot be written: the step's prefix, the file and why.
std::string MontageWriteError(const std::string &path, const std::string &why);
// Why the result publisher could not write path, without the words that name the file again
// ("cannot write '<path>': "), for a message that names it itself.
std::string ResultWriteCause(const std::string &path, const std::string &why);

// An output name that names no file: empty, or made only of dots and blanks.
bool NamesNoFile(const std::string &name);

// Builds and writes the montage of an experiment from its measured sample flow (the contrast, the
// menisci, the split line and the displacement); output_name is relative to the experiment folder.
// With results given, stages its files there as CreateMontageImage does.
// observer, when given, is shown every brightfield image of the run's records the montage reads, as
// read (16-bit, whole), with the record's index in the run; it is called on the montage's worker
// threads and must not change the image. An image the meniscus searches handed on (flow's
// searched_frames) holds the frame's pixels only in the rows around the channel and the columns
// the montage cuts, with those the fractionation report cuts when the measure was asked for them;
// elsewhere it is 0.
using RunFrameObserver = std::function<void(int run_index, const cv::Mat &image)>;
bool ComposeMontage(const ExperimentData &experiment, const SampleFlow &flow, const std::string &output_name,
                    std::string &error, platform::ResultSet *results = nullptr,
                    const RunFrameObserver &observer = {});

// A strip assembled into an image allocated once at its final width: each piece's first overlap
// columns are cross-faded with the strip's last overlap columns, its other columns appended.
class MontageStrip
{
  public:
    MontageStrip(int rows, int columns, int overlap);
    // The first piece, copied as it is. False when it is not 8-bit three-channel of the strip's
    // rows, or wider than the strip.
    bool Start(const cv::Mat &piece);
    // False, and the strip unchanged, for a piece of other rows or type, narrower than the
    // overlap, one that would overrun the strip, or before Start.
    bool Append(const cv::Mat &piece);
    // The columns filled so far.
    cv::Mat Image() const { return m_image.colRange(0, m_used); }
    int Used() const { return m_used; }

  private:
    cv::Mat m_image;
    int m_overlap;
    int m_used = 0;
    bool m_started = false;
};
