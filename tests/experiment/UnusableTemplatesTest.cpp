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
                EXPECT_THAT(error, HasSubstr("no " + which + " meniscus template in "));
                EXPECT_THAT(error, HasSubstr("no fraction is reported"));
            }
        } else {
            ASSERT_TRUE(ok) << error;
            EXPECT_THAT(said, HasSubstr(c.expect.line));
            const std::string text = vantelis::test::ReadFileBytes(report);
            EXPECT_THAT(text, HasSubstr(std::string("\r\nNote\t") + c.expect.line));
            EXPECT_THAT(text, HasSubstr("Top Fraction\t"));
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
