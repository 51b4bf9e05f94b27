// The settings windows offscreen: the experiment settings leave the file alone until a field is
// changed, the camera settings send only numbers to the camera, and the digital I/O window writes
// each change and marks the input lines.
#include "devices/gui/DeviceSettingsDialogs.h"
#include "devices/gui/Shot.h"

#include "Ostravo/OpenUsingDefaultApp.h"
#include "app/DeviceServices.h"
#include "app/PlexorinApp.h"
#include "devices/DigitalIoMapping.h"
#include "support/FailingDesktop.h"
#include "support/FakeCamera.h"
#include "support/FakeUi.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis::test {
namespace {

// A camera with the settings window's operations: 640 x 480, 12 bits, gain 1.5, 2000 us.
FakeCamera SettingsCamera()
{
    FakeCamera camera;
    // initialized is set so the dialog accepts the camera as ready; the model string also names
    // the ini section the camera settings read, as the [Cam9 Settings] section written in the
    // camera test shows.
    camera.initialized = true;
    camera.model = "Cam9";
    camera.serial = "S42";
    camera.temperature = 20;
    camera.exposure = 2000;
    return camera;
}

// Fixture that points the global app at a fresh temporary ini file and data directory for each
// test and puts the earlier values back afterwards, so tests never touch the real settings or leak
// state into one another; ui collects the messages the dialogs show.
class SettingsDialogsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_savedIni = theApp.m_ini_path;
        m_savedData = theApp.m_data_directory;
        m_savedMode = theApp.m_analysis_mode;
        theApp.m_ini_path = dir.file("Plexorin.ini");
        theApp.m_data_directory = dir.str();
        // Analysis mode is forced off so every test starts in the same mode whatever ran before.
        theApp.m_analysis_mode = false;
    }
    void TearDown() override
    {
        theApp.m_ini_path = m_savedIni;
        theApp.m_data_directory = m_savedData;
        theApp.m_analysis_mode = m_savedMode;
        // The camera pointer is cleared rather than restored, so a camera set by a test never
        // outlives it.
        theApp.m_camera = nullptr;
    }
    void WriteSettings(const std::string &text)
    {
        // Binary mode keeps the \r\n line endings exactly as given, so SettingsText can later be
        // compared byte for byte with what was written.
        std::ofstream(theApp.m_ini_path, std::ios::binary) << text;
    }
    std::string SettingsText() const
    {
        // Reads the whole ini file back unchanged, in binary for the same reason.
        std::ifstream in(theApp.m_ini_path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::vector<std::string> MessageTexts() const
    {
        // Only the text of each captured message is kept, in the order shown, so tests compare
        // against plain string lists.
        std::vector<std::string> texts;
        for (const FakeUi::Message &message : ui->Messages())
            texts.push_back(message.text);
        return texts;
    }

    // Declared before ui, so the temporary directory is built first and destroyed last.
    TempDir dir;
    ScopedFakeUi ui;

  private:
    // Values of the app globals from before SetUp, put back by TearDown.
    std::string m_savedIni;
    std::string m_savedData;
    bool m_savedMode = false;
};

TEST_F(SettingsDialogsTest, ExperimentSettingsDoneWithoutEditsLeavesTheFileAlone)
{
    // Period, count and dark threshold missing: the readers take a single capture and no dark check.
    const std::string original = "[ExperimentSettings]\r\nDataDirectory=/data/x\r\nIsActive2=TRUE\r\n"
                                 "DarkPixelThreshold=7\r\n[Zaber]\r\nZaberXAxisIndex=5\r\n";
    WriteSettings(original);
    ExperimentSettingsDlg dialog;
    dialog.show();
    Shot(dialog, "experiment_settings", true);
    // With no period or count key in the file, 1039 shows 0 and 1052 shows 1; 1018, 1334 and the
    // checkbox echo the stored values.
    EXPECT_EQ(dialog.Edit(1039)->text().toStdString(), "0");
    EXPECT_EQ(dialog.Edit(1052)->text().toStdString(), "1");
    EXPECT_EQ(dialog.Edit(1018)->text().toStdString(), "7");
    EXPECT_EQ(dialog.Edit(1334)->text().toStdString(), "5");
    EXPECT_TRUE(dialog.Check(1016)->isChecked());
    // Loading alone queues no save, so Done has nothing to write and the original bytes, [Zaber]
    // section and \r\n endings included, come back unchanged.
    EXPECT_FALSE(dialog.SavePending());
    QTest::mouseClick(dialog.DoneButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(SettingsText(), original);
    EXPECT_TRUE(ui->Messages().empty());
}

// One valid and one invalid edit in the same session: the count and the checkbox are written,
// while the bad threshold is refused, reported once, and the stored 7 is kept.
TEST_F(SettingsDialogsTest, ExperimentSettingsWritesEditedFieldsAndRefusesBadOnes)
{
    WriteSettings("[ExperimentSettings]\r\nDarkPixelThreshold=7\r\n");
    ExperimentSettingsDlg dialog;
    dialog.show();
    QLineEdit *count = dialog.Edit(1052);
    count->selectAll();
    QTest::keyClicks(count, "12");
    // Typing starts a pending save instead of writing at once.
    EXPECT_TRUE(dialog.SavePending());
    QLineEdit *dark = dialog.Edit(1018);
    dark->selectAll();
    QTest::keyClicks(dark, "abc");
    // Checkbox 1021 is stored as IsActive3, as the assertions below show.
    dialog.Check(1021)->click();
    QTest::mouseClick(dialog.DoneButton(), Qt::LeftButton);
    const std::string text = SettingsText();
    EXPECT_NE(text.find("ImageCaptureCount=12"), std::string::npos) << text;
    EXPECT_NE(text.find("IsActive3=TRUE"), std::string::npos) << text;
    EXPECT_NE(text.find("DarkPixelThreshold=7"), std::string::npos) << text;
    // Fields never edited are not added, so ImageCapturePeriod stays absent.
    EXPECT_EQ(text.find("ImageCapturePeriod"), std::string::npos) << text;
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{"Dark pixel threshold must be an integer between 0 and 1024."}));
}

