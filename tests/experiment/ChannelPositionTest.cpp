#include "ExperimentTestSupport.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileInFolder.h"
#include "experiment/AnalysisNotes.h"
#include "experiment/ColorFrameContrast.h"
#include "experiment/ExperimentData.h"
#include "experiment/HeadlessAnalysis.h"
#include "experiment/ImageUtilities.h"
#include "support/OtherUser.h"
#include "support/SyntheticExperiment.h"

#include <gmock/gmock.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vantelis::test::ReadFileBytes;
using vantelis::test::SyntheticExperimentParams;
using vantelis::test::SyntheticExperimentTruth;
using vantelis::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// One generated experiment for the whole program: the images take a while to write. Tests never
// change it; those that store a position work on a copy of its settings file.
const SyntheticExperimentTruth &Shared()
{
    static vantelis::test::TempDir dir;
    static const SyntheticExperimentTruth truth = [] {
        SyntheticExperimentParams params;
        params.all_images = false;
        return vantelis::test::WriteSyntheticExperiment(dir.str(), params);
    }();
    return truth;
}

class SyntheticExperimentTest : public ExperimentTest
{
  protected:
    SyntheticExperimentTest() : t(Shared()) { theApp.m_data_directory = t.data_folder; }

    // The experiment read as the analyses read it.
    ExperimentData Read()
    {
        ExperimentData data;
        std::string error;
        EXPECT_TRUE(data.Open(t.folder, &error)) << error;
        EXPECT_TRUE(data.ReadCaptureLog(data.m_log_path, &error)) << error;
        EXPECT_TRUE(data.ReadSettings(data.m_settings_path, error));
        return data;
    }

    // A copy of the settings file with the stored position keys given (offset, rotation, x, y).
    std::string SettingsCopy(const std::vector<const char *> &stored = {})
    {
        const std::string path = m_dir.file("settings-" + std::to_string(m_copies++) + ".ini");
        WriteFileBytes(path, ReadFileBytes(t.settings_path));
        const char *keys[4] = {"CartridgeChannelDetectedOffset", "CartridgeChannelDetectedRotation",
                               "CartridgeChannelDetectedRotationCenterX",
                               "CartridgeChannelDetectedRotationCenterY"};
        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_TRUE(Ostravo::E_WritePrivateProfileString("Cartridge", keys[i], stored[i], path.c_str()));
        return path;
    }

    static std::string Key(const std::string &file, const char *key)
    {
        char buffer[64] = {0};
        Ostravo::E_GetPrivateProfileString("Cartridge", key, "<none>", buffer, sizeof buffer, file.c_str());
        return buffer;
    }

    static std::vector<std::string> Keys(const std::string &file)
    {
        return {Key(file, "CartridgeChannelDetectedOffset"), Key(file, "CartridgeChannelDetectedRotation"),
                Key(file, "CartridgeChannelDetectedRotationCenterX"),
                Key(file, "CartridgeChannelDetectedRotationCenterY")};
    }

    // The detected tilt, as the rows it makes over the span between the two bars, against the truth.
    double RowErrorOverSpan(double rotation) const
    {
        return std::fabs((std::tan(rotation) - std::tan(t.rotation)) * (t.right_bar_x - t.left_bar_x));
    }

    const SyntheticExperimentTruth &t;
    int m_copies = 0;
};

TEST_F(SyntheticExperimentTest, ReadingGivesWhatTheGeneratorWrote)
{
    const ExperimentData data = Read();
    EXPECT_EQ(data.m_cartridge_id, t.cartridge_id);
    ASSERT_EQ(data.m_records.size(), t.positions.size());
    for (size_t i = 0; i < t.positions.size(); ++i) {
        const CaptureLogRecord &r = data.m_records[i];
        EXPECT_EQ(r.images.brightfield.file_name, t.brightfield_files[i]);
        EXPECT_EQ(r.images.brightfield.position, t.positions[i]);
        EXPECT_EQ(r.images.fluorescence1.file_name, t.fluorescence1_files[i]);
        EXPECT_EQ(r.images.fluorescence2.position, t.positions[i]);
        EXPECT_EQ(r.brightfield_exposure_us, t.brightfield_exposures[i]);
        EXPECT_EQ(r.fluorescence2_exposure_us, t.fluorescence2_exposures[i]);
        EXPECT_EQ(static_cast<uint32_t>(r.capture_time_ms - data.m_records[0].capture_time_ms),
                  t.capture_offsets_ms[i]);
    }
    ASSERT_EQ(data.m_selected_run.size(), t.run_length);
    for (size_t i = 0; i < t.run_length; ++i)
        EXPECT_EQ(data.m_selected_run[i].images.brightfield.position, t.positions[t.run_first + i]);
    EXPECT_DOUBLE_EQ(data.m_mean_brightfield_exposure, t.mean_brightfield_exposure);
    EXPECT_DOUBLE_EQ(data.m_mean_fluorescence1_exposure, t.mean_fluorescence1_exposure);
    EXPECT_DOUBLE_EQ(data.m_mean_fluorescence2_exposure, t.mean_fluorescence2_exposure);
    EXPECT_EQ(data.m_reference_record.images.brightfield.file_name, t.brightfield_files[1]);

    EString bf, fl1, fl2;
    EXPECT_TRUE(data.GetContrastReferenceImages(bf, fl1, fl2));
    const size_t eleventh = t.run_first + 10;
    EXPECT_EQ(std::string(bf.c_str()), t.folder + "/Images/" + t.brightfield_files[eleventh]);
    EXPECT_EQ(std::string(fl1.c_str()), t.folder + "/Images/" + t.fluorescence1_files[eleventh]);
    EXPECT_EQ(std::string(fl2.c_str()), t.folder + "/Images/" + t.fluorescence2_files[eleventh]);

    bool fl1On = true, fl2On = true;
    data.CheckChannelPositions(fl1On, fl2On);
    EXPECT_TRUE(fl1On);
    EXPECT_TRUE(fl2On);
}

