/*
 * Tests how ExperimentData finds and reads an experiment folder: Open picks its capture log and
 * settings file, ReadSettings parses and checks the settings, and helpers build image paths, split
 * log fields and find contrast reference images. Each fixture test runs inside the temporary
 * folder that ExperimentTest makes both the data folder and the error-log folder, so any failure
 * it provokes can be read back from that folder's LOG subfolder. Most tests walk a table of cases,
 * each with a fresh ExperimentData. They check the result, the exact error text, and that a
 * refused read leaves the members at their defaults.
 */
#include "experiment/ExperimentData.h"
#include "ExperimentTestSupport.h"
#include "support/OtherUser.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using vantelis::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// Adds to the shared fixture a way to make named subfolders of the test's temporary folder.
class ExperimentDataTest : public ExperimentTest
{
  protected:
    // Creates the subfolder, with any missing parents, and returns its path so that files can be
    // written into it at once.
    std::string Folder(const char *name)
    {
        const std::string folder = m_dir.file(name);
        fs::create_directories(folder);
        return folder;
    }
};

// A record that was never opened holds a 2448 by 2048 image size, no records, a zero pump speed in
// its reference record and a zero channel offset.
TEST(ExperimentDataDefaults, NewRecordIsEmptyWithTheCameraSize)
{
    const ExperimentData data;
    EXPECT_EQ(data.m_image_width, 2448);
    EXPECT_EQ(data.m_image_height, 2048);
    EXPECT_TRUE(data.m_records.empty());
    EXPECT_EQ(data.m_reference_record.pump1_speed, 0.0);
    EXPECT_EQ(data.m_channel_offset, 0);
}

// When several files match, Open keeps the first of each kind by name and ignores the rest,
// whatever order the directory lists them in.
TEST_F(ExperimentDataTest, OpenTakesTheFirstLogAndSettingsFileByName)
{
    const std::string folder = Folder("exp");
    WriteFileBytes(folder + "/b.log", "");
    WriteFileBytes(folder + "/A.LOG", ""); // the Windows build found upper-case names too
    WriteFileBytes(folder + "/z.ini", "");
    WriteFileBytes(folder + "/ExperimentSettings.ini", "");
    ExperimentData data;
    std::string error;
    ASSERT_TRUE(data.Open(folder, &error)) << error;
    // Folded to upper case, "A.LOG" sorts before "B.LOG" and "EXPERIMENTSETTINGS.INI" before
    // "Z.INI", so the upper-case log wins over the lower-case one.
    EXPECT_EQ(data.m_log_path, folder + "/A.LOG");
    EXPECT_EQ(data.m_settings_path, folder + "/ExperimentSettings.ini");
    EXPECT_EQ(data.m_folder, folder);

    // Names compared as Windows listed them, letters folded to upper case: "c" before "_".
    const std::string other = Folder("other");
    // Upper-case 'C' sorts before '_' while lower-case 'c' sorts after it, so folding makes
    // "capture.log" come first; a plain byte comparison would pick "_old.log".
    WriteFileBytes(other + "/_old.log", "");
    WriteFileBytes(other + "/capture.log", "");
    WriteFileBytes(other + "/_old.ini", "");
    WriteFileBytes(other + "/experimentsettings.ini", "");
    ExperimentData second;
    ASSERT_TRUE(second.Open(other, &error)) << error;
    EXPECT_EQ(second.m_log_path, other + "/capture.log");
    EXPECT_EQ(second.m_settings_path, other + "/experimentsettings.ini");
}

// Each kind of incomplete folder must be refused with its own message, and the refusal must leave
// the folder and log paths empty instead of half set.
TEST_F(ExperimentDataTest, OpenRefusesIncompleteFolders)
{
    const std::string noLog = Folder("nolog");
    WriteFileBytes(noLog + "/ExperimentSettings.ini", "");
    // A directory whose name ends in ".log" must not count as the capture log, so this folder
    // still has no log.
    fs::create_directories(noLog + "/folder.log"); // a folder is not a log
    const std::string noIni = Folder("noini");
    WriteFileBytes(noIni + "/x.log", "");
    struct Case
    {
        std::string folder;
        const char *message;
    } cases[] = {
        {m_dir.file("missing"), "Experiment folder does not exist"},
        {noLog, "No capture log (*.log)"},
        {noIni, "No settings file (*.ini)"},
    };
    for (const Case &c : cases) {
        ExperimentData data;
        std::string error;
        EXPECT_FALSE(data.Open(c.folder, &error)) << c.folder;
        EXPECT_THAT(error, ::testing::HasSubstr(c.message));
        EXPECT_TRUE(data.m_folder.empty());
        EXPECT_TRUE(data.m_log_path.empty());
    }
}

