/*
 * Builds the device settings windows and the service object that hands them out. The experiment
 * dialog lays the experiment setting fields out in three columns, notes each control the user
 * touches in m_changed, and saves them through a single-shot timer or when the dialog closes; a
 * refused save keeps it open. The camera dialog shows the camera's values overlaid by the model's
 * ini section, and sends gain, exposure and pixel depth to the camera through per-field debounce
 * timers made by Arm before writing the section back. The digital I/O window maps LED and
 * interlock inputs to port and line choices in [DIO_Config], reloads the mapping after each change
 * and disables the line boxes the interlock inputs use.
 */
#include "devices/gui/DeviceSettingsDialogs.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "Ostravo/Profile.h"
#include "Ostravo/ProfileEncryption.h"
#include "Ostravo/ProfileValues.h"
#include "Ostravo/TextFormat.h"
#include "app/AppServices.h"
#include "app/PlexorinApp.h"
#include "devices/DigitalIoMapping.h"
#include "devices/ExperimentSettings.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Logs the text with this file and line, then shows it in a message box; flags default to a plain
// OK box.
void LogAndShow(const std::string &text, uint32_t flags = platform::ui::MbOk)
{
    LogError(__FILE_NAME__, __LINE__, text);
    platform::ui::MessageBox(text, "Vantelis", flags);
}

// Text a key-named label shows: the image-type fields carry their type's number.
QString FieldLabel(const ExperimentSettingField &field)
{
    QString label = platform::gui::ToQt(field.label);
    const size_t length = std::strlen(field.key);
    // For an empty key this is '\0', but neither prefix then matches, so nothing is appended.
    const char last = length > 0 ? field.key[length - 1] : '\0';
    // Only keys starting with "IsActive" or "ImageType" get their last character appended, e.g.
    // key "ImageType3" with label "Image Type" gives "Image Type 3".
    if (std::strncmp(field.key, "IsActive", 8) == 0 || std::strncmp(field.key, "ImageType", 9) == 0)
        label += QStringLiteral(" %1").arg(QLatin1Char(last));
    return label;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Experiment settings

ExperimentSettingsDlg::ExperimentSettingsDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Experiment Settings"));
    // Single-shot, so each Changed restarts the countdown and a burst of edits ends in one save.
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { SaveSettings(); });

    auto *columns = new QHBoxLayout;
    const std::vector<ExperimentSettingField> &fields = ExperimentSettingFields();
    // Rounds up so there are at most three columns: 10 fields give 4 per column, laid out 4, 4 and
    // 2; with no fields the loop never runs, so the zero is never used as a divisor.
    const size_t perColumn = (fields.size() + 2) / 3;
    QFormLayout *form = nullptr;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i % perColumn == 0) {
            form = new QFormLayout;
            columns->addLayout(form);
        }
        const ExperimentSettingField &field = fields[i];
        const int control = field.control;
        const std::string shown = ShownExperimentSetting(field);
        if (field.kind == ExperimentSettingField::Check) {
            auto *box = new QCheckBox(FieldLabel(field), this);
            // Only the exact text "TRUE" checks the box; any other shown value leaves it
            // unchecked.
            box->setChecked(shown == "TRUE");
            // Clicks save after 100 ms, or after 10 ms for the IsActive keys.
            int delay = 100;
            if (std::strncmp(field.key, "IsActive", 8) == 0)
                delay = 10;
            connect(box, &QCheckBox::clicked, this, [this, control, delay] {
                Changed(control, delay);
                if (control == 1308 || control == 1309) {
                    // The stage panel reads these settings when it is made: close and delete it
                    // so the next use makes it afresh.
                    ModelessWindow &panel = StageWindow().ZaberControlPanel();
                    if (panel.HasWindow())
                        panel.Destroy();
                }
            });
            // Maps are keyed by control, which is how SaveSettings and done find the widget for
            // each changed entry.
            m_checks[control] = box;
            form->addRow(box);
        } else {
            auto *edit = new QLineEdit(this);
            // Caps the edit at 1023 bytes of text.
            platform::gui::LimitEditBytes(edit, 1023);
            platform::gui::SetEditText(edit, shown);
            edit->setMinimumWidth(control == 1003 ? 220 : 90);
            // textEdited fires only for the user's typing, not for SetEditText, so filling the
            // edit records no change; a save follows 1000 ms after the last keystroke.
            connect(edit, &QLineEdit::textEdited, this, [this, control] { Changed(control, 1000); });
            m_edits[control] = edit;
            if (control == 1003) {
                auto *row = new QHBoxLayout;
                row->addWidget(edit, 1);
                auto *browse = new QPushButton(QStringLiteral("..."), this);
                browse->setFixedWidth(30);
                connect(browse, &QPushButton::clicked, this, [this, edit] {
                    std::string chosen;
                    // The folder browser starts at the edit's current text; only a confirmed
                    // choice replaces it, and since SetEditText does not emit textEdited the
                    // change is recorded here by hand.
                    if (platform::ui::Ui().BrowseForFolder("Select Data Directory...",
                                                           platform::gui::EditText(edit), chosen)) {
                        platform::gui::SetEditText(edit, chosen);
                        Changed(1003, 1000);
                    }
                });
                row->addWidget(browse);
                form->addRow(FieldLabel(field), row);
            } else {
                form->addRow(FieldLabel(field), edit);
            }
        }
    }

    auto *buttons = new QHBoxLayout;
    auto *openIni = new QPushButton(QStringLiteral("Open Plexorin.ini"), this);
    auto *openLog = new QPushButton(QStringLiteral("Open Session Log"), this);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    buttons->addWidget(openIni);
    buttons->addWidget(openLog);
    buttons->addStretch(1);
    buttons->addWidget(m_done);
    connect(openIni, &QPushButton::clicked, this, [this] { OpenSettingsFile(); });
    connect(openLog, &QPushButton::clicked, this,
            [] { OpenUsingDefaultAppInBackground(theApp.m_session_log_path.c_str(), ".xls"); });
    // accept goes through the overridden done, so the Done button saves before the dialog may
    // close.
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);
}

