// Experiment creation: the folder levels, the keys of the current experiment, the settings copy
// with the cartridge values, the backup, and the failures.
#include "DevicesFixture.h"

#include "devices/ExperimentCreation.h"

#include "support/LabFolder.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace vantelis::test {
namespace {

// Each test starts with the standard cartridge loaded, barcode 123-456-7890 selected and a fixed
// fake clock. This makes the names predictable: the date gives the yyyymmdd date folder, and the
// date and time give the yyyymmdd-hhmm-ss prefix of the experiment folder.
class ExperimentCreationTest : public DevicesFixture
{
  protected:
    ExperimentCreationTest()
    {
        WriteStandardCartridge();
        LoadCartridges();
        // The barcode that SetupNewExperiment uses when it imposes the cartridge values.
        theApp.m_cartridge_barcode.Assign("123-456-7890");
        platform::SetFakeClock(MakeTime(2024, 3, 15, 9, 30, 5));
    }
};

TEST_F(ExperimentCreationTest, CreatesTheFolderTreeKeysCopyAndBackup)
{
    // The error starts out non-empty to show that a successful call clears it.
    EString error("old");
    ASSERT_TRUE(SetupNewExperiment("Run1", error)) << error.c_str();
    EXPECT_STREQ(error.c_str(), "");
    const std::string folder = Experiments() + "/20240315/20240315-0930-05_Run1";
    // The experiment folder is the timestamp and the name joined by an underscore, inside the date
    // folder, with Images inside it.
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/Images"));
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentImageNamePrefix"), "20240315-0930-05_Run1");
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentFullName"), "20240315-0930-05_Run1");
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentDirectory"), folder);
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentFile"), folder + "/ExperimentSettings.ini");

    // The copy names itself and carries the cartridge values, as does the main file: 10 and -5
    // microns at 200 pixels per mm are 2 and -1 rows.
    const std::string copy = folder + "/ExperimentSettings.ini";
    for (const std::string &file : {copy, Ini()}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Setting("ExperimentSettings", "ExperimentDirectory", file), folder);
        EXPECT_EQ(Setting("ExperimentSettings", "CartridgeType", file), "Std");
        EXPECT_EQ(Setting("ExperimentSettings", "Barcode", file), "123-456-7890");
        EXPECT_EQ(Setting("Cartridge", "CartridgeUpperChannel", file), "302");
        EXPECT_EQ(Setting("Cartridge", "CartridgeLowerChannel", file), "699");
        EXPECT_EQ(Setting("Cartridge", "SampleAspirateVolume", file), "300");
    }
    // The backup matches the main file as it stands after the call, cartridge values included.
    EXPECT_EQ(ReadFileBytes(Data() + "/Backup/Plexorin.ini.bak"), ReadFileBytes(Ini()));
}

TEST_F(ExperimentCreationTest, TwoCreationsInOneSecondGetTwoFoldersWithTheirOwnKeys)
{
    EString error;
    ASSERT_TRUE(SetupNewExperiment("Run1", error)) << error.c_str();
    const std::string first = Setting("ExperimentSettings", "ExperimentDirectory");
    // The same name within the same fake second gives the second folder and full name a _2 suffix,
    // and each copy's ExperimentDirectory names its own folder.
    ASSERT_TRUE(SetupNewExperiment("Run1", error)) << error.c_str();
    const std::string second = Setting("ExperimentSettings", "ExperimentDirectory");
    EXPECT_EQ(second, Experiments() + "/20240315/20240315-0930-05_Run1_2");
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentFullName"), "20240315-0930-05_Run1_2");
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentDirectory", first + "/ExperimentSettings.ini"), first);
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentDirectory", second + "/ExperimentSettings.ini"),
              second);
}

TEST_F(ExperimentCreationTest, DailyFolderAndDataDirectorySettings)
{
    const struct
    {
        const char *daily; // null: key missing
        std::string dataDirectory;
        // The folder expected to hold the new experiment folder.
        std::string parent;
    } cases[] = {
        {"false", Experiments(), Experiments()},
        {"FaLsE", Experiments(), Experiments()},
        {"TRUE", Experiments(), Experiments() + "/20240315"},
        {"", Experiments(), Experiments() + "/20240315"},
        {nullptr, Experiments(), Experiments() + "/20240315"},
        {"no", Experiments(), Experiments() + "/20240315"},
        {"false", Experiments() + "/", Experiments()}, // a trailing separator changes nothing
        {"false", Experiments() + "\\", Experiments()},
        {"false", "", Data()}, // empty: the data folder
    };
    // Each case gets a numbered name, so every case makes a folder of its own.
    int n = 0;
    // Only a value reading false, in any letter case, turns the daily folder off; TRUE, empty,
    // missing and "no" all keep it.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.daily ? c.daily : "<missing>") + " " + c.dataDirectory);
        // The whole settings file is rewritten for each case with calibration 200, DataDirectory
        // and, when given, CreateDailySubDirectory.
        WriteFileBytes(Ini(),
                       "[CalibrationSettings]\r\nimage_pixels_per_mm=200\r\n[ExperimentSettings]\r\n"
                       "DataDirectory=" +
                           c.dataDirectory + "\r\n" +
                           (c.daily ? std::string("CreateDailySubDirectory=") + c.daily + "\r\n" : ""));
        const std::string name = "Case" + std::to_string(++n);
        EString error;
        ASSERT_TRUE(SetupNewExperiment(name.c_str(), error)) << error.c_str();
        EXPECT_EQ(Setting("ExperimentSettings", "ExperimentDirectory"),
                  c.parent + "/20240315-0930-05_" + name);
        EXPECT_TRUE(std::filesystem::is_directory(c.parent + "/20240315-0930-05_" + name + "/Images"));
    }
}

