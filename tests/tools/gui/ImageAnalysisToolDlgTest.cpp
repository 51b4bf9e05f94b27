// The image-analysis tool window: its refusals, its Run button, a batch run over disc images with
// the parameter header and set copies, Stop between images, and its remembered fields.
#include "BatchToolFixture.h"
#include "Screenshot.h"

#include "Ostravo/OpenUsingDefaultApp.h"
#include "platform/Files.h"
#include "support/ServiceFakes.h"
#include "tools/gui/FillImageFileList.h"
#include "tools/gui/ImageAnalysisToolDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QWindow>
#include <gmock/gmock.h>

#include <filesystem>
#include <regex>

namespace vantelis::test {
namespace {

namespace ia = image_analysis_id;
using ::testing::HasSubstr;

// Builds on BatchToolFixture for the image folder, the settings writers, the fake GUI (m_gui) and
// the launcher record (m_launcher). The helpers below open the tool, fill its fields as a user
// would, click Run, wait for the run to end, and read back the run folder and its summary rows.
class ImageAnalysisToolTest : public BatchToolFixture
{
  protected:
    // Creates the modeless window only when it has none, so repeated calls within a test reach the
    // same dialog and keep the fields already typed into it.
    ImageAnalysisToolDlg &Tool()
    {
        ModelessWindow &window = AnalysisTools().ImageAnalysisTool();
        if (!window.HasWindow()) {
            EXPECT_TRUE(window.Create(true));
        }
        ImageAnalysisToolDlg *dialog = m_windows->ImageAnalysisDialog();
        EXPECT_NE(dialog, nullptr);
        return *dialog;
    }

    // Folder, filter and names as the user types them; the list is filled and the names are saved
    // (which sets the Run button).
    void Prepare(ImageAnalysisToolDlg &tool, const std::string &circular, const std::string &epi = "",
                 const std::string &lp = "", const std::string &gd = "")
    {
        tool.SetControlText(ia::kDirectory, ImageFolder());
        tool.SetControlText(ia::kFilter, "*.png");
        // Called after the folder and filter are set, so the list shows that folder's PNG images
        // for Select to pick from.
        FillImageFileList(&tool);
        tool.SetControlText(ia::kCircularSet, circular);
        tool.SetControlText(ia::kEpiSet, epi);
        tool.SetControlText(ia::kLPCurveSet, lp);
        tool.SetControlText(ia::kGdConc, gd);
        // Saving at once, instead of waiting for the save timer, updates the Run button for the
        // names just typed.
        tool.SaveSettings();
    }

    // QAbstractButton::click emits its signals before it returns, so the refusal checks right
    // after a click see their messages without running the event loop.
    void ClickRun(ImageAnalysisToolDlg &tool) { tool.ControlAs<QPushButton>(ia::kRun)->click(); }

    // Pumps events until the controls are back to idle, with Stop disabled and Run enabled;
    // callers assert the result, so a run that never ends fails the test instead of hanging it.
    bool RunEnded(ImageAnalysisToolDlg &tool)
    {
        return RunEventLoopUntil(
            [&] { return !tool.IsControlEnabled(ia::kStop) && tool.IsControlEnabled(ia::kRun); });
    }

    // The one run folder made in the image folder.
    std::string RunFolder()
    {
        // A refused Run makes no subfolder, so after a single run exactly one is expected. Any
        // other count fails here and returns an empty string, which callers assert against.
        const std::vector<std::string> folders = Subfolders(ImageFolder());
        EXPECT_EQ(folders.size(), 1u);
        if (folders.size() != 1)
            return std::string();
        // The run folder's name must be eight digits, four digits and two digits joined by
        // hyphens. The name that fails is streamed into the failure message.
        EXPECT_TRUE(std::regex_match(folders[0], std::regex(R"(\d{8}-\d{4}-\d{2})"))) << folders[0];
        return ImageFolder() + "/" + folders[0];
    }