// Returns nullptr for a control without an edit, which is how callers tell checkboxes from edits.
QLineEdit *ExperimentSettingsDlg::Edit(int control) const
{
    const auto found = m_edits.find(control);
    return found == m_edits.end() ? nullptr : found->second;
}

QCheckBox *ExperimentSettingsDlg::Check(int control) const
{
    const auto found = m_checks.find(control);
    return found == m_checks.end() ? nullptr : found->second;
}

void ExperimentSettingsDlg::Changed(int control, int delayMs)
{
    // Only the key matters here; the text is read from the widget at save time, so repeated edits
    // of one control keep a single entry, and the timer restarts with the latest delay.
    m_changed[control] = std::string();
    m_saveTimer.start(delayMs);
}

int ExperimentSettingsDlg::SaveSettings()
{
    // Stops a pending timed save so it does not repeat this one.
    m_saveTimer.stop();
    // A refused field stays changed, so the next save refuses it again until it is corrected.
    for (auto &[control, text] : m_changed) {
        // A control in neither map keeps its empty text.
        if (QLineEdit *edit = Edit(control))
            text = platform::gui::EditText(edit);
        else if (QCheckBox *box = Check(control))
            text = box->isChecked() ? "TRUE" : "FALSE";
    }
    // done treats a zero result as success; the return value is passed through unchanged.
    return SaveExperimentSettings(m_changed);
}

void ExperimentSettingsDlg::done(int result)
{
    // Qt routes accept, reject, Escape and the window's close button through done, so every way
    // out saves first, and a non-zero result keeps the dialog open.
    if (SaveSettings() == 0) {
        QDialog::done(result);
        return;
    }
    // The refusals have been shown; the first refused field (in the order they are saved) gets
    // the focus with its text selected, ready to be corrected.
    for (const ExperimentSettingField &field : ExperimentSettingFields()) {
        const auto found = m_changed.find(field.control);
        std::string message;
        QLineEdit *edit = Edit(field.control);
        // Skips fields that were not changed, checkboxes (which have no edit) and values
        // CheckExperimentSetting accepts; if none is left, the dialog simply stays open without
        // moving the focus.
        if (found == m_changed.end() || edit == nullptr ||
            CheckExperimentSetting(field, found->second, message))
            continue;
        edit->setFocus();
        edit->selectAll();
        break;
    }
}

