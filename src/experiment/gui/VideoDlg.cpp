/*
 * Implements the video tool window and the experiment services that own it. The constructor builds
 * the controls, loads them from the "VideoDlg" ini section and fills the file list; later edits
 * only restart a one-shot save timer, and SaveSettings writes them back. OnCreateVideo checks the
 * fields, freezes them into a Run value and hands a make lambda to the worker, or runs it in place
 * when no thread starts. Progress and the run's end reach the window through PostToWindow.
 * OnContrast pushes this window's fields into the contrast tool, and a polling timer copies that
 * tool's intensity windows back into the range labels.
 */
#include "experiment/gui/VideoDlg.h"

#include "Ostravo/EString.h"
#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "app/AppServices.h"
#include "app/PlexorinApp.h"
#include "app/gui/DropDownCombo.h"
#include "experiment/Montage.h"
#include "experiment/VideoToolRules.h"
#include "experiment/gui/ContrastDlg.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/Ui.h"
#include "platform/WorkerThreads.h"
#include "platform/gui/QtText.h"
#include "tools/gui/FillImageFileList.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <strings.h>

namespace {

// Serves both as the ini section SaveSettings and LoadSettings use and as the tag of every
// LogError call here.
constexpr const char *kSection = "VideoDlg";
constexpr const char *kCaption = "Video";

// Both levels of a "lower:upper" text, as typed.
bool ReadTwoLevels(const std::string &text, long &lower, long &upper)
{
    // sscanf reports how many numbers it converted: "10:200" gives 2 and returns true, while "10"
    // gives 1 and returns false, leaving upper as it was. Text after the second number is ignored.
    return std::sscanf(text.c_str(), "%ld:%ld", &lower, &upper) == 2;
}

void FillNameList(Ostravo::ImageNameList &list, const std::vector<std::string> &names)
{
    // Clearing first makes each call replace the previous run's names; one EString is added per
    // name, in the order given.
    list.RemoveAll(true);
    for (const std::string &name : names)
        list.Add(new EString(name.c_str()));
}

} // namespace

VideoDlg::VideoDlg(QWidget *parent)
    : ChannelImageWindow({kCaption, kSection, kBrowse, kFileList, kSaveTimer, kFillListTimer}, parent)
{
    // The grid writes its choices through m_items into the caller's array; only the OK result is
    // returned.
    m_run_selection_grid = [this](ImageFileItemArray &items) {
        ImageSelectionDlg grid(theApp.m_ini_path, this);
        grid.m_items = &items;
        return grid.exec() == QDialog::Accepted;
    };
    m_contrast_dialog = [] { return TheContrastDlg(); };
    // The order matters: the controls must exist before EnableRunControls and LoadSettings touch
    // them, and the list is filled only after the saved folder and filter are in their fields.
    BuildControls();
    EnableRunControls(true);
    LoadSettings();
    FillImageFileList(this);
    CollectChannelSuffixes();
}

VideoDlg::~VideoDlg()
{
    // The program ends: a video cut short here is not the one the user asked for.
    m_abandon = true;
    // The worker uses this window's name lists and stop flags, so it must have ended before those
    // members are destroyed.
    WaitForWorker();
}