// The fixture itself: 10.25 + 9.75 ul/min over 1.5 s frames is 0.5 ul per frame, a quarter of it
// in mm (0.125) at 500 pixels per mm: 62.5, so the slug moves 62 columns per frame.
TEST_F(SyntheticExperimentTest, SlugMovesByTheDisplacementStep)
{
    EXPECT_EQ(t.shift_px_per_frame, 62);
    // The lead meniscus 200 rows below the split line lies bulge * (200 / half channel)^2 behind
    // its apex; found as the centre of the dark band in that row in two successive frames.
    const int row = static_cast<int>(t.SplitRowAt(t.lead_x[0])) + 200;
    std::vector<double> found;
    for (int k = 0; k < 2; ++k) {
        const cv::Mat frame =
            cv::imread(t.folder + "/Images/" + t.brightfield_files[t.run_first + k], cv::IMREAD_ANYDEPTH);
        ASSERT_FALSE(frame.empty());
        const int from = static_cast<int>(t.lead_x[static_cast<size_t>(k)]) - 40;
        double sum = 0.0, count = 0.0;
        for (int x = from; x < from + 60; ++x)
            if (frame.at<uint16_t>(row, x) < 15000) {
                sum += x + 0.5;
                count += 1.0;
            }
        ASSERT_GT(count, 0.0);
        found.push_back(sum / count);
    }
    const double behind = 60.0 * std::pow(200.5 / 550.5, 2);
    EXPECT_NEAR(found[0], t.lead_x[0] - behind, 1.0);
    EXPECT_NEAR(found[1] - found[0], 62, 1);
}

TEST_F(SyntheticExperimentTest, DetectsAndStoresTheChannelPosition)
{
    ExperimentData data = Read();
    const std::string settings = SettingsCopy();
    std::string error;
    ASSERT_TRUE(data.LoadOrDetectChannelPosition(t.folder, settings, error)) << error;
    EXPECT_NEAR(data.m_channel_offset, t.channel_offset, 1);
    EXPECT_LE(RowErrorOverSpan(data.m_rotation), 1.0) << data.m_rotation;
    EXPECT_NEAR(data.m_rotation_center_x, t.rotation_center_x, 1.0);
    EXPECT_NEAR(data.m_rotation_center_y, t.rotation_center_y, 1.0);
    const std::vector<std::string> stored = Keys(settings);
    EXPECT_EQ(stored[0], std::to_string(data.m_channel_offset));
    EXPECT_NEAR(std::stod(stored[1]), data.m_rotation, 1e-8);
    EXPECT_EQ(stored[2], std::to_string(static_cast<int>(data.m_rotation_center_x)));
    EXPECT_EQ(stored[3], std::to_string(static_cast<int>(data.m_rotation_center_y)));

    // The next reader takes the stored values without detecting: no templates are needed.
    theApp.m_data_directory = m_dir.file("empty-data");
    ExperimentData again = Read();
    ASSERT_TRUE(again.LoadOrDetectChannelPosition(t.folder, settings, error)) << error;
    EXPECT_EQ(again.m_channel_offset, data.m_channel_offset);
    EXPECT_EQ(again.m_rotation_center_y, static_cast<int>(data.m_rotation_center_y));
}

