// How the program's windows stack: the script's message windows are transient for the main window
// (the operator screen while it is shown) without being its children, tool windows stay with the
// main window and out of the operator screen's way, a modal dialog made without a parent is
// transient for the window it blocks, and a window counts as seen only while nothing of the
// program covers it.
//
// The offscreen platform keeps no stacking, so these tests check what the program hands the window
// system. WindowStackingUnderAWindowManager and ModalDialogsUnderAWindowManager check what the
// window manager does with it; they run only on an X display with a window manager
// (QT_QPA_PLATFORM=xcb under Xvfb and openbox, with xprop installed) and skip elsewhere.
#include "support/gui/EventLoop.h"

#include "app/PlexorinApp.h"
#include "app/gui/AboutDlg.h"
#include "app/gui/AppMainWindow.h"
#include "app/gui/PasswordDlg.h"
#include "app/gui/WindowStacking.h"
#include "platform/gui/QtUserInterface.h"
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
#include <functional>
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

// Runs run (which shows a modal dialog and returns once it is closed); once the dialog is on the
// display, look gets it, and then it is closed.
void LookAtModal(const std::function<void()> &run, const std::function<void(QDialog &)> &look)
{
    bool looked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (looked || !dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
            return;
        looked = true;
        poll.stop();
        look(*dialog);
        dialog->reject();
    });
    poll.start(50);
    run();
    EXPECT_TRUE(looked) << "no modal dialog showed";
}

TEST(WindowStacking, MessageWindowsFollowTheMainWindowAndTheOperatorScreenWhileItIsShown)
{
    AppMainWindow frame;
    frame.show();
    std::unique_ptr<QDialog> message = ToolDialog("Insert the cartridge", QRect(100, 100, 300, 200));
    std::unique_ptr<QDialog> later = ToolDialog("Wait", QRect(150, 150, 300, 200));
    windowstack::KeepInFront(message.get());
    windowstack::KeepInFront(later.get());
    message->show();
    EXPECT_EQ(TransientParentOf(*message), frame.windowHandle());
    EXPECT_EQ(message->parentWidget(), nullptr) << "a window of its own";

    QWidget screen(nullptr, Qt::Window | Qt::FramelessWindowHint);
    screen.setGeometry(0, 0, 800, 600);
    screen.show();
    windowstack::SetOperatorScreenShown(&screen, true);
    ASSERT_TRUE(RunEventLoopUntil([&] { return TransientParentOf(*message) == screen.windowHandle(); }))
        << "a window shown before the screen moves in front of it";
    later->show();
    EXPECT_EQ(TransientParentOf(*later), screen.windowHandle());
    EXPECT_EQ(windowstack::FrontOwner(), &screen);
    EXPECT_TRUE(message->isVisible());

    screen.hide();
    windowstack::SetOperatorScreenShown(&screen, false);
    EXPECT_EQ(TransientParentOf(*message), frame.windowHandle());
    EXPECT_EQ(TransientParentOf(*later), frame.windowHandle());
    EXPECT_EQ(windowstack::FrontOwner(), &frame);
}

