// What the headless montage says when it cannot write its results, as the user who runs it sees it:
// the step, the result file or folder it could not write and why, in a user's words.
#include "ExperimentTestSupport.h"
#include "experiment/HeadlessAnalysis.h"
#include "platform/Files.h"
#include "support/OtherUser.h"
#include "support/SyntheticExperiment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives everyone read access to path and everything under it, and entry to its folders, as
// "chmod -R go+rX" does.
void OpenToEveryone(const std::string &path)
{
    fs::permissions(
        path, fs::perms::group_read | fs::perms::others_read | fs::perms::group_exec | fs::perms::others_exec,
        fs::perm_options::add);
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(path)) {
        if (entry.is_symlink())
            continue;
        fs::perms add = fs::perms::group_read | fs::perms::others_read;
        if (entry.is_directory())
            add |= fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(entry.path(), add, fs::perm_options::add);
    }
}

} // namespace

// A user who may read an experiment but not write where its montage goes runs the headless montage
// (-m): each cause gets its one message, the montage step's prefix or the analysis folder's, then
// the file or folder and the system's reason, and the remark about real folders only where
// something other than a folder stands where the results go. No temporary's name, no routine's.
TEST_F(ExperimentTest, TheHeadlessMontageSaysWhichResultItCouldNotWriteAndWhy)
{
    if (const std::string reason = vantelis::test::CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    const std::string tail = "; results are written only into a real folder inside the experiment)";
    const struct
    {
        const char *name;
        std::function<void(const std::string &montage)> arrange; // as root, before the run
        bool fullDisk;
        const char *message; // <m>: the Montage folder
    } cases[] = {
        {"a result folder the user may not write", [](const std::string &m) { fs::create_directory(m); },
         false,
         "Function Create Montage: cannot write <m>/run1.png: cannot create a file in '<m>': Permission "
         "denied"},
        {"an experiment the user may not write, without its result folder", nullptr, false,
         "Unable to create analysis directory: <m> (cannot create '<m>': Permission denied)"},
        {"a result file the user may not replace",
         [&](const std::string &m) {
             fs::create_directory(m);
             ASSERT_EQ(::chown(m.c_str(), users.second, users.second), 0);
             vantelis::test::WriteFileBytes(m + "/run1.png", "an earlier montage");
             ::chmod((m + "/run1.png").c_str(), 0444);
         },
         false,
         "Function Create Montage: cannot write <m>/run1.png: cannot open '<m>/run1.png' for writing: its "
         "mode "
         "or owner does not allow it"},
        {"a full disk",
         [&](const std::string &m) {
             fs::create_directory(m);
             ASSERT_EQ(::chown(m.c_str(), users.second, users.second), 0);
         },
         true, "Function Create Montage: cannot write <m>/run1.png: No space left on device"},
        {"a link at the result folder", [](const std::string &m) { fs::create_directory_symlink("/tmp", m); },
         false, "Unable to create analysis directory: <m> ('<m>' is a symbolic link, not a folder<tail>"},
        {"a file at the result folder's name",
         [](const std::string &m) { vantelis::test::WriteFileBytes(m, "a file"); }, false,
         "Unable to create analysis directory: <m> ('<m>' is a file, not a folder<tail>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vantelis::test::TempDir dir;
        vantelis::test::SyntheticExperimentParams params = ClearFlowParams();
        params.unpumped_frames = 2;
        params.pumped_frames = 6;
        const vantelis::test::SyntheticExperimentTruth truth =
            vantelis::test::WriteSyntheticExperiment(dir.str() + "/a", params);
        OpenToEveryone(dir.str());
        const std::string montage = truth.folder + "/Montage";
        if (c.arrange)
            c.arrange(montage);
        theApp.m_data_directory = truth.data_folder;

        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t child = vantelis::test::StartAsUser(users.second, users.second, [&] {
            ::close(out[0]);
            if (c.fullDisk)
                platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Write);
            std::string error;
            const bool ok =
                RunHeadlessExperimentAnalysis(kAnalysisMontage, truth.folder, false, false, "run1", error);
            const bool told =
                ::write(out[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
            return ok ? 2 : told ? 0 : 1;
        });
        ::close(out[1]);
        std::string message;
        char buffer[4096];
        for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, static_cast<size_t>(got));
        ::close(out[0]);
        EXPECT_EQ(vantelis::test::ChildStatusWithin(child, std::chrono::seconds(120)), 0)
            << "2: the montage was written";

        std::string expected = c.message;
        for (const auto &[key, value] :
             {std::pair<std::string, std::string>{"<tail>", tail}, {"<m>", montage}})
            for (size_t at; (at = expected.find(key)) != std::string::npos;)
                expected.replace(at, key.size(), value);
        EXPECT_EQ(message, expected);
    }
}
