#include "tools/projection/gui/ProjectionAnalysisTool.h"
#include "tools/gui/FolderToolSelection.h"

#include "QueuedFakeUi.h"
#include "Screenshot.h"
#include "support/gui/EventLoop.h"
#include "tools/ProjectionBatchFixture.h"

#include "Ostravo/LogError.h"
#include "app/ToolServices.h"
#include "app/gui/ImageView.h"
#include "platform/Files.h"
#include "platform/Ui.h"
#include "support/SourcePaths.h"
#include "tools/RoiListLookup.h"
#include "tools/gui/FractionationToolWindows.h"
#include "tools/projection/gui/ProjectionAnalysisDlg.h"
#include "tools/projection/gui/ProjectionAnalysisDlgOwner.h"
#include "tools/projection/gui/ProjectionAnalysisToolOwner.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace vantelis::test {
namespace {

namespace pt = projection_tool_id;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ProjectionAnalysisToolTest : public ::testing::Test
{
  protected:
    ProjectionAnalysisToolTest()
    {
        SetLogDataDirectory(m_folder.m_data.str().c_str());
        m_previousUi = platform::ui::SetUi(m_ui);
        InstallRoiLookup(std::make_shared<RoiListLookup>());
        m_fractionation = InstallFractionationToolWindow();
        m_params = InstallProjectionAnalysisDlgOwner();
        m_window = InstallProjectionAnalysisToolOwner();
    }
    ~ProjectionAnalysisToolTest() override
    {
        if (m_window && m_window->Dialog())
            m_window->Dialog()->WaitForRun();
        RunEventLoopUntil([] { return true; });
        m_window.reset();
        m_params.reset();
        m_fractionation.reset();
        RemoveToolServices();
        platform::ui::SetUi(m_previousUi);
        SetLogDataDirectory("");
    }

    ProjectionAnalysisTool *Open()
    {
        EXPECT_TRUE(ProjectionTool().Window().Create(true));
        ProjectionAnalysisTool *dialog = m_window->Dialog();
        dialog->m_open_summary = [this](const std::string &path) {
            std::lock_guard<std::mutex> lock(m_openedMutex);
            m_opened.push_back(path);
        };
        return dialog;
    }

    // The folder typed (the image folder unless given), its list filled, the images selected, inputs
    // that pass every check.
    ProjectionAnalysisTool *OpenReady(const std::vector<std::string> &selected, const std::string &typed = "")
    {
        ProjectionAnalysisTool *dialog = Open();
        dialog->SetControlText(pt::kDirectory, typed.empty() ? m_folder.Images() : typed);
        dialog->OnTimer(ProjectionAnalysisTool::kFillListTimer);
        dialog->SetControlText(pt::kParams, "Band");
        dialog->SetControlText(pt::kLPCurve, "Medium");
        dialog->SetControlText(pt::kGdConc, "25");
        dialog->SetControlText(pt::kRoi, "Lane");
        Select(dialog, selected);
        return dialog;
    }

    static void Select(ProjectionAnalysisTool *dialog, const std::vector<std::string> &names)
    {
        SelectListedImages(dialog, pt::kFileList, names);
    }

    static void ChooseBackgrounds(ProjectionAnalysisTool *dialog, std::vector<std::string> names,
                                  bool ok = true)
    {
        ChooseBackgroundImages(dialog, std::move(names), ok);
    }

    std::vector<FakeUi::Message> Messages() const { return m_ui->Messages(); }

    std::string ErrorLog() const
    {
        std::string text;
        for (const auto &entry : std::filesystem::directory_iterator(m_folder.m_data.file("LOG")))
            text += ReadFileBytes(entry.path().string());
        return text;
    }

    std::string Setting(const char *key) const
    {
        char buffer[256] = {0};
        Ostravo::E_GetPrivateProfileString("ProjectionAnalysisTool", key, "<missing>", buffer, sizeof(buffer),
                                           theApp.m_ini_path.c_str());
        return buffer;
    }

