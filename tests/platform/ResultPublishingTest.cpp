// Result sets through kills, failures, links and a second writer: after any of them each set is
// the earlier one or the new one, whole, and nothing is written outside the result folder.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "platform/WriteLock.h"
#include "support/EndedProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace vantelis::test;
using vantelis::test::ReadFileBytes;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

namespace {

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

enum class JournalState
{
    None,
    CutShort,
    Forward,
    PuttingBack,
};

JournalState JournalIn(const std::string &folder)
{
    for (const DirEntry &entry : ListFolder(folder, "*.publishing")) {
        const std::string bytes = ReadFileBytes(folder + "/" + entry.name);
        if (bytes.size() < 4 || bytes.compare(bytes.size() - 4, 4, "end\n") != 0)
            return JournalState::CutShort;
        return bytes.find("direction B\n") != std::string::npos ? JournalState::PuttingBack
                                                                : JournalState::Forward;
    }
    return JournalState::None;
}
} // namespace

// A journal of the earlier version names only the set's files, not which way the set was going nor
// which file is new: the next run finishes it only where every step is surely the set's own (an
// earlier file kept aside goes back to an empty name, or is dropped where it is a second name of
// the file at its name; the temporaries go), and otherwise leaves it as it is and says so. A
// user's own file that such a journal names is never removed.
TEST(ResultSetOnDisk, AJournalOfTheEarlierVersionIsFinishedOnlyWhereItsFilesAreSurelyItsOwn)
{
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string suffix = std::to_string(gone) + "_7";
    const std::string journal = "." + suffix + ".publishing";
    const auto kept = [&](const std::string &name) { return "." + name + ".was" + suffix; };
    const auto temp = [&](const std::string &name) { return "." + name + ".tmp" + suffix; };
    const std::string allNames("r.png\0r.small.png\0r.txt\0r.csv\0", 30);
    const struct
    {
        const char *name;
        std::string listed;
        // Lays out what the killed run left.
        std::function<void(const SetFolder &f)> arrange;
        bool finished; // else everything stays as it was, with a note
    } cases[] = {
        {"each earlier file kept as a second name, nothing in place yet", allNames,
         [&](const SetFolder &f) {
             for (const std::string name : {"r.png", "r.small.png", "r.txt"})
                 ASSERT_EQ(::link(f.dir.file(name).c_str(), f.dir.file(kept(name)).c_str()), 0);
             for (const std::string &name : f.names)
                 WriteFileBytes(f.dir.file(temp(name)), "new " + name);
         },
         true},
        {"the earlier image moved aside, its name empty", allNames,
         [&](const SetFolder &f) {
             ASSERT_EQ(::rename(f.dir.file("r.png").c_str(), f.dir.file(kept("r.png")).c_str()), 0);
             for (const std::string &name : f.names)
                 WriteFileBytes(f.dir.file(temp(name)), "new " + name);
         },
         true},
        {"a new image in place beside the earlier one kept aside", allNames,
         [&](const SetFolder &f) {
             ASSERT_EQ(::rename(f.dir.file("r.png").c_str(), f.dir.file(kept("r.png")).c_str()), 0);
             WriteFileBytes(f.dir.file("r.png"), "new r.png");
             for (const std::string name : {"r.small.png", "r.txt", "r.csv"})
                 WriteFileBytes(f.dir.file(temp(name)), "new " + name);
         },
         false},
        {"a user's own file named by a journal whose set cannot be completed",
         std::string("notes.txt\0r.csv\0", 16),
         [&](const SetFolder &f) {
             WriteFileBytes(f.dir.file("notes.txt"), "a user's notes here");
             WriteFileBytes(f.dir.file(temp("r.csv")), "new r.csv");
             ASSERT_TRUE(MakeFolder(f.dir.file("r.csv")));
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetFolder f;
        c.arrange(f);
        WriteFileBytes(f.dir.file(journal), c.listed);
        std::map<std::string, std::string> before = Entries(f.dir.str());
        CapturedNotes notes;
        RemoveStaleTemporaries(f.dir.str());
        std::map<std::string, std::string> expected = f.Earlier();
        if (before.count("notes.txt")) {
            expected["notes.txt"] = "a user's notes here";
            expected["r.csv"] = "<folder>";
        }
        if (c.finished) {
            EXPECT_EQ(Entries(f.dir.str()), expected);
            EXPECT_TRUE(notes.Any("' (written by an earlier version) was put back"))
                << testing::PrintToString(notes.notes);
        } else {
            EXPECT_EQ(Entries(f.dir.str()), before);
            EXPECT_TRUE(notes.Any("written by an earlier version")) << testing::PrintToString(notes.notes);
            EXPECT_TRUE(notes.Any(kept("r.png")));
        }
        EXPECT_EQ(ReadFileBytes(f.outside.file("notes.txt")), "a user's notes");
    }
}

// Journals made up by hand, cut short or far too large: recovery removes no file but the new file
// a journal names by its identity, and reads no journal larger than any set needs; one it cannot
// use stays as it is, with a note naming it.
TEST(ResultSetOnDisk, ACraftedOrHugeJournalNeverCostsAUserFile)
{
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string suffix = std::to_string(gone) + "_8";
    const std::string journal = "." + suffix + ".publishing";
    const auto identity = [](const std::string &path) {
        struct stat info;
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino + 1000);
    };
    const struct
    {
        const char *name;
        std::function<std::string(const TempDir &dir)> text; // empty: a sparse file of 6 GB
        bool staysWithNote;
    } cases[] = {
        {"putting back a user's file by another file's identity",
         [&](const TempDir &dir) {
             return "vantelis result set 2\ndirection B\nfile " + identity(dir.file("notes.txt")) +
                    " - notes.txt\nend\n";
         },
         false},
        {"completing a user's file whose new file is gone",
         [&](const TempDir &dir) {
             return "vantelis result set 2\ndirection F\nfile " + identity(dir.file("notes.txt")) + " " +
                    "1:2 notes.txt\nend\n";
         },
         false},
        {"cut short",
         [](const TempDir &) { return std::string("vantelis result set 2\ndirection F\nfile 1 2 - no"); },
         false},
        {"empty", [](const TempDir &) { return std::string(); }, false},
        {"no journal of ours", [](const TempDir &) { return std::string("notes.txt\n"); }, true},
        {"names that leave the folder",
         [](const TempDir &) {
             return std::string("vantelis result set 2\ndirection B\nfile 1 2 - ../notes.txt\nend\n");
         },
         true},
        {"a sparse file of 6 GB", nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFileBytes(dir.file("notes.txt"), "a user's notes");
        const std::string journalPath = dir.file(journal);
        if (c.text) {
            WriteFileBytes(journalPath, c.text(dir));
        } else {
            const int fd = ::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, off_t(6) << 30), 0);
            ::close(fd);
        }
        CapturedNotes notes;
        RemoveStaleTemporaries(dir.str());
        EXPECT_EQ(ReadFileBytes(dir.file("notes.txt")), "a user's notes");
        struct stat info;
        EXPECT_EQ(::lstat(journalPath.c_str(), &info) == 0, c.staysWithNote);
        if (c.staysWithNote) {
            EXPECT_TRUE(notes.Any("'" + journalPath + "' is left as it is"))
                << testing::PrintToString(notes.notes);
        } else {
            EXPECT_TRUE(notes.notes.empty()) << testing::PrintToString(notes.notes);
        }
    }
}