    // The summary rows: image name -> count of cir_1.
    static std::vector<std::pair<std::string, std::string>> Rows(const std::vector<std::string> &lines)
    {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const std::string &line : lines) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                fields.push_back(line.substr(start, tab - start));
            fields.push_back(line.substr(start));
            // Keeps only lines with at least five fields whose first field is a name ending in
            // ".png", so '#' header lines and column titles drop out. For example,
            // "b.png\tx\ty\tz\t2" yields ("b.png", "2"). A bare ".png" is rejected by the size
            // check.
            if (fields.size() > 4 && fields[0].size() > 4 && fields[0].substr(fields[0].size() - 4) == ".png")
                rows.emplace_back(fields[0], fields[4]);
        }
        return rows;
    }
};

TEST_F(ImageAnalysisToolTest, RunRefusesAtTheFirstFaultAndAddsUpOnlyTheMagnetAndLPMessages)
{
    WriteThreeDiscImages();
    const std::string ini = theApp.m_ini_path;
    const std::string lib = m_dir.str() + "/LIB";
    // Calibration text whose magnets raise no complaint, so the cases about other faults show only
    // their own message.
    const std::string magnets = "[CalibrationSettings]\r\nUpperMagnet=60\r\nLowerMagnet=240\r\n";
    // In each case, "logged" says whether the message must also appear in the error log. Where
    // several faults exist, the expected text joins their messages with no separator. In the
    // two-magnet case, that is the upper-magnet message, the lower-magnet message and the Gd
    // message for the LP set.
    const struct
    {
        const char *what;
        bool select;
        const char *circular, *epi, *lp, *gd;
        std::string settings;
        std::string expected;
        bool logged;
    } cases[] = {
        {"no file selected", false, "Missing", "NoEpi", "", "", magnets,
         "You must select at least one file to process.", false},
        {"missing circular set, before the epi one", true, "Missing", "NoEpi", "", "", magnets,
         "Circular algo params file: " + lib + "/Missing.counting_params does not exist", true},
        {"circular name leading out of LIB", true, "../Plexorin", "", "", "", magnets,
         "Invalid name \"../Plexorin\": it holds a path separator.", true},
        {"missing epi set", true, "", "NoEpi", "", "", magnets,
         "Epi algo params file: " + lib + "/NoEpi.epi_counting_params does not exist", true},
        {"both magnets missing and no Gd for the LP set", true, "Discs", "", "Curve", "", "",
         ini + " - missing [CalibrationSettings] UpperMagnet=-10000 must be >= -3000" + ini +
             " - missing [CalibrationSettings] LowerMagnet=nnnGd_conc must be between 0.001 and 1000 mM",
         true},
        {"upper magnet out of range, Gd at its bound", true, "Discs", "", "Curve", "1000",
         "[CalibrationSettings]\r\nUpperMagnet=-3001\r\nLowerMagnet=240\r\n",
         ini + " - missing [CalibrationSettings] UpperMagnet=-3001 must be >= -3000" +
             "Gd_conc must be between 0.001 and 1000 mM",
         true},
        {"equal magnet rows", true, "Discs", "", "", "",
         "[CalibrationSettings]\r\nUpperMagnet=100\r\nLowerMagnet=100\r\n",
         ini + " - [CalibrationSettings] UpperMagnet and LowerMagnet must not be equal (both 100)", true},
    };
    ImageAnalysisToolDlg &tool = Tool();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Forgets the messages the fake GUI has recorded, so Shown() holds only this case's.
        m_gui->Clear();
        WriteSettings(c.settings);
        Prepare(tool, c.circular, c.epi, c.lp, c.gd);
        // An empty list is passed when a selection is wanted. A name that is not in the list is
        // passed when none is.
        Select(tool, c.select ? std::vector<std::string>{} : std::vector<std::string>{"none"});
        ClickRun(tool);
        EXPECT_EQ(Shown(), std::vector<std::string>{c.expected});
        // Checked both ways: for the no-selection case, the message must be absent from the log.
        EXPECT_EQ(ErrorLogText(m_dir.str()).find(c.expected) != std::string::npos, c.logged);
        // Nothing started.
        EXPECT_FALSE(tool.IsControlEnabled(ia::kStop));
        EXPECT_TRUE(tool.IsControlEnabled(ia::kDirectory));
        // A refusal makes no run folder.
        EXPECT_TRUE(Subfolders(ImageFolder()).empty());
    }

    // No set at all: Run is still enabled from the last save when the name is cleared.
    m_gui->Clear();
    WriteSettings(magnets);
    Prepare(tool, "Discs");
    Select(tool);
    // Cleared after the save, so Run stays enabled and the refusal comes from Run's own check of
    // the names.
    tool.SetControlText(ia::kCircularSet, "");
    ClickRun(tool);
    EXPECT_EQ(Shown(), std::vector<std::string>{"You must specify a circular and/or epi algo params file."});
    EXPECT_TRUE(Subfolders(ImageFolder()).empty());
}

