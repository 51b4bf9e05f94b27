// The main frame's command table: which commands are enabled in which mode, that a posted id runs
// exactly as the menu item (and not at all while disabled), the tool-window toggles and the menus.
#include "MainFrameFixture.h"

#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "app/gui/ToolbarEx.h"
#include "support/ShotFolder.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>

namespace vantelis::test::mainframe {
namespace {

// One combination of the app state that the enabling rules read: analysis and admin mode flags
// plus the pump and stage port numbers, where 0 means no port.
struct Mode
{
    bool analysis;
    bool admin;
    int pumpPort;
    int stagePort;
};

// Builds the text printed when an expectation fails, so the failing combination can be read off
// directly; Mode{false, true, 3, 0} gives "analysis=off admin=on pump=3 stage=0".
std::string Describe(const Mode &m)
{
    return std::string("analysis=") + (m.analysis ? "on" : "off") + " admin=" + (m.admin ? "on" : "off") +
           " pump=" + std::to_string(m.pumpPort) + " stage=" + std::to_string(m.stagePort);
}

// The enabling rules of the frame's table, one per command, written from the table itself.
// The settings of these tests make [Zaber] InitializeZaberOnStartup true and leave [AdminMode]
// Setting missing; no workflow runs, no operator screen exists, no manual is installed.
struct Rule
{
    int id;
    // Predicate giving the expected enabled state of the command for a mode; it is compared
    // against the frame's answer, never used to decide anything in the frame.
    std::function<bool(const Mode &)> enabled;
};

// Rebuilt on each call; the table test calls it once per mode, and the order of the entries
// matters only for the order of failure messages.
std::vector<Rule> Rules()
{
    // Shared predicates for the common patterns; commands with a one-off rule, such as a port
    // check or a constant false, get their own lambda inline.
    auto always = [](const Mode &) { return true; };
    auto admin = [](const Mode &m) { return m.admin; };
    // Instrument items that need admin mode are still disabled in analysis mode;
    // kEncryptedProfiles and kAlgoIterator use plain admin and stay enabled there.
    auto adminNotAnalysis = [](const Mode &m) { return m.admin && !m.analysis; };
    auto notAnalysis = [](const Mode &m) { return !m.analysis; };
    return {
        {cmd::kEncryptedProfiles, admin},
        {cmd::kExperimentSettings, always},
        {cmd::kRoiManager, always},
        {cmd::kDioConfiguration, adminNotAnalysis},
        {cmd::kDioReset, adminNotAnalysis},
        {cmd::kCameraSettings, notAnalysis},
        {cmd::kCaptureActiveImages, notAnalysis},
        {cmd::kLiveImage, notAnalysis},
        {cmd::kProjectionAnalysisParameters, always},
        {cmd::kCountingAlgorithmParameters, always},
        {cmd::kEpiCellCountingAlgoParameters, always},
        {cmd::kImageAnalysisTool, always},
        {cmd::kFractionationAnalysisTool, always},
        {cmd::kProjectionAnalysisTool, always},
        {cmd::kStartExperimentWorkflow, notAnalysis},
        {cmd::kStopExperimentWorkflow, [](const Mode &) { return false; }},
        {cmd::kShowFluidicSystemState, adminNotAnalysis},
        {cmd::kFluidicSystemScripts, adminNotAnalysis},
        {cmd::kWatchScriptVariables, adminNotAnalysis},
        {cmd::kFluidicSystemControlPanel, adminNotAnalysis},
        {cmd::kPumpInformation, [](const Mode &m) { return m.admin && m.pumpPort != 0; }},
        {cmd::kZaberFocus, [](const Mode &m) { return !m.analysis && m.stagePort != 0; }},
        {cmd::kFocusTool, adminNotAnalysis},
        {cmd::kAdminMode, [](const Mode &m) { return !m.admin; }},
        {cmd::kCustomerUI, notAnalysis},
        {cmd::kCustomerUIScripts, adminNotAnalysis},
        {cmd::kCreateVideo, always},
        {cmd::kRunUserInterface, always},
        {cmd::kManual, [](const Mode &) { return false; }},
        {cmd::kSingleWorkflowCapture, [](const Mode &) { return false; }}, // no camera
        {cmd::kAlgoIterator, admin},
        {cmd::kFindMeniscus, always},
        {cmd::kRowFlatField, always},
        {cmd::kMontage, always},
        {cmd::kCloseLiveImage, always},
        {cmd::kChannelAndMagnetPositions, [](const Mode &) { return false; }}, // no view open
        {cmd::kFileOpen, always},
        {cmd::kAppAbout, always},
    };
}

// Adds only a helper that writes a Mode into the fixture's app object; frames, settings, fakes and
// the call log all come from MainFrameFixture.
class MainFrameCommandTest : public MainFrameFixture
{
  protected:
    // Several tests change these fields again after the frame exists and expect the very next
    // query to reflect it, so the frame reads them at query time rather than copying them when it
    // is built.
    void SetMode(const Mode &m)
    {
        m_app.m_analysis_mode = m.analysis;
        m_app.m_admin_mode = m.admin;
        m_app.m_pump_port = m.pumpPort;
        m_app.m_stage_port = m.stagePort;
    }
};

TEST_F(MainFrameCommandTest, EnableTableFollowsAnalysisAdminAndPorts)
{
    // Without this setting the stage focus command is disabled whatever the stage port is, so
    // writing it first leaves its rule depending only on analysis mode and the port.
    WriteSettings("[Zaber]\r\nInitializeZaberOnStartup=TRUE\r\n");
    // Sixteen combinations: two values for each of the four fields. The nonzero ports 3 and 4
    // stand for any port, since the rules only compare against 0.
    for (bool analysis : {false, true})
        for (bool admin : {false, true})
            for (int pump : {0, 3})
                for (int stage : {0, 4}) {
                    const Mode mode{analysis, admin, pump, stage};
                    SetMode(mode);
                    // A new frame for every mode, so each round of checks starts from a frame
                    // built under that mode.
                    CMainFrame &frame = NewFrame();
                    // Example: Mode{false, true, 3, 0} expects pump information enabled (admin and
                    // pump 3), stage focus disabled (stage 0) and the admin mode item disabled
                    // (already on).
                    for (const Rule &rule : Rules())
                        EXPECT_EQ(frame.IsCommandEnabled(rule.id), rule.enabled(mode))
                            << "command " << rule.id << " with " << Describe(mode);
                }
}

TEST_F(MainFrameCommandTest, AnalysisModeWithAdminKeepsInstrumentAdminItemsDisabled)
{
    // Analysis and admin both on with no ports: the case where admin items could wrongly be
    // enabled even though analysis mode should win.
    SetMode({true, true, 0, 0});
    CMainFrame &frame = Frame();
    for (int id : {cmd::kShowFluidicSystemState, cmd::kFluidicSystemScripts, cmd::kDioConfiguration,
                   cmd::kFluidicSystemControlPanel, cmd::kDioReset, cmd::kWatchScriptVariables,
                   cmd::kFocusTool, cmd::kCustomerUIScripts})
        EXPECT_FALSE(frame.IsCommandEnabled(id)) << id;
    // These two ask only for admin mode, so analysis mode does not disable them.
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kEncryptedProfiles));
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kAlgoIterator));

    // The pump information item asks only for admin mode and a pump port, analysis mode or not.
    EXPECT_FALSE(frame.IsCommandEnabled(cmd::kPumpInformation));
    // Changing the port on the live frame flips the answer, so the pump rule is evaluated at each
    // query.
    m_app.m_pump_port = 7;
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kPumpInformation));
    m_app.m_admin_mode = false;
    EXPECT_FALSE(frame.IsCommandEnabled(cmd::kPumpInformation));
}