void ExperimentSettingsDlg::OpenSettingsFile()
{
    std::string folder = theApp.m_data_directory;
    // Trailing blanks are dropped and a '/' is added unless the folder ends in a slash or
    // backslash: "C:\Data  " becomes "C:\Data/", and an empty folder gives "/Plexorin.ini".
    while (!folder.empty() && folder.back() == ' ')
        folder.pop_back();
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    const std::string path = folder + "Plexorin.ini";
    bool encrypted = false;
    EString message;
    // When the encryption check itself fails, its message is logged and shown and nothing is
    // opened.
    if (!Ostravo::E_IsFileEncrypted(path.c_str(), encrypted, message)) {
        LogAndShow(message.c_str(), platform::ui::MbIconError);
        return;
    }
    // An encrypted file is refused instead of being opened in an editor.
    if (encrypted) {
        platform::ui::MessageBox("File is encrypted. Can't edit it.");
        return;
    }
    OpenUsingDefaultAppInBackground(path.c_str(), ".txt");
}

// ---------------------------------------------------------------------------------------------
// Camera settings

namespace {

// One row of the camera dialog: the control id the edit is stored under, its label, and whether
// the user may type in it.
struct CameraField
{
    int control;
    const char *label;
    bool editable;
};

// Table order is the form's row order; the pixel depth list is inserted right after control 1005.
const CameraField kCameraFields[] = {
    {1003, "Model", false},
    {1010, "S/N", false},
    {1004, "Image Width (pixels)", false},
    {1005, "Image Height (pixels)", false},
    {1008, "Gain", true},
    {1009, "Exposure (us)", true},
    {1011, "Default Exposure (us)", true},
    {1016, "Refresh Period (ms)", true},
    {1275, "Min Time Between Exp (ms)", true},
    {1276, "Min Exposure (us)", true},
    {1277, "Max Exposure (us)", true},
};

// A number for the camera: "%lf" with nothing but blanks after it.
bool ParseCameraNumber(const std::string &text, double &value)
{
    const char *start = Ostravo::NumberStart(text.c_str());
    double parsed = 0;
    // Parses from where Ostravo::NumberStart points up to the end of the text; no digits or an
    // out-of-range value fails.
    const auto result = std::from_chars(start, text.c_str() + text.size(), parsed);
    if (result.ptr == start || result.ec != std::errc())
        return false;
    // Only blanks and tabs may follow the number: "12.5  " parses, "12.5x" and "" do not.
    for (const char *p = result.ptr; *p; ++p)
        if (*p != ' ' && *p != '\t')
            return false;
    // value is left untouched on every failure.
    value = parsed;
    return true;
}

} // namespace

// Holds a reference, so the camera must outlive the dialog.
CameraSettingsDlg::CameraSettingsDlg(CameraInterface &camera, QWidget *parent)
    : QDialog(parent), m_camera(camera)
{
    setWindowTitle(QStringLiteral("Camera Settings"));
    auto *form = new QFormLayout;
    for (const CameraField &field : kCameraFields) {
        auto *edit = new QLineEdit(this);
        edit->setReadOnly(!field.editable);
        m_fields[field.control] = edit;
        form->addRow(platform::gui::ToQt(field.label), edit);
        if (field.control == 1005) {
            m_depth = new QComboBox(this);
            // Editable, so any number can be typed; ApplyPixelDepth decides whether it is
            // acceptable.
            m_depth->setEditable(true);
            m_depth->addItems({QStringLiteral("8"), QStringLiteral("12")});
            form->addRow(QStringLiteral("Pixel Depth (bits)"), m_depth);
        }
    }
    m_output1 = new QCheckBox(QStringLiteral("Digital Output 1"), this);
    m_output2 = new QCheckBox(QStringLiteral("Digital Output 2"), this);
    form->addRow(m_output1);
    form->addRow(m_output2);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Both picking an item and finishing typing apply the depth with a 0 ms timer, i.e. on the
    // next pass of the event loop.
    connect(m_depth, qOverload<int>(&QComboBox::activated), this,
            [this] { Arm(m_depthTimer, 0, &CameraSettingsDlg::ApplyPixelDepth); });
    connect(m_depth->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { Arm(m_depthTimer, 0, &CameraSettingsDlg::ApplyPixelDepth); });
    // Gain and exposure go to the camera 250 ms after the last keystroke; the refresh period waits
    // 1000 ms.
    connect(Field(1008), &QLineEdit::textEdited, this,
            [this] { Arm(m_gainTimer, 250, &CameraSettingsDlg::ApplyGain); });
    connect(Field(1009), &QLineEdit::textEdited, this,
            [this] { Arm(m_exposureTimer, 250, &CameraSettingsDlg::ApplyExposure); });
    connect(Field(1016), &QLineEdit::textEdited, this,
            [this] { Arm(m_refreshTimer, 1000, &CameraSettingsDlg::ApplyRefreshPeriod); });
    // These three values are only written to the ini, never sent to the camera, and share one
    // timer.
    for (int control : {1011, 1276, 1277})
        connect(Field(control), &QLineEdit::textEdited, this,
                [this] { Arm(m_saveTimer, 1000, &CameraSettingsDlg::SaveFromTimer); });
    connect(m_output1, &QCheckBox::clicked, this, [this] { ToggleOutput(1); });
    connect(m_output2, &QCheckBox::clicked, this, [this] { ToggleOutput(2); });
}

