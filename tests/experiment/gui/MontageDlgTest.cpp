// The montage dialog driven through its controls, and the experiment services that run it and the
// montage from the main window's command.
#include "experiment/gui/MontageDlg.h"

#include "Ostravo/LogError.h"
#include "app/AnalysisLock.h"
#include "app/ExperimentServices.h"
#include "experiment/ExperimentAnalysisServices.h"
#include "platform/Files.h"
#include "support/FakeUi.h"
#include "support/ShotFolder.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>

#include <filesystem>
#include <mutex>

using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace vantelis::test {
namespace {

// Fixture that routes every message box and folder picker through a FakeUi, which records them
// instead of showing them, and sends the error log to a temporary folder so tests can read back
// what was logged.
class MontageDlgTest : public ::testing::Test
{
  protected:
    MontageDlgTest()
    {
        // SetUi returns the interface it replaces; it is kept in m_old so the destructor can put
        // it back. m_ui is a member initializer, so it already exists when the constructor body
        // runs.
        m_old = platform::ui::SetUi(m_ui);
        // A new dialog's folder field starts with this shared value (the check on a fresh
        // MontageDlg in the OK test relies on it), so it is cleared before and after each test to
        // keep one test's folder out of the next.
        _montage_last_directory.clear();
        m_experiment = m_dir.file("exp");
        fs::create_directories(m_experiment);
        // The experiment folder's settings file as experiment creation writes it, in capitals.
        WriteFileBytes(m_experiment + "/ExperimentSettings.ini", "[ExperimentSettings]\r\n");
        // The error log is written to the LOG subfolder of the data directory set on the next
        // line, and ErrorLog reads it from there.
        fs::create_directories(m_dir.file("LOG"));
        SetLogDataDirectory(m_dir.str().c_str());
    }
    ~MontageDlgTest() override
    {
        platform::ui::SetUi(m_old);
        _montage_last_directory.clear();
        SetLogDataDirectory("");
    }

    // Returns only the texts, in the order they were shown, so a test can compare the whole
    // sequence with one vector.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const FakeUi::Message &m : m_ui->Messages())
            texts.push_back(m.text);
        return texts;
    }
    // Joins every Err_*.log file in the folder, so a substring check passes whichever of those
    // files holds the entry.
    std::string ErrorLog() const
    {
        std::string text;
        for (const platform::DirEntry &entry : platform::ListFolder(m_dir.file("LOG"), "Err_*.log"))
            text += ReadFileBytes(m_dir.file("LOG/" + entry.name));
        return text;
    }

    TempDir m_dir;
    std::shared_ptr<FakeUi> m_ui = std::make_shared<FakeUi>();
    std::shared_ptr<platform::ui::UserInterface> m_old;
    std::string m_experiment;
};

TEST_F(MontageDlgTest, ControlsCarryTheirIdsAndCaptions)
{
    MontageDlg dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Create Montage Image From Sample Flow");
    // Controls are found by numeric object names, so each lookup must return the same widget as
    // its accessor.
    EXPECT_EQ(dialog.findChild<QLineEdit *>("1413"), dialog.FolderEdit());
    EXPECT_EQ(dialog.findChild<QLineEdit *>("1414"), dialog.NameEdit());
    EXPECT_EQ(dialog.findChild<QPushButton *>("1412")->text().toStdString(), "...");
    EXPECT_EQ(dialog.findChild<QPushButton *>("1")->text().toStdString(), "OK");
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    EXPECT_EQ(dialog.findChild<QPushButton *>("2")->text().toStdString(), "Cancel");
    EXPECT_TRUE(dialog.FolderEdit()->text().isEmpty());

    dialog.FolderEdit()->setText(QString::fromStdString(m_experiment));
    dialog.NameEdit()->setText("SampleFlow_01");
    dialog.show();
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(vantelis::test::ShotPath("montage_dlg"))));
}

