// A user's own result set killed half-way where who may do what is not all in the folder's mode
// bits: a colleague's folder, or root's of another group, that an ACL entry lets the user write; an
// exchange folder (1777) where another user has put a file at a second name of the set; root's set
// in another user's open folder. The user's next run finishes the set whole either way and leaves
// nothing of it. And a folder of the user's that a colleague renamed to a staging name is never
// entered.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "support/EndedProcess.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace {

const std::map<std::string, std::string> kEarlier = {{"run1.png", "earlier image"},
                                                     {"run1.small.png", "earlier small image"}};
const std::map<std::string, std::string> kNew = {{"run1.png", "new image"},
                                                 {"run1.small.png", "new small image"}};

// Runs work as uid with gid as its only group (umask 002, as with private groups) in a child
// process: its wait status, -1 when it did not end within a minute.
int AsUser(uid_t uid, gid_t gid, const std::function<int()> &work)
{
    return RunAsWithUmask(uid, gid, 002, work);
}

bool EndedWith(int status, int code)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Whether a new file of the set is at its name: then the set is completed, else put back.
bool Begun(const std::string &folder)
{
    for (const auto &[name, bytes] : kNew)
        if (ReadFileBytes(folder + "/" + name) == bytes)
            return true;
    return false;
}

// The next run of owner (with group) in folder, a write of another file there, which first finishes
// what writers that are gone left: the folder's entries after it, but that file.
std::map<std::string, std::string> AfterNextRun(uid_t owner, gid_t group, const std::string &folder,
                                                bool withoutLinks = false)
{
    const int status = AsUser(owner, group, [&] {
        SimulateFileSystemWithoutLinks(withoutLinks);
        return ReplaceResultFile(folder + "/notes.csv", "the owner's notes") ? 0 : 1;
    });
    EXPECT_TRUE(EndedWith(status, 0));
    std::map<std::string, std::string> seen = Entries(folder);
    EXPECT_EQ(seen["notes.csv"], "the owner's notes");
    seen.erase("notes.csv");
    return seen;
}

// The suffix of the set whose journal is in folder, "" when none is.
std::string JournalSuffix(const std::string &folder)
{
    for (const DirEntry &entry : ListFolder(folder, "*.publishing"))
        return entry.name.substr(1, entry.name.size() - 1 - std::string(".publishing").size());
    return "";
}

} // namespace

// The owner's set (replacing its earlier set) killed right before each step of its publish, in a
// folder whose mode bits give the owner nothing but an ACL entry lets it write: a colleague's 0770
// folder with an entry for the owner, and root's 0770 folder of another group with an entry for
// the owner's group. The owner's next run (a write of another file there) completes the set or puts
// it back: its names hold every new file or every earlier one, and nothing else of it is left. The
// writers' lock file the owner makes there is the owner's alone, so that the owner's runs take turns.
TEST(ResultSetAcl, AnOwnSetKilledAtAnyStepInAFolderAnAclLetsTheOwnerWriteIsFinishedWhole)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, colleague = users.second;
    const gid_t ownerGroup = static_cast<gid_t>(owner);
    const struct
    {
        const char *name;
        uid_t folderOwner;
        gid_t folderGroup;
        std::string entry;
    } cases[] = {
        {"a colleague's folder, an entry for the owner", colleague, static_cast<gid_t>(colleague),
         "u:" + std::to_string(owner) + ":rwx"},
        {"root's folder of another group, an entry for the owner's group", 0, users.group,
         "g:" + std::to_string(ownerGroup) + ":rwx"},
    };
    for (const auto &c : cases) {
        unsigned kills = 0;
        for (unsigned step = 1;; ++step) {
            SCOPED_TRACE(std::string(c.name) + ", killed at step " + std::to_string(step));
            ASSERT_LT(step, 80u) << "the publish never ends";
            TempDir dir;
            const std::string folder = dir.file("Montage");
            ASSERT_TRUE(MakeOwnedFolder(dir, folder, c.folderOwner, c.folderGroup, 0770));
            if (const std::string reason = CannotSetAcls(folder); !reason.empty())
                GTEST_SKIP() << reason;
            ASSERT_EQ(SetFacl({"-m", c.entry}, folder), 0);
            ASSERT_TRUE(
                EndedWith(AsUser(owner, ownerGroup, [&] { return PublishFiles(folder, kEarlier); }), 0));
            const int killed = AsUser(owner, ownerGroup, [&] {
                KillPublishingAt(step);
                return PublishFiles(folder, kNew);
            });
            if (!Killed(killed)) {
                EXPECT_TRUE(EndedWith(killed, 0));
                EXPECT_EQ(Entries(folder), kNew);
                // The writers' lock file is the owner's, and no one but the folder's writers (as its
                // access list names them) may open it.
                struct stat lock;
                ASSERT_EQ(::lstat((folder + "/" + kResultFolderLockName).c_str(), &lock), 0);
                EXPECT_EQ(lock.st_mode & 07, 0u);
                EXPECT_EQ(lock.st_uid, owner);
                break;
            }
            ++kills;
            const std::map<std::string, std::string> expected = Begun(folder) ? kNew : kEarlier;
            EXPECT_EQ(AfterNextRun(owner, ownerGroup, folder), expected);
        }
        SCOPED_TRACE(c.name);
        // The journal, each earlier file kept aside, each new file's second name and rename.
        EXPECT_GE(kills, 3u + 2u + 4u);
    }
}

