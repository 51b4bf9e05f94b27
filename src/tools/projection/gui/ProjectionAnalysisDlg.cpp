/*
 * Builds the parameter-set dialog and keeps three things in step: the name chosen in the list,
 * that name stored in the settings file, and a mutex-guarded snapshot of the fields that the
 * renderer reads. Each field edit and each Find Valleys toggle goes through OnChangeParam, which
 * refreshes the snapshot. Outside a load it also schedules a repaint and enables Save. Picking
 * from the list only starts a 100 ms timer; OnTimer then stores the name and LoadParams reads the
 * set back into the fields. GetParamsFromControls converts the last snapshot, so other threads
 * never touch the widgets.
 */
#include "tools/projection/gui/ProjectionAnalysisDlg.h"

#include "Ostravo/LogError.h"
#include "Ostravo/Profile.h"
#include "app/BackgroundImages.h"
#include "app/gui/DropDownCombo.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"
#include "tools/CountingParams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {
// The same section and key names that the tool window uses for its stored parameter set.
constexpr const char *kToolSection = "ProjectionAnalysisTool";
constexpr const char *kSetKey = "ProjectionAnalysisParams";
constexpr const char *kCaption = "Projection Analysis Params";
} // namespace

ProjectionAnalysisDlg::ProjectionAnalysisDlg(std::string settingsPath)
    : ToolWindow(kCaption), m_settings(std::move(settingsPath))
{
    auto *grid = new QGridLayout(this);
    // The set list is refilled each time it opens.
    auto *sets = AddControl(kParamSet, new DropDownCombo(this));
    // The list is rebuilt from the settings each time it drops down rather than once here.
    sets->onDropDown = [this] { OnDropDownParamSet(); };
    sets->setEditable(true);
    sets->setInsertPolicy(QComboBox::NoInsert);
    sets->setMinimumWidth(220);
    grid->addWidget(sets, 0, 0, 1, 2);
    // kNumPeaks has no label text, so the loop builds a registered label (kNumPeaksLabel) for it
    // that SetPeaksLabel can rename later. The other labels are not registered.
    const struct
    {
        int id;
        const char *label;
    } edits[] = {{kSmoothing, "Smoothing Window (um)"},
                 {kNumPeaks, nullptr},
                 {kStdevArea, "Stdev Integration Area"},
                 {kSamples, "Integration Samples"}};
    // Row 0 holds the set list, so the four edits take rows 1 to 4, Find Valleys row 5 and Save
    // row 6.
    int row = 1;
    for (const auto &e : edits) {
        QLabel *label = e.label ? new QLabel(e.label, this)
                                : AddControl(kNumPeaksLabel, new QLabel("Num Peaks to Find", this));
        grid->addWidget(label, row, 0);
        auto *edit = AddControl(e.id, new QLineEdit(this));
        grid->addWidget(edit, row++, 1);
        // Every keystroke refreshes the snapshot, so a repaint always draws the current text.
        connect(edit, &QLineEdit::textChanged, this, [this] { OnChangeParam(); });
    }
    auto *valleys = AddControl(kFindValleys, new QCheckBox("Find Valleys", this));
    grid->addWidget(valleys, row++, 0, 1, 2);
    connect(valleys, &QCheckBox::toggled, this, [this] { OnChangeParam(); });
    auto *save = AddControl(kSave, new QPushButton("Save", this));
    // Keeps Save from becoming the button that Enter presses while a field has focus.
    save->setAutoDefault(false);
    grid->addWidget(save, row, 1);
    connect(save, &QPushButton::clicked, this, [this] { SaveParams(); });
    // The list is refilled as it opens; a choice is loaded shortly after it closes.
    connect(sets, QOverload<int>::of(&QComboBox::activated), this, [this] { OnCloseUpParamSet(); });
}

// Fills the list before LoadParams sets its text, and schedules the first repaint one second
// later.
void ProjectionAnalysisDlg::OnInitDialog()
{
    OnDropDownParamSet();
    LoadParams();
    RestartTimer(kRepaintTimer, 1000);
}

// Refills the list without losing what the user typed. Signals are blocked so that clearing and
// refilling the list cannot start a load.
void ProjectionAnalysisDlg::OnDropDownParamSet()
{
    auto *sets = ControlAs<QComboBox>(kParamSet);
    const QString typed = sets->currentText();
    sets->blockSignals(true);
    sets->clear();
    // Names are shown in sorted order, whatever order the settings give them in.
    std::vector<std::string> names = ProjectionParamSetNames(m_settings);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        platform::gui::AddComboItem(sets, name, platform::gui::TextKind::Path);
    // Puts the typed text back even when it matches no listed name.
    sets->setCurrentText(typed);
    sets->blockSignals(false);
}

// Defers the load by 100 ms and the repaint by 300 ms, so the views are drawn after the new fields
// are in place.
void ProjectionAnalysisDlg::OnCloseUpParamSet()
{
    RestartTimer(kLoadSetTimer, 100);
    RestartTimer(kRepaintTimer, 300);
}

// The snapshot is refreshed even during a load, so the renderer sees the loaded values. Only user
// edits schedule a repaint and enable Save.
void ProjectionAnalysisDlg::OnChangeParam()
{
    UpdateSnapshot();
    if (m_loading)
        return;
    RestartTimer(kRepaintTimer, 1000);
    EnableControl(kSave, true);
}

