// Result sets through kills, failures and links: after any of them each set is the earlier one or
// the new one, whole, and nothing is written outside the result folder.
#include "platform/Files.h"
#include "support/EndedProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using vantelis::test::ReadFileBytes;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

namespace {

// Every entry of folder (hidden ones too): a file with its bytes, a link with its target, a folder.
std::map<std::string, std::string> Entries(const std::string &folder)
{
    std::map<std::string, std::string> seen;
    for (const DirEntry &entry : ListFolder(folder)) {
        const std::string path = folder + "/" + entry.name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            seen[entry.name] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(info.st_mode)) {
            seen[entry.name] = "<folder>";
        } else {
            seen[entry.name] = ReadFileBytes(path);
        }
    }
    return seen;
}

// The set every test publishes: two earlier images, a link as the report and a new name.
struct SetFolder
{
    TempDir dir;
    TempDir outside;
    const std::vector<std::string> names{"r.png", "r.small.png", "r.txt", "r.csv"};

    SetFolder()
    {
        WriteFileBytes(dir.file("r.png"), "earlier image");
        WriteFileBytes(dir.file("r.small.png"), "earlier small image");
        WriteFileBytes(outside.file("notes.txt"), "a user's notes");
        EXPECT_EQ(::symlink(outside.file("notes.txt").c_str(), dir.file("r.txt").c_str()), 0);
    }
    std::map<std::string, std::string> Earlier() const
    {
        return {{"r.png", "earlier image"},
                {"r.small.png", "earlier small image"},
                {"r.txt", "-> " + outside.file("notes.txt")}};
    }
    std::map<std::string, std::string> New() const
    {
        std::map<std::string, std::string> files;
        for (const std::string &name : names)
            files[name] = "new " + name;
        return files;
    }
    bool Publish(std::string *error = nullptr) const
    {
        ResultSet set;
        for (const std::string &name : names)
            if (!set.Add(dir.file(name), "new " + name, error))
                return false;
        return set.Publish(error);
    }
};

std::map<std::string, std::string> With(std::map<std::string, std::string> files, const std::string &name,
                                        const std::string &bytes)
{
    files[name] = bytes;
    return files;
}

} // namespace

// The state a run killed after its first rename left: the new image in place, the earlier one
// kept aside, the others still staged, and the set's journal. The next write in the folder, of
// any name, completes the set; it never deletes the earlier image while the set is half.
TEST(ResultSetOnDisk, AHalfPublishedSetLeftByAKilledRunIsCompletedByTheNextWrite)
{
    SetFolder f;
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string suffix = std::to_string(gone) + "_7";
    WriteFileBytes(f.dir.file("." + suffix + ".publishing"),
                   std::string("r.png\0r.small.png\0r.txt\0r.csv\0", 30));
    ASSERT_EQ(::rename(f.dir.file("r.png").c_str(), f.dir.file(".r.png.was" + suffix).c_str()), 0);
    WriteFileBytes(f.dir.file("r.png"), "new r.png");
    for (const std::string name : {"r.small.png", "r.txt", "r.csv"})
        WriteFileBytes(f.dir.file("." + name + ".tmp" + suffix), "new " + name);

    std::string error;
    ASSERT_TRUE(ReplaceResultFile(f.dir.file("other.txt"), "other", &error)) << error;
    EXPECT_EQ(Entries(f.dir.str()), With(f.New(), "other.txt", "other"));
    EXPECT_EQ(ReadFileBytes(f.outside.file("notes.txt")), "a user's notes");
}