TEST_F(MainFrameCommandTest, WorkflowStateSwitchesStartAndStop)
{
    SetMode({false, false, 0, 0});
    CMainFrame &frame = Frame();
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kStartExperimentWorkflow));
    EXPECT_FALSE(frame.IsCommandEnabled(cmd::kStopExperimentWorkflow));
    // Workflow state is read live as well: the start and stop items swap as soon as the flag
    // changes.
    m_app.m_workflow_running = true;
    EXPECT_FALSE(frame.IsCommandEnabled(cmd::kStartExperimentWorkflow));
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kStopExperimentWorkflow));
    // Put back to false, leaving the flag as the test found it.
    m_app.m_workflow_running = false;
}

TEST_F(MainFrameCommandTest, AdminModeItemFollowsItsSetting)
{
    struct Case
    {
        const char *settings;
        bool enabled;
    };
    // Only an explicit 0 disables the item here; 1, a non-numeric value and a missing section all
    // leave it enabled.
    const Case cases[] = {
        {"[AdminMode]\r\nSetting=0\r\n", false},
        {"[AdminMode]\r\nSetting=1\r\n", true},
        {"[AdminMode]\r\nSetting=none\r\n", true},
        {"", true},
    };
    // One frame for all cases: the setting is rewritten between queries, so the frame must read it
    // on each query.
    CMainFrame &frame = Frame();
    for (const Case &c : cases) {
        WriteSettings(c.settings);
        // QueryCommandUi returns both the enabled and the checked state, where IsCommandEnabled
        // gives only the first.
        const CommandUi ui = frame.QueryCommandUi(cmd::kAdminMode);
        EXPECT_EQ(ui.enabled, c.enabled) << c.settings;
        // While admin mode is off the item is never shown checked, whatever the setting.
        EXPECT_FALSE(ui.checked);
    }
    // Once on, the item is checked and disabled whatever the setting says.
    m_app.m_admin_mode = true;
    const CommandUi on = frame.QueryCommandUi(cmd::kAdminMode);
    EXPECT_TRUE(on.checked);
    EXPECT_FALSE(on.enabled);
}

