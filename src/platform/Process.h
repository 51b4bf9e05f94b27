#pragma once
// Starting other programs, always with an argument list and never through a shell.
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
    // reads or writes our terminal. False with error text when it could not be started.
    virtual bool Start(const std::string &program, const std::vector<std::string> &args,
                       std::string *error) = 0;
    // Runs program with args, waits, captures standard output; exitCode gets its status.
    virtual bool Run(const std::string &program, const std::vector<std::string> &args, std::string *output,
                     int *exitCode, std::string *error) = 0;

    // exitCode of StartAndWait for a program that had not ended by the deadline.
    static constexpr int kStillRunning = -1;
    // Starts program as Start does, then waits at most waitMs milliseconds for it to end. True when
    // it started; exitCode then gets its status when it ended in time (128 + the signal's number
    // when a signal ended it), or kStillRunning when it had not (it goes on by itself and never
    // becomes our zombie). False with error text when it could not be started. A launcher that
    // cannot wait starts the program and answers kStillRunning.
    virtual bool StartAndWait(const std::string &program, const std::vector<std::string> &args, int waitMs,
                              int *exitCode, std::string *error)
    {
        (void)waitMs;
        if (exitCode)
            *exitCode = kStillRunning;
        return Start(program, args, error);
    }
};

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
// How long OpenWithDesktop waits for the desktop's opener to say whether it opened the file. It
// answers well within a second on a quiet machine, but takes several on a loaded one (it is a
// script that runs the MIME lookups again).
inline constexpr int kDesktopOpenWaitMs = 10000;
// Lets the desktop open file with its own choice of application (xdg-open) and waits for its
// answer, at most kDesktopOpenWaitMs: the opener ends as soon as it has handed the file over or
// failed, but a desktop without a session of its own keeps it until the application closes (a
// text editor in a terminal emulator, say), and one still running at the deadline counts as
// opened.
// False with error text when xdg-open could not be started, and when it ended with a status other
// than 0 (no application, or one that could not run, such as an editor that needs a terminal
// emulator the desktop lacks); status, when given, then gets that status (0 in the other cases).
bool OpenWithDesktop(const std::string &file, std::string *error, int *status = nullptr);

} // namespace platform