void VideoDlg::BuildControls()
{
    auto *list = AddFolderControls(QAbstractItemView::ExtendedSelection, 240);
    list->setMinimumHeight(260);
    auto *videoFile = AddControl(kVideoFile, new QLineEdit(this));
    auto *fps = AddControl(kFps, new QLineEdit(this));
    fps->setFixedWidth(60);

    auto *top = FolderGrid();
    top->addWidget(new QLabel(QStringLiteral("Video file"), this), 2, 0);
    top->addWidget(videoFile, 2, 1, 1, 2);

    auto *fpsRow = new QHBoxLayout;
    fpsRow->addWidget(new QLabel(QStringLiteral("fps"), this));
    fpsRow->addWidget(fps);
    fpsRow->addStretch();

    auto *group = new QGroupBox(QStringLiteral(" RGB associations "), this);
    auto *rows = new QGridLayout(group);
    // Row 0 is brightfield, then red, green and blue, the same order as ChannelNames and the lists
    // OnCreateVideo fills.
    for (int c = 0; c < 4; ++c) {
        auto *combo = AddChannelCombo(c, group);
        combo->setMinimumWidth(120);
        // Each change restarts the one-second save timer, so a burst of edits is written once, a
        // second after the last.
        combo->onCloseUp = [this] { RestartTimer(kSaveTimer, 1000); };
        connect(combo, &QComboBox::editTextChanged, this, [this] { RestartTimer(kSaveTimer, 1000); });
        auto *range = AddControl(kRange0 + c, new QLabel(group));
        range->setMinimumWidth(90);
        // The range is a label, not an edit: its "lower:upper" text comes from the settings or
        // from the contrast tool.
        range->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        rows->addWidget(new QLabel(platform::gui::ToQt(kChannelLabels[c]), group), c, 0);
        rows->addWidget(combo, c, 1);
        rows->addWidget(range, c, 2);
    }
    rows->setColumnStretch(1, 1);

    auto *monochrome = AddControl(kMonochrome, new QCheckBox(QStringLiteral("Monochrome"), this));
    auto *trim =
        AddControl(kTrimToCustomerView, new QCheckBox(QStringLiteral("Trim to customer view"), this));
    // EnableRunControls leaves this box out, so nothing here enables it again; its state comes
    // only from LoadSettings.
    trim->setEnabled(false);
    auto *preview = AddControl(kPreview, new QPushButton(QStringLiteral("Preview"), this));
    auto *contrast = AddControl(kContrast, new QPushButton(QStringLiteral("Contrast"), this));
    auto *create = AddControl(kCreate, new QPushButton(QStringLiteral("Create"), this));
    create->setDefault(true);
    auto *stop = AddControl(kStop, new QPushButton(QStringLiteral("Stop"), this));
    auto *status = AddControl(kStatus, new QLabel(this));
    status->setMinimumWidth(200);

    auto *buttons = new QGridLayout;
    buttons->addWidget(preview, 0, 0);
    buttons->addWidget(contrast, 0, 1);
    buttons->addWidget(create, 1, 0);
    buttons->addWidget(stop, 1, 1);

    auto *side = new QVBoxLayout;
    side->addLayout(fpsRow);
    side->addWidget(group);
    side->addWidget(monochrome);
    side->addWidget(trim);
    side->addLayout(buttons);
    side->addStretch();

    auto *body = new QHBoxLayout;
    body->addWidget(list, 1);
    body->addLayout(side);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(body, 1);
    layout->addWidget(status);

    connect(ControlAs<QPushButton>(kBrowse), &QPushButton::clicked, this, [this] { OnBrowse(); });
    ConnectFolderEdits();
    for (QLineEdit *edit : {videoFile, fps})
        connect(edit, &QLineEdit::textChanged, this, [this] { RestartTimer(kSaveTimer, 1000); });
    connect(monochrome, &QCheckBox::clicked, this, [this] { RestartTimer(kSaveTimer, 1000); });
    connect(trim, &QCheckBox::clicked, this, [this] { RestartTimer(kSaveTimer, 300); });
    connect(preview, &QPushButton::clicked, this, [this] { OnPreview(); });
    connect(contrast, &QPushButton::clicked, this, [this] { OnContrast(); });
    connect(create, &QPushButton::clicked, this, [this] { OnCreateVideo(); });
    connect(stop, &QPushButton::clicked, this, [this] { OnStop(); });
}

const Ostravo::ImageNameList &VideoDlg::ChannelNames(int c) const
{
    // Indices 1 to 3 give red, green and blue; 0 and any other value give the brightfield list.
    switch (c) {
    case 1:
        return m_red;
    case 2:
        return m_green;
    case 3:
        return m_blue;
    default:
        return m_brightfield;
    }
}

void VideoDlg::LoadSettings()
{
    // While this is set, SaveSettings writes nothing, so filling the fields cannot store a
    // half-loaded state.
    m_loading = true;
    SetControlText(kFolder, ReadSetting("Directory", ""));
    SetControlText(kFilter, ReadSetting("Filter", "*.png"));
    SetControlText(kVideoFile, ReadSetting("VideoFile", ""));
    SetControlText(kFps, ReadSetting("fps", "3"));
    // Checked unless the stored value is "FALSE" (case ignored), so a missing key gives a
    // monochrome window.
    SetChecked(kMonochrome, strcasecmp(ReadSetting("Monochrome", "", 9).c_str(), "FALSE") != 0);
    for (int c = 0; c < 4; ++c) {
        SetControlText(kBrightfield + c, ReadSetting(kChannelKeys[c], ""));
        const std::string key = "Range" + std::to_string(c);
        SetControlText(kRange0 + c, ReadSetting(key.c_str(), ""));
    }
    // Only "TRUE" or "FALSE" change the box; any other value, including a missing key, leaves it
    // as it was (unchecked in a new window).
    const std::string trim = ReadSetting("TrimToCustomerView", "", 9);
    if (strcasecmp(trim.c_str(), "TRUE") == 0)
        SetChecked(kTrimToCustomerView, true);
    else if (strcasecmp(trim.c_str(), "FALSE") == 0)
        SetChecked(kTrimToCustomerView, false);
    EnableChannelCombos();
    m_loading = false;
}

