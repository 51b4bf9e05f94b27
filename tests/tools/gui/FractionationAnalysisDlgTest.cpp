#include "tools/gui/FractionationAnalysisDlg.h"
#include "tools/gui/FolderToolSelection.h"

#include "Screenshot.h"
#include "support/FailingDesktop.h"
#include "support/FakeUi.h"
#include "support/ServiceFakes.h"
#include "support/ShotFolder.h"
#include "support/gui/EventLoop.h"
#include "tools/FractionationFixture.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "app/ToolServices.h"
#include "app/ViewGlobals.h"
#include "platform/Files.h"
#include "tools/RoiListLookup.h"
#include "tools/gui/FractionationToolWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace vantelis::test {
namespace {

namespace fr = fractionation_id;
using ::testing::HasSubstr;

class FractionationDlgTest : public ::testing::Test
{
  protected:
    FractionationDlgTest()
    {
        SetLogDataDirectory(m_folder.m_data.str().c_str());
        _flow_split.Set(FlowSplit{});
        InstallRoiLookup(std::make_shared<RoiListLookup>());
        m_window = InstallFractionationToolWindow();
    }
    ~FractionationDlgTest() override
    {
        if (m_window->Dialog())
            m_window->Dialog()->WaitForRun();
        m_window.reset();
        RemoveToolServices();
        SetLogDataDirectory("");
        _flow_split.Set(FlowSplit{});
    }

    // recordOpenings false: results are opened as the program opens them.
    FractionationAnalysisDlg *Open(bool recordOpenings = true)
    {
        ModelessWindow &window = Fractionation().Window();
        EXPECT_TRUE(window.Create(true));
        FractionationAnalysisDlg *dialog = m_window->Dialog();
        if (recordOpenings)
            dialog->m_open_file = [this](const std::string &path) { m_opened.push_back(path); };
        return dialog;
    }

    // Folder typed (the image folder unless given), its list filled, its log loaded and the images
    // selected.
    FractionationAnalysisDlg *OpenOnImages(const std::vector<std::string> &selected,
                                           bool recordOpenings = true, const std::string &typed = "")
    {
        FractionationAnalysisDlg *dialog = Open(recordOpenings);
        dialog->SetControlText(fr::kDirectory, typed.empty() ? m_folder.Images() : typed);
        dialog->OnTimer(FractionationAnalysisDlg::kFillListTimer);
        dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
        Select(dialog, selected);
        return dialog;
    }

    static void Select(FractionationAnalysisDlg *dialog, const std::vector<std::string> &names)
    {
        SelectListedImages(dialog, fr::kFileList, names);
    }

    static void ChooseBackgrounds(FractionationAnalysisDlg *dialog, std::vector<std::string> names,
                                  bool ok = true)
    {
        ChooseBackgroundImages(dialog, std::move(names), ok);
    }

    // What the typing armed (the list's refill among it) has had its turn, as in a window in use.
    static bool Settled(FractionationAnalysisDlg *dialog)
    {
        return RunEventLoopUntil([dialog] {
            for (int id : {FractionationAnalysisDlg::kSaveTimer, FractionationAnalysisDlg::kFillListTimer,
                           FractionationAnalysisDlg::kLoadLogTimer, FractionationAnalysisDlg::kShowRoiTimer,
                           FractionationAnalysisDlg::kCalibrationTimer})
                if (dialog->TimerActive(id))
                    return false;
            return true;
        });
    }

    // The status line comes to say reason, and Run is enabled exactly when it says nothing.
    static bool Shows(FractionationAnalysisDlg *dialog, const std::string &reason)
    {
        return RunEventLoopUntil([&] {
            return dialog->ControlText(fr::kStatus) == reason &&
                   dialog->IsControlEnabled(fr::kRun) == reason.empty();
        });
    }

    std::string ErrorLog() const
    {
        std::string text;
        for (const auto &entry : std::filesystem::directory_iterator(m_folder.m_data.file("LOG")))
            text += ReadFileBytes(entry.path().string());
        return text;
    }

    std::vector<std::string> MessageTexts() const
    {
        std::vector<std::string> texts;
        for (const FakeUi::Message &m : m_ui->Messages())
            texts.push_back(m.text);
        return texts;
    }

    std::string Setting(const char *key) const
    {
        char buffer[256] = {0};
        Ostravo::E_GetPrivateProfileString("FractionationAnalysisDlg", key, "<missing>", buffer,
                                           sizeof(buffer), theApp.m_ini_path.c_str());
        return buffer;
    }

