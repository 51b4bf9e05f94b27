// A fractionation report that cannot be written: the command line's -f says so once, in its fixed
// words, with the reason the system gave, on standard error and in the error log alike.
#include "ExperimentTestSupport.h"
#include "app/AppTestFixture.h"
#include "app/ExperimentServices.h"
#include "experiment/ExperimentAnalysisServices.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const vantelis::test::SyntheticExperimentTruth &ReportExperiment()
{
    static vantelis::test::TempDir dir;
    static const vantelis::test::SyntheticExperimentTruth truth =
        vantelis::test::WriteSyntheticExperiment(dir.str() + "/a", ClearFlowParams());
    return truth;
}

// How often text holds part.
size_t Count(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The program started with a command line, in this process, with the experiment analyses installed
// as the headless run installs them.
class ReportWriteFailureTest : public vantelis::test::AppStartupFixture
{
  protected:
    ReportWriteFailureTest()
    {
        SeedDataFolder();
        // The analysis reads its meniscus and split-line templates from the data folder.
        m_oldData = theApp.m_data_directory;
        theApp.m_data_directory = ReportExperiment().data_folder;
        InstallExperimentServices(std::make_shared<ExperimentAnalysisServices>());
    }
    ~ReportWriteFailureTest() override
    {
        platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);
        theApp.m_data_directory = m_oldData;
    }

    // A copy of the experiment without results.
    std::string CopyOfExperiment(const std::string &name)
    {
        const std::string folder = m_documents.file(name);
        fs::copy(ReportExperiment().folder, folder, fs::copy_options::recursive);
        fs::remove_all(folder + "/Fractionation");
        fs::remove_all(folder + "/Montage");
        return folder;
    }

    // vantelis -f folder false false run1; false when the start failed, with what it printed.
    bool StartFractionation(const std::string &folder, std::string &printed)
    {
        m_app.reset();
        ::testing::internal::CaptureStderr();
        const bool ok = Start({"-f", folder, "false", "false", "run1"});
        printed = ::testing::internal::GetCapturedStderr();
        return ok;
    }

    std::string m_oldData;
};

TEST_F(ReportWriteFailureTest, TheCommandLineSaysOnceThatTheReportCouldNotBeWrittenAndWhy)
{
    // A first run stores the detected channel position and writes the three files; the runs below
    // write only their set, whose third file is the report.
    const std::string folder = CopyOfExperiment("e");
    std::string printed;
    ASSERT_TRUE(StartFractionation(folder, printed)) << printed;
    const std::string report = folder + "/Fractionation/run1.txt";
    const std::string earlier = vantelis::test::ReadFileBytes(report);
    ASSERT_FALSE(earlier.empty());
    const struct
    {
        const char *label;
        platform::ReplaceFailurePoint point; // None: a folder stands at the report's name
        std::string reason;                  // what the reason in brackets ends with
    } cases[] = {
        {"a flush that fails", platform::ReplaceFailurePoint::Flush, platform::ErrnoText(EIO) + ")"},
        {"a rename that fails", platform::ReplaceFailurePoint::Rename, platform::ErrnoText(EIO) + ")"},
        {"a folder at its name", platform::ReplaceFailurePoint::None, "(is a folder)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.point == platform::ReplaceFailurePoint::None) {
            fs::remove(report);
            fs::create_directories(report);
        } else {
            platform::FailNextReplaceAt(c.point, 2);
        }
        const std::string logBefore = ErrorLogText();
        EXPECT_FALSE(StartFractionation(folder, printed));
        platform::FailNextReplaceAt(platform::ReplaceFailurePoint::None);

        const std::string fixed = "Unable to write file: " + report + " (";
        EXPECT_THAT(printed, StartsWith(fixed));
        EXPECT_THAT(printed, HasSubstr(c.reason + "\n"));
        EXPECT_EQ(Count(printed, "Unable to write file: "), 1u) << printed;
        EXPECT_EQ(Count(printed, "\n"), 1u) << printed;
        const std::string logged = ErrorLogText().substr(logBefore.size());
        EXPECT_EQ(Count(logged, fixed), 1u) << logged;
        EXPECT_THAT(logged, HasSubstr(c.reason + "\r\n"));
        if (c.point != platform::ReplaceFailurePoint::None) {
            EXPECT_EQ(vantelis::test::ReadFileBytes(report), earlier) << "the earlier report stays";
        }
    }
}

} // namespace
