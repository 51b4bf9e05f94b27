// The operator screen's window: placement on both screen sizes, following the model that a script
// thread drives, and handing clicks and typing back to it.
#include "operator/gui/CustomerUIWnd.h"
#include "operator/gui/CustomerUIWindowFixture.h"

#include "Ostravo/CachedLog.h"
#include "Ostravo/LogError.h"
#include "app/PlexorinApp.h"
#include "app/RenderList.h"
#include "app/gui/AppMainWindow.h"
#include "app/gui/WindowStacking.h"
#include "support/FakeUi.h"
#include "support/ShotFolder.h"
#include "support/TempDir.h"
#include "support/gui/EventLoop.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using vantelis::test::RunEventLoopUntil;

class CustomerUIWndTest : public vantelis::test::CustomerUIWindowFixture
{
  protected:
    static void Shot(QWidget &window, const char *name)
    {
        window.grab().save(
            (QString::fromStdString(vantelis::test::ShotFolder()) + QString("/%1.png")).arg(name));
    }

    std::shared_ptr<CustomerUIShared> m_shared = std::make_shared<CustomerUIShared>();
};

TEST_F(CustomerUIWndTest, PlacedByTheDesktopSize)
{
    const struct
    {
        int desktopW, desktopH;
        QRect geometry; // the client area: one less than the screen each way
        const char *shot;
    } cases[] = {
        {1920, 1080, QRect(0, 0, 1919, 1079), "customer_ui_large"},
        {1919, 1200, QRect(159, 150, 1599, 899), "customer_ui_small"},
    };
    for (const auto &c : cases) {
        CustomerUI screen;
        CustomerUIWnd window(screen, m_shared, c.desktopW, c.desktopH);
        EXPECT_EQ(window.geometry(), c.geometry) << c.shot;
        const CustomerUIData d = screen.Snapshot();
        EXPECT_EQ(d.clientWidth, c.geometry.width());
        EXPECT_EQ(d.clientHeight, c.geometry.height());
        std::string error;
        ASSERT_TRUE(screen.SetState(Login, error));
        // No script runs here: the script watch would hide the screen a second after it was shown.
        screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
        screen.SetEditText(1, "operator");
        ASSERT_TRUE(
            RunEventLoopUntil([&] { return window.isVisible() && window.InputEdit(0)->isVisible(); }));
        EXPECT_EQ(window.InputEdit(0)->text(), "operator");
        screen.ShowTimedMessage("Password must be at least 4 characters.", 5);
        QTest::qWait(50);
        Shot(window, c.shot);
    }
}

TEST_F(CustomerUIWndTest, AScriptThreadShowsTheScreenAndAClickOnNextReleasesIt)
{
    CustomerUI screen;
    CustomerUIWnd window(screen, m_shared, 1920, 1080);
    ASSERT_FALSE(window.isVisible());
    std::string released;
    std::thread script([&] {
        std::string error;
        screen.ClearStateData();
        screen.SetInput(0, "Sample name", "S-17", 12);
        if (!screen.SetState(PromptForInput, error))
            return;
        // No operator script runs here: the script watch would hide the screen a second later.
        screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
        std::string text;
        if (screen.WaitForEvent(20s, text))
            released = text;
    });
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.isVisible() && window.InputEdit(0)->isVisible(); }));
    EXPECT_EQ(window.InputEdit(0)->text(), "S-17");
    EXPECT_FALSE(window.InputEdit(1)->isVisible());
    // The operator types a new name, then clicks Next.
    window.InputEdit(0)->clear();
    QTest::keyClicks(window.InputEdit(0), "S-18");
    EXPECT_EQ(screen.Snapshot().editTexts[0], "S-18");
    QTest::qWait(150);
    Shot(window, "customer_ui_prompt_for_input");
    const CuiRect next = screen.Snapshot().buttonRects[0];
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                      QPoint((next.left + next.right) / 2, (next.top + next.bottom) / 2));
    script.join();
    EXPECT_EQ(released, "Next");
}