TEST_F(ImageAnalysisToolTest, RunIsEnabledByACircularOrEpiSetAfterTheNextSave)
{
    ImageAnalysisToolDlg &tool = Tool();
    // Before any save, Run is disabled.
    EXPECT_FALSE(tool.IsControlEnabled(ia::kRun));
    const struct
    {
        int combo;
        const char *text;
        bool enabled;
    } steps[] = {
        {ia::kLPCurveSet, "Curve", false}, {ia::kCircularSet, "Discs", true}, {ia::kCircularSet, "", false},
        {ia::kEpiSet, "Epi", true},        {ia::kEpiSet, "", false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.text);
        const bool before = tool.IsControlEnabled(ia::kRun);
        tool.SetControlText(step.combo, step.text);
        // Typing restarts the save timer; the button changes only when it has saved.
        EXPECT_EQ(tool.TimerInterval(ImageAnalysisToolDlg::kSaveTimer), 1000);
        // Before the timer fires, the button still shows the previous state.
        EXPECT_EQ(tool.IsControlEnabled(ia::kRun), before);
        // The timer stops being active once it has fired and saved. ASSERT ends the test if that
        // never happens.
        ASSERT_TRUE(RunEventLoopUntil([&] { return !tool.TimerActive(ImageAnalysisToolDlg::kSaveTimer); }));
        EXPECT_EQ(tool.IsControlEnabled(ia::kRun), step.enabled);
    }
    // The LP name from the first step was saved under [ImageAnalysisTool] and kept through the
    // later saves.
    EXPECT_EQ(MainSetting("ImageAnalysisTool", "LPCurve"), "Curve");
}