namespace {

// What goes wrong around a publish killed part-way.
enum class Trouble
{
    None,
    FailingRename,   // the second file's rename fails: the publish puts the set back
    FolderAtNewName, // a folder holds the new file's name throughout: neither the publish nor
                     // any recovery can put it in place
    FolderAfterKill, // a folder takes the new file's name after the kill, when it was still free
};

const char *TroubleName(Trouble trouble)
{
    switch (trouble) {
    case Trouble::None:
        break;
    case Trouble::FailingRename:
        return ", a failing rename";
    case Trouble::FolderAtNewName:
        return ", a folder at the new name";
    case Trouble::FolderAfterKill:
        return ", a folder at the new name after the kill";
    }
    return "";
}

} // namespace

// Whether every earlier file of the set is still there, at its name or kept aside under the set's
// hidden name for it, or else every new file is in place.
bool EarlierFilesKept(const SetFolder &f)
{
    const std::map<std::string, std::string> seen = Entries(f.dir.str());
    bool allNew = true;
    for (const auto &[name, bytes] : f.New())
        allNew = allNew && seen.count(name) && seen.at(name) == bytes;
    if (allNew)
        return true;
    for (const auto &[name, bytes] : f.Earlier()) {
        bool found = false;
        for (const auto &[entry, held] : seen)
            found = found || (held == bytes && (entry == name || entry.rfind("." + name + ".was", 0) == 0));
        if (!found)
            return false;
    }
    return true;
}