// The owner's set killed right before each step of its publish, after which another user makes a
// file at a second name of one of its files that is free (its suffix is the journal's, which anyone
// may list), in root's exchange folder (1777) or a group's folder with the sticky bit (3770): a put
// name, a kept name before the earlier file is kept there, or, on a file system without links, the
// temporary a new file has left for its name. The owner's next run
// completes the set, or puts it back where it had not begun, leaves nothing else of it, and leaves
// the other user's file as it is. A set claims every kept and put name before any of its names
// changes, so no begun set ever needs a name the other user could take then.
TEST(ResultSetAcl, AnotherUsersFileAtASecondNameNeverLeavesAKilledSetHalfDone)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, other = users.second;
    const struct
    {
        const char *planted; // the set's name
        const char *second;  // and which second name of it
        mode_t mode;
        gid_t group; // the folder's and both users'
        bool withoutLinks;
    } cases[] = {
        {"run1.png", ".put", 01777, 0, false},          {"run1.small.png", ".put", 01777, 0, false},
        {"run1.png", ".tmp", 03770, users.group, true}, {"run1.small.png", ".tmp", 03770, users.group, true},
        {"run1.png", ".was", 01777, 0, false},          {"run1.small.png", ".was", 03770, users.group, false},
    };
    unsigned putBackForIt = 0;
    for (const auto &c : cases) {
        const std::string row = std::string(c.second) + " name of " + c.planted;
        unsigned plantedRows = 0;
        for (unsigned step = 1;; ++step) {
            SCOPED_TRACE("a file at the " + row + ", killed at step " + std::to_string(step));
            ASSERT_LT(step, 80u) << "the publish never ends";
            TempDir dir;
            const std::string folder = dir.file("Exchange");
            ASSERT_TRUE(MakeOwnedFolder(dir, folder, 0, c.group, c.mode));
            const auto publish = [&](const std::map<std::string, std::string> &files, unsigned killAt) {
                return AsUser(owner, c.group ? c.group : owner, [&] {
                    SimulateFileSystemWithoutLinks(c.withoutLinks);
                    KillPublishingAt(killAt);
                    return PublishFiles(folder, files);
                });
            };
            ASSERT_TRUE(EndedWith(publish(kEarlier, 0), 0));
            const int killed = publish(kNew, step);
            if (!Killed(killed)) {
                EXPECT_TRUE(EndedWith(killed, 0));
                EXPECT_EQ(Entries(folder), kNew);
                break;
            }
            const std::string suffix = JournalSuffix(folder);
            const std::string name = "." + std::string(c.planted) + c.second + suffix,
                              path = folder + "/" + name;
            struct stat info;
            // A kept name is free again once the set's clean-up has removed it, but a file made there
            // then may take the freed earlier file's inode number, by which a kept file is told, and
            // still leaves the set as it is: a kept name is planted only before any file moved.
            const bool plant = !suffix.empty() && ::lstat(path.c_str(), &info) != 0 &&
                               (std::string(c.second) != ".was" || !Begun(folder));
            const bool completed =
                Begun(folder) && (!plant || ReadFileBytes(folder + "/" + c.planted) == kNew.at(c.planted));
            if (plant) {
                ++plantedRows;
                putBackForIt += Begun(folder) && !completed;
                ASSERT_TRUE(EndedWith(AsUser(other, c.group ? c.group : other,
                                             [&] {
                                                 const int fd =
                                                     ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                                                 const bool written =
                                                     fd >= 0 && ::write(fd, "theirs", 6) == 6;
                                                 ::close(fd);
                                                 return written ? 0 : 1;
                                             }),
                                      0));
            }
            std::map<std::string, std::string> seen =
                AfterNextRun(owner, c.group ? c.group : owner, folder, c.withoutLinks);
            if (plant) {
                ASSERT_EQ(::lstat(path.c_str(), &info), 0) << "the other user's file is gone";
                EXPECT_EQ(info.st_uid, other);
                EXPECT_EQ(seen[name], "theirs");
                seen.erase(name);
            }
            EXPECT_EQ(seen, completed ? kNew : kEarlier);
        }
        EXPECT_GE(plantedRows, 1u) << row;
    }
    EXPECT_EQ(putBackForIt, 0u) << "a begun set was put back for a name the other user took";
}

