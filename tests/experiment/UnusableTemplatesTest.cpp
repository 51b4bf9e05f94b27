// Templates that measure nothing: a fractionation that would rest on no measured meniscus is
// refused with its reason, and one that goes on without a measurement says so on standard error and
// in its report.
#include "ExperimentTestSupport.h"
#include "experiment/CellFractionation.h"
#include "experiment/HeadlessAnalysis.h"
#include "platform/ImageFile.h"
#include "support/HeaderOnlyPng.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using vantelis::test::SyntheticExperimentTruth;
using vantelis::test::CopyOfExperiment;

// One experiment, never analysed itself (its channel position is not stored): each case works on a
// copy of it and its data folder.
const SyntheticExperimentTruth &Pristine()
{
    static vantelis::test::TempDir dir;
    static const SyntheticExperimentTruth t = [] {
        vantelis::test::SyntheticExperimentParams p = ClearFlowParams();
        p.cells_above = 14;
        p.cells_below = 9;
        return vantelis::test::WriteSyntheticExperiment(dir.str() + "/a", p);
    }();
    return t;
}

// The template a case spoilt, and whether the run handed it to the decoder.
std::string g_spoilt;
std::atomic<bool> g_spoiltDecoded{false};

void NoteSpoiltDecoded(const std::string &path)
{
    const std::string name = "/" + fs::path(g_spoilt).filename().string();
    if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0)
        g_spoiltDecoded = true;
}

void WriteGrey(const std::string &path, const cv::Mat &grey)
{
    ASSERT_TRUE(cv::imwrite(path, grey)) << path;
}

TEST_F(ExperimentTest, TemplatesThatMeasureNothingAreSaidAndAFractionOnNothingIsRefused)
{
    struct Spoil
    {
        const char *name;
        std::function<void(const std::string &path)> apply;
    };
    const Spoil spoils[] = {
        {"flat",
         [](const std::string &p) {
             const cv::Mat t = cv::imread(p, cv::IMREAD_GRAYSCALE);
             WriteGrey(p, cv::Mat(t.size(), CV_8UC1, cv::Scalar(128)));
         }},
        {"inverted",
         [](const std::string &p) {
             const cv::Mat t = cv::imread(p, cv::IMREAD_GRAYSCALE);
             WriteGrey(p, cv::Scalar::all(255) - t);
         }},
        {"1x1", [](const std::string &p) { WriteGrey(p, cv::Mat(1, 1, CV_8UC1, cv::Scalar(90))); }},
        {"missing", [](const std::string &p) { fs::remove(p); }},
        {"a header of 30000 x 30000",
         [](const std::string &p) {
             vantelis::test::WriteFileBytes(p, vantelis::test::HeaderOnlyPng(30000, 30000));
         }},
    };
    struct Expect
    {
        bool refused;
        const char *line; // on standard error, and in the refusal or the report
    };
    // Which template, how it is spoilt, and what the run says.
    struct Case
    {
        const char *which;
        const char *spoil;
        Expect expect;
    };
    const Case cases[] = {
        {"lead", "flat", {true, "is not used: it is flat"}},
        {"lead", "inverted", {false, "No lead meniscus template matched"}},
        {"lead", "1x1", {true, "is not used: it is 1 x 1 pixels, too small to match"}},
        {"lead", "missing", {true, "holds no template (*.png)"}},
        {"lead",
         "a header of 30000 x 30000",
         {true, "is not used: it is 30000 x 30000 pixels, more than a frame"}},
        {"trail", "flat", {true, "is not used: it is flat"}},
        {"trail", "inverted", {false, "No trail meniscus template matched"}},
        {"trail", "1x1", {true, "is not used: it is 1 x 1 pixels, too small to match"}},
        {"trail", "missing", {true, "holds no template (*.png)"}},
        {"trail",
         "a header of 30000 x 30000",
         {true, "is not used: it is 30000 x 30000 pixels, more than a frame"}},
        {"split-line", "flat", {true, "is not used: it is flat"}},
        {"split-line", "inverted", {false, "The split line was not found"}},
        {"split-line", "1x1", {true, "is not used: it is flat"}},
        {"split-line", "missing", {true, "Cannot read the split-line template"}},
        {"split-line",
         "a header of 30000 x 30000",
         {true, "is not used: it is 30000 x 30000 pixels, more than a frame"}},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.which) + ", " + c.spoil);
        const SyntheticExperimentTruth t =
            CopyOfExperiment(Pristine(), m_dir.str() + "/case" + std::to_string(index++));
        theApp.m_data_directory = t.data_folder;
        const std::string which = c.which;
        const std::string path = which == "lead"    ? t.lead_template
                                 : which == "trail" ? t.trail_template
                                                    : t.split_line_template;
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        for (const Spoil &s : spoils)
            if (std::string(s.name) == c.spoil)
                s.apply(path);

        std::string error;
        g_spoilt = path;
        g_spoiltDecoded = false;
        platform::SetImageDecodeObserver(NoteSpoiltDecoded);
        ::testing::internal::CaptureStderr();
        const bool ok =
            RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "run1", error);
        const std::string said = ::testing::internal::GetCapturedStderr();
        platform::SetImageDecodeObserver(nullptr);
        const std::string report = t.folder + "/Fractionation/run1.txt";
        if (std::string(c.spoil).rfind("a header", 0) == 0) {
            EXPECT_FALSE(g_spoiltDecoded) << "a template claiming more pixels than a frame is never decoded";
        }
        if (c.expect.refused) {
            EXPECT_FALSE(ok);
            EXPECT_THAT(said + error, HasSubstr(c.expect.line));
            EXPECT_FALSE(fs::exists(report)) << "no report claims a result";
            if (which != "split-line") {
                EXPECT_THAT(error, HasSubstr("No " + which + " meniscus template in "));
                EXPECT_THAT(error, HasSubstr("no fraction is reported"));
            }
        } else {
            ASSERT_TRUE(ok) << error;
            EXPECT_THAT(said, HasSubstr(c.expect.line));
            const std::string text = vantelis::test::ReadFileBytes(report);
            EXPECT_THAT(text, HasSubstr(std::string("\r\nNote\t") + c.expect.line));
            EXPECT_THAT(text, HasSubstr("Top Fraction\t"));
            if (which != "split-line") {
                // The line names the templates' folder and the frames searched (the report's note keeps
                // its words: reports of the same input stay the same).
                const std::string folder = t.data_folder + "/Templates/" + which + "-meniscus-templates/";
                const std::string frame =
                    t.folder + "/Images/" +
                    t.brightfield_files.at(t.run_first + (which == "lead" ? 0 : t.run_length - 1));
                EXPECT_THAT(said, HasSubstr("with the templates in " + folder));
                EXPECT_THAT(said, HasSubstr(frame));
            }
        }
    }
}

