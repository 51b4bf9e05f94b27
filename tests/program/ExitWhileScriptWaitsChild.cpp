// The program as its users run it, with one operator added: once the operator screen's script
// waits for the operator (the operator event has a waiter), it chooses File > Exit in the main
// window's menu, as a user would. Everything else is the program's own run, and main returns
// afterwards as the program's main does, so the static destructors run as they do there.
//
// With VANTELIS_EXIT_CHILD_OPENING set to a file's path, the operator instead presses the toolbar's
// Manual button as soon as it can, and chooses File > Exit once that file exists (the test's
// stand-in for the desktop's query makes it when it is asked, and then keeps the opening waiting).
//
// Standard error gets "exit-child: pressing Manual" when the button is pressed, "exit-child:
// choosing File > Exit" when the choice is made and "exit-child: main returns <status>" at the end
// of main.
#include "ProgramMain.h"
#include "app/CommandIds.h"
#include "operator/CustomerUI.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// The File > Exit action of the main window, or null while there is none.
QAction *FileExitAction()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *frame = qobject_cast<QMainWindow *>(window);
        if (!frame || !frame->menuBar())
            continue;
        for (QAction *menu : frame->menuBar()->actions()) {
            if (!menu->menu() || menu->text().remove('&') != QStringLiteral("File"))
                continue;
            for (QAction *item : menu->menu()->actions())
                if (item->text().remove('&') == QStringLiteral("Exit"))
                    return item;
        }
    }
    return nullptr;
}

// The main window's enabled action of command id (a toolbar button), or null.
QAction *EnabledCommandAction(int id)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QMainWindow *>(window))
            continue;
        for (QAction *action : window->findChildren<QAction *>())
            if (action->data().toInt() == id && action->isEnabled())
                return action;
    }
    return nullptr;
}

void Say(const char *what)
{
    std::fprintf(stderr, "exit-child: %s\n", what);
    std::fflush(stderr);
}

void ChooseFileExitOnceTheScriptWaits()
{
    const QString opening = qEnvironmentVariable("VANTELIS_EXIT_CHILD_OPENING");
    auto *poll = new QTimer(qApp);
    auto pressed = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, [poll, opening, pressed] {
        if (!opening.isEmpty() && !*pressed) {
            if (QAction *manual = EnabledCommandAction(cmd::kManual)) {
                *pressed = true;
                Say("pressing Manual");
                manual->trigger();
            }
            return;
        }
        if (opening.isEmpty() ? theCustomerUI().EventWaiters() == 0 : !QFile::exists(opening))
            return;
        QAction *exit = FileExitAction();
        if (!exit)
            return;
        poll->stop();
        Say("choosing File > Exit");
        exit->trigger();
    });
    poll->start(50);
}

} // namespace

// Runs as the QApplication is made, inside the program's run.
Q_COREAPP_STARTUP_FUNCTION(ChooseFileExitOnceTheScriptWaits)

int main(int argc, char **argv)
{
    const int status = RunProgram(argc, argv);
    std::fprintf(stderr, "exit-child: main returns %d\n", status);
    std::fflush(stderr);
    return status;
}
