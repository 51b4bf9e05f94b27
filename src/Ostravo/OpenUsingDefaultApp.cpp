#include "Ostravo/OpenUsingDefaultApp.h"

#include "Ostravo/LogError.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Ui.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kSourceFile[] = "OpenUsingDefaultApp.cpp";

std::string WithDot(const char *extension)
{
    const std::string ext = extension ? extension : "";
    // A new string rather than an insert at the front, which GCC's overlap check misreads.
    return !ext.empty() && ext[0] == '.' ? ext : "." + ext;
}

// Every separator becomes '/', and a doubled one a single one.
std::string NormalizedPath(const char *path)
{
    std::string result;
    for (const char *p = path; p && *p; ++p) {
        const char c = *p == '\\' ? '/' : *p;
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result += c;
    }
    return result;
}

// Commands registered the old way name the file as "%1": treat it as the file field code, so that
// it too is replaced by the path as one argument. "%%1" stays a literal "%1".
std::string FileCodeForPercentOne(const std::string &exec)
{
    std::string result;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '%' && i + 1 < exec.size()) {
            if (exec[i + 1] == '1') {
                result += "%f";
                ++i;
                continue;
            }
            if (exec[i + 1] == '%') {
                result += "%%";
                ++i;
                continue;
            }
        }
        result += exec[i];
    }
    return result;
}

// What the user must be told goes to the GUI thread without waiting for the answer: the caller
// may be a background thread that the exit waits for, or the thread that watches the desktop's
// openers.
void TellUser(const std::string &text)
{
    platform::ui::Ui().RunOnGuiThread(
        [text] {
            platform::ui::MessageBox(text, "Vantelis", platform::ui::MbOk | platform::ui::MbIconError);
        },
        false);
}

// The last resort after the registered command: the desktop's opener gets the file and answers
// later. A file that is not there is not handed to it (it could only fail): the user is told at
// once. When it cannot start, or answers later that it failed, the user is told which file stays
// unopened, where it is, and why.
bool OpenWithShell(const std::string &path)
{
    if (!platform::FileExists(path) && !platform::FolderExists(path)) {
        LogError(kSourceFile, __LINE__, "OpenUsingDefaultApp () : the file does not exist: " + path);
        TellUser("Unable to open file: " + path + "\nThe file no longer exists.");
        return false;
    }
    std::string why;
    auto failed = [path](int status, const std::string &error) {
        LogError(kSourceFile, __LINE__, "OpenUsingDefaultApp () : " + error);
        TellUser("Unable to open file: " + path +
                 "\nThe desktop could not open it: " + platform::DesktopOpenFailureCause(status, path) + ".");
    };
    if (platform::OpenWithDesktop(path, &why, failed))
        return true;
    LogError(kSourceFile, __LINE__, "OpenUsingDefaultApp () : " + why);
    TellUser("Unable to open file: " + path + "\nNo program could be started to open it.");
    return false;
}

// LookupShellCommand, and whether the registered program runs in a terminal.
bool LookupCommand(const char *extension, EString &command, EString &error, bool &terminal)
{
    const std::string ext = WithDot(extension);
    std::string found;
    std::string why;
    switch (platform::LookupRegisteredCommand(ext, found, &why, &terminal)) {
    case platform::CommandLookup::Found:
        command.Assign(found.c_str());
        return true;
    case platform::CommandLookup::NotRegistered:
        error.Assign(("Extension: " + ext + " is not registered.").c_str());
        return false;
    case platform::CommandLookup::NoOpenAction:
        error.Assign(("Extension: " + ext + " is registered.  But does not have action: open").c_str());
        return false;
    case platform::CommandLookup::Problem:
        break;
    }
    error.Assign(
        ("Problem looking up information for extension: " + ext + " Windows registry may be corrupt.")
            .c_str());
    return false;
}

} // namespace

bool LookupShellCommand(const char *extension, EString &command, EString &error)
{
    bool terminal = false;
    return LookupCommand(extension, command, error, terminal);
}

namespace {

// The work of OpenUsingDefaultApp on a normalised path.
bool OpenFile(const std::string &file, const std::string &extensionText)
{
    const char *extension = extensionText.c_str();
    EString own;
    own.SplitPath(file.c_str(), 0, 0, 1);
    const bool extensionGiven = extension && *extension;

    EString command;
    EString error;
    bool terminal = false;
    bool found = LookupCommand(extensionGiven ? extension : own.c_str(), command, error, terminal);
    if (!found && extensionGiven) {
        error.Assign("");
        found = LookupCommand(own.c_str(), command, error, terminal);
    }
    if (!found) {
        LogError(kSourceFile, __LINE__, error.c_str());
        OpenWithShell(file);
        return false;
    }
    // A program that runs in a terminal (a text editor such as vi) cannot be started from here:
    // we have no terminal to give it, and ours is not its to take. The desktop's own opener starts
    // it in the user's terminal emulator where there is one.
    if (terminal) {
        LogError(kSourceFile, __LINE__,
                 std::string("OpenUsingDefaultApp () : the registered program runs in a terminal: ") +
                     command.c_str());
        OpenWithShell(file);
        return false;
    }

    std::string program;
    std::vector<std::string> args;
    std::string why;
    if (platform::ExpandDesktopCommand(FileCodeForPercentOne(command.c_str()), file, program, args) &&
        platform::Launcher().Start(program, args, &why))
        return true;
    if (why.empty())
        why = std::string("no program in the registered command: ") + command.c_str();
    LogError(kSourceFile, __LINE__, "OpenUsingDefaultApp () : " + why);
    OpenWithShell(file);
    return false;
}

// The openings asked for in the background, done one after another on a thread of their own until
// the exit stops it for good.
class BackgroundOpenings
{
  public:
    void Add(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit)
            return; // the program is ending
        m_jobs.push_back(std::move(job));
        if (!m_running) {
            m_running = true;
            m_thread = std::thread([this] { Loop(); });
        }
        m_changed.notify_all();
    }

    bool WaitUntilDone(int waitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                                  [this] { return m_jobs.empty() && !m_busy; });
    }

    // Never waits for the opening under way: it may be waiting for the desktop's query, which takes
    // seconds on a loaded machine. An idle thread is joined (it ends at once); a busy one is left to
    // end with the process. False when one was busy.
    bool Stop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_quit = true;
        m_jobs.clear();
        m_changed.notify_all();
        const bool busy = m_busy;
        std::thread thread = std::move(m_thread);
        lock.unlock();
        if (thread.joinable()) {
            if (busy)
                thread.detach();
            else
                thread.join();
        }
        return !busy;
    }

  private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
            if (m_quit)
                break;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
            lock.unlock();
            job();
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
        m_running = false;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    std::thread m_thread;
    bool m_running = false;
    bool m_busy = false;
    bool m_quit = false;
};

BackgroundOpenings &Openings()
{
    // Never destroyed: StopOpeningFiles ends its thread at the exit.
    static BackgroundOpenings *openings = new BackgroundOpenings;
    return *openings;
}

} // namespace

bool OpenUsingDefaultApp(const char *path, const char *extension)
{
    return OpenFile(NormalizedPath(path), extension ? extension : "");
}

void OpenUsingDefaultAppInBackground(const char *path, const char *extension)
{
    Openings().Add([file = NormalizedPath(path), ext = std::string(extension ? extension : "")] {
        OpenFile(file, ext);
    });
}

bool WaitForBackgroundOpenings(int waitMs)
{
    return Openings().WaitUntilDone(waitMs);
}

bool StopOpeningFiles()
{
    const bool ended = Openings().Stop();
    platform::StopWatchingPrograms();
    return ended;
}