// Makes the timer on first use as a child of the dialog, bound to action; later calls only restart
// it, so the action bound at creation stays in force and rapid calls collapse into one run.
QTimer *CameraSettingsDlg::Arm(QTimer *&timer, int delayMs, void (CameraSettingsDlg::*action)())
{
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, action] { (this->*action)(); });
    }
    timer->start(delayMs);
    return timer;
}

QLineEdit *CameraSettingsDlg::Field(int control) const
{
    const auto found = m_fields.find(control);
    return found == m_fields.end() ? nullptr : found->second;
}

void CameraSettingsDlg::Report(const std::string &text)
{
    LogAndShow(text);
}

// Reads every camera value first and stops at the first failing call with its error shown; only
// then are the fields filled, so a failure leaves them all as they were.
bool CameraSettingsDlg::Fill()
{
    EString error;
    EString serial;
    EString model;
    int width = 0;
    int height = 0;
    int bits = 0;
    float gain = 0;
    float exposure = 0;
    bool out1 = false;
    bool out2 = false;
    if (!m_camera.GetSerialNumber(serial, error) || !m_camera.GetModelName(model, error) ||
        !m_camera.GetSerialNumber(serial, error) || !m_camera.GetImageSize(width, height, error) ||
        !m_camera.GetPixelDepth(bits, error) || !m_camera.GetGain(gain, error) ||
        !m_camera.GetExposure(exposure, error) || !m_camera.GetDigitalOutput(1, out1, error) ||
        !m_camera.GetDigitalOutput(2, out2, error)) {
        Report(error.c_str());
        return false;
    }
    // "%2.0lf" rounds to whole microseconds, e.g. 1234.6 shows as "1235"; gain keeps two decimals,
    // 1.5 showing as "1.50".
    const std::string exposureText = FormatText("%2.0lf", static_cast<double>(exposure));
    Field(1008)->setText(platform::gui::ToQt(FormatText("%4.2lf", static_cast<double>(gain))));
    Field(1009)->setText(platform::gui::ToQt(exposureText));
    platform::gui::SetEditText(Field(1003), model.c_str());
    platform::gui::SetEditText(Field(1010), serial.c_str());
    Field(1004)->setText(QString::number(width));
    Field(1005)->setText(QString::number(height));
    m_depth->setEditText(QString::number(bits));
    m_output1->setChecked(out1);
    m_output2->setChecked(out2);

    // The ini section is named after the model, so each camera model keeps its own settings.
    const std::string section = FormatText("%s Settings", model.c_str());
    // Each ini value, at most 1023 bytes, replaces what the camera reported; a missing key falls
    // back to the text given.
    auto read = [&](const char *key, const std::string &fallback) {
        return platform::gui::ToQt(Ostravo::ReadProfileString(section.c_str(), key, fallback.c_str(), 1023,
                                                              theApp.m_ini_path.c_str()));
    };
    m_depth->setEditText(read("PixelDepth", std::to_string(bits)));
    // The gain fallback is the camera value just placed in the field.
    Field(1008)->setText(read("Gain", platform::gui::FromQt(Field(1008)->text())));
    Field(1009)->setText(read("LastExposure", exposureText));
    Field(1011)->setText(read("DefaultExposure", exposureText));
    Field(1016)->setText(read("RefreshPeriodMs", "100"));
    Field(1275)->setText(read("min_time_between_image_capture_events_ms", "100"));
    Field(1276)->setText(read("min_exposure_us", "29"));
    Field(1277)->setText(read("max_exposure_us", "1000000"));
    return true;
}

