/*
 * Runs the fractionation tool window on top of the shared folder-tool base. It lays out its
 * controls, keeps its settings in its own section, and decides whether Run may start from three
 * things: the folder's capture log, the list selection and the chosen background images. The
 * reason Run waits is shown in the status line. A QFileSystemWatcher on the folder, its parent and
 * its logs, together with one-shot timers, keeps that reason current as files change on disk.
 * OnRun copies every input and hands them to a worker; the worker's status and its end come back
 * as queued calls guarded by QPointer. A mutex-guarded copy of the controls lets the renderer and
 * the run read parameters and the ROI from other threads.
 */
#include "tools/gui/FractionationAnalysisDlg.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "Ostravo/Profile.h"
#include "app/AppServices.h"
#include "app/BackgroundImages.h"
#include "app/PlexorinApp.h"
#include "app/ToolServices.h"
#include "app/gui/DropDownCombo.h"
#include "platform/Files.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"
#include "tools/FractionationRun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

using namespace fractionation_id;

namespace {

constexpr const char *kSection = "FractionationAnalysisDlg";
constexpr const char *kCaption = "Fractionation Analysis";
constexpr const char *kNoSelection = "You must select at least one file from the list.";
constexpr const char *kNoBackground =
    "No background images chosen: select them in the list and press Select Background Images (the "
    "choice lasts until the program ends; it is not saved).";

// The worker's reports: the status line and the end reach the window on its own thread.
class WindowObserver : public FractionationRunObserver
{
  public:
    explicit WindowObserver(FractionationAnalysisDlg *window) : m_window(window) {}
    void Status(const std::string &text) override
    {
        // A QPointer copy goes into the queued call: if the window is destroyed before the event
        // runs, the pointer is null and nothing is written.
        QPointer<FractionationAnalysisDlg> window = m_window;
        // Queued to the window's thread, so the label is only touched on the user-interface thread
        // even though Status is called from the worker.
        QMetaObject::invokeMethod(
            m_window,
            [window, text] {
                if (window)
                    window->SetControlText(kStatus, text);
            },
            Qt::QueuedConnection);
    }
    void Failure(const std::string &message) override
    {
        // Unlike Status, a failure is logged and shown straight from the calling thread rather
        // than queued to the window.
        LogError(kSection, __LINE__, message);
        platform::ui::MessageBox(message, kCaption, platform::ui::MbOk | platform::ui::MbIconError);
    }
    // The report is handed on once the window shows the run as ended (OnRun).
    void OpenReport(const std::string &path) override { m_report = path; }
    // Read by the worker after the run returns, so the path can be carried into the queued end
    // call once the observer itself is gone.
    const std::string &Report() const { return m_report; }

  private:
    FractionationAnalysisDlg *m_window;
    std::string m_report;
};

} // namespace

