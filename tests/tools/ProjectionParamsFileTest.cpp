/*
 * Tests how a projection parameter-set name is mapped to a file and how the fields in that file
 * are read, written and converted. A set name maps either to the main settings file or to a
 * .pa_params file in a LIB folder beside it, and the mapping depends on which caller rule is used.
 * The fields are read as strings, with defaults for missing keys, then written back and read again
 * by the run-time loader. The fixture makes a temporary settings file with a [RightSideProjection]
 * section and an empty LIB folder, so each test adds only the set files it needs.
 */
#include "tools/projection/ProjectionParamsFile.h"

#include "support/SourcePaths.h"
#include "support/TempDir.h"

#include "Ostravo/Profile.h"
#include "tools/ROIList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantelis::test {
namespace {

// Creates the parent folders first, so tests can write straight into LIB paths; binary mode keeps
// the CR LF line ends byte for byte.
void WriteText(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, because the
// iterator over an unopened stream is at end at once.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProjectionParamsFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        settings = dir.file("Vantelis.ini");
        WriteText(settings, "[RightSideProjection]\r\nNumPeaksToFind=7\r\n");
        std::filesystem::create_directories(dir.file("LIB"));
    }
    // Builds a path under the fixture's LIB folder with a forward slash, matching the form the
    // mapping functions return.
    std::string Lib(const std::string &name) const { return dir.file("LIB/" + name); }

    TempDir dir;
    std::string settings;
};

// Each caller maps names by its own rule; a LIB path is the same for all.
TEST_F(ProjectionParamsFileTest, NameMappingDiffersByCaller)
{
    // Each flag says whether the name maps to the settings file under that rule; when false, the
    // expected file is LIB/<name>.pa_params. For example, "ExperimentSettings" under DialogSave
    // gives the settings file, but under DialogLoad and Renderer it gives
    // LIB/ExperimentSettings.pa_params.
    struct Case
    {
        const char *name;
        bool load, save, renderer; // true: the main settings file
    };
    const Case cases[] = {
        {"__ExperimentSettings__", true, true, true},
        {"__experimentsettings__", false, true, true},
        {"ExperimentSettings", false, true, false},
        {"MyExperimentSettings", false, true, false},
        {"myexperimentSETTINGS", false, true, false},
        {"a.b", false, false, false},
        {"Cells", false, false, false},
    };
    // The Run rule is checked against the LIB path for every name, including
    // "__ExperimentSettings__".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lib = Lib(std::string(c.name) + ".pa_params");
        EXPECT_EQ(ProjectionParamsFileFor(ParamsNameRule::DialogLoad, c.name, settings),
                  c.load ? settings : lib);
        EXPECT_EQ(ProjectionParamsFileFor(ParamsNameRule::DialogSave, c.name, settings),
                  c.save ? settings : lib);
        EXPECT_EQ(ProjectionParamsFileFor(ParamsNameRule::Renderer, c.name, settings),
                  c.renderer ? settings : lib);
        EXPECT_EQ(ProjectionParamsFileFor(ParamsNameRule::Run, c.name, settings), lib);
    }
}

