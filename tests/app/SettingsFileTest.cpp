// The main settings file: validity, creation from the template, take-over from the legacy file,
// and the shipped template itself.
#include "AppTestFixture.h"

#include "app/SettingsFile.h"

#include "Ostravo/EString.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileEncryption.h"
#include "support/FifoGuard.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs work as a user whom file modes bind: in a child process as "nobody" when the test runs as
// root (whom no mode stops from reading). What work returns comes back through a pipe, within a
// deadline; "<no answer>" when the child gave none.
std::string AsUserBoundByModes(const std::function<std::string()> &work)
{
    // When the process is not root, file modes already bind it. So work runs in this process, and
    // any messages it raises land in this process's state.
    if (::geteuid() != 0)
        return work();
    int fds[2];
    // O_CLOEXEC keeps both pipe ends from passing into any program the work may start with exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    // The child keeps only the write end. The parent closes its own copy, so the parent reads end
    // of file once the child has exited.
    if (child == 0) {
        ::close(fds[0]);
        // The group is switched first, because once the user id is no longer root, setgid is
        // refused. A failed switch exits with nothing written, which the parent reports as "<no
        // answer>".
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // Runs as the unprivileged user; the result is sent back through the pipe.
        const std::string answer = work();
        // One write sends the whole answer. Then _exit ends the child without returning into the
        // test or running atexit handlers. A short write ends it with code 3.
        const ssize_t written = ::write(fds[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    // The answer is gathered across reads, since a pipe may deliver it in pieces. The 30 seconds
    // bound the whole wait, not each read.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // The time left is recomputed on each pass. Once it reaches zero, or poll times out
        // (returns 0) or fails, reading stops with whatever has arrived.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        // read returns 0 once the child's write end is closed, which happens when the child exits.
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // An empty answer covers three cases: a failed switch of user, a child that wrote nothing, or
    // a deadline that passed before any byte arrived.
    return answer.empty() ? "<no answer>" : answer;
}

TEST(SettingsFileValidation, TableOfValues)
{
    struct Case
    {
        const char *name;
        std::string text;
        bool full;
        bool partial;
    };
    // CR LF line ends, as the shipped template uses; the lambda builds the calibration section
    // around the given scale value.
    const std::string pump = "[TecanCentris]\r\nPump2SyringeVolume=5000\r\n";
    const std::string scale = "[AutoScale]\r\nLowMappingDisplayIntensity=25\r\n";
    auto calibration = [](const char *value) {
        return std::string("[CalibrationSettings]\r\nimage_pixels_per_mm=") + value + "\r\n";
    };
    const Case cases[] = {
        {"valid", calibration("500") + pump + scale, true, true},
        {"-1.0 is the unset marker", calibration("-1.0") + pump + scale, false, false},
        {"-1 is the unset marker", calibration("-1") + pump + scale, false, false},
        {"-1.5 passes", calibration("-1.5") + pump + scale, true, true},
        {"0 passes", calibration("0") + pump + scale, true, true},
        {"leading number passes", calibration("12abc") + pump + scale, true, true},
        {"unparsable scale", calibration("abc") + pump + scale, false, false},
        {"empty scale", calibration("") + pump + scale, false, false},
        {"no calibration section", pump + scale, false, false},
        {"no [AutoScale]: full check only", calibration("500") + pump, false, true},
        {"no pump volume: full check only", calibration("500") + scale, false, true},
        {"pump volume -1", calibration("500") + "[TecanCentris]\r\nPump2SyringeVolume=-1\r\n" + scale, false,
         true},
        {"display intensity -1",
         calibration("500") + pump + "[AutoScale]\r\nLowMappingDisplayIntensity=-1\r\n", false, true},
        {"display intensity not a number",
         calibration("500") + pump + "[AutoScale]\r\nLowMappingDisplayIntensity=x\r\n", false, true},
        {"LF line ends",
         "[CalibrationSettings]\nimage_pixels_per_mm=500\n[TecanCentris]\nPump2SyringeVolume=1\n"
         "[AutoScale]\nLowMappingDisplayIntensity=0\n",
         true, true},
    };
    // One folder and one file name serve every row; each row overwrites the file before both
    // checks.
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.file("Plexorin.ini"), c.text);
        EXPECT_EQ(ValidateSettingsFile(dir.file("Plexorin.ini"), true), c.full);
        EXPECT_EQ(ValidateSettingsFile(dir.file("Plexorin.ini"), false), c.partial);
    }
    // A file that does not exist fails even the partial check.
    EXPECT_FALSE(ValidateSettingsFile(dir.file("missing.ini"), false));
}

TEST(SettingsTemplate, PassesTheFullCheckAndGivesEveryKeyAValue)
{
    const std::string path = ShippedTemplatePath();
    ASSERT_TRUE(platform::FileExists(path)) << path;
    EXPECT_TRUE(ValidateSettingsFile(path, true));

    // The template is a Windows text file: CR LF line ends only.
    std::string bytes = ReadFileBytes(path);
    // Every LF must follow a CR. The i > 0 test stops an LF at byte 0 from reading before the
    // buffer, and counts that LF as bare.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        }
    }

    // Each pair is a section and a key; the loop below fails for any key that is absent or has an
    // empty value.
    const char *keys[][2] = {
        {"CalibrationSettings", "UpperMagnet"},
        {"CalibrationSettings", "LowerMagnet"},
        {"CalibrationSettings", "UpperChannel"},
        {"CalibrationSettings", "LowerChannel"},
        {"CalibrationSettings", "ZFactory"},
        {"CalibrationSettings", "image_pixels_per_mm"},
        {"Cartridge", "CartridgeUpperChannel"},
        {"Cartridge", "CartridgeLowerChannel"},
        {"ExperimentSettings", "default_cached_log_save_interval_sec"},
        {"ExperimentSettings", "ImageTypeName1"},
        {"ExperimentSettings", "ImageTypeName4"},
        {"ExperimentSettings", "ImageTypeExposure1"},
        {"ExperimentSettings", "ImageTypeExposure4"},
        {"ExperimentSettings", "ImageType1"},
        {"ExperimentSettings", "ImageType4"},
        {"ExperimentSettings", "ImageCapturePeriod"},
        {"ExperimentSettings", "ImageCaptureCount"},
        {"ExperimentSettings", "LockAspectRatio"},
        {"ExperimentSettings", "AspectRatio"},
        {"AutoScale", "LowMappingDisplayIntensity"},
        {"AutoScale", "BrightFieldHighMappingDisplayIntensity"},
        {"AutoScale", "FluorescenceHighMappingDisplayIntensity"},
        {"ScaleIntensitiesDlg", "MinIntensity"},
        {"ScaleIntensitiesDlg", "MaxIntensity"},
        {"ChannelAndMagnetLineAlgoParams", "channel_relative_intensity_pct"},
        {"ChannelAndMagnetLineAlgoParams", "magnet_high_intensity_pct"},
        {"ChannelAndMagnetLineAlgoParams", "magnet_threshold_intensity_fraction"},
        {"CustomerUI", "RunOnStartup"},
        {"CustomerUI", "DefaultScript"},
        {"AdminMode", "Setting"},
        {"TecanCentris", "Pump2SyringeVolume"},
        {"Zaber", "InitializeZaberOnStartup"},
    };
    for (const auto &key : keys) {
        char value[1024];
        // The empty default makes a missing key read back as "", which EXPECT_STRNE then catches,
        // naming the section and key.
        ASSERT_TRUE(
            Ostravo::E_GetPrivateProfileString(key[0], key[1], "", value, sizeof value, path.c_str()));
        EXPECT_STRNE(value, "") << key[0] << "/" << key[1];
    }
    // The operator screen does not start by itself.
    char runOnStartup[9];
    Ostravo::E_GetPrivateProfileString("CustomerUI", "RunOnStartup", "", runOnStartup, sizeof runOnStartup,
                                       path.c_str());
    EXPECT_STREQ(runOnStartup, "FALSE");
}

