// The meniscus frame searches on small hand-made frames and templates, the split line from the
// pump speeds, and the sample's displacement per frame.
#include "experiment/MeniscusFrames.h"
#include "ExperimentTestSupport.h"
#include "platform/ImageFile.h"
#include "support/HeaderOnlyPng.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantelis::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 240;
constexpr int kTop = 20; // channel rows [20, 100) of a 120-row frame
constexpr int kEnd = 100;

CaptureLogRecord Record(double speed1, double speed2, uint32_t time_ms = 0, const std::string &file = "")
{
    CaptureLogRecord r;
    r.pump1_speed = speed1;
    r.pump2_speed = speed2;
    r.capture_time_ms = time_ms;
    r.images.brightfield.file_name = file;
    return r;
}

ExperimentData RunOf(const std::vector<CaptureLogRecord> &records, int rows = 120)
{
    ExperimentData e;
    // The frames here are small; every frame must have the experiment's size.
    e.m_image_width = kWidth;
    e.m_image_height = rows;
    e.m_selected_run = records;
    e.m_upper_channel = kTop;
    e.m_lower_channel_end = kEnd;
    e.m_pixels_per_mm = 500.0;
    return e;
}

class MeniscusFramesTest : public ExperimentTest
{
  protected:
    // Fresh results for the next search or computation.
    void Reset()
    {
        m_lead = MeniscusSearch{};
        m_trail = MeniscusSearch{};
        m_flow = FlowAnalysis{};
    }

    MeniscusSearch m_lead, m_trail;
    FlowAnalysis m_flow;

    // A noisy frame with a dark disc of the diameter centred at column x (none when x < 0).
    static cv::Mat Frame(int seed, int x, int diameter = 40, int rows = 120)
    {
        cv::Mat image(rows, kWidth, CV_8U);
        cv::RNG rng(static_cast<uint64_t>(seed) + 1);
        rng.fill(image, cv::RNG::NORMAL, 170, 8);
        if (x >= 0)
            cv::circle(image, cv::Point(x, (kTop + kEnd) / 2), diameter / 2, cv::Scalar(30), cv::FILLED);
        return image;
    }

    // A run of n frames named f<i>.png in the experiment folder, the disc in the frames listed.
    ExperimentData Frames(int n, const std::map<int, int> &disc_at, int diameter = 40, int rows = 120)
    {
        std::vector<CaptureLogRecord> records;
        for (int i = 0; i < n; ++i) {
            const std::string name = "f" + std::to_string(i) + ".png";
            const auto it = disc_at.find(i);
            cv::imwrite(m_folder + "/" + name,
                        Frame(i, it == disc_at.end() ? -1 : it->second, diameter, rows));
            records.push_back(Record(10, 10, 0, name));
        }
        return RunOf(records, rows);
    }

    // A template of the disc: 40 columns by the channel's 80 rows, cut around a disc of 40.
    void Template(const char *kind, const std::string &name = "t1.png")
    {
        const std::string folder = m_dir.str() + "/data/Templates/" + kind;
        fs::create_directories(folder);
        cv::imwrite(folder + "/" + name, Frame(999, 100)(cv::Rect(80, kTop, 40, kEnd - kTop)));
    }

    std::string m_folder = [this] {
        const std::string f = m_dir.file("exp");
        fs::create_directories(f);
        return f;
    }();
    std::string m_error;
};

TEST_F(MeniscusFramesTest, WithoutTemplatesTheRunsQuartersAreExaminedAndNothingIsFound)
{
    const ExperimentData e = Frames(40, {});
    ASSERT_TRUE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)) << m_error;
    ASSERT_TRUE(FindTrailMeniscusByTemplate(m_folder, e, m_trail, m_error)) << m_error;
    EXPECT_EQ(m_lead.frame_count, 10);
    EXPECT_EQ(m_lead.matched, std::vector<bool>(10, false));
    EXPECT_EQ(m_lead.frame_index, 0.0);
    EXPECT_EQ(m_lead.template_width, 0.0);
    EXPECT_EQ(m_trail.frame_count, 20);
    EXPECT_FALSE(m_trail.found);
    EXPECT_EQ(m_trail.frame_index, 39.0);
    EXPECT_EQ(m_trail.distance_to_right_edge, 0.0);
}

