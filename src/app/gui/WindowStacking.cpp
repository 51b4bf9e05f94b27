#include "app/gui/WindowStacking.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace windowstack {
namespace {

constexpr const char *kFollows = "vantelisKeepsInFront";
constexpr const char *kActivated = "vantelisActivated";
constexpr const char *kOwnedModal = "vantelisOwnedModal"; // a modal dialog given its owner here
constexpr const char *kTool = "vantelisToolWindow";

QPointer<QWidget> g_main;
QPointer<QWidget> g_screen;
bool g_screenShown = false;
std::vector<QPointer<QWidget>> g_followers;
quint64 g_stamp = 0;

// A tool window held back while the operator screen is shown, with the place of its frame when it
// was hidden for the screen (none when it was not shown then).
struct HeldBack
{
    QPointer<QWidget> window;
    std::optional<QPoint> at;
};
std::vector<HeldBack> g_heldBack;

bool IsTool(const QWidget *window)
{
    return window->property(kTool).toBool();
}

bool ScreenShown()
{
    return g_screen && g_screenShown;
}

void Stamp(QWidget *window)
{
    window->setProperty(kActivated, ++g_stamp);
}

quint64 StampOf(const QWidget *window)
{
    return window->property(kActivated).toULongLong();
}

// Qt's X11 platform writes WM_TRANSIENT_FOR only when it maps a window; a shown window that is to
// follow another owner gets the property written here, so it moves with no hide and show (which
// would restart what the window's show starts, a countdown for one). Other platforms keep the new
// owner for the window's next show.
void WriteTransientForNow(QWidget *window, QWidget *owner)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window->windowHandle())
        return;
    struct Cookie
    {
        unsigned int sequence;
    };
    using ChangeProperty =
        Cookie (*)(void *, uint8_t, uint32_t, uint32_t, uint32_t, uint8_t, uint32_t, const void *);
    using Flush = int (*)(void *);
    static void *const library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return;
    static const auto change = reinterpret_cast<ChangeProperty>(dlsym(library, "xcb_change_property"));
    static const auto flush = reinterpret_cast<Flush>(dlsym(library, "xcb_flush"));
    if (!change || !flush)
        return;
    constexpr uint8_t kReplace = 0;
    constexpr uint32_t kTransientFor = 68; // WM_TRANSIENT_FOR
    constexpr uint32_t kWindowType = 33;   // WINDOW
    const auto target = static_cast<uint32_t>(window->windowHandle()->winId());
    const auto parent = static_cast<uint32_t>(owner->winId());
    change(x11->connection(), kReplace, target, kTransientFor, kWindowType, 32, 1, &parent);
    flush(x11->connection());
}

// Makes window transient for the current owner: the main window for a tool window, FrontOwner for
// the others. A window that is shown already moves at once.
void FollowOwner(QWidget *window)
{
    QWidget *owner = IsTool(window) ? g_main.data() : FrontOwner();
    if (!owner || owner == window || !owner->isVisible() || !window->isWindow())
        return;
    window->winId(); // the window's QWindow exists from here on
    owner->winId();
    QWindow *handle = window->windowHandle();
    if (!handle || handle->transientParent() == owner->windowHandle())
        return;
    handle->setTransientParent(owner->windowHandle());
    if (window->isVisible())
        WriteTransientForNow(window, owner);
}

void FollowOwnerAll()
{
    std::vector<QPointer<QWidget>> kept;
    for (const QPointer<QWidget> &window : g_followers) {
        if (!window)
            continue;
        kept.push_back(window);
        if (window->isVisible())
            FollowOwner(window);
    }
    g_followers.swap(kept);
}

// Holds a tool window back while the operator screen is shown: a shown one is hidden, remembering
// where its frame was.
void HoldBack(QWidget *window)
{
    auto held = std::find_if(g_heldBack.begin(), g_heldBack.end(),
                             [&](const HeldBack &h) { return h.window == window; });
    if (held == g_heldBack.end())
        held = g_heldBack.insert(g_heldBack.end(), HeldBack{window, std::nullopt});
    if (window->isVisible()) {
        held->at = window->windowHandle() ? window->windowHandle()->framePosition() : window->pos();
        window->hide();
    }
}

