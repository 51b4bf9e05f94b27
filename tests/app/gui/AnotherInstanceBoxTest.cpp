// A message box shown before the program has a window of its own (the "Another instance" box of a
// second start) takes the keyboard: Enter presses its default button, as in every other box.
// ...UnderAWindowManager checks it on an X display with openbox while another program had the
// keyboard (QT_QPA_PLATFORM=xcb under Xvfb and openbox, with xprop, xdotool and xmessage); it skips
// elsewhere.
#include "app/AppTestFixture.h"
#include "support/ShotFolder.h"
#include "support/gui/EventLoop.h"

#include "platform/gui/QtUserInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace vantelis::test {
namespace {

constexpr char kAnotherInstance[] = "Another instance of Vantelis is already running.";

// What became of the box: whether a widget of it had the keyboard, which, and whether Enter closed
// it.
struct BoxSeen
{
    bool shown = false;
    std::string text;
    std::string focusClass; // empty: nothing in the box had the keyboard
    bool closedByEnter = false;
};

// Runs show, which shows a message box and returns once it is closed. Once the box is shown, waits
// (at most ten seconds) until a widget of it has the keyboard, writes the box's screenshot to shot
// and presses Enter on that widget with press; a box that never gets the keyboard, or that Enter
// leaves open, is closed by the test.
BoxSeen PressEnterOnTheBox(const std::function<void()> &show, const std::string &shot,
                           const std::function<void(QWidget *focus)> &press)
{
    BoxSeen seen;
    QPointer<QMessageBox> box;
    QElapsedTimer sinceShown;
    bool pressed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!box) {
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            seen.shown = true;
            seen.text = box->text().toStdString();
            sinceShown.start();
        }
        if (pressed) {
            if (box && box->isVisible() && sinceShown.elapsed() > 20000)
                box->reject(); // Enter left it open
            return;
        }
        QWidget *focus = QApplication::focusWidget();
        const bool inBox = focus && (focus == box || box->isAncestorOf(focus));
        if (!inBox && sinceShown.elapsed() < 10000)
            return;
        EXPECT_TRUE(box->grab().save(QString::fromStdString(ShotPath(shot))));
        if (!inBox) {
            poll.stop();
            box->reject();
            return;
        }
        seen.focusClass = focus->metaObject()->className();
        pressed = true;
        sinceShown.start();
        press(focus);
    });
    poll.start(20);
    show();
    poll.stop();
    seen.closedByEnter = pressed && sinceShown.elapsed() <= 20000;
    return seen;
}

class AnotherInstanceBoxTest : public AppStartupFixture
{
  protected:
    // The first instance runs; no window of the program is shown.
    void StartTheFirstInstance()
    {
        SeedDataFolder();
        ASSERT_TRUE(Start());
        const QWidgetList windows = QApplication::topLevelWidgets();
        ASSERT_TRUE(std::none_of(windows.begin(), windows.end(), [](QWidget *w) { return w->isVisible(); }));
    }

    // A second start with the program's own message boxes; its box is answered as described above.
    BoxSeen SecondStart(const std::string &shot, const std::function<void(QWidget *focus)> &press)
    {
        std::shared_ptr<platform::gui::QtUserInterface> ui = platform::gui::QtUserInterface::Install();
        bool started = true;
        const BoxSeen seen = PressEnterOnTheBox(
            [&] {
                CPlexorinApp second;
                started = second.InitInstance({"vantelis"});
                second.ExitInstance();
            },
            shot, press);
        platform::ui::SetUi(nullptr);
        EXPECT_FALSE(started);
        return seen;
    }
};

TEST_F(AnotherInstanceBoxTest, TheBoxOfASecondStartHasTheKeyboardAndEnterClosesIt)
{
    StartTheFirstInstance();
    const BoxSeen seen =
        SecondStart("another-instance-box", [](QWidget *focus) { QTest::keyClick(focus, Qt::Key_Return); });
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.text, kAnotherInstance);
    EXPECT_EQ(seen.focusClass, "QPushButton") << "nothing in the box had the keyboard";
    EXPECT_TRUE(seen.closedByEnter) << "Enter left the box open";
}

// What xprop says of the root window's property name (empty when it cannot run).
QString RootProperty(const char *name)
{
    QProcess xprop;
    xprop.start("xprop", {"-root", name});
    if (!xprop.waitForFinished(5000))
        return {};
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

// The X window whose instance name is name, once the window manager shows it as the active window
// (0 when it never does).
qulonglong ActiveWindowNamed(const QString &name)
{
    qulonglong found = 0;
    RunEventLoopUntil([&] {
        QProcess search;
        search.start("xdotool", {"search", "--classname", "^" + name + "$"});
        if (!search.waitForFinished(5000))
            return false;
        const QString active = RootProperty("_NET_ACTIVE_WINDOW");
        for (const QString &line : QString::fromLocal8Bit(search.readAllStandardOutput()).split('\n')) {
            const qulonglong id = line.trimmed().toULongLong();
            if (id != 0 && active.contains("0x" + QString::number(id, 16))) {
                found = id;
                return true;
            }
        }
        return false;
    });
    return found;
}

// A program of someone else's, ended with the test.
struct OtherProgram
{
    QProcess process;
    ~OtherProgram()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

TEST_F(AnotherInstanceBoxTest, TheBoxOfASecondStartHasTheKeyboardUnderAWindowManager)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP()
            << "needs an X display with a window manager (QT_QPA_PLATFORM=xcb under Xvfb and openbox)";
    if (!RootProperty("_NET_SUPPORTING_WM_CHECK").contains("window id"))
        GTEST_SKIP() << "no window manager on this display, or xprop is missing";

    StartTheFirstInstance();
    // The user works in another program, as when the second start came from a launcher.
    OtherProgram other;
    other.process.start("xmessage",
                        {"-name", "vantelis-test-other", "-geometry", "400x120+40+40", "Another program"});
    ASSERT_TRUE(other.process.waitForStarted(5000)) << "xmessage is missing";
    const qulonglong otherWindow = ActiveWindowNamed("vantelis-test-other");
    ASSERT_NE(otherWindow, 0u) << "the other program never had the keyboard";
    ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", "--window", QString::number(otherWindow), "20", "20",
                                            "click", "1"}),
              0);

    // Enter as the user types it: to whichever window the window manager gave the keyboard.
    const BoxSeen seen = SecondStart("another-instance-box-under-openbox", [](QWidget *) {
        QProcess::execute("xdotool", {"key", "Return"});
    });
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.focusClass, "QPushButton") << "nothing in the box had the keyboard";
    EXPECT_TRUE(seen.closedByEnter) << "Enter did not reach the box";
}

} // namespace
} // namespace vantelis::test
