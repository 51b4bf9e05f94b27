// What no other user can turn against a user's writers in a shared result folder: a folder of the
// user's renamed to a staging name, even holding a file named like a writer's lock, is never
// entered; a user who may only read the folder never holds a writer up, whatever lock it takes;
// whatever a member makes at the lock file's name, the owner's own writers still take turns; and
// users an access control list lets write a folder take turns and replace each other's results.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "platform/WriteLock.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace result_set_turns {

constexpr const char *kSetFacl = "/usr/bin/setfacl";

// Runs work as uid with gid as its only group (umask 002) in a child: its exit code, -1 when it did
// not end within a minute or was killed.
int As(uid_t uid, gid_t gid, const std::function<int()> &work)
{
    const int status = WaitForChild(StartAsUser(uid, gid, [&] {
        ::umask(002);
        return work();
    }));
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why ACLs cannot be set on folder here, or "".
std::string NoAcls(const std::string &folder)
{
    if (::access(kSetFacl, X_OK) != 0)
        return std::string(kSetFacl) + " is missing (Debian's acl package)";
    if (::getxattr(folder.c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
        (errno == EOPNOTSUPP || errno == ENOTSUP))
        return "the file system of '" + folder + "' has no ACLs";
    return "";
}

// Runs "setfacl <args...> path": its exit status.
int Facl(const std::vector<std::string> &given, const std::string &path)
{
    std::vector<std::string> args = {kSetFacl};
    args.insert(args.end(), given.begin(), given.end());
    args.push_back(path);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    char *noEnvironment[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, kSetFacl, nullptr, nullptr, argv.data(), noEnvironment) != 0)
        return -1;
    return ChildStatusWithin(pid, std::chrono::seconds(60));
}

} // namespace result_set_turns

using namespace result_set_turns;

// A colleague renames the owner's sub-folder keep (holding data.csv and a file named like a writer's
// lock for it, the owner's own alone, 0600) to the staging name of a result data.csv, in a group's
// 2770 folder and in the owner's folder an ACL entry lets the colleague write. The lock file holds
// nothing, or the proof of another folder. The owner's next writes there leave keep as it is, at
// that name, with both files.
TEST(ResultSetTurns, AFolderOfTheOwnersHoldingALockNamedFileIsNotEnteredAtAStagingName)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, colleague = users.second;
    const struct
    {
        const char *name;
        mode_t mode;
        bool acl;
    } folders[] = {{"a group's 2770 folder", 02770, false},
                   {"the owner's 0700 folder with an ACL entry for a colleague", 0700, true}};
    for (const auto &c : folders) {
        for (const bool foreignProof : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (foreignProof ? ", a proof of another folder" : ", empty"));
            TempDir dir;
            ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
            const std::string folder = dir.file("Results");
            ASSERT_TRUE(MakeFolder(folder));
            if (c.acl) {
                if (const std::string reason = NoAcls(folder); !reason.empty())
                    GTEST_SKIP() << reason;
            }
            ASSERT_EQ(::chown(folder.c_str(), owner, users.group), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
            if (c.acl) {
                ASSERT_EQ(Facl({"-m", "u:" + std::to_string(colleague) + ":rwx"}, folder), 0);
            }
            const std::string keep = folder + "/keep";
            const std::string renamed = folder + "/.data.csv.tmp0123456789abcdef";
            // The owner makes keep; its lock-named file holds nothing or a proof of its parent folder.
            ASSERT_EQ(As(owner, users.group,
                         [&] {
                             struct stat parent;
                             if (::mkdir(keep.c_str(), 0755) != 0 || ::stat(folder.c_str(), &parent) != 0)
                                 return 1;
                             WriteFileBytes(keep + "/data.csv", "the owner's data");
                             const std::string proof = "vantelis writer folder " +
                                                       std::to_string(parent.st_dev) + " " +
                                                       std::to_string(parent.st_ino) + " - 0 0\n";
                             WriteFileBytes(keep + "/.data.csv.lock", foreignProof ? proof : "");
                             return ::chmod((keep + "/.data.csv.lock").c_str(), 0600);
                         }),
                      0);
            ASSERT_EQ(As(colleague, users.group,
                         [&] {
                             if (::unlink((keep + "/data.csv").c_str()) == 0)
                                 return 2;
                             return ::rename(keep.c_str(), renamed.c_str()) == 0 ? 0 : 1;
                         }),
                      0);
            EXPECT_EQ(As(owner, users.group,
                         [&] {
                             ResultSet set;
                             return ReplaceResultFile(folder + "/data.csv", "a result") &&
                                            set.Add(folder + "/a.csv", "a") &&
                                            set.Add(folder + "/b.csv", "b") && set.Publish()
                                        ? 0
                                        : 1;
                         }),
                      0);
            EXPECT_EQ(
                Entries(renamed),
                (std::map<std::string, std::string>{
                    {"data.csv", "the owner's data"},
                    {".data.csv.lock", foreignProof ? ReadFileBytes(renamed + "/.data.csv.lock") : ""}}));
            EXPECT_EQ(ReadFileBytes(folder + "/data.csv"), "a result");
        }
    }
}

