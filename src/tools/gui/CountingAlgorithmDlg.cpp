/*
 * Edits, stores and runs the parameter sets of the counting algorithm. Most control edits do not
 * act at once: each handler restarts one-shot timers, since OnTimer kills each timer as it fires.
 * A burst of edits therefore yields one auto-save into the main settings file, one optional
 * auto-run, and one check that writes the controls to a temporary file and compares it with the
 * chosen set file to enable Save. Snapshot gathers every control into a CountingControls that both
 * saving and process_image read. Named sets are files in the LIB folder of the data directory.
 */
#include "tools/gui/CountingAlgorithmDlg.h"

#include "Ostravo/EString.h"
#include "Ostravo/FileCompare.h"
#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "Ostravo/Profile.h"
#include "analysis/CountingAlgo.h"
#include "app/BackgroundImages.h"
#include "app/ImageDoc.h"
#include "app/PlexorinApp.h"
#include "app/ToolServices.h"
#include "app/ViewGlobals.h"
#include "app/gui/DocumentManager.h"
#include "app/gui/DropDownCombo.h"
#include "app/gui/ImageView.h"
#include "platform/Files.h"
#include "platform/SystemInfo.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"
#include "tools/CountingRun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using namespace counting_id;

// Section of the main settings file that holds this window's remembered set name and its two
// results options.
constexpr const char *kSection = "CountingAlgorithmDlg";

// One spin button: the scroll bar's control id, the edit it steps, the amount added or taken per
// arrow click, and the range a stepped value may reach.
struct SpinBar
{
    int bar;
    int edit;
    double step;
    double minimum;
    double maximum;
};

// Each edit id appears in exactly one entry, so numberCell gives every number cell one bar and
// OnVScroll finds one entry per bar id.
constexpr SpinBar kSpinBars[] = {
    {1248, kObjectRadius1, 1, 1, 50},      {1249, kObjectRadius2, 1, 1, 50},
    {1261, kObjectRadiusSweep1, 1, 0, 20}, {1262, kObjectRadiusSweep2, 1, 0, 20},
    {1250, kMFilterSamples1, 1, 4, 36},    {1251, kMFilterSamples2, 1, 4, 36},
    {1252, kMFilterThreshold1, 5, 1, 500}, {1253, kMFilterThreshold2, 5, 1, 500},
    {1254, kCFilterThreshold1, 5, 1, 500}, {1255, kCFilterThreshold2, 5, 1, 500},
    {1256, kCFilterMinSize1, 1, 1, 100},   {1257, kCFilterMinSize2, 1, 1, 100},
};

// Reads into a buffer of size bytes. Returning c_str() cuts the string at the first NUL, so the
// result has the stored text's length rather than size.
std::string ReadMainSetting(const char *section, const char *key, const char *defaultValue, uint32_t size)
{
    std::string buffer(size, '\0');
    Ostravo::E_GetPrivateProfileString(section, key, defaultValue, buffer.data(), size,
                                       theApp.m_ini_path.c_str());
    return buffer.c_str();
}

// Always writes into this window's own section of the main settings file.
void WriteMainSetting(const char *key, const std::string &value)
{
    Ostravo::E_WritePrivateProfileString(kSection, key, value.c_str(), theApp.m_ini_path.c_str());
}

// The four ROI edits read with "%d"; false when one of them does not parse.
bool ReadRoiEdits(const CountingControls &controls, ImageRect &roi)
{
    const int ids[4] = {kLeft, kTop, kRight, kBottom};
    int32_t *targets[4] = {&roi.left, &roi.top, &roi.right, &roi.bottom};
    // Fields are filled in left, top, right, bottom order, and a failure leaves the earlier ones
    // already written. Callers use roi only when true comes back.
    for (int i = 0; i < 4; ++i) {
        int value = 0;
        if (std::sscanf(controls.Edit(ids[i]).c_str(), "%d", &value) != 1)
            return false;
        *targets[i] = value;
    }
    return true;
}

} // namespace

// The summary opener is set first. BuildControls must run before OnInitDialog, which fills the
// controls from the remembered set.
CountingAlgorithmDlg::CountingAlgorithmDlg(QWidget *parent) : ToolWindow("Counting Algorithm", parent)
{
    m_open_summary = [](const std::string &path) { OpenUsingDefaultAppInBackground(path.c_str(), ".xls"); };
    BuildControls();
    OnInitDialog();
}

