// Frames of another size than the experiment's: every analysis checks a frame's size from its file's
// header before decoding it. The montage, the montage-and-report run and the report refuse such a
// frame with a message naming the file and both sizes; the video leaves it out and logs it as it
// does an unreadable frame.
#include "ExperimentTestSupport.h"
#include "experiment/CellFractionation.h"
#include "experiment/HeadlessAnalysis.h"
#include "experiment/ImageUtilities.h"
#include "experiment/Montage.h"
#include "experiment/SampleFlowVideo.h"
#include "platform/ImageFile.h"
#include "support/FifoGuard.h"
#include "support/HeaderOnlyPng.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;
using vantelis::test::HeaderOnlyPng;
namespace fs = std::filesystem;

namespace {

// A generated experiment with still frames before its run (the video wants them) whose sample
// flows through clear liquid (the report wants that).
const vantelis::test::SyntheticExperimentTruth &FrameSizeExperiment()
{
    static vantelis::test::TempDir dir;
    static const vantelis::test::SyntheticExperimentTruth truth = [] {
        vantelis::test::SyntheticExperimentParams p = ClearFlowParams();
        p.unpumped_frames = 10;
        p.noise = false;
        return vantelis::test::WriteSyntheticExperiment(dir.str() + "/e", p);
    }();
    return truth;
}

// Every file the decoder is handed while one lives.
class DecodedFiles
{
  public:
    DecodedFiles()
    {
        Files().clear();
        platform::SetImageDecodeObserver(&Record);
    }
    ~DecodedFiles() { platform::SetImageDecodeObserver(nullptr); }
    bool Holds(const std::string &path) const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Files().count(path) != 0;
    }

  private:
    static std::mutex &Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::set<std::string> &Files()
    {
        static std::set<std::string> files;
        return files;
    }
    static void Record(const std::string &path)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Files().insert(path);
    }
};

// Puts a file's own bytes back when the test is done with it, also when it fails.
class Restored
{
  public:
    explicit Restored(std::string path) : m_path(std::move(path)), m_bytes(vantelis::test::ReadFileBytes(m_path))
    {
    }
    ~Restored() { vantelis::test::WriteFileBytes(m_path, m_bytes); }

  private:
    std::string m_path, m_bytes;
};

class FrameSizeTest : public ExperimentTest
{
  protected:
    FrameSizeTest()
    {
        theApp.m_data_directory = FrameSizeExperiment().data_folder;
        fs::create_directories(m_dir.file("LOG"));
    }
};

struct OtherSize
{
    const char *name;
    const char *size; // as the messages give it
    std::function<std::string(const std::string &own)> bytes; // from the frame's own bytes
};

// The frame's own image grown or cut to rows x cols, its own pixels top left, as PNG bytes.
std::string Resized(const std::string &own, int rows, int cols)
{
    const cv::Mat image = cv::imdecode(std::vector<uchar>(own.begin(), own.end()), cv::IMREAD_ANYDEPTH);
    cv::Mat out(rows, cols, image.type(), cv::Scalar::all(1000));
    const cv::Rect kept(0, 0, std::min(cols, image.cols), std::min(rows, image.rows));
    image(kept).copyTo(out(kept));
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".png", out, bytes));
    return std::string(bytes.begin(), bytes.end());
}

const OtherSize kOtherSizes[] = {
    {"padded", "4000 x 3000", [](const std::string &own) { return Resized(own, 3000, 4000); }},
    {"narrow", "2000 x 2048", [](const std::string &own) { return Resized(own, 2048, 2000); }},
    {"short", "2448 x 1500", [](const std::string &own) { return Resized(own, 1500, 2448); }},
    {"huge", "32000 x 32000", [](const std::string &) { return HeaderOnlyPng(32000, 32000); }},
};

