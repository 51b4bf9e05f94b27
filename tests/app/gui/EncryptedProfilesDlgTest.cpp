// The encrypted-profiles dialog: the boxes show each file's state, a click enciphers or deciphers
// the file a moment later and (un)registers its name, Edit deciphers and opens an enciphered file,
// and every failure is logged and shown.
#include "app/gui/EncryptedProfilesDlg.h"

#include "Ostravo/OpenUsingDefaultApp.h"
#include "support/FailingDesktop.h"
#include "support/FakeUi.h"
#include "support/TempDir.h"

#include "Ostravo/EString.h"
#include "Ostravo/LogError.h"
#include "Ostravo/ProfileEncryption.h"
#include "app/PlexorinApp.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <QCheckBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace vantelis::test {
namespace {

std::string RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

class StartRecorder : public platform::ProcessLauncher
{
  public:
    bool Start(const std::string &program, const std::vector<std::string> &args, std::string *) override
    {
        std::string call = program;
        for (const std::string &arg : args)
            call += " " + arg;
        started.push_back(call);
        return true;
    }
    bool Run(const std::string &, const std::vector<std::string> &, std::string *, int *,
             std::string *) override
    {
        return false;
    }
    std::vector<std::string> started;
};

const char *const kMainText = "[CalibrationSettings]\r\nimage_pixels_per_mm=500\r\n";
const char *const kUsersText = "[Users]\r\nOperator=1\r\n";

class EncryptedProfilesDlgTest : public ::testing::Test
{
  protected:
    EncryptedProfilesDlgTest() : m_launcher(std::make_shared<StartRecorder>())
    {
        std::filesystem::create_directories(m_dir.file("LOG"));
        SetLogDataDirectory(m_dir.str().c_str());
        LoadRandomFile(1);
        m_app.m_data_directory = m_dir.str();
        m_app.m_ini_path = m_dir.file("Plexorin.ini");
        m_app.m_users_ini_path = m_dir.file("Users.ini");
        m_previous = platform::SetLauncher(m_launcher);
    }
    ~EncryptedProfilesDlgTest() override
    {
        platform::SetLauncher(m_previous);
        UnregisterEncryptedProfile("Plexorin.ini");
        UnregisterEncryptedProfile("Users.ini");
        SetLogDataDirectory("");
    }

    void LoadRandomFile(uint32_t seed)
    {
        const std::string path = m_dir.file("rand" + std::to_string(seed) + ".bin");
        WriteFileBytes(path, RandomBytes(64000, seed));
        EString message;
        ASSERT_TRUE(Ostravo::E_LoadRandomFile(path.c_str(), message)) << message.c_str();
    }

    void WritePlain(const std::string &path, const char *text) { WriteFileBytes(path, text); }
    void WriteEnciphered(const std::string &path, const char *text)
    {
        WriteFileBytes(path, text);
        EString message;
        ASSERT_TRUE(Ostravo::E_EncryptFile(path.c_str(), message)) << message.c_str();
    }
    static bool Enciphered(const std::string &path)
    {
        bool enciphered = false;
        EString message;
        EXPECT_TRUE(Ostravo::E_IsFileEncrypted(path.c_str(), enciphered, message)) << message.c_str();
        return enciphered;
    }

    std::unique_ptr<ProfileEncryptionDlg> Open()
    {
        auto dialog = std::make_unique<ProfileEncryptionDlg>(m_app);
        dialog->show();
        return dialog;
    }

    std::string ErrorLogText() const
    {
        std::string text;
        for (const platform::DirEntry &entry : platform::ListFolder(m_dir.file("LOG"), "Err_*.log"))
            text += ReadFileBytes(m_dir.file("LOG/" + entry.name));
        return text;
    }

