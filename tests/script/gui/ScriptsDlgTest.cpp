// The scripts window: its list, its buttons through a run, and the rename, delete and duplicate
// actions on script files.
#include "ScriptWindowsFixture.h"

#include "support/LabFolder.h"

#include "script/Arguments.h"
#include "script/CommandTable.h"
#include "script/gui/ScriptRenameDlg.h"
#include "script/gui/ScriptsDlg.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace vantelis::test {
namespace {

class ScriptsDlgTest : public ScriptWindowsFixture
{
  protected:
    void SetUp() override
    {
        ScriptWindowsFixture::SetUp();
        // Each test gets its own dialog. The open hook is replaced so that every path the dialog
        // asks to open is recorded in m_opened instead, which lets tests check which file Edit
        // chose.
        m_dialog = std::make_unique<ScriptsDlg>();
        m_dialog->m_open_script = [this](const std::string &path) { m_opened.push_back(path); };
    }
    void TearDown() override
    {
        // The fixture's teardown runs first, while the dialog still exists; the dialog is
        // destroyed only after it.
        ScriptWindowsFixture::TearDown();
        m_dialog.reset();
    }

    // Gives the full path under the Scripts folder of the test directory. This is the same form
    // the dialog uses in its messages, so tests build expected message text from it.
    std::string ScriptPath(const std::string &name) const { return m_dir.file("Scripts/" + name); }
    void WriteScript(const std::string &name, const std::string &text)
    {
        // create_directories does nothing when the folder already exists, so WriteScript can be
        // called any number of times.
        std::filesystem::create_directories(m_dir.path() / "Scripts");
        WriteFileBytes(ScriptPath(name), text);
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> names;
        // Reads the rows in the order they are displayed, so comparing against a vector also
        // checks the sort.
        for (int i = 0; i < m_dialog->List()->count(); ++i)
            names.push_back(m_dialog->List()->item(i)->text().toUtf8().toStdString());
        return names;
    }
    void Select(const std::string &name)
    {
        // Matches the shown text exactly. The ASSERT fails when the name is missing or listed
        // twice, but it only returns from Select, not from the test.
        const auto items = m_dialog->List()->findItems(QString::fromUtf8(name.c_str()), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        m_dialog->List()->setCurrentItem(items.first());
    }
    // Opens the context menu's action on an entry as the menu would.
    void OnEntry(const std::string &name, int command)
    {
        Select(name);
        // m_context_item is the row the command acts on. Setting it from the current row
        // reproduces what OnContextMenu records before the menu opens.
        m_dialog->m_context_item = m_dialog->List()->currentRow();
        m_dialog->OnContextCommand(command);
    }
    bool Enabled(int id) const { return m_dialog->IsControlEnabled(id); }

    std::unique_ptr<ScriptsDlg> m_dialog;
    std::vector<std::string> m_opened;
};

TEST_F(ScriptsDlgTest, ShowingListsTheScriptsSortedAndButtonsFollowSelectionAndAdminMode)
{
    m_dialog->show();
    // The dialog is shown before any Scripts folder exists; a missing folder must give an empty
    // list, not an error.
    EXPECT_TRUE(Listed().empty()); // no Scripts folder yet
    m_dialog->hide();

    WriteScript("b.scr", "");
    WriteScript("A.SCR", "");
    WriteScript("notes.txt", "");
    // notes.txt and a directory named old.scr must both be left out, so only regular files ending
    // in .scr qualify, whatever the case of the extension (A.SCR is kept).
    std::filesystem::create_directories(m_dir.path() / "Scripts" / "old.scr");
    m_dialog->show();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"A.SCR", "b.scr"}));
    // With no row selected, Run, Edit and Stop are all off.
    EXPECT_FALSE(Enabled(ScriptsDlg::kRunId));
    EXPECT_FALSE(Enabled(ScriptsDlg::kEditId));
    EXPECT_FALSE(Enabled(ScriptsDlg::kStopId));

    Select("b.scr");
    // Selecting a row is enough for Run. Edit also needs admin mode.
    EXPECT_TRUE(Enabled(ScriptsDlg::kRunId));
    EXPECT_FALSE(Enabled(ScriptsDlg::kEditId));
    theApp.m_admin_mode = true;
    // Setting the flag does not refresh the buttons by itself; UpdateButtons has to be called
    // afterwards. Stop stays off because nothing is running.
    m_dialog->UpdateButtons();
    EXPECT_TRUE(Enabled(ScriptsDlg::kEditId));
    EXPECT_FALSE(Enabled(ScriptsDlg::kStopId));
}