FractionationAnalysisDlg::FractionationAnalysisDlg(QWidget *parent)
    : FolderToolWindow({kCaption, kSection, kSaveTimer, kFillListTimer, kShowRoiTimer, kCalibrationTimer},
                       parent)
{
    // The default opener; tests assign their own m_open_file after construction.
    m_open_file = [](const std::string &path) { OpenUsingDefaultAppInBackground(path.c_str(), ".xls"); };
    BuildControls();
    m_folder_watch = new QFileSystemWatcher(this);
    // On any change in the folder, its parent or a watched log, the watch list is rebuilt first,
    // since a log or the folder itself may just have appeared. Then Run and the status line follow
    // the new state.
    const auto changed = [this] {
        WatchFolder();
        RefreshRunState();
        // A log may have come, gone or been rewritten: it is read again once a copy has had time to
        // end. A busy folder does not put the reading off for ever.
        if (!TimerActive(kRecheckLogTimer))
            RestartTimer(kRecheckLogTimer, 1000);
    };
    connect(m_folder_watch, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(m_folder_watch, &QFileSystemWatcher::fileChanged, this, changed);
}

FractionationAnalysisDlg::~FractionationAnalysisDlg()
{
    EndWindow();
}

void FractionationAnalysisDlg::BuildControls()
{
    auto *layout = new QVBoxLayout(this);

    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel("Image Directory", this));
    auto *folder = AddControl(kDirectory, new QLineEdit(this));
    folderRow->addWidget(folder, 1);
    auto *browse = AddControl(kBrowse, new QPushButton("...", this));
    browse->setFixedWidth(32);
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel("Filter", this), 0, 0);
    auto *filter = AddControl(kFilter, new QLineEdit(this));
    grid->addWidget(filter, 0, 1);
    grid->addWidget(new QLabel("Projection Parameters", this), 1, 0);
    auto *params = AddControl(kProjectionParams, new DropDownCombo(this));
    params->setEditable(true);
    // NoInsert keeps a typed name out of the list; the list is refilled from the LIB folder on
    // each drop-down.
    params->setInsertPolicy(QComboBox::NoInsert);
    params->setMinimumWidth(220);
    grid->addWidget(params, 1, 1);
    grid->addWidget(new QLabel("Region of interest", this), 2, 0);
    auto *roi = AddControl(kRoi, new DropDownCombo(this));
    roi->setEditable(true);
    roi->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(roi, 2, 1);
    auto *roiManager = AddControl(kRoiManager, new QPushButton("ROI Mgr", this));
    grid->addWidget(roiManager, 2, 2);

    auto *selectBackground = AddControl(kSelectBackground, new QPushButton("Select Background Images", this));
    grid->addWidget(selectBackground, 0, 3);
    auto *countRow = new QHBoxLayout;
    AddBackgroundCount(countRow);
    countRow->addStretch(1);
    grid->addLayout(countRow, 1, 3);
    auto *brightField = AddControl(kBrightField, new QCheckBox("Bright Field", this));
    grid->addWidget(brightField, 2, 3);
    auto *preview = AddControl(kPreview, new QPushButton("Preview", this));
    grid->addWidget(preview, 0, 4);
    auto *openLog = AddControl(kOpenLog, new QPushButton("Open LOG File", this));
    grid->addWidget(openLog, 1, 4);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto *runRow = new QHBoxLayout;
    auto *run = AddControl(kRun, new QPushButton("Run Cell Fractionation Analysis", this));
    run->setDefault(true);
    runRow->addWidget(run);
    auto *cancel = AddControl(kCancel, new QPushButton("Cancel", this));
    runRow->addWidget(cancel);
    AddStatusAndImageList(layout, runRow);

    // These three start disabled; background selection, a loaded log and RunWaitReason turn them
    // on later.
    preview->setEnabled(false);
    openLog->setEnabled(false);
    run->setEnabled(false);
    resize(720, 520);

    // A new folder affects the live copy, the list, the log and the calibration lines. Each reload
    // waits on its own timer, so typing a path restarts the timers instead of reading every
    // partial path.
    connect(folder, &QLineEdit::textChanged, this, [this] {
        RefreshLiveControls();
        RestartTimer(kSaveTimer, 1000);
        RestartTimer(kFillListTimer, 500);
        RestartTimer(kLoadLogTimer, 1000);
        RestartTimer(kCalibrationTimer, 1000);
    });
    connect(filter, &QLineEdit::textChanged, this, [this] {
        RestartTimer(kSaveTimer, 1000);
        RestartTimer(kFillListTimer, 500);
    });
    connect(params, &QComboBox::currentTextChanged, this, [this] {
        RefreshLiveControls();
        RestartTimer(kSaveTimer, 1000);
    });
    connect(roi, &QComboBox::currentTextChanged, this, [this] {
        RefreshLiveControls();
        RestartTimer(kSaveTimer, 1000);
        RestartTimer(kShowRoiTimer, 1000);
    });
    params->onDropDown = [this] { OnDropDownProjectionParams(); };
    // Closing the list repaints every view, so the chosen parameter set is drawn at once.
    params->onCloseUp = [] { InvalidateAllViews(); };
    roi->onDropDown = [this] { OnDropDownRoi(); };
    roi->onCloseUp = [this] { RestartTimer(kShowRoiTimer, 1000); };
    // Run's waiting reason depends on whether any image is selected.
    connect(ControlAs<QListWidget>(kFileList), &QListWidget::itemSelectionChanged, this,
            [this] { RefreshRunState(); });
    // The box only triggers a save; the run's bright-field value is taken from m_bright_field.
    connect(brightField, &QCheckBox::clicked, this, [this] { RestartTimer(kSaveTimer, 300); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseDirectory(); });
    connect(selectBackground, &QPushButton::clicked, this, [this] { OnSelectBackgroundImages(); });
    connect(preview, &QPushButton::clicked, this, [this] { OnPreview(); });
    connect(openLog, &QPushButton::clicked, this, [this] { OnOpenLogFile(); });
    connect(roiManager, &QPushButton::clicked, this, [this] { OnRoiManager(); });
    connect(run, &QPushButton::clicked, this, [this] { OnRun(); });
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
}