// A pasted folder with a blank at each end is the experiment: OK closes with the folder itself,
// as the montage command gets it.
TEST_F(MontageDlgTest, APastedFolderWithBlanksAroundItIsTheExperiment)
{
    InstallExperimentWindows();
    // RunMontageDialog blocks in the dialog's modal loop. A zero-delay timer runs this lambda from
    // inside that loop, once the dialog is the active modal widget.
    QTimer::singleShot(0, [this] {
        auto *dialog = qobject_cast<MontageDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->FolderEdit()->setFocus();
        // The clipboard holds the folder with a space on each side, and the paste goes through the
        // edit's key handling, as a user's paste would.
        QApplication::clipboard()->setText(QString::fromStdString(" " + m_experiment + " "));
        QTest::keySequence(dialog->FolderEdit(), QKeySequence::Paste);
        QTest::keyClicks(dialog->NameEdit(), "Flow");
        EXPECT_TRUE(
            dialog->grab().save(QString::fromStdString(vantelis::test::ShotPath("montage_dlg_padded"))));
        QTest::keyClick(dialog->NameEdit(), Qt::Key_Return);
        // If OK was refused, the dialog is still up. Rejecting it ends the modal loop so
        // RunMontageDialog returns and the test can report the failure.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog refused the folder";
            dialog->reject();
        }
    });
    std::string name, folder;
    EXPECT_TRUE(Experiment().RunMontageDialog(name, folder));
    EXPECT_EQ(folder, m_experiment);
    EXPECT_EQ(name, "Flow");
    EXPECT_TRUE(Messages().empty());
    // Uninstalls the services so the next test does not start with these windows installed.
    InstallExperimentServices(nullptr);
}

TEST_F(MontageDlgTest, OkChecksFolderSettingsFileAndName)
{
    const std::string other = m_dir.file("not-an-experiment");
    fs::create_directories(other);
    const std::string invalid = "Invalid experiment name. Must be valid Windows file name.";
    // Each row gives the typed folder and name, the single message expected, or none if OK must
    // accept, and the folder the dialog should keep after trimming.
    struct Case
    {
        std::string folder, name, message; // empty message: accepted
        std::string used = "\x01";         // the folder read without its blanks; \x01: folder itself
    } cases[] = {
        {"", "m", "Please select the experiment directory."},
        {other, "m", "The selected directory is not a valid experiment directory: " + other +
                         " holds no ExperimentSettings.ini."},
        {m_experiment, "", "Please define the montage image filename."},
        {m_experiment, " ", "Please define the montage image filename."},
        {m_experiment, "   ", "Please define the montage image filename."},
        {m_experiment, ".", invalid},
        {m_experiment, "...", invalid},
        {m_experiment, ". .", invalid},
        {m_experiment, "a:b", invalid},
        {m_experiment, "a*b", invalid},
        {m_experiment, "sub/m", invalid},
        {m_experiment, "..", invalid},
        {m_experiment, "..\\up", invalid},
        // Long names are checked too: a separator must not lead out of the folder.
        {m_experiment, std::string(300, 'a') + "/b", invalid},
        {m_experiment, "a<b", ""},
        {m_experiment, "Flow 1", ""},
        // A typed or pasted folder is read without the blanks and tabs around it.
        {" \t" + m_experiment + "  ", "Flow 1", "", m_experiment},
        {"\t" + other + " ", "m",
         "The selected directory is not a valid experiment directory: " + other + " holds no ExperimentSettings.ini.",
         other},
        {"  \t ", "m", "Please select the experiment directory.", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder + " / " + c.name.substr(0, 20));
        // The first padded row expects m_experiment after trimming, while plain rows use the
        // folder as typed because their used field keeps the sentinel.
        const std::string used = c.used == "\x01" ? c.folder : c.used;
        // Clears the recorded messages so each case is compared on its own.
        m_ui->Clear();
        MontageDlg dialog;
        // The dialog is shown so that, after a refused OK, isVisible can prove it stayed open.
        dialog.show();
        dialog.FolderEdit()->setText(QString::fromStdString(c.folder));
        dialog.NameEdit()->setText(QString::fromStdString(c.name));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        if (c.message.empty()) {
            EXPECT_TRUE(Messages().empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.m_experiment_directory, used);
            EXPECT_EQ(dialog.m_montage_name, c.name);
        } else {
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
            EXPECT_TRUE(dialog.isVisible()); // stays open
            EXPECT_TRUE(dialog.m_experiment_directory.empty());
        }
        // The folder is kept for the next opening whatever the checks said.
        EXPECT_EQ(_montage_last_directory, used);
        // A dialog built afterwards shows the kept folder in its field, so the stored value really
        // reaches the next opening.
        EXPECT_EQ(MontageDlg().FolderEdit()->text().toStdString(), used);
    }
}