void CameraSettingsDlg::ApplyPixelDepth()
{
    int32_t bits = 0;
    const bool parsed = Ostravo::ScanInt(platform::gui::FromQt(m_depth->currentText()), bits);
    // 16 is accepted as well as the two listed depths; a set that succeeds writes all fields to
    // the ini.
    if (parsed && (bits == 8 || bits == 12 || bits == 16)) {
        EString error;
        if (m_camera.SetPixelDepth(bits, error)) {
            SaveSettings();
            return;
        }
        Report(error.c_str());
    }
    // Unparsable text, an unaccepted depth or a failed set puts the camera's current depth back in
    // the list; bad text shows no message.
    int current = 0;
    EString error;
    if (m_camera.GetPixelDepth(current, error))
        m_depth->setEditText(QString::number(current));
    else
        Report(error.c_str());
}

void CameraSettingsDlg::ApplyGain()
{
    double gain = 0;
    // A refused number is reported and nothing reaches the camera; a set that succeeds then saves
    // every field, which SaveSettings may still refuse.
    if (!ParseCameraNumber(platform::gui::FromQt(Field(1008)->text()), gain)) {
        Report("Gain must be a number.");
        return;
    }
    EString error;
    if (m_camera.SetGain(static_cast<float>(gain), error))
        SaveSettings();
    else
        Report(error.c_str());
}

void CameraSettingsDlg::ApplyExposure()
{
    double exposure = 0;
    if (!ParseCameraNumber(platform::gui::FromQt(Field(1009)->text()), exposure)) {
        Report("Exposure (us) must be a number.");
        return;
    }
    EString error;
    if (m_camera.SetExposure(static_cast<float>(exposure), error))
        SaveSettings();
    else
        Report(error.c_str());
}

void CameraSettingsDlg::ApplyRefreshPeriod()
{
    int32_t period = 0;
    // The refresh period is never sent to the camera; it is only range-checked (25 to 10000 ms)
    // before the save.
    if (Ostravo::ScanInt(platform::gui::FromQt(Field(1016)->text()), period) && period >= 25 &&
        period <= 10000)
        SaveSettings();
    else
        Report("Refresh period (ms) must be an integer between 25 and 10000");
}

void CameraSettingsDlg::SaveFromTimer()
{
    SaveSettings();
}

bool CameraSettingsDlg::SaveSettings()
{
    const std::string model = platform::gui::EditText(Field(1003));
    int32_t minTime = 0;
    // Unreadable text counts as 0, which the range check below refuses.
    if (!Ostravo::ScanInt(platform::gui::FromQt(Field(1275)->text()), minTime))
        minTime = 0;
    // A refused minimum time writes nothing at all, not even the other fields.
    if (minTime < 100 || minTime > 1000) {
        Report("Minimum time between image capture (ms) must be an integer between 100 and 1000");
        return false;
    }
    const std::string section = FormatText("%s Settings", model.c_str());
    const char *ini = theApp.m_ini_path.c_str();
    auto write = [&](const char *key, const QString &text) {
        // The other fields are written as displayed, without checking them.
        Ostravo::E_WritePrivateProfileString(section.c_str(), key, platform::gui::FromQt(text).c_str(), ini);
    };
    write("PixelDepth", m_depth->currentText());
    write("Gain", Field(1008)->text());
    write("LastExposure", Field(1009)->text());
    write("DefaultExposure", Field(1011)->text());
    write("RefreshPeriodMs", Field(1016)->text());
    write("min_time_between_image_capture_events_ms", Field(1275)->text());
    write("min_exposure_us", Field(1276)->text());
    write("max_exposure_us", Field(1277)->text());
    return true;
}

void CameraSettingsDlg::ToggleOutput(int output)
{
    bool on = false;
    EString error;
    // The new state is the inverse of the camera's current output, read first; the box's own
    // checked state is not consulted.
    if (!m_camera.GetDigitalOutput(output, on, error) || !m_camera.SetDigitalOutput(output, !on, error))
        Report(error.c_str());
}