TEST_F(ScriptsDlgTest, EditWithNothingSelectedMakesTheFolderAndANewScript)
{
    // Writing a file in m_dir makes the directory exist without a Scripts folder, so Edit has to
    // create that folder itself.
    WriteFileBytes(m_dir.file("placeholder"), "");
    // The dialog was never shown, so no row is selected and Edit makes New.scr holding the
    // two-line header.
    m_dialog->OnBnClickedEdit();
    const std::string expected =
        "// Quorvane Plexorin script file.\n// Rename this automatically created file.\n";
    EXPECT_EQ(ReadFileBytes(ScriptPath("New.scr")), expected);
    // An existing New.scr is emptied and written again.
    WriteFileBytes(ScriptPath("New.scr"), "Wait(1);\nWait(2);\nWait(3);\n");
    // When New.scr already exists, Edit writes only the header again: the old three lines are
    // dropped, not kept or appended to.
    m_dialog->OnBnClickedEdit();
    EXPECT_EQ(ReadFileBytes(ScriptPath("New.scr")), expected);
    // Each Edit opens the file once, so two clicks give two identical entries.
    EXPECT_EQ(m_opened, (std::vector<std::string>{ScriptPath("New.scr"), ScriptPath("New.scr")}));

    WriteScript("Prime.scr", "x");
    m_dialog->show();
    Select("Prime.scr");
    // With a row selected, Edit opens that script and writes nothing.
    m_dialog->OnBnClickedEdit();
    EXPECT_EQ(m_opened.back(), ScriptPath("Prime.scr"));
}

TEST_F(ScriptsDlgTest, ANewScriptReplacesAMembersLinkAtItsNameAndNeverWritesThroughIt)
{
    // The test is skipped with the stated reason when this process cannot act as another user.
    const std::string reason = CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    LabFolder lab;
    ASSERT_TRUE(lab.Make(m_dir, "Scripts"));
    // Before Edit runs, New.scr is a link to another member's secret file.
    ASSERT_TRUE(lab.MemberLinksSecret(ScriptPath("New.scr")));
    {
        // The umask applies only inside this block, around the single Edit call.
        LabUmask umask;
        m_dialog->OnBnClickedEdit();
    }
    // The linked file must be untouched, and New.scr must now be a regular file holding the
    // header. The header replaces the link instead of being written through it.
    EXPECT_TRUE(lab.SecretUnchanged());
    EXPECT_TRUE(RegularFileHolding(
        ScriptPath("New.scr"),
        "// Quorvane Plexorin script file.\n// Rename this automatically created file.\n"));
    EXPECT_EQ(m_opened, std::vector<std::string>{ScriptPath("New.scr")});
}