// A run killed at any step of its publish: the next write in the folder completes the set, or,
// when one of its files cannot be put in place (here a folder took a new file's name meanwhile),
// puts every earlier file back byte for byte, the link as a link. Also on a file system that
// cannot link a second name to a file. Nothing of the set is left under a hidden name.
TEST(ResultSetOnDisk, AKillAtAnyStepOfAPublishLeavesTheEarlierOrTheNewSetWhole)
{
    for (bool withoutLinks : {false, true}) {
        for (bool blocked : {false, true}) {
            int killed = 0, putBack = 0;
            for (unsigned step = 1;; ++step) {
                SCOPED_TRACE(std::string(withoutLinks ? "without links" : "with links") +
                             (blocked ? ", blocked" : "") + ", killed at step " + std::to_string(step));
                ASSERT_LT(step, 40u) << "the publish never ends";
                SetFolder f;
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    SimulateFileSystemWithoutLinks(withoutLinks);
                    KillPublishingAt(step);
                    ::_exit(f.Publish() ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                if (WIFEXITED(status)) {
                    // Past the last step: the set was published whole.
                    ASSERT_EQ(WEXITSTATUS(status), 0);
                    EXPECT_EQ(Entries(f.dir.str()), f.New());
                    break;
                }
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                ++killed;
                const bool csvTaken = Entries(f.dir.str()).count("r.csv") > 0;
                if (blocked && !csvTaken) {
                    ASSERT_TRUE(MakeFolder(f.dir.file("r.csv")));
                }
                std::string error;
                ASSERT_TRUE(ReplaceResultFile(f.dir.file("other.txt"), "other", &error)) << error;
                std::map<std::string, std::string> seen = Entries(f.dir.str());
                EXPECT_EQ(seen.erase("other.txt"), 1u);
                if (blocked && !csvTaken) {
                    ++putBack;
                    EXPECT_EQ(seen, With(f.Earlier(), "r.csv", "<folder>"));
                } else {
                    EXPECT_EQ(seen, f.New());
                }
                EXPECT_EQ(ReadFileBytes(f.outside.file("notes.txt")), "a user's notes");
            }
            // The journal, each earlier file kept aside, each file put in place, each kept one removed.
            EXPECT_GE(killed, 1 + 3 + 4);
            if (blocked) {
                EXPECT_GE(putBack, 4);
            }
        }
    }
}

// A rename that fails part-way puts back what the set changed, also where the file system cannot
// link a second name to a file and the earlier files are moved aside instead.
TEST(ResultSetOnDisk, AFailedRenameChangesNoFileWithOrWithoutLinks)
{
    for (bool withoutLinks : {false, true}) {
        for (unsigned failing : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(withoutLinks ? "without links" : "with links") + ", failing at " +
                         std::to_string(failing));
            SetFolder f;
            SimulateFileSystemWithoutLinks(withoutLinks);
            FailNextReplaceAt(ReplaceFailurePoint::Rename, failing);
            std::string error;
            EXPECT_FALSE(f.Publish(&error));
            FailNextReplaceAt(ReplaceFailurePoint::None);
            SimulateFileSystemWithoutLinks(false);
            EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
            EXPECT_EQ(Entries(f.dir.str()), f.Earlier());
            EXPECT_EQ(ReadFileBytes(f.outside.file("notes.txt")), "a user's notes");
        }
    }
}