// While the operator screen is shown no tool window is in front of it or can take its keyboard:
// the shown ones are hidden as it appears, one asked for meanwhile waits, and when it goes each
// comes back where it was, in front of the main window. One closed meanwhile stays closed.
TEST(WindowStacking, ToolWindowsStepOutOfTheOperatorScreensWay)
{
    AppMainWindow frame;
    frame.show();
    std::unique_ptr<QDialog> fractionation = ToolDialog("Fractionation Analysis", QRect(100, 100, 300, 200));
    std::unique_ptr<QDialog> video = ToolDialog("Video", QRect(450, 120, 300, 200));
    std::unique_ptr<QDialog> asked = ToolDialog("ROI Manager", QRect(200, 350, 300, 200));
    std::unique_ptr<QDialog> closed = ToolDialog("Projection", QRect(500, 400, 200, 100));
    std::unique_ptr<QDialog> message = ToolDialog("Insert the cartridge", QRect(300, 300, 300, 120));
    for (QDialog *tool : {fractionation.get(), video.get(), asked.get(), closed.get()})
        windowstack::KeepAsTool(tool);
    windowstack::KeepInFront(message.get());
    for (QDialog *shown : {fractionation.get(), video.get(), closed.get()})
        windowstack::ShowAndRaise(shown);
    message->show();
    const QPoint fractionationAt = fractionation->pos();
    EXPECT_EQ(TransientParentOf(*fractionation), frame.windowHandle());

    QWidget screen(nullptr, Qt::Window | Qt::FramelessWindowHint);
    screen.setGeometry(0, 0, 800, 600);
    screen.show();
    windowstack::SetOperatorScreenShown(&screen, true);
    for (QDialog *tool : {fractionation.get(), video.get(), closed.get()}) {
        EXPECT_FALSE(tool->isVisible()) << tool->windowTitle().toStdString();
        EXPECT_TRUE(windowstack::IsHeldBack(tool)) << tool->windowTitle().toStdString();
        EXPECT_FALSE(windowstack::IsInFront(tool)) << tool->windowTitle().toStdString();
    }
    EXPECT_TRUE(message->isVisible()) << "the script's message stays in front of the screen";
    ASSERT_TRUE(RunEventLoopUntil([&] { return TransientParentOf(*message) == screen.windowHandle(); }));

    // Asked for while the screen is shown (a menu's toggle, a script's request): it waits.
    windowstack::ShowAndRaise(asked.get());
    EXPECT_FALSE(asked->isVisible());
    EXPECT_TRUE(windowstack::IsHeldBack(asked.get()));
    // Shown some other way: it steps out of the way at once.
    video->show();
    ASSERT_TRUE(RunEventLoopUntil([&] { return !video->isVisible(); }));
    // Closed meanwhile (the menu's toggle): it does not come back.
    windowstack::Hide(closed.get());
    EXPECT_FALSE(windowstack::IsHeldBack(closed.get()));

    screen.hide();
    windowstack::SetOperatorScreenShown(&screen, false);
    for (QDialog *tool : {fractionation.get(), video.get(), asked.get()}) {
        EXPECT_TRUE(tool->isVisible()) << tool->windowTitle().toStdString();
        EXPECT_FALSE(windowstack::IsHeldBack(tool)) << tool->windowTitle().toStdString();
        EXPECT_EQ(TransientParentOf(*tool), frame.windowHandle()) << tool->windowTitle().toStdString();
    }
    EXPECT_EQ(fractionation->pos(), fractionationAt) << "back where it was";
    EXPECT_FALSE(closed->isVisible());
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

TEST(WindowStacking, AModalDialogWithoutAShownOwnerIsMadeTransientForTheWindowItBlocks)
{
    AppMainWindow frame;
    frame.show();
    QWidget screen(nullptr, Qt::Window | Qt::FramelessWindowHint);
    screen.setGeometry(0, 0, 800, 600);
    std::unique_ptr<QDialog> tool = ToolDialog("Tool", QRect(100, 100, 300, 200));
    tool->show();

    struct Case
    {
        const char *what;
        bool screenShown;
        std::function<void()> run; // shows a modal dialog
        QWidget *owner;            // the window it must be transient for
    };
    QMessageBox parentless(QMessageBox::Critical, "Vantelis", "The file cannot be read.");
    QDialog prompt;
    QDialog over; // a modal dialog that opens a parentless message box
    QMessageBox inner(QMessageBox::Warning, "Vantelis", "Not a number.");
    QMessageBox ofTool(QMessageBox::Question, "Vantelis", "Save changes?", QMessageBox::Yes | QMessageBox::No,
                       tool.get());
    QMessageBox ofMain(QMessageBox::Warning, "Vantelis", "The run failed.", QMessageBox::Ok, &frame);
    const std::vector<Case> cases = {
        {"a message box without a parent", false, [&] { parentless.exec(); }, &frame},
        {"a modal dialog without a parent", false, [&] { prompt.exec(); }, &frame},
        {"a message box while the operator screen is shown", true, [&] { parentless.exec(); }, &screen},
        {"a message box of a tool window keeps its parent", false, [&] { ofTool.exec(); }, tool.get()},
        {"a message box of the main window while the operator screen covers it", true, [&] { ofMain.exec(); },
         &screen},
        {"a message box of the main window once the screen is gone", false, [&] { ofMain.exec(); }, &frame},
        {"a message box of a tool window while the operator screen is shown", true, [&] { ofTool.exec(); },
         tool.get()},
    };
    for (const Case &c : cases) {
        screen.setVisible(c.screenShown);
        windowstack::SetOperatorScreenShown(&screen, c.screenShown);
        QWidget *owner = nullptr;
        LookAtModal(c.run, [&](QDialog &dialog) { owner = windowstack::TransientOwner(&dialog); });
        EXPECT_EQ(owner, c.owner) << c.what;
    }
    screen.hide();
    windowstack::SetOperatorScreenShown(&screen, false);

    // A message box asked for while a modal dialog is up belongs to that dialog.
    QWidget *innerOwner = nullptr;
    LookAtModal([&] { over.exec(); },
                [&](QDialog &) {
                    LookAtModal([&] { inner.exec(); },
                                [&](QDialog &box) { innerOwner = windowstack::TransientOwner(&box); });
                });
    EXPECT_EQ(innerOwner, &over);

    // A dialog that is not modal is left as it is made.
    QDialog modeless;
    modeless.show();
    EXPECT_EQ(TransientParentOf(modeless), nullptr);
}

TEST(WindowStacking, AMinimisedModalDialogComesBackWithTheWindowItBlocks)
{
    AppMainWindow frame;
    frame.show();
    CPlexorinApp app;
    CAboutDlg about(app, &frame);
    QMessageBox parentless(QMessageBox::Critical, "Vantelis", "The file cannot be read.");
    QDialog modeless;
    modeless.show();
    struct Case
    {
        const char *what;
        std::function<void()> run;
        bool ownerToo; // the window manager minimised the owner along, as openbox does
    } cases[] = {{"About, alone", [&] { about.exec(); }, false},
                 {"About, with the main window", [&] { about.exec(); }, true},
                 {"a message box without a parent, with the main window", [&] { parentless.exec(); }, true}};
    for (const Case &c : cases) {
        bool dialogBack = false;
        LookAtModal(c.run, [&](QDialog &dialog) {
            if (c.ownerToo)
                frame.setWindowState(frame.windowState() | Qt::WindowMinimized);
            dialog.setWindowState(dialog.windowState() | Qt::WindowMinimized);
            dialogBack = RunEventLoopUntil([&] { return !dialog.isMinimized() && !frame.isMinimized(); });
        });
        EXPECT_TRUE(dialogBack) << c.what;
        EXPECT_FALSE(frame.isMinimized()) << c.what;
    }
    // A window that is not a modal dialog is minimised as asked.
    modeless.setWindowState(Qt::WindowMinimized);
    QTest::qWait(50);
    EXPECT_TRUE(modeless.isMinimized());
}

TEST(WindowStacking, TheAboutAndPasswordBoxesHaveOneSize)
{
    AppMainWindow frame;
    frame.show();
    CPlexorinApp app;
    app.m_product_name = "Vantelis";
    CAboutDlg about(app, &frame);
    PasswordDlg password(&frame);
    password.m_prompt = "Enter the administrator password (try 1 of 3)";
    for (QDialog *dialog : {static_cast<QDialog *>(&about), static_cast<QDialog *>(&password)}) {
        QSize shownSize;
        QSize least;
        QSize most;
        LookAtModal([&] { dialog->exec(); },
                    [&](QDialog &shown) {
                        shownSize = shown.size();
                        least = shown.minimumSize();
                        most = shown.maximumSize();
                    });
        EXPECT_EQ(least, most) << dialog->windowTitle().toStdString();
        EXPECT_EQ(shownSize, most) << dialog->windowTitle().toStdString();
    }
    // Sized to the prompt it shows: the whole prompt fits.
    EXPECT_GE(password.PromptLabel()->width(), password.PromptLabel()->sizeHint().width());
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

// Why the tests under a real window manager cannot run here; empty when they can.
std::string WhatTheWindowManagerTestsLack()
{
    if (QGuiApplication::platformName() != "xcb")
        return "needs an X display with a window manager (QT_QPA_PLATFORM=xcb under Xvfb and openbox)";
    if (!WindowManagerRuns())
        return "no window manager on this display, or xprop is missing";
    return "";
}

// The main window with a stand-in for the image, shown and mapped by the window manager.
bool ShowMainWindow(AppMainWindow &frame)
{
    frame.setGeometry(0, 0, 900, 700);
    frame.setCentralWidget(new QLabel("Main window: an image would be here", &frame));
    frame.show();
    return RunEventLoopUntil([&] { return frame.windowHandle() && frame.windowHandle()->isExposed(); });
}

void WriteScreen(const std::string &name)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0);
    EXPECT_TRUE(shot.save(QString::fromStdString(ShotPath(name))));
}

