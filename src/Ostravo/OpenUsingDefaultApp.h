#pragma once
// Opening a file with the application the desktop has registered for a file type, as the analysis
// tools do with their result files (".xls") and the program with its logs (".txt").
#include "Ostravo/EString.h"

// Opens path with the application registered for extension (with or without its dot), or for the
// path's own extension when extension is null or empty, or when the given one has no
// registration. The path reaches the application as one argument, whatever blanks or quotes it
// holds; no shell is involved, and the program never gets our standard input, output or error.
// When no registered command is found (the lookup's text goes to the error log), when it cannot be
// started, or when it runs in a terminal (Terminal=true: we have none to give it), the desktop is
// asked to open the file (xdg-open) and the result is false. True when the registered command
// was started (a path that is not there yet goes to it all the same: an editor makes the file).
// Nothing here waits for the desktop: a file that is not there is not handed to its opener, and
// the user is told at once "Unable to open file: <path>" and "The file no longer exists."; when
// the opener cannot start, or later answers that it failed, the user is told in a message box
// that begins "Unable to open file: " and the file's full path, with the cause ("The desktop
// could not open it: no application is set for .ini files.", say). The lookup itself runs the
// desktop's query (xdg-mime), which takes seconds on a loaded machine: the window thread calls
// OpenUsingDefaultAppInBackground instead. Any thread: messages are posted to the GUI thread
// (platform::ui), never waited for.
bool OpenUsingDefaultApp(const char *path, const char *extension = nullptr);

// As OpenUsingDefaultApp, but returns at once: the opening is done on a thread of its own, one
// after another in the order asked. For the window thread, and for runs that must not wait for
// the desktop before they end.
void OpenUsingDefaultAppInBackground(const char *path, const char *extension = nullptr);

// Waits at most waitMs milliseconds until every opening asked for in the background has been done
// (its program started, or the file handed to the desktop); true when they have. For tests.
bool WaitForBackgroundOpenings(int waitMs);

// At the exit: drops the background openings not yet begun (and any asked for later) and stops
// watching the desktop's openers (platform::StopWatchingPrograms), without waiting for any: an
// opening under way (the desktop's query of the registered application takes seconds on a loaded
// machine) is left to end with the process. False when one was under way: the caller then ends the
// process at once, before the globals that opening uses are destroyed.
bool StopOpeningFiles();

// The command registered for extension (a desktop entry's Exec line). False with one of the texts
// "Extension: <ext> is not registered.", "Extension: <ext> is registered.  But does not have
// action: open" or "Problem looking up information for extension: <ext> Windows registry may be
// corrupt.".
bool LookupShellCommand(const char *extension, EString &command, EString &error);