TEST_F(MainFrameCommandTest, ZaberItemNeedsTheSettingTrueInAnyCase)
{
    // Analysis off and stage port 5, so the startup setting is the only thing left that decides
    // the outcome.
    SetMode({false, false, 0, 5});
    CMainFrame &frame = Frame();
    struct Case
    {
        const char *value;
        bool enabled;
    };
    // The value is matched as the word true in any letter case; "yes" and "1" do not count. The
    // null entry writes empty settings, leaving the key missing.
    const Case cases[] = {{"TRUE", true}, {"true", true}, {"True", true},
                          {"yes", false}, {"1", false},   {nullptr, false}};
    for (const Case &c : cases) {
        // Each pass overwrites the whole settings text, so no earlier case's value carries over.
        WriteSettings(c.value ? std::string("[Zaber]\r\nInitializeZaberOnStartup=") + c.value + "\r\n" : "");
        EXPECT_EQ(frame.IsCommandEnabled(cmd::kZaberFocus), c.enabled) << (c.value ? c.value : "(missing)");
    }
}

TEST_F(MainFrameCommandTest, RunUserInterfaceAndManualFollowTheirWindowAndFile)
{
    CMainFrame &frame = Frame();
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kRunUserInterface));
    // An operator screen that exists but is hidden still leaves the command enabled; only a
    // visible one disables it.
    m_screen->screen.m_exists = true;
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kRunUserInterface));
    m_screen->screen.m_visible = true;
    EXPECT_FALSE(frame.IsCommandEnabled(cmd::kRunUserInterface));

    EXPECT_FALSE(frame.IsCommandEnabled(cmd::kManual));
    // Writing a file with a PDF header into the fixture's folder under the name the frame looks
    // for enables the manual item, so the check is made against the file system at each query.
    WriteFileBytes(m_dir.file("Nimbrel-1.0_Manual.pdf"), "%PDF-1.4\n");
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kManual));
}

TEST_F(MainFrameCommandTest, AToggleCreatesItsWindowOnceThenHidesAndShowsIt)
{
    CMainFrame &frame = Frame();
    // Three toggles in a row: create and show, then hide, then show again; the second Create never
    // happens, so the window is reused once made.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(frame.OnCommand(cmd::kFindMeniscus));
    // The braces around CallLog keep the macro from splitting its arguments at the commas inside
    // the initializer list.
    EXPECT_EQ(m_calls, (CallLog{"Meniscus.Create", "Meniscus.Show", "Meniscus.Hide", "Meniscus.Show"}));

    // Toggles of other subsystems take the same course.
    m_calls.clear();
    // Two toggles of one window and one of another: the second window gets its own Create and
    // Show, so each window keeps its own state.
    frame.OnCommand(cmd::kRoiManager);
    frame.OnCommand(cmd::kRoiManager);
    frame.OnCommand(cmd::kCreateVideo);
    EXPECT_EQ(m_calls, (CallLog{"RoiManager.Create", "RoiManager.Show", "RoiManager.Hide", "Video.Create",
                                "Video.Show"}));
}

// The commands that nothing else sends to the frame have Action items that follow their handlers'
// enable rules and run them.
TEST_F(MainFrameCommandTest, ItemsOfTheFormerlySentOnlyCommandsFollowTheirRules)
{
    CMainFrame &frame = Frame();
    m_app.m_admin_mode = false;
    // Menu actions change their enabled state only when this idle update runs, so it has to follow
    // every change of app state before isEnabled is read.
    frame.OnIdleUpdateCmdUI();
    ASSERT_NE(frame.MenuAction(cmd::kAlgoIterator), nullptr);
    EXPECT_FALSE(frame.MenuAction(cmd::kAlgoIterator)->isEnabled());
    for (int id : {cmd::kFindMeniscus, cmd::kRowFlatField, cmd::kMontage}) {
        ASSERT_NE(frame.MenuAction(id), nullptr) << id;
        EXPECT_TRUE(frame.MenuAction(id)->isEnabled()) << id;
    }
    m_app.m_admin_mode = true;
    frame.OnIdleUpdateCmdUI();
    ASSERT_TRUE(frame.MenuAction(cmd::kAlgoIterator)->isEnabled());
    // Triggering the actions produces the same Create and Show calls that OnCommand does, so the
    // menu reaches the same handlers.
    frame.MenuAction(cmd::kAlgoIterator)->trigger();
    frame.MenuAction(cmd::kFindMeniscus)->trigger();
    EXPECT_EQ(m_calls, (CallLog{"Iterator.Create", "Iterator.Show", "Meniscus.Create", "Meniscus.Show"}));
}