// Each test gets an app whose data folder holds the template at Default/Vantelis.ini. The app's
// settings path, Plexorin.ini in that folder, does not exist yet.
class SettingsFileCreationTest : public AppStartupFixture
{
  protected:
    SettingsFileCreationTest()
    {
        // The template is written before the app is made. m_template is already built here because
        // members are initialised before the constructor body runs.
        std::filesystem::create_directories(DataFile("Default"));
        WriteFileBytes(DataFile("Default/Vantelis.ini"), m_template);
        m_app = std::make_unique<CPlexorinApp>();
        m_app->m_data_directory = Data();
        m_app->m_ini_path = DataFile("Plexorin.ini");
    }

    // The legacy file lies in the Quorvane() folder, apart from the data folder.
    std::string Legacy() const { return Quorvane() + "/Plexorin.ini"; }

    std::string Read(const char *section, const char *key)
    {
        char value[1024];
        Ostravo::E_GetPrivateProfileString(section, key, "<none>", value, sizeof value,
                                           m_app->m_ini_path.c_str());
        return value;
    }

    // The extra [CalibrationSettings2] section makes the template's bytes differ from plain
    // ValidSettingsText. A byte comparison then proves a copy of this very template.
    const std::string m_template = ValidSettingsText("[CalibrationSettings2]\r\nx=1\r\n");
};

