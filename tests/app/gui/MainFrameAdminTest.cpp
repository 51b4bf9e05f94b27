// Admin mode with its password loop, the minimise refusal and the end-of-session answer.
#include "MainFrameFixture.h"

#include "app/CommandIds.h"
#include "app/gui/PasswordDlg.h"
#include "app/gui/ToolbarEx.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantelis::test::mainframe {
namespace {

class MainFrameAdminTest : public MainFrameFixture
{
  protected:
    // A step that types text into the password dialog and presses OK (or Cancel), noting the prompt.
    ModalDriver::Step Type(const std::string &text, bool ok = true)
    {
        // The step copies the text and the OK choice, so it still holds them when the driver calls
        // it later. It captures this only so that each dialog's prompt lands in m_prompts.
        return [this, text, ok](QDialog &dialog) {
            auto *password = qobject_cast<PasswordDlg *>(&dialog);
            // If the modal shown is not a PasswordDlg, the failed assertion returns from the step
            // before anything is typed or clicked.
            ASSERT_NE(password, nullptr);
            // The prompt is read before typing, so m_prompts gets one entry per dialog in the
            // order the tries appear.
            m_prompts.push_back(password->PromptLabel()->text().toStdString());
            password->PasswordEdit()->setText(QString::fromLatin1(text.c_str()));
            (ok ? password->OkButton() : password->CancelButton())->click();
        };
    }

    // This is filled by every Type step of one test. The tests compare it with the expected prompt
    // sequence: the first prompt, then "Try 2 of 3", then "Try 3 of 3".
    std::vector<std::string> m_prompts;
};

TEST_F(MainFrameAdminTest, WrongWrongRightEntersAdminMode)
{
    m_app.m_analysis_mode = false;
    // Both windows exist, so both hear of the change.
    m_devices->controlPanel.m_exists = true;
    m_scripts->scriptsList.m_exists = true;
    CMainFrame &frame = Frame();
    // The first two entries differ from the accepted "Marzipant!" only by letter case or a missing
    // '!'. Both count as wrong tries, so the compare is exact and case-sensitive.
    ModalDriver driver({Type("marzipant!"), Type("Marzipant"), Type("Marzipant!")});
    EXPECT_TRUE(frame.OnCommand(cmd::kAdminMode));
    EXPECT_TRUE(m_app.m_admin_mode);
    EXPECT_EQ(m_prompts,
              (std::vector<std::string>{"Please enter the admin password:", "Try 2 of 3", "Try 3 of 3"}));
    EXPECT_TRUE(MessageTexts().empty());
    // Each existing window is told once, the control panel before the scripts list, and no message
    // box is shown on success.
    EXPECT_EQ(m_calls, (CallLog{"ControlPanelAdmin:on", "UpdateScriptsListButtons"}));

    // Admin-only commands are open now, and the item is checked and disabled for good.
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kFluidicSystemScripts));
    const CommandUi item = frame.QueryCommandUi(cmd::kAdminMode);
    EXPECT_TRUE(item.checked);
    EXPECT_FALSE(item.enabled);
    // This is a second call once admin mode is on. Seen() stays 3, so no fourth dialog was opened.
    frame.OnAdminMode(); // returns at once: no dialog
    EXPECT_EQ(driver.Seen(), 3);
}

TEST_F(MainFrameAdminTest, ThePasswordBoxKeepsItsSizeFromTryToTry)
{
    CMainFrame &frame = Frame();
    std::vector<QSize> sizes;
    // sizes is captured by reference and the shot name by value. Each step records the dialog size
    // and saves a picture, then answers wrong so the next try follows.
    auto measured = [&](const char *shot) -> ModalDriver::Step {
        return [&, shot](QDialog &dialog) {
            sizes.push_back(dialog.size());
            EXPECT_TRUE(dialog.grab().save(QString::fromStdString(ShotPath(shot))));
            Type("wrong")(dialog);
        };
    };
    // Three wrong answers give three dialogs. Comparing tries 2 and 3 with the first checks that
    // the changed prompt text did not resize the box.
    ModalDriver driver({measured("password_try_1"), measured("password_try_2"), measured("password_try_3")});
    frame.OnCommand(cmd::kAdminMode);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2], sizes[0]);
    EXPECT_EQ(m_prompts,
              (std::vector<std::string>{"Please enter the admin password:", "Try 2 of 3", "Try 3 of 3"}));
}

TEST_F(MainFrameAdminTest, ThreeWrongPasswordsLeaveAdminModeOffWithTheMessage)
{
    CMainFrame &frame = Frame();
    // An empty entry and the right password with a trailing space each use up a try. After the
    // third, admin mode stays off and one message is shown.
    ModalDriver driver({Type("a"), Type(""), Type("Marzipant! ")});
    frame.OnCommand(cmd::kAdminMode);
    EXPECT_FALSE(m_app.m_admin_mode);
    EXPECT_EQ(driver.Seen(), 3);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                  "Failed to enter correct password after three tries. Admin mode is off."}));
}

TEST_F(MainFrameAdminTest, CancelAtAnyTryLeavesAdminModeOffWithoutAMessage)
{
    m_devices->controlPanel.m_exists = true;
    // Round cancelAt gives cancelAt-1 wrong tries and then a Cancel that carries the correct
    // password. This shows that Cancel ends the loop at once even with the right text in the box.
    for (int cancelAt = 1; cancelAt <= 3; ++cancelAt) {
        m_calls.clear();
        std::vector<ModalDriver::Step> steps;
        for (int i = 1; i < cancelAt; ++i)
            steps.push_back(Type("wrong"));
        steps.push_back(Type("Marzipant!", false));
        CMainFrame &frame = NewFrame();
        ModalDriver driver(steps);
        frame.OnCommand(cmd::kAdminMode);
        EXPECT_FALSE(m_app.m_admin_mode) << cancelAt;
        EXPECT_EQ(driver.Seen(), cancelAt);
        EXPECT_TRUE(MessageTexts().empty()) << cancelAt;
        // The control panel is still told "off" on Cancel, with no scripts-list call because that
        // window does not exist here.
        EXPECT_EQ(m_calls, (CallLog{"ControlPanelAdmin:off"})) << cancelAt;
    }
}