TEST_F(MainFrameCommandTest, ShowCommandsNeverHideTheirWindow)
{
    CMainFrame &frame = Frame();
    // The second show command logs nothing: a visible window is left as it is rather than toggled.
    frame.OnCommand(cmd::kImageAnalysisTool);
    frame.OnCommand(cmd::kImageAnalysisTool);
    EXPECT_EQ(m_calls, (CallLog{"ImageAnalysis.Create", "ImageAnalysis.Show"}));
    // Hidden by its own button, it is shown again.
    m_analysisTools->imageAnalysis.m_visible = false;
    frame.OnCommand(cmd::kImageAnalysisTool);
    EXPECT_EQ(m_calls.back(), "ImageAnalysis.Show");
    // Showing it again reuses the existing window; Create ran only the first time.
    EXPECT_EQ(Count("ImageAnalysis.Create"), 1u);
}

TEST_F(MainFrameCommandTest, AWindowThatCannotBeMadeIsNeitherShownNorHidden)
{
    // A window of a subsystem that is not there, as its placeholder answers: no window is made.
    class Unavailable : public RecordingWindow
    {
      public:
        using RecordingWindow::RecordingWindow;
        // Logs the Create call like any recording window, but reports failure and marks itself as
        // not existing, as the frame would see from an absent subsystem.
        bool Create(bool visible) override
        {
            RecordingWindow::Create(visible);
            m_exists = false;
            return false;
        }
    };
    CMainFrame &frame = Frame();
    Unavailable meniscus("Meniscus", m_calls);
    // Replaces only the meniscus window of the fake analysis tools, so the other tool windows keep
    // their usual fakes.
    struct Tools : FakeAnalysisTools
    {
        using FakeAnalysisTools::FakeAnalysisTools;
        ModelessWindow *meniscus = nullptr;
        ModelessWindow &FindMeniscus() override { return *meniscus; }
    };
    auto tools = std::make_shared<Tools>(m_calls);
    tools->meniscus = &meniscus;
    // Must run before the commands below, so the frame fetches the substituted window instead of
    // the fixture's default one.
    InstallAnalysisToolWindows(tools);
    frame.OnCommand(cmd::kFindMeniscus);
    frame.OnCommand(cmd::kFindMeniscus);
    // Each command tries Create again and then stops: with no window made, neither Show nor Hide
    // is called.
    EXPECT_EQ(m_calls, (CallLog{"Meniscus.Create", "Meniscus.Create"}));
}

// The toggle hides only a window the user can see; one that is open but covered or minimised is
// shown and raised, and the next choice hides it. The show commands raise a covered window too.
TEST_F(MainFrameCommandTest, AToggleRaisesACoveredWindowAndHidesOnlyASeenOne)
{
    class Covered : public RecordingWindow
    {
      public:
        using RecordingWindow::RecordingWindow;
        // In front only when visible and not covered, which lets a window be open yet not seen by
        // the user.
        bool IsInFront() const override { return m_visible && !m_covered; }
        void Show(bool show) override
        {
            RecordingWindow::Show(show);
            // Showing clears the covered flag, as showing a window also raises it above the
            // others.
            m_covered = false; // shown and raised
        }
        bool m_covered = false;
    };
    CMainFrame &frame = Frame();
    Covered meniscus("Meniscus", m_calls);
    Covered analysis("ImageAnalysis", m_calls);
    struct Tools : FakeAnalysisTools
    {
        using FakeAnalysisTools::FakeAnalysisTools;
        ModelessWindow *meniscus = nullptr;
        ModelessWindow *analysis = nullptr;
        ModelessWindow &FindMeniscus() override { return *meniscus; }
        ModelessWindow &ImageAnalysisTool() override { return *analysis; }
    };
    auto tools = std::make_shared<Tools>(m_calls);
    tools->meniscus = &meniscus;
    tools->analysis = &analysis;
    InstallAnalysisToolWindows(tools);

    frame.OnCommand(cmd::kFindMeniscus); // made and shown
    meniscus.m_covered = true;           // the user clicked into another window over it
    // Visible but covered: the toggle shows and raises it instead of hiding it.
    frame.OnCommand(cmd::kFindMeniscus);
    EXPECT_TRUE(meniscus.IsVisible());
    // Now uncovered and in front, so this toggle hides it.
    frame.OnCommand(cmd::kFindMeniscus);
    EXPECT_FALSE(meniscus.IsVisible());
    EXPECT_EQ(m_calls, (CallLog{"Meniscus.Create", "Meniscus.Show", "Meniscus.Show", "Meniscus.Hide"}));

    m_calls.clear();
    frame.OnCommand(cmd::kImageAnalysisTool);
    // A visible window in front is left alone by the show command: no call is logged.
    frame.OnCommand(cmd::kImageAnalysisTool); // seen: left alone
    analysis.m_covered = true;
    // Covered, so the show command logs a Show that raises it, still without a second Create.
    frame.OnCommand(cmd::kImageAnalysisTool); // covered: raised
    EXPECT_EQ(m_calls, (CallLog{"ImageAnalysis.Create", "ImageAnalysis.Show", "ImageAnalysis.Show"}));
}