TEST_F(ScriptsDlgTest, RenameNeverReplacesAFileAndRefusesNamesThatAreNoNames)
{
    WriteScript("A.scr", "alpha");
    WriteScript("B.scr", "beta");
    m_dialog->show();
    const struct
    {
        std::string name;
        std::string error;
    } refused[] = {
        {"B",
         "rename_script_file () : unable to rename " + ScriptPath("A.scr") + " -> " + ScriptPath("B.scr")},
        {"", "rename_script_file () : The new script name is empty."},
        {"  ", "rename_script_file () : The new script name is empty."},
        {"../A", "rename_script_file () : The new script name may not hold a path separator: ../A"},
        {"sub\\A", "rename_script_file () : The new script name may not hold a path separator: sub\\A"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        m_ui->Clear();
        // The hook receives the base name without .scr and edits it in place. Returning true means
        // OK was pressed.
        m_dialog->m_ask_name = [&](std::string &name) {
            EXPECT_EQ(name, "A"); // the base name of the entry
            name = c.name;
            return true;
        };
        OnEntry("A.scr", ScriptsDlg::kRenameCommand);
        // Each refusal shows exactly one message, leaves both files as they were, and writes the
        // same text to the error log.
        ASSERT_EQ(m_ui->Messages().size(), 1u);
        EXPECT_EQ(m_ui->Messages()[0].text, c.error);
        EXPECT_EQ(ReadFileBytes(ScriptPath("A.scr")), "alpha");
        EXPECT_EQ(ReadFileBytes(ScriptPath("B.scr")), "beta");
        EXPECT_NE(ErrorLog().find(c.error), std::string::npos);
    }
    EXPECT_EQ(Listed(), (std::vector<std::string>{"A.scr", "B.scr"}));

    // Cancel changes nothing; a good name renames and refills the list.
    m_ui->Clear();
    // Returning false is a cancel: the changed name is ignored and nothing is renamed.
    m_dialog->m_ask_name = [](std::string &name) {
        name = "ignored";
        return false;
    };
    OnEntry("A.scr", ScriptsDlg::kRenameCommand);
    m_dialog->m_ask_name = [](std::string &name) {
        name = "C";
        return true;
    };
    // A successful rename shows no message and refills the list. A.scr becomes C.scr, so the list
    // now reads B.scr, C.scr.
    OnEntry("A.scr", ScriptsDlg::kRenameCommand);
    EXPECT_TRUE(m_ui->Messages().empty());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"B.scr", "C.scr"}));
    EXPECT_EQ(ReadFileBytes(ScriptPath("C.scr")), "alpha");

    EString error;
    // Called directly with a base name; the error shows that ".scr" and the Scripts folder are
    // added to it.
    EXPECT_FALSE(rename_script_file("Missing", "D", error));
    EXPECT_EQ(std::string(error.c_str()),
              "rename_script_file () : Script file does not exist: " + ScriptPath("Missing.scr"));
}

TEST_F(ScriptsDlgTest, ADataFolderWithAccentsListsRenamesAndDeletesItsScriptsByTheirBytes)
{
    // The data folder "Données é" holds a script named with accents and one named on an older
    // system in Windows-1252, which the list shows with U+FFFD.
    const std::string data = m_dir.file("Donn\xC3\xA9"
                                        "es \xC3\xA9");
    // Setting the data directory moves the Scripts folder to a location under this accented path.
    theApp.m_data_directory = data;
    const std::string scripts = data + "/Scripts";
    std::filesystem::create_directories(scripts);
    WriteFileBytes(scripts + "/essai_\xC3\xA9.scr", "alpha");
    // The lone byte \xE9 is not valid UTF-8.
    WriteFileBytes(scripts + "/ancien_\xE9.scr", "beta");
    m_dialog->show();
    // That entry is shown with U+FFFD (EF BF BD) and sorts before essai.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"ancien_\xEF\xBF\xBD.scr", "essai_\xC3\xA9.scr"}));

    m_dialog->m_ask_name = [](std::string &name) {
        EXPECT_EQ(name, "essai_\xC3\xA9");
        name = "r\xC3\xA9sultat";
        return true;
    };
    OnEntry("essai_\xC3\xA9.scr", ScriptsDlg::kRenameCommand);
    EXPECT_EQ(ReadFileBytes(scripts + "/r\xC3\xA9sultat.scr"), "alpha");

    // The entry that is shown with U+FFFD still names its own file.
    m_dialog->m_ask_name = [](std::string &name) {
        // The rename hook receives the file's real bytes, not the replacement character shown in
        // the list.
        EXPECT_EQ(name, "ancien_\xE9");
        name = "nouveau";
        return true;
    };
    // The entry is selected by its displayed text, yet the rename reaches the file named with the
    // original byte.
    OnEntry("ancien_\xEF\xBF\xBD.scr", ScriptsDlg::kRenameCommand);
    EXPECT_EQ(ReadFileBytes(scripts + "/nouveau.scr"), "beta");
    EXPECT_TRUE(m_ui->Messages().empty()) << m_ui->Messages().front().text;
    EXPECT_EQ(Listed(), (std::vector<std::string>{"nouveau.scr", "r\xC3\xA9sultat.scr"}));
}