TEST_F(CustomerUIWndTest, AScriptSetTextReachesTheEditThatHasTheFocus)
{
    CustomerUI screen;
    CustomerUIWnd window(screen, m_shared, 1920, 1080);
    std::string error;
    screen.SetInput(0, "Report name", "first", 12);
    ASSERT_TRUE(screen.SetState(PromptForInput, error));
    screen.SetVisible(true);
    // No script runs here: the script watch would hide the screen a second after it was shown.
    screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.InputEdit(0)->isVisible(); }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.InputEdit(0)->setFocus();
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.InputEdit(0)->hasFocus(); }));
    QTest::keyClicks(window.InputEdit(0), "X");
    ASSERT_TRUE(RunEventLoopUntil([&] { return screen.Snapshot().editTexts[0] == "firstX"; }));
    QTest::qWait(50);
    EXPECT_EQ(window.InputEdit(0)->text(), "firstX") << "typing is left alone";
    // The script offers the next name while the operator is still in the edit.
    ASSERT_TRUE(window.InputEdit(0)->hasFocus());
    screen.SetInput(0, "Report name", "second", 12);
    RunEventLoopUntil(
        [&] { return window.InputEdit(0)->text() == "second" || !window.InputEdit(0)->hasFocus(); });
    EXPECT_TRUE(window.InputEdit(0)->hasFocus());
    EXPECT_EQ(window.InputEdit(0)->text(), "second");
}

TEST_F(CustomerUIWndTest, LiveVideoShowsTheActiveExposureCombosAndTheOffBoxes)
{
    CustomerUI screen;
    CustomerUIWnd window(screen, m_shared, 1920, 1080);
    std::string error;
    ASSERT_TRUE(screen.SetState(ShowVideo, error));
    // No script runs here: the script watch would hide the screen a second after it was shown,
    // before a slow machine gets to the click below.
    screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.isVisible() && window.DisplayRadio(0)->isVisible(); }));
    screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
    EXPECT_TRUE(window.ExposureCombo(0)->isVisible());
    EXPECT_FALSE(window.ExposureCombo(1)->isVisible()) << "IsActive2 is FALSE";
    EXPECT_TRUE(window.ExposureCombo(2)->isVisible());
    EXPECT_EQ(window.ExposureCombo(0)->currentText(), "300");
    EXPECT_EQ(window.ExposureCombo(0)->itemText(1), " 100");
    screen.StartCountdown(90000, true);
    QTest::qWait(150);
    Shot(window, "customer_ui_show_video");

    // A click on combo 2's "OFF" box turns the type on again with its stored exposure.
    const QRect off = window.ExposureCombo(1)->geometry();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, off.center());
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.ExposureCombo(1)->isVisible(); }));
    EXPECT_EQ(window.ExposureCombo(1)->currentText(), "750");
    EXPECT_EQ(vantelis::test::ReadFileBytes(theApp.m_ini_path).find("IsActive2=FALSE"), std::string::npos);
}

TEST_F(CustomerUIWndTest, TheServicesWindowFeedsTheCheckedIntensityControl)
{
    CustomerUI screen;
    CustomerUIWindow link(screen);
    EXPECT_FALSE(link.HasWindow());
    ASSERT_TRUE(link.Create(false));
    EXPECT_TRUE(link.HasWindow());
    EXPECT_FALSE(link.IsVisible());
    ASSERT_NE(link.LiveImageTarget(), nullptr);
    EXPECT_TRUE(link.LiveImageTarget()->IsWindow());
    const uint16_t values[] = {100, 200, 300, 4000};
    uint16_t lower = 1, upper = 1;
    std::string error;
    ASSERT_TRUE(link.FeedHistogram(values, 4, lower, upper, error)) << error;
    EXPECT_EQ(lower, 0) << "the markers of a fresh control span the whole range";
    EXPECT_EQ(upper, 65535);
    link.Show(true);
    EXPECT_TRUE(link.IsVisible());
    EXPECT_TRUE(screen.Snapshot().visible);
    EXPECT_EQ(screen.Timers().count(CUI_TIMER_SCRIPT_WATCH), 1u) << "showing starts the script watch";
}