// A result folder that is a symbolic link, or no folder, is refused by name before anything is
// written; the folders above it are the user's and are followed.
TEST(ResultFolder, ALinkOrANonFolderAsTheResultFolderIsRefusedAndNothingIsWritten)
{
    TempDir dir;
    TempDir elsewhere;
    WriteFileBytes(elsewhere.file("run1.txt"), "a user's notes");
    ASSERT_EQ(::symlink(elsewhere.str().c_str(), dir.file("Fractionation").c_str()), 0);
    WriteFileBytes(dir.file("File"), "a file");
    ASSERT_EQ(::mkfifo(dir.file("Fifo").c_str(), 0600), 0);
    const struct
    {
        const char *folder;
        const char *kind;
    } cases[] = {{"Fractionation", "a symbolic link"}, {"File", "a file"}, {"Fifo", "a FIFO"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = dir.file(c.folder);
        const std::string path = folder + "/run1.txt";
        const std::string expected = "ReplaceResultFile() : cannot write '" + path + "': '" + folder +
                                     "' is " + c.kind + ", not a folder";
        std::string error;
        WriteFailure failure = WriteFailure::None;
        EXPECT_FALSE(ReplaceResultFile(path, "report", &error, &failure));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(failure, WriteFailure::CannotCreate);
        ResultSet set;
        error.clear();
        EXPECT_FALSE(set.Add(path, "report", &error));
        EXPECT_EQ(error, expected);
        std::string writerPath;
        error.clear();
        EXPECT_FALSE(set.AddByWriter(folder + "/run1.avi", writerPath, &error));
        EXPECT_NE(error.find("' is " + std::string(c.kind) + ", not a folder"), std::string::npos) << error;
        EXPECT_EQ(set.Size(), 0u);
    }
    EXPECT_EQ(Entries(elsewhere.str()), (std::map<std::string, std::string>{{"run1.txt", "a user's notes"}}));

    // A link among the folders above the result folder is followed.
    ASSERT_TRUE(MakeFolder(elsewhere.file("Montage")));
    std::string error;
    EXPECT_TRUE(ReplaceResultFile(dir.file("Fractionation/Montage/m.png"), "image", &error)) << error;
    EXPECT_EQ(ReadFileBytes(elsewhere.file("Montage/m.png")), "image");
}

// Making a result folder: missing levels are made, and a level that is a link or no folder is
// refused by name, with nothing made through it.
TEST(ResultFolder, MakingOneRefusesALinkOrANonFolderAtAnyLevel)
{
    TempDir dir;
    TempDir elsewhere;
    std::string why;
    EXPECT_TRUE(MakeResultFolder(dir.str(), "Results/Fractionation", &why)) << why;
    EXPECT_TRUE(FolderExists(dir.file("Results/Fractionation")));
    EXPECT_TRUE(MakeResultFolder(dir.str(), "Results/Fractionation", &why)) << why;

    ASSERT_EQ(::symlink(elsewhere.str().c_str(), dir.file("Video").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.file("missing").c_str(), dir.file("Montage").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.str().c_str(), dir.file("Results/Linked").c_str()), 0);
    WriteFileBytes(dir.file("Plain"), "a file");
    const struct
    {
        const char *sub;
        const char *refused;
        const char *kind;
    } cases[] = {
        {"Video", "Video", "a symbolic link"},
        {"Montage", "Montage", "a symbolic link"},
        {"Results/Linked/Deeper", "Results/Linked", "a symbolic link"},
        {"Plain", "Plain", "a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sub);
        why.clear();
        EXPECT_FALSE(MakeResultFolder(dir.str(), c.sub, &why));
        EXPECT_EQ(why, "'" + dir.file(c.refused) + "' is " + c.kind + ", not a folder");
    }
    EXPECT_TRUE(Entries(elsewhere.str()).empty());
}

// In a folder others can write, another user may lay out what looks like a half-published set of
// ours: their files are never put in place over ours on their behalf.
TEST(ResultSetOnDisk, ASetMadeUpByAnotherUserIsNeverCompletedOnTheirBehalf)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another owner need root here";
    const uid_t other = 47123;
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string suffix = std::to_string(gone) + "_9";
    for (bool journalTheirs : {true, false}) {
        SCOPED_TRACE(journalTheirs ? "their journal" : "their new files");
        TempDir dir;
        WriteFileBytes(dir.file("r.png"), "our image");
        const std::string journal = dir.file("." + suffix + ".publishing");
        const std::string temp = dir.file(".r.png.tmp" + suffix);
        WriteFileBytes(journal, std::string("r.png\0", 6));
        WriteFileBytes(temp, "their image");
        ASSERT_EQ(::chown(journalTheirs ? journal.c_str() : temp.c_str(), other, other), 0);
        const std::map<std::string, std::string> before = Entries(dir.str());
        std::string error;
        ASSERT_TRUE(ReplaceResultFile(dir.file("other.txt"), "other", &error)) << error;
        EXPECT_EQ(Entries(dir.str()), With(before, "other.txt", "other"));
    }
}