// A value refused once stays in its box: every later save refuses it again with its message, and
// neither Done nor Escape closes the window over it; the field gets the focus to be corrected. Once
// it is corrected, Done writes it and closes.
TEST_F(SettingsDialogsTest, ExperimentSettingsNeverClosesOverARefusedValue)
{
    WriteSettings("[ExperimentSettings]\r\nImageCaptureCount=5\r\n");
    const std::string refusal =
        "Dark pixels max fraction must be a floating point number between 0 and 0.999";
    ExperimentSettingsDlg dialog;
    dialog.show();
    // Field 1017 is stored as DarkPixelsMaxFraction; 2.5 lies outside 0 to 0.999.
    QLineEdit *fraction = dialog.Edit(1017);
    fraction->selectAll();
    QTest::keyClicks(fraction, "2.5");
    // The quiet time passes: the first save refuses it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.SavePending(); }, 5000));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{refusal});
    // The refused text stays in the box instead of being reset to the stored value.
    EXPECT_EQ(fraction->text().toStdString(), "2.5");

    // Another field changed meanwhile is still written by the next save.
    QLineEdit *count = dialog.Edit(1052);
    // Focus moves away here so the later check that the fraction box gets it back means something.
    count->setFocus();
    count->selectAll();
    QTest::keyClicks(count, "12");
    QTest::mouseClick(dialog.DoneButton(), Qt::LeftButton);
    // The ui is not cleared, so the second refusal is appended after the first.
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{refusal, refusal})) << "Done refuses it again";
    EXPECT_TRUE(dialog.isVisible()) << "Done closed over a value the file does not hold";
    EXPECT_TRUE(fraction->hasFocus());
    // The whole refused text is selected, so the keyClicks further down replace it.
    EXPECT_EQ(fraction->selectedText().toStdString(), "2.5");
    Shot(dialog, "experiment_settings_refused_value");
    std::string text = SettingsText();
    EXPECT_EQ(text.find("DarkPixelsMaxFraction"), std::string::npos) << text;
    // The count edited meanwhile is written although the fraction is refused in the same save.
    EXPECT_NE(text.find("ImageCaptureCount=12"), std::string::npos) << text;

    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Each attempt to close adds one refusal: Escape brings the count to three, the close button
    // to four.
    EXPECT_EQ(MessageTexts().size(), 3u);
    EXPECT_TRUE(dialog.isVisible()) << "Escape closed over a value the file does not hold";
    dialog.close();
    EXPECT_EQ(MessageTexts().size(), 4u);
    EXPECT_TRUE(dialog.isVisible()) << "the close button closed over a value the file does not hold";

    QTest::keyClicks(fraction, "0.5");
    QTest::mouseClick(dialog.DoneButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Still four: the corrected value closes the window without another message.
    EXPECT_EQ(MessageTexts().size(), 4u);
    text = SettingsText();
    EXPECT_NE(text.find("DarkPixelsMaxFraction=0.5"), std::string::npos) << text;

    // Reopened, the window shows what was stored.
    ExperimentSettingsDlg again;
    // The new dialog is never shown, yet its box already holds the stored value, so values are
    // loaded when it is built.
    EXPECT_EQ(again.Edit(1017)->text().toStdString(), "0.5");
}