    bool WaitForEnd(ProjectionAnalysisTool *dialog)
    {
        return RunEventLoopUntil(
            [dialog] { return !dialog->RunActive() && !dialog->IsControlEnabled(pt::kStop); });
    }

    ProjectionBatchFolder m_folder;
    std::shared_ptr<QueuedFakeUi> m_ui = std::make_shared<QueuedFakeUi>();
    std::shared_ptr<platform::ui::UserInterface> m_previousUi;
    std::shared_ptr<FractionationToolWindow> m_fractionation;
    std::shared_ptr<ProjectionAnalysisDlgOwner> m_params;
    std::shared_ptr<ProjectionAnalysisToolOwner> m_window;
    std::mutex m_openedMutex;
    std::vector<std::string> m_opened;
};

TEST_F(ProjectionAnalysisToolTest, SettingsAreReadIntoTheControlsAndWrittenBack)
{
    WriteFileBytes(theApp.m_ini_path,
                   ReadFileBytes(theApp.m_ini_path) +
                       "[ProjectionAnalysisTool]\r\nDirectory=" + m_folder.Images() +
                       "\r\nProjectionAnalysisParams=Band\r\nROI=Lane\r\nLPCurve=Medium\r\n"
                       "OpenSummary=true\r\nGd_conc=12.5\r\n");
    ProjectionAnalysisTool *dialog = Open();
    EXPECT_EQ(dialog->ControlText(pt::kDirectory), m_folder.Images());
    EXPECT_EQ(dialog->ControlText(pt::kParams), "Band");
    EXPECT_EQ(dialog->ControlText(pt::kRoi), "Lane");
    EXPECT_EQ(dialog->ControlText(pt::kFilter), "*.png");
    EXPECT_EQ(dialog->ControlText(pt::kLPCurve), "Medium");
    EXPECT_EQ(dialog->ControlText(pt::kGdConc), "12.5");
    EXPECT_TRUE(dialog->IsChecked(pt::kOpenSummary));
    EXPECT_FALSE(dialog->IsControlEnabled(pt::kStop));

    // A value other than TRUE or FALSE leaves the box as it is.
    Ostravo::E_WritePrivateProfileString("ProjectionAnalysisTool", "OpenSummary", "maybe",
                                         theApp.m_ini_path.c_str());
    dialog->LoadSettings();
    EXPECT_TRUE(dialog->IsChecked(pt::kOpenSummary));

    // A change saves a second later, the box as TRUE or FALSE.
    dialog->SetChecked(pt::kOpenSummary, false);
    dialog->SetControlText(pt::kGdConc, "7");
    EXPECT_EQ(dialog->TimerInterval(ProjectionAnalysisTool::kSaveTimer), 1000);
    dialog->OnTimer(ProjectionAnalysisTool::kSaveTimer);
    EXPECT_EQ(Setting("Gd_conc"), "7");
    EXPECT_EQ(Setting("OpenSummary"), "FALSE");
    EXPECT_EQ(Setting("Filter"), "*.png");

    // The set lists cut each name at its first dot.
    WriteFileBytes(m_folder.m_data.file("LIB/Wide.v2.PA_params"), "[RightSideProjection]\r\n");
    dialog->OnDropDownParams();
    auto *params = dialog->ControlAs<QComboBox>(pt::kParams);
    ASSERT_EQ(params->count(), 2);
    EXPECT_EQ(params->itemText(0).toStdString(), "Band");
    EXPECT_EQ(params->itemText(1).toStdString(), "Wide");
    EXPECT_EQ(dialog->ControlText(pt::kParams), "Band");
    dialog->OnDropDownLPCurve();
    EXPECT_EQ(dialog->ControlAs<QComboBox>(pt::kLPCurve)->count(), 1);
    dialog->OnDropDownRoi();
    EXPECT_EQ(dialog->ControlAs<QComboBox>(pt::kRoi)->itemText(0).toStdString(), "Lane");
}

// Run checks its inputs in order; each refusal names what is wrong and starts nothing.
TEST_F(ProjectionAnalysisToolTest, RunRefusesIncompleteInputs)
{
    const std::string missingSet = platform::NormalizePath(m_folder.m_data.file("LIB/Gone.pa_params"));
    struct Case
    {
        const char *what;
        int control;
        std::string text;
        std::string message;
    } cases[] = {
        {"no set", pt::kParams, "", "You must select a projection params file from the drop down."},
        {"missing set file", pt::kParams, "Gone", "Missing file: " + missingSet},
        {"set name leaving LIB", pt::kParams, "../Band", ""},
        {"no LP curve", pt::kLPCurve, "", "You must select an lp curve file the drop down."},
        {"Gd at the lower bound", pt::kGdConc, "0.001", "Gd_conc must be between 0.001 and 1000 mM"},
        {"Gd at the upper bound", pt::kGdConc, "1000", "Gd_conc must be between 0.001 and 1000 mM"},
        {"Gd not a number", pt::kGdConc, "abc", "Gd_conc must be between 0.001 and 1000 mM"},
        {"missing LP curve file", pt::kLPCurve, "Other", "Missing file: "},
        {"no ROI", pt::kRoi, "", "You must select a roi from the drop down."},
        {"unknown ROI", pt::kRoi, "Lake", "There is not ROI with name: Lake"},
    };
    for (const Case &c : cases) {
        ProjectionAnalysisTool *dialog = OpenReady({"a.png"});
        dialog->SetControlText(c.control, c.text);
        m_ui->Clear();
        const size_t logSize = ErrorLog().size();
        dialog->OnRun();
        ASSERT_EQ(Messages().size(), 1u) << c.what;
        EXPECT_THAT(Messages()[0].text, HasSubstr(c.message)) << c.what;
        EXPECT_EQ(Messages()[0].flags & platform::ui::MbIconError, platform::ui::MbIconError) << c.what;
        const std::string text = Messages()[0].text;
        EXPECT_THAT(ErrorLog().substr(logSize), HasSubstr(text.substr(0, text.find('\n')))) << c.what;
        EXPECT_FALSE(dialog->RunActive()) << c.what;
        EXPECT_TRUE(dialog->IsControlEnabled(pt::kDirectory)) << c.what;
    }
    EXPECT_TRUE(m_folder.RunFolders().empty());

    // Gd just inside the bounds passes its check: the run goes on to the missing backgrounds.
    for (const char *gd : {"0.0011", "999.9"}) {
        ProjectionAnalysisTool *dialog = OpenReady({"a.png"});
        dialog->SetControlText(pt::kGdConc, gd);
        m_ui->Clear();
        dialog->OnRun();
        ASSERT_TRUE(WaitForEnd(dialog)) << gd;
        ASSERT_EQ(Messages().size(), 1u) << gd;
        EXPECT_EQ(Messages()[0].text, "Must select one or more backgroud images.") << gd;
    }

    // Nothing selected: a plain message, not logged.
    ProjectionAnalysisTool *dialog = OpenReady({});
    m_ui->Clear();
    const std::string logBefore = ErrorLog();
    dialog->OnRun();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "You must select at least one image.");
    EXPECT_EQ(Messages()[0].flags, platform::ui::MbOk);
    EXPECT_EQ(ErrorLog(), logBefore);
}