// The experiment folder may be shared with others who can put anything at the settings file's name:
// only a regular file of the folder is written, by a new file renamed over the name.
TEST_F(SyntheticExperimentTest, TheDetectedPositionIsStoredOnlyInARegularFileOfTheFolder)
{
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    const std::string privateFile = m_dir.file("private.ini");
    const std::string privateText = ReadFileBytes(t.settings_path);
    auto entries = [](const std::string &folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    const struct
    {
        const char *what;
        std::function<void(const std::string &)> make;
        const char *reason;
    } cases[] = {
        {"a link to another file of the user",
         [&](const std::string &at) { ASSERT_EQ(::symlink(privateFile.c_str(), at.c_str()), 0); },
         "it is a symbolic link"},
        {"a dangling link",
         [&](const std::string &at) {
             ASSERT_EQ(::symlink(m_dir.file("nowhere.ini").c_str(), at.c_str()), 0);
         },
         "it is a symbolic link"},
        {"a folder", [](const std::string &at) { fs::create_directory(at); }, "it is a folder"},
        {"a FIFO", [](const std::string &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "not a regular file"},
        {"nothing", [](const std::string &) {}, "does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(privateFile, privateText);
        const std::string folder = m_dir.file(std::string("shared-") + std::to_string(m_copies++));
        fs::create_directory(folder);
        const std::string settings = folder + "/ExperimentSettings.ini";
        c.make(settings);
        std::string why;
        EXPECT_FALSE(Ostravo::WriteProfileItemsInFolder(settings, "Cartridge",
                                                        {{"CartridgeChannelDetectedOffset", "7"}}, why));
        EXPECT_THAT(why, ::testing::HasSubstr(settings));
        EXPECT_THAT(why, ::testing::HasSubstr(c.reason));
        EXPECT_EQ(ReadFileBytes(privateFile), privateText) << "nothing written through the link";
        EXPECT_FALSE(fs::exists(m_dir.file("nowhere.ini")));
        EXPECT_EQ(entries(folder), c.what == std::string("nothing") ? 0 : 1) << "nothing made beside it";
    }

    // The analysis meets a link there. This user's own link to a file of this user's was made on
    // purpose: the file it leads to gets the position, and the link stays a link. A link of another
    // user, or one to another user's file, is never written through: the analysis goes on with the
    // position it found and the error log says why.
    const uid_t other = static_cast<uid_t>(vantelis::test::FreeUserIds().first);
    const bool root = ::geteuid() == 0;
    const struct
    {
        const char *what;
        uid_t linkOwner, fileOwner;
        bool stored;
        std::string why;
    } links[] = {
        {"this user's link to this user's file", ::geteuid(), ::geteuid(), true, ""},
        {"another user's link", other, ::geteuid(), false,
         "' is a symbolic link of user id " + std::to_string(other) +
             ", and a link of another user is never written through"},
        {"this user's link to another user's file", ::geteuid(), other, false,
         "', a file of user id " + std::to_string(other) +
             ", and another user's file is never written through a link"},
    };
    for (const auto &c : links) {
        SCOPED_TRACE(c.what);
        if (!root && !c.stored)
            continue; // only root can give a link or a file to another user
        ExperimentData data = Read();
        const std::string folder = m_dir.file(std::string("linked-") + std::to_string(m_copies++));
        fs::create_directory(folder);
        const std::string settings = folder + "/ExperimentSettings.ini";
        WriteFileBytes(privateFile, privateText);
        ASSERT_EQ(::chown(privateFile.c_str(), c.fileOwner, static_cast<gid_t>(-1)), 0);
        // A relative link, as "ln -s ../private.ini" makes it: it leads from the link's folder.
        ASSERT_EQ(::symlink("../private.ini", settings.c_str()), 0);
        ASSERT_EQ(::lchown(settings.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        std::string error;
        EXPECT_TRUE(data.LoadOrDetectChannelPosition(t.folder, settings, error)) << error;
        EXPECT_EQ(data.m_detected_position_stored, c.stored);
        EXPECT_NEAR(data.m_channel_offset, t.channel_offset, 1);
        EXPECT_TRUE(fs::is_symlink(settings));
        EXPECT_EQ(fs::read_symlink(settings), "../private.ini");
        if (c.stored) {
            EXPECT_EQ(Keys(privateFile)[0], std::to_string(data.m_channel_offset));
            EXPECT_EQ(Key(privateFile, "CartridgeUpperChannel"),
                      Key(t.settings_path, "CartridgeUpperChannel"));
            EXPECT_EQ(entries(folder), 1) << "nothing made beside the link";
        } else {
            EXPECT_EQ(ReadFileBytes(privateFile), privateText);
            EXPECT_THAT(
                ErrorLogText(m_dir),
                ::testing::HasSubstr("The detected channel position is not stored: '" + settings + "'"));
            EXPECT_THAT(ErrorLogText(m_dir), ::testing::HasSubstr(c.why));
        }
        ::chown(privateFile.c_str(), ::geteuid(), static_cast<gid_t>(-1));
    }

    // A regular file is replaced by a new one with the same mode; what it held stays.
    ExperimentData data = Read();
    const std::string folder = m_dir.file("own");
    fs::create_directory(folder);
    const std::string settings = folder + "/ExperimentSettings.ini";
    WriteFileBytes(settings, ReadFileBytes(t.settings_path));
    ASSERT_EQ(::chmod(settings.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(::stat(settings.c_str(), &before), 0);
    std::string error;
    ASSERT_TRUE(data.LoadOrDetectChannelPosition(t.folder, settings, error)) << error;
    EXPECT_TRUE(data.m_detected_position_stored);
    EXPECT_EQ(Keys(settings)[0], std::to_string(data.m_channel_offset));
    EXPECT_EQ(Key(settings, "CartridgeUpperChannel"), Key(t.settings_path, "CartridgeUpperChannel"));
    struct stat after;
    ASSERT_EQ(::stat(settings.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the name";
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(folder), 1);
}

// A process that holds a lock on the settings file while the position is stored: a reader's read
// lock never keeps the position from being stored; another writer's lock held for the whole wait
// does, and the error log says that the lock's wait ran out because another process holds it.
TEST_F(SyntheticExperimentTest, AReadersLockNeverKeepsThePositionFromBeingStoredAndAWritersIsReported)
{
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    const struct
    {
        const char *what;
        short type;
        int openFlags;
        bool stored;
    } cases[] = {
        {"a reader's read lock", F_RDLCK, O_RDONLY, true},
        {"a writer's write lock", F_WRLCK, O_RDWR, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ExperimentData data = Read();
        const std::string settings = SettingsCopy();
        const std::string before = ReadFileBytes(settings);
        int ready[2], release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(settings.c_str(), c.openFlags | O_CLOEXEC);
            char byte = 0;
            struct flock lock = {};
            lock.l_type = c.type;
            lock.l_whence = SEEK_SET;
            const bool held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
            // The release is the end of the pipe: read answers 0 then.
            ::_exit(held && ::write(ready[1], "r", 1) == 1 && ::read(release[0], &byte, 1) == 0 ? 0 : 1);
        }
        // Only the holder writes ready and reads release: a holder that fails ends the read below,
        // and closing release ends the holder whatever happens here.
        ::close(ready[1]);
        ::close(release[0]);
        ASSERT_GT(holder, 0);
        char byte = 0;
        const bool held = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        std::string error;
        const bool ok = held && data.LoadOrDetectChannelPosition(t.folder, settings, error);
        ::close(release[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        ASSERT_TRUE(held) << "the holder could not take its lock";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(ok) << "the analysis goes on with the position it found";
        EXPECT_EQ(data.m_detected_position_stored, c.stored);
        const std::string logged = "The detected channel position is not "
                                   "stored: timeout waiting for the write lock of " +
                                   settings + ": another process holds a lock on the file\r\n";
        if (c.stored) {
            EXPECT_NE(ReadFileBytes(settings), before);
            EXPECT_THAT(ReadFileBytes(settings), ::testing::HasSubstr("CartridgeChannelDetectedOffset="));
            EXPECT_THAT(ErrorLogText(m_dir), ::testing::Not(::testing::HasSubstr(logged)));
        } else {
            EXPECT_EQ(ReadFileBytes(settings), before);
            EXPECT_THAT(ErrorLogText(m_dir), ::testing::HasSubstr(logged));
        }
    }
}

TEST_F(SyntheticExperimentTest, StoredPositionIsTakenAsItStandsUnlessOneKeyIs10000)
{
    const std::string stored = SettingsCopy({"12", "0.0021", "850", "1020"});
    ExperimentData data = Read();
    std::string error;
    ASSERT_TRUE(data.LoadOrDetectChannelPosition(t.folder, stored, error));
    EXPECT_EQ(data.m_channel_offset, 12);
    EXPECT_DOUBLE_EQ(data.m_rotation, 0.0021);
    EXPECT_EQ(data.m_rotation_center_x, 850.0);
    EXPECT_EQ(data.m_rotation_center_y, 1020.0);

    const std::string notDetected = SettingsCopy({"12", "10000", "850", "1020"});
    ExperimentData detected = Read();
    ASSERT_TRUE(detected.LoadOrDetectChannelPosition(t.folder, notDetected, error)) << error;
    EXPECT_NEAR(detected.m_channel_offset, t.channel_offset, 1);
    EXPECT_EQ(Keys(notDetected)[0], std::to_string(detected.m_channel_offset));
    EXPECT_NE(Keys(notDetected)[2], "850");
}

// A stored position no detection gives (an offset beyond the search window's rows, a tilt that is
// no number or steeper than the search can find, a centre outside the frame) is taken as none: the
// position is detected again and stored, and one line names the key and the file. The steepest
// tilt a 2448-column frame allows is atan(161 / 816).
TEST_F(SyntheticExperimentTest, AStoredPositionNoDetectionGivesIsDetectedAgainWithItsLine)
{
    std::filesystem::create_directories(m_dir.file("LOG"));
    const struct
    {
        std::vector<const char *> stored;
        const char *line; // after "[Cartridge] "; empty: taken as it stands
    } cases[] = {
        {{"5000", "0.0021", "850", "1020"},
         "CartridgeChannelDetectedOffset=5000 in <s> is no channel position the "
         "detection gives (the detection finds offsets from -80 to 81 rows)"},
        {{"-2147483648", "0", "850", "1020"}, "CartridgeChannelDetectedOffset=-2147483648 in <s>"},
        {{"-99999999999", "0", "850", "1020"}, "CartridgeChannelDetectedOffset=-99999999999 in <s>"},
        {{"82", "0", "850", "1020"}, "CartridgeChannelDetectedOffset=82 in <s>"},
        {{"12", "nan", "850", "1020"},
         "CartridgeChannelDetectedRotation=nan in <s> is no decimal number, as the detection writes a tilt "
         "in radians"},
        {{"12", "inf", "850", "1020"}, "CartridgeChannelDetectedRotation=inf in <s>"},
        {{"12", "1e308", "850", "1020"}, "CartridgeChannelDetectedRotation=1e308 in <s>"},
        {{"12", "1e999", "850", "1020"}, "CartridgeChannelDetectedRotation=1e999 in <s>"},
        {{"12", "0.2", "850", "1020"},
         "CartridgeChannelDetectedRotation=0.2 in <s> is no channel position the detection gives (the "
         "detection finds tilts of at most 0.1948 radians either way)"},
        {{"99999999999999999999", "0", "850", "1020"},
         "CartridgeChannelDetectedOffset=99999999999999999999 in <s>"},
        {{"12", "0.0021", "2448", "1020"},
         "CartridgeChannelDetectedRotationCenterX=2448 in <s> is no channel position the detection gives "
         "(the "
         "centre lies in the frame's columns 0 to 2447)"},
        {{"12", "0.0021", "850", "-1"},
         "CartridgeChannelDetectedRotationCenterY=-1 in <s> is no channel position the detection gives (the "
         "centre lies in the frame's rows 0 to 2047)"},
        // The limits themselves are positions the detection gives.
        {{"-80", "-0.1947", "0", "2047"}, ""},
        {{"81", "0.1947", "2447", "0"}, ""},
    };
    for (const auto &c : cases) {
        const std::string settings = SettingsCopy(c.stored);
        SCOPED_TRACE(std::string(c.stored[0]) + " " + c.stored[1] + " " + c.stored[2] + " " + c.stored[3]);
        ExperimentData data = Read();
        AnalysisCallerNotes notes;
        std::string error;
        ASSERT_TRUE(data.LoadOrDetectChannelPosition(t.folder, settings, error)) << error;
        const std::vector<std::string> told = notes.Take();
        if (std::string(c.line).empty()) {
            EXPECT_TRUE(told.empty());
            EXPECT_EQ(data.m_channel_offset, std::atoi(c.stored[0]));
            EXPECT_EQ(Keys(settings)[0], c.stored[0]);
            continue;
        }
        std::string line = c.line;
        line.replace(line.find("<s>"), 3, settings);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_THAT(told[0], ::testing::StartsWith("[Cartridge] " + line));
        EXPECT_THAT(told[0], ::testing::EndsWith("; the position is detected again"));
        EXPECT_THAT(ErrorLogText(m_dir), ::testing::HasSubstr(told[0]));
        // Detected as the images show it, and stored in place of what was there.
        EXPECT_NEAR(data.m_channel_offset, t.channel_offset, 1);
        EXPECT_LE(RowErrorOverSpan(data.m_rotation), 1.0);
        EXPECT_NEAR(data.m_rotation_center_y, t.rotation_center_y, 1.0);
        EXPECT_TRUE(data.m_detected_position_stored);
        EXPECT_EQ(Keys(settings)[0], std::to_string(data.m_channel_offset));
        EXPECT_EQ(Keys(settings)[3], std::to_string(static_cast<int>(data.m_rotation_center_y)));
        ExperimentData stored = Read();
        EXPECT_TRUE(stored.LoadStoredChannelPosition(settings));
    }
}

// A stored key is read whole: a number as the detection writes it (decimal digits; for the tilt a
// decimal number, as the writer formats a double), blanks around allowed. Any other form (hex, an
// exponent in a whole number, a decimal comma, letters after it, a hex float) no run wrote: it is
// set aside with its line, as an out-of-range value is, and the position is detected again.
TEST_F(SyntheticExperimentTest, StoredKeysAreReadWholeAndOtherFormsAreSetAsideWithTheirLine)
{
    std::filesystem::create_directories(m_dir.file("LOG"));
    const char *const whole = " is no whole number in decimal digits, as the detection writes it";
    const char *const tilt = " is no decimal number, as the detection writes a tilt in radians";
    const struct
    {
        int key; // 0 offset, 1 rotation, 2 centre x, 3 centre y
        const char *text;
        double taken; // the value read when the form is one the detection writes
        bool setAside;
    } cases[] = {
        {0, "12", 12, false},
        {0, "  -7\t", -7, false},
        {0, "+12", 12, false},
        {0, "0x50", 0, true},
        {0, "8e1", 0, true},
        {0, "12.0", 0, true},
        {0, "1,2", 0, true},
        {0, "12abc", 0, true},
        {0, "- 12", 0, true},
        {1, "0.0021", 0.0021, false},
        {1, " -0.00217391 ", -0.00217391, false},
        {1, "5e-05", 5e-05, false}, // the writer's form of a tilt below 1e-4
        {1, "2.1E-3", 0.0021, false},
        {1, "0", 0, false},
        {1, "0,00217391", 0, true},
        {1, "0.0021abc", 0, true},
        {1, "0x1p-3", 0, true},
        {1, "0x10", 0, true},
        {1, "nan", 0, true},
        {1, "-inf", 0, true},
        {1, "1e", 0, true},
        {1, ".", 0, true},
        {2, "850", 850, false},
        {2, "0x352", 0, true},
        {2, "8.5e2", 0, true},
        {2, "850px", 0, true},
        {3, "1020", 1020, false},
        {3, "1020,5", 0, true},
        {3, "0x3FC", 0, true},
    };
    const char *keys[4] = {"CartridgeChannelDetectedOffset", "CartridgeChannelDetectedRotation",
                           "CartridgeChannelDetectedRotationCenterX",
                           "CartridgeChannelDetectedRotationCenterY"};
    for (const auto &c : cases) {
        std::vector<const char *> stored = {"12", "0.0021", "850", "1020"};
        stored[static_cast<size_t>(c.key)] = c.text;
        const std::string settings = SettingsCopy(stored);
        SCOPED_TRACE(std::string(keys[c.key]) + "=" + c.text);
        ExperimentData data = Read();
        AnalysisCallerNotes notes;
        std::string error;
        ASSERT_TRUE(data.LoadOrDetectChannelPosition(t.folder, settings, error)) << error;
        const std::vector<std::string> told = notes.Take();
        if (!c.setAside) {
            EXPECT_TRUE(told.empty());
            EXPECT_FALSE(data.m_detected_position_stored);
            const double read[4] = {static_cast<double>(data.m_channel_offset), data.m_rotation,
                                    data.m_rotation_center_x, data.m_rotation_center_y};
            EXPECT_DOUBLE_EQ(read[c.key], c.taken);
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], "[Cartridge] " + std::string(keys[c.key]) + "=" + c.text + " in " + settings +
                               (c.key == 1 ? tilt : whole) + "; the position is detected again");
        EXPECT_THAT(ErrorLogText(m_dir), ::testing::HasSubstr(told[0]));
        // Detected as the images show it, and stored in place of what was there.
        EXPECT_NEAR(data.m_channel_offset, t.channel_offset, 1);
        EXPECT_LE(RowErrorOverSpan(data.m_rotation), 1.0);
        EXPECT_TRUE(data.m_detected_position_stored);
        EXPECT_EQ(Keys(settings)[0], std::to_string(data.m_channel_offset));
    }
}

// Every position the detection gives is taken when read back: the detection's extreme outputs (the
// first match at the last column and the top or bottom row its search reaches, the second at the
// first column of the right part and the other end of the rows: the steepest tilt either way and
// the offsets at both ends), stored by the detection's own writer, read back as they were found.
TEST_F(SyntheticExperimentTest, TheDetectionsExtremeOutputsAreTakenWhenReadBack)
{
    theApp.m_data_directory = m_dir.file("data");
    const std::string folder = theApp.m_data_directory + "/Templates/splitline-templates/";
    fs::create_directories(folder);
    // A pattern of smooth blobs, 40 x 40: nothing else in the image looks like it.
    cv::Mat noise(40, 40, CV_32F), pattern;
    cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 3.0);
    cv::normalize(noise, noise, 40.0, 220.0, cv::NORM_MINMAX);
    noise.convertTo(pattern, CV_8U);
    ASSERT_TRUE(cv::imwrite(folder + "Splitline_blobs.png", pattern));
    WriteFileBytes(folder + "list.txt",
                   "CartridgeType\tImagePixelsPermm\tTemplateImage\r\n101\t500\tSplitline_blobs.png\r\n");
    // The experiment's frame, 2448 x 2048, channel rows 400 to 1500: centre row 950. The search
    // window holds the template's 40 rows and 161 spare ones from row 950 - 20 - 80 = 850; the first
    // stage searches columns 0 to 816 (a third and one), the second the right part from column 1632
    // (its first third and one).
    const int windowTop = 850, spare = 161, firstLast = 816 - 40 + 1, rightStart = 1632;
    const struct
    {
        const char *name;
        int firstRow, secondRow; // within the spare rows
    } cases[] = {
        {"steepest down, offset -80", 0, spare},
        {"steepest up, offset 81", spare, 0},
        {"level at the top", 0, 0},
        {"level at the bottom", spare, spare},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat image(2048, 2448, CV_8UC1);
        cv::RNG(5).fill(image, cv::RNG::NORMAL, 128.0, 2.0);
        pattern.copyTo(image(cv::Rect(firstLast, windowTop + c.firstRow, 40, 40)));
        pattern.copyTo(image(cv::Rect(rightStart, windowTop + c.secondRow, 40, 40)));
        const std::string settings = SettingsCopy();
        ExperimentData detected;
        std::string error;
        ASSERT_TRUE(detected.DetectChannelPosition(settings, "101-000-0000", image, error)) << error;
        EXPECT_EQ(detected.m_channel_offset, c.firstRow - 80);
        EXPECT_DOUBLE_EQ(detected.m_rotation,
                         std::atan(static_cast<double>(c.secondRow - c.firstRow) / (rightStart - firstLast)));
        EXPECT_EQ(detected.m_rotation_center_x, firstLast);
        EXPECT_EQ(detected.m_rotation_center_y, windowTop + c.firstRow);

        ExperimentData read = Read();
        std::string why;
        ASSERT_TRUE(read.LoadStoredChannelPosition(settings, &why)) << why;
        EXPECT_EQ(why, "");
        EXPECT_EQ(read.m_channel_offset, detected.m_channel_offset);
        EXPECT_NEAR(read.m_rotation, detected.m_rotation, 1e-7) << Keys(settings)[1];
        EXPECT_EQ(read.m_rotation_center_x, detected.m_rotation_center_x);
        EXPECT_EQ(read.m_rotation_center_y, detected.m_rotation_center_y);
    }
    // The limits lie at or beyond what the search can reach with a template one column wide.
    const SplitLineLimits limits = SplitLineDetectionLimits(cv::Size(2448, 2048));
    EXPECT_EQ(limits.lowest_offset, -80);
    EXPECT_EQ(limits.highest_offset, 81);
    EXPECT_DOUBLE_EQ(limits.steepest_rotation, std::atan(161.0 / (rightStart - 816)));
    EXPECT_GE(limits.steepest_stored_rotation, limits.steepest_rotation);
}

// The headless analyses of an experiment whose files hold values no run could have written: each
// is set aside (the analysis goes on with what the images show, its montage as without the value)
// or refused (status 1), with a line naming the key or row and the file; none ends with a result
// the value made wrong and status 0.
TEST_F(ExperimentTest, HeadlessAnalysesSetAsideOrRefuseValuesNoRunWrote)
{
    std::filesystem::create_directories(m_dir.file("LOG"));
    SyntheticExperimentParams params = ClearFlowParams();
    params.unpumped_frames = 2;
    params.pumped_frames = 6;
    const SyntheticExperimentTruth t = vantelis::test::WriteSyntheticExperiment(m_dir.file("e"), params);
    theApp.m_data_directory = t.data_folder;
    const std::string settingsText = ReadFileBytes(t.settings_path), logText = ReadFileBytes(t.log_path);
    struct Outcome
    {
        bool ok;
        std::string error, said;
        cv::Mat montage;
    };
    int runs = 0;
    auto run = [&](int type) {
        const std::string name = "run" + std::to_string(++runs);
        Outcome o;
        ::testing::internal::CaptureStderr();
        o.ok = RunHeadlessExperimentAnalysis(type, t.folder, false, false, name, o.error);
        o.said = ::testing::internal::GetCapturedStderr();
        o.montage = cv::imread(t.folder + "/Montage/" + name + ".png", cv::IMREAD_UNCHANGED);
        return o;
    };
    auto spread = [](const cv::Mat &image) {
        cv::Scalar mean, deviation;
        cv::meanStdDev(image.reshape(1), mean, deviation);
        return deviation[0];
    };
    // As the experiment stands, its position detected (and stored, so each case below starts again
    // from the settings file without it).
    const Outcome montage = run(kAnalysisMontage);
    ASSERT_TRUE(montage.ok) << montage.error;
    ASSERT_FALSE(montage.montage.empty());
    ASSERT_GT(spread(montage.montage), 10.0);

    enum Told
    {
        OnStandardError, // set aside, the montage that of the detected position
        InTheErrorLog,   // a row set aside, as the reader sets aside its other bad rows
        AsTheError,      // refused
    };
    const auto position = [](const char *offset, const char *rotation) {
        return std::vector<std::pair<const char *, const char *>>{
            {"CartridgeChannelDetectedOffset", offset},
            {"CartridgeChannelDetectedRotation", rotation},
            {"CartridgeChannelDetectedRotationCenterX", "850"},
            {"CartridgeChannelDetectedRotationCenterY", "1020"}};
    };
    const struct
    {
        const char *what;
        int type;
        std::vector<std::pair<const char *, const char *>> keys; // [Cartridge] keys set
        std::pair<std::string, std::string> logChange;           // text in the capture log replaced
        Told told;
        std::string line; // <s> the settings file, <l> the capture log
    } cases[] = {
        {"an offset that overflows its negation",
         kAnalysisMontage,
         position("-2147483648", "0.0021"),
         {},
         OnStandardError,
         "[Cartridge] CartridgeChannelDetectedOffset=-2147483648 in "
         "<s>"},
        {"an offset beyond the search window",
         kAnalysisMontage,
         position("5000", "0"),
         {},
         OnStandardError,
         "[Cartridge] CartridgeChannelDetectedOffset=5000 in <s>"},
        {"a tilt that is no number",
         kAnalysisMontage,
         position("12", "nan"),
         {},
         OnStandardError,
         "[Cartridge] CartridgeChannelDetectedRotation=nan in <s>"},
        {"an offset in hex",
         kAnalysisMontage,
         position("0x50", "0.0021"),
         {},
         OnStandardError,
         "[Cartridge] CartridgeChannelDetectedOffset=0x50 in <s> is no whole number in decimal digits"},
        {"a tilt with a decimal comma",
         kAnalysisMontage,
         position("12", "0,00217391"),
         {},
         OnStandardError,
         "[Cartridge] CartridgeChannelDetectedRotation=0,00217391 in <s> is no decimal number"},
        {"an exposure no camera takes, before the pumped run",
         kAnalysisMontage,
         {},
         {"12:00:00.000\t3000\t", "12:00:00.000\t20000000\t"},
         InTheErrorLog,
         "Capture log <l> line 6: the exposure \"20000000\" is longer than any camera takes (10000000 us); "
         "the image is not used as a pumped image."},
        {"an exposure no camera writes, in the pumped run",
         kAnalysisMontage,
         {},
         {"12:00:03.000\t3000\t", "12:00:03.000\t1e308\t"},
         AsTheError,
         "Capture log <l> line 12: the exposure \"1e308\" is not a number; the image lies in the pumped run"},
        {"equal channel rows",
         kAnalysisMontage,
         {{"CartridgeUpperChannel", "700"}, {"CartridgeLowerChannel", "700"}},
         {},
         AsTheError,
         "[Cartridge] CartridgeUpperChannel=700 and CartridgeLowerChannel=700 in <s> give no channel"},
        {"channel rows 1 apart",
         kAnalysisMontage,
         {{"CartridgeUpperChannel", "700"}, {"CartridgeLowerChannel", "701"}},
         {},
         AsTheError,
         "[Cartridge] CartridgeUpperChannel=700 and CartridgeLowerChannel=701 in <s> are too close to match "
         "the template "},
        {"channel rows 2 apart",
         kAnalysisMontage,
         {{"CartridgeUpperChannel", "700"}, {"CartridgeLowerChannel", "702"}},
         {},
         AsTheError,
         "[Cartridge] CartridgeUpperChannel=700 and CartridgeLowerChannel=702 in <s> are too close to match "
         "the template "},
        {"channel rows 3 apart",
         kAnalysisMontage,
         {{"CartridgeUpperChannel", "700"}, {"CartridgeLowerChannel", "703"}},
         {},
         AsTheError,
         "[Cartridge] CartridgeUpperChannel=700 and CartridgeLowerChannel=703 in <s> are too close to match "
         "the template "},
        {"a time of no day",
         kAnalysisMontage,
         {},
         {"\t12:00:03.000\t", "\t99:99:99.999\t"},
         AsTheError,
         "Capture log <l> line 12: the Time \"99:99:99.999\" is no time of day"},
        {"a date of no calendar (video)",
         kAnalysisVideo,
         {},
         {"2026/12/10", "2024/13/45"},
         AsTheError,
         "Capture log <l> line 6: the Date \"2024/13/45\" is no day of the calendar"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(t.settings_path, settingsText);
        for (const auto &[key, value] : c.keys)
            ASSERT_TRUE(
                Ostravo::E_WritePrivateProfileString("Cartridge", key, value, t.settings_path.c_str()));
        std::string log = logText;
        if (!c.logChange.first.empty()) {
            const size_t at = log.find(c.logChange.first);
            ASSERT_NE(at, std::string::npos);
            log.replace(at, c.logChange.first.size(), c.logChange.second);
        }
        WriteFileBytes(t.log_path, log);
        std::string line = c.line;
        for (const auto &[key, value] : {std::pair{std::string("<s>"), t.settings_path}, {"<l>", t.log_path}})
            if (const size_t at = line.find(key); at != std::string::npos)
                line.replace(at, key.size(), value);
        const Outcome o = run(c.type);
        EXPECT_EQ(o.ok, c.told != AsTheError) << o.error;
        switch (c.told) {
        case AsTheError:
            EXPECT_THAT(o.error, ::testing::HasSubstr(line));
            EXPECT_TRUE(o.montage.empty());
            break;
        case OnStandardError:
            EXPECT_THAT(o.said, ::testing::StartsWith(line)) << o.said;
            EXPECT_EQ(std::count(o.said.begin(), o.said.end(), '\n'), 1) << o.said;
            ASSERT_EQ(o.montage.size(), montage.montage.size());
            EXPECT_EQ(cv::norm(o.montage, montage.montage, cv::NORM_INF), 0.0)
                << "the montage of the detected position";
            break;
        case InTheErrorLog:
            EXPECT_THAT(ErrorLogText(m_dir), ::testing::HasSubstr(line));
            // The run without that image: as bright and as varied as the whole run's.
            ASSERT_FALSE(o.montage.empty());
            EXPECT_EQ(o.montage.rows, montage.montage.rows);
            EXPECT_GT(spread(o.montage), spread(montage.montage) * 0.5);
            EXPECT_NEAR(cv::mean(o.montage)[0], cv::mean(montage.montage)[0], 20.0);
            break;
        }
    }
    WriteFileBytes(t.settings_path, settingsText);
    WriteFileBytes(t.log_path, logText);
}

TEST_F(SyntheticExperimentTest, DetectOnAnImageConvertsItAndAlwaysStores)
{
    const cv::Mat reference = cv::imread(t.folder + "/Images/" + t.brightfield_files[1], cv::IMREAD_ANYDEPTH);
    ASSERT_EQ(reference.type(), CV_16UC1);
    const cv::Mat untouched = reference.clone();
    cv::Mat eightBit;
    reference.convertTo(eightBit, CV_8U, 1.0 / 256.0);
    for (const cv::Mat &image : {reference, eightBit}) {
        const std::string settings = SettingsCopy();
        ExperimentData data;
        std::string error;
        ASSERT_TRUE(data.DetectChannelPosition(settings, "101-000-0000", image, error)) << error;
        EXPECT_NEAR(data.m_channel_offset, t.channel_offset, 1);
        EXPECT_LE(RowErrorOverSpan(data.m_rotation), 1.0);
        EXPECT_EQ(Keys(settings)[0], std::to_string(data.m_channel_offset));
    }
    EXPECT_EQ(cv::norm(reference, untouched, cv::NORM_INF), 0.0);
}

TEST_F(SyntheticExperimentTest, FailedDetectionsStoreNotDetected)
{
    const cv::Mat reference = cv::imread(t.folder + "/Images/" + t.brightfield_files[1], cv::IMREAD_ANYDEPTH);
    const cv::Mat blank(2048, 2448, CV_16UC1, cv::Scalar(20000));
    struct Case
    {
        const char *name;
        cv::Mat image;
        const char *barcode;
        const char *message;
    } cases[] = {
        {"blank image", blank, "101-000-0000", "not above 0.8"},
        {"no template for the id", reference, "999-000-0000",
         "No split-line template for cartridge id \"999\""},
        {"short bar code", reference, "10", "No split-line template for cartridge id \"10\""},
        {"image too small", cv::Mat(100, 2448, CV_16UC1, cv::Scalar(0)), "101-000-0000",
         "<s>: The split-line search rows"},
        {"empty image", cv::Mat(), "101-000-0000", "<s>: The split-line search needs an 8-bit grey image"},
    };
    for (const Case &c : cases) {
        // A position stored before must not survive as if the failed detection had found it.
        const std::string settings = SettingsCopy({"5", "0.001", "300", "900"});
        ExperimentData data;
        std::string error;
        EXPECT_FALSE(data.DetectChannelPosition(settings, c.barcode, c.image, error)) << c.name;
        std::string message = c.message;
        if (message.rfind("<s>", 0) == 0)
            message.replace(0, 3, "The split line cannot be searched for in the image given for " + settings);
        EXPECT_THAT(error, ::testing::HasSubstr(message)) << c.name;
        EXPECT_EQ(Keys(settings), std::vector<std::string>(4, "10000")) << c.name;
        EXPECT_EQ(data.m_channel_offset, 0);
    }
}

// Without the image's scale the templates cannot be scaled to the image: the detection on a live
// image says so naming the key and the settings file, and stores "not detected".
TEST_F(SyntheticExperimentTest, TheLiveDetectionNamesAMissingImageScale)
{
    const cv::Mat reference = cv::imread(t.folder + "/Images/" + t.brightfield_files[1], cv::IMREAD_ANYDEPTH);
    const std::string settings = SettingsCopy({"5", "0.001", "300", "900"});
    std::string text = ReadFileBytes(settings);
    const size_t line = text.find("image_pixels_per_mm=");
    ASSERT_NE(line, std::string::npos);
    text.erase(line, text.find('\n', line) + 1 - line);
    WriteFileBytes(settings, text);
    ExperimentData data;
    std::string error;
    EXPECT_FALSE(data.DetectChannelPosition(settings, "101-000-0000", reference, error));
    EXPECT_EQ(error, "The split line cannot be searched for in the image given for " + settings +
                         ": [CalibrationSettings] image_pixels_per_mm is missing in " + settings +
                         "; the split-line templates are scaled to the image by it.");
    EXPECT_EQ(Keys(settings), std::vector<std::string>(4, "10000"));
}

TEST_F(SyntheticExperimentTest, LoaderNeverStoresAFailedDetection)
{
    // A folder with the experiment's log and a blank reference image.
    const std::string blankFolder = m_dir.file("blank");
    fs::create_directories(blankFolder + "/Images");
    cv::imwrite(blankFolder + "/Images/" + t.brightfield_files[1],
                cv::Mat(2048, 2448, CV_16UC1, cv::Scalar(20000)));
    const std::string smallFolder = m_dir.file("small");
    fs::create_directories(smallFolder + "/Images");
    cv::imwrite(smallFolder + "/Images/" + t.brightfield_files[1],
                cv::Mat(100, 2448, CV_16UC1, cv::Scalar(0)));
    const std::string settings = SettingsCopy();
    ExperimentData data = Read();
    std::string error;
    // The analysis goes on with the image as it stands; the next one tries again.
    EXPECT_TRUE(data.LoadOrDetectChannelPosition(blankFolder, settings, error));
    EXPECT_THAT(error, ::testing::HasSubstr("not above 0.8"));
    EXPECT_EQ(Keys(settings), std::vector<std::string>(4, "<none>"));
    EXPECT_EQ(data.m_channel_offset, 0);
    EXPECT_EQ(data.m_rotation, 0.0);

    struct Case
    {
        const char *name;
        std::string folder;
        std::string cartridge;
        std::string message;
    } cases[] = {
        {"no bar-code line", t.folder, "", "No split-line template for cartridge id \"\""},
        {"reference image missing", m_dir.file("nowhere"), t.cartridge_id,
         "Cannot read the channel reference image"},
        // Refused by its size before it is decoded.
        {"reference image too small", smallFolder, t.cartridge_id,
         "The channel reference image cannot be used: the image " + smallFolder + "/Images/" +
             t.brightfield_files[1] +
             " is 2448 x 100 pixels, not 2448 x 2048 as the experiment's images are"},
    };
    for (const Case &c : cases) {
        ExperimentData d = Read();
        d.m_cartridge_id = c.cartridge;
        std::string e;
        EXPECT_FALSE(d.LoadOrDetectChannelPosition(c.folder, settings, e)) << c.name;
        EXPECT_THAT(e, ::testing::HasSubstr(c.message)) << c.name;
        EXPECT_EQ(Keys(settings), std::vector<std::string>(4, "<none>")) << c.name;
    }
}

// A reference image that is 8-bit grey keeps the full window, and the error log says what it is
// and what is needed (not that it cannot be read).
TEST_F(SyntheticExperimentTest, AnEightBitReferenceImageIsNamedForWhatItIs)
{
    // The error log is written where its folder exists.
    std::filesystem::create_directories(m_dir.file("LOG"));
    ExperimentData data = Read();
    const std::string folder = m_dir.file("eight-bit");
    fs::create_directories(folder + "/Images");
    const std::string name = data.m_selected_run[10].images.brightfield.file_name;
    cv::imwrite(folder + "/Images/" + name, cv::Mat(data.FrameSize(), CV_8U, cv::Scalar(90)));
    data.m_folder = folder;
    ColorFrameContrast contrast;
    ASSERT_TRUE(data.ComputeAutoContrast(contrast));
    EXPECT_EQ(contrast.bf_low, 65535);
    EXPECT_EQ(contrast.bf_high, 65535);
    const std::string log = ErrorLogText(m_dir);
    EXPECT_THAT(log,
                ::testing::HasSubstr("Contrast reference image cannot be used, the full window is used: " +
                                     folder + "/Images/" + name +
                                     " is an 8-bit grey image, not a 16-bit grey one as the instrument "
                                     "records its frames; the contrast window needs a 16-bit grey image"));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(
                         "cannot be read, the full window is used: " + folder + "/Images/" + name)));
}

TEST_F(SyntheticExperimentTest, ContrastWindowsComeFromTheEleventhRecordScaledToTheMeanExposure)
{
    ExperimentData data = Read();
    ColorFrameContrast contrast;
    ASSERT_TRUE(data.ComputeAutoContrast(contrast));
    const size_t eleventh = t.run_first + 10;
    EXPECT_EQ(contrast.bf_out_max, 128);
    EXPECT_EQ(contrast.fl1_out_max, 150);
    // More than half of a fluorescence image is background, drawn without noise.
    const double f1 = t.mean_fluorescence1_exposure / t.fluorescence1_exposures[eleventh];
    const double f2 = t.mean_fluorescence2_exposure / t.fluorescence2_exposures[eleventh];
    EXPECT_EQ(contrast.fl1_low, static_cast<int>(t.fluorescence_background * f1));
    EXPECT_EQ(contrast.fl2_low, static_cast<int>(t.fluorescence_background * f2));
    // The top of the brightfield window lies in the channel's level (noise sigma 150).
    const double fb = t.mean_brightfield_exposure / t.brightfield_exposures[eleventh];
    EXPECT_NEAR(contrast.bf_high, t.channel_level * fb, 600.0);
    EXPECT_LT(contrast.bf_low, contrast.bf_high);

    // An exposure of 0 in the log leaves the image unscaled instead of scaling by infinity.
    data.m_selected_run[10].fluorescence1_exposure_us = 0.0;
    ASSERT_TRUE(data.ComputeAutoContrast(contrast));
    EXPECT_EQ(contrast.fl1_low, t.fluorescence_background);

    // A run of ten records has no reference images.
    data.m_selected_run.resize(10);
    ColorFrameContrast none;
    none.bf_out_max = 0;
    ASSERT_TRUE(data.ComputeAutoContrast(none));
    EXPECT_EQ(none.bf_out_max, 180);
    for (uint16_t level :
         {none.bf_low, none.bf_high, none.fl1_low, none.fl1_high, none.fl2_low, none.fl2_high})
        EXPECT_EQ(level, 65535);
}

TEST(CheckChannelPositionsTest, EveryRecordButTheLastNeedsItsImage)
{
    struct Case
    {
        std::vector<int> fl1;
        bool start;
        bool expected;
    } cases[] = {
        {{1, 2, 0}, true, true}, // the last record is not checked
        {{1, 0, 3}, true, false},
        {{1, 5, 3}, true, false},
        {{1, 2, 3}, false, false}, // a false flag stays false
    };
    for (const Case &c : cases) {
        ExperimentData data;
        for (int i = 0; i < 3; ++i) {
            CaptureLogRecord r;
            r.images.brightfield.position = i + 1;
            r.images.fluorescence1.position = c.fl1[static_cast<size_t>(i)];
            r.images.fluorescence2.position = i + 1;
            data.m_records.push_back(r);
        }
        bool fl1 = c.start, fl2 = true;
        data.CheckChannelPositions(fl1, fl2);
        EXPECT_EQ(fl1, c.expected);
        EXPECT_TRUE(fl2);
    }
}

} // namespace