    FractionationFolder m_folder;
    ScopedFakeUi m_ui;
    std::shared_ptr<FractionationToolWindow> m_window;
    std::vector<std::string> m_opened;
};

TEST_F(FractionationDlgTest, OpeningMigratesLoadsAndShowsTheFlowSplit)
{
    // Only the older section exists: it becomes the tool's own.
    WriteFileBytes(theApp.m_ini_path,
                   "[ROI]\r\nitem0=\"Channel\",10,49,50,349\r\n[MigrationAnalysisDlg]\r\nDirectory=" +
                       m_folder.Images() + "\r\nROI=Channel\r\nFilter=*.png\r\n");
    FractionationAnalysisDlg *dialog = Open();
    EXPECT_EQ(dialog->ControlText(fr::kDirectory), m_folder.Images());
    EXPECT_EQ(dialog->ControlText(fr::kRoi), "Channel");
    EXPECT_TRUE(dialog->IsChecked(fr::kBrightField)) << "missing BrightField checks the box";
    EXPECT_TRUE(_flow_split.Get().split_line_shown);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kPreview));

    // Every save writes the absent divider field empty and shows the flow split again.
    _flow_split.Update([](FlowSplit &s) { s.split_line_shown = false; });
    dialog->ControlAs<QCheckBox>(fr::kBrightField)->click();
    EXPECT_EQ(dialog->TimerInterval(FractionationAnalysisDlg::kSaveTimer), 300);
    dialog->OnTimer(FractionationAnalysisDlg::kSaveTimer);
    EXPECT_EQ(Setting("ChannelDivider"), "");
    EXPECT_EQ(Setting("BrightField"), "FALSE");
    EXPECT_EQ(Setting("Directory"), m_folder.Images());
    EXPECT_TRUE(_flow_split.Get().split_line_shown);
    EXPECT_EQ(_flow_split.Get().split_fraction, 0.5);

    const struct
    {
        const char *stored;
        bool checked;
    } boxes[] = {{"", true}, {"false", false}, {"FaLsE", false}, {"TRUE", true}, {"yes", true}};
    for (const auto &b : boxes) {
        Ostravo::E_WritePrivateProfileString("FractionationAnalysisDlg", "BrightField", b.stored,
                                             theApp.m_ini_path.c_str());
        dialog->LoadSettings();
        EXPECT_EQ(dialog->IsChecked(fr::kBrightField), b.checked) << b.stored;
    }
    // The box is kept with the settings, but every run treats the images as bright-field images.
    EXPECT_TRUE(dialog->BrightFieldMember());
}

TEST_F(FractionationDlgTest, ListsOfferOnlyUsableChoices)
{
    for (const char *name :
         {"a.b.pa_params", "MyExperimentSettings.pa_params", "experimentsettings.PA_PARAMS"})
        WriteFileBytes(m_folder.m_data.file(std::string("LIB/") + name), "[RightSideProjection]\r\n");
    FractionationAnalysisDlg *dialog = Open();
    auto items = [](QComboBox *combo) {
        std::vector<std::string> texts;
        for (int i = 0; i < combo->count(); ++i)
            texts.push_back(combo->itemText(i).toStdString());
        return texts;
    };
    dialog->OnDropDownProjectionParams();
    EXPECT_EQ(items(dialog->ControlAs<QComboBox>(fr::kProjectionParams)),
              (std::vector<std::string>{"a.b", "Flat"}));

    // The folder's own settings file adds the default-ROI entry; a folder without one does not.
    const std::string bare = m_folder.m_data.file("bare");
    std::filesystem::create_directories(bare);
    dialog->SetControlText(fr::kDirectory, bare);
    dialog->OnDropDownRoi();
    EXPECT_EQ(items(dialog->ControlAs<QComboBox>(fr::kRoi)), (std::vector<std::string>{"Channel"}));
    dialog->SetControlText(fr::kDirectory, m_folder.Images());
    dialog->OnDropDownRoi();
    EXPECT_EQ(items(dialog->ControlAs<QComboBox>(fr::kRoi)),
              (std::vector<std::string>{"[ImageDir]\\ExperimentSettings.ini", "Channel"}));
}

TEST_F(FractionationDlgTest, RunRefusesIncompleteChoices)
{
    const struct
    {
        const char *params;
        const char *roi;
        std::vector<std::string> selected;
        std::string message;
    } cases[] = {
        {"", "", {"a.png"}, "You must select Projection Parameters from the drop down"},
        {"Flat", "", {"a.png"}, "You must select Region of interest from the drop down"},
    };
    for (const auto &c : cases) {
        FractionationAnalysisDlg *dialog = OpenOnImages(c.selected);
        ChooseBackgrounds(dialog, {"a.png"});
        dialog->SetControlText(fr::kProjectionParams, c.params);
        dialog->SetControlText(fr::kRoi, c.roi);
        m_ui->Clear();
        dialog->ControlAs<QPushButton>(fr::kRun)->click();
        EXPECT_FALSE(dialog->RunActive());
        ASSERT_EQ(m_ui->Messages().size(), 1u) << c.message;
        const FakeUi::Message shown = m_ui->Messages().back();
        EXPECT_EQ(shown.text, c.message);
        EXPECT_EQ(shown.caption, "Fractionation Analysis");
        EXPECT_TRUE(shown.flags & platform::ui::MbIconError);
        EXPECT_THAT(ErrorLog(), HasSubstr("FractionationAnalysisDlg\t"));
        EXPECT_THAT(ErrorLog(), HasSubstr(c.message));
        EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun)) << "the tool stays usable";
    }
    EXPECT_TRUE(m_folder.Reports().empty());
}