// ---------------------------------------------------------------------------------------------
// Digital I/O configuration

namespace {

// One port or line choice list: its control id, its [DIO_Config] key, its number of items, and
// whether the line boxes' enablement is recomputed after it changes.
struct DioList
{
    int id;
    const char *key;
    int items; // 2 for a port, 8 for a line
    bool refreshAfter;
};

const DioList kDioLists[] = {
    {1080, "LED0_port", 2, false},      {1081, "LED1_port", 2, false}, {1082, "LED2_port", 2, false},
    {1083, "LED3_port", 2, false},      {1084, "LED0_line", 8, false}, {1085, "LED1_line", 8, false},
    {1086, "LED2_line", 8, false},      {1087, "LED3_line", 8, false}, {1100, "Cartridge_Port", 2, false},
    {1101, "Cartridge_Line", 8, false}, {1102, "Clamp_Port", 2, true}, {1103, "Clamp_Line", 8, true},
};

// LED n's line defaults to n; every other key defaults to 0.
int LineDefault(const char *key)
{
    if (std::strcmp(key, "LED1_line") == 0)
        return 1;
    if (std::strcmp(key, "LED2_line") == 0)
        return 2;
    if (std::strcmp(key, "LED3_line") == 0)
        return 3;
    return 0;
}

// The key's value without a default or clamp; false (logged) when missing, not a number or negative.
bool ReadInputKey(const char *key, int &value)
{
    int32_t read = -1;
    // At most 31 bytes are read; a missing key yields empty text, which fails the scan.
    const std::string text = Ostravo::ReadProfileString("DIO_Config", key, "", 31, theApp.m_ini_path.c_str());
    if (!Ostravo::ScanInt(text, read) || read < 0) {
        LogError(__FILE_NAME__, __LINE__,
                 FormatText("[DIO_Config] %s of %s is missing or invalid", key, theApp.m_ini_path.c_str()));
        return false;
    }
    value = read;
    return true;
}

} // namespace

DigitalIOConfigurationDlg::DigitalIOConfigurationDlg(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Digital I/O Configuration"));
    auto *layout = new QVBoxLayout(this);
    for (int port = 0; port < 2; ++port) {
        auto *group = new QGroupBox(
            port == 0 ? QStringLiteral(" Port 0 lines") : QStringLiteral(" Port 1 lines"), this);
        auto *row = new QHBoxLayout(group);
        for (int line = 0; line < (port == 0 ? 8 : 4); ++line) {
            auto *box = new QCheckBox(QStringLiteral(" %1").arg(line), group);
            m_lineButtons[GetLineButtonId(port, line)] = box;
            row->addWidget(box);
        }
        row->addStretch(1);
        layout->addWidget(group);
    }
    // Items are "0" up to items-1, so a list's index equals the value stored in the ini.
    auto makeList = [this](int id, int items, QWidget *owner) {
        auto *list = new QComboBox(owner);
        for (int i = 0; i < items; ++i)
            list->addItem(QString::number(i));
        m_lists[id] = list;
        return list;
    };
    auto *leds = new QGroupBox(QStringLiteral("LED illuminators Mapping "), this);
    auto *ledGrid = new QGridLayout(leds);
    ledGrid->addWidget(new QLabel(QStringLiteral("Port"), leds), 0, 1);
    ledGrid->addWidget(new QLabel(QStringLiteral("Line"), leds), 0, 2);
    for (int led = 0; led < 4; ++led) {
        ledGrid->addWidget(new QLabel(QStringLiteral("LED %1").arg(led), leds), led + 1, 0);
        // Ids 1080 + led and 1084 + led match the port and line rows of kDioLists.
        ledGrid->addWidget(makeList(1080 + led, 2, leds), led + 1, 1);
        ledGrid->addWidget(makeList(1084 + led, 8, leds), led + 1, 2);
    }
    layout->addWidget(leds);
    auto *inputs = new QGroupBox(QStringLiteral("Interlock Mapping "), this);
    auto *inputGrid = new QGridLayout(inputs);
    inputGrid->addWidget(new QLabel(QStringLiteral("Port"), inputs), 0, 1);
    inputGrid->addWidget(new QLabel(QStringLiteral("Line"), inputs), 0, 2);
    inputGrid->addWidget(new QLabel(QStringLiteral("Cart Inserted"), inputs), 1, 0);
    inputGrid->addWidget(makeList(1100, 2, inputs), 1, 1);
    inputGrid->addWidget(makeList(1101, 8, inputs), 1, 2);
    inputGrid->addWidget(new QLabel(QStringLiteral("Clamp "), inputs), 2, 0);
    inputGrid->addWidget(makeList(1102, 2, inputs), 2, 1);
    inputGrid->addWidget(makeList(1103, 8, inputs), 2, 2);
    layout->addWidget(inputs);

    // activated fires only for the user's choice, not for setCurrentIndex in FillControls, so
    // filling the lists writes nothing back.
    for (const DioList &list : kDioLists) {
        const int id = list.id;
        connect(m_lists[id], qOverload<int>(&QComboBox::activated), this, [this, id] { ListChanged(id); });
    }
    // Not single-shot: every second while the window is shown, all line boxes are unchecked.
    m_clearTimer.setInterval(1000);
    connect(&m_clearTimer, &QTimer::timeout, this, [this] { ClearLineButtons(); });
    m_interlockTimer.setSingleShot(true);
    connect(&m_interlockTimer, &QTimer::timeout, this, [this] { SetInterlockMapping(); });
}