// The screen can be finished from the keyboard: Tab goes from the edits to Next and then Back, and
// Enter or Space presses the one that has the focus. A hidden button, or one the state lacks, is
// not in the chain; Enter in an edit still does nothing.
TEST_F(CustomerUIWndTest, TabReachesTheArrowButtonsAndEnterOrSpacePressesThem)
{
    CustomerUI screen;
    CustomerUIWnd window(screen, m_shared, 1920, 1080);
    std::string error;
    ASSERT_TRUE(screen.SetInput(0, "Experiment folder", "", 28));
    ASSERT_TRUE(screen.SetInput(1, "Report name", "run1", 16));
    ASSERT_TRUE(screen.SetState(PromptForInput, error));
    screen.SetVisible(true);
    // No script runs here: the script watch would hide the screen a second after it was shown.
    screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
    ASSERT_TRUE(RunEventLoopUntil([&] {
        return window.isVisible() && window.NextButton()->isVisible() && window.BackButton()->isVisible();
    }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const CustomerUIData d = screen.Snapshot();
    auto area = [](const CuiRect &r) {
        return QRect(r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1);
    };
    EXPECT_EQ(window.NextButton()->geometry(), area(d.buttonRects[static_cast<size_t>(d.nextTextRect)]));
    EXPECT_EQ(window.BackButton()->geometry(), area(d.buttonRects[static_cast<size_t>(3 + d.backTextRect)]));

    window.InputEdit(0)->setFocus();
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.InputEdit(0)->hasFocus(); }));
    QTest::keyClicks(window.InputEdit(0), "/data/exp");
    std::string text;
    QTest::keyClick(window.InputEdit(0), Qt::Key_Return);
    EXPECT_FALSE(screen.WaitForEvent(0ms, text)) << "Enter in an edit raised " << text;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(window.InputEdit(1)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(window.NextButton()->hasFocus());
    QTest::qWait(50);
    Shot(window, "customer_ui_next_has_the_keyboard");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(window.BackButton()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(window.InputEdit(0)->hasFocus()) << "the chain goes round";
    EXPECT_EQ(screen.Snapshot().editTexts[0], "/data/exp");

    const struct
    {
        CuiArrowButton *button;
        Qt::Key key;
        const char *raised;
    } presses[] = {{window.NextButton(), Qt::Key_Return, "Next"},
                   {window.NextButton(), Qt::Key_Enter, "Next"},
                   {window.NextButton(), Qt::Key_Space, "Next"},
                   {window.BackButton(), Qt::Key_Return, "Back"},
                   {window.BackButton(), Qt::Key_Space, "Back"}};
    for (const auto &p : presses) {
        SCOPED_TRACE(p.raised + std::to_string(p.key));
        p.button->setFocus();
        ASSERT_TRUE(RunEventLoopUntil([&] { return p.button->hasFocus(); }));
        QTest::keyClick(p.button, p.key);
        ASSERT_TRUE(screen.WaitForEvent(0ms, text));
        EXPECT_EQ(text, p.raised);
    }

    // Next hidden by the script: Tab passes from the edits straight to Back.
    screen.HideButtonFor(true, 60000);
    ASSERT_TRUE(RunEventLoopUntil([&] { return !window.NextButton()->isVisible(); }));
    window.InputEdit(1)->setFocus();
    ASSERT_TRUE(RunEventLoopUntil([&] { return window.InputEdit(1)->hasFocus(); }));
    QTest::keyClick(window.InputEdit(1), Qt::Key_Tab);
    EXPECT_TRUE(window.BackButton()->hasFocus());
    screen.ShowButtonNow(true);

    // The log-in screen has no Back.
    ASSERT_TRUE(screen.SetState(Login, error));
    ASSERT_TRUE(RunEventLoopUntil([&] {
        return screen.Snapshot().paintedState == Login && window.NextButton()->isVisible() &&
               !window.BackButton()->isVisible();
    }));
}

TEST_F(CustomerUIWndTest, BrowseBoxesAndTheKeyboard)
{
    auto ui = std::make_shared<vantelis::test::FakeUi>();
    std::shared_ptr<platform::ui::UserInterface> oldUi = platform::ui::SetUi(ui);
    CustomerUI screen;
    CustomerUIWnd window(screen, m_shared, 1920, 1080);
    std::string error;
    ASSERT_TRUE(screen.SetInput(0, "Settings", "", 20));
    ASSERT_TRUE(screen.SetInput(1, "Other", "keep.ini", 20));
    ASSERT_TRUE(screen.SetState(PromptForFilename, error));
    // No script runs here: the script watch would hide the screen a second after it was shown.
    screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
    ASSERT_TRUE(
        RunEventLoopUntil([&] { return window.isVisible() && screen.Snapshot().browseRects[1].right > 0; }));
    QTest::qWait(150);
    Shot(window, "customer_ui_prompt_for_filename");
    const CustomerUIData d = screen.Snapshot();
    auto centre = [](const CuiRect &r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); };

    ui->QueueAnswer(true, "/data/Exp.ini");
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre(d.browseRects[0]));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre(d.browseRects[1])); // cancelled
    ASSERT_EQ(ui->Requests().size(), 2u);
    EXPECT_EQ(ui->Requests()[0].kind, "open");
    EXPECT_EQ(ui->Requests()[0].title, "Select Experiment Setting File");
    EXPECT_EQ(screen.Snapshot().editTexts[0], "/data/Exp.ini");
    EXPECT_EQ(screen.Snapshot().editTexts[1], "keep.ini");

    // Enter does nothing; Esc asks, and No keeps the screen.
    std::string text;
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(screen.WaitForEvent(0ms, text));
    ASSERT_EQ(ui->Messages().size(), 1u);
    EXPECT_EQ(ui->Messages()[0].text, "Are you sure that you want to close this window?");
    ui->QueueMessageAnswer(platform::ui::IdYes);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(screen.Snapshot().visible);
    platform::ui::SetUi(oldUi);
}