// Run follows the selection in the list: a folder typed again refills the list, which loses its
// selection, and Run then waits with the reason in the status line instead of refusing when pressed.
TEST_F(FractionationDlgTest, RunAndTheStatusLineFollowTheSelection)
{
    const std::string noSelection = "You must select at least one file from the list.";
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_EQ(dialog->ControlText(fr::kStatus), "");

    // The folder pasted again, with a blank: the list is refilled when its timer fires.
    dialog->SetControlText(fr::kDirectory, m_folder.Images() + " ");
    dialog->OnTimer(FractionationAnalysisDlg::kFillListTimer);
    auto *list = dialog->ControlAs<QListWidget>(fr::kFileList);
    ASSERT_GT(list->count(), 0);
    EXPECT_TRUE(list->selectedItems().empty());
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noSelection);
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noSelection);

    Select(dialog, {"a.png"});
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_EQ(dialog->ControlText(fr::kStatus), "");
    list->clearSelection();
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noSelection);

    // Should Run be reached all the same, it names the cause and starts nothing.
    m_ui->Clear();
    dialog->OnRun();
    EXPECT_FALSE(dialog->RunActive());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{noSelection});

    // A folder without a capture log: its reason comes first, and stays when images are selected.
    std::filesystem::rename(m_folder.Images() + "/run.log", m_folder.m_data.file("run.log"));
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    const std::string noLog = "No log file found in image directory: " + m_folder.Images();
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noLog);
    Select(dialog, {"a.png"});
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noLog);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
}

// Run waits for the background images, and the status line says which is missing and where it is
// chosen: none chosen yet, or a chosen one the image folder does not hold. The choice is not kept
// with the settings, so after a restart the window says so again.
TEST_F(FractionationDlgTest, RunWaitsForTheBackgroundImagesAndTheStatusLineSaysWhy)
{
    const std::string noBackground = "No background images chosen: select them in the list and press Select "
                                     "Background Images (the choice lasts until the program ends; it is not "
                                     "saved).";
    FractionationAnalysisDlg *dialog = OpenOnImages({"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noBackground);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        dialog->grab().save(QString::fromStdString(ShotPath("FractionationAnalysisDlg-NoBackgroundImages"))));

    Select(dialog, {"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    EXPECT_EQ(dialog->ControlText(fr::kStatus), "");
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun));

    // The folder no longer holds one of them: it is named, and Run waits until it is back.
    const std::string bg2 = m_folder.Images() + "/bg2.png";
    std::filesystem::rename(bg2, m_folder.m_data.file("bg2.png"));
    dialog->OnTimer(FractionationAnalysisDlg::kFillListTimer);
    Select(dialog, {"a.png", "b.png", "c.png"});
    const std::string missing = "Background image bg2.png is not in the image folder: choose the background "
                                "images again with Select Background Images.";
    EXPECT_EQ(dialog->ControlText(fr::kStatus), missing);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(
        QString::fromStdString(ShotPath("FractionationAnalysisDlg-BackgroundImageMissing"))));
    std::filesystem::rename(m_folder.m_data.file("bg2.png"), bg2);
    dialog->OnTimer(FractionationAnalysisDlg::kFillListTimer);
    Select(dialog, {"a.png", "b.png", "c.png"});
    EXPECT_EQ(dialog->ControlText(fr::kStatus), "");
    ASSERT_TRUE(dialog->IsControlEnabled(fr::kRun));
    dialog->ControlAs<QPushButton>(fr::kRun)->click();
    dialog->WaitForRun();
    EXPECT_EQ(m_opened.size(), 1u) << ::testing::PrintToString(MessageTexts());

    // A restart: a new window takes the folder and the choices back from the settings, not the
    // background images, and says so.
    dialog->OnTimer(FractionationAnalysisDlg::kSaveTimer);
    m_window.reset();
    m_window = InstallFractionationToolWindow();
    dialog = Open();
    EXPECT_EQ(dialog->ControlText(fr::kDirectory), m_folder.Images());
    EXPECT_EQ(dialog->ControlText(fr::kProjectionParams), "Flat");
    dialog->OnTimer(FractionationAnalysisDlg::kFillListTimer);
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    Select(dialog, {"a.png", "b.png", "c.png"});
    EXPECT_TRUE(dialog->BackgroundNames().empty());
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noBackground);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
}