TEST_F(ExperimentDataTest, FailuresReachTheErrorLog)
{
    // The LOG folder is made first because the error log is written only where its folder exists,
    // and both failing calls below must leave their messages in it.
    fs::create_directories(m_dir.file("LOG"));
    ExperimentData data;
    std::string openError, logError;
    EXPECT_FALSE(data.Open(m_dir.file("gone"), &openError));
    EXPECT_FALSE(data.ReadCaptureLog(m_dir.file("gone.log"), &logError));
    std::string logged;
    for (const auto &entry : fs::directory_iterator(m_dir.file("LOG")))
        logged += vantelis::test::ReadFileBytes(entry.path().string());
    EXPECT_THAT(logged, ::testing::HasSubstr(openError));
    EXPECT_THAT(logged, ::testing::HasSubstr(logError));
}

// Worked example for the first case: upper 400 and lower 1500 give a lower end of 1501, a crop top
// of 400 - 100 = 300 and a crop bottom of 1500 + 101 = 1601.
TEST_F(ExperimentDataTest, ReadSettingsParsesOrDefaults)
{
    struct Case
    {
        const char *text;
        int upper, lower_end, crop_top, crop_bottom;
        double ppm;
        // Where ExperimentFullName is empty or missing, the full name falls back to m_folder,
        // which each case sets to "/some/folder".
        const char *name; // empty: the folder
    } cases[] = {
        {"[Cartridge]\r\nCartridgeUpperChannel=400\r\nCartridgeLowerChannel=1500\r\n[CalibrationSettings]\r\n"
         "image_pixels_per_mm=512.5\r\n[ExperimentSettings]\r\nExperimentFullName=Run1\r\n",
         400, 1501, 300, 1601, 512.5, "Run1"},
        {"[Cartridge]\nCartridgeUpperChannel=400\nCartridgeLowerChannel=401\n", 400, 402, 300, 502, -1.0, ""},
        {"[Cartridge]\r\nCartridgeLowerChannel=9\r\n[CalibrationSettings]\r\nimage_pixels_per_mm=\r\n"
         "[ExperimentSettings]\r\nExperimentFullName=\r\n",
         0, 10, -100, 110, -1.0, ""},
        // Blanks around a number, and the bounds of pixels per mm.
        {"[Cartridge]\r\nCartridgeUpperChannel= 400\t\r\nCartridgeLowerChannel=\t1500 \r\n"
         "[CalibrationSettings]\r\nimage_pixels_per_mm= 30 \r\n",
         400, 1501, 300, 1601, 30.0, ""},
        {"[Cartridge]\r\nCartridgeUpperChannel=+400\r\nCartridgeLowerChannel=1500\r\n"
         "[CalibrationSettings]\r\nimage_pixels_per_mm=5000.0\r\n",
         400, 1501, 300, 1601, 5000.0, ""},
    };
    for (const Case &c : cases) {
        const std::string path = m_dir.file("s.ini");
        WriteFileBytes(path, c.text);
        ExperimentData data;
        data.m_folder = "/some/folder";
        std::string error;
        EXPECT_TRUE(data.ReadSettings(path, error));
        EXPECT_EQ(data.m_upper_channel, c.upper) << c.text;
        EXPECT_EQ(data.m_lower_channel_end, c.lower_end) << c.text;
        EXPECT_EQ(data.m_crop_top, c.crop_top) << c.text;
        EXPECT_EQ(data.m_crop_bottom, c.crop_bottom) << c.text;
        EXPECT_DOUBLE_EQ(data.m_pixels_per_mm, c.ppm) << c.text;
        EXPECT_EQ(data.m_experiment_full_name, *c.name ? c.name : "/some/folder");
        EXPECT_TRUE(error.empty());
    }
}