CountingAlgorithmDlg::~CountingAlgorithmDlg() = default;

// Creates every control under its id through AddControl, so the rest of the window reaches
// controls only by id. It then connects each change to a handler, most of which only restart
// timers.
void CountingAlgorithmDlg::BuildControls()
{
    auto *top = new QVBoxLayout(this);

    auto *combo = AddParamSetRow(top, kParamSetName, kSave);
    // The set list is read from the LIB folder again each time the list opens.
    combo->onDropDown = [this] { ListCountingParamSets(); };
    auto *save = ControlAs<QPushButton>(kSave);

    auto *resultsRow = new QHBoxLayout;
    resultsRow->addWidget(AddControl(kCreateResultsFiles, new QCheckBox("Create Results Files", this)));
    resultsRow->addWidget(AddControl(kOpenSummary, new QCheckBox("Open Summary", this)));
    resultsRow->addStretch(1);
    top->addLayout(resultsRow);

    auto *regionRow = new QHBoxLayout;
    regionRow->addWidget(AddRoiGroup(kLeft, kTop, kRight, kBottom));
    auto *magnetGroup = new QGroupBox(" Magnet Height ", this);
    auto *magnetGrid = new QGridLayout(magnetGroup);
    magnetGrid->addWidget(new QLabel("Upper", magnetGroup), 0, 0);
    magnetGrid->addWidget(new QLabel("Lower", magnetGroup), 1, 0);
    for (int i = 0; i < 2; ++i) {
        auto *edit = AddControl(i == 0 ? kUpperMagnet : kLowerMagnet, new QLineEdit(magnetGroup));
        // The magnet heights come from the calibration settings and are shown here read-only.
        edit->setEnabled(false);
        edit->setMaximumWidth(70);
        magnetGrid->addWidget(edit, i, 1);
    }
    regionRow->addWidget(magnetGroup);
    auto *buttons = new QVBoxLayout;
    auto *run = AddControl(kRun, new QPushButton("Run", this));
    auto *done = AddControl(kDone, new QPushButton("Done", this));
    // Without auto-default these buttons never become the dialog's default button, so Enter in an
    // edit presses neither.
    run->setAutoDefault(false);
    done->setAutoDefault(false);
    buttons->addWidget(run);
    buttons->addWidget(done);
    buttons->addWidget(AddControl(kAutoRun, new QCheckBox("Auto Run On Change", this)));
    buttons->addStretch(1);
    regionRow->addLayout(buttons);
    top->addLayout(regionRow);

    top->addWidget(AddControl(kEdgeProcessing, new QCheckBox("Edge processing", this)));

    // The per-type rows: M filter, radius, sweep, samples, threshold, inner ring, C filter,
    // threshold, minimum size; every number with its spin bar.
    auto *grid = new QGridLayout;
    const char *headers[] = {"", "Radius (um)", "+/-",     "Samples", "Threshold", "Use Inner",
                             "", "Threshold",   "Min Size"};
    for (int column = 0; column < 9; ++column)
        grid->addWidget(new QLabel(headers[column], this), 0, column);
    // Builds one grid cell: the edit, plus the spin bar that kSpinBars pairs with that edit id.
    auto numberCell = [this](int editId) {
        auto *cell = new QWidget(this);
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(1);
        auto *edit = AddControl(editId, new QLineEdit(cell));
        edit->setMaximumWidth(56);
        layout->addWidget(edit);
        for (const SpinBar &spin : kSpinBars) {
            if (spin.edit != editId)
                continue;
            auto *bar = AddControl(spin.bar, new QScrollBar(Qt::Vertical, cell));
            // With range 0 to 2 and value 1 there is always room to step either way, so both
            // arrows keep producing actions.
            bar->setRange(0, 2);
            bar->setValue(1);
            bar->setFixedSize(16, edit->sizeHint().height());
            const int barId = spin.bar;
            // On a vertical bar the upper arrow triggers the single-step subtract action, so that
            // arrow is the one that raises the number.
            connect(bar, &QScrollBar::actionTriggered, this, [this, barId](int action) {
                if (action == QAbstractSlider::SliderSingleStepSub)
                    OnVScroll(barId, true);
                else if (action == QAbstractSlider::SliderSingleStepAdd)
                    OnVScroll(barId, false);
            });
            // The bar only reports arrow clicks; it keeps no position of its own.
            connect(bar, &QScrollBar::valueChanged, bar, [bar](int) {
                QSignalBlocker block(bar);
                bar->setValue(1);
            });
            layout->addWidget(bar);
        }
        return cell;
    };
    const struct
    {
        int mFilter;
        const char *mCaption;
        int radius, sweep, samples, mThreshold, inner, cFilter;
        const char *cCaption;
        int cThreshold, minSize;
    } rows[] = {
        {kMFilter1, "M Filter 1", kObjectRadius1, kObjectRadiusSweep1, kMFilterSamples1, kMFilterThreshold1,
         kUseInnerRing1, kCFilter1, "C Filter 1", kCFilterThreshold1, kCFilterMinSize1},
        {kMFilter2, "M Filter 2", kObjectRadius2, kObjectRadiusSweep2, kMFilterSamples2, kMFilterThreshold2,
         kUseInnerRing2, kCFilter2, "C Filter 2", kCFilterThreshold2, kCFilterMinSize2}};
    for (int r = 0; r < 2; ++r) {
        const auto &row = rows[r];
        grid->addWidget(AddControl(row.mFilter, new QCheckBox(row.mCaption, this)), r + 1, 0);
        grid->addWidget(numberCell(row.radius), r + 1, 1);
        grid->addWidget(numberCell(row.sweep), r + 1, 2);
        grid->addWidget(numberCell(row.samples), r + 1, 3);
        grid->addWidget(numberCell(row.mThreshold), r + 1, 4);
        grid->addWidget(AddControl(row.inner, new QCheckBox(this)), r + 1, 5, Qt::AlignCenter);
        grid->addWidget(AddControl(row.cFilter, new QCheckBox(row.cCaption, this)), r + 1, 6);
        grid->addWidget(numberCell(row.cThreshold), r + 1, 7);
        grid->addWidget(numberCell(row.minSize), r + 1, 8);
    }
    top->addLayout(grid);

    top->addWidget(AddControl(kProximityWithin1, new QCheckBox("Proximity Filtering Within Type 1", this)));
    top->addWidget(AddControl(kProximityWithin2, new QCheckBox("Proximity Filtering Within Type 2", this)));
    top->addWidget(
        AddControl(kProximityBetween, new QCheckBox("Proximity Filtering Between Type 1,2", this)));
    top->addWidget(AddControl(kRestoreImage, new QCheckBox("Restore Image", this)));

    // Notifications.
    connect(combo, &QComboBox::activated, this, [this](int) { OnParamSetCloseUp(); });
    // Typing a name only counts as a change; a set is loaded only when one is picked from the
    // list.
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this] { OnParamChanged(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    // A zero delay runs the count on the next pass of the event loop, through the same timer that
    // auto-run uses.
    connect(run, &QPushButton::clicked, this, [this] { RestartTimer(kRunTimer, 0); });
    connect(done, &QPushButton::clicked, this, [this] { OnDone(); });
    // A click on either results option arms only a near-immediate auto-save, not an auto-run.
    for (int id : {kCreateResultsFiles, kOpenSummary})
        connect(ControlAs<QCheckBox>(id), &QCheckBox::clicked, this, [this] { OnResultsOptionClicked(); });
    // Edge processing arms the unsaved check and the auto-run, but not the auto-save.
    connect(ControlAs<QCheckBox>(kEdgeProcessing), &QCheckBox::clicked, this,
            [this] { RestartAutoRunTimer(); });
    for (int id : {kUseInnerRing1, kUseInnerRing2, kMFilter1, kMFilter2, kCFilter1, kCFilter2, kRestoreImage,
                   kProximityWithin1, kProximityWithin2, kProximityBetween})
        connect(ControlAs<QCheckBox>(id), &QCheckBox::clicked, this, [this] { OnParamChanged(); });
    for (int id : {kObjectRadius1, kObjectRadius2, kMFilterSamples1, kMFilterSamples2, kCFilterThreshold1,
                   kCFilterThreshold2, kCFilterMinSize1, kCFilterMinSize2, kMFilterThreshold1,
                   kMFilterThreshold2, kObjectRadiusSweep1, kObjectRadiusSweep2})
        connect(ControlAs<QLineEdit>(id), &QLineEdit::textChanged, this, [this] { OnParamChanged(); });
    for (int id : {kLeft, kTop, kRight, kBottom})
        connect(ControlAs<QLineEdit>(id), &QLineEdit::textChanged, this, [this] { OnRoiChanged(); });
    // Save stays disabled until the first unsaved-changes check decides otherwise.
    save->setEnabled(false);
}

std::string CountingAlgorithmDlg::LibFolder() const
{
    return theApp.m_data_directory + "/LIB";
}

// For example, the set name "A" maps to <data directory>/LIB/A.counting_params.
std::string CountingAlgorithmDlg::SetPath(const std::string &name) const
{
    return LibFolder() + "/" + name + ".counting_params";
}

void CountingAlgorithmDlg::OnInitDialog()
{
    // Reopens the set that was named last time, as stored in the main settings file.
    const std::string name = ReadMainSetting(kSection, "ParamSetName", "", 1023);
    std::string message;
    // A remembered name that is not a plain set name is not followed out of the LIB folder.
    if (name.empty() || !ValidateSetName(name, message) || !platform::FileExists(SetPath(name)))
        return;
    LoadParamsFromFile(SetPath(name));
    // The check runs after the controls have been filled from the set, so Save starts out matching
    // the file.
    RestartTimer(kUnsavedCheckTimer, 350);
}

// Collects the results and auto-run boxes and the magnet texts. Each parameter key is taken as
// edit text when its rule is None, and as a check state otherwise. Saving, the ROI check and runs
// all read this copy rather than the widgets.
CountingControls CountingAlgorithmDlg::Snapshot() const
{
    CountingControls controls;
    for (int id : {kCreateResultsFiles, kOpenSummary, kAutoRun})
        controls.boxes[id] = IsChecked(id);
    for (int id : {kUpperMagnet, kLowerMagnet})
        controls.edits[id] = ControlText(id);
    for (const CountingParamKey &key : CountingParamKeys()) {
        if (key.rule == BoxRule::None)
            controls.edits[key.control] = ControlText(key.control);
        else
            controls.boxes[key.control] = IsChecked(key.control);
    }
    return controls;
}

bool CountingAlgorithmDlg::LoadParamsFromFile(const std::string &path)
{
    // While m_loading is set, SaveParamsToFile refuses to write, so no save can capture a
    // half-filled set.
    m_loading = true;
    EString name;
    name.SplitPath(path.c_str(), 0, 1, 0);
    SetControlText(kParamSetName, name.c_str());
    // The two results options come from the main settings rather than from the set file. The box's
    // current state is passed along with the stored text.
    for (const char *key : {"CreateResultsFiles", "OpenSummary"}) {
        const int id = std::string(key) == "CreateResultsFiles" ? kCreateResultsFiles : kOpenSummary;
        SetChecked(
            id, BoxFromStoredText(ReadMainSetting(kSection, key, "", 9).c_str(), BoxRule::A, IsChecked(id)));
    }
    ShowLowerMagnet();
    ShowUpperMagnet();
    // Starting from a snapshot of the controls lets ReadCountingParamsFile fill in over the values
    // on screen. The result is then copied back into the controls.
    CountingControls controls = Snapshot();
    ReadCountingParamsFile(path, controls);
    for (const CountingParamKey &key : CountingParamKeys()) {
        if (key.rule == BoxRule::None)
            SetControlText(key.control, controls.Edit(key.control));
        else
            SetChecked(key.control, controls.Box(key.control));
    }
    m_loading = false;
    return true;
}

bool CountingAlgorithmDlg::SaveParamsToFile(const std::string &path, std::string *error)
{
    if (m_loading)
        return false;
    // The main settings get the set name and results options on every call. That includes the
    // temporary writes made by the unsaved check.
    WriteMainSetting("ParamSetName", ControlText(kParamSetName));
    WriteMainSetting("CreateResultsFiles", IsChecked(kCreateResultsFiles) ? "TRUE" : "FALSE");
    WriteMainSetting("OpenSummary", IsChecked(kOpenSummary) ? "TRUE" : "FALSE");
    ResetActiveRoiUnlessOwn();
    const CountingControls controls = Snapshot();
    // An empty path stores the keys in the main settings file itself, which is the auto-save. Only
    // a set-file failure fills error.
    if (path.empty())
        return WriteCountingParamsKeys(theApp.m_ini_path, controls);
    std::string reason;
    if (WriteCountingParamsFile(path, controls, reason))
        return true;
    if (error)
        *error = reason;
    return false;
}

// The active ROI goes back to the cartridge ROI on every save, except when it is this window's own
// region: the one the user just drew (the view mirrors it into the ROI edits) or the last run's.
// Resetting that one would undo the drawing within a second of every change.
void CountingAlgorithmDlg::ResetActiveRoiUnlessOwn()
{
    ImageRect own;
    if (ReadRoiEdits(Snapshot(), own) && _active_roi.Get() == own)
        return;
    CImageView *view = DocumentManager::Instance().ActiveView();
    // Without an active image there is no size to reset to; the views are still refreshed.
    if (view && view->GetDocument() && view->GetDocument()->HasImage()) {
        const cv::Mat *image = view->GetDocument()->GetImage();
        ResetDisplayRoi(image->cols, image->rows);
    }
    RefreshAllViews();
}

void CountingAlgorithmDlg::CheckForUnsavedChanges()
{
    KillTimer(kUnsavedCheckTimer);
    const std::string name = ControlText(kParamSetName);
    // With no name there is nothing to compare, and Save is left as it was.
    if (name.empty())
        return;
    std::string message;
    if (!ValidateSetName(name, message)) {
        // No set file can hold this name: there is nothing saved to compare with.
        EnableControl(kSave, true);
        return;
    }
    // The controls are written in the set format to a temporary file and compared with the stored
    // set. Save is enabled when they differ or when the write fails, as it does while a load is in
    // progress.
    const std::string tmp = theApp.m_data_directory + "/Tmp/Params.ini";
    platform::DeleteFile(tmp);
    const bool written = SaveParamsToFile(tmp);
    EnableControl(kSave, !(written && FilesIdentical(SetPath(name).c_str(), tmp.c_str())));
}

// Every message shown here is also written to the error log under this window's section.
void CountingAlgorithmDlg::Report(const std::string &message, bool errorIcon)
{
    LogError(kSection, __LINE__, message);
    platform::ui::MessageBox(message, "Counting Algorithm",
                             errorIcon ? platform::ui::MbOk | platform::ui::MbIconError : platform::ui::MbOk);
}

// Checks the name, makes sure LIB exists, then writes the set. On success the unsaved check is
// armed, so Save is updated against the new file.
void CountingAlgorithmDlg::OnSave()
{
    const std::string name = ControlText(kParamSetName);
    std::string message;
    if (!ValidateSetName(name, message)) {
        platform::ui::MessageBox(message, "Counting Algorithm", platform::ui::MbOk);
        return;
    }
    const std::string folder = LibFolder();
    if (!platform::MakeFolder(folder, nullptr, true)) {
        platform::ui::MessageBox("Unable to create directory: " + folder, "Counting Algorithm",
                                 platform::ui::MbOk);
        return;
    }
    const std::string path = SetPath(name);
    std::string error;
    if (!SaveParamsToFile(path, &error)) {
        LogError(kSection, __LINE__, "Unable to create file: " + path + " (" + error + ")");
        platform::ui::MessageBox("Unable to create file: " + path, "Counting Algorithm", platform::ui::MbOk);
        return;
    }
    RestartTimer(kUnsavedCheckTimer, 350);
}

void CountingAlgorithmDlg::OnDone()
{
    // An enabled Save is this window's sign of unsaved changes. After Yes the window closes
    // whether or not the save succeeded.
    if (IsControlEnabled(kSave)) {
        const int answer =
            platform::ui::MessageBox("Save changes?", "Counting Algorithm",
                                     platform::ui::MbYesNoCancel | platform::ui::MbIconQuestion);
        if (answer == platform::ui::IdCancel)
            return;
        if (answer == platform::ui::IdYes)
            OnSave();
    }
    // Clearing the preview ROI removes the rectangle this window drew on the views.
    _preview_roi.Set(ImageRect{});
    InvalidateAllViews();
    reject();
}

// Read from the calibration section, with the given default when the key is missing.
void CountingAlgorithmDlg::ShowUpperMagnet()
{
    SetControlText(kUpperMagnet, ReadMainSetting("CalibrationSettings", "UpperMagnet", "100", 1023));
}

void CountingAlgorithmDlg::ShowLowerMagnet()
{
    SetControlText(kLowerMagnet, ReadMainSetting("CalibrationSettings", "LowerMagnet", "1800", 1023));
}

// With Auto Run on, the run fires 600 ms after the last change, 250 ms after the unsaved check has
// run.
void CountingAlgorithmDlg::RestartAutoRunTimer()
{
    RestartTimer(kUnsavedCheckTimer, 350);
    if (IsChecked(kAutoRun))
        RestartTimer(kRunTimer, 600);
}

void CountingAlgorithmDlg::OnParamChanged()
{
    RestartAutoRunTimer();
    RestartTimer(kAutoSaveTimer, 1000);
}

// A ROI edit also redraws the preview rectangle 500 ms after the last keystroke.
void CountingAlgorithmDlg::OnRoiChanged()
{
    RestartAutoRunTimer();
    RestartTimer(kAutoSaveTimer, 1000);
    RestartTimer(kPreviewTimer, 500);
}

void CountingAlgorithmDlg::OnResultsOptionClicked()
{
    // 10 ms stores the option almost at once, instead of after the one-second pause other changes
    // get.
    RestartTimer(kAutoSaveTimer, 10);
}

// Refills the set list behind a QSignalBlocker, so clearing and adding items emit none of the
// combo's signals.
void ListCountingParamSets(QWidget *dialog)
{
    auto *combo = qobject_cast<QComboBox *>(FindControl(dialog, kParamSetName));
    if (!combo)
        return;
    const QString before = combo->currentText();
    const QSignalBlocker block(combo);
    combo->clear();
    for (const std::string &name : CountingParamSetNames(theApp.m_data_directory + "/LIB"))
        platform::gui::AddComboItem(combo, name, platform::gui::TextKind::Path);
    // Until a set is chosen the name stays: closing the list without a choice changes nothing.
    combo->setCurrentIndex(-1);
    combo->setEditText(before);
}

void CountingAlgorithmDlg::ListCountingParamSets()
{
    ::ListCountingParamSets(this);
}

// The auto-save at 1000 ms fires before the load at 1100 ms. The main settings therefore get the
// chosen name and the current controls before the set replaces them.
void CountingAlgorithmDlg::OnParamSetCloseUp()
{
    RestartTimer(kAutoSaveTimer, 1000);
    RestartTimer(kLoadTimer, 1100);
}

// A step past the range is dropped, not clamped. Example: a threshold edit showing 498 with step
// 5; the upper arrow gives 503, above the maximum 500, so 498 stays, while the lower arrow gives
// 493. An edit without a number is left alone.
void CountingAlgorithmDlg::OnVScroll(int scrollBarId, bool up)
{
    for (const SpinBar &spin : kSpinBars) {
        if (spin.bar != scrollBarId)
            continue;
        double value = 0.0;
        if (std::sscanf(ControlText(spin.edit).c_str(), "%lf", &value) != 1)
            return;
        const double next = up ? value + spin.step : value - spin.step;
        if (up ? next > spin.maximum : next < spin.minimum)
            return;
        char text[32];
        SetControlText(spin.edit, FormatDouble(next, text));
        return;
    }
}

// Showing the window re-checks Save and redraws the preview, because both timers skip or were
// missed while hidden.
void CountingAlgorithmDlg::showEvent(QShowEvent *event)
{
    ToolWindow::showEvent(event);
    RestartTimer(kUnsavedCheckTimer, 350);
    RestartTimer(kPreviewTimer, 500);
}

void CountingAlgorithmDlg::OnPreviewTimer()
{
    ImageRect roi;
    // Edits that do not parse leave the preview as it is.
    if (!ReadRoiEdits(Snapshot(), roi))
        return;
    // The preview rectangle is set from the edits even before any run, so the user sees the region
    // the next run will use.
    _preview_roi.Set(roi);
    InvalidateAllViews();
}

void CountingAlgorithmDlg::OnTimer(int id)
{
    // Killing the timer first makes every timer one-shot; each handler re-arms what it needs.
    KillTimer(id);
    switch (id) {
    case kRunTimer:
        RestartTimer(kUnsavedCheckTimer, 350);
        process_image();
        break;
    case kAutoSaveTimer:
        // Auto-save keeps the main settings current; the set file itself changes only through
        // Save.
        SaveParamsToFile(std::string());
        RestartTimer(kUnsavedCheckTimer, 350);
        break;
    case kLoadTimer: {
        const std::string name = ControlText(kParamSetName);
        std::string message;
        // A picked name that is not a valid set name is reported instead of loaded.
        if (!ValidateSetName(name, message))
            platform::ui::MessageBox(message, "Counting Algorithm", platform::ui::MbOk);
        else
            LoadParamsFromFile(SetPath(name));
        RestartTimer(kUnsavedCheckTimer, 350);
        break;
    }
    case kUnsavedCheckTimer:
        // A hidden window is checked when it is shown again (showing arms this timer).
        if (isVisible())
            CheckForUnsavedChanges();
        break;
    case kPreviewTimer:
        OnPreviewTimer();
        break;
    default:
        break;
    }
}

// Counts objects on the active view's document: it reloads the image, builds the run settings from
// a snapshot, and runs CountingAlgo. It then shows both detection lists and, when asked, writes a
// table and a summary file.
void CountingAlgorithmDlg::process_image()
{
    // Shows the wait cursor until the method returns on any path.
    const WaitCursor waitCursor;

    CImageView *view = DocumentManager::Instance().ActiveView();
    CImageDoc *document = view ? view->GetDocument() : nullptr;
    if (!document)
        return;
    std::string error;
    // Every run starts from the image as stored.
    if (!document->ReloadImage(error) || !document->HasImage())
        return;
    const cv::Mat &image = *document->GetImage();

    const CountingControls controls = Snapshot();
    CountingRunSettings settings;
    std::string message;
    bool errorIcon = false;
    // PrepareCountingRun checks the controls against the image size; its message says whether it
    // is shown with the error icon.
    if (!PrepareCountingRun(controls, image.cols, image.rows, theApp.m_ini_path, settings, message,
                            errorIcon)) {
        Report(message, errorIcon);
        return;
    }

    std::vector<std::vector<CellDetection>> detections;
    cv::Mat processed;
    EString countingError;
    if (!CountingAlgo(image, settings.options, detections, settings.restore_image ? nullptr : &processed,
                      &countingError)) {
        Report(countingError.c_str(), false);
        return;
    }
    // resize(2) adds empty lists when the algorithm returned fewer than two types, so indices 0
    // and 1 below always exist.
    detections.resize(2);
    // When Restore Image is off, the processed picture replaces the document image; the next run
    // reloads the stored one.
    if (!settings.restore_image && !processed.empty())
        document->SetImage(std::make_unique<cv::Mat>(processed));

    const ImageRect roi{settings.options.left, settings.options.top, settings.options.right,
                        settings.options.bottom};
    // The run's ROI becomes the active ROI. The ROI manager is told only when its window already
    // exists.
    if (!(_active_roi.Get() == roi)) {
        _active_roi.Set(roi);
        if (RoiTools().RoiManager().HasWindow())
            RoiTools().ShowCurrentRoi();
    }
    // These are copies because detections is still needed for the result files below.
    std::vector<CellDetection> type1 = detections[0];
    std::vector<CellDetection> type2 = detections[1];
    view->SetDetections(std::move(type1), std::move(type2));
    view->Invalidate(true);

    if (!settings.create_results_files)
        return;
    std::string tablePath, summaryPath;
    // Report is used for this failure too, so it is logged as well as shown.
    if (!ChooseCountingResultPaths(document->GetPathName(), tablePath, summaryPath)) {
        Report("Can't create file: " + document->GetPathName() + " (no free result file name)", false);
        return;
    }
    CountingResultHeader header;
    header.product_name = theApp.m_product_name;
    header.version = theApp.m_version;
    header.computer_name = platform::ComputerName();
    header.image_path = document->GetPathName();
    header.radius_um[0] = settings.options.object_radius[0];
    header.radius_um[1] = settings.options.object_radius[1];
    const CountingResultTexts texts = FormatCountingResults(header, settings, detections);
    // The table is written before the summary, and a failure stops before the summary is written.
    // A "write failed" error is reported as a write failure; any other error as a failure to
    // create the file.
    if (!WriteNewTextFile(tablePath, texts.table, error)) {
        Report((error == "write failed" ? "Can't write file: " : "Can't create file: ") + tablePath, false);
        return;
    }
    if (!WriteNewTextFile(summaryPath, texts.summary, error)) {
        Report((error == "write failed" ? "Can't write file: " : "Can't create file: ") + summaryPath, false);
        return;
    }
    // m_open_summary opens the file in the background with the default application for .xls files.
    if (settings.open_summary && m_open_summary)
        m_open_summary(summaryPath);
}
