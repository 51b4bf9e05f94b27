/*
 * Tests the meniscus-finding tool window through its controls. Each test writes images and
 * settings into the fixture's folder, gets the dialog from Dialog(), and drives it by setting
 * control text, clicking buttons and running the event loop. It then checks the edits, the image
 * list, the saved settings, the written report and the messages shown to the user. Runs go to a
 * worker, so tests wait on WaitForRunEnd before reading any outcome.
 */
#include "FolderToolWindowFixture.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "Screenshot.h"
#include "support/FailingDesktop.h"

#include "platform/Files.h"
#include "tools/gui/FindMeniscusDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gmock/gmock.h>

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;

class FindMeniscusDlgTest : public FolderToolWindowFixture
{
  protected:
    // recordOpenings false: the report is opened as the program opens it.
    FindMeniscusDlg &Dialog(bool recordOpenings = true)
    {
        // Create is called only when no window exists yet, so a second call in the same test
        // returns the same dialog with its state intact.
        ModelessWindow &window = AnalysisTools().FindMeniscus();
        if (!window.HasWindow())
            window.Create(true);
        // The dialog is taken from m_windows and dereferenced without a check, so the Create above
        // must have produced it.
        FindMeniscusDlg *dialog = m_windows->MeniscusDialog();
        // Recorded openings are what Opened() returns later; passing false lets the report go
        // through the real opening path, which the failing-desktop test needs.
        if (recordOpenings)
            RecordOpenings(*dialog);
        return *dialog;
    }

    bool WaitForRunEnd(FindMeniscusDlg &dialog)
    {
        // Returns false if the loop gives up before the run ends; callers assert on it so no check
        // reads a run still in progress.
        return RunEventLoopUntil([&] { return !dialog.IsRunning(); });
    }
};

TEST_F(FindMeniscusDlgTest, SettingsFillTheEditsAndTheListFollowsASecondLater)
{
    // The two matching names differ in case, so the sort and the case-blind match are both
    // exercised.
    WritePng(Image("m_2.png"), MeniscusImage(500, 300));
    WritePng(Image("M_1.PNG"), MeniscusImage(500, 300));
    WriteFileBytes(Image("notes.txt"), "x");
    // A directory whose name matches the filter, present to show that only files are listed.
    std::filesystem::create_directories(Image("sub.png"));
    WriteSettings("[FindMeniscus]\r\nDirectory=" + m_dir.file("img") + "\r\n");
    FindMeniscusDlg &dialog = Dialog();
    EXPECT_EQ(dialog.ControlText(FindMeniscusDlg::kFolder), m_dir.file("img"));
    EXPECT_EQ(dialog.ControlText(FindMeniscusDlg::kFilter), "*.png");
    EXPECT_EQ(dialog.TimerInterval(FindMeniscusDlg::kFillListTimer), 1000);
    EXPECT_EQ(dialog.TimerInterval(FindMeniscusDlg::kSaveSettingsTimer), 1000);
    // The list stays empty until the 1000 ms fill timer has fired.
    EXPECT_TRUE(ListTexts(dialog, FindMeniscusDlg::kImageList).empty());
    ASSERT_TRUE(RunEventLoopUntil([&] { return !dialog.TimerActive(FindMeniscusDlg::kFillListTimer); }));
    // Files only, matched without regard to case, sorted.
    EXPECT_EQ(ListTexts(dialog, FindMeniscusDlg::kImageList),
              (std::vector<std::string>{"M_1.PNG", "m_2.png"}));

    // The new filter arms the save timer; once it has fired, both keys are written, and the list
    // shows only the one match.
    dialog.SetControlText(FindMeniscusDlg::kFilter, "*_2.png");
    ASSERT_TRUE(RunEventLoopUntil([&] { return !dialog.TimerActive(FindMeniscusDlg::kSaveSettingsTimer); }));
    EXPECT_EQ(Setting("FindMeniscus", "Filter"), "*_2.png");
    EXPECT_EQ(Setting("FindMeniscus", "Directory"), m_dir.file("img"));
    EXPECT_EQ(ListTexts(dialog, FindMeniscusDlg::kImageList), (std::vector<std::string>{"m_2.png"}));
}

