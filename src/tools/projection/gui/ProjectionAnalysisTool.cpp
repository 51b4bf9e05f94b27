/*
 * Builds the projection tool window, keeps its fields in the settings through one-shot timers, and
 * turns a press of Run into a batch run on a worker thread. OnRun checks the inputs one by one,
 * stops at the first problem, and copies them into a ProjectionBatchInputs that the worker owns.
 * The worker reports through a WindowObserver that posts status text to the window's thread. A
 * final posted call stores the capture log path, clears the status and enables the inputs again.
 * The destructor sets m_abandon, which the run reads, before the window is ended.
 */
#include "tools/projection/gui/ProjectionAnalysisTool.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "app/PlexorinApp.h"
#include "app/ToolServices.h"
#include "app/gui/DropDownCombo.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Ui.h"
#include "tools/CountingParams.h"
#include "tools/ImageAnalysisToolRun.h"
#include "tools/projection/ProjectionBatchRun.h"
#include "tools/projection/ProjectionParamsFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

using namespace projection_tool_id;

namespace {

constexpr const char *kSection = "ProjectionAnalysisTool";
constexpr const char *kCaption = "Projection Analysis Tool";

// The inputs of the run (everything the worker reads): disabled while it goes, and the background
// button too, since the worker reads the background names.
constexpr int kRunInputs[] = {kDirectory,  kBrowse,   kFilter,      kLPCurve,          kOpenLPCurve,
                              kGdConc,     kFileList, kOpenSummary, kParams,           kEditParams,
                              kRoiManager, kPreview,  kRoi,         kSelectBackground, kRun};

// Buffer size for settings reads, terminator included.
constexpr uint32_t kTextSize = 1024; // texts of up to 1023 characters

// The run's reports: the status and the end reach the window on its own thread; messages are
// shown from the worker, as the run always did.
class WindowObserver : public ProjectionBatchObserver
{
  public:
    // Holds the window only as a QPointer, plus a copy of the tool's summary opener.
    WindowObserver(QPointer<ProjectionAnalysisTool> window, std::function<void(const std::string &)> open)
        : m_window(std::move(window)), m_open(std::move(open))
    {
    }
    // The worker never touches the widget itself; the text change is posted to the window's thread
    // together with a copy of the pointer.
    void Status(const std::string &text) override
    {
        QPointer<ProjectionAnalysisTool> window = m_window;
        PostToWindow(QPointer<QWidget>(window.data()),
                     [window, text] { window->SetControlText(kStatus, text); });
    }
    // Runs on the calling thread. The error icon and the error log entry are used only when logged
    // is set.
    void Failure(const std::string &message, bool logged) override
    {
        if (logged)
            LogError(kSection, __LINE__, message);
        platform::ui::MessageBox(message, kCaption,
                                 platform::ui::MbOk | (logged ? platform::ui::MbIconError : 0u));
    }
    // Kept in the observer until the run ends; the final posted call hands it to the window.
    void CaptureLog(const std::string &path) override { m_log = path; }
    // Called on the worker thread. An empty opener skips opening.
    void OpenSummary(const std::string &path) override
    {
        if (m_open)
            m_open(path);
    }
    const std::string &Log() const { return m_log; }

  private:
    QPointer<ProjectionAnalysisTool> m_window;
    std::function<void(const std::string &)> m_open;
    std::string m_log;
};

} // namespace

// The default openers pass an extension hint so the file opens with the application registered for
// it. Tests may replace both.
ProjectionAnalysisTool::ProjectionAnalysisTool(QWidget *parent)
    : FolderToolWindow({kCaption, kSection, kSaveTimer, kFillListTimer, kShowRoiTimer, kCalibrationTimer},
                       parent)
{
    m_open_summary = [](const std::string &path) { OpenUsingDefaultAppInBackground(path.c_str(), ".xls"); };
    m_open_text = [](const std::string &path) { OpenUsingDefaultAppInBackground(path.c_str(), ".txt"); };
    BuildControls();
}

// The flag is set before EndWindow, so a running worker stops at its next image instead of holding
// up the exit.
ProjectionAnalysisTool::~ProjectionAnalysisTool()
{
    // The program ends: the run stops before its next image rather than keep the exit waiting.
    m_abandon = true;
    EndWindow();
}