// Channel rows that give no channel (the lower row not below the upper one, also where a missing
// key reads as 0) are refused where they are read, naming both keys and the file: every analysis
// would cut its frames to nothing.
TEST_F(ExperimentDataTest, ReadSettingsRefusesChannelRowsThatGiveNoChannel)
{
    const struct
    {
        const char *text;
        // The expected message spells out each key with its value, or marks it as missing and read
        // as 0, so that the two rows can be traced back to the file.
        const char *rows; // after "the channel rows [Cartridge] "
    } cases[] = {
        {"CartridgeUpperChannel=700\r\nCartridgeLowerChannel=700\r\n",
         "CartridgeUpperChannel=700 and CartridgeLowerChannel=700"},
        {"CartridgeUpperChannel=700\r\nCartridgeLowerChannel=699\r\n",
         "CartridgeUpperChannel=700 and CartridgeLowerChannel=699"},
        {"CartridgeUpperChannel=400\r\n",
         "CartridgeUpperChannel=400 and CartridgeLowerChannel (missing, read as 0)"},
        {"", "CartridgeUpperChannel (missing, read as 0) and CartridgeLowerChannel (missing, read as 0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = m_dir.file("s.ini");
        WriteFileBytes(path, std::string("[Cartridge]\r\n") + c.text);
        ExperimentData data;
        std::string error;
        EXPECT_FALSE(data.ReadSettings(path, error));
        EXPECT_EQ(error, std::string("The channel rows [Cartridge] ") + c.rows + " in " + path +
                             " give no channel: the lower row must lie below the upper one.");
        // A refused file must leave m_lower_channel_end at its default of 0, so the check has to
        // run before any member is assigned.
        EXPECT_EQ(data.m_lower_channel_end, 0) << "members unchanged";
    }
}

// The derived rows must fit in 32 bits as well as the read ones: 2147483647 + 1 and 2147483547 +
// 101 = 2147483648 overflow, as does -2147483600 - 100. The span from -2147483000 to 2147483000 is
// also too wide, and that error names the upper key.
TEST_F(ExperimentDataTest, ReadSettingsRefusesChannelRowsOutside32BitsNamingTheKey)
{
    struct Case
    {
        const char *upper;
        const char *lower;
        const char *key; // null: accepted
    } cases[] = {
        {"400", "99999999999", "CartridgeLowerChannel"},
        {"-99999999999", "1500", "CartridgeUpperChannel"},
        {"400", "2147483647", "CartridgeLowerChannel"},         // the end row, lower + 1, does not fit
        {"400", "2147483547", "CartridgeLowerChannel"},         // nor the kept rows' end, lower + 101
        {"-2147483600", "1500", "CartridgeUpperChannel"},       // nor the kept rows' start, upper - 100
        {"-2147483000", "2147483000", "CartridgeUpperChannel"}, // the rows between do not fit
        {"400", "2147483546", nullptr},
        {"-2147483548", "-2147483000", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.upper) + " " + c.lower);
        const std::string path = m_dir.file("s.ini");
        WriteFileBytes(path, std::string("[Cartridge]\r\nCartridgeUpperChannel=") + c.upper +
                                 "\r\nCartridgeLowerChannel=" + c.lower + "\r\n");
        ExperimentData data;
        std::string error;
        if (!c.key) {
            EXPECT_TRUE(data.ReadSettings(path, error)) << error;
            // On success the crop rows are computed in 64 bits here, so the test sees any overflow
            // inside ReadSettings as a mismatch.
            EXPECT_EQ(data.m_crop_bottom, std::stoll(c.lower) + 101);
            EXPECT_EQ(data.m_crop_top, std::stoll(c.upper) - 100);
            continue;
        }
        EXPECT_FALSE(data.ReadSettings(path, error));
        EXPECT_THAT(error, ::testing::HasSubstr(c.key));
        EXPECT_THAT(error, ::testing::HasSubstr(path));
    }
}