namespace result_set_turns {

const std::map<std::string, std::string> kTheirs = {{"run1.png", "their image"},
                                                    {"run1.small.png", "their small image"}};
const std::map<std::string, std::string> kRoots = {{"run1.png", "root's image"},
                                                   {"run1.small.png", "root's small image"}};

// Publishes files into folder; 0 on success.
int Publish(const std::string &folder, const std::map<std::string, std::string> &files)
{
    ResultSet set;
    for (const auto &[name, bytes] : files)
        if (!set.Add(folder + "/" + name, bytes))
            return 1;
    return set.Publish() ? 0 : 1;
}

// Runs work as root (umask 022) in a child: its wait status.
int AsRoot(const std::function<int()> &work)
{
    return WaitForChild(StartAsUser(0, 0, [&] {
        ::umask(022);
        return work();
    }));
}

} // namespace result_set_turns

// Root replaces the set of the user who owns a folder everyone may write (1777, and 0777 without the
// sticky bit), so root gives its new files to that user before they are put in place, and is killed
// right before each step of its publish and of its clean-up. Root's next run there finishes the set
// or puts it back whole, leaves nothing of it behind (the temporaries it gave away included), and
// names no user as the one who left anything.
TEST(ResultSetTurns, RootKilledAtAnyStepReplacingAnotherUsersSetLeavesNothingNextRun)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (mode_t mode : {mode_t(01777), mode_t(0777)}) {
        const std::string kind = mode == 01777 ? "1777" : "0777";
        unsigned kills = 0;
        for (unsigned step = 1;; ++step) {
            SCOPED_TRACE(kind + ", killed at step " + std::to_string(step));
            ASSERT_LT(step, 80u) << "the publish never ends";
            TempDir dir;
            ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
            const std::string folder = dir.file("Exchange");
            ASSERT_TRUE(MakeFolder(folder));
            ASSERT_EQ(::chown(folder.c_str(), users.first, users.first), 0);
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
            ASSERT_EQ(As(users.first, users.first, [&] { return Publish(folder, kTheirs); }), 0);
            const int killed = AsRoot([&] {
                SetResultSetNotes([](const std::string &) {});
                KillPublishingAt(step);
                return Publish(folder, kRoots);
            });
            if (!WIFSIGNALED(killed)) {
                EXPECT_TRUE(WIFEXITED(killed) && WEXITSTATUS(killed) == 0);
                EXPECT_EQ(Entries(folder), kRoots);
                break;
            }
            ++kills;
            const int next = AsRoot([&] {
                bool misnamed = false;
                SetResultSetNotes([&](const std::string &note) {
                    misnamed = misnamed || note.find(" of user") != std::string::npos ||
                               note.find("left as it is") != std::string::npos;
                });
                return ReplaceResultFile(folder + "/notes.csv", "root's notes") ? (misnamed ? 2 : 0) : 1;
            });
            EXPECT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0)
                << "1: the write failed, 2: a note called root's set another's or left";
            // Whole either way (a set whose kept file is another user's may be put back though begun).
            const std::map<std::string, std::string> seen = Entries(folder);
            EXPECT_TRUE(seen == With(kRoots, "notes.csv", "root's notes") ||
                        seen == With(kTheirs, "notes.csv", "root's notes"))
                << testing::PrintToString(seen);
        }
        EXPECT_GE(kills, 3u + 2u + 4u) << kind;
    }
}
