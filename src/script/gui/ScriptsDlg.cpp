/*
 * Lists the .scr files of a script folder in a tool window and lets the user edit, run and stop
 * them, and in admin mode rename, delete or duplicate them. The folder comes from a callback given
 * to the constructor, and Folder() is consulted again on each list fill, edit, run and file
 * command. Button states depend on whether the script handle is running: UpdateButtons picks
 * between the running and the idle layout. SetStatusText and OnScriptEnded post their widget
 * changes through PostToWindow instead of touching the widgets directly. The context menu stores
 * the clicked row in m_context_item, which OnContextCommand reads back after the menu closes.
 */
#include "script/gui/ScriptsDlg.h"

#include "Ostravo/LogError.h"
#include "Ostravo/OpenUsingDefaultApp.h"
#include "Ostravo/TextFormat.h"
#include "app/PlexorinApp.h"
#include "platform/Files.h"
#include "platform/Ui.h"
#include "platform/gui/QtText.h"
#include "script/Script.h"
#include "script/gui/FontTable.h"
#include "script/gui/ScriptRenameDlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// File name given to LogError, together with the caller's __LINE__, by Report.
constexpr const char *kSourceFile = "ScriptsDlg.cpp";

std::string Join(const std::string &folder, const std::string &name)
{
    EString path;
    path.JoinPath(folder.c_str(), name.c_str());
    return path.c_str();
}

// Asks SplitPath for the name part only. Callers append .scr to the result, so they rely on it
// having no extension. When SplitPath fails, the entry is returned unchanged.
std::string BaseName(const std::string &entry)
{
    EString name;
    if (!name.SplitPath(entry.c_str(), 0, 1, 0))
        return entry;
    return name.c_str();
}

} // namespace

// Default folder: a Scripts subfolder of the application's data directory, computed again on each
// call.
std::string ScriptsFolder()
{
    return Join(theApp.m_data_directory, "Scripts");
}

// Renames folder/oldBaseName.scr to folder/newBaseName.scr; both names are given without the
// extension. For example, "A" and "B" rename A.scr to B.scr. Returns false, with a message in
// error, when the old file is missing, when the new name is only spaces or tabs or holds a slash
// or backslash, or when the platform rename fails.
bool rename_script_file(const std::string &folder, const std::string &oldBaseName,
                        const std::string &newBaseName, EString &error)
{
    // The existence check comes first, so a missing source is reported as missing rather than as a
    // failed rename.
    const std::string oldPath = Join(folder, oldBaseName) + ".scr";
    if (!platform::FileExists(oldPath)) {
        error.Assign(
            FormatText("rename_script_file () : Script file does not exist: %s", oldPath.c_str()).c_str());
        return false;
    }
    // The name becomes part of a path: an empty one or one with a separator would make a hidden
    // ".scr" or move the file into another folder.
    if (newBaseName.find_first_not_of(" \t") == std::string::npos) {
        error.Assign("rename_script_file () : The new script name is empty.");
        return false;
    }
    if (newBaseName.find_first_of("/\\") != std::string::npos) {
        error.Assign(
            FormatText("rename_script_file () : The new script name may not hold a path separator: %s",
                       newBaseName.c_str())
                .c_str());
        return false;
    }
    // The new name is not trimmed, so leading or trailing blanks stay in the file name.
    const std::string newPath = Join(folder, newBaseName) + ".scr";
    // Never onto an existing file: the rename refuses to replace one.
    if (!platform::RenameFile(oldPath, newPath)) {
        error.Assign(
            FormatText("rename_script_file () : unable to rename %s -> %s", oldPath.c_str(), newPath.c_str())
                .c_str());
        return false;
    }
    return true;
}

// Same rename, done in the default Scripts folder.
bool rename_script_file(const std::string &oldBaseName, const std::string &newBaseName, EString &error)
{
    return rename_script_file(ScriptsFolder(), oldBaseName, newBaseName, error);
}