// Run and the status line follow the image folder as files come and go in it, with no click in the
// list: a chosen background image taken away disables Run and is named; put back, Run comes back.
// So does the whole folder, moved away and back.
TEST_F(FractionationDlgTest, RunFollowsTheFolderAsBackgroundImagesComeAndGo)
{
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    ASSERT_TRUE(Settled(dialog));
    Select(dialog, {"a.png", "b.png", "c.png"});
    ASSERT_TRUE(dialog->IsControlEnabled(fr::kRun));
    auto shows = [dialog](const std::string &reason) { return Shows(dialog, reason); };
    auto missing = [](const char *name) {
        return "Background image " + std::string(name) +
               " is not in the image folder: choose the background images again with Select Background "
               "Images.";
    };
    const struct
    {
        const char *name;
        std::string from, to; // what is moved away, and where to
        std::string reason;
    } cases[] = {
        {"a chosen image removed", m_folder.Images() + "/bg2.png", m_folder.m_data.file("bg2.png"),
         missing("bg2.png")},
        {"the first one removed", m_folder.Images() + "/bg1.png", m_folder.m_data.file("bg1.png"),
         missing("bg1.png")},
        {"the image folder moved away", m_folder.Images(), m_folder.m_data.file("moved"), missing("bg1.png")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::rename(c.from, c.to);
        EXPECT_TRUE(shows(c.reason)) << dialog->ControlText(fr::kStatus);
        std::filesystem::rename(c.to, c.from);
        EXPECT_TRUE(shows("")) << dialog->ControlText(fr::kStatus);
    }
    // The selection in the list is kept throughout: only the reason is looked at again.
    EXPECT_EQ(dialog->ControlAs<QListWidget>(fr::kFileList)->selectedItems().size(), 3);
}

// The capture log is looked for again as the folder changes: a log copied in after the folder was
// chosen enables Run, a broken one mended in place too, and one taken away again greys Run with the
// reason. These rechecks ask the user nothing: the status line says it. Choosing the same folder
// again with "..." reads its log again as well (where the folder's changes are not reported, that is
// the user's way) and, being the user's choice, names a missing log in a message box.
TEST_F(FractionationDlgTest, RunFollowsTheCaptureLogAsItComesAndGoes)
{
    const std::string log = m_folder.Images() + "/run.log";
    const std::string aside = m_folder.m_data.file("run.log");
    std::filesystem::rename(log, aside);
    const std::string noLog = "No log file found in image directory: " + m_folder.Images();
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    ASSERT_TRUE(Settled(dialog));
    Select(dialog, {"a.png", "b.png", "c.png"});
    ASSERT_EQ(dialog->ControlText(fr::kStatus), noLog);
    ASSERT_FALSE(dialog->IsControlEnabled(fr::kRun));
    m_ui->Clear();

    std::filesystem::copy_file(aside, log);
    EXPECT_TRUE(Shows(dialog, "")) << dialog->ControlText(fr::kStatus);
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kOpenLog));
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        dialog->grab().save(QString::fromStdString(ShotPath("FractionationAnalysisDlg-CaptureLogArrived"))));
    std::filesystem::remove(log);
    EXPECT_TRUE(Shows(dialog, noLog)) << dialog->ControlText(fr::kStatus);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kOpenLog));

    WriteFileBytes(log, "not a capture log\r\n");
    EXPECT_TRUE(Shows(dialog, std::string("Did not find expected header line in the log file: ") +
                                  kLogFileExpectedHeader))
        << dialog->ControlText(fr::kStatus);
    m_folder.WriteLog(FixtureLogRow("a.png", "10", "10") + FixtureLogRow("B.PNG", "20", "20") +
                      FixtureLogRow("c.png", "0", "0"));
    EXPECT_TRUE(Shows(dialog, "")) << dialog->ControlText(fr::kStatus);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});

    // The folder chosen again: its log is read again, whether or not the change was seen.
    std::filesystem::remove(log);
    ASSERT_TRUE(Shows(dialog, noLog));
    std::filesystem::copy_file(aside, log);
    m_ui->QueueAnswer(true, m_folder.Images());
    dialog->ControlAs<QPushButton>(fr::kBrowse)->click();
    ASSERT_TRUE(dialog->TimerActive(FractionationAnalysisDlg::kLoadLogTimer));
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    EXPECT_EQ(dialog->ControlText(fr::kStatus), "");
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    std::filesystem::remove(log);
    m_ui->QueueAnswer(true, m_folder.Images());
    dialog->ControlAs<QPushButton>(fr::kBrowse)->click();
    ASSERT_TRUE(dialog->TimerActive(FractionationAnalysisDlg::kLoadLogTimer));
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noLog);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{noLog});
    // The list and its selection stay as they were.
    EXPECT_EQ(dialog->ControlAs<QListWidget>(fr::kFileList)->selectedItems().size(), 3);
}

