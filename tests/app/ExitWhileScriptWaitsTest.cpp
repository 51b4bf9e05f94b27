// File > Exit while the operator screen's guided analysis waits on its first screen: the process
// ends (a hang after main has returned is only visible from outside, so the program runs as a
// child process with a deadline) and the next start works.
#include "AppTestFixture.h"
#include "ExitChild.h"

#include <gmock/gmock.h>

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ExitWhileScriptWaitsTest : public AppStartupFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::FileExists(ExitChildPath())) << "build the vantelis_exit_child target first";
        // The settings file that starts the shipped guided analysis on the operator screen.
        SeedDataFolder();
        std::string settings = ReadFileBytes(ShippedTemplatePath());
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{"RunOnStartup=FALSE", "RunOnStartup=TRUE"},
              {"DefaultScript=DefaultCustomerUI.scr", "DefaultScript=DefaultAnalysisUI.scr"}}) {
            const size_t at = settings.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            settings.replace(at, from.size(), to);
        }
        WriteFileBytes(DataFile("Plexorin.ini"), settings);
        std::filesystem::create_directories(m_home.file("config"));
    }

    // The child's own data folder, lock folder, home and configuration home; no display.
    std::vector<std::string> Environment() const
    {
        return {"VANTELIS_DOCUMENTS=" + m_documents.str(), "XDG_RUNTIME_DIR=" + m_runtime.str(),
                "QT_QPA_PLATFORM=offscreen", "HOME=" + m_home.str(),
                "XDG_CONFIG_HOME=" + m_home.file("config")};
    }

    TempDir m_home;
};

TEST_F(ExitWhileScriptWaitsTest, FileExitOnTheGuidedAnalysisFirstScreenEndsTheProcessAndTheNextStartWorks)
{
    // Two starts in a row, each choosing File > Exit while the guided analysis waits on its first
    // screen: each process ends by itself, and the second one got past the one-instance check.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const Ended ended = RunExitChild(Environment(), std::chrono::seconds(60));
        EXPECT_THAT(ended.output, HasSubstr(kExitChosen));
        EXPECT_THAT(ended.output, Not(HasSubstr("Another instance of Vantelis is already running.")));
        ASSERT_TRUE(ended.inTime) << "the process did not end after File > Exit:\n" << ended.output;
        EXPECT_EQ(ended.exitCode, 0) << ended.output;
        // The script's thread was released from its wait and joined.
        EXPECT_THAT(ErrorLogText(), Not(HasSubstr("did not end")));
    }
}

} // namespace
} // namespace vantelis::test
