// How the program's windows stack: tool windows are transient for the main window (the operator
// screen while it is shown) without being its children, and a window counts as seen only while
// nothing of the program covers it.
//
// The offscreen platform keeps no stacking, so these tests check what the program hands the window
// system. WindowStackingUnderAWindowManager checks the stacking itself; it runs only on an X display
// with a window manager (QT_QPA_PLATFORM=xcb under Xvfb and openbox, with xprop installed) and skips
// elsewhere.
#include "support/gui/EventLoop.h"

#include "app/gui/AppMainWindow.h"
#include "app/gui/WindowStacking.h"
#include "support/ShotFolder.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace vantelis::test {
namespace {

std::unique_ptr<QDialog> ToolDialog(const char *title, QRect geometry)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog.get());
    layout->addWidget(new QLabel(title, dialog.get()));
    dialog->setGeometry(geometry);
    return dialog;
}

QWindow *TransientParentOf(QWidget &window)
{
    return window.windowHandle() ? window.windowHandle()->transientParent() : nullptr;
}

TEST(WindowStacking, ToolWindowsFollowTheMainWindowAndTheOperatorScreenWhileItIsShown)
{
    AppMainWindow frame;
    frame.show();
    std::unique_ptr<QDialog> tool = ToolDialog("Tool", QRect(100, 100, 300, 200));
    std::unique_ptr<QDialog> later = ToolDialog("Later", QRect(150, 150, 300, 200));
    windowstack::KeepInFront(tool.get());
    windowstack::KeepInFront(later.get());
    tool->show();
    EXPECT_EQ(TransientParentOf(*tool), frame.windowHandle());
    EXPECT_EQ(tool->parentWidget(), nullptr) << "a window of its own";

    QWidget screen(nullptr, Qt::Window | Qt::FramelessWindowHint);
    screen.setGeometry(0, 0, 800, 600);
    screen.show();
    windowstack::SetOperatorScreenShown(&screen, true);
    ASSERT_TRUE(RunEventLoopUntil([&] { return TransientParentOf(*tool) == screen.windowHandle(); }))
        << "a window shown before the screen moves in front of it";
    later->show();
    EXPECT_EQ(TransientParentOf(*later), screen.windowHandle());
    EXPECT_EQ(windowstack::FrontOwner(), &screen);

    screen.hide();
    windowstack::SetOperatorScreenShown(&screen, false);
    EXPECT_EQ(TransientParentOf(*tool), frame.windowHandle());
    EXPECT_EQ(TransientParentOf(*later), frame.windowHandle());
    EXPECT_EQ(windowstack::FrontOwner(), &frame);
}

TEST(WindowStacking, AWindowCoveredByAnotherOfTheProgramIsNotInFront)
{
    AppMainWindow frame;
    frame.setGeometry(0, 0, 900, 700);
    frame.show();
    std::unique_ptr<QDialog> a = ToolDialog("A", QRect(100, 100, 300, 200));
    std::unique_ptr<QDialog> b = ToolDialog("B", QRect(200, 150, 300, 200));
    std::unique_ptr<QDialog> apart = ToolDialog("Apart", QRect(600, 400, 200, 100));
    for (QDialog *d : {a.get(), b.get(), apart.get()})
        windowstack::KeepInFront(d);

    EXPECT_FALSE(windowstack::IsInFront(a.get())) << "hidden";
    windowstack::ShowAndRaise(a.get());
    windowstack::ShowAndRaise(apart.get());
    EXPECT_TRUE(windowstack::IsInFront(a.get()));
    // The main window activated after it (a click in an image) stays behind it.
    frame.activateWindow();
    static_cast<void>(QTest::qWaitFor([&] { return frame.isActiveWindow(); }, 3000));
    EXPECT_TRUE(windowstack::IsInFront(a.get()));

    windowstack::ShowAndRaise(b.get()); // overlaps a, above it
    EXPECT_FALSE(windowstack::IsInFront(a.get()));
    EXPECT_TRUE(windowstack::IsInFront(b.get()));
    EXPECT_TRUE(windowstack::IsInFront(apart.get())) << "b does not overlap it";

    windowstack::ShowAndRaise(a.get()); // brought back to the front
    EXPECT_TRUE(windowstack::IsInFront(a.get()));
    EXPECT_FALSE(windowstack::IsInFront(b.get()));

    a->showMinimized();
    EXPECT_FALSE(windowstack::IsInFront(a.get()));
    windowstack::ShowAndRaise(a.get());
    EXPECT_FALSE(a->isMinimized());
    EXPECT_TRUE(windowstack::IsInFront(a.get()));
}