// The status line keeps its height whatever it says, so the image list does not move when a reason
// comes or goes and a click lands on the row aimed at. A reason longer than the line is cut and
// shown whole as its tooltip.
TEST_F(FractionationDlgTest, TheListStaysWhereItIsWhateverTheStatusLineSays)
{
    FractionationAnalysisDlg *dialog = OpenOnImages({"a.png"});
    dialog->show();
    auto *list = dialog->ControlAs<QListWidget>(fr::kFileList);
    auto listPlace = [dialog, list] {
        QCoreApplication::sendPostedEvents();
        dialog->layout()->activate();
        return QRect(list->mapTo(dialog, QPoint(0, 0)), list->size());
    };
    dialog->SetControlText(fr::kStatus, "");
    const QRect place = listPlace();
    const std::string longFolder(300, 'x');
    const std::string texts[] = {
        "Image 2 of 3",
        "You must select at least one file from the list.",
        "No background images chosen: select them in the list and press Select Background Images (the choice "
        "lasts until the program ends; it is not saved).",
        "Background image bg2.png is not in the image folder: choose the background images again with Select "
        "Background Images.",
        "No log file found in image directory: /data/" + longFolder + "/Images",
        "",
    };
    for (const std::string &text : texts) {
        dialog->SetControlText(fr::kStatus, text);
        EXPECT_EQ(listPlace(), place) << text;
        EXPECT_EQ(dialog->ControlText(fr::kStatus), text);
    }
    ChooseBackgrounds(dialog, {"a.png"});
    EXPECT_EQ(listPlace(), place);
    dialog->SetControlText(fr::kStatus,
                           "No background images chosen: select them in the list and press Select "
                           "Background Images (the choice lasts until the program ends; it is not "
                           "saved).");
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        dialog->grab().save(QString::fromStdString(ShotPath("FractionationAnalysisDlg-ReasonInPlace"))));
    auto *status = dialog->ControlAs<QLabel>(fr::kStatus);
    auto askTooltip = [status] {
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), status->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(status, &help);
    };
    askTooltip();
    EXPECT_FALSE(QToolTip::isVisible()) << "a reason that fits needs no tooltip";
    const std::string cut = "No log file found in image directory: /data/" + longFolder + "/Images";
    dialog->SetControlText(fr::kStatus, cut);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QString::fromStdString(ShotPath("FractionationAnalysisDlg-ReasonCut"))));
    askTooltip();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), cut);
    QToolTip::hideText();
}

// The window shows the run as ended (its controls back, Cancel too) before the report is handed to
// its application.
TEST_F(FractionationDlgTest, TheRunShowsAsEndedBeforeItsReportIsHandedOn)
{
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    struct Seen
    {
        bool cancel = false, directory = false, run = false;
        std::string status;
    };
    std::vector<Seen> seen;
    dialog->m_open_file = [&](const std::string &) {
        seen.push_back({dialog->IsControlEnabled(fr::kCancel), dialog->IsControlEnabled(fr::kDirectory),
                        dialog->IsControlEnabled(fr::kRun), dialog->ControlText(fr::kStatus)});
    };
    dialog->ControlAs<QPushButton>(fr::kRun)->click();
    dialog->WaitForRun();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].cancel);
    EXPECT_TRUE(seen[0].directory);
    EXPECT_TRUE(seen[0].run);
    EXPECT_EQ(seen[0].status, "");
}

// A recorded experiment keeps its capture log beside its Images folder, not in it. Run waits while
// the folder has no log a run could use, and the status line says why; a log that is there but
// cannot be opened is named.
TEST_F(FractionationDlgTest, RunWaitsForTheCaptureLogAndTheStatusLineSaysWhy)
{
    std::filesystem::rename(m_folder.Images() + "/run.log", m_folder.m_data.file("run.log"));
    const std::string noLog = "No log file found in image directory: " + m_folder.Images();
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{noLog});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noLog);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kPreview));
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        dialog->grab().save(QString::fromStdString(ShotPath("FractionationAnalysisDlg-NoCaptureLog"))));

    // An experiment's folder has a long name: the reason wraps in the window's width.
    const std::string experiment = m_folder.m_data.file("2026-12-12 Experiment 01 of the long series/Images");
    std::filesystem::create_directories(experiment);
    std::filesystem::copy_file(m_folder.Images() + "/a.png", experiment + "/a.png");
    FractionationAnalysisDlg *longer = OpenOnImages({"a.png"}, true, experiment);
    EXPECT_EQ(longer->ControlText(fr::kStatus), "No log file found in image directory: " + experiment);
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        longer->grab().save(QString::fromStdString(ShotPath("FractionationAnalysisDlg-NoCaptureLogLong"))));
    const int width = longer->minimumSizeHint().width();
    longer->SetControlText(fr::kStatus, "");
    EXPECT_EQ(longer->minimumSizeHint().width(), width) << "the reason does not widen the window";
    OpenOnImages({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noLog);

    // Should Run be reached all the same, it names the cause and starts nothing.
    m_ui->Clear();
    dialog->OnRun();
    EXPECT_FALSE(dialog->RunActive());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{noLog});

    // A log that is there but is no file that can be read (here a FIFO) is named.
    const std::string fifo = m_folder.Images() + "/run.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable =
        "Unable to open log file for reading, make sure that it is not open in Excel: " + fifo;
    m_ui->Clear();
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{unreadable});
    EXPECT_EQ(dialog->ControlText(fr::kStatus), unreadable);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    m_ui->Clear();
    dialog->OnRun();
    EXPECT_FALSE(dialog->RunActive());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{unreadable});

    // With the log in place Run is enabled and the reason gone.
    std::filesystem::remove(fifo);
    std::filesystem::rename(m_folder.m_data.file("run.log"), fifo);
    m_ui->Clear();
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    EXPECT_TRUE(m_ui->Messages().empty()) << MessageTexts().front();
    EXPECT_EQ(dialog->ControlText(fr::kStatus), "");
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun));
    dialog->ControlAs<QPushButton>(fr::kRun)->click();
    dialog->WaitForRun();
    EXPECT_EQ(m_opened.size(), 1u) << ::testing::PrintToString(MessageTexts());
}