int DigitalIOConfigurationDlg::GetLineButtonId(int port, int line)
{
    if (port == 0 && line >= 0 && line <= 7)
        return 1053 + line;
    if (port == 1 && line >= 0 && line <= 3)
        return 1061 + line;
    return 0;
}

QCheckBox *DigitalIOConfigurationDlg::LineButton(int id) const
{
    const auto found = m_lineButtons.find(id);
    return found == m_lineButtons.end() ? nullptr : found->second;
}

QComboBox *DigitalIOConfigurationDlg::List(int id) const
{
    const auto found = m_lists.find(id);
    return found == m_lists.end() ? nullptr : found->second;
}

void DigitalIOConfigurationDlg::ClearLineButtons()
{
    if (!isVisible())
        return;
    for (auto &[id, box] : m_lineButtons)
        box->setChecked(false);
}

void DigitalIOConfigurationDlg::FillControls()
{
    for (const DioList &list : kDioLists) {
        const bool isLine = list.items == 8;
        // Reads each key with its default and bounds 0 to items-1, so a stored value always
        // indexes an existing item.
        const int value = ReadDioConfigValue(list.key, isLine ? LineDefault(list.key) : 0, 0, list.items - 1);
        m_lists[list.id]->setCurrentIndex(value);
    }
    // The interlock mapping is written 100 ms after the lists are filled.
    m_interlockTimer.start(100);
}

void DigitalIOConfigurationDlg::RefreshLineButtons()
{
    // Everything is re-enabled first, so a box disabled earlier does not stay disabled after the
    // mapping changes.
    for (auto &[id, box] : m_lineButtons)
        box->setEnabled(true);
    const std::string mapping =
        Ostravo::ReadProfileString("DIO_Config", "Mapping", "", 1023, theApp.m_ini_path.c_str());
    if (!CompareText(mapping.c_str(), "Interlock", 0, 0))
        return;
    for (const char *input : {"Cartridge", "Clamp"}) {
        int line = 0;
        int port = 0;
        // An unreadable key ends the pass; a box already disabled for Cartridge stays disabled,
        // and the Clamp line stays enabled.
        if (!ReadInputKey(FormatText("%s_Line", input).c_str(), line) ||
            !ReadInputKey(FormatText("%s_Port", input).c_str(), port))
            return;
        // An out-of-range port or line matches no box and is ignored.
        if (QCheckBox *box = LineButton(GetLineButtonId(port, line)))
            box->setEnabled(false);
    }
}

void DigitalIOConfigurationDlg::SetInterlockMapping()
{
    // Stopped so a direct call does not run again when the pending timeout fires.
    m_interlockTimer.stop();
    // Mapping is set to Interlock each time, then the four input lists are enabled, the mapping
    // reloaded and the line boxes recomputed.
    Ostravo::E_WritePrivateProfileString("DIO_Config", "Mapping", "Interlock", theApp.m_ini_path.c_str());
    for (int id : {1100, 1102, 1101, 1103})
        m_lists[id]->setEnabled(true);
    EString error;
    if (!LoadDigitalIoMapping(error))
        LogAndShow(error.c_str(), platform::ui::MbIconError);
    RefreshLineButtons();
}