// An empty template folder finds nothing, as a missing one does, and the error log names it; a
// folder with templates adds nothing to the log.
TEST_F(MeniscusFramesTest, AnEmptyTemplateFolderFindsNothingAndIsLogged)
{
    const std::string lead = m_dir.str() + "/data/Templates/lead-meniscus-templates/";
    const std::string trail = m_dir.str() + "/data/Templates/trail-meniscus-templates/";
    fs::create_directories(lead);
    fs::create_directories(trail);
    fs::create_directories(m_dir.file("LOG"));
    WriteFileBytes(lead + "notes.txt", "no templates here");
    const ExperimentData e = Frames(8, {{1, 100}, {5, 100}});
    ASSERT_TRUE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)) << m_error;
    ASSERT_TRUE(FindTrailMeniscusByTemplate(m_folder, e, m_trail, m_error)) << m_error;
    EXPECT_EQ(m_lead.matched, std::vector<bool>(2, false));
    EXPECT_FALSE(m_trail.found);
    EXPECT_EQ(m_trail.frame_index, 7.0);
    const auto logText = [&] {
        std::string text;
        if (fs::exists(m_dir.file("LOG")))
            for (const auto &entry : fs::directory_iterator(m_dir.file("LOG")))
                text += vantelis::test::ReadFileBytes(entry.path().string());
        return text;
    };
    const std::string log = logText();
    EXPECT_THAT(log, HasSubstr("The lead meniscus template folder " + lead +
                               " holds no template (*.png): no lead meniscus is found in any frame."));
    EXPECT_THAT(log, HasSubstr("The trail meniscus template folder " + trail +
                               " holds no template (*.png): no trail meniscus is found, the run's last frame "
                               "is taken as its end."));

    fs::remove_all(m_dir.file("LOG"));
    fs::create_directories(m_dir.file("LOG"));
    Template("lead-meniscus-templates");
    Template("trail-meniscus-templates");
    Reset();
    ASSERT_TRUE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)) << m_error;
    ASSERT_TRUE(FindTrailMeniscusByTemplate(m_folder, e, m_trail, m_error)) << m_error;
    EXPECT_TRUE(m_trail.found);
    EXPECT_EQ(logText(), "");
}

TEST_F(MeniscusFramesTest, LeadIsTheLatestSightingInTheFirstQuarterTrailTheFirstInTheSecondHalf)
{
    Template("lead-meniscus-templates");
    Template("trail-meniscus-templates");
    // Lead discs in frames 2 and 5 (and 12, past the first quarter); trail discs in frames 15 (before
    // the second half), 25 and 30.
    const ExperimentData e = Frames(40, {{2, 60}, {5, 150}, {12, 100}, {15, 100}, {25, 181}, {30, 60}});
    ASSERT_TRUE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)) << m_error;
    ASSERT_TRUE(FindTrailMeniscusByTemplate(m_folder, e, m_trail, m_error)) << m_error;

    EXPECT_EQ(m_lead.frame_index, 5.0);
    std::vector<bool> flags(10, false);
    flags[5] = true; // the search stops at the first (latest) sighting
    EXPECT_EQ(m_lead.matched, flags);
    // The template's left edge lies 20 columns left of the disc centre, found at half resolution.
    EXPECT_NEAR(m_lead.x, 130.0, 2.0);
    EXPECT_EQ(m_lead.template_width, 40.0);
    EXPECT_EQ(m_lead.template_files.size(), 1u);

    EXPECT_TRUE(m_trail.found);
    EXPECT_EQ(m_trail.frame_index, 25.0);
    EXPECT_NEAR(m_trail.x, 161.0, 2.0);
    EXPECT_EQ(m_trail.distance_to_right_edge, kWidth - m_trail.x);
    EXPECT_EQ(m_trail.template_width, 26.0); // (int)(20 x 2 / 1.5)
}