void VideoDlg::EnableChannelCombos()
{
    const bool colour = !IsChecked(kMonochrome);
    for (int c = 0; c < 4; ++c)
        EnableControl(kBrightfield + c, colour);
}

bool VideoDlg::SaveSettings()
{
    // Returns false while loading, so nothing is written.
    if (m_loading)
        return false;
    // A Monochrome click only restarts the save timer, so the combos follow the box when this
    // runs, about a second later.
    EnableChannelCombos();
    const char *ini = theApp.m_ini_path.c_str();
    const auto write = [ini](const char *key, const std::string &value) {
        Ostravo::E_WritePrivateProfileString(kSection, key, value.c_str(), ini);
    };
    write("Directory", ControlText(kFolder));
    write("Filter", ControlText(kFilter));
    write("VideoFile", ControlText(kVideoFile));
    write("fps", ControlText(kFps));
    // The same words LoadSettings compares against, so a saved state reads back unchanged.
    write("Monochrome", IsChecked(kMonochrome) ? "TRUE" : "FALSE");
    for (int c = 0; c < 4; ++c) {
        write(kChannelKeys[c], ControlText(kBrightfield + c));
        write(("Range" + std::to_string(c)).c_str(), ControlText(kRange0 + c));
    }
    write("TrimToCustomerView", IsChecked(kTrimToCustomerView) ? "TRUE" : "FALSE");
    return true;
}

void VideoDlg::CollectChannelSuffixes()
{
    m_channel_suffixes = CollectChannelWords(FolderPngNames());
}

void VideoDlg::OnBrowse()
{
    BrowseForImageFolder("Select a directory with image files...");
    // A zero delay refills the list on the next pass of the event loop; the base OnTimer handles
    // this timer.
    RestartTimer(kFillListTimer, 0);
}

void VideoDlg::OnPreview()
{
    // The selected rows are taken in list order, and each is joined to the trimmed folder, so the
    // grid gets full paths.
    std::vector<std::string> entries;
    if (auto *list = ControlAs<QListWidget>(kFileList))
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->isSelected())
                entries.push_back(platform::gui::ItemText(list->item(row)));
    if (entries.empty()) {
        platform::ui::MessageBox("You must select at least one file from the list.", kCaption,
                                 platform::ui::MbOk);
        return;
    }
    EString folder(ControlText(kFolder).c_str());
    folder.Trim();
    ImageFileItemArray items;
    for (const std::string &entry : entries) {
        auto *item = new ImageFileItem;
        item->m_name.JoinPath(folder.c_str(), entry.c_str());
        items.Add(item);
    }
    if (m_run_selection_grid)
        m_run_selection_grid(items);
}

void VideoDlg::ReportError(const std::string &message)
{
    LogError(kSection, __LINE__, message);
    platform::ui::MessageBox(message, kCaption, platform::ui::MbOk | platform::ui::MbIconError);
}

// "..." goes with the folder field: a folder chosen during a run would swap the list under it, and
// its end would show a folder the video was not made from.
void VideoDlg::EnableRunControls(bool enable)
{
    // Stop is the only control that is enabled during a run; the combos also need colour mode to
    // be enabled.
    for (int id : {kFolder, kBrowse, kFilter, kVideoFile, kFps, kFileList, kMonochrome, kCreate})
        EnableControl(id, enable);
    for (int c = 0; c < 4; ++c)
        EnableControl(kBrightfield + c, enable && !IsChecked(kMonochrome));
    EnableControl(kStop, !enable);
}

