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
// asked to open the file (xdg-open) and the result is false; when the desktop cannot open it
// either (xdg-open cannot start, or ends with a failure status), the user is told in a message box
// that begins "Unable to open file: " and the file's full path. True when the registered command
// was started. Any thread: the message goes through platform::ui, and the wait for the desktop's
// answer has a deadline (platform::OpenWithDesktop).
bool OpenUsingDefaultApp(const char *path, const char *extension = nullptr);

// The command registered for extension (a desktop entry's Exec line). False with one of the texts
// "Extension: <ext> is not registered.", "Extension: <ext> is registered.  But does not have
// action: open" or "Problem looking up information for extension: <ext> Windows registry may be
// corrupt.".
bool LookupShellCommand(const char *extension, EString &command, EString &error);