// Rows vary one of UpperMagnet, ZFactory and image_pixels_per_mm; the other three calibration
// values stay positive. A zero, negative, missing or unparsable value stops the whole take-over.
TEST_F(SettingsFileCreationTest, LegacyCalibrationIsTakenOverOnlyWhenAllSixValuesArePositive)
{
    struct Case
    {
        const char *name;
        std::string legacy;
        bool takenOver;
    };
    // A null argument leaves that key out of the legacy file entirely.
    auto legacy = [](const char *upperMagnet, const char *zFactor, const char *pixelsPerMm) {
        std::string text = "[CalibrationSettings]\r\n";
        if (upperMagnet)
            text += std::string("UpperMagnet=") + upperMagnet + "\r\n";
        text += "LowerMagnet=1790\r\nUpperChannel=410\r\nLowerChannel=1490\r\n";
        if (zFactor)
            text += std::string("ZFactory=") + zFactor + "\r\n";
        if (pixelsPerMm)
            text += std::string("image_pixels_per_mm=") + pixelsPerMm + "\r\n";
        // The DigitalIO device name rides along: rows expect it copied only when the calibration
        // is taken over.
        return text + "[DigitalIO]\r\nNI_USB-6001_Device_Name=Dev7\r\n";
    };
    const Case cases[] = {
        {"all positive", legacy("120", "1.250000", "512.5"), true},
        {"upper magnet 0", legacy("0", "1.25", "512.5"), false},
        {"upper magnet negative", legacy("-3", "1.25", "512.5"), false},
        {"upper magnet missing", legacy(nullptr, "1.25", "512.5"), false},
        {"upper magnet not a number", legacy("abc", "1.25", "512.5"), false},
        {"z factor 0", legacy("120", "0", "512.5"), false},
        {"z factor missing", legacy("120", nullptr, "512.5"), false},
        {"scale negative", legacy("120", "1.25", "-2"), false},
        {"scale missing", legacy("120", "1.25", nullptr), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the settings file each round makes CreateSettingsFileIfMissing create it anew
        // from the template and the row's legacy file.
        platform::DeleteFile(m_app->m_ini_path);
        WriteFileBytes(Legacy(), c.legacy);

        // Creation succeeds whether or not the legacy values are taken; a refused take-over leaves
        // a plain copy of the template.
        ASSERT_TRUE(m_app->CreateSettingsFileIfMissing());

        if (c.takenOver) {
            EXPECT_EQ(Read("CalibrationSettings", "UpperMagnet"), "120");
            EXPECT_EQ(Read("CalibrationSettings", "LowerMagnet"), "1790");
            EXPECT_EQ(Read("CalibrationSettings", "UpperChannel"), "410");
            EXPECT_EQ(Read("CalibrationSettings", "LowerChannel"), "1490");
            // The first row's legacy "1.250000" reads back as "1.25", so the value is rewritten,
            // not copied byte for byte.
            EXPECT_EQ(Read("CalibrationSettings", "ZFactory"), "1.25");
            EXPECT_EQ(Read("CalibrationSettings", "image_pixels_per_mm"), "512.5");
            EXPECT_EQ(Read("DigitalIO", "NI_USB-6001_Device_Name"), "Dev7");
        } else {
            // Nothing at all, not even the device name.
            EXPECT_EQ(ReadFileBytes(m_app->m_ini_path), m_template);
        }
    }
    // Refused legacy values raise no message at all.
    EXPECT_TRUE(m_ui->Messages().empty());
}

TEST_F(SettingsFileCreationTest, WithoutLegacyFileTheTemplateIsCopiedUnchanged)
{
    // No legacy file exists here, so creation has only the template to copy.
    ASSERT_TRUE(m_app->CreateSettingsFileIfMissing());
    EXPECT_EQ(ReadFileBytes(m_app->m_ini_path), m_template);
}

TEST_F(SettingsFileCreationTest, AnExistingSettingsFileIsLeftAlone)
{
    const std::string existing = "[Mine]\r\nkept=1\r\n";
    // A settings file already in place wins, even against a legacy file whose six values are all
    // positive.
    WriteFileBytes(m_app->m_ini_path, existing);
    WriteFileBytes(Legacy(), "[CalibrationSettings]\r\nUpperMagnet=1\r\nLowerMagnet=2\r\nUpperChannel=3\r\n"
                             "LowerChannel=4\r\nZFactory=5\r\nimage_pixels_per_mm=6\r\n");
    ASSERT_TRUE(m_app->CreateSettingsFileIfMissing());
    EXPECT_EQ(ReadFileBytes(m_app->m_ini_path), existing);
}

TEST_F(SettingsFileCreationTest, TemplateIsFoundIgnoringTheCaseOfItsName)
{
    // The template is recreated as default/VANTELIS.ini, so the lookup must match both the folder
    // name and the file name regardless of case.
    std::filesystem::remove_all(DataFile("Default"));
    std::filesystem::create_directories(DataFile("default"));
    WriteFileBytes(DataFile("default/VANTELIS.ini"), m_template);
    ASSERT_TRUE(m_app->CreateSettingsFileIfMissing());
    EXPECT_EQ(ReadFileBytes(m_app->m_ini_path), m_template);
}

TEST_F(SettingsFileCreationTest, AFifoTemplateNeitherHangsStartUpNorIsCopied)
{
    const std::string templatePath = DataFile("Default/Vantelis.ini");
    // The template is replaced by a FIFO of the same name. Opening a FIFO for reading waits for a
    // writer, so the call runs under ReturnsWithoutBlocking, which is given the FIFO's path.
    ASSERT_TRUE(platform::DeleteFile(templatePath));
    ASSERT_EQ(::mkfifo(templatePath.c_str(), 0600), 0);
    // created starts true, so a false at the end shows that the call itself returned false.
    bool created = true;
    EXPECT_TRUE(
        ReturnsWithoutBlocking([&] { created = m_app->CreateSettingsFileIfMissing(); }, {templatePath}));
    EXPECT_FALSE(created);
    // No settings file is left behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(m_app->m_ini_path));
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_THAT(MessageTexts()[0], HasSubstr(templatePath + " is a FIFO, not a file"));
}

TEST_F(SettingsFileCreationTest, ASpecialFileAtTheSettingsNameIsNamedInTheMessage)
{
    const std::string ini = m_app->m_ini_path;
    // The LOG folder and the log directory let ErrorLogText read the error log the call writes.
    std::filesystem::create_directories(DataFile("LOG"));
    SetLogDataDirectory(Data().c_str());
    struct Case
    {
        const char *name;
        std::function<void()> make;
        const char *what;
    };
    // Each row puts something other than a file at the settings path and gives the words the
    // message uses for it. Reading /dev/zero never reaches an end.
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }, "a FIFO"},
        {"folder", [&] { ASSERT_TRUE(platform::MakeFolder(ini)); }, "a folder"},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", ini.c_str()), 0); },
         "a symbolic link to a device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The messages are cleared so each row counts only its own.
        m_ui->Clear();
        c.make();
        bool created = true;
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { created = m_app->CreateSettingsFileIfMissing(); }, {ini}));
        EXPECT_FALSE(created);
        ASSERT_EQ(MessageTexts().size(), 1u);
        EXPECT_THAT(MessageTexts()[0], HasSubstr(ini + " is " + c.what + ", not a file"));
        EXPECT_THAT(ErrorLogText(), HasSubstr(ini + " is " + c.what + ", not a file"));
        // std::filesystem::remove deletes the FIFO, the empty folder or the link itself (not the
        // link's target), so the next row finds the path free.
        std::filesystem::remove(ini);
    }
}

