#pragma once
// The window hints of the program's modal dialogs and message boxes: a title bar with a close
// button and nothing else, so a window manager that honours the hints offers neither minimising
// nor maximising a window that blocks another. (Openbox offers minimising on every dialog whatever
// its hints; app/gui/WindowStacking.h brings a minimised modal dialog back.)
#include <QWidget>

namespace platform::gui {

inline constexpr Qt::WindowFlags kDialogWindowHints =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// Gives dialog the hints above; call before it is shown.
inline void UseDialogHints(QWidget &dialog)
{
    dialog.setWindowFlags(kDialogWindowHints);
}

} // namespace platform::gui