TEST_F(MontageDlgTest, BrowseStartsAtTheTypedFolderAndCancelLeavesNothing)
{
    MontageDlg dialog;
    dialog.show();
    dialog.FolderEdit()->setText("/start/here");
    // Queues an accepted answer for the first picker request. The second click has no queued
    // answer, which the test treats as a cancel.
    m_ui->QueueAnswer(true, m_experiment);
    QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
    ASSERT_EQ(m_ui->Requests().size(), 1u);
    EXPECT_EQ(m_ui->Requests()[0].kind, "folder");
    EXPECT_EQ(m_ui->Requests()[0].title, "Select a directory with images.");
    // The picker starts at the text typed in the field.
    EXPECT_EQ(m_ui->Requests()[0].start, "/start/here");
    EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), m_experiment);
    // A cancelled picker leaves the text.
    QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.FolderEdit()->text().toStdString(), m_experiment);

    dialog.NameEdit()->setText("m");
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.m_experiment_directory.empty());
    EXPECT_TRUE(dialog.m_montage_name.empty());
    // Cancel keeps nothing, whereas OK stores the folder whatever its checks decide.
    EXPECT_TRUE(_montage_last_directory.empty());
}

// The installed services open the dialog modally for the main window's command.
TEST_F(MontageDlgTest, InstalledServicesRunTheDialog)
{
    InstallExperimentWindows();
    QTimer::singleShot(0, [this] {
        auto *dialog = qobject_cast<MontageDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->FolderEdit()->setText(QString::fromStdString(m_experiment));
        dialog->NameEdit()->setText("Flow");
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    std::string name, folder;
    EXPECT_TRUE(Experiment().RunMontageDialog(name, folder));
    EXPECT_EQ(name, "Flow");
    EXPECT_EQ(folder, m_experiment);

    // The second run is cancelled: RunMontageDialog returns false and leaves the name untouched.
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<MontageDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    });
    name.clear();
    folder.clear();
    EXPECT_FALSE(Experiment().RunMontageDialog(name, folder));
    EXPECT_TRUE(name.empty());
    InstallExperimentServices(nullptr);
}

TEST_F(MontageDlgTest, MontageCommandSaysTheAnalysisIsBusyInsteadOfWaiting)
{
    ExperimentAnalysisServices services;
    // This thread holds the exclusive analysis lock. CreateMontageImage must therefore report busy
    // and return, rather than wait on a lock the same thread owns.
    std::unique_lock<std::mutex> running(ExclusiveAnalysisMutex());
    // Starting at 5 shows that the call writes 0 into result instead of leaving it unchanged.
    int result = 5;
    EString error;
    EXPECT_FALSE(services.CreateMontageImage(result, m_experiment.c_str(), false, false, "m", error));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{kAnalysisBusyMessage});
    EXPECT_STREQ(error.c_str(), kAnalysisBusyMessage);
    EXPECT_THAT(ErrorLog(), HasSubstr("another experiment analysis"));
    EXPECT_FALSE(fs::exists(m_experiment + "/m.png"));
    // Releasing the lock lets the second call get past the busy check and reach the run itself.
    running.unlock();

    // Free again: the run itself fails on this folder (no capture log), quietly for the user (the
    // main window says the montage failed), with the reason in the error log.
    m_ui->Clear();
    EXPECT_FALSE(services.CreateMontageImage(result, m_experiment.c_str(), false, false, "m", error));
    EXPECT_TRUE(Messages().empty());
    EXPECT_THAT(ErrorLog(), HasSubstr("CreateMontageImage() - "));
}

TEST_F(MontageDlgTest, ImageListNamesTheFolderFilesThatMatch)
{
    fs::create_directories(m_dir.file("imgs"));
    // Of the three files, two end in png in different cases and one is a tif.
    for (const char *name : {"b.png", "A.PNG", "c.tif"})
        WriteFileBytes(m_dir.file(std::string("imgs/") + name), "x");
    ExperimentAnalysisServices services;
    std::vector<std::string> names;
    EXPECT_TRUE(services.FillImageList(m_dir.file("imgs").c_str(), "*.png", names));
    // A.PNG is listed, so the pattern matches regardless of case, and c.tif is left out.
    EXPECT_EQ(names, (std::vector<std::string>{"A.PNG", "b.png"}));
    // A missing folder returns false and leaves the vector empty, clearing the names kept from the
    // previous call.
    EXPECT_FALSE(services.FillImageList(m_dir.file("none").c_str(), "*.png", names));
    EXPECT_TRUE(names.empty());
}

} // namespace
} // namespace vantelis::test
