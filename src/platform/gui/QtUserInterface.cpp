/*
 * Carries out the program's user-interface calls with Qt widgets on the thread this object lives
 * on, the GUI thread. Questions such as message boxes, file and folder choosers and text prompts
 * go through Ask: on the GUI thread it runs them at once; from another thread it blocks the caller
 * until the GUI thread has answered. Work that needs no answer, such as status text and timers,
 * goes through Post, which queues it. Any thread may register status targets, so their map is
 * guarded by m_targetsMutex. m_timers is touched only inside posted work on the GUI thread.
 */
#include "platform/gui/QtUserInterface.h"

#include "platform/Files.h"
#include "platform/gui/DialogHints.h"
#include "platform/gui/QtText.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVariant>

namespace platform::gui {

using namespace platform::ui;

namespace {

QString StartPath(const std::string &start)
{
    return PathToQt(platform::NormalizePath(start));
}

// Whether the program shows no window yet (start-up's boxes, a second start's "another instance").
bool NoWindowShown()
{
    // Hidden top-level widgets do not count, so a window that is built but not yet shown still
    // answers true.
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::none_of(windows.begin(), windows.end(),
                        [](const QWidget *window) { return window->isVisible(); });
}

} // namespace

QtUserInterface::QtUserInterface(QObject *parent) : QObject(parent) {}

QtUserInterface::~QtUserInterface() = default;

std::shared_ptr<QtUserInterface> QtUserInterface::Install()
{
    // A QObject is destroyed on the thread it lives on, so when the last owner lets go on a worker
    // thread, deletion is queued with deleteLater.
    std::shared_ptr<QtUserInterface> ui(new QtUserInterface, [](QtUserInterface *object) {
        if (QThread::currentThread() == object->thread())
            delete object;
        else
            object->deleteLater();
    });
    platform::ui::SetUi(ui);
    return ui;
}

bool QtUserInterface::OnGuiThread() const
{
    return QThread::currentThread() == thread();
}

template <typename Result> Result QtUserInterface::Ask(std::function<Result()> question)
{
    if (OnGuiThread())
        return question();
    // Result must be default-constructible. The lambda fills it while this thread waits, which is
    // why it may capture locals by reference.
    Result result{};
    // Blocks this worker until the GUI thread has run the question.
    QMetaObject::invokeMethod(
        this, [&result, &question] { result = question(); }, Qt::BlockingQueuedConnection);
    return result;
}

void QtUserInterface::Post(std::function<void()> setter)
{
    if (OnGuiThread())
        setter();
    else
        QMetaObject::invokeMethod(this, std::move(setter), Qt::QueuedConnection);
}

QWidget *QtUserInterface::DialogParent()
{
    // An open modal dialog becomes the parent, so a box asked for during it stacks above it.
    // Otherwise the active window is used, which may be null.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

void QtUserInterface::RegisterStatusTarget(const std::string &target, QObject *control)
{
    std::lock_guard<std::mutex> lock(m_targetsMutex);
    // Registering a name again replaces its target. The QPointer turns null when the control is
    // destroyed, and ShowStatus notices that.
    m_targets[target] = StatusTarget{QPointer<QObject>(control), nullptr};
}

void QtUserInterface::RegisterStatusTarget(const std::string &target,
                                           std::function<void(const std::string &)> show)
{
    std::lock_guard<std::mutex> lock(m_targetsMutex);
    // A callback target has no control; ShowStatus calls the callback and looks no further.
    m_targets[target] = StatusTarget{QPointer<QObject>(), std::move(show)};
}

void QtUserInterface::UnregisterStatusTarget(const std::string &target)
{
    std::lock_guard<std::mutex> lock(m_targetsMutex);
    m_targets.erase(target);
}

int QtUserInterface::MessageBox(const std::string &text, const std::string &caption, uint32_t flags)
{
    // Capturing by reference holds because Ask returns only after the lambda has run.
    return Ask<int>([&]() -> int {
        QWidget *parent = DialogParent();
        // A box shown before any window of the program has nothing of ours to take the keyboard
        // from, and a window manager may leave the keyboard with the program the user was in (openbox
        // does for a window that appears while the user works elsewhere, as after a double click
        // that started us): Enter would go there. The box asks for the keyboard once it is shown.
        const bool beforeAnyWindow = !parent && NoWindowShown();
        QMessageBox box(parent);
        UseDialogHints(box);
        if (beforeAnyWindow)
            QTimer::singleShot(0, &box, [&box] {
                box.raise();
                box.activateWindow();
            });
        box.setWindowTitle(ToQt(caption));
        box.setText(ToQt(text));
        // The icon sits in the high nibble of flags and the buttons in the low nibble. For
        // example, MbYesNo | MbIconQuestion gives Yes and No with a question icon, Yes as the
        // default, and No when the box is closed.
        switch (flags & 0xF0) {
        case MbIconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case MbIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case MbIconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MbIconInformation:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        // The first button is the default one; closing the box answers with the way out it offers.
        QMessageBox::StandardButton first = QMessageBox::Ok;
        QMessageBox::StandardButton escape = QMessageBox::Ok;
        switch (flags & 0xF) {
        case MbOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            escape = QMessageBox::Cancel;
            break;
        case MbYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            first = QMessageBox::Yes;
            escape = QMessageBox::No;
            break;
        case MbYesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            first = QMessageBox::Yes;
            escape = QMessageBox::Cancel;
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        }
        box.setDefaultButton(first);
        box.setEscapeButton(escape);
        box.exec();
        QAbstractButton *clicked = box.clickedButton();
        // When no button was clicked, the escape button's answer is given.
        QMessageBox::StandardButton answer = clicked ? box.standardButton(clicked) : escape;
        switch (answer) {
        case QMessageBox::Yes:
            return IdYes;
        case QMessageBox::No:
            return IdNo;
        case QMessageBox::Cancel:
            return IdCancel;
        // Ok, and any other button, answers IdOk.
        default:
            return IdOk;
        }
    });
}

// Returns true after telling the user why picked cannot be used; the caller then reports that
// nothing was chosen.
bool QtUserInterface::RefuseUnreadableName(const QString &picked)
{
    if (!IsUnreadableName(picked))
        return false;
    // Qt's dialogs show the bytes of a name that is not UTF-8 as U+FFFD and hand back that text,
    // which names another file or none: say so rather than open something else.
    MessageBox("The name \"" + FromQt(picked) +
                   "\" holds characters that are not UTF-8 text and cannot be opened from here. "
                   "Rename it and try again.",
               "Unreadable name", MbOk | MbIconError);
    return true;
}

bool QtUserInterface::BrowseForFolder(const std::string &title, const std::string &start, std::string &chosen)
{
    QString picked = Ask<QString>(
        [&] { return QFileDialog::getExistingDirectory(DialogParent(), ToQt(title), StartPath(start)); });
    // An empty answer means the user cancelled. In that case, or when the name is refused, chosen
    // is left as it was.
    if (picked.isEmpty() || RefuseUnreadableName(picked))
        return false;
    chosen = PathFromQt(picked);
    return true;
}

bool QtUserInterface::ChooseOpenFile(const std::string &title, const std::string &start,
                                     const std::string &filter, std::string &chosen)
{
    QString picked = Ask<QString>([&] {
        return QFileDialog::getOpenFileName(DialogParent(), ToQt(title), StartPath(start), ToQt(filter));
    });
    if (picked.isEmpty() || RefuseUnreadableName(picked))
        return false;
    chosen = PathFromQt(picked);
    return true;
}

bool QtUserInterface::ChooseSaveFile(const std::string &title, const std::string &start,
                                     const std::string &filter, std::string &chosen)
{
    QString picked = Ask<QString>([&] {
        return QFileDialog::getSaveFileName(DialogParent(), ToQt(title), StartPath(start), ToQt(filter));
    });
    if (picked.isEmpty() || RefuseUnreadableName(picked))
        return false;
    chosen = PathFromQt(picked);
    return true;
}

bool QtUserInterface::Prompt(const std::string &title, const std::string &label, std::string &text)
{
    struct Answer
    {
        bool ok = false;
        QString text;
    };
    // ok travels with the text because getText returns an empty string both for a cancel and for a
    // field the user emptied.
    Answer answer = Ask<Answer>([&] {
        Answer a;
        a.text = QInputDialog::getText(DialogParent(), ToQt(title), ToQt(label), QLineEdit::Normal,
                                       ToQt(text), &a.ok, kDialogWindowHints);
        return a;
    });
    if (!answer.ok)
        return false;
    // An answer left as offered keeps its bytes, even those that are not UTF-8.
    if (answer.text != ToQt(text))
        text = FromQt(answer.text);
    return true;
}

void QtUserInterface::ShowStatus(const std::string &target, const std::string &text)
{
    StatusTarget found;
    {
        std::lock_guard<std::mutex> lock(m_targetsMutex);
        auto it = m_targets.find(target);
        if (it == m_targets.end())
            return;
        // Copied out so that the lock is released before any widget or callback is touched.
        found = it->second;
    }
    // Outside the lock: a callback may register or remove targets.
    if (found.show) {
        found.show(text);
        return;
    }
    // A control destroyed since registration leaves a null QPointer; its entry is removed so that
    // later texts stop at the lookup.
    if (!found.control) {
        UnregisterStatusTarget(target);
        return;
    }
    // A status bar shows the text as a message. Any other control gets its "text" property set; Qt
    // adds that as a dynamic property on an object that declares none.
    if (auto *bar = qobject_cast<QStatusBar *>(found.control.data()))
        bar->showMessage(ToQt(text));
    else
        found.control->setProperty("text", ToQt(text));
}

void QtUserInterface::SetStatusText(const std::string &target, const std::string &text)
{
    // target and text are copied into the posted work, because the caller's strings may be gone by
    // the time it runs on the GUI thread.
    Post([this, target, text] { ShowStatus(target, text); });
}

void QtUserInterface::RunOnGuiThread(std::function<void()> work, bool wait)
{
    if (!work)
        return;
    // With wait, the caller blocks until the GUI thread has run work, so capturing it by reference
    // is enough. Without wait, the function is moved into the queued call.
    if (OnGuiThread())
        work();
    else if (wait)
        QMetaObject::invokeMethod(
            this, [&work] { work(); }, Qt::BlockingQueuedConnection);
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void QtUserInterface::StartTimer(int id, uint32_t intervalMs, std::function<void()> onTick)
{
    // Starting an id that already runs replaces its timer. All of this runs on the GUI thread, so
    // m_timers needs no mutex.
    Post([this, id, intervalMs, onTick = std::move(onTick)] {
        auto it = m_timers.find(id);
        if (it != m_timers.end()) {
            it->second->stop();
            it->second->deleteLater(); // a tick may be restarting its own timer
            m_timers.erase(it);
        }
        auto *timer = new QTimer(this);
        // QTimer takes an int interval, so larger values are clamped to 0x7FFFFFFF ms rather than
        // wrapping to a negative number.
        timer->setInterval(static_cast<int>(std::min<uint32_t>(intervalMs, 0x7FFFFFFF)));
        // The tick is connected with this as its context, so it runs on the GUI thread and stops
        // once this object is destroyed.
        connect(timer, &QTimer::timeout, this, [onTick] {
            if (onTick)
                onTick();
        });
        m_timers[id] = timer;
        timer->start();
    });
}

void QtUserInterface::StopTimer(int id)
{
    Post([this, id] {
        auto it = m_timers.find(id);
        // Stopping an id that is not running does nothing.
        if (it == m_timers.end())
            return;
        it->second->stop();
        it->second->deleteLater(); // a tick may be stopping its own timer
        m_timers.erase(it);
    });
}

} // namespace platform::gui
