// The program's exit while the operator script waits on the operator screen: every waiting command
// is released by the exit itself (the screen's ticks that would release it no longer run then), the
// run executes no further line, and its thread is joined well within the exit's join time.
#include "DefaultAnalysisScriptRun.h"

#include "operator/CustomerUI.h"
#include "script/ScriptRuntime.h"
#include "support/ServiceFakes.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantelis::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ExitReleasesOperatorWaitsTest : public ::testing::Test
{
  protected:
    // Waits up to 10 s for the operator script to wait for the operator event.
    static bool ScriptWaitsForTheOperator()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (theCustomerUI().EventWaiters() == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    TempDir m_dir;
    GuidedRunEnvironment m_environment{m_dir.file("data")};
};

TEST_F(ExitReleasesOperatorWaitsTest, ExitReleasesEveryKindOfOperatorScreenWait)
{
    const struct
    {
        const char *line;
        int32_t state;
    } waits[] = {
        {"CustomerUI_Login(r);", Login},
        {"CustomerUI_SelectAction(r);", SelectAction},
        {"CustomerUI_PromptInsertFlowcell(r);", PromptInsertFlowcell},
        {"CustomerUI_PipetteSample(r);", PipetteSample},
        {"CustomerUI_SampleBeingCollected(r);", SampleBeingCollected},
        {"CustomerUI_ShowVideo(r);", ShowVideo},
        {"CustomerUI_PromptForInput(r);", PromptForInput},
        {"CustomerUI_PromptForInputFilename(r);", PromptForFilename},
        {"CustomerUI_PromptForInputChecks(r);", PromptForInputChecks},
        {"CustomerUI_PromptInfo(r);", PromptInfo},
        {"CustomerUI_FluoChannelCheck(\"Green\", \"g.png\", \"Red\", \"r.png\", r, m1, m2);",
         PromptForImageChecks},
        {"CustomerUI_FusedImageCheck(\"grey.png\", \"g.png\", \"r.png\", r);",
         PromptForFusedImageVerification},
        {"CustomerUI_PromptForMontageAndFractionationReport(\"folder\", \"out\", 2, 0.4, 0.6, r);",
         PromptForMontageReport},
    };
    for (const auto &wait : waits) {
        SCOPED_TRACE(wait.line);
        GuidedRunEnvironment::ResetScreen();
        const std::string path = m_dir.file("wait.scr");
        WriteFileBytes(path, std::string("STRING r;\nint m1 = 1;\nint m2 = 1;\n") + wait.line +
                                 "\nCustomerUI_SetTitle(\"after the wait\");\n");
        EString error;
        ASSERT_TRUE(Script::RunScript(SCRIPT_HANDLE_CUSTOMER_UI, path.c_str(), error)) << error.c_str();
        ASSERT_TRUE(ScriptWaitsForTheOperator());
        EXPECT_EQ(theCustomerUI().State(), wait.state);

        // Nothing on the user-interface thread ticks: only the exit can release the wait.
        const auto start = std::chrono::steady_clock::now();
        const bool joined = ShutdownScriptRuntime();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(joined);
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_EQ(theCustomerUI().EventWaiters(), 0);
        EXPECT_FALSE(ScriptInstanceExists(SCRIPT_HANDLE_CUSTOMER_UI));
        EXPECT_FALSE(ScriptThreadsStillRunning());
        EXPECT_NE(theCustomerUI().Snapshot().title, "after the wait");
        if (!joined) {
            // Let the left thread go, so that the next case starts from a free handle.
            theCustomerUI().SetEvent();
            for (int i = 0; i < 200 && ScriptThreadsStillRunning(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_THAT(ErrorLogText(m_dir.file("data")), Not(HasSubstr("did not end")));
}

TEST_F(ExitReleasesOperatorWaitsTest, AWaitThatBeginsAfterTheExitBeganEndsAtOnceAndTheNextRunWaitsAgain)
{
    // The exit's flag is up while a waker is called; a wait that starts then must not block.
    std::string text = "unchanged";
    std::atomic<bool> released{false};
    const uint64_t waker = AddScriptExitWaker([&] {
        released = theCustomerUI().WaitForOperatorEvent(std::chrono::seconds(2), text) ==
                   CustomerUI::EventWait::Released;
    });
    EXPECT_TRUE(ShutdownScriptRuntime());
    RemoveScriptExitWaker(waker);
    EXPECT_TRUE(released.load());
    EXPECT_EQ(text, "unchanged");

    // After the exit (tests start runs again) a wait waits for the event as before.
    EXPECT_EQ(theCustomerUI().WaitForOperatorEvent(std::chrono::milliseconds(20), text),
              CustomerUI::EventWait::TimedOut);
    theCustomerUI().RaiseEvent("Next");
    EXPECT_EQ(theCustomerUI().WaitForOperatorEvent(std::chrono::milliseconds(20), text),
              CustomerUI::EventWait::Signalled);
    EXPECT_EQ(text, "Next");
}

} // namespace
} // namespace vantelis::test