void ProjectionAnalysisTool::BuildControls()
{
    auto *layout = new QVBoxLayout(this);

    auto *grid = new QGridLayout;
    int row = 0;
    // A buttonId of 0 adds the row without its side button. Row advances after each call, so the
    // call order sets the layout order.
    auto addEdit = [&](const char *label, int id, int buttonId, const char *caption) {
        grid->addWidget(new QLabel(label, this), row, 0);
        auto *edit = AddControl(id, new QLineEdit(this));
        grid->addWidget(edit, row, 1);
        if (buttonId) {
            auto *button = AddControl(buttonId, new QPushButton(caption, this));
            button->setAutoDefault(false);
            button->setFixedWidth(32);
            grid->addWidget(button, row, 2);
        }
        ++row;
        return edit;
    };
    // Every list row gets an editable drop-down list and a "..." button beside it.
    auto addCombo = [&](const char *label, int id, int buttonId) {
        grid->addWidget(new QLabel(label, this), row, 0);
        auto *combo = AddControl(id, new DropDownCombo(this));
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        grid->addWidget(combo, row, 1);
        auto *button = AddControl(buttonId, new QPushButton("...", this));
        button->setAutoDefault(false);
        button->setFixedWidth(32);
        grid->addWidget(button, row, 2);
        ++row;
        return combo;
    };
    auto *folder = addEdit("Image Directory", kDirectory, kBrowse, "...");
    folder->setMinimumWidth(280);
    auto *filter = addEdit("Filter", kFilter, 0, nullptr);
    auto *params = addCombo("Projection Analysis Params", kParams, kEditParams);
    auto *roi = addCombo("ROI", kRoi, kRoiManager);
    auto *lpCurve = addCombo("LP Curve", kLPCurve, kOpenLPCurve);
    grid->addWidget(new QLabel("Gd conc", this), row, 0);
    auto *gdRow = new QHBoxLayout;
    auto *gd = AddControl(kGdConc, new QLineEdit(this));
    gd->setFixedWidth(90);
    gdRow->addWidget(gd);
    gdRow->addSpacing(12);
    auto *openSummary = AddControl(kOpenSummary, new QCheckBox("Open Summary", this));
    gdRow->addWidget(openSummary);
    gdRow->addStretch(1);
    // The Gd field and Open Summary share one row spanning the field and button columns.
    grid->addLayout(gdRow, row, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto *backgroundRow = new QHBoxLayout;
    auto *selectBackground = AddControl(kSelectBackground, new QPushButton("Select Background Images", this));
    selectBackground->setAutoDefault(false);
    backgroundRow->addWidget(selectBackground);
    AddBackgroundCount(backgroundRow);
    auto *preview = AddControl(kPreview, new QPushButton("Preview", this));
    preview->setAutoDefault(false);
    backgroundRow->addWidget(preview);
    backgroundRow->addStretch(1);
    layout->addLayout(backgroundRow);

    auto *runRow = new QHBoxLayout;
    auto *run = AddControl(kRun, new QPushButton("Run", this));
    run->setAutoDefault(false);
    runRow->addWidget(run);
    auto *stop = AddControl(kStop, new QPushButton("Stop", this));
    stop->setAutoDefault(false);
    // Stop stays disabled until a run starts.
    stop->setEnabled(false);
    runRow->addWidget(stop);
    AddStatusAndImageList(layout, runRow);
    resize(560, 520);

    // Each keystroke restarts the three timers, so saving, refilling the list and rereading
    // calibration happen only after typing pauses for one second.
    connect(folder, &QLineEdit::textChanged, this, [this] {
        for (int id : {kSaveTimer, kFillListTimer, kCalibrationTimer})
            RestartTimer(id, 1000);
    });
    // A filter change needs no calibration reread because the folder is the same.
    connect(filter, &QLineEdit::textChanged, this, [this] {
        RestartTimer(kSaveTimer, 1000);
        RestartTimer(kFillListTimer, 1000);
    });
    connect(gd, &QLineEdit::textChanged, this, [this] { RestartTimer(kSaveTimer, 1000); });
    // clicked rather than toggled: LoadSettings setting the box from code does not start a save.
    connect(openSummary, &QCheckBox::clicked, this, [this] { RestartTimer(kSaveTimer, 1000); });
    // Typing into or picking from the parameter and LP lists saves; so does picking a ROI, which
    // also becomes the active ROI.
    connect(params, &QComboBox::editTextChanged, this, [this] { RestartTimer(kSaveTimer, 1000); });
    connect(lpCurve, &QComboBox::currentIndexChanged, this, [this] { RestartTimer(kSaveTimer, 1000); });
    connect(roi, &QComboBox::editTextChanged, this, [this] {
        RestartTimer(kShowRoiTimer, 1000);
        RestartTimer(kSaveTimer, 1000);
    });
    params->onDropDown = [this] { OnDropDownParams(); };
    params->onCloseUp = [this] { RestartTimer(kSaveTimer, 1000); };
    roi->onDropDown = [this] { OnDropDownRoi(); };
    roi->onCloseUp = [this] {
        RestartTimer(kShowRoiTimer, 1000);
        RestartTimer(kSaveTimer, 1000);
    };
    lpCurve->onDropDown = [this] { OnDropDownLPCurve(); };
    lpCurve->onCloseUp = [this] { RestartTimer(kSaveTimer, 1000); };
    connect(selectBackground, &QPushButton::clicked, this, [this] { OnSelectBackgroundImages(); });
    connect(preview, &QPushButton::clicked, this, [this] { OnPreview(); });
    connect(run, &QPushButton::clicked, this, [this] { OnRun(); });
    connect(ControlAs<QPushButton>(kBrowse), &QPushButton::clicked, this, [this] { OnBrowseDirectory(); });
    connect(ControlAs<QPushButton>(kEditParams), &QPushButton::clicked, this, [this] { OnEditParams(); });
    connect(ControlAs<QPushButton>(kRoiManager), &QPushButton::clicked, this, [this] { OnRoiManager(); });
    connect(ControlAs<QPushButton>(kOpenLPCurve), &QPushButton::clicked, this, [this] { OnOpenLPCurve(); });
}

void ProjectionAnalysisTool::OnInitDialog()
{
    LoadSettings();
}

// Skipped while SaveSettings is writing, so a load cannot overwrite fields during a save.
void ProjectionAnalysisTool::LoadSettings()
{
    if (m_saving)
        return;
    SetControlText(kDirectory, ReadSetting("Directory", "", kTextSize));
    SetControlText(kParams, ReadSetting("ProjectionAnalysisParams", "", kTextSize));
    SetControlText(kRoi, ReadSetting("ROI", "", kTextSize));
    SetControlText(kFilter, ReadSetting("Filter", "*.png", kTextSize));
    SetControlText(kLPCurve, ReadSetting("LPCurve", "", kTextSize));
    const std::string openSummary = ReadSetting("OpenSummary", "", kTextSize);
    // Only "TRUE" or "FALSE" change the box. A missing or other value leaves it as it was.
    if (CompareText(openSummary.c_str(), "TRUE", 0, 0))
        SetChecked(kOpenSummary, true);
    else if (CompareText(openSummary.c_str(), "FALSE", 0, 0))
        SetChecked(kOpenSummary, false);
    SetControlText(kGdConc, ReadSetting("Gd_conc", "", kTextSize));
}

// m_saving stays set for all seven writes, so LoadSettings does nothing until they are done.
void ProjectionAnalysisTool::SaveSettings()
{
    m_saving = true;
    WriteSetting("Directory", ControlText(kDirectory));
    WriteSetting("ProjectionAnalysisParams", ControlText(kParams));
    WriteSetting("ROI", ControlText(kRoi));
    WriteSetting("Filter", ControlText(kFilter));
    WriteSetting("LPCurve", ControlText(kLPCurve));
    WriteSetting("OpenSummary", IsChecked(kOpenSummary) ? "TRUE" : "FALSE");
    WriteSetting("Gd_conc", ControlText(kGdConc));
    m_saving = false;
}

void ProjectionAnalysisTool::OnDropDownParams()
{
    // Offers the parameter sets found as *.PA_params files in LIB.
    FillSorted(ControlAs<QComboBox>(kParams), ListParamSetNamesToFirstDot(LibFolder(), "*.PA_params"));
}

void ProjectionAnalysisTool::OnDropDownRoi()
{
    FillSorted(ControlAs<QComboBox>(kRoi), SavedRoiNames());
}

void ProjectionAnalysisTool::OnDropDownLPCurve()
{
    FillSorted(ControlAs<QComboBox>(kLPCurve), ListParamSetNamesToFirstDot(LibFolder(), "*.LP_curve_params"));
}

// A non-empty name must pass ValidateSetName before it is turned into a path inside LIB.
void ProjectionAnalysisTool::OnOpenLPCurve()
{
    const std::string name = ControlText(kLPCurve);
    std::string message;
    if (!name.empty() && !ValidateSetName(name, message)) {
        platform::ui::MessageBox(message, kCaption, platform::ui::MbOk | platform::ui::MbIconWarning);
        return;
    }
    if (m_open_text)
        m_open_text(LibFolder() + "/" + name + ".LP_curve_params");
}

void ProjectionAnalysisTool::OnEditParams()
{
    // The dialog is created hidden on first use and then shown. If creation fails, nothing is
    // shown and nothing is reported.
    ModelessWindow &dialog = ProjectionParams().ParamsDialog();
    if (!dialog.HasWindow() && !dialog.Create(false))
        return;
    dialog.Show(true);
}

// Every check reports and returns before any worker starts, so a refused run changes nothing.
void ProjectionAnalysisTool::OnRun()
{
    // A second press while a run is going is ignored.
    if (RunActive())
        return;
    ProjectionBatchInputs inputs;
    inputs.images = SelectedEntries();
    if (inputs.images.empty()) {
        platform::ui::MessageBox("You must select at least one image.", kCaption, platform::ui::MbOk);
        return;
    }
    // RunFolder fills inputs.folder and reports its own failure.
    if (!RunFolder(inputs.folder, __LINE__))
        return;
    inputs.lib_folder = LibFolder();

    std::string message;
    inputs.params_name = ControlText(kParams);
    if (inputs.params_name.empty()) {
        ReportError(__LINE__, "You must select a projection params file from the drop down.");
        return;
    }
    // A typed name names a file in LIB, never a way out of it.
    if (!ValidateSetName(inputs.params_name, message)) {
        ReportError(__LINE__, message);
        return;
    }
    // The set must exist as a file, because loading a missing one would give all-zero parameters.
    const std::string paramsFile =
        ProjectionParamsFileFor(ParamsNameRule::Run, inputs.params_name, theApp.m_ini_path);
    // A missing set would run with every value 0 and find no peak: refuse it instead.
    if (!platform::FileExists(paramsFile)) {
        ReportError(__LINE__, "Missing file: " + paramsFile);
        return;
    }
    LoadProjectionParams(inputs.params, paramsFile.c_str());

    inputs.lp_curve_name = ControlText(kLPCurve);
    if (inputs.lp_curve_name.empty()) {
        ReportError(__LINE__, "You must select an lp curve file the drop down.");
        return;
    }
    if (!ValidateSetName(inputs.lp_curve_name, message)) {
        ReportError(__LINE__, message);
        return;
    }
    inputs.gd_conc_text = ControlText(kGdConc);
    // A text that does not parse leaves gd at 0, which the range check then refuses. Both bounds
    // are excluded: "0.5" passes, while "1000", "abc" and NaN fail.
    double gd = 0.0;
    if (std::sscanf(inputs.gd_conc_text.c_str(), "%lf", &gd) != 1)
        gd = 0.0;
    if (!(gd > 0.001 && gd < 1000.0)) {
        ReportError(__LINE__, "Gd_conc must be between 0.001 and 1000 mM");
        return;
    }
    EString error;
    const std::string curveFile = inputs.lib_folder + "/" + inputs.lp_curve_name + ".LP_curve_params";
    // The curve is loaded with the concentration just checked.
    if (!inputs.lp_curve.Load(gd, curveFile.c_str(), error)) {
        ReportError(__LINE__, error.c_str());
        return;
    }

    const std::string roiName = ControlText(kRoi);
    if (roiName.empty()) {
        ReportError(__LINE__, "You must select a roi from the drop down.");
        return;
    }
    // Filled in the order left, top, right, bottom, which the next lines copy into the region.
    int32_t rect[4] = {0, 0, 0, 0};
    if (!Rois().FindRoiByName(roiName.c_str(), rect, error)) {
        ReportError(__LINE__, error.c_str());
        return;
    }
    inputs.params.left = rect[0];
    inputs.params.top = rect[1];
    inputs.params.right = rect[2];
    inputs.params.bottom = rect[3];
    GetBackgroundImages(inputs.background_paths);
    inputs.open_summary = IsChecked(kOpenSummary);
    // Points at the window's own flag; the destructor sets it before the worker is waited for.
    inputs.abandon = &m_abandon;

    // The worker reaches the window through this pointer only, made here on its own thread.
    QPointer<ProjectionAnalysisTool> self = this;
    // The worker owns its moved copy of the inputs. The opener is captured by value, so later
    // changes to m_open_summary do not affect this run.
    StartRun([self, inputs = std::move(inputs), open = m_open_summary] {
        WindowObserver observer(self, open);
        // The result is not used, since every failure has already gone to the observer.
        RunProjectionBatch(inputs, observer, platform::Now());
        QPointer<ProjectionAnalysisTool> window = self;
        // The last step, posted to the window's thread, stores the capture log path, clears the
        // status and enables the controls again.
        PostToWindow(QPointer<QWidget>(window.data()), [window, log = observer.Log()] {
            window->m_capture_log = log;
            window->SetControlText(kStatus, "");
            window->EnableControls();
        });
    });
}

// Disables every run input, the background button included, and enables Stop.
void ProjectionAnalysisTool::DisableControls()
{
    for (int id : kRunInputs)
        EnableControl(id, false);
    EnableControl(kStop, true);
}

void ProjectionAnalysisTool::EnableControls()
{
    for (int id : kRunInputs)
        EnableControl(id, true);
    EnableControl(kStop, false);
}

// Showing this tool hides the other folder tools.
void ProjectionAnalysisTool::showEvent(QShowEvent *event)
{
    FolderToolWindow::showEvent(event);
    HideOtherFolderTools(ProjectionTool().Window());
}