TEST_F(MainFrameCommandTest, PostedCommandsRunLikeTheMenuAndOnlyWhileEnabled)
{
    SetMode({false, false, 0, 0});
    CMainFrame &frame = Frame();

    // Disabled without admin mode: a posted id is dropped, as the menu item cannot be chosen.
    frame.PostCommand(cmd::kShowFluidicSystemState);
    // Settle lets the event loop process the posted command; the enable check happens when it is
    // handled, so the disabled id is dropped with no call.
    Settle();
    EXPECT_EQ(Count("SystemState.Create"), 0u);

    m_app.m_admin_mode = true;
    frame.PostCommand(cmd::kShowFluidicSystemState);
    frame.PostCommand(cmd::kShowFluidicSystemState);
    // Two posts while enabled act as two toggles: create and show, then hide.
    Settle();
    EXPECT_EQ(m_calls, (CallLog{"SystemState.Create", "SystemState.Show", "SystemState.Hide"}));

    // Through the framework seam's signal, as the operator screen and the scripts post.
    m_calls.clear();
    // A command arriving through the signal is handled before emit returns, so the log can be
    // checked without settling.
    emit frame.commandPosted(cmd::kZaberFocus, 0);
    EXPECT_TRUE(m_calls.empty()); // no stage port
    // Both the stage port and the startup setting are needed; with only one of them the command
    // would still be dropped.
    m_app.m_stage_port = 2;
    WriteSettings("[Zaber]\r\nInitializeZaberOnStartup=TRUE\r\n");
    emit frame.commandPosted(cmd::kZaberFocus, 0);
    EXPECT_EQ(m_calls, (CallLog{"Zaber.Create", "Zaber.Show"}));
}

TEST_F(MainFrameCommandTest, MenuItemAndToolbarButtonTakeTheSamePath)
{
    // Admin on and analysis off, which enables the fluidic scripts item according to the rule
    // table.
    SetMode({false, true, 0, 0});
    CMainFrame &frame = Frame();
    QAction *item = frame.MenuAction(cmd::kFluidicSystemScripts);
    ASSERT_NE(item, nullptr);
    // The action's enabled state is refreshed only here, not when the action is fetched.
    frame.OnIdleUpdateCmdUI();
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_EQ(m_calls, (CallLog{"ScriptsList.Create", "ScriptsList.Show"}));

    m_app.m_admin_mode = false;
    frame.OnIdleUpdateCmdUI();
    EXPECT_FALSE(item->isEnabled());

    // The toolbar hands out its buttons as QActions keyed by command id, so triggering one goes
    // through the same command path as a menu item.
    QAction *run = frame.ToolBar()->Button(cmd::kRunUserInterface);
    ASSERT_NE(run, nullptr);
    run->trigger();
    // The run command's work is queued, so the event loop must run before its reload of the
    // default customer UI script shows up as the last call.
    Settle();
    EXPECT_EQ(m_calls.back(), "Reload:Scripts/DefaultCustomerUI.scr");
}

