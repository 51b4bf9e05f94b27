#include "app/gui/AppMainWindow.h"

#include "app/PlexorinApp.h"
#include "app/gui/WindowStacking.h"
#include "platform/gui/QtText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>

namespace {

// Whether RunEventLoop's loop runs (GUI thread only). Ending the loop is left to it: an exit asked
// for outside it would make every later event loop of the thread end at once.
bool g_inEventLoop = false;

} // namespace

AppMainWindow::AppMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(platform::gui::ToQt(theApp.m_product_name));
    resize(1280, 800);
    // Tool and script windows stay in front of this window.
    windowstack::SetMainWindow(this);
    // Closing this window ends the loop (closeEvent). Qt's own rule would also end it when the last
    // window without an owner closes, by a quit posted for later that would end the first event
    // loop the exit runs; the windows that stay in front of this one do not count for that rule.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

int AppMainWindow::RunEventLoop()
{
    g_inEventLoop = true;
    const int status = QApplication::exec();
    g_inEventLoop = false;
    return status;
}

void AppMainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // Qt keeps its loop alive while any window is visible, and the tool and script windows have no
    // parent: without this the process would stay, windowless, with its scripts still running.
    if (event->isAccepted() && g_inEventLoop)
        QCoreApplication::exit(0);
}