// Every error box says what failed and names the file, and the error log gets the same line: a
// main settings file without an ROI list, an image folder without its experiment settings file.
TEST_F(ProjectionAnalysisToolTest, EveryErrorBoxSaysWhatFailedAndNamesTheFile)
{
    // The same images in a folder with accents and blanks in its name.
    const std::string accented = m_folder.m_data.file("Proben M\xC3\xBCller \xC3\xA9t\xC3\xA9");
    std::filesystem::create_directories(accented);
    for (const char *name : {"bg1.png", "bg2.png", "a.png"})
        std::filesystem::copy_file(m_folder.Images() + "/" + name, accented + "/" + name);
    struct Case
    {
        const char *what;
        std::string folder; // typed into the folder field; the image folder when empty
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {"no experiment settings", "", [this] { std::filesystem::remove(m_folder.SettingsFile()); },
         "Missing file: " + m_folder.SettingsFile() + " (nor in the folder above it)"},
        {"no experiment settings, accented folder", accented, [] {},
         "Missing file: " + accented + "/ExperimentSettings.ini (nor in the folder above it)"},
        {"no ROI list", "", [] { WriteFileBytes(theApp.m_ini_path, "[Other]\r\nx=1\r\n"); },
         "Unable to read the ROI list (section [ROI]) from file: " + theApp.m_ini_path},
    };
    for (const Case &c : cases) {
        ProjectionAnalysisTool *dialog = OpenReady({"bg1.png", "bg2.png"}, c.folder);
        ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
        Select(dialog, {"a.png"});
        c.arrange();
        m_ui->Clear();
        const size_t logSize = ErrorLog().size();
        dialog->OnRun();
        ASSERT_TRUE(WaitForEnd(dialog)) << c.what;
        ASSERT_EQ(Messages().size(), 1u) << c.what;
        EXPECT_EQ(Messages()[0].text, c.message) << c.what;
        EXPECT_EQ(Messages()[0].flags & platform::ui::MbIconError, platform::ui::MbIconError) << c.what;
        EXPECT_THAT(ErrorLog().substr(logSize), HasSubstr(c.message)) << c.what;
    }
    EXPECT_TRUE(m_folder.RunFolders().empty());
}

