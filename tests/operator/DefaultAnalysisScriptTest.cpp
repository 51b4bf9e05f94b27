// The shipped operator scripts: every one loads on the operator-screen handle in analysis mode, and
// the guided analysis runs end to end on a generated experiment without a window.
#include "DefaultAnalysisScriptRun.h"

#include "operator/CustomerUITicker.h"
#include "script/Script.h"
#include "support/SourcePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace vantelis::test {
namespace {

class DefaultAnalysisScriptTest : public ::testing::Test
{
  protected:
    TempDir m_dir;
    ScopedFakeUi m_ui;
};

TEST_F(DefaultAnalysisScriptTest, EveryShippedScriptLoadsOnTheOperatorHandleInAnalysisMode)
{
    GuidedRunEnvironment environment(m_dir.file("data"));
    std::vector<std::string> scripts;
    for (const auto &entry : fs::recursive_directory_iterator(vantelis::test::SourceDir() + "/res/program"))
        if (entry.is_regular_file() && entry.path().extension() == ".scr")
            scripts.push_back(entry.path().string());
    ASSERT_FALSE(scripts.empty());
    EXPECT_NE(std::find(scripts.begin(), scripts.end(),
                        ShippedCustomerUIFolder() + "/Scripts/DefaultAnalysisUI.scr"),
              scripts.end());
    for (const std::string &path : scripts) {
        Script instance(SCRIPT_HANDLE_CUSTOMER_UI);
        FILE *file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr) << path;
        EString error;
        EXPECT_TRUE(LoadScript(instance.m_main, instance, file, path.c_str(), 0, error, false))
            << path << ": " << error.c_str();
        std::fclose(file);
    }
}

TEST_F(DefaultAnalysisScriptTest, GuidedAnalysisReachesTheReportAndBadChoicesAreAskedAgain)
{
    const SyntheticExperimentParams params = GuidedRunExperimentParams();
    const SyntheticExperimentTruth t = WriteSyntheticExperiment(m_dir.file("root"), params);
    GuidedRunEnvironment environment(t.data_folder);
    // The screen's timers tick as the window would tick them (banners, the script watch).
    CustomerUITicker ticker(theCustomerUI());
    GuidedRunDriver run([&] { ticker.Poll(); }, [](const std::string &) {});
    RunGuidedAnalysis(run, t, params, m_dir.file("scratch"));
    // No failure ended the run: nothing was shown in a message box.
    for (const FakeUi::Message &m : m_ui->Messages())
        ADD_FAILURE() << "message box: " << m.text;
}

// The experiment folder pasted with a blank at each end is the experiment: the checks pass, the
// analysis writes its report into the experiment, the report screen shows its montage, and the
// same report name typed again with the same padded folder is refused as taken.
TEST_F(DefaultAnalysisScriptTest, AFolderTypedWithBlanksAroundItIsTheExperiment)
{
    const char *kChoose = "Analyse a recorded experiment";
    const char *kChannels = "Fluorescence channels";
    const char *kReport = "Montage and Fractionation Report";
    const SyntheticExperimentParams params = GuidedRunExperimentParams();
    const SyntheticExperimentTruth t = WriteSyntheticExperiment(m_dir.file("root"), params);
    GuidedRunEnvironment environment(t.data_folder);
    CustomerUITicker ticker(theCustomerUI());
    GuidedRunDriver run([&] { ticker.Poll(); }, [](const std::string &) {});
    CustomerUI &screen = theCustomerUI();
    std::string error;
    ASSERT_TRUE(screen.Reload((ShippedCustomerUIFolder() + "/Scripts/DefaultAnalysisUI.scr").c_str(), error))
        << error;
    const std::string padded = " " + t.folder + " \t";

    ASSERT_TRUE(run.AtScreen(PromptForInput, kChoose));
    run.Type(1, padded);
    run.Type(2, " padded ");
    screen.OnNext();
    ASSERT_TRUE(run.AtScreen(PromptForInputChecks, kChannels)) << screen.Snapshot().messageText;
    screen.OnNext();
    ASSERT_TRUE(run.AtScreen(PromptForMontageReport, kReport, std::chrono::seconds(300)));
    const std::string analysis = t.folder + "/Analysis";
    EXPECT_TRUE(fs::exists(analysis + "/padded.txt"));
    const CustomerUIData d = screen.Snapshot();
    ASSERT_EQ(d.images.size(), 6u);
    EXPECT_EQ(fs::path(d.images[5]), fs::path(analysis + "/padded.small.png"));
    EXPECT_TRUE(fs::exists(d.images[5]));
    EXPECT_EQ(d.textLines.size(), 2u);
    EXPECT_EQ(d.textLines[1], "Report: padded.txt");

    screen.OnNext(); // "Again"
    ASSERT_TRUE(run.AtScreen(PromptForInput, kChoose));
    run.Type(1, padded);
    run.Type(2, "padded");
    screen.OnNext();
    ASSERT_TRUE(run.BannerThenScreen("A report of this name exists already. Please choose another.",
                                     PromptForInput, kChoose));
    screen.RaiseEvent("Back");
    ASSERT_TRUE(run.Until([] { return !ScriptInstanceExists(1); }));
    for (const FakeUi::Message &m : m_ui->Messages())
        ADD_FAILURE() << "message box: " << m.text;
}

TEST_F(DefaultAnalysisScriptTest, AnExperimentWithOneFluorescenceChannelOffersThatChannelAlone)
{
    for (const int channel : {1, 2}) {
        SCOPED_TRACE(channel);
        TempDir dir;
        const SyntheticExperimentParams params = GuidedRunExperimentParams();
        const SyntheticExperimentTruth t = WriteSyntheticExperiment(dir.file("root"), params);
        KeepOnlyFluorescenceChannel(t, channel);
        GuidedRunEnvironment environment(t.data_folder);
        CustomerUITicker ticker(theCustomerUI());
        GuidedRunDriver run([&] { ticker.Poll(); }, [](const std::string &) {});
        RunOneChannelAnalysis(run, t, channel);
    }
    for (const FakeUi::Message &m : m_ui->Messages())
        ADD_FAILURE() << "message box: " << m.text;
}

} // namespace
} // namespace vantelis::test