// A pasted folder often brings blanks around it: the folder is used without them everywhere, so
// the report is written into the folder itself. A folder that is not there is refused before the
// run starts.
TEST_F(FractionationDlgTest, TheFolderIsUsedWithoutTheBlanksAroundIt)
{
    FractionationAnalysisDlg *dialog =
        OpenOnImages({"bg1.png", "bg2.png"}, true, " \t" + m_folder.Images() + " ");
    EXPECT_TRUE(m_ui->Messages().empty()) << MessageTexts().front();
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    EXPECT_TRUE(dialog->LoadImageFolderCalibration());
    ASSERT_TRUE(dialog->IsControlEnabled(fr::kRun));
    dialog->ControlAs<QPushButton>(fr::kRun)->click();
    dialog->WaitForRun();
    EXPECT_TRUE(m_ui->Messages().empty()) << MessageTexts().front();
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0].rfind(m_folder.Images() + "/FractionationAnalysis_", 0), 0u) << m_opened[0];
    EXPECT_EQ(m_folder.Reports(), m_opened);
    EXPECT_THAT(ReadFileBytes(m_opened[0]), HasSubstr("image_dir\t" + m_folder.Images() + "/\r\n"));

    const std::string gone = m_folder.m_data.file("gone");
    dialog->SetControlText(fr::kDirectory, gone + " ");
    m_ui->Clear();
    dialog->OnRun();
    EXPECT_FALSE(dialog->RunActive());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Image directory does not exist: " + gone});
    EXPECT_THAT(ErrorLog(), HasSubstr("Image directory does not exist: " + gone));
    EXPECT_EQ(m_folder.Reports().size(), 1u);
}

// A report the desktop cannot open is still written, and the user is told where it is.
TEST_F(FractionationDlgTest, AReportThatCannotBeOpenedIsNamedToTheUser)
{
    ScopedFailingDesktop desktop;
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"}, false);
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    dialog->ControlAs<QPushButton>(fr::kRun)->click();
    dialog->WaitForRun();
    ASSERT_TRUE(WaitForBackgroundOpenings(60000));
    ASSERT_EQ(m_folder.Reports().size(), 1u);
    const std::string report = m_folder.Reports()[0];
    EXPECT_EQ(desktop->DesktopOpened(), std::vector<std::string>{report});
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{UnopenedFileMessage(report)});
    EXPECT_THAT(ErrorLog(), HasSubstr("xdg-open could not open " + report));

    // Open LOG File says the same of the capture log.
    m_ui->Clear();
    dialog->ControlAs<QPushButton>(fr::kOpenLog)->click();
    ASSERT_TRUE(WaitForBackgroundOpenings(60000));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{UnopenedFileMessage(m_folder.Images() + "/run.log")});
}

TEST_F(FractionationDlgTest, BackgroundChoiceSwitchesRunAndPreview)
{
    FractionationAnalysisDlg *dialog = OpenOnImages({});
    dialog->OnSelectBackgroundImages();
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, "You must select at least one file from the list.");
    EXPECT_EQ(m_ui->Messages()[0].flags, uint32_t(platform::ui::MbOk));

    Select(dialog, {"bg1.png", "bg2.png", "a.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    EXPECT_EQ(dialog->BackgroundNames(), (std::vector<std::string>{"bg1.png", "bg2.png"}));
    EXPECT_EQ(dialog->ControlText(fr::kBackgroundCount), "2");
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kPreview));

    ChooseBackgrounds(dialog, {"bg1.png"}, false); // Cancel keeps the choice
    EXPECT_EQ(dialog->ControlText(fr::kBackgroundCount), "2");
    ChooseBackgrounds(dialog, {}); // OK with nothing chosen
    EXPECT_EQ(dialog->ControlText(fr::kBackgroundCount), "0");
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kPreview));
}