// With no folder chosen the list shows nothing, not the PNG files of the program's working folder;
// a Run while the list still shows the files of a folder whose name was just cleared asks for a
// folder and starts nothing.
TEST_F(ProjectionAnalysisToolTest, WithNoFolderChosenNothingIsListedNorRun)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_folder.Images());
    ProjectionAnalysisTool *dialog = Open();
    for (const char *folder : {"", " \t"}) {
        dialog->SetControlText(pt::kDirectory, folder);
        dialog->OnTimer(ProjectionAnalysisTool::kFillListTimer);
        EXPECT_EQ(dialog->ControlAs<QListWidget>(pt::kFileList)->count(), 0) << '"' << folder << '"';
    }
    EXPECT_TRUE(dialog->grab().save(QString::fromStdString(ShotPath("projection_tool_no_folder"))));

    dialog = OpenReady({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png"});
    dialog->SetControlText(pt::kDirectory, "");
    m_ui->Clear();
    dialog->OnRun();
    ASSERT_TRUE(WaitForEnd(dialog));
    std::filesystem::current_path(previous);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "No image directory is chosen: choose the folder of the images first.");
    EXPECT_TRUE(m_folder.RunFolders().empty());
}

// On a fresh installation the shipped example curve is the one set the tool lists: it opens, and
// Run accepts it.
TEST_F(ProjectionAnalysisToolTest, ShippedExampleCurveIsListedOpenedAndLoaded)
{
    std::filesystem::remove(m_folder.m_data.file("LIB/Medium.LP_curve_params"));
    const std::string shipped = vantelis::test::SourceDir() + "/res/data/LIB";
    for (const platform::DirEntry &entry : platform::ListFolder(shipped, "*.LP_curve_params"))
        std::filesystem::copy_file(shipped + "/" + entry.name, m_folder.m_data.file("LIB/" + entry.name));
    ProjectionAnalysisTool *dialog = OpenReady({"a.png"});
    dialog->OnDropDownLPCurve();
    auto *curves = dialog->ControlAs<QComboBox>(pt::kLPCurve);
    ASSERT_EQ(curves->count(), 1);
    EXPECT_EQ(curves->itemText(0).toStdString(), "Example");

    dialog->SetControlText(pt::kLPCurve, "Example");
    std::string opened;
    dialog->m_open_text = [&opened](const std::string &path) { opened = path; };
    dialog->OnOpenLPCurve();
    EXPECT_TRUE(platform::FileExists(opened)) << opened;

    // The curve loads: the run goes on to the next check, the missing backgrounds.
    m_ui->Clear();
    dialog->OnRun();
    ASSERT_TRUE(WaitForEnd(dialog));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "Must select one or more backgroud images.");
}