TEST_F(ScriptsDlgTest, DeleteGoesAheadOnlyOnYes)
{
    WriteScript("A.scr", "alpha");
    m_dialog->show();
    // No, Cancel and OK all leave the file in place. Each answer is queued for the next
    // confirmation box only.
    for (int answer : {platform::ui::IdNo, platform::ui::IdCancel, platform::ui::IdOk}) {
        SCOPED_TRACE(answer);
        m_ui->Clear();
        m_ui->QueueMessageAnswer(answer);
        OnEntry("A.scr", ScriptsDlg::kDeleteCommand);
        ASSERT_EQ(m_ui->Messages().size(), 1u);
        EXPECT_EQ(m_ui->Messages()[0].text,
                  "Are you sure that you want to delete file:\n" + ScriptPath("A.scr"));
        EXPECT_EQ(ReadFileBytes(ScriptPath("A.scr")), "alpha");
    }
    // Only Yes deletes the file; the list is then refilled and is empty.
    m_ui->QueueMessageAnswer(platform::ui::IdYes);
    OnEntry("A.scr", ScriptsDlg::kDeleteCommand);
    EXPECT_FALSE(std::filesystem::exists(ScriptPath("A.scr")));
    EXPECT_TRUE(Listed().empty());
}

TEST_F(ScriptsDlgTest, DuplicateTakesTheFirstFreeNumberAndGivesUpAfterNinetyNine)
{
    WriteScript("A.scr", "alpha");
    WriteScript("A_1.scr", "one");
    m_dialog->show();
    // A_1 is taken, so the copy becomes A_2 with A's contents, and A_1 keeps its own text.
    OnEntry("A.scr", ScriptsDlg::kDuplicateCommand);
    EXPECT_EQ(ReadFileBytes(ScriptPath("A_2.scr")), "alpha");
    EXPECT_EQ(ReadFileBytes(ScriptPath("A_1.scr")), "one");
    EXPECT_EQ(Listed(), (std::vector<std::string>{"A.scr", "A_1.scr", "A_2.scr"}));

    // A_1 through A_99 now all exist, so every number the duplicate may try is taken.
    for (int i = 3; i <= 99; ++i)
        WriteScript("A_" + std::to_string(i) + ".scr", "");
    // Writing files does not refresh the list, so it is refilled by hand.
    m_dialog->FillScriptList();
    m_ui->Clear();
    OnEntry("A.scr", ScriptsDlg::kDuplicateCommand);
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text, "Unable to duplicate script: A.scr");
    // The search stops at 99: no A_100 is made, and a single message names the source script.
    EXPECT_FALSE(std::filesystem::exists(ScriptPath("A_100.scr")));
}

TEST_F(ScriptsDlgTest, AContextMenuNeedsAdminModeAndARow)
{
    WriteScript("A.scr", "alpha");
    m_dialog->show();
    // 7 is a marker that shows whether OnContextMenu touched the row.
    m_dialog->m_context_item = 7;
    // With admin mode off, OnContextMenu returns before recording any row.
    m_dialog->OnContextMenu(QPoint(5, 5)); // admin mode off: nothing, not even the row
    EXPECT_EQ(m_dialog->m_context_item, 7);
    theApp.m_admin_mode = true;
    m_dialog->OnContextMenu(QPoint(5, 5000)); // below the rows: no menu
    // A point below the only row records -1, and no menu opens.
    EXPECT_EQ(m_dialog->m_context_item, -1);
    // A stale row does nothing.
    m_dialog->m_context_item = 3;
    // Row 3 does not exist in a one-row list, so the duplicate does nothing.
    m_dialog->OnContextCommand(ScriptsDlg::kDuplicateCommand);
    EXPECT_FALSE(std::filesystem::exists(ScriptPath("A_1.scr")));
}