// ---- under a real window manager ----

// The X window ids from bottom to top, as the window manager stacks its clients.
std::vector<WId> ClientStacking()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    if (!xprop.waitForFinished(5000))
        return {};
    const QString out = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    std::vector<WId> ids;
    const int hash = out.indexOf('#');
    if (hash < 0)
        return ids;
    for (const QString &part : out.mid(hash + 1).split(',', Qt::SkipEmptyParts))
        ids.push_back(part.trimmed().toULongLong(nullptr, 16));
    return ids;
}

bool WindowManagerRuns()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return xprop.waitForFinished(5000) && xprop.exitCode() == 0 &&
           xprop.readAllStandardOutput().contains("window id");
}

// Whether the window manager stacks upper above lower.
bool StacksAbove(const QWidget &upper, const QWidget &lower)
{
    const std::vector<WId> ids = ClientStacking();
    auto find = [&](WId id) { return std::find(ids.begin(), ids.end(), id); };
    // The client may be the window itself or the frame-less window Qt made for it.
    const auto up = find(upper.winId());
    const auto down = find(lower.winId());
    return up != ids.end() && down != ids.end() && up > down;
}

void WriteScreen(const std::string &name)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0);
    EXPECT_TRUE(shot.save(QString::fromStdString(ShotPath(name))));
}

TEST(WindowStacking, WindowStackingUnderAWindowManager)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display with a window manager (QT_QPA_PLATFORM=xcb under Xvfb and openbox)";
    if (!WindowManagerRuns())
        GTEST_SKIP() << "no window manager on this display, or xprop is missing";

    AppMainWindow frame;
    frame.setGeometry(0, 0, 900, 700);
    auto *label = new QLabel("Main window: an image would be here", &frame);
    frame.setCentralWidget(label);
    frame.show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return frame.windowHandle() && frame.windowHandle()->isExposed(); }));
    std::unique_ptr<QDialog> tool = ToolDialog("Projection Analysis Tool", QRect(200, 150, 400, 300));
    windowstack::KeepInFront(tool.get());
    windowstack::ShowAndRaise(tool.get());
    ASSERT_TRUE(RunEventLoopUntil([&] { return StacksAbove(*tool, frame); }));

    // A click in the main window activates it; the tool stays in front of it.
    frame.activateWindow();
    static_cast<void>(QTest::qWaitFor([&] { return frame.isActiveWindow(); }, 3000));
    QTest::qWait(300);
    EXPECT_TRUE(StacksAbove(*tool, frame));
    EXPECT_TRUE(windowstack::IsInFront(tool.get()));
    WriteScreen("stacking-tool-over-main");

    // A message shown before the operator screen ends up in front of it, and stays there when the
    // screen is clicked.
    std::unique_ptr<QDialog> message = ToolDialog("Insert the cartridge", QRect(300, 300, 300, 120));
    windowstack::KeepInFront(message.get());
    message->show();
    QWidget screen(nullptr, Qt::Window | Qt::FramelessWindowHint);
    screen.setGeometry(QGuiApplication::primaryScreen()->geometry());
    screen.setStyleSheet("background: #204060");
    screen.show();
    windowstack::SetOperatorScreenShown(&screen, true);
    ASSERT_TRUE(RunEventLoopUntil([&] { return screen.windowHandle()->isExposed(); }));
    QTest::qWait(300);
    screen.activateWindow();
    static_cast<void>(QTest::qWaitFor([&] { return screen.isActiveWindow(); }, 3000));
    QTest::qWait(300);
    EXPECT_TRUE(StacksAbove(*message, screen));
    EXPECT_TRUE(StacksAbove(*tool, screen));
    WriteScreen("stacking-message-over-operator-screen");

    screen.hide();
    windowstack::SetOperatorScreenShown(&screen, false);
    frame.activateWindow();
    QTest::qWait(300);
    EXPECT_TRUE(StacksAbove(*message, frame));

    // A message box as the window manager frames it.
    QMessageBox box(QMessageBox::Question, "Vantelis", "Save changes?", QMessageBox::Yes | QMessageBox::No);
    QTimer::singleShot(800, &box, [&box] {
        WriteScreen("stacking-message-box");
        box.done(0);
    });
    box.exec();
}

} // namespace
} // namespace vantelis::test