// A number is read whole: a form "%d" or "%lf" read a prefix of, or read otherwise, is no value a
// run wrote. It is refused naming the key and the file, as a value out of range is.
TEST_F(ExperimentDataTest, ReadSettingsRefusesNumbersInOtherForms)
{
    // Each malformed form is tried in each row key in turn, with the other row and the scale kept
    // valid, so that the error can only come from the one value under test.
    const char *const rows[] = {"CartridgeUpperChannel", "CartridgeLowerChannel"};
    const struct
    {
        const char *form;
        const char *value;
    } rowForms[] = {{"hex", "0x50"},         {"exponent", "8e1"},   {"decimal point", "400.0"},
                    {"comma", "4,00"},       {"letters", "400abc"}, {"words", "400 rows"},
                    {"hex float", "0x1p-3"}, {"text", "abc"}};
    const struct
    {
        const char *form;
        const char *value;
        const char *why; // after "[CalibrationSettings] image_pixels_per_mm=<value> in <file> "
    } scaleForms[] = {
        {"hex", "0x10",
         "is not a number of pixels per mm: it is a plain decimal number such as 500 or 512.5."},
        {"exponent", "5e2",
         "is not a number of pixels per mm: it is a plain decimal number such as 500 or 512.5."},
        {"comma", "512,5",
         "is not a number of pixels per mm: it is a plain decimal number such as 500 or 512.5."},
        {"letters", "500px",
         "is not a number of pixels per mm: it is a plain decimal number such as 500 or 512.5."},
        {"hex float", "0x1p-3",
         "is not a number of pixels per mm: it is a plain decimal number such as 500 or 512.5."},
        {"text", "abc",
         "is not a number of pixels per mm: it is a plain decimal number such as 500 or 512.5."},
        {"below", "29.99", "lies outside 30 to 5000 pixels per mm, the range of every camera set-up."},
        {"zero", "0", "lies outside 30 to 5000 pixels per mm, the range of every camera set-up."},
        {"minus one", "-1", "lies outside 30 to 5000 pixels per mm, the range of every camera set-up."},
        {"above", "5000.01", "lies outside 30 to 5000 pixels per mm, the range of every camera set-up."},
    };
    const std::string path = m_dir.file("ExperimentSettings.ini");
    auto settings = [](const std::string &upper, const std::string &lower, const std::string &scale) {
        return "[Cartridge]\r\nCartridgeUpperChannel=" + upper + "\r\nCartridgeLowerChannel=" + lower +
               "\r\n[CalibrationSettings]\r\nimage_pixels_per_mm=" + scale + "\r\n";
    };
    for (const char *key : rows) {
        for (const auto &f : rowForms) {
            SCOPED_TRACE(std::string(key) + ": " + f.form);
            const bool upper = key == rows[0];
            WriteFileBytes(path, settings(upper ? f.value : "400", upper ? "1500" : f.value, "500"));
            ExperimentData data;
            std::string error;
            EXPECT_FALSE(data.ReadSettings(path, error));
            EXPECT_EQ(error, "[Cartridge] " + std::string(key) + "=" + f.value + " in " + path +
                                 " is not a row: a row is a whole number in plain decimal digits.");
            EXPECT_EQ(data.m_lower_channel_end, 0) << "members unchanged";
        }
    }
    for (const auto &f : scaleForms) {
        SCOPED_TRACE(std::string("image_pixels_per_mm: ") + f.form);
        WriteFileBytes(path, settings("400", "1500", f.value));
        ExperimentData data;
        std::string error;
        EXPECT_FALSE(data.ReadSettings(path, error));
        EXPECT_EQ(error, "[CalibrationSettings] image_pixels_per_mm=" + std::string(f.value) + " in " + path +
                             " " + f.why);
        // A refused scale leaves m_pixels_per_mm at its default of 0.0, not at the -1.0 that an
        // absent key gives on a successful read.
        EXPECT_EQ(data.m_pixels_per_mm, 0.0) << "members unchanged";
    }
}