TEST_F(MainFrameCommandTest, MenusWithoutAndWithADocument)
{
    CMainFrame &frame = Frame();
    EXPECT_EQ(frame.MenuTitles(), (std::vector<std::string>{"File", "Action", "View", "Help"}));
    // The items both sets share, before and after what a document adds.
    const std::vector<std::string> head = {"Encrypted Profiles",
                                           "Experiment Settings",
                                           "Channel and Magnet Positions",
                                           "ROI Manager",
                                           "D I/O Configuration",
                                           "D I/O Reset",
                                           "",
                                           "Camera Settings"};
    const std::vector<std::string> tools = {"Image Analysis Tool",
                                            "Fractionation Analysis Tool",
                                            "Projection Analysis Tool",
                                            "",
                                            "Start Experiment Workflow",
                                            "Stop Experiment Workflow",
                                            "",
                                            "Show Fluidic System State",
                                            "Fluidic System Scripts",
                                            "Watch Script Variables",
                                            "Fluidic System Control Panel",
                                            "Pump Information Dialog",
                                            "",
                                            "Zaber (Focus)",
                                            "Focus Tool",
                                            "",
                                            "Admin Mode",
                                            "",
                                            "Customer UI",
                                            "Customer UI Scripts",
                                            ""};
    // The commands that only a sent id reached before, last.
    const std::vector<std::string> sent = {"", "Algo Iterator Tool", "Find Meniscus",
                                           "Row Flat-Field Correction", "Create Montage"};
    // Concatenates the parts in the order given; the two menu sets differ only in the part between
    // head and tools and in the video item's wording.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const std::vector<std::string> &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::vector<std::string> withoutDocument =
        join({head,
              {"Capture Active Image(s) to File", "Live Image", ""},
              tools,
              {"Create a Video from Images"},
              sent});
    EXPECT_EQ(frame.MenuItemTexts("Action"), withoutDocument);
    EXPECT_EQ(frame.MenuItemTexts("Help"), (std::vector<std::string>{"&About Vantelis..."}));

    // A document open: its own menu set.
    DocumentManager::Instance().OpenNewDocument(frame.MdiArea());
    Settle();
    frame.OnIdleUpdateCmdUI();
    EXPECT_TRUE(frame.DocumentMenusShown());
    EXPECT_EQ(frame.MenuTitles(), (std::vector<std::string>{"File", "Action", "View", "Window", "Help"}));
    const std::vector<std::string> withDocument =
        join({head,
              {"Capture New Image", "Capture + Auto Refresh", "", "Save Image To Experiment [F1]",
               "Save Reference Image", "", "Projection Analysis Parameters", "Counting Algorithm Parameters",
               "Epi Cell Counting Algo Parameters", ""},
              tools,
              {"Create a video from images"},
              sent});
    EXPECT_EQ(frame.MenuItemTexts("Action"), withDocument);
    // The view's commands are enabled while it is active.
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kChannelAndMagnetPositions));
    EXPECT_TRUE(frame.IsCommandEnabled(cmd::kZoomIn));
    // The F1 shortcut matches the "[F1]" written into the item's text.
    EXPECT_EQ(frame.MenuAction(cmd::kSaveImageToExperiment)->shortcut(), QKeySequence(Qt::Key_F1));

    // Closing it brings the first set back.
    DocumentManager::Instance().CloseAllDocuments();
    Settle();
    frame.OnIdleUpdateCmdUI();
    EXPECT_FALSE(frame.DocumentMenusShown());
    EXPECT_EQ(frame.MenuTitles(), (std::vector<std::string>{"File", "Action", "View", "Help"}));
}