// ---- under a real window manager ----

// Runs an X tool (xprop, xdotool) with its arguments; true when it ran and succeeded.
bool RunXTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// With a tool window left open, the operator clicks in the screen's folder field and types a path
// and Enter, under a real window manager (openbox on Xvfb, QT_QPA_PLATFORM=xcb, with xprop and
// xdotool; skipped elsewhere). The typing reaches the screen's field; the tool window, which
// stepped out of the screen's way, gets none of it and its default button is not pressed; it comes
// back when the screen goes.
TEST_F(CustomerUIWndTest, UnderAWindowManagerTheScreenKeepsTheOperatorsTypingFromAToolWindow)
{
    QByteArray supporting;
    if (QGuiApplication::platformName() != "xcb" ||
        !RunXTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &supporting) ||
        !supporting.contains("window id") || !RunXTool("xdotool", {"version"}))
        GTEST_SKIP() << "needs an X display with a window manager, xprop and xdotool";

    AppMainWindow frame;
    frame.setGeometry(0, 0, 900, 700);
    frame.show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return frame.windowHandle()->isExposed(); }));
    QDialog tool;
    tool.setWindowTitle("Fractionation Analysis");
    auto *files = new QLineEdit(&tool);
    auto *run = new QPushButton("Run", &tool);
    run->setDefault(true);
    auto *layout = new QVBoxLayout(&tool);
    layout->addWidget(files);
    layout->addWidget(run);
    int runs = 0;
    QObject::connect(run, &QPushButton::clicked, [&] { ++runs; });
    // Over the middle of the screen, where the form's first field lies.
    const QRect middle = QGuiApplication::primaryScreen()->geometry();
    tool.setGeometry(middle.center().x() - 250, middle.center().y() - 100, 500, 200);
    windowstack::KeepAsTool(&tool);
    windowstack::ShowAndRaise(&tool);
    ASSERT_TRUE(RunEventLoopUntil([&] { return tool.windowHandle() && tool.windowHandle()->isExposed(); }));

    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    CustomerUI screen;
    CustomerUIWnd window(screen, m_shared, desktop.width(), desktop.height());
    std::string error;
    // The guided analysis's first screen: its form lies in the middle, under the tool window.
    screen.Edit([](CustomerUIData &d) {
        d.textLines = {"Analyse a recorded experiment", "Enter its folder and a report name."};
    });
    ASSERT_TRUE(screen.SetInput(0, "Experiment folder", "", 28));
    ASSERT_TRUE(screen.SetState(PromptForInput, error));
    // No script runs here: the script watch would hide the screen a second after it was shown.
    screen.KillTimer(CUI_TIMER_SCRIPT_WATCH);
    ASSERT_TRUE(RunEventLoopUntil([&] {
        return window.windowHandle() && window.windowHandle()->isExposed() &&
               window.InputEdit(0)->isVisible();
    }));
    QTest::qWait(300);
    EXPECT_FALSE(tool.isVisible()) << "the tool window stays in front of the operator screen";

    const QPoint field = window.InputEdit(0)->mapToGlobal(window.InputEdit(0)->rect().center());
    ASSERT_TRUE(RunXTool(
        "xdotool", {"mousemove", QString::number(field.x()), QString::number(field.y()), "click", "1"}));
    QTest::qWait(300);
    ASSERT_TRUE(RunXTool("xdotool", {"type", "--delay", "20", "/data/exp"}));
    ASSERT_TRUE(RunXTool("xdotool", {"key", "Return"}));
    EXPECT_TRUE(RunEventLoopUntil([&] { return screen.Snapshot().editTexts[0] == "/data/exp"; }))
        << screen.Snapshot().editTexts[0];
    QTest::qWait(200);
    QScreen *display = QGuiApplication::primaryScreen();
    EXPECT_TRUE(display->grabWindow(0).save(QString::fromStdString(
        vantelis::test::ShotPath("customer_ui_typing_with_a_tool_open_under_a_window_manager"))));
    EXPECT_TRUE(files->text().isEmpty()) << files->text().toStdString();
    EXPECT_EQ(runs, 0) << "Enter pressed the tool window's default button";
    EXPECT_FALSE(tool.isVisible());
    EXPECT_TRUE(window.isActiveWindow());

    // The screen goes: the tool window is back where it was.
    screen.SetVisible(false);
    EXPECT_TRUE(RunEventLoopUntil([&] { return !window.isVisible() && tool.isVisible(); }));
}

} // namespace
