// Split-line templates judged by what they can measure: a template the search cannot tell the split
// line with (too small for its search, a pattern the image's blur wipes out, too little contrast
// against its own noise) is not matched, and a run that has no other is refused with its reason and
// stores nothing. Templates that keep the split line's pattern find it, whatever their bit depth.
#include "ExperimentTestSupport.h"
#include "experiment/HeadlessAnalysis.h"
#include "experiment/ImageUtilities.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>

#include <png.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vantelis::test::ReadFileBytes;
using vantelis::test::SyntheticExperimentParams;
using vantelis::test::WriteFileBytes;

// A grey PNG of bit depth 1, 2, 4, 8 or 16 holding the samples of image (CV_8UC1, or CV_16UC1 for
// 16), each below 2^depth.
void WriteGreyPng(const std::string &path, const cv::Mat &image, int depth)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng refused " << path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), depth,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (depth < 8)
        png_set_packing(png); // one sample a byte in, packed in the file
    if (depth == 16)
        png_set_swap(png);
    std::vector<png_bytep> rows(static_cast<size_t>(image.rows));
    for (int r = 0; r < image.rows; ++r)
        rows[static_cast<size_t>(r)] = const_cast<png_bytep>(image.ptr<png_byte>(r));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    ASSERT_EQ(std::fclose(file), 0);
}

// The instrument's view drawn by the generator, 8-bit as the search takes it, and the split-line
// template cut from it as the generator cuts its own: 120 x 60 around the left bar (column 400), its
// centre on the split line.
class SplitLineTemplatesTest : public ExperimentTest
{
  protected:
    SplitLineTemplatesTest()
    {
        p.channel_offset = 14;
        p.rotation = 0.002;
        p.seed = 9;
        p.fluorescence = false;
        cv::Mat frame = vantelis::test::RenderSyntheticBrightfield(p, 1);
        frame.convertTo(grey, CV_8U, 1.0 / 256.0);
        centre = static_cast<int>((p.upper_channel + p.lower_channel + 1 - 1.0) * 0.5);
        const int top = static_cast<int>(std::lround(centre + p.channel_offset)) - 30;
        cut = grey(cv::Rect(340, top, 120, 60)).clone();
        fs::create_directories(Folder());
        WriteFileBytes(Folder() + "list.txt",
                       "CartridgeType\tImagePixelsPermm\tTemplateImage\r\n101\t500\tSplitline_t.png\r\n");
    }
    static std::string Folder() { return theApp.m_data_directory + "/Templates/splitline-templates/"; }

    SplitLineOutcome Find(int &offset, double &rotation, std::string &error)
    {
        double x = 0, y = 0;
        SplitLineOutcome outcome = SplitLineOutcome::Located;
        theImageUtilities.FindSplitLineByTemplate(grey, p.pixels_per_mm, p.upper_channel, p.lower_channel + 1,
                                                  "101", offset, rotation, x, y, &error, &outcome);
        return outcome;
    }

    SyntheticExperimentParams p;
    cv::Mat grey, cut;
    int centre = 0;
};

cv::Mat Checkerboard(int size, int cell)
{
    cv::Mat board(size, size, CV_8UC1);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            board.at<uint8_t>(r, c) = ((r / cell + c / cell) % 2) ? 255 : 0;
    return board;
}

