#pragma once
// A desktop that cannot open anything: no application is registered for any file type (xdg-mime
// answers nothing), and xdg-open ends at once with the status the test gives (4 by default: the
// handler it found needs a terminal emulator that is not there). Records the files handed to
// xdg-open.
// Installed for the life of the object; any thread may open through it.
#include "platform/Process.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantelis::test {

class FailingDesktopLauncher : public platform::ProcessLauncher
{
  public:
    explicit FailingDesktopLauncher(int status) : m_status(status) {}

    bool Start(const std::string &program, const std::vector<std::string> &args, std::string *) override
    {
        Record(program, args);
        return true;
    }
    // xdg-open "ends" at once, with the status given.
    bool StartWatched(const std::string &program, const std::vector<std::string> &args,
                      std::function<void(int)> ended, std::string *) override
    {
        Record(program, args);
        if (program == "xdg-open" && ended)
            ended(m_status);
        return true;
    }
    bool Run(const std::string &program, const std::vector<std::string> &, std::string *output, int *exitCode,
             std::string *) override
    {
        if (program != "xdg-mime")
            return false;
        if (output)
            output->clear();
        if (exitCode)
            *exitCode = 0;
        return true;
    }

    // The files xdg-open was given, and every other program started.
    std::vector<std::string> DesktopOpened() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_desktop;
    }
    std::vector<std::string> OthersStarted() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_others;
    }

  private:
    void Record(const std::string &program, const std::vector<std::string> &args)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (program == "xdg-open" && args.size() == 1)
            m_desktop.push_back(args[0]);
        else
            m_others.push_back(program);
    }

    const int m_status;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_desktop;
    std::vector<std::string> m_others;
};

class ScopedFailingDesktop
{
  public:
    explicit ScopedFailingDesktop(int status = 4)
        : launcher(std::make_shared<FailingDesktopLauncher>(status)),
          m_previous(platform::SetLauncher(launcher))
    {
    }
    ~ScopedFailingDesktop() { platform::SetLauncher(m_previous); }
    ScopedFailingDesktop(const ScopedFailingDesktop &) = delete;
    ScopedFailingDesktop &operator=(const ScopedFailingDesktop &) = delete;

    FailingDesktopLauncher *operator->() const { return launcher.get(); }

    std::shared_ptr<FailingDesktopLauncher> launcher;

  private:
    std::shared_ptr<platform::ProcessLauncher> m_previous;
};

// The message a user gets for a file the desktop could not open (its opener's status 4).
inline std::string UnopenedFileMessage(const std::string &path)
{
    return "Unable to open file: " + path +
           "\nThe desktop could not open it: the application could not be started.";
}

} // namespace vantelis::test