// The operator screen appears: the shown tool windows step out of its way.
void HoldBackTools()
{
    for (QWidget *candidate : QApplication::topLevelWidgets())
        if (IsTool(candidate) && candidate->isVisible())
            HoldBack(candidate);
}

// The operator screen has gone: the tool windows held back come back where they were, in front of
// the main window, without taking the keyboard from it. Without a main window on the display (the
// program is ending) they stay hidden.
void BringBackTools()
{
    std::vector<HeldBack> held;
    held.swap(g_heldBack);
    if (!g_main || !g_main->isVisible())
        return;
    for (const HeldBack &h : held) {
        if (!h.window || h.window->isVisible())
            continue;
        if (h.at)
            h.window->move(*h.at);
        h.window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        h.window->show();
        h.window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
}

// Whether the window manager would take window for a window of its own: it has no transient parent,
// or only one the program does not show.
bool LacksShownOwner(const QWidget *window)
{
    const QWindow *parent = window->windowHandle() ? window->windowHandle()->transientParent() : nullptr;
    if (!parent || !parent->isVisible())
        return true;
    for (const QWidget *candidate : QApplication::topLevelWidgets())
        if (candidate != window && candidate->windowHandle() == parent && candidate->isVisible())
            return false;
    return true;
}

// The window a modal dialog shown now belongs to: the modal dialog it opens over, else FrontOwner;
// null when there is none. Called from the dialog's Show event, which comes before the dialog joins
// Qt's modal windows.
QWidget *ModalOwnerFor(const QWidget *dialog)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != dialog && modal->isVisible())
        return modal;
    QWidget *front = FrontOwner();
    return front && front != dialog && front->isVisible() ? front : nullptr;
}

// Whether the dialog is transient for the main window while the operator screen covers it: the
// window manager would keep the dialog under the screen, out of reach, while it blocks the screen.
bool OwnedUnderTheScreen(const QWidget *dialog)
{
    return ScreenShown() && g_screen->isVisible() && g_main && TransientOwner(dialog) == g_main;
}

// Gives a modal dialog without a shown owner (or one whose owner the operator screen covers) the one
// it belongs to, before it is mapped. One given its owner here gets the owner of the moment at each
// show (a dialog kept and shown again).
void OwnModalDialog(QWidget *dialog)
{
    if (!qobject_cast<QDialog *>(dialog) || !dialog->isModal() || dialog->property(kFollows).toBool())
        return;
    dialog->winId(); // the dialog's QWindow exists from here on
    if (!dialog->property(kOwnedModal).toBool() && !LacksShownOwner(dialog) && !OwnedUnderTheScreen(dialog))
        return;
    QWidget *owner = ModalOwnerFor(dialog);
    if (!owner)
        return;
    owner->winId();
    dialog->setProperty(kOwnedModal, true);
    dialog->windowHandle()->setTransientParent(owner->windowHandle());
}

// Whether widget is a modal dialog on the display.
bool IsShownModalDialog(const QWidget *widget)
{
    return qobject_cast<const QDialog *>(widget) && widget->isModal() && widget->isVisible();
}

// A modal dialog blocks the window it opens over, so it is never left minimised: openbox offers
// minimising on every dialog whatever hints it carries and then minimises the dialog's owners along
// with it, which left the program with no window to go back to. The dialog and the owners that
// went with it come back at once.
void RestoreMinimisedModal(const QPointer<QWidget> &dialog)
{
    if (!dialog || !IsShownModalDialog(dialog) || !dialog->isMinimized())
        return;
    for (QWidget *owner = TransientOwner(dialog); owner; owner = TransientOwner(owner))
        if (owner->isMinimized())
            owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
    dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    dialog->raise();
    dialog->activateWindow();
}

class Rules : public QObject
{
  public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (!object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        if (!widget->isWindow())
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // Sent before the window is mapped: the owner counts for this show.
            if (widget->property(kFollows).toBool())
                FollowOwner(widget);
            else
                OwnModalDialog(widget);
            // A tool window shown some other way than ShowAndRaise while the operator screen is
            // shown steps out of its way at once.
            if (IsTool(widget) && ScreenShown())
                QTimer::singleShot(0, widget, [tool = QPointer<QWidget>(widget)] {
                    if (tool && tool->isVisible() && ScreenShown())
                        HoldBack(tool);
                });
            Stamp(widget); // a window manager maps a new window on top
            break;
        case QEvent::WindowActivate:
            Stamp(widget);
            break;
        case QEvent::WindowStateChange:
            // After the window system's own handling of the change.
            if (widget->isMinimized() && IsShownModalDialog(widget))
                QTimer::singleShot(0, widget,
                                   [dialog = QPointer<QWidget>(widget)] { RestoreMinimisedModal(dialog); });
            break;
        default:
            break;
        }
        return false;
    }
};