// The load timer writes the chosen name first because LoadParams reads the name back from the
// settings rather than from the list.
void ProjectionAnalysisDlg::OnTimer(int id)
{
    if (id == kLoadSetTimer) {
        Ostravo::E_WritePrivateProfileString(kToolSection, kSetKey, ControlText(kParamSet).c_str(),
                                             m_settings.c_str());
        LoadParams();
    } else if (id == kRepaintTimer) {
        InvalidateAllViews();
    }
}

// m_loading stays set while the fields are written, so the textChanged calls they cause neither
// enable Save nor let SaveParams run.
void ProjectionAnalysisDlg::LoadParams()
{
    m_loading = true;
    char name[1024] = {};
    // With no stored name the dialog falls back to the "ExperimentSettings" set.
    Ostravo::E_GetPrivateProfileString(kToolSection, kSetKey, "ExperimentSettings", name, sizeof name,
                                       m_settings.c_str());
    SetControlText(kParamSet, name);
    // Reads the text back from the control. When it is empty, the fields keep their current values
    // and nothing is read.
    const std::string text = ControlText(kParamSet);
    if (text.empty()) {
        m_loading = false;
        return;
    }
    std::string refusal;
    // The read starts from the current field values rather than from defaults.
    ProjectionParamsFields fields = FieldsFromControls();
    // A stored name that would lead out of LIB is not read; the fields show the defaults.
    if (text == kExperimentSettingsSet || ValidateSetName(text, refusal))
        ReadProjectionParamsFields(ProjectionParamsFileFor(ParamsNameRule::DialogLoad, text, m_settings),
                                   fields);
    else
        fields = ProjectionParamsFields{};
    // Each of these writes fires OnChangeParam, which only refreshes the snapshot while m_loading
    // is set.
    SetControlText(kSmoothing, fields.smoothing);
    SetControlText(kNumPeaks, fields.numPeaks);
    SetControlText(kStdevArea, fields.stdevArea);
    SetControlText(kSamples, fields.samples);
    SetChecked(kFindValleys, fields.findValleys);
    // The label follows the loaded Find Valleys state.
    SetPeaksLabel();
    // The fields now match the file, so there is nothing to save. One last snapshot is taken after
    // every field is set.
    EnableControl(kSave, false);
    UpdateSnapshot();
    m_loading = false;
}

// Refused while a load is writing the fields, since they would be half old and half new.
bool ProjectionAnalysisDlg::SaveParams()
{
    if (m_loading)
        return false;
    const std::string text = ControlText(kParamSet);
    // The main settings name skips ValidateSetName; every other non-empty name must pass it.
    const bool mainFile = NameMeansMainSettings(ParamsNameRule::DialogSave, text);
    std::string refusal;
    // A typed name becomes a file in LIB: it may not lead anywhere else.
    if (!text.empty() && !mainFile && !ValidateSetName(text, refusal)) {
        LogError(kCaption, __LINE__, refusal.c_str());
        platform::ui::MessageBox(refusal, kCaption, platform::ui::MbOk | platform::ui::MbIconError);
        return false;
    }
    // The name is stored before the write and even when it is empty. An empty name therefore
    // clears the stored choice and saves no fields.
    Ostravo::E_WritePrivateProfileString(kToolSection, kSetKey, text.c_str(), m_settings.c_str());
    if (text.empty())
        return false;
    const std::string file = ProjectionParamsFileFor(ParamsNameRule::DialogSave, text, m_settings);
    // On a failed write the message is logged and shown, and Save stays enabled so the user can
    // retry.
    if (!WriteProjectionParamsFields(file, FieldsFromControls())) {
        const std::string message = "Unable to write the projection parameters to " + file;
        LogError(kCaption, __LINE__, message.c_str());
        platform::ui::MessageBox(message, kCaption, platform::ui::MbOk | platform::ui::MbIconError);
        return false;
    }
    SetPeaksLabel();
    EnableControl(kSave, false);
    return true;
}

// Reads the widgets directly, so it is for the user-interface thread only.
ProjectionParamsFields ProjectionAnalysisDlg::FieldsFromControls() const
{
    ProjectionParamsFields fields;
    fields.smoothing = ControlText(kSmoothing);
    fields.numPeaks = ControlText(kNumPeaks);
    fields.stdevArea = ControlText(kStdevArea);
    fields.samples = ControlText(kSamples);
    fields.findValleys = IsChecked(kFindValleys);
    return fields;
}

// The widgets are read before the lock is taken, so the lock is held only for the move.
void ProjectionAnalysisDlg::UpdateSnapshot()
{
    ProjectionParamsFields fields = FieldsFromControls();
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    m_snapshot = std::move(fields);
}

void ProjectionAnalysisDlg::SetPeaksLabel()
{
    SetControlText(kNumPeaksLabel, IsChecked(kFindValleys) ? "Num Valleys to Find" : "Num Peaks to Find");
}

// Copies the snapshot under the lock and converts it outside. Always returns true.
bool ProjectionAnalysisDlg::GetParamsFromControls(ProjectionAnalysisParams &params) const
{
    ProjectionParamsFields fields;
    {
        std::lock_guard<std::mutex> lock(m_snapshotMutex);
        fields = m_snapshot;
    }
    ParamsFromFields(fields, params);
    return true;
}