void FractionationAnalysisDlg::RefreshLiveControls()
{
    // The renderer and the run copy m_live under this same lock (LoadRunParams, ResolveRoi), so
    // they never see the four fields half updated.
    std::lock_guard<std::mutex> lock(m_live_mutex);
    m_live.folder = Folder();
    m_live.projectionParams = ControlText(kProjectionParams);
    m_live.roi = ControlText(kRoi);
    m_live.brightField = m_bright_field;
}

void FractionationAnalysisDlg::OnInitDialog()
{
    // The section is migrated before it is read, so LoadSettings sees the copied values.
    MigrateSection(theApp.m_ini_path.c_str());
    LoadSettings();
    ApplyChannelDividerField();
}

void FractionationAnalysisDlg::ApplyChannelDividerField()
{
    const std::string text = ControlText(kChannelDivider);
    double fraction = 0.0;
    // With an empty text, sscanf converts nothing, so only the split line is shown and its
    // fraction stays. With "0.3" against a stored 0.5, the fraction becomes 0.3 and the views are
    // refreshed.
    const bool converts = std::sscanf(text.c_str(), "%lf", &fraction) == 1;
    bool changed = false;
    _flow_split.Update([&](FlowSplit &split) {
        split.split_line_shown = true;
        if (converts && fraction != split.split_fraction) {
            split.split_fraction = fraction;
            split.split_changed = true;
            changed = true;
        }
    });
    if (changed)
        RefreshAllViews();
}

void FractionationAnalysisDlg::LoadSettings()
{
    // Setting the texts below fires their change handlers, which start the save timer;
    // SaveSettings does nothing while this flag is set.
    m_loading_settings = true;
    SetControlText(kDirectory, ReadSetting("Directory", "", 1023));
    SetControlText(kProjectionParams, ReadSetting("ProjectionAnalysisParams", "", 1023));
    SetControlText(kRoi, ReadSetting("ROI", "", 1023));
    SetControlText(kFilter, ReadSetting("Filter", "*.png", 1023));
    SetControlText(kChannelDivider, ReadSetting("ChannelDivider", "0.5", 1023));
    const std::string brightField = ReadSetting("BrightField", "", 8);
    SetChecked(kBrightField, !CompareText(brightField.c_str(), "FALSE", 0, 0));
    m_loading_settings = false;
    // Done once at the end, because the folder's handler already refreshed the copy while the
    // parameters and ROI were still unloaded.
    RefreshLiveControls();
}

void FractionationAnalysisDlg::SaveSettings()
{
    if (m_loading_settings)
        return;
    WriteSetting("Directory", ControlText(kDirectory));
    WriteSetting("ProjectionAnalysisParams", ControlText(kProjectionParams));
    WriteSetting("ROI", ControlText(kRoi));
    WriteSetting("Filter", ControlText(kFilter));
    WriteSetting("ChannelDivider", ControlText(kChannelDivider));
    // Each save also applies the divider just written to the shared flow split.
    ApplyChannelDividerField();
    WriteSetting("BrightField", IsChecked(kBrightField) ? "TRUE" : "FALSE");
}

void FractionationAnalysisDlg::OnTimer(int id)
{
    // Both log timers share one loader. Only the first, started by a folder edit or a browse,
    // reports a broken log in a message box; the recheck after a disk change stays quiet.
    if (id == kLoadLogTimer || id == kRecheckLogTimer) {
        LoadLog(id == kLoadLogTimer);
        return;
    }
    FolderToolWindow::OnTimer(id);
    // A refilled list has lost its selection.
    if (id == kFillListTimer) {
        // The refill may list logs that are new to the watcher, so the watch list is rebuilt with
        // it.
        WatchFolder();
        RefreshRunState();
    }
}

void FractionationAnalysisDlg::FolderChosen()
{
    // The folder chosen again: its log is read again (one may have been copied in since), while the
    // list and its selection stay as they are.
    RestartTimer(kLoadLogTimer, 1000);
}

void FractionationAnalysisDlg::LoadLog(bool tellUser)
{
    // For example, a folder with no log loads with an empty path and no rows, giving the "No log
    // file found" message. A log that fails after some good rows keeps them, and the problem is
    // cleared.
    EString error;
    const std::string folder = Folder();
    const bool loaded = m_log.LoadFromDirectory(folder.c_str(), error);
    // Open LOG needs both a successful load and a log path.
    EnableControl(kOpenLog, loaded && m_log.LogPath().IsNonEmpty());
    // A log that failed part-way keeps the rows read before the failing line, and a run goes ahead
    // with them; without a single row or a log, Run waits, and the status line says why.
    if (m_log.RecordCount() > 0 || (loaded && m_log.LogPath().IsNonEmpty()))
        m_log_problem.clear();
    else if (!loaded)
        m_log_problem = error.c_str();
    else
        m_log_problem = "No log file found in image directory: " + folder;
    RefreshRunState();
    // The message box comes after the status update, so the status line already names the problem
    // while the box is open.
    if (!loaded && tellUser)
        ReportError(__LINE__, error.c_str());
}