// A grey PNG of bits 1, 2, 4, 8 or 16 per sample, its samples (each below 2^bits) taken from a
// 16-bit image, its data stored without compression.
std::string GreyPngOfDepth(const cv::Mat &samples, int bits)
{
    using vantelis::test::PngBigEndian;
    std::string raw;
    for (int y = 0; y < samples.rows; ++y) {
        raw += '\0'; // no filter
        uint32_t bitsHeld = 0, held = 0;
        for (int x = 0; x < samples.cols; ++x) {
            const uint32_t v = samples.at<uint16_t>(y, x);
            if (bits == 16) {
                raw += static_cast<char>(v >> 8);
                raw += static_cast<char>(v & 0xff);
                continue;
            }
            held = (held << bits) | v;
            bitsHeld += static_cast<uint32_t>(bits);
            if (bitsHeld == 8) {
                raw += static_cast<char>(held);
                held = bitsHeld = 0;
            }
        }
        if (bitsHeld > 0)
            raw += static_cast<char>(held << (8 - bitsHeld));
    }
    // A zlib stream of stored blocks.
    std::string z("\x78\x01", 2);
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z += static_cast<char>(at + n == raw.size() ? 1 : 0);
        for (const uint32_t v : {static_cast<uint32_t>(n), static_cast<uint32_t>(~n & 0xffff)}) {
            z += static_cast<char>(v & 0xff);
            z += static_cast<char>((v >> 8) & 0xff);
        }
        z += raw.substr(at, n);
        at += n;
        if (n == 0)
            break;
    }
    uint32_t a = 1, b = 0;
    for (const unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    z += PngBigEndian((b << 16) | a);
    auto chunk = [](const std::string &type, const std::string &data) {
        return PngBigEndian(static_cast<uint32_t>(data.size())) + type + data +
               PngBigEndian(vantelis::test::PngCrc(type + data));
    };
    const std::string ihdr = PngBigEndian(static_cast<uint32_t>(samples.cols)) +
                             PngBigEndian(static_cast<uint32_t>(samples.rows)) + static_cast<char>(bits) +
                             std::string(4, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// The template's meniscus kept at a depth: its range cut into 2^bits equal steps.
cv::Mat MeniscusAtDepth(const cv::Mat &grey, int bits)
{
    double low = 0.0, high = 0.0;
    cv::minMaxLoc(grey, &low, &high);
    cv::Mat samples(grey.size(), CV_16U);
    const int top = (1 << bits) - 1;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x) {
            const double v = grey.at<uint8_t>(y, x);
            samples.at<uint16_t>(y, x) = static_cast<uint16_t>(
                bits >= 8 ? v * (bits == 16 ? 257 : 1)
                          : std::min(top, static_cast<int>((v - low) / (high - low + 1.0) * (top + 1))));
        }
    return samples;
}

// Samples of the depth drawn at random: no meniscus at all.
cv::Mat NoiseAtDepth(cv::Size size, int bits)
{
    cv::Mat samples(size, CV_16U);
    cv::RNG rng(static_cast<uint64_t>(bits) * 7919u);
    rng.fill(samples, cv::RNG::UNIFORM, 0, 1 << bits);
    return samples;
}

// The template's pattern squeezed into contrast grey levels about mid-grey, with the camera's noise
// of the given deviation added (none: a clean, faint picture of the meniscus).
cv::Mat Faint(const cv::Mat &grey, double contrast, double noise)
{
    double low = 0.0, high = 0.0;
    cv::minMaxLoc(grey, &low, &high);
    cv::Mat values;
    grey.convertTo(values, CV_64F, contrast / (high - low), 128.0 - contrast * low / (high - low));
    if (noise > 0.0) {
        cv::Mat n(grey.size(), CV_64F);
        cv::RNG(5).fill(n, cv::RNG::NORMAL, 0.0, noise);
        values += n;
    }
    cv::Mat faint;
    values.convertTo(faint, CV_8U);
    return faint;
}

std::string PngOf(const cv::Mat &grey)
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".png", grey, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// Templates are judged by what they can measure, whatever the form of their file: of every bit
// depth, one that keeps the meniscus measures what the original does, and one of noise is refused;
// so are templates too small for chance to stay below the match score, and one whose faint pattern
// drowns in its noise. A refused template ends a fractionation as its other failures end, naming
// the file; a montage goes on without it and names it on standard error.
TEST_F(ExperimentTest, TemplatesAreJudgedByWhatTheyCanMeasureWhateverTheirForm)
{
    struct Case
    {
        const char *what;
        const char *which; // the template changed
        std::function<std::string(const cv::Mat &original)> file;
        const char *refusal; // why it is not used, or null when it measures what the original does
    };
    const char *kNoise = "it shows too little contrast beside its noise to tell a meniscus from noise";
    const char *kSmall = "it is too small to tell a meniscus from noise";
    auto shrunk = [](int side) {
        return [side](const cv::Mat &t) {
            cv::Mat small;
            cv::resize(t, small, cv::Size(side, side), 0, 0, cv::INTER_AREA);
            return PngOf(small);
        };
    };
    std::vector<Case> cases;
    for (const int bits : {1, 2, 4, 8, 16}) {
        cases.push_back({"the meniscus kept", "lead",
                         [bits](const cv::Mat &t) { return GreyPngOfDepth(MeniscusAtDepth(t, bits), bits); },
                         nullptr});
        cases.push_back(
            {"noise", "lead",
             [bits](const cv::Mat &t) { return GreyPngOfDepth(NoiseAtDepth(t.size(), bits), bits); },
             kNoise});
    }
    cases.push_back({"noise", "trail",
                     [](const cv::Mat &t) { return GreyPngOfDepth(NoiseAtDepth(t.size(), 8), 8); }, kNoise});
    for (const int side : {2, 3, 4, 16})
        cases.push_back({"shrunk", "lead", shrunk(side), kSmall});
    cases.push_back({"shrunk", "trail", shrunk(4), kSmall});
    cases.push_back({"faint: one grey level, clean", "lead",
                     [](const cv::Mat &t) { return PngOf(Faint(t, 1.0, 0.0)); }, nullptr});
    cases.push_back({"faint: two grey levels under noise", "lead",
                     [](const cv::Mat &t) { return PngOf(Faint(t, 2.0, 3.0)); }, kNoise});

    // What the untouched templates measure.
    std::string measured;
    {
        const SyntheticExperimentTruth t = CopyOfExperiment(Pristine(), m_dir.str() + "/original");
        theApp.m_data_directory = t.data_folder;
        std::string error;
        ASSERT_TRUE(
            RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "run1", error))
            << error;
        const std::string report = vantelis::test::ReadFileBytes(t.folder + "/Fractionation/run1.txt");
        const size_t at = report.find("Top Fraction\t");
        ASSERT_NE(at, std::string::npos);
        measured = report.substr(at, report.find("\r\n", report.find("Bottom Fraction")) - at);
    }
    int index = 0;
    for (const Case &c : cases) {
        const SyntheticExperimentTruth t =
            CopyOfExperiment(Pristine(), m_dir.str() + "/depth" + std::to_string(index++));
        const std::string path = std::string(c.which) == "lead" ? t.lead_template : t.trail_template;
        const cv::Mat original = cv::imread(path, cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(original.empty()) << path;
        vantelis::test::WriteFileBytes(path, c.file(original));
        const std::string header = vantelis::test::ReadFileBytes(path).substr(16, 9);
        SCOPED_TRACE(std::string(c.which) + " template, " + c.what + ", " + std::to_string(header[8]) +
                     "-bit " + std::to_string(cv::imread(path, cv::IMREAD_UNCHANGED).cols) + " x " +
                     std::to_string(cv::imread(path, cv::IMREAD_UNCHANGED).rows));
        theApp.m_data_directory = t.data_folder;
        for (const int type : {kAnalysisFractionation, kAnalysisMontage}) {
            SCOPED_TRACE(type == kAnalysisFractionation ? "-f" : "-m");
            std::string error;
            ::testing::internal::CaptureStderr();
            const bool ok = RunHeadlessExperimentAnalysis(type, t.folder, false, false, "run1", error);
            const std::string said = ::testing::internal::GetCapturedStderr();
            const std::string line = "The meniscus template " + path + " is not used: ";
            if (!c.refusal) {
                ASSERT_TRUE(ok) << error;
                EXPECT_EQ(said, "") << "a template that measures is used without a word";
                if (type == kAnalysisFractionation) {
                    const std::string report =
                        vantelis::test::ReadFileBytes(t.folder + "/Fractionation/run1.txt");
                    EXPECT_THAT(report, HasSubstr(measured));
                    EXPECT_THAT(report, Not(HasSubstr("Note\t")));
                }
                continue;
            }
            EXPECT_THAT(said, HasSubstr(line + c.refusal)) << "standard error names the file and why";
            if (type == kAnalysisMontage) {
                EXPECT_TRUE(ok) << "a montage needs no measured meniscus: " << error;
                continue;
            }
            EXPECT_FALSE(ok) << "no fraction rests on a template that measures nothing";
            EXPECT_THAT(error, HasSubstr(line + c.refusal));
            EXPECT_THAT(error, HasSubstr("no fraction is reported"));
            EXPECT_FALSE(fs::exists(t.folder + "/Fractionation/run1.txt"));
            EXPECT_FALSE(fs::exists(t.folder + "/Fractionation/run1.png"));
        }
    }
}

// A fully measured report carries no note, and the run says nothing on standard error.
TEST_F(ExperimentTest, AMeasuredFractionationHasNoNotes)
{
    const SyntheticExperimentTruth t = CopyOfExperiment(Pristine(), m_dir.str() + "/whole");
    theApp.m_data_directory = t.data_folder;
    std::string error;
    ::testing::internal::CaptureStderr();
    const bool ok =
        RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "run1", error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(said, "");
    EXPECT_THAT(vantelis::test::ReadFileBytes(t.folder + "/Fractionation/run1.txt"),
                Not(HasSubstr("Note\t")));
}

// A line of the experiment's settings that the reader cannot parse is said on standard error once,
// however often the run reads that section: here it hides the channel rows, and the run's refusal
// alone would not point at it.
TEST_F(ExperimentTest, AnUnreadableSettingsLineIsSaidOnceOnStandardError)
{
    const SyntheticExperimentTruth t = CopyOfExperiment(Pristine(), m_dir.str() + "/line");
    theApp.m_data_directory = t.data_folder;
    std::string text = vantelis::test::ReadFileBytes(t.settings_path);
    const std::string header = "[Cartridge]\r\n";
    const size_t at = text.find(header);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GT(at, 32u); // a top bit among the first 32 bytes would make the file read as enciphered
    text.insert(at + header.size(), "Na\xEFve=1\r\n");
    vantelis::test::WriteFileBytes(t.settings_path, text);
    const std::string line = std::to_string(std::count(text.begin(), text.begin() + at, '\n') + 2);
    std::string error;
    ::testing::internal::CaptureStderr();
    const bool ok = RunHeadlessExperimentAnalysis(kAnalysisMontage, t.folder, false, false, "m1", error);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    const std::string where = "Cannot read line " + line + " of " + t.settings_path +
                              " (section [Cartridge]): its key name holds a byte that is not ASCII";
    EXPECT_THAT(said, HasSubstr(where)) << error;
    EXPECT_EQ(said.find(where), said.rfind(where)) << said;
}

} // namespace