void VideoDlg::OnCreateVideo()
{
    // m_running is cleared only by the posted end of a run, so a second Create during a run does
    // nothing.
    if (m_running)
        return;
    double fps = 0;
    if (!ParseVideoFps(ControlText(kFps), fps)) {
        LogError(kSection, __LINE__, kVideoFpsMessage);
        platform::ui::MessageBox(kVideoFpsMessage, kCaption, platform::ui::MbOk);
        return;
    }
    m_fps = fps;
    const std::string videoText = ControlText(kVideoFile);
    // A name of blanks or dots alone (".", " ", ".avi") names no video file of its own.
    if (videoText.empty() || NamesNoFile(platform::WithoutExtension(platform::FileNameOf(videoText)))) {
        const char *message = "You must provide the name of the video file to create.";
        LogError(kSection, __LINE__, message);
        platform::ui::MessageBox(message, kCaption, platform::ui::MbOk);
        return;
    }
    // Nothing selected: the user is told what Preview tells them; the writer's wording, which
    // names its own list, is for the error log.
    const auto *files = ControlAs<QListWidget>(kFileList);
    // An empty selection is refused before any file or folder is looked at.
    if (!files || files->selectedItems().isEmpty()) {
        LogError(kSection, __LINE__,
                 IsChecked(kMonochrome) ? "image_names must have one or more images."
                                        : "brightfield_fnames must have one or more images.");
        platform::ui::MessageBox("You must select at least one file from the list.", kCaption,
                                 platform::ui::MbOk);
        return;
    }
    m_image_folder = ControlText(kFolder);
    // The list may still show the files of a folder whose name was just cleared: no folder chosen,
    // no video (its images and the video itself would be taken from the working folder).
    if (!HasVisibleCharacter(m_image_folder)) {
        ReportError("No image folder is chosen: choose the folder of the images first.");
        return;
    }
    m_video_file = VideoFilePath(videoText, m_image_folder);
    // Answering No leaves everything as it was; no run starts.
    if (platform::FileExists(platform::NormalizePath(m_video_file))) {
        const std::string question =
            "File already exists: " + m_video_file + "\n\nDo you want to overwrite it?";
        if (platform::ui::MessageBox(question, kCaption,
                                     platform::ui::MbYesNo | platform::ui::MbIconQuestion) !=
            platform::ui::IdYes)
            return;
    }

    std::vector<std::string> selected;
    if (auto *list = ControlAs<QListWidget>(kFileList))
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->isSelected())
                selected.push_back(platform::gui::ItemText(list->item(row)));
    m_monochrome = IsChecked(kMonochrome);
    if (m_monochrome) {
        // Monochrome writes the selected files themselves; colour mode derives four lists from the
        // selection and each combo's channel word.
        FillNameList(m_brightfield, selected);
    } else {
        Ostravo::ImageNameList *lists[4] = {&m_brightfield, &m_red, &m_green, &m_blue};
        for (int c = 0; c < 4; ++c)
            FillNameList(*lists[c], BuildChannelList(ControlText(kBrightfield + c), selected));
    }

    if (IsChecked(kTrimToCustomerView)) {
        const EString settings = GetExperimentSettingsIniPath(EString(m_image_folder.c_str()));
        // The trim option is refused when no settings file is found, and the error names the path
        // where it was expected.
        if (settings.c_str() == nullptr || settings.c_str()[0] == '\0') {
            EString expected;
            expected.JoinPath(m_image_folder.c_str(), "ExperimentSettings.ini");
            ReportError(std::string("Trim to customer view option is invalid because file ") +
                        expected.c_str() + " is missing");
            return;
        }
    }

    // The worker sees only this snapshot; the lists and paths stay untouched until it has ended.
    int32_t levels[8];
    // Channel c fills levels[2c] and levels[2c+1]: "100:4000" in Range0 gives windows[0]=100 and
    // windows[1]=4000, the only pair a monochrome run uses.
    for (int c = 0; c < 4; ++c)
        ParseRangeText(ControlText(kRange0 + c), levels[2 * c], levels[2 * c + 1]);
    struct Run
    {
        bool monochrome;
        std::string output;
        std::string folder;
        double fps;
        std::vector<int32_t> windows;
    };
    // Both paths are normalised once here; the worker only ever sees these copies.
    Run run{m_monochrome, platform::NormalizePath(m_video_file), platform::NormalizePath(m_image_folder),
            m_fps, std::vector<int32_t>(levels, levels + 8)};

    // Joins the previous run's thread, which may still be finishing after its end was posted,
    // before m_stop is reset and reused.
    WaitForWorker();
    // Cleared so that a Stop pressed during the last run cannot stop this one.
    m_stop = false;
    m_running = true;
    EnableRunControls(false);
    SetControlText(kStatus, ""); // what the last run ended with
    // QPointer becomes null once the window is destroyed, and the posted lambdas are given it
    // rather than a bare this.
    QPointer<QWidget> self(this);
    // The count the progress line shows last, for the line once the run has failed.
    struct Progress
    {
        std::mutex mutex;
        std::string last;
    };
    // Shared, because the status callback, the end lambda and the worker all outlive this call and
    // touch it from different threads.
    const auto progress = std::make_shared<Progress>();
    // The run's end, on whichever thread the video was made: a failure is logged as the writer
    // says it, shown in a user's words and left on the progress line in place of its last count;
    // the controls are given back.
    const auto end = [this, self, progress, output = run.output](const std::string &failure) {
        // On success status stays empty and the progress line keeps its last count; only a failure
        // replaces that count.
        std::string status;
        if (!failure.empty()) {
            LogError(kSection, __LINE__, failure);
            // At the exit nobody is left to answer a message box: the error log says it.
            if (!m_abandon)
                platform::ui::MessageBox(VideoFailureText(failure, output), kCaption,
                                         platform::ui::MbOk | platform::ui::MbIconError);
            std::lock_guard<std::mutex> lock(progress->mutex);
            status = VideoFailedStatus(progress->last, failure);
        }
        // The controls come back and m_running is cleared on the window's thread, in that order,
        // after the run has ended.
        PostToWindow(self, [this, failed = !failure.empty(), status] {
            if (failed)
                SetControlText(kStatus, status);
            EnableRunControls(true);
            m_running = false;
        });
    };
    const auto make = [this, self, run, end, progress] {
        // Each progress text is kept under the mutex for a possible failure line, and the status
        // label is looked up again when the post is delivered.
        const Ostravo::VideoStatus status = [self, progress](const std::string &text) {
            {
                std::lock_guard<std::mutex> lock(progress->mutex);
                progress->last = text;
            }
            PostToWindow(self, [self, text] {
                if (auto *label = qobject_cast<QLabel *>(FindControl(self, kStatus)))
                    label->setText(platform::gui::ToQt(text));
            });
        };
        EString error;
        std::string failure;
        try {
            // Monochrome passes only the brightfield list and the first window pair; colour passes
            // all four lists and all eight levels. Both writers are given &m_stop and &m_abandon
            // to test.
            const bool ok =
                run.monochrome
                    ? Ostravo::CreateVideo(run.output.c_str(), run.folder.c_str(), m_brightfield, run.fps,
                                           status, &m_stop, error, run.windows[0], run.windows[1], &m_abandon)
                    : Ostravo::CreateVideo4Chan(run.output.c_str(), run.folder.c_str(), m_brightfield, m_red,
                                                m_green, m_blue, run.fps, status, &m_stop, error,
                                                &run.windows, &m_abandon);
            // A failure always has its words: one without them would end the run unseen.
            if (!ok)
                failure = error.IsNonEmpty() ? error.c_str()
                                             : "VideoDlg::OnCreateVideo() - the video cannot be made: the "
                                               "video writer gave no reason";
        } catch (...) {
            failure =
                "VideoDlg::OnCreateVideo() - the video cannot be made: " + platform::CurrentExceptionText();
        }
        // Every pass through make ends here exactly once, whether the writer succeeded, failed or
        // threw.
        end(failure);
    };
    // Without a thread of its own the video is made here, the window waiting for it.
    const auto failed = [end](std::exception_ptr thrown) {
        try {
            // Rethrowing the worker's exception lets CurrentExceptionText read it inside the catch
            // block.
            std::rethrow_exception(thrown);
        } catch (...) {
            end("VideoDlg::OnCreateVideo() - the video cannot be made: " + platform::CurrentExceptionText());
        }
    };
    // When no thread starts, make runs on this thread and blocks the window, but its end is still
    // posted.
    if (!m_worker.Start(make, failed))
        make();
}