TEST_F(FractionationDlgTest, RunWritesTheReportAndSurvivesReloadsMeanwhile)
{
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    m_ui->Clear();

    dialog->ControlAs<QPushButton>(fr::kRun)->click();
    for (int id : {fr::kDirectory, fr::kBrowse, fr::kProjectionParams, fr::kRoi, fr::kFilter, fr::kFileList,
                   fr::kSelectBackground, fr::kRun, fr::kCancel})
        EXPECT_FALSE(dialog->IsControlEnabled(id)) << id;
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kBrightField));
    // A reload timer that fires while the run goes empties and refills the tool's records; the
    // run reads its own copy. At least one reload comes, however soon the run ends.
    std::filesystem::remove(m_folder.Images() + "/run.log");
    do
        dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    while (dialog->RunActive());
    dialog->WaitForRun();

    ASSERT_EQ(m_opened.size(), 1u) << ::testing::PrintToString(MessageTexts());
    const std::string report = ReadFileBytes(m_opened.front());
    EXPECT_NEAR(std::atof(ReportValue(report, "total_fraction_cells_to_the_top").c_str()), 0.6, 0.01);
    // The folder has lost its log meanwhile: the controls come back, Run waits for a log, and the
    // status line says why.
    const std::string noLog = "No log file found in image directory: " + m_folder.Images();
    EXPECT_EQ(dialog->ControlText(fr::kStatus), noLog);
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun));
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kDirectory));
    for (const std::string &text : MessageTexts())
        EXPECT_EQ(text, noLog);
    m_folder.WriteLog(FixtureLogRow("a.png", "10", "10"));
    dialog->OnTimer(FractionationAnalysisDlg::kLoadLogTimer);
    EXPECT_EQ(dialog->ControlText(fr::kStatus), "");
    EXPECT_TRUE(dialog->IsControlEnabled(fr::kRun));
}

// Enter in the Filter field presses Run, the default button, as a click does; the window stays.
// While Run is disabled (no background images yet) Enter does nothing.
TEST_F(FractionationDlgTest, EnterInTheFilterFieldRunsAsTheRunButtonDoes)
{
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    auto *filter = dialog->ControlAs<QLineEdit>(fr::kFilter);
    filter->setFocus();
    ASSERT_FALSE(dialog->IsControlEnabled(fr::kRun));
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->RunActive());

    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    ASSERT_TRUE(dialog->IsControlEnabled(fr::kRun));
    m_ui->Clear();
    filter->setFocus();
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->IsControlEnabled(fr::kRun)) << "the run has started";
    EXPECT_TRUE(RunEventLoopUntil([&] { return dialog->IsControlEnabled(fr::kRun); }));
    dialog->WaitForRun();
    EXPECT_EQ(m_opened.size(), 1u) << ::testing::PrintToString(MessageTexts());
}

