// Every test program runs with a home and configuration folders of its own, made before main and
// removed when the program ends, so a test neither changes the user's settings (Qt's own among
// them: file-dialog history and view mode) nor is steered by them. Programs a test starts inherit
// the same folders.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TestHome
{
  public:
    TestHome()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantelis-test-home-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return; // the tests then run with the environment they were given
        m_path = pattern;
        m_owner = ::getpid();
        Set("HOME", "");
        Set("XDG_CONFIG_HOME", "/.config");
        Set("XDG_DATA_HOME", "/.local/share");
        Set("XDG_CACHE_HOME", "/.cache");
        Set("XDG_STATE_HOME", "/.local/state");
        // Qt wants its runtime folder private to the user.
        Set("XDG_RUNTIME_DIR", "/run");
        ::chmod((m_path + "/run").c_str(), 0700);
        // The single-instance locks of the programs under test, kept out of the shared /tmp.
        Set("VANTELIS_LOCK_BASE", "/lock");
        ::setenv("VANTELIS_TEST_HOME", m_path.c_str(), 1);
    }

    ~TestHome()
    {
        // A forked child that leaves through exit() must not take the parent's folders with it.
        if (m_path.empty() || ::getpid() != m_owner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

  private:
    void Set(const char *name, const char *below)
    {
        const std::string path = m_path + below;
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        ::setenv(name, path.c_str(), 1);
    }

    std::string m_path;
    pid_t m_owner = 0;
};

// Made during static initialisation, before any test or QApplication reads the environment.
const TestHome g_testHome;

} // namespace