void VideoDlg::WaitForWorker()
{
    // A worker that failed has shown why already.
    try {
        // Also called from the destructor, where an exception escaping would end the program.
        m_worker.Join();
    } catch (...) {
    }
}

void VideoDlg::OnContrast()
{
    // Without a contrast window the button does nothing.
    ContrastDlg *contrast = m_contrast_dialog ? m_contrast_dialog() : nullptr;
    if (!contrast)
        return;
    contrast->SetControlText(ContrastDlg::kFolder, ControlText(kFolder));
    contrast->SetControlText(ContrastDlg::kFilter, ControlText(kFilter));
    for (int c = 0; c < 4; ++c)
        contrast->SetControlText(ContrastDlg::kBrightfield + c, ControlText(kBrightfield + c));
    for (int c = 0; c < 4; ++c) {
        long lower = 0, upper = 0;
        // A range is copied only when both numbers are read, clamped to -1..65536: "-5:70000"
        // becomes -1 and 65536.
        if (ReadTwoLevels(ControlText(kRange0 + c), lower, upper))
            contrast->SetLowerAndUpperIntensities(c, static_cast<int32_t>(std::clamp(lower, -1L, 65536L)),
                                                  static_cast<int32_t>(std::clamp(upper, -1L, 65536L)));
    }
    contrast->show();
    contrast->raise();
    contrast->activateWindow();
    // Starts the polling that brings the contrast tool's windows back into the range labels.
    RestartTimer(kContrastTimer, 1000);
}