// In a folder the owner shares for writing without the sticky bit (a group's 2770, everyone's 0777,
// or the owner's 0700 with an ACL entry for a colleague), a colleague who may not delete the owner's
// keep/data.csv renames the owner's sub-folder keep to a staging, kept or put name of a result beside
// it (this version's form, or the earlier version's with a process id that has ended). The owner's
// next result writes there (one file, and a set) leave the folder at that name and everything in
// it, and call it no set of the owner's left as it is.
TEST(ResultSetAcl, AFolderOfTheOwnersRenamedToAStagingNameIsNeverEntered)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, colleague = users.second;
    const pid_t gone = EndedProcessId();
    ASSERT_GT(gone, 0);
    const struct
    {
        const char *name;
        mode_t mode;
        bool acl;
    } cases[] = {{"a group's 2770 folder", 02770, false},
                 {"everyone's 0777 folder", 0777, false},
                 {"the owner's 0700 folder with an ACL entry for a colleague", 0700, true}};
    for (const auto &c : cases) {
        for (const std::string &suffix : {std::string("0123456789abcdef"), std::to_string(gone) + "_1"}) {
            for (const std::string marker : {".tmp", ".was", ".put"}) {
                SCOPED_TRACE(std::string(c.name) + ", " + marker + " name, suffix " + suffix);
                TempDir dir;
                const std::string folder = dir.file("Results");
                ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, c.mode));
                if (c.acl) {
                    if (const std::string reason = CannotSetAcls(folder); !reason.empty())
                        GTEST_SKIP() << reason;
                    ASSERT_EQ(SetFacl({"-m", "u:" + std::to_string(colleague) + ":rwx"}, folder), 0);
                }
                const std::string keep = folder + "/keep", renamed = folder + "/.data.csv" + marker + suffix;
                ASSERT_TRUE(MakeFolder(keep));
                WriteFileBytes(keep + "/data.csv", "the owner's data");
                for (const std::string &path : {keep, keep + "/data.csv"})
                    ASSERT_EQ(::chown(path.c_str(), owner, users.group), 0);
                ASSERT_EQ(::chmod(keep.c_str(), 0755), 0);
                ASSERT_TRUE(EndedWith(AsUser(colleague, users.group,
                                             [&] {
                                                 const bool deleted =
                                                     ::unlink((keep + "/data.csv").c_str()) == 0;
                                                 return deleted ? 2 : ::rename(keep.c_str(), renamed.c_str());
                                             }),
                                      0));
                const int status = AsUser(owner, users.group, [&] {
                    bool leftNoted = false;
                    SetResultSetNotes([&](const std::string &note) {
                        leftNoted = leftNoted || note.find("left as it is") != std::string::npos;
                    });
                    const bool written = ReplaceResultFile(folder + "/data.csv", "a result") &&
                                         PublishFiles(folder, kNew) == 0;
                    return !written ? 1 : leftNoted ? 3 : 0;
                });
                EXPECT_TRUE(EndedWith(status, 0))
                    << "1: a write failed, 3: a note called something left as it is";
                EXPECT_EQ(Entries(renamed),
                          (std::map<std::string, std::string>{{"data.csv", "the owner's data"}}));
                EXPECT_EQ(Entries(folder), With(With(kNew, "data.csv", "a result"),
                                                ".data.csv" + marker + suffix, "<folder>"));
            }
        }
    }
}

// Root's result set, replacing root's earlier one, killed right before each step of its publish in
// a folder another user owns that everyone may write (1777, and 0777 without the sticky bit). Its
// journal stays root's, and root's next run there finishes the set or puts it back whole, leaves
// nothing of it, and calls nothing of it another user's or left as it is.
TEST(ResultSetAcl, RootsOwnSetKilledAtAnyStepInAnotherUsersOpenFolderIsRootsToFinish)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    ForEachKillStepInOpenFolders(users.first, [&](const std::string &folder, unsigned step, bool &ended) {
        const auto asRoot = [&](const std::function<int()> &work) {
            return RunAsWithUmask(0, 0, 022, [&] {
                SetResultSetNotes([](const std::string &) {});
                return work();
            });
        };
        ASSERT_TRUE(EndedWith(asRoot([&] { return PublishFiles(folder, kEarlier); }), 0));
        const int killed = asRoot([&] {
            KillPublishingAt(step);
            return PublishFiles(folder, kNew);
        });
        if (!Killed(killed)) {
            EXPECT_TRUE(EndedWith(killed, 0));
            EXPECT_EQ(Entries(folder), kNew);
            ended = true;
            return;
        }
        const std::string suffix = JournalSuffix(folder);
        if (!suffix.empty()) {
            struct stat journal;
            ASSERT_EQ(::lstat((folder + "/." + suffix + ".publishing").c_str(), &journal), 0);
            EXPECT_EQ(journal.st_uid, 0u) << "root's journal was given away";
        }
        const std::map<std::string, std::string> expected = Begun(folder) ? kNew : kEarlier;
        ExpectRootsNextWriteFinishes(folder);
        EXPECT_EQ(Entries(folder), With(expected, "notes.csv", "root's notes"));
    });
}
