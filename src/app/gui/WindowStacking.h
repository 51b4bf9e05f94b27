#pragma once
// How the program's own windows stack under a window manager.
//
// The script's message and countdown windows stay in front of the window they belong to: the
// operator screen while it is shown, else the main window (KeepInFront). They keep no Qt parent
// (each is a window of its own, deleted by its owner object, and none keeps the program alive past
// an Exit), so each is made transient for that window whenever it is shown. When the operator
// screen appears or goes, the shown ones follow it at once.
//
// Tool windows (KeepAsTool) stay in front of the main window alone. While the operator screen is
// shown none of them comes in front of it or takes its keyboard: the shown ones are hidden as the
// screen appears, a tool window asked to show meanwhile waits, and when the screen goes each comes
// back where it was. (Kept transient for the screen, a window manager would raise a tool window
// with it at the operator's first click and could give it the keyboard.)
//
// A modal dialog or message box that is not already transient for a shown window of the program
// (one made without a parent, as a message asked for while no window of the program is active) is
// made transient, as it shows, for the modal dialog it opens over, else for FrontOwner. Without an
// owner a window manager takes it for a window of its own: minimising it (openbox offers that on
// every dialog) would hide it alone and leave the blocked main window with no way back to it; with
// one, a window manager that minimises it (openbox offers that whatever hints the dialog carries)
// minimises its owner along. A modal dialog is never left minimised: it comes back at once, with
// the owners that went with it.
//
// The rules take effect once the main window exists (AppMainWindow registers itself). GUI thread.
class QWidget;

namespace windowstack {

// The main window (null when it goes).
void SetMainWindow(QWidget *main);
// The operator screen, as it is shown or hidden.
void SetOperatorScreenShown(QWidget *screen, bool shown);
// The window the followers stay in front of now: the operator screen while it is shown, else the
// main window; null when there is neither.
QWidget *FrontOwner();
// Makes window (a top-level window) follow FrontOwner from its next show on.
void KeepInFront(QWidget *window);
// Makes window (a top-level window) a tool window: in front of the main window, out of the way while
// the operator screen is shown.
void KeepAsTool(QWidget *window);
// Whether window is a tool window held back for the operator screen: hidden while the screen is
// shown, to come back when it goes.
bool IsHeldBack(const QWidget *window);
// Hides window; a tool window held back for the operator screen no longer comes back.
void Hide(QWidget *window);
// The window window is transient for now (null when none).
QWidget *TransientOwner(const QWidget *window);
// Whether the user can see window: visible, not minimised, and no other window of the program that
// lies above it overlaps it. Above: a window is above the one it is transient for; otherwise the
// window activated last is above (the window manager raises the window it activates).
bool IsInFront(const QWidget *window);
// Shows window (restoring it when minimised), raises and activates it. A tool window asked for while
// the operator screen is shown is held back until the screen goes.
void ShowAndRaise(QWidget *window);

// How a window made by LazyToolWindow stacks.
enum class Role
{
    Tool,            // KeepAsTool
    OperatorMessage, // KeepInFront: the script's message and countdown windows
};

} // namespace windowstack