void FractionationAnalysisDlg::OnDropDownProjectionParams()
{
    // Names are read from the LIB folder each time the list drops down, so new parameter files
    // appear without a restart.
    FillSorted(ControlAs<QComboBox>(kProjectionParams), FractionationParamSetNames(LibFolder()));
}

void FractionationAnalysisDlg::OnDropDownRoi()
{
    std::vector<std::string> names = SavedRoiNames();
    // The image-folder ROI is offered only when the folder has its own experiment settings file.
    if (GetExperimentSettingsIniPath(EString(Folder().c_str())).IsNonEmpty())
        names.push_back(kImageDirRoiName);
    FillSorted(ControlAs<QComboBox>(kRoi), names);
}

void FractionationAnalysisDlg::OnOpenLogFile()
{
    // Opens the path of the log loaded last, not one read from the current folder text.
    if (m_open_file)
        m_open_file(m_log.LogPath().c_str());
}

void FractionationAnalysisDlg::OnRun()
{
    // The checks run in this order and stop at the first failure, each naming what is missing in a
    // message box.
    if (ControlText(kProjectionParams).empty()) {
        ReportError(__LINE__, "You must select Projection Parameters from the drop down");
        return;
    }
    if (ControlText(kRoi).empty()) {
        ReportError(__LINE__, "You must select Region of interest from the drop down");
        return;
    }
    // The report names its folder after the first selected image: a run needs one.
    if (SelectedEntries().empty()) {
        ReportError(__LINE__, kNoSelection);
        return;
    }
    FractionationRunInputs inputs;
    // RunFolder tells the user itself when the folder is missing or does not exist.
    if (!RunFolder(inputs.controls.folder, __LINE__))
        return;
    // With no rows loaded but a log path present, the log is read once more from its text; a
    // failure there stops the run with the loader's message.
    if (m_log.RecordCount() == 0) {
        // Without a log path there is nothing to open: the reason it has none is the message.
        if (!m_log.LogPath().IsNonEmpty()) {
            ReportError(__LINE__, m_log_problem.empty()
                                      ? "No log file found in image directory: " + inputs.controls.folder
                                      : m_log_problem);
            return;
        }
        EString error;
        if (!m_log.LoadFromText(error)) {
            ReportError(__LINE__, error.c_str());
            return;
        }
    }
    // The run reads copies: a reload or an edit while it goes cannot reach it.
    inputs.controls.projectionParams = ControlText(kProjectionParams);
    inputs.controls.roi = ControlText(kRoi);
    inputs.controls.selectedEntries = SelectedEntries();
    inputs.controls.backgroundNames = BackgroundNames();
    inputs.controls.brightField = m_bright_field;
    inputs.log = m_log.Snapshot();

    // The worker gets the moved inputs and its own copy of the opener, so it reads no control and
    // not m_open_file. StartRun first waits for any previous worker.
    StartRun([this, inputs = std::move(inputs), open = m_open_file] {
        // The observer lives on the worker's stack and ends with this lambda, which is why its
        // report path is copied into the queued call.
        WindowObserver observer(this);
        RunFractionationAnalysis(inputs, observer);
        // The window shows the run as ended first; then the report goes to its application, which
        // never holds the window up (the opening is done in the background).
        QPointer<FractionationAnalysisDlg> window = this;
        QMetaObject::invokeMethod(
            this,
            [window, open, report = observer.Report()] {
                if (!window)
                    return;
                // Runs on the window's thread before the report opens, so the window shows the run
                // as ended even if opening takes time.
                window->EnableControls();
                if (!report.empty() && open)
                    open(report);
            },
            Qt::QueuedConnection);
    });
}

void FractionationAnalysisDlg::WaitForRun()
{
    JoinRun();
    // Delivers the queued status and end calls already posted to this window, so after WaitForRun
    // the controls show the finished run.
    QCoreApplication::sendPostedEvents(this);
}

void FractionationAnalysisDlg::DisableControls()
{
    // Preview and Open LOG keep their state during a run; Run and Cancel are disabled with the
    // inputs.
    for (int id :
         {kDirectory, kBrowse, kProjectionParams, kRoi, kFilter, kFileList, kSelectBackground, kRun, kCancel})
        EnableControl(id, false);
}