TEST_F(MeniscusFramesTest, TemplateTallerThanTheFrameShrinksToItsHeightKeepingItsShape)
{
    Template("lead-meniscus-templates");
    // Frames of 60 rows whose channel rows are cut to 40 at full size (20 halved); the template
    // halves to 20 x 40 and then shrinks to 10 x 20, matching a disc of 20.
    ExperimentData e = Frames(8, {{1, 100}}, 20, 120);
    e.m_upper_channel = kTop + 20;
    e.m_lower_channel_end = kEnd - 20;
    ASSERT_TRUE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)) << m_error;
    EXPECT_EQ(m_lead.frame_index, 1.0);
    EXPECT_EQ(m_lead.template_width, 20.0);
}

// A template whose header says it holds more pixels than a frame is not decoded (a small file could
// inflate to gigabytes for every analysis): the error log names it, and the others are used.
TEST_F(MeniscusFramesTest, ATemplateLargerThanAFrameIsNotDecodedAndIsLogged)
{
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    Template("lead-meniscus-templates", "t1.png");
    const std::string folder = m_dir.str() + "/data/Templates/lead-meniscus-templates/";
    // Header-only files: decoding one would fail the search. The first is one pixel more than a
    // frame (240 x 120), the second a frame's size exactly.
    WriteFileBytes(folder + "t0.png", vantelis::test::HeaderOnlyPng(241, 120));
    WriteFileBytes(folder + "t2.png", vantelis::test::HeaderOnlyPng(60000, 60000));
    const ExperimentData e = Frames(40, {{5, 150}});
    ASSERT_TRUE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)) << m_error;
    EXPECT_EQ(m_lead.template_files, std::vector<std::string>{folder + "t1.png"});
    EXPECT_EQ(m_lead.frame_index, 5.0);
    const std::string log = ErrorLogText(m_dir);
    EXPECT_THAT(log,
                HasSubstr("The meniscus template " + folder +
                          "t0.png is not used: it is 241 x 120 pixels, more than a frame of 240 x 120."));
    EXPECT_THAT(log,
                HasSubstr("The meniscus template " + folder +
                          "t2.png is not used: it is 60000 x 60000 pixels, more than a frame of 240 x 120."));

    // One of a frame's size is decoded like any other (and, holding no pixels, fails the search).
    WriteFileBytes(folder + "t0.png", vantelis::test::HeaderOnlyPng(240, 120));
    Reset();
    m_error.clear();
    EXPECT_FALSE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error));
    EXPECT_THAT(m_error, HasSubstr("t0.png"));
}

TEST_F(MeniscusFramesTest, UnreadableFramesTemplatesAndRowsFailWithTheStepsPrefix)
{
    struct Case
    {
        const char *what;
        bool lead;
        std::function<void(ExperimentData &)> spoil;
    } cases[] = {
        {"missing frame", true,
         [](ExperimentData &e) { e.m_selected_run[1].images.brightfield.file_name = "no.png"; }},
        {"channel below the image", true, [](ExperimentData &e) { e.m_lower_channel_end = 500; }},
        {"missing frame", false,
         [](ExperimentData &e) { e.m_selected_run[5].images.brightfield.file_name = "no.png"; }},
    };
    Template("lead-meniscus-templates");
    Template("trail-meniscus-templates");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ExperimentData e = Frames(8, {});
        c.spoil(e);
        m_error.clear();
        const bool ok = c.lead ? FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)
                               : FindTrailMeniscusByTemplate(m_folder, e, m_trail, m_error);
        EXPECT_FALSE(ok);
        EXPECT_THAT(m_error, StartsWith(c.lead ? "The lead meniscus search failed: "
                                               : "The trail meniscus search failed: "));
    }
    // A file that is not an image in the template folder.
    WriteFileBytes(m_dir.str() + "/data/Templates/lead-meniscus-templates/t0.png", "not a png");
    m_error.clear();
    EXPECT_FALSE(FindLeadMeniscusByTemplate(m_folder, Frames(8, {}), m_lead, m_error));
    EXPECT_THAT(m_error, HasSubstr("t0.png"));
}