// Default window: titled Scripts, working on SCRIPT_HANDLE_FLUIDIC_SYSTEM and listing
// ScriptsFolder.
ScriptsDlg::ScriptsDlg(QWidget *parent)
    : ScriptsDlg("Scripts", SCRIPT_HANDLE_FLUIDIC_SYSTEM, ScriptsFolder, parent)
{
}

// Builds the button row, the read-only current-line edit and the sorted single-selection list.
// handle is what RunScript, StopScript and IsScriptRunning receive. Edit and Stop start disabled,
// and showEvent sets the real states. m_ask_name and m_open_script are filled here, and each is
// checked for emptiness before it is called.
ScriptsDlg::ScriptsDlg(const char *title, int handle, std::function<std::string()> folder, QWidget *parent)
    : ToolWindow(title, parent), m_handle(handle), m_folder(std::move(folder))
{
    setWindowFlag(Qt::Tool, true);
    setFont(MappedFont("Microsoft Sans Serif", 9));
    auto *layout = new QVBoxLayout(this);
    m_layout = layout;
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    auto *buttons = new QHBoxLayout;
    // AddControl registers each widget under its id, so that EnableControl can later address it by
    // that id.
    auto *edit = AddControl(kEditId, new QPushButton(QStringLiteral("Edit"), this));
    auto *run = AddControl(kRunId, new QPushButton(QStringLiteral("Run"), this));
    auto *stop = AddControl(kStopId, new QPushButton(QStringLiteral("Stop"), this));
    run->setDefault(true);
    edit->setEnabled(false);
    stop->setEnabled(false);
    buttons->addWidget(edit);
    buttons->addWidget(run);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_current_line = AddControl(kCurrentLineId, new QLineEdit(this));
    m_current_line->setReadOnly(true);
    layout->addWidget(m_current_line);
    m_list = AddControl(kListId, new QListWidget(this));
    // With sorting on, rows appear alphabetically whatever order ListFolder returns, and each row
    // maps to its file only through its text.
    m_list->setSortingEnabled(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // CustomContextMenu makes a right click emit customContextMenuRequested, which OnContextMenu
    // handles.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_list, 1);
    resize(300, 360);

    connect(edit, &QPushButton::clicked, this, &ScriptsDlg::OnBnClickedEdit);
    connect(run, &QPushButton::clicked, this, &ScriptsDlg::OnBnClickedRun);
    connect(stop, &QPushButton::clicked, this, &ScriptsDlg::OnBnClickedStop);
    // Selection changes run UpdateButtons again, so Run and Edit follow whether a row is selected.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &ScriptsDlg::UpdateButtons);
    connect(m_list, &QListWidget::customContextMenuRequested, this, &ScriptsDlg::OnContextMenu);

    // name is changed only when the dialog is accepted; the returned bool tells RenameEntry
    // whether to go on.
    m_ask_name = [this](std::string &name) {
        ScriptRenameDlg dialog(this);
        dialog.m_name = name;
        if (dialog.exec() != QDialog::Accepted)
            return false;
        name = dialog.m_name;
        return true;
    };
    m_open_script = [](const std::string &path) { OpenUsingDefaultAppInBackground(path.c_str(), ".txt"); };
}

ScriptsDlg::~ScriptsDlg() = default;

// Refills the list each time the window is shown, so files changed outside the window appear. It
// then sets the buttons, which also shows a script that is still running.
void ScriptsDlg::showEvent(QShowEvent *event)
{
    ToolWindow::showEvent(event);
    FillScriptList();
    UpdateButtons();
}

// Logs the text with this file's name and the caller's line, then shows it in an OK message box.
void ScriptsDlg::Report(const std::string &text, int line)
{
    LogError(kSourceFile, line, text);
    platform::ui::MessageBox(text, "Vantelis", platform::ui::MbOk);
}

// Text of the first selected row, or an empty string when no row is selected; SingleSelection
// allows at most one row.
std::string ScriptsDlg::SelectedText() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return {};
    return platform::gui::ItemText(selected.first());
}