// A frame of the run between the lead and the trail meniscus: the montage, the report and the video
// all read it, the meniscus searches do not.
TEST_F(FrameSizeTest, AFrameOfAnotherSizeIsRefusedOrLeftOutAndNeverDecoded)
{
    const auto &t = FrameSizeExperiment();
    const std::string path = t.folder + "/Images/" + t.brightfield_files[t.run_first + 4];
    for (const OtherSize &other : kOtherSizes) {
        SCOPED_TRACE(other.name);
        const Restored restored(path);
        vantelis::test::WriteFileBytes(path, other.bytes(vantelis::test::ReadFileBytes(path)));
        const std::string why = "the image " + path + " is " + other.size + " pixels, not 2448 x 2048";
        DecodedFiles decoded;
        double top = -1.0, bottom = -1.0;
        const struct
        {
            const char *entry;
            std::function<bool(std::string &)> run;
            const char *result; // the file it would have written
        } refusing[] = {
            {"-m",
             [&](std::string &e) {
                 return RunHeadlessExperimentAnalysis(kAnalysisMontage, t.folder, false, false, "r", e);
             },
             "/Montage/r.png"},
            {"-f",
             [&](std::string &e) {
                 return RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "r", e);
             },
             "/Fractionation/r.txt"},
            {"report", [&](std::string &e) { return CreateFractionationReport(t.folder, "r", top, bottom, e); },
             "/r.txt"},
        };
        for (const auto &c : refusing) {
            SCOPED_TRACE(c.entry);
            std::string error;
            EXPECT_FALSE(c.run(error));
            EXPECT_THAT(error, HasSubstr(why));
            EXPECT_FALSE(fs::exists(t.folder + c.result));
        }
        EXPECT_EQ(top, -1.0);

        // The video goes on without it, and says so in the error log, by name and size.
        std::string error;
        EXPECT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisVideo, t.folder, false, false, "v", error)) << error;
        const std::string log = ErrorLogText(m_dir);
        EXPECT_THAT(log, HasSubstr("left out of " + t.folder + "/Video/v.avi: another size (" + other.size +
                                   " pixels, not 2448 x 2048 as the experiment's images are): " + path));
        EXPECT_THAT(log, Not(HasSubstr("disk")));
        EXPECT_EQ(DecodedVideoFrames(t.folder + "/Video/v.avi"), 4 + static_cast<int>(t.run_length) - 1);

        EXPECT_FALSE(decoded.Holds(path));
        fs::remove_all(m_dir.file("LOG"));
        fs::create_directories(m_dir.file("LOG"));
    }
}

// The meniscus searches and the contrast read frames of their own before the montage: a frame of
// another size there is refused (by the montage and the report) before it is decoded as well; the
// video keeps the full contrast window for a reference of another size and leaves the frame out.
TEST_F(FrameSizeTest, FramesTheMeasurementReadsAreCheckedToo)
{
    const auto &t = FrameSizeExperiment();
    const struct
    {
        const char *what;
        size_t index;       // in file order
        const char *prefix; // the step that refuses it
    } frames[] = {
        // The first frame each search examines (the lead's from the end of the run's first quarter
        // back, the trail's from the start of its second half on).
        {"lead meniscus search", t.run_first + t.run_length / 4 - 1, "The lead meniscus search failed: "},
        {"trail meniscus search", t.run_first + t.run_length / 2, "The trail meniscus search failed: "},
        {"contrast reference", t.run_first + 10, "MeasureSampleFlow() - "},
    };
    for (const auto &f : frames) {
        SCOPED_TRACE(f.what);
        const std::string path = t.folder + "/Images/" + t.brightfield_files[f.index];
        const Restored restored(path);
        vantelis::test::WriteFileBytes(path, HeaderOnlyPng(32000, 32000));
        const std::string why = "the image " + path + " is 32000 x 32000 pixels, not 2448 x 2048";
        DecodedFiles decoded;
        for (const int type : {kAnalysisMontage, kAnalysisFractionation}) {
            std::string error;
            EXPECT_FALSE(RunHeadlessExperimentAnalysis(type, t.folder, false, false, "r", error));
            EXPECT_EQ(error, f.prefix + why + " as the experiment's images are");
        }
        std::string error;
        EXPECT_TRUE(RunHeadlessExperimentAnalysis(kAnalysisVideo, t.folder, false, false, "v", error)) << error;
        EXPECT_FALSE(decoded.Holds(path));
    }
}

// The header alone tells the size of a PNG file; other files are left to the decoder, whose image is
// then checked.
TEST_F(FrameSizeTest, TheHeaderGivesTheSizeWithoutDecoding)
{
    const cv::Size size(24, 10);
    const std::string png = m_dir.file("f.png"), tiff = m_dir.file("f.tif"), huge = m_dir.file("huge.png");
    ASSERT_TRUE(cv::imwrite(png, cv::Mat(size, CV_16UC1, cv::Scalar(7))));
    ASSERT_TRUE(cv::imwrite(tiff, cv::Mat(cv::Size(30, 10), CV_16UC1, cv::Scalar(7))));
    vantelis::test::WriteFileBytes(huge, HeaderOnlyPng(32000, 32000));
    vantelis::test::WriteFileBytes(m_dir.file("cut.png"), std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    DecodedFiles decoded;
    std::string error;
    EXPECT_TRUE(CheckFrameHeader(png, size, &error)) << error;
    EXPECT_FALSE(CheckFrameHeader(png, cv::Size(10, 24), &error));
    EXPECT_EQ(error, "the image " + png + " is 24 x 10 pixels, not 10 x 24 as the experiment's images are");
    EXPECT_FALSE(CheckFrameHeader(huge, size, &error));
    EXPECT_THAT(error, HasSubstr("32000 x 32000 pixels, not 24 x 10"));
    // Not told by a header: the decoded image is checked. A FIFO is not waited on.
    const std::string fifo = m_dir.file("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(vantelis::test::ReturnsWithoutBlocking(
        [&] {
            for (const std::string &other : {tiff, m_dir.file("cut.png"), m_dir.file("none.png"), fifo})
                EXPECT_TRUE(CheckFrameHeader(other, size)) << other;
        },
        {fifo}));
    EXPECT_FALSE(decoded.Holds(png));
    EXPECT_FALSE(decoded.Holds(huge));

    const ImageUtilities u;
    error.clear();
    EXPECT_TRUE(u.LoadRotateCropScaleFrame(tiff, size, 0, 24, 0, 10, 0, 0.0, 0, 0, 1.0, &error).empty());
    EXPECT_EQ(error, "the image " + tiff + " is 30 x 10 pixels, not 24 x 10 as the experiment's images are");
    error.clear();
    EXPECT_TRUE(u.LoadRotateCropScaleFrame(huge, size, 0, 24, 0, 10, 0, 0.0, 0, 0, 1.0, &error).empty());
    EXPECT_THAT(error, HasSubstr("32000 x 32000"));
    EXPECT_FALSE(decoded.Holds(huge));
    const cv::Mat cut = u.LoadRotateCropScaleFrame(png, size, 2, 24, 0, 10, 0, 0.0, 0, 0, 1.0, &error);
    EXPECT_EQ(cut.size(), cv::Size(22, 10));
}

} // namespace