TEST_F(SettingsFileCreationTest, AnUnreadableSettingsFileIsReportedWithItsCauseAndNotAsCorrupted)
{
    // A valid backup is at hand: copying it over the newer settings would lose them.
    const std::string newer = ValidSettingsText("[Mine]\r\nnewer=1\r\n");
    WriteFileBytes(m_app->m_ini_path, newer);
    // Mode 0 makes the file unreadable for every user but root, hence the run through
    // AsUserBoundByModes.
    ASSERT_EQ(::chmod(m_app->m_ini_path.c_str(), 0), 0);
    std::filesystem::create_directories(DataFile("Backup"));
    WriteFileBytes(DataFile("Backup/Plexorin.ini.bak"), ValidSettingsText());

    // The answer is "valid" or "refused", then each message text on a line of its own; one newline
    // in it therefore means one message.
    const std::string answer = AsUserBoundByModes([&] {
        const bool valid = m_app->ValidateOrRestoreSettingsFile();
        std::string out = valid ? "valid" : "refused";
        for (const std::string &text : MessageTexts())
            out += "\n" + text;
        return out;
    });
    EXPECT_THAT(answer, ::testing::StartsWith("refused\n")) << answer;
    EXPECT_THAT(answer, HasSubstr(m_app->m_ini_path));
    EXPECT_THAT(answer, HasSubstr("Permission denied"));
    EXPECT_THAT(answer, Not(HasSubstr("corrupted")));
    EXPECT_THAT(answer, Not(HasSubstr("Copy it to")));
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1) << "one message";

    // The mode is restored so the file can be read back and the temporary folder removed.
    ASSERT_EQ(::chmod(m_app->m_ini_path.c_str(), 0600), 0);
    EXPECT_EQ(ReadFileBytes(m_app->m_ini_path), newer);
    // No copy named *.corrupt was set aside in the backup folder.
    EXPECT_EQ(platform::ListFolder(DataFile("Backup"), "*.corrupt").size(), 0u);
}