// ExperimentSettings.ini as editors save it: with a UTF-8 byte-order mark, CR LF or LF.
TEST_F(ExperimentDataTest, ReadSettingsReadsBehindAByteOrderMark)
{
    const std::string path = m_dir.file("ExperimentSettings.ini");
    // All four combinations, with and without the UTF-8 mark and with CR LF or LF ends, must give
    // the same values; the mark must not end up glued to the first section name.
    for (const char *mark : {"\xEF\xBB\xBF", ""}) {
        for (const char *end : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::string(*mark ? "mark, " : "no mark, ") + (end[1] ? "CR LF" : "LF"));
            const std::string e(end);
            WriteFileBytes(path, std::string(mark) + "[Cartridge]" + e + "CartridgeUpperChannel=400" + e +
                                     "CartridgeLowerChannel=1500" + e + "[CalibrationSettings]" + e +
                                     "image_pixels_per_mm=512.5" + e + "[ExperimentSettings]" + e +
                                     "ExperimentFullName=Run1" + e);
            ExperimentData data;
            std::string error;
            ASSERT_TRUE(data.ReadSettings(path, error)) << error;
            EXPECT_EQ(data.m_upper_channel, 400);
            EXPECT_EQ(data.m_lower_channel_end, 1501);
            EXPECT_DOUBLE_EQ(data.m_pixels_per_mm, 512.5);
            EXPECT_EQ(data.m_experiment_full_name, "Run1");
        }
    }
}