void VideoDlg::CopyContrastWindows()
{
    ContrastDlg *contrast = m_contrast_dialog ? m_contrast_dialog() : nullptr;
    if (!contrast)
        return;
    for (int c = 0; c < 4; ++c) {
        // A channel with no channel word gets an empty range, and its contrast pane is not read.
        if (!HasVisibleCharacter(ControlText(kBrightfield + c))) {
            SetControlText(kRange0 + c, "");
            continue;
        }
        const Ostravo::IntensityControl &pane = contrast->Pane(c);
        char text[64];
        std::snprintf(text, sizeof text, "%ld:%ld", static_cast<long>(pane.m_lower_intensity),
                      static_cast<long>(pane.m_upper_intensity));
        // Only a changed text is written and schedules a save, so an idle contrast tool causes no
        // saves.
        if (strcasecmp(text, ControlText(kRange0 + c).c_str()) != 0) {
            SetControlText(kRange0 + c, text);
            RestartTimer(kSaveTimer, 1000);
        }
    }
    // Polling stops once the contrast window is hidden, until OnContrast starts it again.
    if (contrast->isVisible())
        RestartTimer(kContrastTimer, 1000);
}

void VideoDlg::OnTimer(int id)
{
    // The fill-list and save timers are handled by the base class.
    if (id != kContrastTimer) {
        ChannelImageWindow::OnTimer(id);
        return;
    }
    // Killed first, because these timers fire once; CopyContrastWindows restarts it while the
    // contrast tool is shown.
    KillTimer(id);
    CopyContrastWindows();
}

// ---- The installed services ----

ExperimentWindowServices::ExperimentWindowServices(MontageDialogRunner dialog)
    : ExperimentAnalysisServices(std::move(dialog)),
      m_video(std::make_unique<LazyToolWindow<VideoDlg>>([] { return std::make_unique<VideoDlg>(); })),
      m_contrast(
          std::make_unique<LazyToolWindow<ContrastDlg>>([] { return std::make_unique<ContrastDlg>(); }))
{
}

// The video tool goes first: it reads the contrast tool's panes.
ExperimentWindowServices::~ExperimentWindowServices()
{
    // Members are destroyed in reverse order of declaration, which would drop m_contrast before
    // m_video; these resets reverse that.
    m_video.reset();
    m_contrast.reset();
}

ModelessWindow &ExperimentWindowServices::VideoTool()
{
    return *m_video;
}

ModelessWindow &ExperimentWindowServices::ContrastTool()
{
    return *m_contrast;
}

VideoDlg *ExperimentWindowServices::VideoDialog() const
{
    return m_video->Window();
}

ContrastDlg *ExperimentWindowServices::ContrastDialog() const
{
    return m_contrast->Window();
}

ContrastDlg *TheContrastDlg()
{
    // Null when the installed services are of another type, and then there is no contrast window.
    auto *services = dynamic_cast<ExperimentWindowServices *>(&Experiment());
    if (!services)
        return nullptr;
    if (!services->ContrastTool().HasWindow())
        services->ContrastTool().Create(false);
    return services->ContrastDialog();
}