TEST_F(FindMeniscusDlgTest, RunWritesTheReportIntoTheFolderAndOpensIt)
{
    WritePng(Image("r_1.png"), MeniscusImage(500, 300));
    // Bytes that are no PNG, so this image fails while its neighbours succeed.
    WriteFileBytes(Image("r_2.png"), "not an image");
    // The second size argument appears as meniscus_x in the report: 300 for r_1 and 320 for r_3.
    WritePng(Image("r_3.png"), MeniscusImage(500, 320));
    WriteSettings("[FindMeniscus]\r\nDirectory=" + m_dir.file("img") + "\r\n");
    FindMeniscusDlg &dialog = Dialog();
    // Fills the list at once instead of waiting a second for the fill timer.
    dialog.FillImageList();
    Select(dialog, FindMeniscusDlg::kImageList, {"r_1.png", "r_2.png", "r_3.png"});

    dialog.ControlAs<QPushButton>(FindMeniscusDlg::kRun)->click();
    // The inputs are disabled while the worker runs.
    for (int id : {FindMeniscusDlg::kFolder, FindMeniscusDlg::kBrowse, FindMeniscusDlg::kFilter,
                   FindMeniscusDlg::kImageList, FindMeniscusDlg::kRun})
        EXPECT_FALSE(dialog.IsControlEnabled(id)) << id;
    EXPECT_TRUE(dialog.IsControlEnabled(FindMeniscusDlg::kStop));
    ASSERT_TRUE(WaitForRunEnd(dialog));
    for (int id : {FindMeniscusDlg::kFolder, FindMeniscusDlg::kBrowse, FindMeniscusDlg::kFilter,
                   FindMeniscusDlg::kImageList, FindMeniscusDlg::kRun})
        EXPECT_TRUE(dialog.IsControlEnabled(id)) << id;
    EXPECT_FALSE(dialog.IsControlEnabled(FindMeniscusDlg::kStop));
    EXPECT_EQ(dialog.ControlText(FindMeniscusDlg::kProgress), "");

    const std::vector<std::string> opened = Opened();
    ASSERT_EQ(opened.size(), 1u);
    // rfind at position 0 returning 0 is a prefix test: the report lies inside the img folder.
    EXPECT_EQ(opened[0].rfind(m_dir.file("img/"), 0), 0u) << opened[0];
    EXPECT_THAT(opened[0], ::testing::EndsWith("_MeniscusReport.txt"));
    // The failed image is listed first, by full path and with its error, ahead of the successful
    // rows, which use bare names.
    EXPECT_EQ(
        ReadFileBytes(opened[0]),
        "FindMeniscus\r\nVersion\t1.2.3.4\r\nDirectory\t" + m_dir.file("img") +
            "\r\nImage\tupper_channel_y\tlower_channel_y\tmeniscus_found\tmeniscus_x\tmeniscus_form\r\n" +
            Image("r_2.png") + "\tCan't open image file.\r\n" +
            "r_1.png\t50\t150\tTrue\t300\t -10.0\r\nr_3.png\t50\t150\tTrue\t320\t -10.0\r\n");
    // An unreadable image is reported only in the file, never in a message box.
    EXPECT_TRUE(m_ui->Messages().empty());
}

// A report the desktop cannot open (its text editor needs a terminal emulator it lacks) is still
// written, and the user is told where it is.
TEST_F(FindMeniscusDlgTest, AReportThatCannotBeOpenedIsNamedToTheUser)
{
    ScopedFailingDesktop desktop;
    WritePng(Image("r_1.png"), MeniscusImage(500, 300));
    WriteSettings("[FindMeniscus]\r\nDirectory=" + m_dir.file("img") + "\r\n");
    FindMeniscusDlg &dialog = Dialog(false);
    dialog.FillImageList();
    Select(dialog, FindMeniscusDlg::kImageList, {"r_1.png"});
    dialog.ControlAs<QPushButton>(FindMeniscusDlg::kRun)->click();
    ASSERT_TRUE(WaitForRunEnd(dialog));
    // The desktop opening runs in the background, so the test waits up to 60000 ms for it before
    // reading what was opened.
    ASSERT_TRUE(WaitForBackgroundOpenings(60000));

    const std::vector<std::string> opened = desktop->DesktopOpened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_THAT(opened[0], ::testing::EndsWith("_MeniscusReport.txt"));
    EXPECT_TRUE(platform::FileExists(opened[0]));
    // The message naming the unopened report comes through the event loop, after the opening has
    // failed.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !m_ui->Messages().empty(); }));
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, UnopenedFileMessage(opened[0]));
    EXPECT_EQ(opened[0].rfind(m_dir.file("img/"), 0), 0u) << "the full path: " << opened[0];
}