TEST_F(ProjectionAnalysisToolTest, BackgroundChoiceSetsTheCountAndTheRunButtons)
{
    ProjectionAnalysisTool *dialog = OpenReady({});
    m_ui->Clear();
    dialog->OnSelectBackgroundImages();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "You must select at least one file from the list.");

    Select(dialog, {"a.png", "bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg2.png", "bg1.png"});
    EXPECT_THAT(dialog->BackgroundNames(), ElementsAre("bg1.png", "bg2.png"));
    EXPECT_EQ(dialog->ControlText(pt::kBackgroundCount), "2");
    std::vector<std::string> paths;
    EXPECT_EQ(dialog->GetBackgroundImages(paths), 2);
    EXPECT_EQ(paths[0], m_folder.Images() + "/bg1.png");

    // Cancelled: nothing changes. OK with none ticked: no run, no preview.
    ChooseBackgrounds(dialog, {}, false);
    EXPECT_EQ(dialog->ControlText(pt::kBackgroundCount), "2");
    ChooseBackgrounds(dialog, {});
    EXPECT_EQ(dialog->ControlText(pt::kBackgroundCount), "0");
    EXPECT_FALSE(dialog->IsControlEnabled(pt::kRun));
    EXPECT_FALSE(dialog->IsControlEnabled(pt::kPreview));
}

TEST_F(ProjectionAnalysisToolTest, RunAnalysesTheSelectionOnAWorkerAndGivesTheControlsBack)
{
    ProjectionAnalysisTool *dialog = OpenReady({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png"});
    dialog->SetChecked(pt::kOpenSummary, true);
    m_ui->Clear();
    dialog->OnRun();
    // Every input the worker reads is held still, the background choice included.
    for (int id : {pt::kDirectory, pt::kFileList, pt::kParams, pt::kRoi, pt::kLPCurve, pt::kGdConc,
                   pt::kOpenSummary, pt::kSelectBackground, pt::kRun})
        EXPECT_FALSE(dialog->IsControlEnabled(id)) << id;
    EXPECT_TRUE(dialog->IsControlEnabled(pt::kStop));
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_TRUE(Messages().empty()) << Messages()[0].text;
    for (int id : {pt::kDirectory, pt::kFileList, pt::kParams, pt::kRoi, pt::kLPCurve, pt::kGdConc,
                   pt::kOpenSummary, pt::kSelectBackground, pt::kRun})
        EXPECT_TRUE(dialog->IsControlEnabled(id)) << id;
    EXPECT_EQ(dialog->ControlText(pt::kStatus), "");
    EXPECT_EQ(dialog->CaptureLogPath(), m_folder.Images() + "/20240315-0930-05.log");

    const std::vector<std::string> runs = m_folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    for (const char *file : {"a.Analysis.txt", "a.[vert_proj].txt", "a.[horz_proj].txt"})
        EXPECT_TRUE(platform::FileExists(runs[0] + "/" + file)) << file;
    std::lock_guard<std::mutex> lock(m_openedMutex);
    EXPECT_THAT(m_opened, ElementsAre(runs[0] + "/a.Analysis.txt"));
    // The tool's ROI replaced the set's region.
    EXPECT_THAT(ReadFileBytes(runs[0] + "/a.Analysis.txt"),
                HasSubstr("# ROI top\t400\r\n# ROI bottom\t599\r\n"));
}

// A pasted folder with blanks around it is used without them: the results and their header name the
// folder itself. A folder that is not there is refused before the run starts.
TEST_F(ProjectionAnalysisToolTest, TheFolderIsUsedWithoutTheBlanksAroundIt)
{
    ProjectionAnalysisTool *dialog = OpenReady({"bg1.png", "bg2.png"}, "  " + m_folder.Images() + " \t");
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png"});
    m_ui->Clear();
    dialog->OnRun();
    ASSERT_TRUE(WaitForEnd(dialog));
    EXPECT_TRUE(Messages().empty()) << Messages()[0].text;
    EXPECT_EQ(dialog->CaptureLogPath(), m_folder.Images() + "/20240315-0930-05.log");
    const std::vector<std::string> runs = m_folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rfind(m_folder.Images() + "/", 0), 0u) << runs[0];
    EXPECT_THAT(ReadFileBytes(runs[0] + "/a.Analysis.txt"),
                HasSubstr("#image_directory=" + m_folder.Images() + "\r\n"));

    const std::string gone = m_folder.m_data.file("gone");
    dialog->SetControlText(pt::kDirectory, gone);
    m_ui->Clear();
    dialog->OnRun();
    EXPECT_FALSE(dialog->RunActive());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "Image directory does not exist: " + gone);
    EXPECT_EQ(m_folder.RunFolders().size(), 1u);
}