// A run killed right before any call of its publish or of its roll-back, and each run after it
// killed in turn right after its first change of the recovery, until one ends: the last leaves the
// user's earlier set or the whole new set, never a mix, and no earlier file is ever lost on the
// way, the link kept as a link. A set that had begun to be put back is only ever put back; one
// going forward is completed once a new file of it was in view, and put back before that. Also
// on a file system that cannot link a second name to a file. Nothing of the set is left under a
// hidden name.
TEST(ResultSetOnDisk, AKillAtAnyCallOfAPublishARollBackOrARecoveryLeavesTheEarlierOrTheNewSetWhole)
{
    for (bool withoutLinks : {false, true}) {
        for (Trouble trouble :
             {Trouble::None, Trouble::FailingRename, Trouble::FolderAtNewName, Trouble::FolderAfterKill}) {
            int publishKills = 0, recoveryKills = 0, putBack = 0, completed = 0;
            // Recoveries killed in turn where the set's files move differently; a file system
            // without links differs only in how an earlier file is kept aside and put back.
            const bool chainRecoveries = !withoutLinks || trouble == Trouble::FailingRename;
            for (unsigned publishStep = 1;; ++publishStep) {
                SCOPED_TRACE(std::string(withoutLinks ? "without links" : "with links") +
                             TroubleName(trouble) + ", publish killed at " + std::to_string(publishStep));
                ASSERT_LT(publishStep, 80u) << "the publish never ends";
                SetFolder f;
                const std::map<std::string, std::string> earlier =
                    trouble == Trouble::FolderAtNewName ? With(f.Earlier(), "r.csv", "<folder>")
                                                        : f.Earlier();
                const int published = RunInChild([&] {
                    SimulateFileSystemWithoutLinks(withoutLinks);
                    if (trouble == Trouble::FailingRename)
                        FailNextReplaceAt(ReplaceFailurePoint::Rename, 1);
                    if (trouble == Trouble::FolderAtNewName) {
                        // Once every file is staged, before the publish's first call.
                        SetPublishingHook([&](unsigned step) {
                            if (step == 1)
                                MakeFolder(f.dir.file("r.csv"));
                        });
                    }
                    KillPublishingAt(publishStep);
                    return f.Publish() ? 0 : 1;
                });
                if (!Killed(published)) {
                    // Past the last call: the set was published whole, or put back whole.
                    ASSERT_TRUE(published != -1 && WIFEXITED(published));
                    const bool fails =
                        trouble == Trouble::FailingRename || trouble == Trouble::FolderAtNewName;
                    EXPECT_EQ(WEXITSTATUS(published), fails ? 1 : 0);
                    EXPECT_EQ(Entries(f.dir.str()), fails ? earlier : f.New());
                    break;
                }
                ++publishKills;
                const JournalState journal = JournalIn(f.dir.str());
                const std::map<std::string, std::string> left = Entries(f.dir.str());
                const bool csvTaken = left.count("r.csv") > 0;
                // A set going forward is completed once a new file of it is in view; before that
                // the kill came before it showed anything, and it is put back. Without a journal
                // the set was not begun, or it was finished and only its clean-up was cut short.
                bool begun = false;
                for (const auto &[name, bytes] : f.New())
                    begun = begun || (left.count(name) && left.at(name) == bytes);
                std::map<std::string, std::string> expected =
                    begun && journal != JournalState::PuttingBack ? f.New() : earlier;
                if (trouble == Trouble::FolderAfterKill && !csvTaken) {
                    ASSERT_TRUE(MakeFolder(f.dir.file("r.csv")));
                    expected = With(earlier, "r.csv", "<folder>");
                }
                if (trouble == Trouble::FolderAtNewName)
                    expected = earlier;
                EXPECT_TRUE(EarlierFilesKept(f));
                // Each recovery makes one change and is killed before its second (or before its
                // next call, where a call changed nothing: a rename that failed).
                unsigned killAt = 2;
                for (unsigned run = 0; chainRecoveries; ++run) {
                    ASSERT_LT(run, 80u) << "the recovery never ends";
                    const std::map<std::string, std::string> before = Entries(f.dir.str());
                    const int recovered = RunInChild([&] {
                        SimulateFileSystemWithoutLinks(withoutLinks);
                        KillPublishingAt(killAt);
                        RemoveStaleTemporaries(f.dir.str());
                        return 0;
                    });
                    if (!Killed(recovered))
                        break;
                    ++recoveryKills;
                    killAt = Entries(f.dir.str()) == before ? killAt + 1 : 2;
                    EXPECT_TRUE(EarlierFilesKept(f)) << "after recovery " << run;
                }
                // The next run.
                SimulateFileSystemWithoutLinks(withoutLinks);
                RemoveStaleTemporaries(f.dir.str());
                SimulateFileSystemWithoutLinks(false);
                EXPECT_EQ(Entries(f.dir.str()), expected);
                EXPECT_EQ(ReadFileBytes(f.outside.file("notes.txt")), "a user's notes");
                ++(expected == f.New() ? completed : putBack);
            }
            SCOPED_TRACE(std::string(withoutLinks ? "without links" : "with links") + TroubleName(trouble));
            // The journal, each earlier file kept aside and each file put in place.
            EXPECT_GE(publishKills, 2 + 3 + 3);
            if (chainRecoveries) {
                EXPECT_GE(recoveryKills, publishKills);
            }
            if (trouble == Trouble::None) {
                EXPECT_GE(completed, 3 + 4);
            } else {
                EXPECT_GE(putBack, 3);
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
            EXPECT_NE(error.find("cannot put it in place: Input/output error"), std::string::npos) << error;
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
        const std::string expected =
            "cannot write '" + path + "': '" + folder + "' is " + c.kind + ", not a folder";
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
        // Our journal of theirs is finished as far as its files are ours: none is; theirs stay.
        std::map<std::string, std::string> expected = With(before, "other.txt", "other");
        if (!journalTheirs)
            expected.erase("." + suffix + ".publishing");
        EXPECT_EQ(Entries(dir.str()), expected);
    }
}

// Two processes publish the same set into one folder, the first paused between its two renames:
// the second waits for the folder, the first goes on (publishing its set, or putting it back when
// its second rename fails), and then the second publishes. The folder ends with the second's set
// whole, never a file of each, and the first's roll-back never touches the second's files. Also
// where each writer's locks answer as a network file system's client does (two computers sharing
// the folder): the turns are taken by a lock the server carries.
TEST(ResultSetWriters, TwoWritersOfOneResultFolderTakeTurnsAndEachSetStaysWhole)
{
    for (Locks locks : {Locks::Local, Locks::AsOnANetworkShare}) {
        for (bool firstFails : {false, true}) {
            SCOPED_TRACE(std::string(LocksName(locks)) + (firstFails
                                                              ? ", the first writer's second rename fails"
                                                              : ", the first writer succeeds"));
            TempDir dir;
            WriteFileBytes(dir.file("a.png"), "earlier a.png");
            WriteFileBytes(dir.file("b.png"), "earlier b.png");
            PausedWriter first;
            StartPausedWriter(first, dir.str(), "first", firstFails, locks);
            ASSERT_TRUE(ReadByteWithin(first.paused, 30000)) << "the first writer never paused";
            EXPECT_EQ(ReadFileBytes(dir.file("a.png")), "first a.png");
            EXPECT_EQ(ReadFileBytes(dir.file("b.png")), "earlier b.png");

            // This process is the second writer: once it waits for the folder, the first goes on.
            bool waited = false;
            SetPublishingHook([&](unsigned step) {
                if (step == 0 && !waited) {
                    waited = true;
                    EXPECT_EQ(::write(first.resume, "g", 1), 1);
                }
            });
            SimulateNetworkFileSystemLocks(locks == Locks::AsOnANetworkShare);
            {
                ResultSet set;
                std::string error;
                ASSERT_TRUE(set.Add(dir.file("a.png"), "second a.png", &error)) << error;
                ASSERT_TRUE(set.Add(dir.file("b.png"), "second b.png", &error)) << error;
                EXPECT_TRUE(set.Publish(&error)) << error;
            }
            SimulateNetworkFileSystemLocks(false);
            SetPublishingHook(nullptr);
            EXPECT_TRUE(waited);
            const int status = WaitForChild(first.pid);
            ASSERT_TRUE(status != -1 && WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), firstFails ? 1 : 0);
            EXPECT_EQ(Entries(dir.str()), SetOf("second"));
        }
    }
}

// A second writer waits for the folder a bounded time only: it then fails, naming the folder, and
// leaves nothing of its own; the first writer's set is still finished
// whole once it goes on.
TEST(ResultSetWriters, ASecondWriterGivesUpAfterItsWaitNamingTheFolder)
{
    TempDir dir;
    WriteFileBytes(dir.file("a.png"), "earlier a.png");
    WriteFileBytes(dir.file("b.png"), "earlier b.png");
    PausedWriter first;
    StartPausedWriter(first, dir.str(), "first", false);
    ASSERT_TRUE(ReadByteWithin(first.paused, 30000)) << "the first writer never paused";

    SetResultFolderLockWait(300);
    std::string error, failed;
    WriteFailure kind = WriteFailure::None;
    {
        ResultSet set;
        ASSERT_TRUE(set.Add(dir.file("a.png"), "second a.png", &error)) << error;
        ASSERT_TRUE(set.Add(dir.file("b.png"), "second b.png", &error)) << error;
        EXPECT_FALSE(set.Publish(&error, &failed, &kind));
    }
    WriteFailure single = WriteFailure::None;
    std::string singleError;
    EXPECT_FALSE(ReplaceResultFile(dir.file("a.png"), "second alone", &singleError, &single));
    SetResultFolderLockWait(kResultFolderLockWaitMs);
    EXPECT_EQ(kind, WriteFailure::FolderBusy);
    EXPECT_EQ(single, WriteFailure::FolderBusy);
    EXPECT_EQ(failed, dir.file("a.png"));
    EXPECT_EQ(error,
              "the result folder '" + dir.str() + "' is in use by another writer; gave up after 0.3 s");
    EXPECT_EQ(singleError, error);
    for (const auto &[entry, bytes] : Entries(dir.str()))
        EXPECT_EQ(bytes.rfind("second", 0), std::string::npos) << entry << " is the second writer's";
    EXPECT_EQ(ReadFileBytes(dir.file("a.png")), "first a.png");
    EXPECT_EQ(ReadFileBytes(dir.file("b.png")), "earlier b.png");

    ASSERT_EQ(::write(first.resume, "g", 1), 1);
    const int status = WaitForChild(first.pid);
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Entries(dir.str()), SetOf("first"));
}
