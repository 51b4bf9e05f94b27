/*
 * Runs a modal dialog that asks for an experiment folder and a montage image name, and hands both
 * back through the montage runner that InstallExperimentWindows installs with the experiment
 * services. The folder field opens on the process-wide last directory, and OnOK stores the trimmed
 * folder there on every press, before any check. OnOK then checks three things in order: a folder
 * is given, it holds ExperimentSettings.ini (case ignored), and CheckMontageName accepts the name.
 * Only the first failure is shown, and the dialog stays open. The runner copies m_montage_name and
 * m_experiment_directory out only when the dialog was accepted.
 */
#include "experiment/gui/MontageDlg.h"

#include "Ostravo/BrowseForFolder.h"
#include "Ostravo/EString.h"
#include "experiment/ExperimentAnalysisServices.h"
#include "experiment/Montage.h"
#include "experiment/gui/VideoDlg.h"
#include "platform/Files.h"
#include "platform/Ui.h"
#include "platform/Utf8Text.h"
#include "platform/gui/QtText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace globals {
std::string _montage_last_directory;
} // namespace globals

namespace {

// Edit texts are read as the fixed-size buffers of the dialog held them.
std::string EditText(const QLineEdit *edit)
{
    return platform::TruncateUtf8(platform::gui::EditText(edit), 1023);
}

} // namespace

// Returns an empty string when the name is acceptable, otherwise the single message OnOK shows.
// The checks run in order and stop at the first failure, so a name containing ".." is refused even
// when each of its characters passes IsValidFileNameChar.
std::string CheckMontageName(const std::string &name)
{
    // find_first_not_of also finds nothing in an empty name, so "" and " \t " both get the request
    // to define the name rather than the character message.
    if (name.find_first_not_of(" \t") == std::string::npos)
        return "Please define the montage image filename.";
    // Every length is checked: the name becomes a path in the experiment folder and must stay there.
    for (char c : name)
        if (!IsValidFileNameChar(c))
            return "Invalid experiment name. Must be valid Windows file name.";
    // Only dots (and blanks) name no file, or a hidden one.
    if (name.find("..") != std::string::npos || NamesNoFile(name))
        return "Invalid experiment name. Must be valid Windows file name.";
    return std::string();
}

MontageDlg::MontageDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Create Montage Image From Sample Flow"));
    auto *folderLabel = new QLabel(QStringLiteral("Experiment Directory:"), this);
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QString::number(kExperimentDirectory));
    m_folder->setMinimumWidth(440);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(QString::number(kBrowse));
    auto *nameLabel = new QLabel(QStringLiteral("Montage Image Name:"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QString::number(kMontageName));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("2"));

    auto *grid = new QGridLayout;
    grid->addWidget(folderLabel, 0, 0);
    grid->addWidget(m_folder, 0, 1);
    grid->addWidget(m_browse, 0, 2);
    grid->addWidget(nameLabel, 1, 0);
    grid->addWidget(m_name, 1, 1);
    grid->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // The field opens on whatever folder the last OK press left, even one that then failed its
    // checks.
    platform::gui::SetEditText(m_folder, _montage_last_directory);
    connect(m_browse, &QPushButton::clicked, this, &MontageDlg::OnBrowse);
    connect(m_ok, &QPushButton::clicked, this, &MontageDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &MontageDlg::reject);
}

MontageDlg::~MontageDlg() = default;

void MontageDlg::OnBrowse()
{
    // The browser starts from the current field text, and the field changes only when
    // BrowseForFolder returns true, so cancelling the browser keeps the typed path.
    EString path(EditText(m_folder).c_str());
    if (BrowseForFolder(path, "Select a directory with images."))
        platform::gui::SetEditText(m_folder, path.c_str());
}

void MontageDlg::OnOK()
{
    // The folder without the blanks and tabs around it, as the tool windows read theirs: a pasted
    // path often brings some.
    EString folder(EditText(m_folder).c_str());
    folder.Trim();
    // Stored before validation, so the next dialog reopens on this folder even if this press is
    // refused.
    _montage_last_directory = folder.c_str();
    const std::string name = EditText(m_name);
    m_montage_name = name;
    std::string message;
    if (_montage_last_directory.empty())
        message = "Please select the experiment directory.";
    else if (platform::FindFileIgnoringCase(platform::NormalizePath(_montage_last_directory),
                                            "experimentsettings.ini")
                 .empty())
        message = "The selected directory is not a valid experiment directory: " + _montage_last_directory +
                  " holds no ExperimentSettings.ini.";
    else
        message = CheckMontageName(name);
    if (!message.empty()) {
        platform::ui::MessageBox(message);
        return;
    }
    // The directory member is set only after every check has passed, together with accept().
    m_experiment_directory = _montage_last_directory;
    accept();
}

void InstallExperimentWindows()
{
    InstallExperimentServices(
        std::make_shared<ExperimentWindowServices>([](std::string &name, std::string &folder) {
            // A fresh modal dialog on each call; on Cancel the runner returns false and leaves
            // name and folder unchanged.
            MontageDlg dialog;
            if (dialog.exec() != QDialog::Accepted)
                return false;
            name = dialog.m_montage_name;
            folder = dialog.m_experiment_directory;
            return true;
        }));
}