TEST_F(ExperimentDataTest, ReadSettingsNamesASettingsFileThatIsNotAFile)
{
    // A FIFO with no writer, a link to a device that never ends, and a folder each have a ".ini"
    // name but are not regular files, so each must be refused by naming what the path is.
    const std::string fifo = m_dir.file("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = m_dir.file("zero.ini");
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::string folder = Folder("folder.ini");
    const struct
    {
        std::string path;
        const char *what;
    } cases[] = {{fifo, "a FIFO"}, {zero, "a symbolic link to a device"}, {folder, "a folder"}};
    for (const auto &c : cases) {
        ExperimentData data;
        std::string error;
        EXPECT_FALSE(data.ReadSettings(c.path, error)) << c.path;
        EXPECT_THAT(error, ::testing::HasSubstr(c.path + " is " + c.what)) << error;
    }
}

// A settings file this user may not read would read as one without any key: it is named with the
// system's reason instead of its channel rows being called missing.
TEST_F(ExperimentDataTest, ReadSettingsNamesASettingsFileThatCannotBeRead)
{
    // The test needs to run code as another user, and it is skipped with the reason given where
    // the process cannot do that.
    if (const std::string why = vantelis::test::CannotActAsOtherUsers(); !why.empty())
        GTEST_SKIP() << why;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    // With mode 0711 another user can pass through the temporary folder but not list it, and the
    // file's mode 0600 lets only its owner read it.
    ASSERT_EQ(::chmod(m_dir.str().c_str(), 0711), 0);
    const std::string path = m_dir.file("ExperimentSettings.ini");
    WriteFileBytes(path, "[Cartridge]\r\nCartridgeUpperChannel=400\r\nCartridgeLowerChannel=1500\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The child returns 0 only if the read fails with exactly the system's "Permission denied"
    // reason, and that status is checked in the parent.
    const int status = vantelis::test::RunAsUser(users.first, users.group, [&] {
        ExperimentData data;
        std::string error;
        return !data.ReadSettings(path, error) &&
                       error == "The settings file " + path + " cannot be read: Permission denied."
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
}

// A settings file in UTF-16 would read as one without any key: the analysis would run on made-up
// channel rows. It is refused by name.
TEST_F(ExperimentDataTest, ReadSettingsNamesAUtf16SettingsFile)
{
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    // The file is built as a little-endian UTF-16 mark followed by each character and a zero byte,
    // so a reader of 8-bit text would find no keys in it.
    std::string bytes("\xFF\xFE", 2);
    for (char c : std::string("[Cartridge]\r\nCartridgeUpperChannel=400\r\n"))
        bytes += std::string{c, '\0'};
    const std::string path = m_dir.file("ExperimentSettings.ini");
    vantelis::test::WriteFileBytes(path, bytes);
    ExperimentData data;
    std::string error;
    EXPECT_FALSE(data.ReadSettings(path, error));
    EXPECT_EQ(error, "The settings file " + path +
                         " is UTF-16 text; settings files are read as 8-bit text (ANSI or UTF-8).");
    // The refusal must also reach the error log, not only the caller's string.
    EXPECT_THAT(ErrorLogText(m_dir), ::testing::HasSubstr(error));
}

// An "Images" or "images" subfolder, whichever exists, holds the image. Blanks around the folder
// and a trailing slash or backslash are dropped, and an empty folder yields the bare file name.
TEST_F(ExperimentDataTest, ImagePathUsesTheImagesFolderWhenItExists)
{
    const std::string with = Folder("with");
    fs::create_directories(with + "/Images");
    const std::string lower = Folder("lower");
    fs::create_directories(lower + "/images");
    const std::string without = Folder("without");
    struct Case
    {
        std::string folder;
        std::string expected;
    } cases[] = {
        {with, with + "/Images/x_0001.png"},        {with + "/", with + "/Images/x_0001.png"},
        {with + "\\", with + "/Images/x_0001.png"}, {" " + with + "\t", with + "/Images/x_0001.png"},
        {lower, lower + "/images/x_0001.png"},      {without, without + "/x_0001.png"},
        {without + "/", without + "/x_0001.png"},   {"", "x_0001.png"},
    };
    for (const Case &c : cases) {
        EString path;
        MakeExperimentImagePath(EString(c.folder.c_str()), EString("x_0001.png"), path);
        EXPECT_EQ(std::string(path.c_str()), c.expected) << "[" << c.folder << "]";
    }
}

// Fields are never merged or dropped: n separators always give n + 1 fields, so "\t\t" gives three
// empty ones and an empty string gives one.
TEST(SplitStringTest, KeepsEmptyFields)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(ExperimentData::SplitString("", '\t'), V{""});
    EXPECT_EQ(ExperimentData::SplitString("a\tb\t", '\t'), (V{"a", "b", ""}));
    EXPECT_EQ(ExperimentData::SplitString("\t\t", '\t'), (V{"", "", ""}));
    EXPECT_EQ(ExperimentData::SplitString(" a b", ' '), (V{"", "a", "b"}));
}

// The contrast reference is the record at index 10, so a run of 10 records has none. That call
// fails and clears all three outputs, even though they held "old".
TEST_F(ExperimentDataTest, ContrastReferenceImagesAreTheEleventhRecordOfTheRun)
{
    const std::string folder = Folder("ref");
    fs::create_directories(folder + "/Images");
    ExperimentData data;
    data.m_folder = folder;
    data.m_selected_run.resize(10);
    EString bf("old"), fl1("old"), fl2("old");
    EXPECT_FALSE(data.GetContrastReferenceImages(bf, fl1, fl2));
    EXPECT_STREQ(bf.c_str(), "");
    EXPECT_STREQ(fl1.c_str(), "");

    // With 12 records and only brightfield named, the call succeeds and the unnamed fluorescence
    // paths stay empty.
    data.m_selected_run.resize(12);
    data.m_selected_run[10].images.brightfield.file_name = "bf_0011.png";
    WriteFileBytes(folder + "/Images/bf_0011.png", "x");
    EXPECT_TRUE(data.GetContrastReferenceImages(bf, fl1, fl2));
    EXPECT_EQ(std::string(bf.c_str()), folder + "/Images/bf_0011.png");
    EXPECT_STREQ(fl1.c_str(), "");
    EXPECT_STREQ(fl2.c_str(), "");

    // A named image that does not exist fails, the paths are still given.
    data.m_selected_run[10].images.fluorescence2.file_name = "fl2_0011.png";
    // A named fluorescence image that is missing from disk makes the call fail, yet every named
    // path is still filled in.
    EXPECT_FALSE(data.GetContrastReferenceImages(bf, fl1, fl2));
    EXPECT_EQ(std::string(bf.c_str()), folder + "/Images/bf_0011.png");
    EXPECT_EQ(std::string(fl2.c_str()), folder + "/Images/fl2_0011.png");
}

} // namespace