TEST_F(ExperimentCreationTest, FolderFailuresNameTheFolder)
{
    // Each level is made as one folder: a DataDirectory whose parent is missing fails.
    SetSetting("ExperimentSettings", "DataDirectory", m_dir.file("missing/Exp"));
    EString error;
    EXPECT_FALSE(SetupNewExperiment("Run1", error));
    // The error names the folder that could not be made.
    EXPECT_EQ(std::string(error.c_str()), "Unable to create directory: " + m_dir.file("missing/Exp"));

    // Characters that no file name may hold are refused, whatever this file system would take.
    SetSetting("ExperimentSettings", "DataDirectory", Experiments());
    // With the daily folder off, the bad names are tried directly below Experiments.
    SetSetting("ExperimentSettings", "CreateDailySubDirectory", "FALSE");
    const std::string before = Setting("ExperimentSettings", "ExperimentDirectory");
    // Each name holds a character refused in file names: '?', ':', '/' or '"'. Each call fails and
    // ExperimentDirectory keeps its earlier value.
    for (const char *name : {"Run?1", "a:b", "x/y", "q\"t"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SetupNewExperiment(name, error));
        EXPECT_EQ(std::string(error.c_str()), "Unable to create directory: " + Experiments() +
                                                  "/20240315-0930-05_" + name +
                                                  " : directory name contains invalid character(s)");
    }
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentDirectory"), before);
    // "x/y" did not make a folder out of the part before the slash.
    EXPECT_FALSE(std::filesystem::exists(Experiments() + "/20240315-0930-05_x"));
}

TEST_F(ExperimentCreationTest, ACartridgeThatMatchesNothingFailsTheCreation)
{
    // A barcode that no loaded type matches fails the whole creation with the cartridge error
    // text.
    theApp.m_cartridge_barcode.Assign("999-000-0000");
    EString error;
    EXPECT_FALSE(SetupNewExperiment("Run1", error));
    EXPECT_STREQ(error.c_str(),
                 "ImposeCartridgeTypeOffsets() No cartridge type matches barcode: \"999-000-0000\"");
}

TEST_F(ExperimentCreationTest, EmptyNameUsesTheDateFolderItself)
{
    EString error;
    // An empty name makes the date folder itself the experiment folder, with an empty prefix and
    // full name.
    ASSERT_TRUE(SetupNewExperiment("", error)) << error.c_str();
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentDirectory"), Experiments() + "/20240315");
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentImageNamePrefix"), "");
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentFullName"), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(Experiments() + "/20240315/ExperimentSettings.ini"));
    // The copy is never written over: a second empty name in the same date folder fails.
    EXPECT_FALSE(SetupNewExperiment("", error));
    // The message names both the source settings file and the path of the copy.
    EXPECT_EQ(std::string(error.c_str()),
              "Problem copying " + Ini() + " -> " + Experiments() + "/20240315/ExperimentSettings.ini");
}

// Experiments in a folder a lab group shares (2770, umask 002): the new experiment folder is written
// into through the descriptor of the folder this call made, so a member's link put into it once it
// was made never takes the experiment's Images folder elsewhere.
TEST_F(ExperimentCreationTest, AMembersLinkInTheNewFolderNeverTakesItsImagesElsewhere)
{
    // The test is skipped where the process cannot act as the lab users.
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    LabFolder lab;
    ASSERT_TRUE(lab.Make(m_dir, "Experiments"));
    const std::string elsewhere = lab.lab + "/elsewhere";
    // The member makes the folder that the link will point to.
    ASSERT_TRUE(lab.AsMember([&] { return ::mkdir(elsewhere.c_str(), 0777) == 0; }));
    bool acted = false;
    // The hook runs for folders the creation makes. Once the experiment folder is reported as
    // proven, the member puts a link named Images inside it before Images itself is made.
    platform::SetFolderMadeHook([&](const std::string &folder, bool proven) {
        if (proven && folder.find("_Run1") != std::string::npos)
            acted = lab.AsMember([&] { return ::symlink(elsewhere.c_str(), (folder + "/Images").c_str()) == 0; });
    });
    EString error;
    bool made = false;
    {
        // The lab umask is in effect only while the experiment is set up.
        LabUmask umask;
        made = SetupNewExperiment("Run1", error);
    }
    // The hook is removed before the checks, so no later folder triggers it.
    platform::SetFolderMadeHook(nullptr);
    ASSERT_TRUE(acted);
    // Creation must fail naming the Images path, nothing may appear in the linked folder, the
    // settings copy must still be in the experiment folder, and the lab's secret must be
    // unchanged.
    EXPECT_FALSE(made);
    const std::string folder = Experiments() + "/20240315/20240315-0930-05_Run1";
    EXPECT_EQ(std::string(error.c_str()), "Unable to create directory: " + folder + "/Images");
    EXPECT_TRUE(platform::ListFolder(elsewhere).empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/ExperimentSettings.ini"));
    EXPECT_TRUE(lab.SecretUnchanged());
}

TEST_F(ExperimentCreationTest, ResumedAppendsToThePrefixEachTime)
{
    EString error;
    ASSERT_TRUE(SetupNewExperiment("Run1", error)) << error.c_str();
    EXPECT_TRUE(MarkExperimentResumed(error));
    // Each MarkExperimentResumed call appends another _Resumed to the image prefix, while the full
    // name stays as it was created.
    EXPECT_TRUE(MarkExperimentResumed(error));
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentImageNamePrefix"),
              "20240315-0930-05_Run1_Resumed_Resumed");
    EXPECT_EQ(Setting("ExperimentSettings", "ExperimentFullName"), "20240315-0930-05_Run1");
}

} // namespace
} // namespace vantelis::test