// Escape right after typing (before the quiet time has passed) still stores the typed value.
TEST_F(SettingsDialogsTest, ExperimentSettingsStoresAValueTypedJustBeforeEscape)
{
    WriteSettings("[ExperimentSettings]\r\n");
    ExperimentSettingsDlg dialog;
    dialog.show();
    QLineEdit *count = dialog.Edit(1052);
    count->selectAll();
    QTest::keyClicks(count, "40");
    // The save must still be pending here, or the test would not cover Escape arriving before the
    // quiet time.
    ASSERT_TRUE(dialog.SavePending());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    // Escape writes the pending value before the window closes, without any message.
    EXPECT_NE(SettingsText().find("ImageCaptureCount=40"), std::string::npos) << SettingsText();
    EXPECT_TRUE(ui->Messages().empty());
}

// Open Session Log and Open Plexorin.ini on a desktop that cannot open the file: the user is told
// which file, with its full path.
TEST_F(SettingsDialogsTest, OpeningAFileTheDesktopCannotOpenNamesIt)
{
    WriteSettings("[ExperimentSettings]\r\nDarkPixelThreshold=7\r\n");
    const std::string savedLog = theApp.m_session_log_path;
    // The log path is pointed at a file inside the temporary directory; its earlier value is put
    // back at the end.
    theApp.m_session_log_path = dir.file("LOG/Session_2026_12_13.xls");
    std::filesystem::create_directories(dir.file("LOG"));
    WriteFileBytes(theApp.m_session_log_path, "ImageFile\tDate\r\n");
    const struct
    {
        const char *button;
        std::string file;
    } cases[] = {
        {"Open Session Log", theApp.m_session_log_path},
        {"Open Plexorin.ini", theApp.m_ini_path},
    };
    for (const auto &c : cases) {
        // A fresh failing desktop and dialog for each case keep opened files and messages from
        // carrying over.
        ScopedFailingDesktop desktop;
        ExperimentSettingsDlg dialog;
        dialog.show();
        // Messages from building the dialog are dropped so only the open attempt is counted.
        ui->Clear();
        QPushButton *button = nullptr;
        // Buttons are matched by caption; if none matches, button stays null and the assertion
        // ends the case.
        for (QPushButton *candidate : dialog.findChildren<QPushButton *>())
            if (candidate->text() == QString::fromUtf8(c.button))
                button = candidate;
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        // The opening runs in the background, so the test waits up to 60 s for it before checking.
        ASSERT_TRUE(WaitForBackgroundOpenings(60000));
        EXPECT_EQ(desktop->DesktopOpened(), std::vector<std::string>{c.file}) << c.button;
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{UnopenedFileMessage(c.file)}) << c.button;
    }
    theApp.m_session_log_path = savedLog;
}