TEST_F(MainFrameAdminTest, AdminSettingZeroKeepsThePasswordDialogAway)
{
    // With Setting=0 the command reports itself unhandled and the driver never sees a dialog.
    WriteSettings("[AdminMode]\r\nSetting=0\r\n");
    CMainFrame &frame = Frame();
    ModalDriver driver({Type("Marzipant!")});
    EXPECT_FALSE(frame.OnCommand(cmd::kAdminMode));
    EXPECT_FALSE(m_app.m_admin_mode);
    EXPECT_EQ(driver.Seen(), 0);
}

TEST_F(MainFrameAdminTest, MinimiseRefusalTextsAndTheirOrder)
{
    struct State
    {
        bool fluidicScript;
        bool operatorScript;
        bool analysisRuns;
        bool workflow;
        bool live;
        // When this is null, the minimise must go through with no message.
        const char *refusal; // null: minimised
    };
    const char *script = "Can't minimize the main window when the script is running.";
    const char *analysis = "Can't minimize the main window when image analysis is running.";
    const char *workflow = "Can't minimize the main window while running image collection workflow.";
    const char *live = "Can't minimize the main window while running image capture with auto refresh.";
    // Rows with several flags fix the order of checks. Script beats workflow (row 5), analysis
    // beats workflow and live (row 6), and workflow beats live (row 7). A running script on the
    // operator screen alone (row 8) does not block the minimise.
    const State states[] = {
        {true, false, false, false, false, script},   {false, false, true, false, false, analysis},
        {false, false, false, true, false, workflow}, {false, false, false, false, true, live},
        {true, false, false, true, false, script},    {false, false, true, true, true, analysis},
        {false, false, false, true, true, workflow},  {false, true, false, false, false, nullptr},
        {false, false, false, false, false, nullptr},
    };
    m_app.m_analysis_mode = false;
    for (const State &s : states) {
        m_ui->Clear();
        m_scripts->instances.clear();
        // The operator screen's instance comes first: only the first handle-0 entry counts.
        if (s.operatorScript)
            m_scripts->instances.push_back({1, true, "Op.scr"});
        m_scripts->instances.push_back({0, s.fluidicScript, "Fluidic.scr"});
        m_analysisTools->running = s.analysisRuns;
        m_app.m_workflow_running = s.workflow;
        CMainFrame &frame = NewFrame();
        // Live capture with auto refresh is signalled by the pressed state of the toolbar's
        // live-image button.
        frame.ToolBar()->SetButtonPressed(cmd::kLiveImage, s.live);
        frame.show();

        // A refused minimise returns false, leaves the window normal, and logs the text with
        // "MainFrm" to the error log.
        const bool passed = frame.OnSysCommand(kScMinimize);
        if (s.refusal) {
            EXPECT_FALSE(passed) << s.refusal;
            EXPECT_FALSE(frame.isMinimized()) << s.refusal;
            ASSERT_EQ(m_ui->Messages().size(), 1u) << s.refusal;
            EXPECT_EQ(m_ui->Messages()[0].text, s.refusal);
            EXPECT_EQ(m_ui->Messages()[0].flags, platform::ui::MbOk | platform::ui::MbIconError);
            EXPECT_NE(ErrorLogText().find(std::string("MainFrm")), std::string::npos);
            EXPECT_NE(ErrorLogText().find(s.refusal), std::string::npos);
        } else {
            EXPECT_TRUE(passed);
            EXPECT_TRUE(frame.isMinimized());
            EXPECT_TRUE(m_ui->Messages().empty());
        }
    }
    m_app.m_workflow_running = false;
}

TEST_F(MainFrameAdminTest, AMinimiseFromTheWindowManagerIsUndoneWhenRefused)
{
    m_app.m_analysis_mode = false;
    m_app.m_workflow_running = true;
    CMainFrame &frame = Frame();
    frame.show();
    // This minimise comes from the window manager rather than through OnSysCommand. It is still
    // refused and undone, with the workflow message shown.
    frame.showMinimized();
    EXPECT_FALSE(frame.isMinimized());
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{
                  "Can't minimize the main window while running image collection workflow."}));

    m_app.m_workflow_running = false;
    frame.showMinimized();
    EXPECT_TRUE(frame.isMinimized());
    // Once the workflow has stopped, the minimise stands, and the count staying at 1 shows it
    // added no message.
    EXPECT_EQ(MessageTexts().size(), 1u);
}

TEST_F(MainFrameAdminTest, SessionMayEndInAnalysisModeOrWithoutAWorkflow)
{
    CMainFrame &frame = Frame();
    struct Case
    {
        bool analysis;
        bool workflow;
        bool allowed;
    };
    // Only the last case blocks the session end: not in analysis mode while a workflow runs.
    // Analysis mode allows it whatever the workflow flag says.
    const Case cases[] = {
        {true, true, true}, {true, false, true}, {false, false, true}, {false, true, false}};
    for (const Case &c : cases) {
        m_app.m_analysis_mode = c.analysis;
        m_app.m_workflow_running = c.workflow;
        EXPECT_EQ(frame.OnQueryEndSession(), c.allowed) << c.analysis << c.workflow;
    }
    m_app.m_workflow_running = false;
}

} // namespace
} // namespace vantelis::test::mainframe