// The program's exit takes the tool's window down while a run goes: the run is abandoned before its
// next image instead of keeping the exit waiting, writes no results, shows nothing (nobody is left
// to answer) and the error log says what was left unfinished.
TEST_F(ProjectionAnalysisToolTest, TheExitAbandonsARunningRunAndLogsWhatItLeftUnfinished)
{
    auto holding = std::make_shared<HoldingUi>();
    platform::ui::SetUi(holding);
    ProjectionAnalysisTool *dialog = OpenReady({"bg1.png", "bg2.png"});
    ChooseBackgrounds(dialog, {"bg1.png", "bg2.png"});
    Select(dialog, {"a.png", "b.png"});
    // The worker is held right after its second report, "1 of 2".
    holding->HoldAfterPost(2);
    dialog->OnRun();
    ASSERT_TRUE(RunEventLoopUntil([&] { return holding->Held(); }));
    // The worker goes on once the exit has abandoned the run (or, should it never, after a while).
    std::thread release([&] {
        for (int i = 0; i < 500 && !dialog->RunAbandoned(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holding->Release();
    });
    InstallProjectionToolWindow(nullptr);
    m_window.reset(); // the window goes, as at the program's exit
    release.join();
    platform::ui::SetUi(m_ui);

    EXPECT_TRUE(holding->Messages().empty());
    const std::vector<std::string> runs = m_folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    for (const char *file : {"a.Analysis.txt", "a.[vert_proj].txt", "a.[horz_proj].txt"})
        EXPECT_FALSE(platform::FileExists(runs[0] + "/" + file)) << file;
    EXPECT_THAT(ErrorLog(), HasSubstr("the projection run of " + m_folder.Images() +
                                      " was abandoned at the exit after 1 of 2 images"));
}

// A line placed in an image view while the tool is visible goes to the image folder's settings;
// while it is hidden the line is dropped.
TEST_F(ProjectionAnalysisToolTest, APlacedLineIsStoredInTheFoldersSettingsFile)
{
    ProjectionAnalysisTool *dialog = Open();
    dialog->SetControlText(pt::kDirectory, m_folder.Images());
    dialog->OnTimer(ProjectionAnalysisTool::kCalibrationTimer);
    int32_t lines[4] = {0, 0, 0, 0};
    ProjectionTool().GetCalibrationLines(lines);
    EXPECT_THAT(std::vector<int32_t>(lines, lines + 4), ElementsAre(-1, -1, 100, 900));

    struct Case
    {
        const char *line;
        const char *entry;
        int index;
    } cases[] = {{"UpperMagnet", "UpperMagnet=", 2},
                 {"lowermagnet", "LowerMagnet=", 3},
                 {"UpperChannel", "CartridgeUpperChannel=", 0},
                 {"LOWERCHANNEL", "CartridgeLowerChannel=", 1}};
    int32_t row = 300;
    for (const Case &c : cases) {
        ++row;
        EXPECT_TRUE(WriteCalibrationLineValue(c.line, row)) << c.line;
        EXPECT_THAT(ReadFileBytes(m_folder.SettingsFile()), HasSubstr(c.entry + std::to_string(row)))
            << c.line;
        ProjectionTool().GetCalibrationLines(lines);
        EXPECT_EQ(lines[c.index], row) << c.line;
    }
    EXPECT_FALSE(ProjectionTool().SaveCalibrationLine("Meniscus", 5));
    EXPECT_THAT(ReadFileBytes(m_folder.SettingsFile()), ::testing::Not(HasSubstr("Meniscus")));

    ProjectionTool().Window().Show(false);
    EXPECT_TRUE(WriteCalibrationLineValue("UpperMagnet", 77));
    EXPECT_THAT(ReadFileBytes(m_folder.SettingsFile()), ::testing::Not(HasSubstr("=77")));

    // A folder without settings: the calibration timer says so, and no line is stored.
    const std::string bare = m_folder.m_data.file("bare");
    std::filesystem::create_directories(bare);
    dialog->SetControlText(pt::kDirectory, bare);
    m_ui->Clear();
    dialog->OnTimer(ProjectionAnalysisTool::kCalibrationTimer);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "There is no ExperimentSettings.ini file here: " + bare);
    EXPECT_FALSE(ProjectionTool().SaveCalibrationLine("UpperMagnet", 9));
}

TEST_F(ProjectionAnalysisToolTest, ShowingTheToolHidesTheFractionationTool)
{
    ASSERT_TRUE(Fractionation().Window().Create(true));
    ProjectionAnalysisTool *dialog = Open();
    EXPECT_FALSE(Fractionation().Window().IsVisible());
    EXPECT_EQ(dialog->TimerInterval(ProjectionAnalysisTool::kShowRoiTimer), 100);
    Fractionation().Window().Show(true);
    EXPECT_FALSE(ProjectionTool().Window().IsVisible());
}

// The parameters dialog opened from the tool: the render thread reads its fields while the user
// types into them, and always gets one whole state of the fields.
TEST_F(ProjectionAnalysisToolTest, RenderThreadReadsTheParameterFieldsWhileTheyAreTyped)
{
    ProjectionAnalysisTool *dialog = Open();
    dialog->OnEditParams();
    ASSERT_TRUE(ProjectionParams().ParamsDialog().IsVisible());
    ProjectionAnalysisDlg *params = m_params->Params();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, untyped{0};
    std::thread reader([&] {
        while (!done.load() || reads.load() == 0) {
            ProjectionAnalysisParams read;
            if (!ProjectionParams().GetParamsFromControls(read))
                continue;
            ++reads;
            // The fields start at 2 peaks and 11 samples; every value typed below lies in these ranges.
            if (read.NumPeaksToFind < 1 || read.NumPeaksToFind > 9 || read.IntegrationSamples < 3 ||
                read.IntegrationSamples > 19 || read.IntegrationSamples % 2 == 0)
                ++untyped;
        }
    });
    for (int peaks = 1; peaks <= 9; ++peaks) {
        params->SetControlText(ProjectionAnalysisDlg::kNumPeaks, std::to_string(peaks));
        params->SetControlText(ProjectionAnalysisDlg::kSamples, std::to_string(2 * peaks + 1));
    }
    done = true;
    reader.join();
    ProjectionAnalysisParams last;
    ASSERT_TRUE(ProjectionParams().GetParamsFromControls(last));
    EXPECT_EQ(last.NumPeaksToFind, 9);
    EXPECT_EQ(last.IntegrationSamples, 19);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(untyped.load(), 0);
}

TEST_F(ProjectionAnalysisToolTest, Screenshot)
{
    ProjectionAnalysisTool *dialog = OpenReady({"a.png", "b.png"});
    ChooseBackgrounds(dialog, {"a.png"});
    dialog->SetControlText(pt::kStatus, "1 of 2");
    QWidget area;
    area.resize(300, dialog->height());
    WriteScreenshotBeside(&area, dialog, "ProjectionAnalysisTool");
}

} // namespace
} // namespace vantelis::test
