// The image's scale, [CalibrationSettings] image_pixels_per_mm, refused where the headless analyses
// use it: the refusal names the key and the settings file, whichever step meets it first.
#include "ExperimentTestSupport.h"
#include "experiment/HeadlessAnalysis.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The settings file as the synthetic experiment writes it, with the scale line given (none when
// empty) and the channel position stored or not.
std::string SettingsText(const vantelis::test::SyntheticExperimentParams &p,
                         const vantelis::test::SyntheticExperimentTruth &t, const std::string &scale_line,
                         bool stored_position)
{
    std::string text = "[ExperimentSettings]\r\nExperimentFullName=" + p.name + "\r\nBarcode=" + p.barcode +
                       "\r\n[Cartridge]\r\nCartridgeUpperChannel=" + std::to_string(p.upper_channel) +
                       "\r\nCartridgeLowerChannel=" + std::to_string(p.lower_channel) + "\r\n";
    if (stored_position)
        text += "CartridgeChannelDetectedOffset=" + std::to_string(t.channel_offset) +
                "\r\nCartridgeChannelDetectedRotation=0\r\nCartridgeChannelDetectedRotationCenterX=" +
                std::to_string(static_cast<long>(t.rotation_center_x)) +
                "\r\nCartridgeChannelDetectedRotationCenterY=" +
                std::to_string(static_cast<long>(t.rotation_center_y)) + "\r\n";
    text += "[CalibrationSettings]\r\n" + scale_line;
    return text;
}

} // namespace

// A settings file without the scale, and one whose scale (the highest the reader takes) moves the
// sample more than a frame's width per frame: the montage (-m) and the fractionation (-f) refuse
// naming image_pixels_per_mm and the settings file, with or without a stored channel position, and
// write nothing.
TEST_F(ExperimentTest, AnUnusableImageScaleIsRefusedNamingTheKeyAndTheSettingsFile)
{
    const struct
    {
        const char *name;
        const char *scale_line;
        bool stored_position;
        int frame_interval_ms;
        const char *said; // after "[CalibrationSettings] image_pixels_per_mm"
    } cases[] = {
        {"missing, no stored position", "", false, 1500, " is missing in "},
        {"missing, stored position", "", true, 1500, " is missing in "},
        {"empty, no stored position", "image_pixels_per_mm=\r\n", false, 1500, " is missing in "},
        // 2.4 ul a frame, 0.6 mm: 3000 columns at 5000 pixels per mm, more than a frame's 2448.
        {"5000, stored position", "image_pixels_per_mm=5000\r\n", true, 3000, "=5000 in "},
    };
    for (const auto &c : cases) {
        vantelis::test::SyntheticExperimentParams params = ClearFlowParams();
        params.unpumped_frames = 2;
        params.pumped_frames = 6;
        params.frame_interval_ms = c.frame_interval_ms;
        const vantelis::test::SyntheticExperimentTruth truth =
            vantelis::test::WriteSyntheticExperiment(m_dir.str() + "/" + c.name, params);
        theApp.m_data_directory = truth.data_folder;
        for (const int type : {kAnalysisMontage, kAnalysisFractionation}) {
            SCOPED_TRACE(std::string(c.name) + (type == kAnalysisMontage ? ", -m" : ", -f"));
            vantelis::test::WriteFileBytes(truth.settings_path,
                                           SettingsText(params, truth, c.scale_line, c.stored_position));
            std::string error;
            EXPECT_FALSE(RunHeadlessExperimentAnalysis(type, truth.folder, false, false, "run1", error));
            EXPECT_THAT(error, HasSubstr(std::string("[CalibrationSettings] image_pixels_per_mm") + c.said +
                                         truth.settings_path));
            EXPECT_THAT(error, Not(HasSubstr("has no usable size")));
            EXPECT_THAT(error, Not(HasSubstr("do not lie in")));
            EXPECT_FALSE(std::filesystem::exists(truth.folder + "/Montage/run1.png"));
        }
    }
}