// The File, View and Window menus of both sets: items, separators, checkable items and shortcut.
TEST_F(MainFrameCommandTest, FileViewAndWindowMenusWithoutAndWithADocument)
{
    struct Case
    {
        const char *menu;
        std::vector<std::string> withoutDocument, withDocument;
    };
    // Each case gives a menu's item texts for both sets, with empty strings as separators and
    // ampersands marking mnemonic letters as Qt shows them.
    const std::vector<Case> cases = {
        {"File",
         {"&Open...", "", "Recent File", "", "E&xit"},
         {"&Open...", "&Close", "Save &As...", "", "Recent File", "", "E&xit"}},
        {"View",
         {"&Toolbar", "&Status Bar"},
         {"&Toolbar", "&Status Bar", "", "Scale Intensities", "Auto Scale Intensities", "Zoom In", "Zoom Out",
          "Full Scale", "", "Auto Refresh Disabled / No Camera"}},
        // No Window menu without a document; with one, the windows' entries follow the separator.
        {"Window", {}, {"&Cascade", "&Tile", ""}},
    };
    CMainFrame &frame = Frame();
    for (const Case &c : cases)
        EXPECT_EQ(frame.MenuItemTexts(c.menu), c.withoutDocument) << c.menu;
    // Checked in both sets, so Ctrl+O still works once the document menus are in place.
    EXPECT_EQ(frame.MenuAction(cmd::kFileOpen)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

    DocumentManager::Instance().OpenNewDocument(frame.MdiArea());
    Settle();
    frame.OnIdleUpdateCmdUI();
    ASSERT_TRUE(frame.DocumentMenusShown());
    for (const Case &c : cases)
        EXPECT_EQ(frame.MenuItemTexts(c.menu), c.withDocument) << c.menu;
    EXPECT_EQ(frame.MenuAction(cmd::kFileOpen)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    // Only these items show a check mark; the plain commands below must not be checkable.
    for (int id : {cmd::kViewToolbar, cmd::kViewStatusBar, cmd::kAutoRefresh, cmd::kAdminMode})
        EXPECT_TRUE(frame.MenuAction(id)->isCheckable()) << id;
    for (int id : {cmd::kFileOpen, cmd::kFileClose, cmd::kZoomIn, cmd::kWindowTile})
        EXPECT_FALSE(frame.MenuAction(id)->isCheckable()) << id;
}

// The frame's own commands: enabled by the open document where they need one, and the toolbar and
// status-bar items toggle their bar and show its state.
TEST_F(MainFrameCommandTest, TheFramesOwnCommandsFollowTheDocumentAndToggleTheBars)
{
    CMainFrame &frame = Frame();
    // Qt reports a child widget as visible only when its window is shown, so the bar checks below
    // need the frame on screen.
    frame.show();
    Settle();
    struct Case
    {
        int id;
        bool withoutDocument, withDocument;
    };
    // The ids from kFileMruFirst to kFileMruFirst + 3 are the four recent-file slots, all enabled;
    // the next id falls outside them. Print setup is not handled at all.
    const Case cases[] = {
        {cmd::kFileOpen, true, true},
        {cmd::kAppExit, true, true},
        {cmd::kViewToolbar, true, true},
        {cmd::kViewStatusBar, true, true},
        {cmd::kFileClose, false, true},
        {cmd::kFileSaveAs, false, true},
        {cmd::kWindowCascade, false, true},
        {cmd::kWindowTile, false, true},
        {cmd::kZoomIn, false, true},
        {cmd::kFileMruFirst, true, true},
        {cmd::kFileMruFirst + 3, true, true},
        {cmd::kFileMruFirst + 4, false, false}, // four recent files only
        {cmd::kFilePrintSetup, false, false},   // not a command of this frame
    };
    // First pass with no document open: items that need one, such as Close, Save As and the window
    // layout items, are disabled.
    for (const Case &c : cases)
        EXPECT_EQ(frame.IsCommandEnabled(c.id), c.withoutDocument) << c.id;
    DocumentManager::Instance().OpenNewDocument(frame.MdiArea());
    Settle();
    for (const Case &c : cases)
        EXPECT_EQ(frame.IsCommandEnabled(c.id), c.withDocument) << c.id;

    struct Bar
    {
        int id;
        QWidget *bar;
    };
    // Both bars go through the same cycle: visible and checked, hidden and unchecked, then visible
    // again.
    for (const Bar &b :
         {Bar{cmd::kViewToolbar, frame.ToolBar()}, Bar{cmd::kViewStatusBar, frame.statusBar()}}) {
        ASSERT_TRUE(b.bar->isVisible()) << b.id;
        EXPECT_TRUE(frame.QueryCommandUi(b.id).checked) << b.id;
        // OnCommand returns true when the frame handled the id. The action's check mark follows at
        // once, without an idle update.
        ASSERT_TRUE(frame.OnCommand(b.id));
        EXPECT_FALSE(b.bar->isVisible()) << b.id;
        EXPECT_FALSE(frame.QueryCommandUi(b.id).checked) << b.id;
        EXPECT_FALSE(frame.MenuAction(b.id)->isChecked()) << b.id;
        ASSERT_TRUE(frame.OnCommand(b.id));
        EXPECT_TRUE(b.bar->isVisible()) << b.id;
        EXPECT_TRUE(frame.MenuAction(b.id)->isChecked()) << b.id;
    }

    // Close closes the active document's window.
    ASSERT_TRUE(frame.OnCommand(cmd::kFileClose));
    // Closing the window finishes in the event loop; afterwards there are no subwindows and Close
    // is disabled again.
    Settle();
    EXPECT_TRUE(frame.MdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(frame.IsCommandEnabled(cmd::kFileClose));
}

TEST_F(MainFrameCommandTest, ToolbarHoldsItsEntriesInOrder)
{
    // Zeros are separators, matching how the loop below turns separator actions into 0; the other
    // values are command ids in button order.
    const std::vector<int> expected = {32859, 0, 57601, 0,     32802, 0,     32829, 0,     32799, 32800, 0,
                                       32815, 0, 32779, 32773, 0,     32780, 32781, 32785, 0,     32860};
    // The static entry list and the toolbar actually built must agree, so a change to one without
    // the other fails here.
    EXPECT_EQ(CToolBarEx::EntryIds(), expected);
    CMainFrame &frame = Frame();
    std::vector<int> shown;
    for (QAction *action : frame.ToolBar()->actions())
        shown.push_back(action->isSeparator() ? 0 : action->data().toInt());
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(frame.ToolBar()->iconSize(), QSize(66, 49));
    // Every real button must have an icon; separators are skipped because they have no button.
    for (int id : expected) {
        if (id != 0) {
            EXPECT_FALSE(frame.ToolBar()->Button(id)->icon().isNull()) << id;
        }
    }
}

TEST_F(MainFrameCommandTest, StatusBarPanesStartEmptyAndTheScriptPaneShowsTheRunningScript)
{
    CMainFrame &frame = Frame();
    EXPECT_EQ(frame.PaneText(1), "");
    EXPECT_EQ(frame.PaneText(2), "");
    // The script pane has a fixed width of 250, which the fitting check below relies on.
    EXPECT_EQ(frame.Pane(1)->width(), 250);

    const std::string deep = "/home/operator/Documents/Quorvane/Vantelis/Data/Scripts/Prime the channel.scr";
    // One running script with a long path; the third field is the path and the second the running
    // flag, which are changed further down.
    m_scripts->instances = {{0, true, deep}};
    frame.OnIdleUpdateCmdUI();
    // The pane stays empty until the scripts list window exists, even with a script running.
    EXPECT_EQ(frame.PaneText(1), ""); // the scripts list has no window yet
    m_scripts->scriptsList.m_exists = true;
    frame.OnIdleUpdateCmdUI();
    // The script's file name, whole within the pane, however deep its folder lies.
    EXPECT_EQ(frame.PaneText(1), "Prime the channel.scr");
    // The displayed text has to fit within the pane's content area in the pane's own font.
    EXPECT_LE(frame.Pane(1)->fontMetrics().horizontalAdvance(frame.Pane(1)->text()),
              frame.Pane(1)->contentsRect().width());
    // Saves a picture of the status bar under the screenshot path for the named shot, so the pane
    // can be checked by eye.
    frame.statusBar()->grab().save(
        QString::fromStdString(vantelis::test::ShotPath("main_status_script_pane")));
    // A path with backslashes also reduces to its file name, so both separator kinds are handled.
    m_scripts->instances[0].path = "C:\\Data\\Scripts\\Flush.scr";
    frame.OnIdleUpdateCmdUI();
    EXPECT_EQ(frame.PaneText(1), "Flush.scr");
    // A script that is not running clears the pane, even though its entry is still listed.
    m_scripts->instances[0].running = false;
    frame.OnIdleUpdateCmdUI();
    EXPECT_EQ(frame.PaneText(1), "");
}

TEST_F(MainFrameCommandTest, SerialFailureCommandRetriesUpToTenTimesAndRearmsTheCallback)
{
    m_app.m_analysis_mode = false;
    struct Case
    {
        std::deque<bool> results;
        size_t calls;
    };
    // Detection succeeding at once gives one call; failing twice then succeeding gives three; an
    // empty queue runs to ten calls, the cap.
    const Case cases[] = {
        {{true}, 1},
        {{false, false, true}, 3},
        {{}, 10},
    };
    for (const Case &c : cases) {
        CMainFrame &frame = NewFrame();
        std::vector<uint32_t> waits;
        // Replaces the frame's pause hook, so the test records the waits in milliseconds.
        frame.m_wait = [&](uint32_t ms) { waits.push_back(ms); };
        m_devices->detectResults = c.results;
        m_calls.clear();
        // Cleared first, so the last check proves that the command itself sets the callback again.
        SerialPortFailureCallback = nullptr;
        // As the serial layer posts it: the command with the port number.
        emit frame.commandPosted(kReinitializeSerialDevicesCommand, 5);
        // Counted from the call log, which is cleared for each case.
        EXPECT_EQ(Count("DetectSerialDevices"), c.calls);
        // One 250 ms pause before the first try, then 1000 ms before each retry; three calls
        // expect {250, 1000, 1000}.
        std::vector<uint32_t> expectedWaits{250};
        for (size_t i = 1; i < c.calls; ++i)
            expectedWaits.push_back(1000);
        EXPECT_EQ(waits, expectedWaits);
        // Whatever the outcome, the failure callback ends up pointing at OnSerialPortFailure
        // again.
        EXPECT_EQ(SerialPortFailureCallback.load(), &OnSerialPortFailure);
    }
}

} // namespace
} // namespace vantelis::test::mainframe
