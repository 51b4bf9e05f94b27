// A headless run that meets a result set of the user's own it must leave as it is (another user
// moved or replaced its journal, in a folder without the sticky bit) says so on standard error, in
// one line, as it says its other failures, and ends well with its own result.
#include "ExperimentTestSupport.h"
#include "experiment/HeadlessAnalysis.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "support/OtherUser.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using vantelis::test::ReadFileBytes;
using vantelis::test::WriteFileBytes;

// Adds nothing to ExperimentTest; it gives the tests below their own suite name.
class OwnSetLeftTest : public ExperimentTest
{
};

// Publishes {a.png, b.png} into folder in a child killed once a.png is in place; true when it was.
bool KilledHalfWay(const std::string &folder)
{
    // The kill must end only a child, so the half-published set and its journal stay on disk for
    // the test to work on.
    const pid_t child = ::fork();
    if (child == 0) {
        platform::SetResultSetNotes([](const std::string &) {});
        // Once a.png already holds its new contents, the child kills itself before b.png is
        // replaced, leaving the set half done.
        platform::SetPublishingHook([&](unsigned) {
            if (ReadFileBytes(folder + "/a.png") == "new a.png")
                ::raise(SIGKILL);
        });
        platform::ResultSet set;
        set.Add(folder + "/a.png", "new a.png");
        set.Add(folder + "/b.png", "new b.png");
        // If Publish finished without the hook firing, the child exits normally and KilledHalfWay
        // returns false.
        set.Publish();
        ::_exit(0);
    }
    int status = 0;
    // True only when the fork succeeded, waitpid reaped this child, and the child ended by a
    // signal rather than by exiting.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

} // namespace

TEST_F(OwnSetLeftTest, AHeadlessRunSaysOnStandardErrorThatASetOfTheUsersOwnIsLeft)
{
    // Placing a file owned by another user needs rights the process may lack, so the test is
    // skipped with the reason given.
    if (const std::string reason = vantelis::test::CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    const vantelis::test::SyntheticExperimentTruth truth =
        vantelis::test::WriteSyntheticExperiment(m_dir.file("generated"), ClearFlowParams());
    theApp.m_data_directory = truth.data_folder;
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "its journal replaced by another user's file" : "its journal moved away");
        const std::string experiment = m_dir.file(replaced ? "replaced" : "moved");
        fs::copy(truth.folder, experiment, fs::copy_options::recursive);
        const std::string montage = experiment + "/Montage";
        fs::create_directories(montage);
        // World-writable without the sticky bit, so another user could move or replace the journal
        // in this folder.
        ASSERT_EQ(::chmod(montage.c_str(), 0777), 0);
        WriteFileBytes(montage + "/a.png", "earlier a.png");
        WriteFileBytes(montage + "/b.png", "earlier b.png");
        ASSERT_TRUE(KilledHalfWay(montage));
        std::string journal;
        // When several journals match, the last one listed is the one used.
        for (const platform::DirEntry &entry : platform::ListFolder(montage, "*.publishing"))
            journal = montage + "/" + entry.name;
        ASSERT_FALSE(journal.empty());
        // Moving the journal out of the folder is the whole of the "moved" case; the "replaced"
        // case then puts a new file at its name.
        ASSERT_EQ(
            ::rename(journal.c_str(), m_dir.file(replaced ? "kept-journal-1" : "kept-journal-2").c_str()), 0);
        if (replaced) {
            WriteFileBytes(journal, "another user's file");
            // The replacing file belongs to the second free user id, and the expected message
            // names that id.
            ASSERT_EQ(::chown(journal.c_str(), users.second, users.second), 0);
        }

        std::string error;
        ::testing::internal::CaptureStderr();
        const bool ok =
            RunHeadlessExperimentAnalysis(kAnalysisMontage, experiment, false, false, "m1", error);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << error;
        EXPECT_THAT(said,
                    HasSubstr("Cannot finish what an interrupted earlier run left in '" + montage + "': " +
                              (replaced ? "a file of user id " + std::to_string(users.second) +
                                              "'s stands at the name of the record of its files"
                                        : std::string("the record of its files was moved away or removed")) +
                              "; its files stay as they are (the error log names them)\n"));
        // a.png keeps its new contents and b.png its earlier ones: the interrupted set is left as
        // the child left it.
        EXPECT_EQ(ReadFileBytes(montage + "/a.png"), "new a.png");
        EXPECT_EQ(ReadFileBytes(montage + "/b.png"), "earlier b.png");
        // The run still writes its own montage next to the set it left alone.
        EXPECT_TRUE(fs::exists(montage + "/m1.png"));
    }
}