TEST_F(FractionationDlgTest, ImageMissingFromTheLogGivesAPartialReport)
{
    m_folder.WriteLog(FixtureLogRow("a.png", "10", "10") + FixtureLogRow("c.png", "10", "10"));
    FractionationAnalysisDlg *dialog = OpenOnImages({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png", "c.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    m_ui->Clear();
    dialog->OnRun();
    dialog->WaitForRun();

    const std::string missing = "Missing log file data for image: " + m_folder.Images() + "/b.png";
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{missing});
    ASSERT_EQ(m_opened.size(), 1u);
    const std::string report = ReadFileBytes(m_opened.front());
    EXPECT_THAT(report, HasSubstr("partial_report\tstopped at image 2 of 3"));
    EXPECT_THAT(report, HasSubstr("failed_image\tb.png\t" + missing));
    EXPECT_THAT(ErrorLog(), HasSubstr(missing));
}

TEST_F(FractionationDlgTest, CalibrationLinesOfTheImageFolder)
{
    FractionationAnalysisDlg *dialog = Open();
    const std::string sub = m_folder.Images() + "/sub";
    std::filesystem::create_directories(sub);
    // A folder without a settings file of its own uses its parent's.
    dialog->SetControlText(fr::kDirectory, sub);
    ASSERT_TRUE(dialog->LoadImageFolderCalibration());
    int32_t lines[4] = {0, 0, 0, 0};
    Fractionation().GetCalibrationLines(lines);
    EXPECT_EQ(std::vector<int32_t>(lines, lines + 4), (std::vector<int32_t>{100, 299, 80, 320}));

    const std::string settings = m_folder.Images() + "/ExperimentSettings.ini";
    const struct
    {
        const char *line;
        const char *section;
        const char *key;
        int32_t index;
    } cases[] = {
        {"lowerchannel", "Cartridge", "CartridgeLowerChannel", 1},
        {"UPPERCHANNEL", "Cartridge", "CartridgeUpperChannel", 0},
        {"UpperMagnet", "CalibrationSettings", "UpperMagnet", 2},
        {"lowermagnet", "CalibrationSettings", "LowerMagnet", 3}, // an existing key keeps its spelling
    };
    int32_t row = 120;
    for (const auto &c : cases) {
        ++row;
        EXPECT_TRUE(Fractionation().SaveCalibrationLine(c.line, row)) << c.line;
        EXPECT_THAT(ReadFileBytes(settings), HasSubstr(std::string(c.key) + "=" + std::to_string(row)))
            << c.line;
        Fractionation().GetCalibrationLines(lines);
        EXPECT_EQ(lines[c.index], row) << c.line;
    }
    EXPECT_FALSE(Fractionation().SaveCalibrationLine("Meniscus", 5));
    // A write that fails is reported as failed.
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Rename);
    EXPECT_FALSE(Fractionation().SaveCalibrationLine("UpperMagnet", 7));
    platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);
    EXPECT_THAT(ReadFileBytes(settings), ::testing::Not(HasSubstr("UpperMagnet=7")));

    // A folder without any settings file: the timer says so; a missing folder is silent.
    const std::string bare = m_folder.m_data.file("bare");
    std::filesystem::create_directories(bare);
    dialog->SetControlText(fr::kDirectory, bare);
    m_ui->Clear();
    dialog->OnTimer(FractionationAnalysisDlg::kCalibrationTimer);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"There is no ExperimentSettings.ini file here: " + bare});
    EXPECT_FALSE(Fractionation().SaveCalibrationLine("UpperMagnet", 9));
    dialog->SetControlText(fr::kDirectory, bare + "/missing");
    m_ui->Clear();
    dialog->OnTimer(FractionationAnalysisDlg::kCalibrationTimer);
    EXPECT_TRUE(m_ui->Messages().empty());
}

TEST_F(FractionationDlgTest, RendererReadsTheParametersWhileTheToolIsVisible)
{
    FractionationAnalysisDlg *dialog = Open();
    ProjectionAnalysisParams params;
    EString error;
    dialog->SetControlText(fr::kDirectory, m_folder.Images());
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    ASSERT_TRUE(Fractionation().LoadRunParams(params, error)) << error.c_str();
    EXPECT_EQ(params.PixelsPerMM, 100.0);
    EXPECT_EQ(params.UpperChannel, 100);
    EXPECT_EQ(params.LowerChannel, 299);
    EXPECT_EQ(params.SmoothingWindowMicrons, 0.0);
    dialog->SetControlText(fr::kProjectionParams, "");
    EXPECT_FALSE(Fractionation().LoadRunParams(params, error));
    EXPECT_STREQ(error.c_str(), "You must choose a projection parameters file.");
}

// The other tools keep answering beside this one, and showing this tool hides the projection tool.
class ToolsWithProjectionWindow : public StubRoiLookup, public StubProjectionToolWindow
{
  public:
    ModelessWindow &Window() override { return projection; }
    CallLog log;
    RecordingWindow projection{"ProjectionAnalysisTool", log};
};

TEST_F(FractionationDlgTest, ShowingTheToolHidesTheProjectionTool)
{
    auto below = std::make_shared<ToolsWithProjectionWindow>();
    below->rois["Channel"] = ImageRect{10, 50, 49, 349};
    m_window.reset();
    InstallRoiLookup(below);
    InstallProjectionToolWindow(below);
    m_window = InstallFractionationToolWindow();
    ASSERT_TRUE(ProjectionTool().Window().Create(true));
    FractionationAnalysisDlg *dialog = Open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(below->projection.IsVisible());
    EXPECT_EQ(below->log, (CallLog{"ProjectionAnalysisTool.Create", "ProjectionAnalysisTool.Hide"}));
    int32_t rect[4] = {0, 0, 0, 0};
    EString error;
    EXPECT_TRUE(Rois().FindRoiByName("Channel", rect, error));
    EXPECT_EQ(rect[3], 349);
}

TEST_F(FractionationDlgTest, Screenshot)
{
    FractionationAnalysisDlg *dialog = OpenOnImages({"a.png", "b.png"});
    ChooseBackgrounds(dialog, {"a.png"});
    dialog->SetControlText(fr::kProjectionParams, "Flat");
    dialog->SetControlText(fr::kRoi, "Channel");
    dialog->SetControlText(fr::kStatus, "Image 2 of 3");
    QWidget area;
    area.resize(300, dialog->height());
    WriteScreenshotBeside(&area, dialog, "FractionationAnalysisDlg");
}

} // namespace
} // namespace vantelis::test