// LIB lies beside the settings file, whichever separator leads to it; no folder means the current one.
TEST(ProjectionParamsLibFolder, LibIsBesideTheSettingsFile)
{
    // A backslash or a drive-letter path comes back with forward slashes, and a bare file name
    // gives "./LIB/...".
    const struct
    {
        const char *settings;
        const char *file;
    } cases[] = {
        {"Plexorin.ini", "./LIB/Cells.pa_params"},
        {"/Plexorin.ini", "/LIB/Cells.pa_params"},
        {"\\Plexorin.ini", "/LIB/Cells.pa_params"},
        {"/no-such-data/Plexorin.ini", "/no-such-data/LIB/Cells.pa_params"},
        {"C:\\no-such-data\\Plexorin.ini", "C:/no-such-data/LIB/Cells.pa_params"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProjectionParamsFileFor(ParamsNameRule::Run, "Cells", c.settings), c.file) << c.settings;
}

// The set file on disk has an upper-case extension; the mapping returns that spelling, and reading
// the file gives its own NumPeaksToFind of 3.
TEST_F(ProjectionParamsFileTest, ExistingSetFileIsFoundIgnoringCaseOfExtension)
{
    WriteText(Lib("Cells.PA_params"), "[RightSideProjection]\r\nNumPeaksToFind=3\r\n");
    const std::string file = ProjectionParamsFileFor(ParamsNameRule::Run, "Cells", settings);
    EXPECT_EQ(file, Lib("Cells.PA_params"));
    ProjectionParamsFields fields;
    ReadProjectionParamsFields(file, fields);
    EXPECT_EQ(fields.numPeaks, "3");
}

// "Beads.v2" is listed as "Beads", and "Other.txt" is not listed. Both settings-named files appear
// only as the single entry "__ExperimentSettings__".
TEST_F(ProjectionParamsFileTest, ListingCutsAtFirstDotAndHidesExperimentSettings)
{
    for (const char *name : {"Beads.v2.pa_params", "Cells.PA_params", "MyExperimentSettings.pa_params",
                             "ExperimentSettings.pa_params", "Other.txt"})
        WriteText(Lib(name), "");
    const std::vector<std::string> expected = {"Beads", "Cells", "__ExperimentSettings__"};
    EXPECT_EQ(ProjectionParamSetNames(settings), expected);
}

// Case "FindValleys=maybe" starts with the box cleared and leaves it cleared, and an empty section
// keeps a set box. So a value that is missing or cannot be read leaves the box as it was, while
// "true" and "False" set it either way.
TEST_F(ProjectionParamsFileTest, MissingKeysShowDefaultsAndUnknownFindValleysKeepsTheBox)
{
    struct Case
    {
        const char *text;
        bool boxBefore, boxAfter;
    };
    const Case cases[] = {
        {"", true, true},
        {"FindValleys=maybe\r\n", false, false},
        {"FindValleys=true\r\n", false, true},
        {"FindValleys=False\r\n", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        WriteText(Lib("Set.pa_params"), std::string("[RightSideProjection]\r\n") + c.text);
        ProjectionParamsFields fields;
        // "stale" shows that each text field is replaced by its default even when its key is
        // absent.
        fields.smoothing = "stale";
        fields.findValleys = c.boxBefore;
        ReadProjectionParamsFields(Lib("Set.pa_params"), fields);
        EXPECT_EQ(fields.smoothing, "15.0");
        EXPECT_EQ(fields.numPeaks, "2");
        EXPECT_EQ(fields.stdevArea, "1.0");
        EXPECT_EQ(fields.samples, "11");
        EXPECT_EQ(fields.findValleys, c.boxAfter);
    }
}

// The save writes BackgroundSubtract as well, though the fields struct has no member for it. The
// run-time loader then reads the same file into numbers.
TEST_F(ProjectionParamsFileTest, SaveWritesSixKeysAndRunReaderSeesThem)
{
    ProjectionParamsFields fields;
    fields.smoothing = "20.5";
    fields.numPeaks = "3";
    fields.stdevArea = "1.5";
    fields.samples = "13";
    fields.findValleys = false;
    const std::string file = Lib("New.pa_params");
    ASSERT_TRUE(WriteProjectionParamsFields(file, fields));
    const std::string text = ReadText(file);
    // Only substrings are checked, so the order of the keys and their line ends are not pinned
    // down.
    for (const char *line : {"SmoothingWindowMicrons=20.5", "NumPeaksToFind=3", "StdevIntegrationArea=1.5",
                             "IntegrationSamples=13", "BackgroundSubtract=FALSE", "FindValleys=FALSE"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    ProjectionAnalysisParams params;
    ASSERT_TRUE(LoadProjectionParams(params, file.c_str()));
    EXPECT_DOUBLE_EQ(params.SmoothingWindowMicrons, 20.5);
    EXPECT_EQ(params.NumPeaksToFind, 3);
    EXPECT_EQ(params.IntegrationSamples, 13);
    EXPECT_FALSE(params.FindValleys);
}

// "abc" and "" leave 9.0 and 4 unchanged, while "1.75" and "15" replace their members.
TEST(ProjectionParamsFieldsTest, TextThatDoesNotConvertKeepsTheMember)
{
    ProjectionAnalysisParams params;
    params.SmoothingWindowMicrons = 9.0;
    params.NumPeaksToFind = 4;
    params.StdevIntegrationArea = 1.25;
    params.IntegrationSamples = 7;
    ProjectionParamsFields fields;
    fields.smoothing = "abc";
    fields.numPeaks = "";
    fields.stdevArea = "1.75";
    fields.samples = "15";
    fields.findValleys = true;
    ParamsFromFields(fields, params);
    EXPECT_DOUBLE_EQ(params.SmoothingWindowMicrons, 9.0);
    EXPECT_EQ(params.NumPeaksToFind, 4);
    EXPECT_DOUBLE_EQ(params.StdevIntegrationArea, 1.75);
    EXPECT_EQ(params.IntegrationSamples, 15);
    EXPECT_TRUE(params.FindValleys);
}

// The shipped settings hold a usable default set whose ROI is in the shipped ROI list.
TEST(ShippedProjectionDefaultsTest, DefaultSetNamesAShippedRoi)
{
    // Reads the file from the source tree, so the test checks the settings as shipped.
    const std::string ini = vantelis::test::SourceDir() + "/res/data/Default/Vantelis.ini";
    ProjectionParamsFields fields;
    // Starts with the box set, so expecting false proves the shipped file clears it.
    fields.findValleys = true;
    ReadProjectionParamsFields(ini, fields);
    EXPECT_EQ(fields.smoothing, "15.0");
    EXPECT_EQ(fields.numPeaks, "2");
    EXPECT_EQ(fields.stdevArea, "1.0");
    EXPECT_EQ(fields.samples, "11");
    EXPECT_FALSE(fields.findValleys);
    char roiName[256] = {};
    // An empty default means an absent ROI_name gives an empty string, which the next assertion
    // rejects before the lookup.
    Ostravo::E_GetPrivateProfileString("RightSideProjection", "ROI_name", "", roiName, sizeof roiName,
                                       ini.c_str());
    ASSERT_NE(roiName[0], 0);
    ROIList list;
    ASSERT_TRUE(list.LoadFromProfile(ini.c_str()));
    // A storage position of 0 or more means the ROI list loaded from the same file holds that
    // name.
    EXPECT_GE(list.FindStoragePosition(roiName), 0) << roiName;
}

} // namespace
} // namespace vantelis::test