void FractionationAnalysisDlg::EnableControls()
{
    // kRun is left out here; ShowRunState enables it only when nothing makes the run wait.
    for (int id :
         {kDirectory, kBrowse, kProjectionParams, kRoi, kFilter, kFileList, kSelectBackground, kCancel})
        EnableControl(id, true);
    // The run's last report may come before the worker has quite ended: Run follows the inputs.
    ShowRunState();
}

std::string FractionationAnalysisDlg::RunWaitReason() const
{
    // Only the first reason found is returned. With no log and no selection, for example, the
    // status names the log problem.
    if (!m_log_problem.empty())
        return m_log_problem;
    if (SelectedEntries().empty())
        return kNoSelection;
    if (BackgroundNames().empty())
        return kNoBackground;
    // The names are looked for in the folder as it is now: another folder may lack them.
    std::vector<std::string> paths;
    GetBackgroundImages(paths);
    // paths[i] is the folder joined to BackgroundNames()[i], so a missing file is named by its
    // chosen name. With three chosen and the second deleted, the message names the second.
    for (size_t i = 0; i < paths.size(); ++i)
        if (!platform::FileExists(platform::NormalizePath(paths[i])))
            return "Background image " + BackgroundNames()[i] +
                   " is not in the image folder: choose the background images again with Select "
                   "Background Images.";
    return std::string();
}

bool FractionationAnalysisDlg::RunPrerequisitesMet() const
{
    // The base enables Run after a background choice only when this is true, so both paths follow
    // the same reasons.
    return RunWaitReason().empty();
}

void FractionationAnalysisDlg::BackgroundImagesChosen()
{
    RefreshRunState();
}

void FractionationAnalysisDlg::RefreshRunState()
{
    // During a run the status line shows the worker's reports; EnableControls calls ShowRunState
    // once the run ends.
    if (!RunActive())
        ShowRunState();
}

void FractionationAnalysisDlg::WatchFolder()
{
    std::vector<std::string> wanted;
    const std::string folder = platform::NormalizePath(Folder());
    if (!folder.empty()) {
        wanted.push_back(folder);
        const size_t slash = folder.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
            wanted.push_back(folder.substr(0, slash));
        // A log rewritten in place changes no entry of the folder: the logs are watched themselves.
        const std::string prefix = folder.back() == '/' ? folder : folder + "/";
        for (const platform::DirEntry &entry : platform::ListFolder(folder, "*.log"))
            if (!entry.isFolder)
                wanted.push_back(prefix + entry.name);
    }
    QStringList keep;
    for (const std::string &path : wanted)
        keep << platform::gui::PathToQt(path);
    // Paths no longer wanted are dropped first, so a previous folder stops triggering the change
    // handler.
    for (const QString &path : m_folder_watch->directories() + m_folder_watch->files())
        if (!keep.contains(path))
            m_folder_watch->removePath(path);
    // A folder that is not there (yet) is left out; the folder above it says when it comes.
    const QStringList watched = m_folder_watch->directories() + m_folder_watch->files();
    // QFileSystemWatcher cannot watch a path that does not exist, so such a path waits until its
    // parent reports a change and this runs again.
    for (const std::string &path : wanted)
        if (!watched.contains(platform::gui::PathToQt(path)) &&
            (platform::FolderExists(path) || platform::FileExists(path)))
            m_folder_watch->addPath(platform::gui::PathToQt(path));
}

void FractionationAnalysisDlg::ShowRunState()
{
    // The text and Run's state come from one call of RunWaitReason, so they always agree.
    const std::string reason = RunWaitReason();
    SetControlText(kStatus, reason);
    EnableControl(kRun, reason.empty());
}

bool FractionationAnalysisDlg::LoadRunParams(ProjectionAnalysisParams &params, EString &error) const
{
    FractionationControls controls;
    {
        // The lock covers only the copy, so loading the parameter file afterwards does not hold up
        // the user-interface thread that updates m_live.
        std::lock_guard<std::mutex> lock(m_live_mutex);
        controls = m_live;
    }
    return LoadFractionationParams(controls, params, error);
}

bool FractionationAnalysisDlg::ResolveRoi(int32_t rect[4], EString &name, EString &error) const
{
    FractionationControls controls;
    {
        std::lock_guard<std::mutex> lock(m_live_mutex);
        controls = m_live;
    }
    return ResolveFractionationRoi(controls, rect, name, error);
}

void FractionationAnalysisDlg::showEvent(QShowEvent *event)
{
    FolderToolWindow::showEvent(event);
    // Showing this window hides the other folder tool windows.
    HideOtherFolderTools(Fractionation().Window());
}
