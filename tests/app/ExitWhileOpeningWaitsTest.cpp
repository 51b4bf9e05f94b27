// File > Exit while an opening of a file waits for the desktop (its query of the registered
// application takes seconds on a loaded machine): the process ends without waiting for the opening,
// so that a start right after it is not refused as a second instance. Only visible from outside: the
// program runs as a child process, and the desktop's query is a script of the test's own that keeps
// the opening waiting until the test ends.
#include "AppTestFixture.h"
#include "ExitChild.h"
#include "platform/Sync.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace vantelis::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class ExitWhileOpeningWaitsTest : public AppStartupFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::FileExists(ExitChildPath())) << "build the vantelis_exit_child target first";
        SeedDataFolder();
        // The manual that the toolbar's Manual button opens.
        WriteFileBytes(DataFile("Nimbrel-1.0_Manual.pdf"), "%PDF-1.4\n");
        // The desktop knows the file's type, and its query of the application for it is asked and
        // then waits (for two minutes at most, so that nothing of the test outlives it for long).
        for (const char *folder : {"bin", "data/mime", "none", "config"})
            std::filesystem::create_directories(m_desk.file(folder));
        WriteFileBytes(m_desk.file("data/mime/globs2"), "50:application/pdf:*.pdf\n");
        const std::string query = m_desk.file("bin/xdg-mime");
        WriteFileBytes(
            query, "#!/bin/sh\n"
                   "here=\"$(dirname \"$0\")\"\n"
                   "echo $$ > \"$here/asked.tmp\" && mv \"$here/asked.tmp\" \"$here/asked\"\n"
                   "n=0; while [ ! -e \"$here/go\" ] && [ $n -lt 2400 ]; do n=$((n+1)); sleep 0.05; done\n"
                   "exit 0\n");
        ASSERT_EQ(::chmod(query.c_str(), 0755), 0);
    }
    // The desktop's query ends before its folder goes (a zombie counts as ended: it may have no
    // parent that waits for it).
    void TearDown() override
    {
        WriteFileBytes(m_desk.file("bin/go"), "");
        const pid_t query = std::atoi(ReadFileBytes(m_desk.file("bin/asked")).c_str());
        auto running = [query] {
            std::ifstream stat("/proc/" + std::to_string(query) + "/stat");
            std::string pid, name, state;
            return stat >> pid >> name >> state && state != "Z";
        };
        for (int i = 0; query > 0 && i < 1000 && running(); ++i)
            platform::SleepMs(10);
    }

    std::vector<std::string> Environment() const
    {
        return {"VANTELIS_DOCUMENTS=" + m_documents.str(),
                "XDG_RUNTIME_DIR=" + m_runtime.str(),
                "QT_QPA_PLATFORM=offscreen",
                "HOME=" + m_desk.str(),
                "XDG_CONFIG_HOME=" + m_desk.file("config"),
                "XDG_DATA_HOME=" + m_desk.file("data"),
                "XDG_DATA_DIRS=" + m_desk.file("none"),
                "PATH=" + m_desk.file("bin") + ":" + std::getenv("PATH"),
                "VANTELIS_EXIT_CHILD_OPENING=" + m_desk.file("bin/asked")};
    }

    TempDir m_desk;
};

TEST_F(ExitWhileOpeningWaitsTest, FileExitWhileTheDesktopIsAskedEndsTheProcessAndTheNextStartWorks)
{
    // Once File > Exit is chosen, the process has a few seconds to end: the exit waits for no
    // opening, only for the program's own threads. (It used to wait five seconds for the opening.)
    const Ended ended = RunExitChild(Environment(), std::chrono::seconds(120), std::chrono::seconds(4));
    EXPECT_THAT(ended.output, HasSubstr("exit-child: pressing Manual"));
    ASSERT_THAT(ended.output, HasSubstr(kExitChosen));
    EXPECT_TRUE(ended.inTime) << "the process went on after File > Exit:\n" << ended.output;
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    // Nothing waited for the desktop's query: it is still asked.
    const pid_t query = std::atoi(ReadFileBytes(m_desk.file("bin/asked")).c_str());
    ASSERT_GT(query, 0);
    EXPECT_EQ(::kill(query, 0), 0) << "the desktop's query has ended";

    // A start right after it is not refused: the instance lock went with the process.
    EXPECT_TRUE(Start());
    EXPECT_THAT(MessageTexts(), Not(Contains(HasSubstr("Another instance"))));
}

} // namespace
} // namespace vantelis::test
