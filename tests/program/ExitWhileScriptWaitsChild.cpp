// The program as its users run it, with one operator added: once the operator screen's script
// waits for the operator (the operator event has a waiter), it chooses File > Exit in the main
// window's menu, as a user would. Everything else is the program's own run, and main returns
// afterwards as the program's main does, so the static destructors run as they do there.
//
// Standard error gets "exit-child: choosing File > Exit" when the choice is made and
// "exit-child: main returns <status>" at the end of main.
#include "ProgramMain.h"
#include "operator/CustomerUI.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>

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

void ChooseFileExitOnceTheScriptWaits()
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (theCustomerUI().EventWaiters() == 0)
            return;
        QAction *exit = FileExitAction();
        if (!exit)
            return;
        poll->stop();
        std::fprintf(stderr, "exit-child: choosing File > Exit\n");
        std::fflush(stderr);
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