TEST_F(FindMeniscusDlgTest, RefusalsAndFailuresReachTheUser)
{
    FindMeniscusDlg &dialog = Dialog();
    dialog.ControlAs<QPushButton>(FindMeniscusDlg::kRun)->click();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"You must select at least one image to process."}));
    EXPECT_FALSE(dialog.IsRunning());

    // A folder that vanished after its list was filled: no image and no report can be written.
    WritePng(Image("s_1.png"), MeniscusImage(500, 300));
    dialog.SetControlText(FindMeniscusDlg::kFolder, m_dir.file("img"));
    dialog.FillImageList();
    Select(dialog, FindMeniscusDlg::kImageList, {"s_1.png"});
    // The folder is removed after the selection, so the worker cannot create the report file in
    // it.
    std::filesystem::remove_all(m_dir.file("img"));
    // Clears the earlier refusal so that only the run's failure is counted.
    m_ui->Clear();
    dialog.ControlAs<QPushButton>(FindMeniscusDlg::kRun)->click();
    ASSERT_TRUE(WaitForRunEnd(dialog));
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_THAT(m_ui->Messages()[0].text, HasSubstr("Can't open report file: " + m_dir.file("img/")));
    EXPECT_EQ(m_ui->Messages()[0].flags, platform::ui::MbOk | platform::ui::MbIconError);
    // The same text goes both to the error-icon message box and to the error log under m_dir.
    EXPECT_THAT(ErrorLogText(m_dir.str()), HasSubstr("Can't open report file: " + m_dir.file("img/")));
    EXPECT_TRUE(Opened().empty());
    EXPECT_TRUE(dialog.IsControlEnabled(FindMeniscusDlg::kRun));
}

TEST_F(FindMeniscusDlgTest, BrowseStartsAtTheFolderAndTakesTheChoice)
{
    FindMeniscusDlg &dialog = Dialog();
    dialog.SetControlText(FindMeniscusDlg::kFolder, m_dir.str());
    // The answer is queued before the click, since the click makes the folder request; true
    // accepts the given folder.
    m_ui->QueueAnswer(true, m_dir.file("img"));
    dialog.ControlAs<QPushButton>(FindMeniscusDlg::kBrowse)->click();
    ASSERT_EQ(m_ui->Requests().size(), 1u);
    EXPECT_EQ(m_ui->Requests()[0].title, "Select a directory with images.");
    EXPECT_EQ(m_ui->Requests()[0].start, m_dir.str());
    EXPECT_EQ(dialog.ControlText(FindMeniscusDlg::kFolder), m_dir.file("img"));
}

TEST_F(FindMeniscusDlgTest, Screenshot)
{
    for (int i = 1; i <= 4; ++i)
        WritePng(Image("Well_" + std::to_string(i) + ".png"), MeniscusImage(500, 300));
    WriteSettings("[FindMeniscus]\r\nDirectory=" + m_dir.file("img") + "\r\n");
    FindMeniscusDlg &dialog = Dialog();
    dialog.FillImageList();
    Select(dialog, FindMeniscusDlg::kImageList, {"Well_2.png", "Well_3.png"});
    dialog.SetControlText(FindMeniscusDlg::kProgress, "2 of 4");
    // Lets the selection and progress text paint before the capture.
    QCoreApplication::processEvents();
    cv::Mat shown;
    // A scale of 1/32 maps a sample of 8160 to 255; larger values saturate at 255.
    MeniscusImage(500, 300).convertTo(shown, CV_8U, 1.0 / 32);
    QLabel image;
    // copy() gives the QImage its own pixels instead of pointing into the Mat's buffer.
    image.setPixmap(QPixmap::fromImage(
        QImage(shown.data, shown.cols, shown.rows, int(shown.step), QImage::Format_Grayscale8).copy()));
    image.resize(shown.cols, shown.rows);
    WriteScreenshotBeside(&image, &dialog, "find_meniscus");
}

} // namespace
} // namespace vantelis::test