// A settings file saved as UTF-16 reads as no settings at all and is restored from the backup as
// a corrupt one is; the error log says what it was.
TEST_F(SettingsFileCreationTest, AUtf16SettingsFileIsNamedAsSuchWhenItIsRestored)
{
    // FF FE is the little-endian byte order mark. Each ASCII byte then gains a zero byte, so "[C"
    // becomes "[\0C\0".
    std::string utf16("\xFF\xFE", 2);
    for (char c : ValidSettingsText())
        utf16 += std::string{c, '\0'};
    WriteFileBytes(m_app->m_ini_path, utf16);
    std::filesystem::create_directories(DataFile("Backup"));
    std::filesystem::create_directories(DataFile("LOG"));
    SetLogDataDirectory(Data().c_str());
    // After the restore, the settings file must match this plain backup byte for byte.
    WriteFileBytes(DataFile("Backup/Plexorin.ini.bak"), ValidSettingsText());
    // The restore from the backup counts as a valid outcome, so the call returns true.
    EXPECT_TRUE(m_app->ValidateOrRestoreSettingsFile());
    EXPECT_EQ(ReadFileBytes(m_app->m_ini_path), ValidSettingsText());
    EXPECT_THAT(ErrorLogText(), HasSubstr("The Plexorin.ini file " + m_app->m_ini_path +
                                          " is UTF-16 text; settings files are read as 8-bit text (ANSI or "
                                          "UTF-8)."));
}