// The frames are searched a batch at a time, but the answer is that of a search frame by frame: an
// unreadable frame the search would have reached fails it; one beyond the first sighting does not.
TEST_F(MeniscusFramesTest, AnUnreadableFrameFailsTheSearchOnlyWhenReachedBeforeASighting)
{
    Template("lead-meniscus-templates");
    Template("trail-meniscus-templates");
    struct Case
    {
        const char *what;
        bool lead;
        int disc;       // the frame showing the meniscus
        int unreadable; // the frame whose file is gone
        bool fails;
    } cases[] = {
        // The lead search runs from frame 9 down to 0; the trail search from 20 up to 39.
        {"lead: gone below the sighting", true, 7, 3, false},
        {"lead: gone before the sighting", true, 3, 7, true},
        {"trail: gone after the sighting", false, 22, 30, false},
        {"trail: gone before the sighting", false, 30, 22, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ExperimentData e = Frames(40, {{c.disc, 150}});
        fs::remove(m_folder + "/" +
                   e.m_selected_run[static_cast<size_t>(c.unreadable)].images.brightfield.file_name);
        m_error.clear();
        const bool ok = c.lead ? FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)
                               : FindTrailMeniscusByTemplate(m_folder, e, m_trail, m_error);
        EXPECT_EQ(ok, !c.fails) << m_error;
        if (c.fails) {
            EXPECT_THAT(m_error, HasSubstr("f" + std::to_string(c.unreadable) + ".png"));
            continue;
        }
        if (c.lead)
            EXPECT_EQ(m_lead.frame_index, c.disc);
        else
            EXPECT_EQ(m_trail.frame_index, c.disc);
    }
}

// The root of 3f^2 - 2f^3 = p2 / (p1 + p2) in [0, 1), by bisection (the function rises there).
double Root(double p1, double p2)
{
    const double target = p2 / (p1 + p2);
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (3 * mid * mid - 2 * mid * mid * mid < target ? lo : hi) = mid;
    }
    return lo;
}