TEST_F(SettingsDialogsTest, CameraSettingsWithoutCameraReportsAndCloses)
{
    // With no camera set, the dialog reports once and returns false instead of opening.
    DeviceSettingsDialogs dialogs;
    EXPECT_FALSE(dialogs.RunCameraSettingsDialog());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"No camera initialized."}));
}

TEST_F(SettingsDialogsTest, CameraSettingsSendOnlyNumbersToTheCamera)
{
    WriteSettings("[Cam9 Settings]\r\nRefreshPeriodMs=200\r\n");
    FakeCamera camera = SettingsCamera();
    CameraSettingsDlg dialog(camera);
    // Fill reads the values from the camera and must succeed before the window is shown.
    ASSERT_TRUE(dialog.Fill());
    dialog.show();
    Shot(dialog, "camera_settings", true);
    EXPECT_EQ(dialog.Field(1003)->text().toStdString(), "Cam9");
    EXPECT_EQ(dialog.Field(1004)->text().toStdString(), "640");
    // Gain 1.5 is displayed with two decimals.
    EXPECT_EQ(dialog.Field(1008)->text().toStdString(), "1.50");
    EXPECT_EQ(dialog.Field(1009)->text().toStdString(), "2000");
    EXPECT_EQ(dialog.Field(1016)->text().toStdString(), "200");
    EXPECT_EQ(dialog.PixelDepth()->currentText().toStdString(), "12");

    // Each case sets one field, applies it and checks both the camera calls and the messages; text
    // that is not wholly a number, such as 5ms or an empty box, never reaches the camera, while
    // gain 12 is both sent and answered with a message.
    struct Case
    {
        int control;
        const char *text;
        const char *call;    // expected camera call, empty for none
        const char *message; // expected message, empty for none
    } cases[] = {
        {1008, "2.5", "SetGain 2.500000", ""},
        {1008, "abc", "", "Gain must be a number."},
        {1008, "", "", "Gain must be a number."},
        {1008, "12", "SetGain 12.000000", "gain too high"},
        {1009, "3000", "SetExposure 3000.000000", ""},
        {1009, "abc", "", "Exposure (us) must be a number."},
        {1009, "5ms", "", "Exposure (us) must be a number."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // Calls and messages are cleared every round so each case is judged alone.
        camera.calls.clear();
        ui->Clear();
        dialog.Field(c.control)->setText(QString::fromLatin1(c.text));
        if (c.control == 1008)
            dialog.ApplyGain();
        else
            dialog.ApplyExposure();
        // An empty expected call means no camera call at all.
        EXPECT_EQ(camera.calls, *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        EXPECT_EQ(MessageTexts(),
                  *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
    const std::string text = SettingsText();
    // The accepted exposure 3000 is also stored in the ini as LastExposure.
    EXPECT_NE(text.find("LastExposure=3000"), std::string::npos) << text;

    // A depth the camera does not have is not sent; the list goes back to the camera's.
    camera.calls.clear();
    // 10 is not among the camera's depths, so nothing is sent and the box returns to 12; 8 is then
    // accepted and sent.
    dialog.PixelDepth()->setEditText("10");
    dialog.ApplyPixelDepth();
    EXPECT_TRUE(camera.calls.empty());
    EXPECT_EQ(dialog.PixelDepth()->currentText().toStdString(), "12");
    dialog.PixelDepth()->setEditText("8");
    dialog.ApplyPixelDepth();
    EXPECT_EQ(camera.calls, (std::vector<std::string>{"SetPixelDepth 8"}));

    // A minimum capture gap out of range blocks every save.
    ui->Clear();
    // 99 is below the 100 to 1000 range, so the following gain save is refused with the gap
    // message and Gain=3 is not written.
    dialog.Field(1275)->setText("99");
    dialog.Field(1008)->setText("3");
    dialog.ApplyGain();
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{
                  "Minimum time between image capture (ms) must be an integer between 100 and 1000"}));
    EXPECT_EQ(SettingsText().find("Gain=3"), std::string::npos);

    // Refresh period bounds: 25 and 10000 are stored, 24 and 10001 are refused with a message.
    struct RefreshCase
    {
        const char *text;
        bool saved;
    } refresh[] = {{"25", true}, {"10000", true}, {"24", false}, {"10001", false}};
    // The gap is put back in range first, or it would block every refresh save.
    dialog.Field(1275)->setText("100");
    for (const RefreshCase &c : refresh) {
        SCOPED_TRACE(c.text);
        ui->Clear();
        dialog.Field(1016)->setText(c.text);
        dialog.ApplyRefreshPeriod();
        // The trailing \r makes the match cover the whole value, so 25 cannot match inside a
        // longer number.
        EXPECT_EQ(SettingsText().find(std::string("RefreshPeriodMs=") + c.text + "\r") != std::string::npos,
                  c.saved);
        EXPECT_EQ(ui->Messages().empty(), c.saved);
    }

    camera.calls.clear();
    // Toggling output 2 sends exactly one call, switching that line on.
    dialog.ToggleOutput(2);
    EXPECT_EQ(camera.calls, (std::vector<std::string>{"SetDigitalOutput 2 on"}));
}

TEST_F(SettingsDialogsTest, DigitalIoWindowMarksInputLinesAndReportsCollisions)
{
    EXPECT_EQ(DigitalIOConfigurationDlg::GetLineButtonId(0, 7), 1060);
    EXPECT_EQ(DigitalIOConfigurationDlg::GetLineButtonId(1, 3), 1064);
    EXPECT_EQ(DigitalIOConfigurationDlg::GetLineButtonId(1, 4), 0);
    EXPECT_EQ(DigitalIOConfigurationDlg::GetLineButtonId(2, 0), 0);

    WriteSettings("[DIO_Config]\r\nMapping=Fluigent\r\nLED0_line=0\r\nLED1_line=1\r\nLED2_line=3\r\n"
                  "LED3_line=6\r\nCartridge_Port=1\r\nCartridge_Line=2\r\nClamp_Port=0\r\nClamp_Line=5\r\n");
    DigitalIOConfigurationDlg window;
    ui->Clear();
    window.show();
    // The refused variant is reported once, by the window.
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Mapping Error in Plexorin.ini file.\n"}));
    Shot(window, "digital_io", true);
    // The switch of the refused mapping to Interlock is queued, not yet written.
    EXPECT_TRUE(window.InterlockPending());
    window.SetInterlockMapping(); // what the timer does 100 ms after showing
    EXPECT_NE(SettingsText().find("Mapping=Interlock"), std::string::npos);
    for (int id = 1053; id <= 1064; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(window.LineButton(id)->isEnabled(), id != 1063 && id != 1058);
    }
    EXPECT_EQ(window.List(1087)->currentIndex(), 6);

    ui->Clear();
    window.List(1083)->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the
    // window's handler.
    emit window.List(1083)->activated(1);
    EXPECT_NE(SettingsText().find("LED3_port=1"), std::string::npos);
    EXPECT_EQ(
        MessageTexts(),
        (std::vector<std::string>{
            "D I/O invalid assignment, port 1 has only lines 0,1,2,3. LED3 assigned to port 1 line 6\n"}));

    // A clamp line out of range is shown clamped in the list and marks no line.
    WriteSettings("[DIO_Config]\r\nMapping=Interlock\r\nCartridge_Port=1\r\nCartridge_Line=2\r\nClamp_Port="
                  "0\r\nClamp_Line=9\r\n");
    window.FillControls();
    window.RefreshLineButtons();
    EXPECT_EQ(window.List(1103)->currentIndex(), 7);
    for (int id = 1053; id <= 1064; ++id)
        EXPECT_EQ(window.LineButton(id)->isEnabled(), id != 1063) << id;
}

} // namespace
} // namespace vantelis::test
