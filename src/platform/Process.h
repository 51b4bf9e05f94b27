#pragma once
// Starting other programs, always with an argument list and never through a shell.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class ProcessLauncher
{
  public:
    virtual ~ProcessLauncher() = default;
    // Starts program (a path, or a name looked up on PATH) with args; does not wait. The program
    // runs in a session of its own, with standard input, output and error on /dev/null: it never
    // reads or writes our terminal, and it gets no other descriptor of ours (a lock or a log it
    // held would outlive us in it). False with error text when it could not be started.
    virtual bool Start(const std::string &program, const std::vector<std::string> &args,
                       std::string *error) = 0;
    // Runs program with args, waits, captures standard output; exitCode gets its status. It reads
    // /dev/null and writes its errors to our standard error; no other descriptor of ours goes with it.
    virtual bool Run(const std::string &program, const std::vector<std::string> &args, std::string *output,
                     int *exitCode, std::string *error) = 0;

    // Starts program as Start does and returns as soon as it runs, without waiting for it to end.
    // When it ends, ended runs once with its exit status (128 + the signal's number when a signal
    // ended it), on the thread that watches started programs (a test's launcher may call it at
    // once, on the caller's thread): it must not wait for anything, the GUI thread least of all.
    // False with error text when the program could not be started; ended never runs then. The
    // program goes on by itself and never becomes our zombie; once StopWatchingPrograms has been
    // called, ended is no longer called. A launcher that cannot watch starts the program
    // and never calls ended.
    virtual bool StartWatched(const std::string &program, const std::vector<std::string> &args,
                              std::function<void(int exitCode)> ended, std::string *error)
    {
        (void)ended;
        return Start(program, args, error);
    }
};

// Stops watching the programs started by StartWatched, at the exit and for good: they run on, but
// no ended is called any more, for them or for programs started later. Waits for an ended that is
// running (each is short), never for a program.
void StopWatchingPrograms();

// The launcher in use; tests install their own.
ProcessLauncher &Launcher();
// Installs a launcher (nullptr restores the real one); returns the previous one.
std::shared_ptr<ProcessLauncher> SetLauncher(std::shared_ptr<ProcessLauncher> launcher);

// The application the desktop has registered for a file type (shared MIME database globs for the
// type, "xdg-mime query default" for the desktop entry, its Exec line for the command). Found
// fills command with the Exec line, and terminal, when given, with whether the entry's program
// runs in a terminal (Terminal=true); the others fill error with the reason.
enum class CommandLookup
{
    Found,
    NotRegistered, // no MIME type for the extension, or no default application for the type
    NoOpenAction,  // the desktop entry is there but has no Exec line
    Problem,       // the desktop entry or the xdg-mime query could not be read
};
// extension with or without its dot (".xls", "xls").
CommandLookup LookupRegisteredCommand(const std::string &extension, std::string &command, std::string *error,
                                      bool *terminal = nullptr);
// Splits a desktop-entry Exec line into program and arguments (its quoting rules, no shell) and
// puts file wherever a file or URL field code stands (%f %F %u %U), inside quotes too (a quoted
// word stays one argument), or appends it when none does.
// False when the line holds no program.
bool ExpandDesktopCommand(const std::string &exec, const std::string &file, std::string &program,
                          std::vector<std::string> &args);
// Lets the desktop open file with its own choice of application (xdg-open) and returns once it runs,
// without waiting for its answer. A desktop without a session of its own (a plain window manager)
// keeps xdg-open until the application closes, and it then ends with 4 when the application ended
// with anything but 0, or with 3 when run-mailcap's viewer did (as when nothing opened the file).
// So before the start, when failed is given, the desktop's own records are asked whether anything
// opens the file (the default application of its type, installed; a mailcap entry run-mailcap
// would use), and the caller waits for them as for LookupRegisteredCommand. Where they name one, a
// later 3 or 4 is that application's status, not a failure to open, however soon or late it comes.
// Every other status but 0 is xdg-open's own (the file is gone, a bad request). False with error
// text when xdg-open could not be started. When it ends with a failure, failed runs with that
// status and the error text
// "OpenWithDesktop() - xdg-open could not open <path>: <cause> (status <n>)." on the thread that
// watches started programs (StartWatched).
bool OpenWithDesktop(const std::string &file, std::string *error,
                     std::function<void(int status, const std::string &error)> failed);
// Why the desktop's opener could not open file, from its exit status, in words a user can act on:
// "the file no longer exists", "no application is set for .ini files" (the file's own
// extension), "the application could not be started".
std::string DesktopOpenFailureCause(int status, const std::string &file);

} // namespace platform