TEST_F(MeniscusFramesTest, SplitLineFollowsTheMidRunPumpSpeeds)
{
    struct Case
    {
        const char *what;
        std::vector<std::pair<double, double>> speeds;
        double mid1, mid2;
    } cases[] = {
        {"equal speeds: the channel middle", {{10, 10}, {10, 10}, {10, 10}}, 10, 10},
        {"odd count: the middle record, not the median", {{10, 5}, {30, 5}, {20, 5}}, 30, 5},
        {"even count: the mean of the two middle records", {{1, 2}, {3, 4}, {5, 8}, {7, 8}}, 4, 6},
        {"pump 1 stopped: all from pump 2", {{0, 10}, {0, 10}}, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        std::vector<CaptureLogRecord> records;
        for (const auto &[s1, s2] : c.speeds)
            records.push_back(Record(s1, s2));
        ASSERT_TRUE(ComputeSplitLine(RunOf(records), m_flow, m_error)) << m_error;
        EXPECT_EQ(m_flow.pump1_speed_mid, c.mid1);
        EXPECT_EQ(m_flow.pump2_speed_mid, c.mid2);
        const double f = Root(c.mid1, c.mid2);
        EXPECT_NEAR(m_flow.split_percent, (f - 0.5) * 100.0, 0.03);
        const double h = kEnd - kTop;
        EXPECT_NEAR(m_flow.split_row, (1.0 - f) * h + 100.0, 0.03 * h / 100 + 1e-9);
        EXPECT_EQ(m_flow.half_channel_height, h / 2);
    }
    // Equal speeds have the exact root 0.5: the line lies on the channel's middle row.
    Reset();
    ASSERT_TRUE(ComputeSplitLine(RunOf({Record(7, 7)}), m_flow, m_error));
    EXPECT_EQ(m_flow.split_percent, 0.0);
    EXPECT_EQ(m_flow.split_row, (kEnd - kTop) / 2.0 + 100.0);
}

TEST_F(MeniscusFramesTest, SplitLineRefusesWhenPumpTwoDoesNotRun)
{
    // The refusal names the capture log and the rows whose speeds it read (the middle one of an
    // odd run, the middle two of an even one).
    const struct
    {
        double s1, s2;
        int records;
        const char *rows;
    } cases[] = {{5, 0, 3, "(the row of b1.png in the capture log /e/run.log)"},
                 {0, 0, 3, "(the row of b1.png in the capture log /e/run.log)"},
                 {5, -1, 4, "(the rows of b1.png and b2.png in the capture log /e/run.log)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.s1) + " / " + std::to_string(c.s2));
        Reset();
        m_error.clear();
        std::vector<CaptureLogRecord> records;
        for (int i = 0; i < c.records; ++i)
            records.push_back(Record(c.s1, c.s2, 0, "b" + std::to_string(i) + ".png"));
        ExperimentData e = RunOf(records);
        e.m_log_path = "/e/run.log";
        EXPECT_FALSE(ComputeSplitLine(e, m_flow, m_error));
        EXPECT_THAT(m_error, StartsWith("The split line cannot be placed: "));
        EXPECT_THAT(m_error, HasSubstr(c.rows));
        EXPECT_THAT(m_error, HasSubstr("pump 2 must run"));
        EXPECT_EQ(m_flow.split_row, 0.0);
        EXPECT_FALSE(std::isnan(m_flow.split_percent));
    }
    m_error.clear();
    ExperimentData none = RunOf({});
    none.m_log_path = "/e/run.log";
    EXPECT_FALSE(ComputeSplitLine(none, m_flow, m_error));
    EXPECT_EQ(m_error,
              "The split line cannot be placed: the capture log /e/run.log holds no run of pumped images.");
}

TEST_F(MeniscusFramesTest, FrameDisplacement)
{
    struct Case
    {
        const char *what;
        std::vector<CaptureLogRecord> run;
        double pixels_per_mm;
        double mean_speed, total_ms, shift_px;
    } cases[] = {
        // 10.6 per record: running totals 10, 20, 30 (each truncated), mean 10.
        {"truncated running totals",
         {Record(5.3, 5.3, 0), Record(5.3, 5.3, 1000), Record(5.3, 5.3, 2000)},
         500,
         10,
         2000,
         20}, // 10 / 60 x 1 s = 0.1667 uL, x 0.25 = 0.04167 mm, x 500 = 20.8
        {"32-bit clock wrap", {Record(24, 24, 0xFFFFFFFFu - 295u), Record(24, 24, 200)}, 500, 48, 496, 49},
        {"1.5 s frames at 48 uL/min: 150 columns",
         {Record(24, 24, 0), Record(24, 24, 1500), Record(24, 24, 3000), Record(24, 24, 4500)},
         500,
         48,
         4500,
         150},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ExperimentData e = RunOf(c.run);
        e.m_pixels_per_mm = c.pixels_per_mm;
        ASSERT_TRUE(ComputeFrameDisplacement(e, m_flow, m_error)) << m_error;
        EXPECT_EQ(m_flow.mean_total_speed, c.mean_speed);
        EXPECT_EQ(m_flow.total_time_ms, c.total_ms);
        EXPECT_DOUBLE_EQ(m_flow.mm_per_pixel, 1.0 / c.pixels_per_mm);
        const double n = static_cast<double>(c.run.size());
        const double volume = c.mean_speed / 60.0 * (c.total_ms / 1000.0 / (n - 1));
        EXPECT_DOUBLE_EQ(m_flow.volume_per_frame_ul, volume);
        EXPECT_DOUBLE_EQ(m_flow.shift_mm_per_frame, volume * 0.25);
        EXPECT_DOUBLE_EQ(m_flow.run_volume_ul, (n - 2) * volume);
        EXPECT_EQ(m_flow.shift_px_per_frame, c.shift_px);
    }
}

// Without the image's scale (the reader leaves a missing one at -1) the displacement would come out
// backwards: the measurement ends, naming the key and the settings file.
TEST_F(MeniscusFramesTest, DisplacementNeedsTheImagesScale)
{
    Reset();
    ExperimentData e = RunOf({Record(100, 100, 0), Record(100, 100, 1500)});
    e.m_pixels_per_mm = -1.0;
    e.m_settings_path = "/e/ExperimentSettings.ini";
    EXPECT_FALSE(ComputeFrameDisplacement(e, m_flow, m_error));
    EXPECT_EQ(m_error,
              "The sample's displacement per frame cannot be measured: [CalibrationSettings] "
              "image_pixels_per_mm is missing in /e/ExperimentSettings.ini; the image's scale turns the "
              "pumped volume into pixels.");
    EXPECT_EQ(m_flow.shift_px_per_frame, 0.0);
}

TEST_F(MeniscusFramesTest, DisplacementNeedsTwoFrames)
{
    for (size_t n : {0u, 1u}) {
        SCOPED_TRACE(n);
        Reset();
        m_error.clear();
        ExperimentData e = RunOf(std::vector<CaptureLogRecord>(n, Record(5, 5)));
        e.m_log_path = "/e/run.log";
        EXPECT_FALSE(ComputeFrameDisplacement(e, m_flow, m_error));
        EXPECT_THAT(m_error, StartsWith("The sample's displacement per frame cannot be measured: the run of "
                                        "pumped images in the capture log /e/run.log has " +
                                        std::to_string(n) + " frames"));
        EXPECT_EQ(m_flow.shift_px_per_frame, 0.0);
    }
}

} // namespace

// The searches' template matching scores every placing exactly as the library's normalised
// correlation coefficient does, bit for bit: templates cut from the frame and foreign ones, one row
// of placings or many, flat stretches of frame (where the library's guard against rounding decides),
// a flat template, and a template the size of the frame.
TEST(MatchTemplateNormed, ScoresEveryPlacingAsTheLibraryDoes)
{
    cv::Mat noisy(90, 300, CV_8U);
    cv::RNG rng(7);
    rng.fill(noisy, cv::RNG::NORMAL, 150, 30);
    cv::circle(noisy, cv::Point(200, 45), 20, cv::Scalar(20), cv::FILLED);
    cv::Mat flat = noisy.clone();
    flat(cv::Rect(40, 0, 120, 90)).setTo(cv::Scalar(200)); // windows with no variance at all
    flat(cv::Rect(170, 10, 60, 30)).setTo(cv::Scalar(255));
    cv::Mat saturated(90, 300, CV_8U, cv::Scalar(255));
    saturated(cv::Rect(250, 0, 50, 90)).setTo(cv::Scalar(0));
    cv::Mat foreign(40, 30, CV_8U);
    rng.fill(foreign, cv::RNG::UNIFORM, 0, 256);
    cv::Mat twoLevels(90, 25, CV_8U, cv::Scalar(10));
    twoLevels.rowRange(0, 45).setTo(cv::Scalar(240));
    struct Case
    {
        const char *what;
        cv::Mat frame, templ;
    };
    const std::vector<Case> cases = {
        {"a full-height template cut from the frame", noisy, noisy(cv::Rect(170, 0, 60, 90)).clone()},
        {"a shorter template: many rows of placings", noisy, noisy(cv::Rect(180, 20, 45, 50)).clone()},
        {"a foreign template", noisy, foreign},
        {"flat stretches of frame", flat, noisy(cv::Rect(170, 0, 60, 90)).clone()},
        {"flat stretches, a shorter template", flat, foreign},
        {"a frame flat but at its edge", saturated, twoLevels},
        {"a flat template", noisy, cv::Mat(30, 20, CV_8U, cv::Scalar(77))},
        {"a template the frame's size", noisy, flat},
        {"a one-pixel template", noisy, foreign(cv::Rect(3, 3, 1, 1)).clone()},
        {"a view into a larger frame", noisy(cv::Rect(13, 7, 250, 70)), foreign(cv::Rect(2, 5, 25, 31))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat expected, scores;
        cv::matchTemplate(c.frame, c.templ, expected, cv::TM_CCOEFF_NORMED);
        MatchTemplateNormed(c.frame, c.templ, scores);
        ASSERT_EQ(scores.type(), CV_32FC1);
        ASSERT_EQ(scores.size(), expected.size());
        EXPECT_EQ(std::memcmp(scores.data, expected.data, expected.total() * sizeof(float)), 0)
            << "largest difference " << cv::norm(scores, expected, cv::NORM_INF);
    }
}

// A 16-bit frame shrunk to half from its high bytes is, pixel for pixel, the library's shrinking of
// the 8-bit image of those bytes: full-range noise (every rounding of the block means), widths and
// heights odd and even, the smallest images, and rows cut from a larger frame.
TEST(HalveHighBytes, IsTheLibrarysHalfOfTheHighBytes)
{
    cv::RNG rng(11);
    cv::Mat large(260, 530, CV_16U);
    rng.fill(large, cv::RNG::UNIFORM, 0, 65536);
    const std::vector<std::pair<const char *, cv::Mat>> cases = {
        {"even sides", large(cv::Rect(0, 0, 530, 200)).clone()},
        {"odd width", large(cv::Rect(0, 0, 529, 200)).clone()},
        {"odd height", large(cv::Rect(0, 0, 530, 199)).clone()},
        {"two by two", large(cv::Rect(3, 3, 2, 2)).clone()},
        {"narrower than a vector", large(cv::Rect(0, 0, 14, 6)).clone()},
        {"rows of a larger frame", large.rowRange(31, 251)},
        {"a region of a larger frame", large(cv::Rect(17, 9, 300, 100))},
    };
    for (const auto &[what, deep] : cases) {
        SCOPED_TRACE(what);
        cv::Mat expected;
        cv::resize(platform::HighBytes(deep), expected, cv::Size(deep.cols / 2, deep.rows / 2), 0, 0,
                   cv::INTER_LINEAR);
        const cv::Mat half = HalveHighBytes(deep);
        ASSERT_EQ(half.type(), CV_8UC1);
        ASSERT_EQ(half.size(), expected.size());
        EXPECT_EQ(cv::norm(half, expected, cv::NORM_INF), 0.0);
    }
}

// Each search reads each template file once, however many frames it examines and however their
// threads run: the templates are prepared once and shared.
std::mutex g_readsMutex;
std::map<std::string, int> g_reads; // "<folder>/<file>" -> decodes

void CountRead(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_readsMutex);
    ++g_reads[fs::path(path).parent_path().filename().string() + "/" + fs::path(path).filename().string()];
}

TEST_F(MeniscusFramesTest, EachSearchReadsEachTemplateOnce)
{
    Template("lead-meniscus-templates");
    Template("trail-meniscus-templates");
    Template("trail-meniscus-templates", "t2.png");
    const ExperimentData e = Frames(40, {});
    g_reads.clear();
    platform::SetImageDecodeObserver(CountRead);
    for (int run = 0; run < 3; ++run) {
        Reset();
        ASSERT_TRUE(FindLeadMeniscusByTemplate(m_folder, e, m_lead, m_error)) << m_error;
        ASSERT_TRUE(FindTrailMeniscusByTemplate(m_folder, e, m_trail, m_error)) << m_error;
    }
    platform::SetImageDecodeObserver(nullptr);
    std::lock_guard<std::mutex> lock(g_readsMutex);
    EXPECT_EQ(g_reads["lead-meniscus-templates/t1.png"], 3);
    EXPECT_EQ(g_reads["trail-meniscus-templates/t1.png"], 3);
    EXPECT_EQ(g_reads["trail-meniscus-templates/t2.png"], 3);
}
