/*
 * Shows whether the main settings file and the users file are enciphered, one check box each, and
 * changes that state when a box is clicked. On the first show, OnInitDialog reads both states
 * through ShowEncryptionState and gathers any read errors into one message. A click starts that
 * box's single-shot timer, and its timeout calls OnTimer, which calls ToggleEncryption.
 * ToggleEncryption compares the box with the file, enciphers or deciphers the file, and records
 * the file name as enciphered or not. An Edit button deciphers an enciphered file and opens it.
 * Each failure is logged and shown through Report, and the box is then refreshed from the file.
 */
#include "app/gui/EncryptedProfilesDlg.h"

#include "app/PlexorinApp.h"

#include "Ostravo/EString.h"
#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "Ostravo/ProfileEncryption.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/Ui.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Passed to LogError as the source name in place of the file name.
constexpr const char *kSource = "ProfileEncryptionDlg";

} // namespace

// The three paths are taken from the application once, here; later changes to the application's
// paths do not reach an open dialog.
ProfileEncryptionDlg::ProfileEncryptionDlg(CPlexorinApp &app, QWidget *parent)
    : QDialog(parent), m_main_path(app.m_ini_path), m_users_path(app.m_users_ini_path),
      m_rand_path(platform::JoinPath(app.m_data_directory, "rand.bin"))
{
    setWindowTitle(QStringLiteral("Profile Encryption"));
    m_users_check = new QCheckBox(QStringLiteral("Users.ini"), this);
    m_main_check = new QCheckBox(QStringLiteral("ExperimentSettings.ini"), this);
    m_users_edit = new QPushButton(QStringLiteral("Edit"), this);
    m_main_edit = new QPushButton(QStringLiteral("Edit"), this);
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok->setDefault(true);

    auto *files = new QGridLayout;
    files->addWidget(m_users_check, 0, 0);
    files->addWidget(m_users_edit, 0, 1);
    files->addWidget(m_main_check, 1, 0);
    files->addWidget(m_main_edit, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Click checkbox to change encryption state for the file."), this));
    layout->addLayout(files);
    layout->addLayout(buttons);

    // A click acts a moment later, with the box's state at that time.
    for (QTimer *timer : {&m_main_timer, &m_users_timer}) {
        timer->setSingleShot(true);
        timer->setInterval(kToggleDelayMs);
    }
    connect(&m_main_timer, &QTimer::timeout, this, [this] { OnTimer(kMainSettingsTimer); });
    connect(&m_users_timer, &QTimer::timeout, this, [this] { OnTimer(kUsersIniTimer); });
    // QTimer::start restarts a running timer, so several clicks within kToggleDelayMs give one
    // toggle, and it uses the box's final state.
    connect(m_main_check, &QCheckBox::clicked, this, [this] { m_main_timer.start(); });
    connect(m_users_check, &QCheckBox::clicked, this, [this] { m_users_timer.start(); });
    connect(m_users_edit, &QPushButton::clicked, this, [this] { OnEdit(m_users_check, m_users_path); });
    connect(m_main_edit, &QPushButton::clicked, this, [this] { OnEdit(m_main_check, m_main_path); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Any id other than the two timer ids answers false.
bool ProfileEncryptionDlg::TimerActive(int id) const
{
    return id == kMainSettingsTimer ? m_main_timer.isActive()
           : id == kUsersIniTimer   ? m_users_timer.isActive()
                                    : false;
}

void ProfileEncryptionDlg::showEvent(QShowEvent *event)
{
    // showEvent runs on every show; the flag limits the file reads to the first one.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void ProfileEncryptionDlg::OnInitDialog()
{
    std::string errors;
    ShowEncryptionState(m_main_path, m_main_check, errors);
    ShowEncryptionState(m_users_path, m_users_check, errors);
    adjustSize(); // room for a "(does not exist)" beside a box
    if (!errors.empty()) {
        LogError(kSource, __LINE__, errors);
        platform::ui::MessageBox(errors, "Vantelis", platform::ui::MbOk | platform::ui::MbIconError);
    }
}

// Returns false only when the file exists but its state cannot be read. Each such message is
// appended to errors on a new line: with both files unreadable, errors holds "first
// message\nsecond message".
bool ProfileEncryptionDlg::ShowEncryptionState(const std::string &path, QCheckBox *box, std::string &errors)
{
    QPushButton *edit = box == m_users_check ? m_users_edit : m_main_edit;
    const QString label =
        box == m_users_check ? QStringLiteral("Users.ini") : QStringLiteral("ExperimentSettings.ini");
    // A file that is not there is no error here: there is nothing to encrypt, decrypt or edit.
    const bool exists = platform::FileExists(platform::NormalizePath(path));
    box->setText(exists ? label : label + QStringLiteral(" (does not exist)"));
    box->setEnabled(exists);
    edit->setEnabled(exists);
    if (!exists) {
        box->setChecked(false);
        return true;
    }
    bool enciphered = false;
    EString message;
    const bool known = Ostravo::E_IsFileEncrypted(path.c_str(), enciphered, message);
    // A file enciphered with another rand.bin is still enciphered; one that cannot be read is shown
    // plain.
    box->setChecked(enciphered);
    if (!known) {
        if (!errors.empty())
            errors += "\n";
        errors += message.c_str();
        return false;
    }
    return true;
}

// The messages are dropped here because each caller has already reported the failure through
// Report, so nothing is shown twice.
void ProfileEncryptionDlg::RefreshBox(QCheckBox *box, const std::string &path)
{
    std::string reported;
    ShowEncryptionState(path, box, reported);
}

void ProfileEncryptionDlg::OnTimer(int id)
{
    if (id == kMainSettingsTimer) {
        m_main_timer.stop();
        ToggleEncryption(m_main_check, m_main_path);
    } else if (id == kUsersIniTimer) {
        m_users_timer.stop();
        ToggleEncryption(m_users_check, m_users_path);
    }
}

void ProfileEncryptionDlg::Report(const EString &message, int line)
{
    LogError(kSource, line, message.c_str());
    platform::ui::MessageBox(message.c_str(), "Vantelis", platform::ui::MbOk | platform::ui::MbIconError);
}

void ProfileEncryptionDlg::ToggleEncryption(QCheckBox *box, const std::string &path)
{
    // The click has already flipped the box, so its state is the wanted state of the file.
    const bool want_enciphered = box->isChecked();
    bool enciphered = false;
    EString message;
    // Whatever happens, the box ends up showing the file as it is.
    if (!Ostravo::E_IsFileEncrypted(path.c_str(), enciphered, message)) {
        Report(message, __LINE__);
        RefreshBox(box, path);
        return;
    }
    // When the file is already in the wanted state, neither branch runs, but the registration
    // below is still brought in line with the box.
    if (!enciphered && want_enciphered) {
        // Only enciphering needs the key file to be loaded; deciphering goes ahead without this
        // check.
        if (!Ostravo::E_RandomFileLoaded()) {
            Report(EString(Ostravo::RandomFileMissingText(m_rand_path).c_str()), __LINE__);
            RefreshBox(box, path);
            return;
        }
        if (!Ostravo::E_EncryptFile(path.c_str(), message)) {
            Report(message, __LINE__);
            RefreshBox(box, path);
            return;
        }
    } else if (enciphered && !want_enciphered) {
        if (!Ostravo::E_DecryptFile(path.c_str(), message)) {
            Report(message, __LINE__);
            RefreshBox(box, path);
            return;
        }
    }
    // Only the file name, without its folder, is registered or unregistered.
    const std::string name = platform::FileNameOf(path);
    if (want_enciphered)
        RegisterEncryptedProfile(name.c_str());
    else
        UnregisterEncryptedProfile(name.c_str());
}

void ProfileEncryptionDlg::OnEdit(QCheckBox *box, const std::string &path)
{
    bool enciphered = false;
    EString message;
    if (!Ostravo::E_IsFileEncrypted(path.c_str(), enciphered, message)) {
        Report(message, __LINE__);
        RefreshBox(box, path);
        return;
    }
    // A plain file needs no preparation; the Edit button then does nothing and opens nothing.
    if (!enciphered)
        return;
    if (!Ostravo::E_DecryptFile(path.c_str(), message)) {
        Report(message, __LINE__);
        RefreshBox(box, path);
        return;
    }
    // The file stays registered as enciphered: its next write through the profile routines
    // enciphers it again.
    box->setChecked(false);
    OpenUsingDefaultAppInBackground(path.c_str(), ".txt");
}