// Clears the list and refills it with every *.scr entry of the folder that is not a folder. Rows
// hold full file names, such as New.scr, which Edit, Run and Delete join to the folder.
void ScriptsDlg::FillScriptList()
{
    m_list->clear();
    for (const platform::DirEntry &entry : platform::ListFolder(Folder(), "*.scr")) {
        if (entry.isFolder)
            continue;
        platform::gui::AddListItem(m_list, entry.name);
    }
}

void ScriptsDlg::UpdateButtons()
{
    // While the handle runs only Stop makes sense; the window may be shown again meanwhile.
    if (Script::IsScriptRunning(m_handle))
        ShowRunningButtons();
    else
        RestoreIdleButtons();
}

// Running layout: only Stop is enabled, and the list is disabled too, so the selection stays fixed
// while the script runs.
void ScriptsDlg::ShowRunningButtons()
{
    EnableControl(kStopId, true);
    EnableControl(kRunId, false);
    EnableControl(kEditId, false);
    EnableControl(kListId, false);
}

// Idle layout: Edit needs both admin mode and a selection, Run needs a selection, Stop is off and
// the list is usable. Edit is first set from admin mode and then cleared when nothing is selected.
void ScriptsDlg::RestoreIdleButtons()
{
    const bool selected = !SelectedText().empty();
    EnableControl(kEditId, theApp.m_admin_mode);
    EnableControl(kStopId, false);
    EnableControl(kRunId, selected);
    if (!selected)
        EnableControl(kEditId, false);
    EnableControl(kListId, true);
}

// Null text is ignored. The text is copied into the posted lambda, so it does not depend on the
// caller's buffer once this returns.
void ScriptsDlg::SetStatusText(const char *text)
{
    if (text == nullptr)
        return;
    PostToWindow(QPointer<QWidget>(this),
                 [this, value = std::string(text)] { m_current_line->setText(platform::gui::ToQt(value)); });
}

// Called when the script finishes: clears the current-line text and goes back to the idle layout
// through a post to the window.
void ScriptsDlg::OnScriptEnded()
{
    PostToWindow(QPointer<QWidget>(this), [this] {
        m_current_line->clear();
        RestoreIdleButtons();
    });
}

void ScriptsDlg::OnBnClickedEdit()
{
    std::string name = SelectedText();
    const std::string folder = Folder();
    // The folder is made even when a script is selected; if making it fails, the method stops here
    // with a message.
    if (!platform::MakeFolder(folder)) {
        Report(FormatText("Unable to create directory: %s", folder.c_str()), __LINE__);
        return;
    }
    if (name.empty()) {
        name = "New.scr";
        const std::string path = Join(folder, name);
        // Made anew as a whole: whatever stands at the name, a link too, is replaced, never written through.
        if (!platform::ReplaceResultFile(
                path, "// Quorvane Plexorin script file.\n// Rename this automatically created file.\n")) {
            Report(FormatText("Unable to create file: %s", path.c_str()), __LINE__);
            return;
        }
    }
    if (m_open_script)
        m_open_script(Join(folder, name));
}

// Starts folder/selected-name on this window's handle. On success it switches straight to the
// running layout, and OnScriptEnded brings back the idle one. If the start fails, the error text
// that RunScript filled in is shown.
void ScriptsDlg::OnBnClickedRun()
{
    // With nothing selected the bare folder goes to the run entry, which refuses it.
    const std::string path = Join(Folder(), SelectedText());
    EString error;
    if (!Script::RunScript(m_handle, path.c_str(), error)) {
        Report(error.c_str(), __LINE__);
        return;
    }
    ShowRunningButtons();
}

// Does not change the buttons itself; the idle layout comes back through OnScriptEnded.
void ScriptsDlg::OnBnClickedStop()
{
    Script::StopScript(m_handle);
}