TEST_F(ImageAnalysisToolTest, ARunWritesTheBatchFilesWithTheHeaderAndSetCopiesOfTheChoicesAtRun)
{
    WriteThreeDiscImages();
    ImageAnalysisToolDlg &tool = Tool();
    // Gd concentration 5 is the value the header must show, not the 9 typed during the run.
    Prepare(tool, "Discs", "", "", "5");
    Select(tool);
    tool.SetChecked(ia::kOpenSummary, true);
    ClickRun(tool);
    // Right after the click, the run state is visible: Stop is on, while Run and the set field are
    // off.
    EXPECT_TRUE(tool.IsControlEnabled(ia::kStop));
    EXPECT_FALSE(tool.IsControlEnabled(ia::kRun));
    EXPECT_FALSE(tool.IsControlEnabled(ia::kCircularSet));
    // Changes made while the run goes do not reach it.
    tool.SetControlText(ia::kGdConc, "9");
    tool.SetChecked(ia::kOpenSummary, false);
    ASSERT_TRUE(RunEnded(tool));
    // The streamed message is evaluated only when the check fails, that is, when there is a first
    // message to print.
    EXPECT_TRUE(Shown().empty()) << Shown().front();
    EXPECT_EQ(tool.ControlText(ia::kStatus), "");
    EXPECT_FALSE(AnalysisTools().ImageAnalysisRunning());

    const std::string run = RunFolder();
    ASSERT_FALSE(run.empty());
    // Per-image text files for all three images, plus the summary and the projection files named
    // after the first image.
    for (const char *name :
         {"a.Analysis.txt", "a.[vert_proj].txt", "a.[horz_proj].txt", "a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(platform::FileExists(run + "/" + name)) << name;
    // The circular set is copied into the run folder byte for byte.
    EXPECT_EQ(ReadFileBytes(run + "/Discs.counting_params"),
              ReadFileBytes(m_dir.file("LIB/Discs.counting_params")));

    const std::vector<std::string> lines = Lines(ReadFileBytes(run + "/a.Analysis.txt"));
    // These six lines must appear consecutively in this order. Sets that were not named have empty
    // values.
    const std::vector<std::string> header = {"#cir_params=Discs",
                                             "#epi_params=",
                                             "#LP_curve=",
                                             "#Projection Analysis params file=",
                                             "#Background Calibration params file=",
                                             "#Gd_conc=5"};
    auto first = std::find(lines.begin(), lines.end(), header[0]);
    ASSERT_NE(first, lines.end());
    // Guards the comparison below so that it never reads past the end of the file.
    ASSERT_GE(size_t(lines.end() - first), header.size());
    EXPECT_EQ(std::vector<std::string>(first, first + header.size()), header);
    // The summary under the first image's name holds one row per image, in name order, with its
    // cir_1 count.
    EXPECT_EQ(Rows(lines), (std::vector<std::pair<std::string, std::string>>{
                               {"a.png", "1"}, {"b.png", "2"}, {"c.png", "3"}}));

    // Open Summary as it was at Run.
    ASSERT_TRUE(WaitForBackgroundOpenings(60000));
    // Opening happens in the background, so the launcher is read only after the wait. A call
    // naming a.Analysis.txt shows that the Open Summary state at Run was used, not the unchecked
    // state set later.
    const std::vector<std::string> started = m_launcher->Started();
    EXPECT_TRUE(std::any_of(started.begin(), started.end(), [&](const std::string &call) {
        return call.find("a.Analysis.txt") != std::string::npos;
    }));
}

TEST_F(ImageAnalysisToolTest, StopEndsTheRunBetweenImagesAndStillWritesTheResults)
{
    WriteThreeDiscImages();
    ImageAnalysisToolDlg &tool = Tool();
    Prepare(tool, "Discs");
    Select(tool);
    // The worker is held right after it reported the first image.
    m_gui->HoldAfterPost(1);
    ClickRun(tool);
    // Stop is clicked while the worker is held after the first image, then the worker is released.
    // The worker therefore meets Stop before the second image.
    ASSERT_TRUE(RunEventLoopUntil(
        [&] { return m_gui->Held() && tool.ControlText(ia::kStatus) == "Processing 1 of 3"; }));
    EXPECT_TRUE(AnalysisTools().ImageAnalysisRunning());
    tool.ControlAs<QPushButton>(ia::kStop)->click();
    m_gui->Release();
    ASSERT_TRUE(RunEnded(tool));
    EXPECT_EQ(tool.ControlText(ia::kStatus), "");
    EXPECT_FALSE(AnalysisTools().ImageAnalysisRunning());

    const std::string run = RunFolder();
    ASSERT_FALSE(run.empty());
    // The stopped run still writes its summary, with only the first image's row.
    EXPECT_EQ(Rows(Lines(ReadFileBytes(run + "/a.Analysis.txt"))),
              (std::vector<std::pair<std::string, std::string>>{{"a.png", "1"}}));
    EXPECT_TRUE(platform::FileExists(run + "/a.[vert_proj].txt"));
    // The second image was never processed.
    EXPECT_FALSE(platform::FileExists(run + "/b.txt"));

    // The controls are back: a second run can start.
    EXPECT_TRUE(tool.IsControlEnabled(ia::kFiles));
    EXPECT_TRUE(tool.IsControlEnabled(ia::kGdConc));
}

TEST_F(ImageAnalysisToolTest, SetListsCutNamesAtTheFirstDot)
{
    // These sit in LIB beside the Discs set, which also appears in the circular list.
    for (const char *name : {"Deep.v2.counting_params", "alpha.counting_params", "x.epi_counting_params",
                             "Curve.LP_curve_params"})
        WriteFileBytes(m_dir.file(std::string("LIB/") + name), "[CountingAlgorithmDlg]\r\n");
    ImageAnalysisToolDlg &tool = Tool();
    const struct
    {
        int combo;
        std::vector<std::string> names;
    } lists[] = {
        {ia::kCircularSet, {"alpha", "Deep", "Discs"}}, {ia::kEpiSet, {"x"}}, {ia::kLPCurveSet, {"Curve"}}};
    for (const auto &l : lists) {
        // Typed first, to show that relisting leaves the field's text alone.
        tool.SetControlText(l.combo, "typed");
        tool.ListSets(l.combo);
        auto *combo = tool.ControlAs<QComboBox>(l.combo);
        std::vector<std::string> shown;
        for (int i = 0; i < combo->count(); ++i)
            shown.push_back(combo->itemText(i).toStdString());
        EXPECT_EQ(shown, l.names);
        EXPECT_EQ(tool.ControlText(l.combo), "typed");
    }

    // The set listed as "Deep" is looked for under that shorter name.
    WriteThreeDiscImages();
    Prepare(tool, "Deep");
    Select(tool);
    ClickRun(tool);
    // The lookup builds Deep.counting_params from the cut name, and that file does not exist,
    // because the set's file is Deep.v2.counting_params.
    EXPECT_EQ(Shown(), std::vector<std::string>{"Circular algo params file: " + m_dir.str() +
                                                "/LIB/Deep.counting_params does not exist"});
}

TEST_F(ImageAnalysisToolTest, AcquisitionSettingsBesideTheImagesGiveTheMagnets)
{
    WriteThreeDiscImages();
    // This file gives only the upper magnet.
    WriteFileBytes(m_dir.file("images/ExperimentSettings.ini"),
                   "[CalibrationSettings]\r\nUpperMagnet=70\r\n");
    // A folder without the file, used at the end.
    std::filesystem::create_directories(m_dir.file("plain"));
    ImageAnalysisToolDlg &tool = Tool();
    QWidget *box = tool.Control(ia::kUseAcquisitionSettings);
    ASSERT_NE(box, nullptr);
    // The box stays hidden until the folder holds a settings file.
    EXPECT_TRUE(box->isHidden());

    Prepare(tool, "Discs");
    // Setting the folder starts a 200 ms check, after which the box appears already checked.
    EXPECT_EQ(tool.TimerInterval(ImageAnalysisToolDlg::kAcquisitionTimer), 200);
    ASSERT_TRUE(RunEventLoopUntil([&] { return !box->isHidden(); }));
    EXPECT_TRUE(tool.IsChecked(ia::kUseAcquisitionSettings));
    Select(tool);
    ClickRun(tool);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_THAT(Shown()[0],
                HasSubstr("ExperimentSettings.ini - missing [CalibrationSettings] LowerMagnet=nnn"));
    EXPECT_THAT(Shown()[0], ::testing::Not(HasSubstr("UpperMagnet")));

    // Unchecked, the main settings file's magnets serve.
    tool.SetChecked(ia::kUseAcquisitionSettings, false);
    ClickRun(tool);
    ASSERT_TRUE(RunEnded(tool));
    // Still one message: the earlier refusal was not cleared, and the run added none.
    EXPECT_EQ(Shown().size(), 1u);
    EXPECT_FALSE(RunFolder().empty());

    // A folder without the file hides and clears the box.
    tool.SetControlText(ia::kDirectory, m_dir.file("plain"));
    ASSERT_TRUE(RunEventLoopUntil([&] { return box->isHidden(); }));
    EXPECT_FALSE(tool.IsChecked(ia::kUseAcquisitionSettings));
}

// A pasted folder with blanks around it is used without them: its settings file is found and the
// results' header names the folder itself. A folder that is not there is refused before a run.
TEST_F(ImageAnalysisToolTest, TheFolderIsUsedWithoutTheBlanksAroundIt)
{
    WriteThreeDiscImages();
    // Both magnets are given here, so the run uses them instead of the main settings.
    WriteFileBytes(m_dir.file("images/ExperimentSettings.ini"),
                   "[CalibrationSettings]\r\nUpperMagnet=70\r\nLowerMagnet=900\r\n");
    ImageAnalysisToolDlg &tool = Tool();
    QWidget *box = tool.Control(ia::kUseAcquisitionSettings);
    ASSERT_NE(box, nullptr);
    Prepare(tool, "Discs");
    tool.SetControlText(ia::kDirectory, " \t" + ImageFolder() + "  ");
    // The box appears only if the trimmed folder was used to look for the settings file.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !box->isHidden(); }));
    Select(tool);
    ClickRun(tool);
    ASSERT_TRUE(RunEnded(tool));
    EXPECT_TRUE(Shown().empty()) << Shown().front();
    const std::string run = RunFolder();
    ASSERT_FALSE(run.empty());
    const std::vector<std::string> lines = Lines(ReadFileBytes(run + "/a.Analysis.txt"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#image_directory=" + ImageFolder()), lines.end());
    // 70 comes from the folder's settings file.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#upper_magnet=70"), lines.end());

    const std::string gone = m_dir.file("gone");
    tool.SetControlText(ia::kDirectory, gone + " ");
    ClickRun(tool);
    ASSERT_EQ(Shown().size(), 1u);
    // The message shows the path with the trailing blank removed.
    EXPECT_EQ(Shown()[0], "Image directory does not exist: " + gone);
    // Still the first run's folder only: the refusal made no second one.
    EXPECT_EQ(Subfolders(ImageFolder()).size(), 1u);
}

TEST_F(ImageAnalysisToolTest, FieldsAreRememberedAndOpenSummaryTakesOnlyTrueOrFalse)
{
    const struct
    {
        const char *stored;
        bool before;
        bool after;
        const char *saved;
    } cases[] = {{"true", false, true, "TRUE"},
                 {"FALSE", true, false, "FALSE"},
                 {"maybe", true, true, "TRUE"},
                 {"", false, false, "FALSE"}};
    ImageAnalysisToolDlg &tool = Tool();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        WriteSettings(
            std::string("[ImageAnalysisTool]\r\nDirectory=/data/run 1\r\nFilter=*.tif\r\n"
                        "AlgoParamsSet=Discs\r\nAlgoParamsSetEpi=\r\nLPCurve=Curve\r\nGd_conc=2.5\r\n"
                        "OpenSummary=") +
            c.stored + "\r\n");
        tool.SetChecked(ia::kOpenSummary, c.before);
        tool.LoadSettings();
        EXPECT_EQ(tool.IsChecked(ia::kOpenSummary), c.after);
        EXPECT_EQ(tool.ControlText(ia::kDirectory), "/data/run 1");
        EXPECT_EQ(tool.ControlText(ia::kLPCurveSet), "Curve");
        EXPECT_EQ(tool.ControlText(ia::kGdConc), "2.5");
        // Run is enabled on load because a circular set (Discs) is named.
        EXPECT_TRUE(tool.IsControlEnabled(ia::kRun));
        tool.SaveSettings();
        EXPECT_EQ(MainSetting("ImageAnalysisTool", "OpenSummary"), c.saved);
        // Saving writes back the loaded filter unchanged.
        EXPECT_EQ(MainSetting("ImageAnalysisTool", "Filter"), "*.tif");
    }
}

TEST_F(ImageAnalysisToolTest, BrowseAndSetButtonsKeepToTheLibFolder)
{
    ImageAnalysisToolDlg &tool = Tool();
    tool.SetControlText(ia::kDirectory, "/start");
    // Queues an accepted answer with this path for the folder dialog that Browse opens.
    m_gui->QueueAnswer(true, "/picked/images");
    tool.ControlAs<QPushButton>(ia::kBrowse)->click();
    EXPECT_EQ(tool.ControlText(ia::kDirectory), "/picked/images");
    ASSERT_EQ(m_gui->Requests().size(), 1u);
    EXPECT_EQ(m_gui->Requests()[0].title, "Select a directory with images to analyze.");

    const struct
    {
        int combo, button;
        const char *name;
        // Names holding a path separator or a colon are refused with an "Invalid name" message,
        // and nothing is opened.
        std::string opened; // empty: refused
    } cases[] = {
        {ia::kCircularSet, ia::kEditCircular, "Discs", "/LIB/Discs.counting_params"},
        {ia::kEpiSet, ia::kEditEpi, "Epi", "/LIB/Epi.epi_counting_params"},
        {ia::kLPCurveSet, ia::kEditLPCurve, "Curve", "/LIB/Curve.LP_curve_params"},
        {ia::kCircularSet, ia::kEditCircular, "../../etc/passwd", ""},
        {ia::kLPCurveSet, ia::kEditLPCurve, "a:b", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_gui->Clear();
        const size_t before = m_launcher->Started().size();
        // The set is there: the desktop is handed only files that are.
        if (!c.opened.empty() && !platform::FileExists(m_dir.str() + c.opened))
            WriteFileBytes(m_dir.str() + c.opened, "[Params]\r\n");
        tool.SetControlText(c.combo, c.name);
        tool.ControlAs<QPushButton>(c.button)->click();
        // Waited on even for refused names, so a late opening would still be counted.
        ASSERT_TRUE(WaitForBackgroundOpenings(60000));
        const std::vector<std::string> started = m_launcher->Started();
        if (c.opened.empty()) {
            EXPECT_EQ(started.size(), before);
            ASSERT_EQ(Shown().size(), 1u);
            EXPECT_THAT(Shown()[0], HasSubstr(std::string("Invalid name \"") + c.name));
        } else {
            ASSERT_GT(started.size(), before);
            // The desktop is handed the set's full path under LIB.
            EXPECT_THAT(started.back(), HasSubstr(m_dir.str() + c.opened));
        }
    }
}

// The tool opens wide enough for the names a capture writes, and a size the user gives it is kept
// when another folder tool hides it and it is shown again.
TEST_F(ImageAnalysisToolTest, OpensWideEnoughForCapturedNamesAndKeepsTheUsersSize)
{
    // A long name that the file list must show unclipped.
    const std::string name = "20261212_153045_Experiment01_Probe01_Brightfield_0001.png";
    std::filesystem::create_directories(ImageFolder());
    // An empty file is enough: the list is built from the names.
    WriteFileBytes(ImageFolder() + "/" + name, "");
    ImageAnalysisToolDlg &tool = Tool();
    tool.SetControlText(ia::kDirectory, ImageFolder());
    tool.SetControlText(ia::kFilter, "*.png");
    FillImageFileList(&tool);
    QCoreApplication::processEvents();
    auto *list = tool.ControlAs<QListWidget>(ia::kFiles);
    ASSERT_NE(list, nullptr);
    // The viewport is at least as wide as the name's rendered width.
    EXPECT_GE(list->viewport()->width(), list->fontMetrics().horizontalAdvance(QString::fromStdString(name)));
    WriteScreenshotBeside(&m_area, &tool, "image_analysis_tool_opened");

    // The user drags the window larger (through the window system, as a window manager does).
    const QSize users = tool.size() + QSize(150, 120);
    // Resizing the platform window, not the widget, so the size arrives the way a user's drag
    // does.
    tool.windowHandle()->resize(users);
    ASSERT_TRUE(RunEventLoopUntil([&] { return tool.size() == users; }));
    tool.hide(); // as showing the fractionation tool hides it
    AnalysisTools().ImageAnalysisTool().Show(true);
    QCoreApplication::processEvents();
    // Showing the window again must not reset the size the user gave it.
    EXPECT_EQ(tool.size(), users);
}

TEST_F(ImageAnalysisToolTest, Screenshot)
{
    WriteThreeDiscImages();
    ImageAnalysisToolDlg &tool = Tool();
    Prepare(tool, "Discs", "", "Curve", "5");
    // Only the second image is selected, and the status is set by hand to show a run in progress.
    Select(tool, {"b.png"});
    tool.SetControlText(ia::kStatus, "Processing 2 of 3");
    // Sized to its size hint, so the screenshot does not depend on earlier resizes.
    tool.resize(tool.sizeHint());
    QCoreApplication::processEvents();
    WriteScreenshotBeside(&m_area, &tool, "image_analysis_tool");
}

} // namespace
} // namespace vantelis::test