TEST(WindowStacking, WindowStackingUnderAWindowManager)
{
    if (const std::string missing = WhatTheWindowManagerTestsLack(); !missing.empty())
        GTEST_SKIP() << missing;

    AppMainWindow frame;
    ASSERT_TRUE(ShowMainWindow(frame));
    std::unique_ptr<QDialog> tool = ToolDialog("Projection Analysis Tool", QRect(200, 150, 400, 300));
    windowstack::KeepAsTool(tool.get());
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
    EXPECT_FALSE(tool->isVisible()) << "a tool window stays out of the operator screen's way";
    WriteScreen("stacking-message-over-operator-screen");

    // A message box of the main window asked for while the screen covers the main window is shown
    // over the screen it blocks.
    QMessageBox failed(QMessageBox::Warning, "Vantelis", "The run failed.", QMessageBox::Ok, &frame);
    LookAtModal([&] { failed.exec(); },
                [&](QDialog &dialog) {
                    EXPECT_TRUE(RunEventLoopUntil([&] { return StacksAbove(dialog, screen); }))
                        << "the main window's message box is under the operator screen";
                    WriteScreen("stacking-main-window-box-over-operator-screen");
                });

    screen.hide();
    windowstack::SetOperatorScreenShown(&screen, false);
    frame.activateWindow();
    QTest::qWait(300);
    EXPECT_TRUE(StacksAbove(*message, frame));
    ASSERT_TRUE(RunEventLoopUntil([&] { return tool->isVisible() && StacksAbove(*tool, frame); }))
        << "the tool window comes back in front of the main window";

    // A message box as the window manager frames it.
    QMessageBox box(QMessageBox::Question, "Vantelis", "Save changes?", QMessageBox::Yes | QMessageBox::No);
    QTimer::singleShot(800, &box, [&box] {
        WriteScreen("stacking-message-box");
        box.done(0);
    });
    box.exec();
}