TEST_F(SplitLineTemplatesTest, ATemplateIsUsedWhenItCanMeasureTheSplitLineAndSaidWhenNot)
{
    const double line = cut.at<uint8_t>(30, 60), channel = cut.at<uint8_t>(5, 5);
    ASSERT_NEAR(channel, 117, 2);
    ASSERT_NEAR(line, 55, 2);
    // The cut template's split-line pattern (the line at base, the channel contrast levels above it),
    // with noise of sigma levels.
    auto pattern = [&](double base, double contrast, double sigma, uint64_t seed) {
        cv::Mat noise(cut.size(), CV_64F);
        cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0.0, sigma);
        cv::Mat out(cut.size(), CV_8UC1);
        for (int r = 0; r < cut.rows; ++r)
            for (int c = 0; c < cut.cols; ++c) {
                const double share = (cut.at<uint8_t>(r, c) - line) / (channel - line);
                out.at<uint8_t>(r, c) =
                    cv::saturate_cast<uint8_t>(base + contrast * share + noise.at<double>(r, c));
            }
        return out;
    };
    // The cut template's samples cut to their top bits: what a writer of that depth keeps.
    auto topBits = [&](int depth) {
        cv::Mat floor(cut.size(), CV_8UC1);
        for (int r = 0; r < cut.rows; ++r)
            for (int c = 0; c < cut.cols; ++c)
                floor.at<uint8_t>(r, c) = static_cast<uint8_t>(cut.at<uint8_t>(r, c) >> (8 - depth));
        return floor;
    };
    auto sixteen = [&] {
        cv::Mat out;
        cut.convertTo(out, CV_16U, 257.0);
        return out;
    };
    const struct
    {
        const char *name;
        std::function<cv::Mat()> make;
        int depth;
        const char *unusable; // why it is not used; "": used, finds the line; "-": used, finds none
    } cases[] = {
        {"as cut, 8 bits", [&] { return cut; }, 8, ""},
        {"as cut, 16 bits", sixteen, 16, ""},
        // The channel (117) and the line (55) keep 7 and 3, and 1 and 0: the pattern whole.
        {"4 bits", [&] { return topBits(4); }, 4, ""},
        {"2 bits", [&] { return topBits(2); }, 2, ""},
        // Both keep 0.
        {"1 bit", [&] { return topBits(1); }, 1, "it is flat"},
        {"1 bit, split at the middle level", [&] { return pattern(0, 1, 0, 1); }, 1, ""},
        {"1 x 1", [&] { return cut(cv::Rect(60, 28, 1, 1)).clone(); }, 8, "it is flat"},
        {"2 x 2", [&] { return cut(cv::Rect(60, 26, 2, 2)).clone(); }, 8, "too small to tell the split line"},
        {"3 x 3", [&] { return cut(cv::Rect(60, 26, 3, 3)).clone(); }, 8, "too small to tell the split line"},
        {"4 x 4", [&] { return cut(cv::Rect(60, 25, 4, 4)).clone(); }, 8, "too small to tell the split line"},
        {"2 x 2 checkerboard", [] { return Checkerboard(2, 1); }, 8, "too small to tell the split line"},
        {"checkerboard of pixels", [] { return Checkerboard(60, 1); }, 8, "does not outlast the 5 x 5 blur"},
        // Squares the blur keeps: it can measure, and finds no split line like it.
        {"checkerboard of 15-pixel squares", [] { return Checkerboard(60, 15); }, 8, "-"},
        {"low contrast: 1 level under noise of 2", [&] { return pattern(120, 1, 2, 7); }, 8,
         "does not outlast the 5 x 5 blur"},
        {"low contrast: 2 levels, clean", [&] { return pattern(120, 2, 0, 7); }, 8, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat templ = c.make();
        WriteGreyPng(Folder() + "Splitline_t.png", templ, c.depth);
        int offset = -1;
        double rotation = -1;
        std::string error;
        const SplitLineOutcome outcome = Find(offset, rotation, error);
        if (std::string(c.unusable) == "-") {
            EXPECT_EQ(outcome, SplitLineOutcome::NoMatch) << error;
            EXPECT_THAT(error,
                        HasSubstr("The split line was not found: the best split-line template scored "));
            continue;
        }
        if (std::string(c.unusable).empty()) {
            EXPECT_EQ(outcome, SplitLineOutcome::Located) << error;
            EXPECT_NEAR(offset, p.channel_offset, 1.0);
            EXPECT_LE(std::fabs((std::tan(rotation) - std::tan(p.rotation)) * (1760 - 400)), 1.0);
            continue;
        }
        EXPECT_EQ(outcome, SplitLineOutcome::NoTemplate);
        EXPECT_THAT(error, HasSubstr("No split-line template for cartridge id \"101\" in " + Folder() +
                                     "list.txt can measure the split line: the split-line template " +
                                     Folder() + "Splitline_t.png is not used: "));
        EXPECT_THAT(error, HasSubstr(c.unusable));
        EXPECT_EQ(offset, 0);
        EXPECT_EQ(rotation, 0.0);
    }
}

// A fractionation whose only split-line template cannot measure the split line is refused as a
// missing template refuses it, naming the template and why, and stores no channel position in the
// experiment's settings file (later runs would take it as measured).
TEST_F(ExperimentTest, AFractionationWithAnUnusableSplitLineTemplateStoresNothingAndIsRefused)
{
    static vantelis::test::TempDir dir;
    static const vantelis::test::SyntheticExperimentTruth pristine = [] {
        SyntheticExperimentParams params = ClearFlowParams();
        params.all_images = false;
        return vantelis::test::WriteSyntheticExperiment(dir.str() + "/a", params);
    }();
    const struct
    {
        const char *name;
        cv::Mat templ;
        int depth;
        const char *why;
    } cases[] = {
        {"2 x 2 checkerboard", Checkerboard(2, 1), 8,
         "too small to tell the split line from noise: at the image's scale it has 4 pixels (2 x 2)"},
        {"2 x 2 checkerboard, 1 bit", Checkerboard(2, 1) / 255, 1, "it has 4 pixels (2 x 2)"},
        {"4 x 4 checkerboard", Checkerboard(4, 2), 8,
         "too small to tell the split line from noise: at the image's scale it has 16 pixels (4 x 4)"},
        {"checkerboard of pixels, 4 bits", Checkerboard(60, 1) / 17, 4, "does not outlast the 5 x 5 blur"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const vantelis::test::SyntheticExperimentTruth t =
            vantelis::test::CopyOfExperiment(pristine, m_dir.str() + "/case" + std::to_string(index++));
        theApp.m_data_directory = t.data_folder;
        WriteGreyPng(t.split_line_template, c.templ, c.depth);
        const std::string before = ReadFileBytes(t.settings_path);
        std::string error;
        ::testing::internal::CaptureStderr();
        const bool ok =
            RunHeadlessExperimentAnalysis(kAnalysisFractionation, t.folder, false, false, "run1", error);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_THAT(error, HasSubstr("the split-line template " + t.split_line_template + " is not used: "));
        EXPECT_THAT(error, HasSubstr(c.why));
        EXPECT_EQ(ReadFileBytes(t.settings_path), before) << "no position is stored";
        EXPECT_FALSE(fs::exists(t.folder + "/Fractionation/run1.txt")) << said;
    }
}

} // namespace