namespace {

// What the code writes to standard error while it runs.
std::string StandardErrorOf(const std::function<void()> &code, const std::string &file)
{
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    code();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return vantelis::test::ReadFileBytes(file);
}

// The video of an experiment with a damaged frame (cut in the middle of its data) leaves the frame
// out; the video library says nothing on standard error on the way.
TEST_F(FrameSizeTest, AVideoWithADamagedFrameKeepsTheLibrarysLinesOffStandardError)
{
    const auto &t = FrameSizeExperiment();
    const std::string path = t.folder + "/Images/" + t.brightfield_files[t.run_first + 4];
    const Restored restored(path);
    const std::string own = vantelis::test::ReadFileBytes(path);
    vantelis::test::WriteFileBytes(path, own.substr(0, own.size() / 2));
    std::string error;
    bool ok = false;
    const std::string text = StandardErrorOf(
        [&] { ok = RunHeadlessExperimentAnalysis(kAnalysisVideo, t.folder, false, false, "damaged", error); },
        m_dir.file("stderr.txt"));
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(DecodedVideoFrames(t.folder + "/Video/damaged.avi"), 4 + static_cast<int>(t.run_length) - 1);
    EXPECT_THAT(text, Not(HasSubstr("[mjpeg"))) << text;

    // A damaged video read back (as every written video is, to count its frames): the decoder's
    // complaints ("[mjpeg @ 0x...] overread") stay off standard error.
    std::string video = vantelis::test::ReadFileBytes(t.folder + "/Video/damaged.avi");
    ASSERT_GT(video.size(), 400000u);
    std::fill(video.begin() + static_cast<std::ptrdiff_t>(video.size() / 2),
              video.begin() + static_cast<std::ptrdiff_t>(video.size() / 2 + 200000), '\xff');
    vantelis::test::WriteFileBytes(m_dir.file("damaged.avi"), video);
    int frames = 0;
    const std::string readBack =
        StandardErrorOf([&] { frames = DecodedVideoFrames(m_dir.file("damaged.avi")); }, m_dir.file("stderr2.txt"));
    EXPECT_GT(frames, 0);
    EXPECT_EQ(readBack, "");
}

// A video whose first frame cannot be made says why, beside the words it always had.
TEST_F(FrameSizeTest, AVideoWhoseFirstFrameCannotBeMadeSaysWhy)
{
    const auto &t = FrameSizeExperiment();
    // The video's first frame is the fourth record's (the lead-in before the run is thinned out).
    const std::string path = t.folder + "/Images/" + t.brightfield_files[3];
    const struct
    {
        const char *what;
        std::function<std::string(const std::string &own)> bytes;
        std::string why;
    } cases[] = {
        {"8-bit",
         [](const std::string &own) {
             const cv::Mat image = cv::imdecode(std::vector<uchar>(own.begin(), own.end()), cv::IMREAD_ANYDEPTH);
             cv::Mat grey;
             image.convertTo(grey, CV_8U, 1.0 / 256.0);
             std::vector<uchar> bytes;
             EXPECT_TRUE(cv::imencode(".png", grey, bytes));
             return std::string(bytes.begin(), bytes.end());
         },
         "not a 16-bit grey image: " + path},
        {"narrow", [](const std::string &own) { return Resized(own, 2048, 2000); },
         "another size (2000 x 2048 pixels, not 2448 x 2048 as the experiment's images are): " + path},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Restored restored(path);
        vantelis::test::WriteFileBytes(path, c.bytes(vantelis::test::ReadFileBytes(path)));
        std::string error;
        EXPECT_FALSE(RunHeadlessExperimentAnalysis(kAnalysisVideo, t.folder, false, false, "first", error));
        EXPECT_EQ(error, "Error in performing auto-contrast. The first frame cannot be made: " + c.why);
        EXPECT_FALSE(fs::exists(t.folder + "/Video/first.avi"));
    }
}

} // namespace