TEST_F(ScriptsDlgTest, RunAndStopDriveTheButtonsAndTheCurrentLine)
{
    // held blocks the script when it reaches the held command. m_entered signals that the command
    // was reached, and m_release lets it go on.
    HeldCommand held;
    WriteScript("Prime.scr", "int a = 1;\n   Wait(1);\nWait(2);\n");
    m_dialog->show();

    // Run with nothing selected: refused with the run entry's text; the buttons stay.
    m_dialog->OnBnClickedRun();
    ASSERT_EQ(m_ui->Messages().size(), 1u);
    EXPECT_EQ(m_ui->Messages()[0].text,
              "Script::RunScript () : Can't open file: " + m_dir.file("Scripts") + "/");
    EXPECT_FALSE(Enabled(ScriptsDlg::kStopId));

    // The hooks the program installs for the scripts window.
    ScriptOwnerHooks hooks;
    hooks.hasWindow = [] { return true; };
    hooks.setStatusText = [this](const std::string &text) { m_dialog->SetStatusText(text.c_str()); };
    hooks.onScriptEnded = [this] { m_dialog->OnScriptEnded(); };
    // The hooks for handle 0 route the runtime's status text and its end notice to this dialog.
    SetScriptOwnerHooks(0, hooks);

    Select("Prime.scr");
    m_dialog->OnBnClickedRun();
    // While the script runs, Stop is on and Run and the list are off.
    EXPECT_TRUE(Enabled(ScriptsDlg::kStopId));
    EXPECT_FALSE(Enabled(ScriptsDlg::kRunId));
    EXPECT_FALSE(Enabled(ScriptsDlg::kListId));
    ASSERT_TRUE(held.m_entered.Wait(20000));
    auto *line = m_dialog->ControlAs<QLineEdit>(ScriptsDlg::kCurrentLineId);
    // The current line is shown trimmed: "   Wait(1);" appears without its leading spaces.
    EXPECT_TRUE(RunEventLoopUntil([&] { return line->text() == "Wait(1);"; })) << line->text().toStdString();

    // Shown again during the run: Stop stays usable.
    m_dialog->hide();
    // Showing the dialog again restores the buttons from the running state, not from the
    // selection.
    m_dialog->show();
    EXPECT_TRUE(Enabled(ScriptsDlg::kStopId));
    EXPECT_FALSE(Enabled(ScriptsDlg::kRunId));
    Screenshot(m_dialog.get(), "ScriptsDlg");

    // Stop is requested while the command is still held; releasing it afterwards lets the run
    // thread end.
    m_dialog->OnBnClickedStop();
    held.m_release.Set();
    EXPECT_TRUE(RunEventLoopUntil([&] { return !ScriptInstanceExists(0) && !Enabled(ScriptsDlg::kStopId); }));
    EXPECT_TRUE(RunEventLoopUntil([&] { return Enabled(ScriptsDlg::kListId); }));
    // After the run ends, the current-line box is empty and the list is usable again.
    EXPECT_EQ(line->text(), "");
    // The one message is still the earlier refused run.
    EXPECT_EQ(m_ui->Messages().size(), 1u); // a stop shows nothing
    // The hooks are cleared so that later runs on handle 0 do not call into this dialog after it
    // is destroyed.
    SetScriptOwnerHooks(0, {});
}

TEST(ScriptRenameDlgTest, OkTakesTheEditTextAndCancelKeepsTheName)
{
    ScriptRenameDlg dialog;
    dialog.m_name = "Prime";
    dialog.show();
    EXPECT_EQ(dialog.Edit()->text(), "Prime");
    // 1100 characters are typed, but OnOK keeps only the first 1023.
    dialog.Edit()->setText(QString(1100, 'x'));
    dialog.OnOK();
    EXPECT_EQ(dialog.m_name, std::string(1023, 'x'));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    ScriptRenameDlg cancelled;
    cancelled.m_name = "Keep";
    cancelled.show();
    cancelled.Edit()->setText("Other");
    // Rejecting leaves m_name as it was before the text was edited.
    cancelled.reject();
    EXPECT_EQ(cancelled.m_name, "Keep");
}

} // namespace
} // namespace vantelis::test