// Context menu for the row under the click, shown only in admin mode. A click on empty space gives
// -1 and no menu. Each action carries its command id as data, which is read back after exec
// returns.
void ScriptsDlg::OnContextMenu(const QPoint &pos)
{
    if (!theApp.m_admin_mode)
        return;
    QListWidgetItem *item = m_list->itemAt(pos);
    m_context_item = item ? m_list->row(item) : -1;
    if (m_context_item < 0 || m_context_item >= m_list->count())
        return;
    QMenu menu(m_list);
    const struct
    {
        const char *text;
        int command;
    } entries[] = {{"Rename", kRenameCommand},
                   {"Delete", kDeleteCommand},
                   {"Duplicate", kDuplicateCommand},
                   {"Properties", kPropertiesCommand}};
    for (const auto &entry : entries)
        menu.addAction(platform::gui::ToQt(entry.text))->setData(entry.command);
    // pos is in viewport coordinates, so it is mapped from the viewport to screen coordinates;
    // exec returns null when the menu closes with no choice.
    if (QAction *chosen = menu.exec(m_list->viewport()->mapToGlobal(pos)))
        OnContextCommand(chosen->data().toInt());
}

// Checks the saved row against the current count again before using it. Properties and unknown ids
// do nothing.
void ScriptsDlg::OnContextCommand(int command)
{
    if (m_context_item < 0 || m_context_item >= m_list->count())
        return;
    const std::string entry = platform::gui::ItemText(m_list->item(m_context_item));
    switch (command) {
    case kRenameCommand:
        RenameEntry(entry);
        break;
    case kDeleteCommand:
        DeleteEntry(entry);
        break;
    case kDuplicateCommand:
        DuplicateEntry(entry);
        break;
    default: // Properties: nothing to show
        break;
    }
}

// Offers the current name without .scr for editing and renames within this window's folder.
// Cancelling, an empty m_ask_name or a failed rename leaves the list unchanged; success refills
// it.
void ScriptsDlg::RenameEntry(const std::string &entry)
{
    const std::string oldBase = BaseName(entry);
    std::string name = oldBase;
    if (!m_ask_name || !m_ask_name(name))
        return;
    EString error;
    if (!rename_script_file(Folder(), oldBase, name, error)) {
        Report(error.c_str(), __LINE__);
        return;
    }
    FillScriptList();
}

// Deletes folder/entry after a Yes. A file that no longer exists is skipped without a message.
void ScriptsDlg::DeleteEntry(const std::string &entry)
{
    const std::string path = Join(Folder(), entry);
    if (!platform::FileExists(path))
        return;
    // Only an explicit Yes deletes: closing the question keeps the file.
    const int answer =
        platform::ui::MessageBox(FormatText("Are you sure that you want to delete file:\n%s", path.c_str()),
                                 "Vantelis", platform::ui::MbYesNo | platform::ui::MbIconQuestion);
    if (answer != platform::ui::IdYes)
        return;
    if (!platform::DeleteFile(path)) {
        Report(FormatText("Unable to delete file:\n%s", path.c_str()), __LINE__);
        return;
    }
    FillScriptList();
}

// Copies the script to the first free name from base_1.scr to base_99.scr in the same folder. For
// Foo.scr, with Foo_1.scr present, the copy is Foo_2.scr. When all 99 names are taken, it reports
// and copies nothing.
void ScriptsDlg::DuplicateEntry(const std::string &entry)
{
    const std::string folder = Folder();
    const std::string base = BaseName(entry);
    std::string candidate;
    for (unsigned long i = 1; i <= 99; ++i) {
        const std::string name = FormatText("%s_%lu.scr", base.c_str(), i);
        if (!platform::FileExists(Join(folder, name))) {
            candidate = name;
            break;
        }
    }
    if (candidate.empty()) {
        Report(FormatText("Unable to duplicate script: %s", entry.c_str()), __LINE__);
        return;
    }
    const std::string source = Join(folder, entry);
    const std::string target = Join(folder, candidate);
    if (!platform::CopyFile(source, target, true)) {
        Report(FormatText("Problem trying to copy file: %s -> %s", source.c_str(), target.c_str()), __LINE__);
        return;
    }
    FillScriptList();
}