// What xprop shows of window's property name (empty when it cannot run).
QString PropertyOf(const QWidget &window, const char *name)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window.winId()), name});
    if (!xprop.waitForFinished(5000))
        return {};
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

bool IsIconic(const QWidget &window)
{
    return PropertyOf(window, "WM_STATE").contains("Iconic");
}

// Records whether a window was minimised.
class MinimiseWatch : public QObject
{
  public:
    explicit MinimiseWatch(QWidget &window) : m_window(window) { window.installEventFilter(this); }
    ~MinimiseWatch() override { m_window.removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange && m_window.isMinimized())
            m_minimised = true;
        return false;
    }
    QWidget &m_window;
    bool m_minimised = false;
};

// What the window manager lets the user do with a shown modal dialog and what minimising it does.
// Openbox offers minimising on every dialog-type window whatever hints it carries (it drops the
// button for menu and toolbar windows only), so that is not checked; what is: no maximising, and a
// dialog minimised (openbox takes the window it blocks along) comes back at once with that window.
TEST(WindowStacking, ModalDialogsUnderAWindowManager)
{
    if (const std::string missing = WhatTheWindowManagerTestsLack(); !missing.empty())
        GTEST_SKIP() << missing;

    AppMainWindow frame;
    ASSERT_TRUE(ShowMainWindow(frame));

    CPlexorinApp app;
    CAboutDlg about(app, &frame);
    PasswordDlg password(&frame);
    password.m_prompt = "Enter the administrator password (try 1 of 3)";
    QMessageBox error(QMessageBox::Critical, "Vantelis", "The file cannot be read."); // no parent
    platform::gui::QtUserInterface ui;
    struct Case
    {
        const char *shot;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"modal-about", [&] { about.exec(); }},
        {"modal-password", [&] { password.exec(); }},
        {"modal-save-changes",
         [&] {
             ui.MessageBox("Save changes?", "Counting Algorithm",
                           platform::ui::MbYesNoCancel | platform::ui::MbIconQuestion);
         }},
        {"modal-error-without-parent", [&] { error.exec(); }},
    };
    for (const Case &c : cases) {
        LookAtModal(c.run, [&](QDialog &dialog) {
            ASSERT_TRUE(RunEventLoopUntil(
                [&] { return !PropertyOf(dialog, "_NET_WM_ALLOWED_ACTIONS").contains("not found"); }));
            QTest::qWait(300);
            WriteScreen(c.shot);
            EXPECT_TRUE(PropertyOf(dialog, "WM_TRANSIENT_FOR").contains(QString::number(frame.winId(), 16)))
                << c.shot << ": " << PropertyOf(dialog, "WM_TRANSIENT_FOR").toStdString();
            const QString allowed = PropertyOf(dialog, "_NET_WM_ALLOWED_ACTIONS");
            EXPECT_TRUE(allowed.contains("_NET_WM_ACTION_CLOSE")) << c.shot << ": " << allowed.toStdString();
            EXPECT_FALSE(allowed.contains("_NET_WM_ACTION_MAXIMIZE"))
                << c.shot << ": " << allowed.toStdString();
            EXPECT_FALSE(allowed.contains("_NET_WM_ACTION_RESIZE"))
                << c.shot << ": " << allowed.toStdString();

            // Minimised (openbox minimises the main window along), it comes back at once with the
            // main window; what the window manager shows then is the dialog over the main window.
            // As the user does it, with the window manager's own minimise (Qt's would tell the
            // program first).
            MinimiseWatch mainWindow(frame);
            const int xdotool =
                QProcess::execute("xdotool", {"windowminimize", QString::number(dialog.winId())});
            ASSERT_EQ(xdotool, 0) << "xdotool is missing";
            ASSERT_TRUE(RunEventLoopUntil([&] { return mainWindow.m_minimised; }))
                << c.shot << ": the window manager left the main window as it was";
            EXPECT_TRUE(RunEventLoopUntil([&] { return !IsIconic(frame) && !IsIconic(dialog); }))
                << c.shot << ": the dialog or the main window stayed minimised";
            EXPECT_FALSE(dialog.isMinimized()) << c.shot;
            EXPECT_FALSE(frame.isMinimized()) << c.shot;
            QTest::qWait(300);
            WriteScreen(std::string(c.shot) + "-after-minimise");
        });
    }
}

} // namespace
} // namespace vantelis::test