// An encrypted settings file whose key file is missing or is another one is not corrupted: start-up
// ends naming the key file, the file stays where it is and the backup replaces nothing, and the
// next start with the right rand.bin back reads the settings as they were.
TEST_F(AppStartupFixture, AnEncryptedSettingsFileWithoutItsKeyFileIsLeftInPlace)
{
    // A fixed formula fills the key file, so every run builds the same key. For example, byte 0 is
    // 13, and byte 1 is 7932 mod 251, that is 151.
    std::string pool(64000, '\0');
    for (size_t i = 0; i < pool.size(); ++i)
        pool[i] = static_cast<char>((i * 7919u + 13u) % 251u);
    const std::string rand = DataFile("rand.bin");
    const std::string ini = DataFile("Plexorin.ini");
    // Each row spoils rand.bin one way and gives the words that follow its path in the last
    // message.
    struct Case
    {
        const char *name;
        std::function<void()> spoil;
        const char *says;
    };
    const Case cases[] = {
        {"removed", [&] { std::filesystem::remove(rand); }, " is missing"},
        {"replaced",
         [&] {
             std::string other = pool;
             // Reversing keeps the size and the set of bytes but changes their order.
             std::reverse(other.begin(), other.end());
             WriteFileBytes(rand, other);
         },
         " does not fit it"},
        {"one bit flipped",
         [&] {
             std::string flipped = pool;
             // XOR with 0x10 flips one bit of byte 40000; even that single bit must be caught.
             flipped[40000] = static_cast<char>(flipped[40000] ^ 0x10);
             WriteFileBytes(rand, flipped);
         },
         " does not fit it"},
        {"a folder",
         [&] {
             // The file goes first, since create_directory does not replace an existing file.
             std::filesystem::remove(rand);
             std::filesystem::create_directory(rand);
         },
         " is a folder, not a file"},
        {"a FIFO",
         [&] {
             std::filesystem::remove(rand);
             ASSERT_EQ(::mkfifo(rand.c_str(), 0600), 0);
         },
         " is a FIFO, not a file"},
    };
    SeedDataFolder();
    std::filesystem::create_directories(DataFile("Backup"));
    // A valid plain backup is at hand: taking it would lose the encrypted settings.
    WriteFileBytes(DataFile("Backup/Plexorin.ini.bak"), ValidSettingsText("[Mine]\r\nkept=backup\r\n"));
    // The key is loaded and the plain settings enciphered in place. The enciphered bytes are kept
    // to show that no row rewrites them.
    WriteFileBytes(rand, pool);
    WriteFileBytes(ini, ValidSettingsText("[Mine]\r\nkept=encrypted\r\n"));
    EString message;
    ASSERT_TRUE(Ostravo::E_LoadRandomFile(rand.c_str(), message)) << message.c_str();
    ASSERT_TRUE(Ostravo::E_EncryptFile(ini.c_str(), message)) << message.c_str();
    const std::string encrypted = ReadFileBytes(ini);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_ui->Clear();
        // The previous app is dropped, so each start begins with a fresh one.
        m_app.reset();
        c.spoil();
        Ostravo::E_ForgetRandomFile(); // a new process starts without a key
        bool started = true;
        // In the FIFO row, opening rand.bin would wait for a writer; ReturnsWithoutBlocking is
        // given its path.
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { started = Start(); }, {rand}));
        EXPECT_FALSE(started);
        const std::vector<std::string> texts = MessageTexts();
        // The last message is the one start-up ended with.
        ASSERT_FALSE(texts.empty());
        EXPECT_THAT(texts.back(), HasSubstr(rand + c.says));
        EXPECT_THAT(texts.back(), HasSubstr(ini));
        EXPECT_THAT(texts.back(), Not(HasSubstr("corrupted")));
        EXPECT_EQ(ReadFileBytes(ini), encrypted);
        EXPECT_EQ(platform::ListFolder(DataFile("Backup"), "*.corrupt").size(), 0u);

        // The right key file back: the settings read again, unchanged.
        m_app.reset();
        // remove_all also clears rand.bin when a row has made it a folder.
        std::filesystem::remove_all(rand);
        WriteFileBytes(rand, pool);
        Ostravo::E_ForgetRandomFile();
        // With the original key back, start-up succeeds and reads the enciphered file.
        ASSERT_TRUE(Start());
        char value[31];
        EXPECT_TRUE(Ostravo::E_GetPrivateProfileString("Mine", "kept", "", value, sizeof value, ini.c_str()));
        EXPECT_STREQ(value, "encrypted");
        // The registration of Plexorin.ini and both profile hooks are cleared, so the next row
        // starts as a new process would.
        UnregisterEncryptedProfile("Plexorin.ini");
        ProfileReadHook = nullptr;
        ProfileWriteHook = nullptr;
    }
    // The loaded key is forgotten so that later tests do not inherit it.
    Ostravo::E_ForgetRandomFile();
}

} // namespace
} // namespace vantelis::test