    TempDir m_dir;
    ScopedFakeUi m_ui;
    CPlexorinApp m_app;
    std::shared_ptr<StartRecorder> m_launcher;
    std::shared_ptr<platform::ProcessLauncher> m_previous;
};

TEST_F(EncryptedProfilesDlgTest, BoxesShowEachFilesState)
{
    WriteEnciphered(m_app.m_ini_path, kMainText);
    WritePlain(m_app.m_users_ini_path, kUsersText);
    auto dialog = Open();
    EXPECT_TRUE(dialog->MainSettingsCheck()->isChecked());
    EXPECT_FALSE(dialog->UsersIniCheck()->isChecked());
    EXPECT_TRUE(m_ui->Messages().empty());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Profile Encryption"));
    EXPECT_EQ(dialog->MainSettingsCheck()->text(), QStringLiteral("ExperimentSettings.ini"));
}

TEST_F(EncryptedProfilesDlgTest, TickingEnciphersAMomentLaterAndClearingDeciphers)
{
    WritePlain(m_app.m_ini_path, kMainText);
    WritePlain(m_app.m_users_ini_path, kUsersText);
    auto dialog = Open();

    dialog->UsersIniCheck()->click();
    // Nothing happens until the timer runs out.
    EXPECT_TRUE(dialog->TimerActive(ProfileEncryptionDlg::kUsersIniTimer));
    EXPECT_FALSE(Enciphered(m_app.m_users_ini_path));
    dialog->OnTimer(ProfileEncryptionDlg::kUsersIniTimer);
    EXPECT_FALSE(dialog->TimerActive(ProfileEncryptionDlg::kUsersIniTimer));
    EXPECT_TRUE(Enciphered(m_app.m_users_ini_path));
    EXPECT_TRUE(IsEncryptedProfile(m_app.m_users_ini_path.c_str()));
    EXPECT_FALSE(IsEncryptedProfile(m_app.m_ini_path.c_str()));

    dialog->UsersIniCheck()->click();
    dialog->OnTimer(ProfileEncryptionDlg::kUsersIniTimer);
    EXPECT_FALSE(Enciphered(m_app.m_users_ini_path));
    EXPECT_EQ(ReadFileBytes(m_app.m_users_ini_path), kUsersText);
    EXPECT_FALSE(IsEncryptedProfile(m_app.m_users_ini_path.c_str()));
    EXPECT_TRUE(m_ui->Messages().empty());
}

TEST_F(EncryptedProfilesDlgTest, TickingAnEncipheredFileOnlyRegistersIt)
{
    WriteEnciphered(m_app.m_ini_path, kMainText);
    WritePlain(m_app.m_users_ini_path, kUsersText);
    const std::string before = ReadFileBytes(m_app.m_ini_path);
    auto dialog = Open();
    // The box shows it ticked already; a second tick of the same state comes from the user
    // toggling it off and on again before the timer runs out.
    dialog->MainSettingsCheck()->click();
    dialog->MainSettingsCheck()->click();
    dialog->OnTimer(ProfileEncryptionDlg::kMainSettingsTimer);
    EXPECT_EQ(ReadFileBytes(m_app.m_ini_path), before);
    EXPECT_TRUE(IsEncryptedProfile("Plexorin.ini"));
}

TEST_F(EncryptedProfilesDlgTest, EditDeciphersAndOpensOnlyAnEncipheredFile)
{
    WritePlain(m_app.m_ini_path, kMainText);
    WriteEnciphered(m_app.m_users_ini_path, kUsersText);
    RegisterEncryptedProfile("Users.ini");
    auto dialog = Open();
    ASSERT_TRUE(dialog->UsersIniCheck()->isChecked());

    dialog->MainSettingsEditButton()->click();
    EXPECT_TRUE(m_launcher->started.empty());
    EXPECT_EQ(ReadFileBytes(m_app.m_ini_path), kMainText);

    dialog->UsersIniEditButton()->click();
    EXPECT_EQ(ReadFileBytes(m_app.m_users_ini_path), kUsersText);
    ASSERT_TRUE(WaitForBackgroundOpenings(60000));
    EXPECT_FALSE(dialog->UsersIniCheck()->isChecked());
    ASSERT_EQ(m_launcher->started.size(), 1u);
    EXPECT_NE(m_launcher->started[0].find(m_app.m_users_ini_path), std::string::npos);
    // Still registered: its next write through the profile routines enciphers it again.
    EXPECT_TRUE(IsEncryptedProfile("Users.ini"));
}

// A file enciphered with another rand.bin is enciphered all the same: its box is ticked, the
// problem is logged and shown, and clearing the box cannot decipher it and leaves it ticked.
TEST_F(EncryptedProfilesDlgTest, AFileFromAnotherRandomFileIsReportedAndShownEnciphered)
{
    WriteEnciphered(m_app.m_ini_path, kMainText);
    WritePlain(m_app.m_users_ini_path, kUsersText);
    const std::string before = ReadFileBytes(m_app.m_ini_path);
    LoadRandomFile(2);
    auto dialog = Open();
    EXPECT_TRUE(dialog->MainSettingsCheck()->isChecked());
    EXPECT_FALSE(dialog->UsersIniCheck()->isChecked());
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].flags & 0xF0u, static_cast<uint32_t>(platform::ui::MbIconError));
    EXPECT_NE(m_ui->Messages()[0].text.find("not compatible with rand.bin"), std::string::npos);
    EXPECT_NE(ErrorLogText().find("ProfileEncryptionDlg"), std::string::npos);
    EXPECT_NE(ErrorLogText().find(m_ui->Messages()[0].text.substr(0, 20)), std::string::npos);

    dialog->MainSettingsCheck()->click();
    dialog->OnTimer(ProfileEncryptionDlg::kMainSettingsTimer);
    EXPECT_EQ(m_ui->Messages().size(), 2u);
    EXPECT_TRUE(dialog->MainSettingsCheck()->isChecked());
    EXPECT_EQ(ReadFileBytes(m_app.m_ini_path), before);
}