// Moves the followers once the operator screen is on the display: a window manager takes a window
// as an owner only once it manages it.
class ExposeWatch : public QObject
{
  public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(object)->isExposed()) {
            object->removeEventFilter(this);
            FollowOwnerAll();
        }
        return false;
    }
};

void InstallRules()
{
    static Rules *rules = nullptr;
    if (rules || !qApp)
        return;
    rules = new Rules;
    rules->setParent(qApp);
    qApp->installEventFilter(rules);
}

// Whether window is transient for owner, directly or through the owners of its owner.
bool IsTransientFor(const QWidget *window, const QWidget *owner)
{
    const QWindow *handle = window->windowHandle();
    const QWindow *target = owner->windowHandle();
    if (!handle || !target)
        return false;
    for (const QWindow *w = handle->transientParent(); w; w = w->transientParent())
        if (w == target)
            return true;
    return false;
}

bool IsAbove(const QWidget *a, const QWidget *b)
{
    if (IsTransientFor(b, a))
        return false;
    if (IsTransientFor(a, b))
        return true;
    return StampOf(a) > StampOf(b);
}

} // namespace

void SetMainWindow(QWidget *main)
{
    g_main = main;
    InstallRules();
    FollowOwnerAll();
}

void SetOperatorScreenShown(QWidget *screen, bool shown)
{
    g_screen = screen;
    g_screenShown = shown;
    if (shown)
        HoldBackTools();
    else
        BringBackTools();
    QWindow *handle = screen && shown ? screen->windowHandle() : nullptr;
    if (handle && !handle->isExposed()) {
        static ExposeWatch *const watch = [] {
            auto *made = new ExposeWatch;
            made->setParent(qApp);
            return made;
        }();
        handle->removeEventFilter(watch);
        handle->installEventFilter(watch);
        return;
    }
    FollowOwnerAll();
}

QWidget *FrontOwner()
{
    return ScreenShown() ? g_screen.data() : g_main.data();
}

void KeepInFront(QWidget *window)
{
    if (!window || window->property(kFollows).toBool())
        return;
    window->setProperty(kFollows, true);
    g_followers.emplace_back(window);
    InstallRules();
    if (window->isVisible())
        FollowOwner(window);
}

void KeepAsTool(QWidget *window)
{
    if (!window || window->property(kFollows).toBool())
        return;
    window->setProperty(kTool, true);
    KeepInFront(window);
    if (window->isVisible() && ScreenShown())
        HoldBack(window);
}

bool IsHeldBack(const QWidget *window)
{
    for (const HeldBack &held : g_heldBack)
        if (held.window == window)
            return true;
    return false;
}

void Hide(QWidget *window)
{
    if (!window)
        return;
    g_heldBack.erase(
        std::remove_if(g_heldBack.begin(), g_heldBack.end(),
                       [&](const HeldBack &held) { return !held.window || held.window == window; }),
        g_heldBack.end());
    window->hide();
}

QWidget *TransientOwner(const QWidget *window)
{
    const QWindow *handle = window ? window->windowHandle() : nullptr;
    const QWindow *owner = handle ? handle->transientParent() : nullptr;
    if (!owner)
        return nullptr;
    for (QWidget *candidate : QApplication::topLevelWidgets())
        if (candidate->windowHandle() == owner)
            return candidate;
    return nullptr;
}

bool IsInFront(const QWidget *window)
{
    if (!window || !window->isVisible() || window->isMinimized())
        return false;
    const QRect area = window->frameGeometry();
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || other->isMinimized())
            continue;
        const Qt::WindowType type = other->windowType();
        if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool)
            continue;
        if (other->frameGeometry().intersects(area) && IsAbove(other, window))
            return false;
    }
    return true;
}

void ShowAndRaise(QWidget *window)
{
    if (!window)
        return;
    if (IsTool(window) && ScreenShown()) {
        HoldBack(window);
        return;
    }
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    Stamp(window);
}

} // namespace windowstack