void DigitalIOConfigurationDlg::ListChanged(int id)
{
    const DioList *list = nullptr;
    // Linear search; an id not in the table leaves list null and the call does nothing.
    for (const DioList &candidate : kDioLists)
        if (candidate.id == id)
            list = &candidate;
    if (!list)
        return;
    const int index = m_lists[id]->currentIndex();
    // An empty list has index -1 and writes nothing, but the mapping is still reloaded.
    if (index >= 0)
        Ostravo::E_WritePrivateProfileString("DIO_Config", list->key, std::to_string(index).c_str(),
                                             theApp.m_ini_path.c_str());
    EString error;
    if (!LoadDigitalIoMapping(error))
        LogAndShow(error.c_str());
    // Only the clamp lists recompute the line boxes; a cartridge change leaves them as they were
    // until the next show or refresh.
    if (list->refreshAfter)
        RefreshLineButtons();
}

// Each show clears the boxes, starts the clearing timer, refills the lists from the ini, reloads
// the mapping and recomputes enablement; the interlock write 100 ms later reloads it once more.
void DigitalIOConfigurationDlg::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ClearLineButtons();
    m_clearTimer.start();
    FillControls();
    EString error;
    if (!LoadDigitalIoMapping(error))
        LogAndShow(error.c_str());
    RefreshLineButtons();
}

void DigitalIOConfigurationDlg::hideEvent(QHideEvent *event)
{
    // The clearing timer runs only while the window is shown.
    m_clearTimer.stop();
    QWidget::hideEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The device settings services

class DeviceSettingsDialogs::DigitalIoWindow : public ModelessWindow
{
  public:
    bool HasWindow() const override { return m_window != nullptr; }
    // The window is made once, without a parent, and kept across hides; Create(false) makes it
    // without showing it.
    bool Create(bool visible) override
    {
        if (!m_window)
            m_window = std::make_unique<DigitalIOConfigurationDlg>();
        if (visible)
            m_window->show();
        return true;
    }
    bool IsVisible() const override { return m_window && m_window->isVisible(); }
    // Before Create, Show does nothing.
    void Show(bool show) override
    {
        if (m_window)
            m_window->setVisible(show);
    }

  private:
    std::unique_ptr<DigitalIOConfigurationDlg> m_window;
};

DeviceSettingsDialogs::DeviceSettingsDialogs() : m_digitalIo(std::make_unique<DigitalIoWindow>()) {}

DeviceSettingsDialogs::~DeviceSettingsDialogs() = default;

bool DeviceSettingsDialogs::LoadDigitalIoMapping(EString &error)
{
    // Forwards to the global loader of the same name.
    return ::LoadDigitalIoMapping(error);
}

bool DeviceSettingsDialogs::RunCameraSettingsDialog()
{
    CameraInterface *camera = theApp.m_camera;
    // With no camera or an uninitialised one the dialog is not shown and the result is false.
    if (!camera || !camera->IsInitialized()) {
        LogAndShow("No camera initialized.");
        return false;
    }
    bool ok = false;
    {
        CameraSettingsDlg dialog(*camera);
        // Fill's result is not checked: after a reported failure the dialog still opens with its
        // fields empty.
        dialog.Fill();
        // True only through the Close button; Escape or closing the window rejects and gives
        // false.
        ok = dialog.exec() == QDialog::Accepted;
    }
    GetMinTimeBetweenCaptureEvents();
    return ok;
}

bool DeviceSettingsDialogs::RunExperimentSettingsDialog()
{
    ExperimentSettingsDlg dialog;
    // False when rejected, even though done has saved the changes by then.
    return dialog.exec() == QDialog::Accepted;
}

ModelessWindow &DeviceSettingsDialogs::DigitalIoConfiguration()
{
    return *m_digitalIo;
}

void InstallDeviceSettingsDialogs()
{
    // Installs one shared DeviceSettingsDialogs as the device settings services.
    InstallDeviceSettingsServices(std::make_shared<DeviceSettingsDialogs>());
}