// Edit deciphers the file and hands it to the desktop; a desktop that cannot open it (its text
// editor needs a terminal emulator it lacks) leaves the user told which file, with its full path.
TEST_F(EncryptedProfilesDlgTest, EditOfAFileTheDesktopCannotOpenNamesIt)
{
    WriteEnciphered(m_app.m_users_ini_path, kUsersText);
    auto dialog = Open();
    ScopedFailingDesktop desktop;
    dialog->UsersIniEditButton()->click();
    EXPECT_EQ(ReadFileBytes(m_app.m_users_ini_path), kUsersText);
    ASSERT_TRUE(WaitForBackgroundOpenings(60000));
    EXPECT_EQ(desktop->DesktopOpened(), std::vector<std::string>{m_app.m_users_ini_path});
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, UnopenedFileMessage(m_app.m_users_ini_path));
    EXPECT_EQ(m_ui->Messages()[0].flags & 0xF0u, static_cast<uint32_t>(platform::ui::MbIconError));
}

// A fresh installation has no Users.ini: the dialog says so beside its box, with no error box, and
// offers nothing to do with it. A file that goes while the dialog is open is reported when the
// user acts on it, and its box then shows it missing.
TEST_F(EncryptedProfilesDlgTest, AMissingFileIsShownAsMissingWithoutAnError)
{
    WritePlain(m_app.m_ini_path, kMainText);
    auto dialog = Open();
    EXPECT_TRUE(m_ui->Messages().empty());
    EXPECT_FALSE(dialog->UsersIniCheck()->isChecked());
    EXPECT_FALSE(dialog->UsersIniCheck()->isEnabled());
    EXPECT_FALSE(dialog->UsersIniEditButton()->isEnabled());
    EXPECT_EQ(dialog->UsersIniCheck()->text(), QStringLiteral("Users.ini (does not exist)"));
    EXPECT_TRUE(dialog->MainSettingsCheck()->isEnabled());
    EXPECT_TRUE(dialog->MainSettingsEditButton()->isEnabled());
    EXPECT_EQ(dialog->MainSettingsCheck()->text(), QStringLiteral("ExperimentSettings.ini"));

    platform::DeleteFile(m_app.m_ini_path);
    dialog->MainSettingsCheck()->click();
    dialog->OnTimer(ProfileEncryptionDlg::kMainSettingsTimer);
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_NE(m_ui->Messages()[0].text.find("file does not exist"), std::string::npos);
    EXPECT_FALSE(dialog->MainSettingsCheck()->isChecked());
    EXPECT_FALSE(dialog->MainSettingsCheck()->isEnabled());
    EXPECT_FALSE(platform::FileExists(m_app.m_ini_path));
    EXPECT_FALSE(IsEncryptedProfile("Plexorin.ini"));
}

// Without rand.bin nothing can be enciphered: the administrator is told that the key file is
// missing from the data folder (or was not loaded) and how to make one, the file stays plain and
// its box clear.
TEST_F(EncryptedProfilesDlgTest, WithoutRandBinTickingSaysWhatIsMissingAndTheBoxStaysClear)
{
    WritePlain(m_app.m_ini_path, kMainText);
    WritePlain(m_app.m_users_ini_path, kUsersText);
    Ostravo::E_ForgetRandomFile();
    const std::string rand = m_dir.file("rand.bin");
    const struct
    {
        const char *label;
        int randSize; // -1: no rand.bin in the data folder
        const char *says;
    } cases[] = {
        {"missing", -1, "the key file rand.bin is missing from the data folder "},
        {"refused at start-up", 100, " was not loaded when Vantelis started"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.randSize >= 0)
            WriteFileBytes(rand, RandomBytes(size_t(c.randSize), 3));
        m_ui->Clear();
        auto dialog = Open();
        EXPECT_TRUE(m_ui->Messages().empty());
        dialog->UsersIniCheck()->click();
        dialog->OnTimer(ProfileEncryptionDlg::kUsersIniTimer);
        ASSERT_EQ(m_ui->Messages().size(), 1u);
        const std::string text = m_ui->Messages()[0].text;
        EXPECT_EQ(text, Ostravo::RandomFileMissingText(rand));
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("head -c 1000000 /dev/urandom > '" + rand + "'"), std::string::npos) << text;
        EXPECT_EQ(m_ui->Messages()[0].flags & 0xF0u, static_cast<uint32_t>(platform::ui::MbIconError));
        EXPECT_NE(ErrorLogText().find("rand.bin"), std::string::npos);
        EXPECT_FALSE(dialog->UsersIniCheck()->isChecked());
        EXPECT_EQ(ReadFileBytes(m_app.m_users_ini_path), kUsersText);
        EXPECT_FALSE(IsEncryptedProfile("Users.ini"));
    }
}

} // namespace
} // namespace vantelis::test
