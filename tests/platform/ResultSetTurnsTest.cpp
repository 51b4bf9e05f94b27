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
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TemporaryAccounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace result_set_turns {

// Runs work as uid with gid as its only group (umask 002) in a child: its exit code, -1 when it did
// not end within a minute or was killed.
int As(uid_t uid, gid_t gid, const std::function<int()> &work)
{
    return ExitCode(RunAsWithUmask(uid, gid, 002, work));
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
            const std::string folder = dir.file("Results");
            ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, c.mode));
            if (c.acl) {
                if (const std::string reason = CannotSetAcls(folder); !reason.empty())
                    GTEST_SKIP() << reason;
                ASSERT_EQ(SetFacl({"-m", "u:" + std::to_string(colleague) + ":rwx"}, folder), 0);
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
    ForEachKillStepInOpenFolders(users.first, [&](const std::string &folder, unsigned step, bool &ended) {
        ASSERT_EQ(As(users.first, users.first, [&] { return PublishFiles(folder, kTheirs); }), 0);
        const int killed = RunAsWithUmask(0, 0, 022, [&] {
            SetResultSetNotes([](const std::string &) {});
            KillPublishingAt(step);
            return PublishFiles(folder, kRoots);
        });
        if (!WIFSIGNALED(killed)) {
            EXPECT_TRUE(WIFEXITED(killed) && WEXITSTATUS(killed) == 0);
            EXPECT_EQ(Entries(folder), kRoots);
            ended = true;
            return;
        }
        ExpectRootsNextWriteFinishes(folder);
        // Whole either way (a set whose kept file is another user's may be put back though begun).
        const std::map<std::string, std::string> seen = Entries(folder);
        EXPECT_TRUE(seen == With(kRoots, "notes.csv", "root's notes") ||
                    seen == With(kTheirs, "notes.csv", "root's notes"))
            << testing::PrintToString(seen);
    });
}

namespace result_set_turns {

// Publishes {a.png, b.png} holding who's bytes; 0 on success.
int PublishPair(const std::string &folder, const std::string &who)
{
    ResultSet set;
    return set.Add(folder + "/a.png", who + " a.png") && set.Add(folder + "/b.png", who + " b.png") &&
                   set.Publish()
               ? 0
               : 1;
}

// A writer of first's (uid and group) paused inside its turn (publishing a.png and b.png), and then
// a writer of second's (c.png and d.png): the second waits for the first, which then goes on, and both
// sets are whole. "" when so, else what went otherwise.
std::string TakeTurns(const std::string &folder, uid_t firstUid, gid_t firstGid, uid_t secondUid,
                      gid_t secondGid, Locks locks)
{
    PausedWriter paused;
    StartPausedWriter(paused, folder, "first", false, locks, [&] {
        const gid_t groups[] = {firstGid};
        if (::setgroups(1, groups) != 0 || ::setgid(firstGid) != 0 || ::setuid(firstUid) != 0)
            ::_exit(125);
        ::umask(002);
    });
    if (!ReadByteWithin(paused.paused, 30000))
        return "the first writer never paused";
    // What the folder shows but the first writer's hidden files, which go as it ends.
    std::map<std::string, std::string> expected;
    for (const auto &[name, bytes] : Entries(folder))
        if (name[0] != '.')
            expected[name] = bytes;
    expected = With(expected, "b.png", "first b.png");
    expected =
        With(With(With(expected, "a.png", "first a.png"), "c.png", "second c.png"), "d.png", "second d.png");
    const int second = As(secondUid, secondGid, [&] {
        SimulateNetworkFileSystemLocks(locks == Locks::AsOnANetworkShare);
        bool waited = false, noTurns = false;
        SetResultSetNotes([&](const std::string &note) {
            noTurns = noTurns || note.find("do not take turns") != std::string::npos;
        });
        SetPublishingHook([&](unsigned step) {
            if (step == 0 && !waited)
                waited = ::write(paused.resume, "g", 1) == 1;
        });
        ResultSet set;
        const bool published = set.Add(folder + "/c.png", "second c.png") &&
                               set.Add(folder + "/d.png", "second d.png") && set.Publish();
        return !published ? 1 : noTurns ? 3 : waited ? 0 : 2;
    });
    const int first = WaitForChild(paused.pid);
    if (second != 0)
        return second == 1 ? "the second writer failed"
               : second == 3
                   ? "the second writer took no turns"
                   : "the second writer did not wait for the first (" + std::to_string(second) + ")";
    if (!WIFEXITED(first) || WEXITSTATUS(first) != 0)
        return "the first writer failed";
    if (Entries(folder) != expected)
        return "the folder holds " + testing::PrintToString(Entries(folder));
    return "";
}

// What is at path, to tell that it is unchanged: kind, owner, mode, inode and change time.
std::string StateOf(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "nothing";
    return std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + " " +
           std::to_string(info.st_ino) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
}

} // namespace result_set_turns

// Before the owner's first write in the owner's 3770 folder, a member of its group makes something
// of its own at the writers' lock file's name (a file anyone may read and the group may write, a
// FIFO, a link to a file of the member's), and also at the name of the owner's own lock file. The
// owner's own two writers, on this computer or as on a network share, take turns all the same, and
// what the member made is left as it is.
TEST(ResultSetTurns, AMembersFileAtTheLockFilesNameSwitchesNoTurnsOff)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, member = users.second;
    const struct
    {
        const char *name;
        std::function<int(const std::string &path)> make; // as the member: 0 when made
    } plants[] = {
        {"a file of mode 0664",
         [](const std::string &path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
             return fd >= 0 && ::fchmod(fd, 0664) == 0 && ::close(fd) == 0 ? 0 : 1;
         }},
        {"a FIFO", [](const std::string &path) { return ::mkfifo(path.c_str(), 0666) == 0 ? 0 : 1; }},
        {"a link",
         [](const std::string &path) { return ::symlink("../elsewhere", path.c_str()) == 0 ? 0 : 1; }},
    };
    for (const auto &plant : plants) {
        for (const bool ownName : {false, true}) {
            for (const Locks locks : {Locks::Local, Locks::AsOnANetworkShare}) {
                SCOPED_TRACE(std::string(plant.name) +
                             (ownName ? " at both names, " : " at the shared name, ") + LocksName(locks));
                TempDir dir;
                const std::string folder = dir.file("Montage");
                ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, 03770));
                std::vector<std::string> planted{folder + "/" + kWritersLock};
                if (ownName)
                    planted.push_back(folder + "/.vantelis-writers.u" + std::to_string(owner) + ".lock");
                for (const std::string &path : planted)
                    ASSERT_EQ(As(member, users.group, [&] { return plant.make(path); }), 0);
                std::vector<std::string> before;
                for (const std::string &path : planted)
                    before.push_back(StateOf(path));
                EXPECT_EQ(TakeTurns(folder, owner, users.group, owner, users.group, locks), "");
                for (size_t i = 0; i < planted.size(); ++i)
                    EXPECT_EQ(StateOf(planted[i]), before[i]) << planted[i];
            }
        }
    }
}

// Two users an access control list lets write a folder (an entry for the colleague on the owner's
// folder, with and without default entries for both) take turns, whichever holds its turn first; under
// the default entries they also replace each other's results.
TEST(ResultSetTurns, UsersAnAclLetsWriteAFolderTakeTurnsAndReplaceEachOthersResults)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, colleague = users.second;
    const gid_t ownerGroup = static_cast<gid_t>(owner), colleagueGroup = static_cast<gid_t>(colleague);
    for (const bool withDefault : {false, true}) {
        for (const bool ownerFirst : {true, false}) {
            SCOPED_TRACE(std::string(withDefault ? "access and default entries" : "an access entry alone") +
                         (ownerFirst ? ", the owner's turn first" : ", the colleague's turn first"));
            TempDir dir;
            const std::string folder = dir.file("Montage");
            ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, ownerGroup, 0700));
            if (const std::string reason = CannotSetAcls(folder); !reason.empty())
                GTEST_SKIP() << reason;
            ASSERT_EQ(SetFacl({"-m", "u:" + std::to_string(colleague) + ":rwx"}, folder), 0);
            if (withDefault) {
                ASSERT_EQ(SetFacl({"-d", "-m",
                                   "u::rwx,g::---,o::---,u:" + std::to_string(owner) +
                                       ":rwx,u:" + std::to_string(colleague) + ":rwx"},
                                  folder),
                          0);
                ASSERT_EQ(As(owner, ownerGroup, [&] { return PublishPair(folder, "owner's"); }), 0);
                ASSERT_EQ(As(colleague, colleagueGroup, [&] { return PublishPair(folder, "colleague's"); }),
                          0);
                EXPECT_EQ(Entries(folder), SetOf("colleague's"));
                ASSERT_EQ(As(owner, ownerGroup, [&] { return PublishPair(folder, "owner's again"); }), 0);
                EXPECT_EQ(Entries(folder), SetOf("owner's again"));
            }
            const uid_t first = ownerFirst ? owner : colleague, second = ownerFirst ? colleague : owner;
            EXPECT_EQ(TakeTurns(folder, first, static_cast<gid_t>(first), second, static_cast<gid_t>(second),
                                Locks::Local),
                      "");
        }
    }
}

namespace result_set_turns {

// Runs "chmod -R <change> path"; its exit status.
int ChmodTree(const std::string &change, const std::string &path)
{
    return RunTool({"/bin/chmod", "-R", change, path});
}

// A reader's hold on every writers' lock file of folder it can open: opened for reading, each with a
// read lock of its opening, kept until released. With needOne, it fails where it could lock none.
std::unique_ptr<HeldAsUser> ReaderHold(uid_t uid, gid_t gid, const std::string &folder, bool needOne)
{
    return std::make_unique<HeldAsUser>(uid, gid, [folder, needOne](const std::function<bool()> &hold) {
        std::vector<int> fds;
        for (const DirEntry &entry : ListFolder(folder)) {
            if (!IsWritersLock(entry.name))
                continue;
            const int fd = ::open((folder + "/" + entry.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0)
                fds.push_back(fd);
        }
        return !(needOne && fds.empty()) && hold();
    });
}

} // namespace result_set_turns

// A user who may only read the owner's folder holds a read lock on every writers' lock file it can
// open: under a default access control list that lets it read what is made there, and with
// descriptors it opened while the owner had opened the folder to everyone ("chmod -R go+rX"), kept
// after the owner closed it again. The owner's writers are not held up (each writes at once, within a
// wait of 0.3 s), and the owner's two writers still take turns.
TEST(ResultSetTurns, AReadersReadLocksNeverHoldUpTheOwnersWriters)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, reader = users.second;
    const gid_t ownerGroup = static_cast<gid_t>(owner), readerGroup = static_cast<gid_t>(reader);
    for (const bool acl : {true, false}) {
        SCOPED_TRACE(acl ? "a default ACL that lets the reader read"
                         : "descriptors from a folder opened to all");
        TempDir dir;
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, ownerGroup, 0700));
        if (acl) {
            if (const std::string reason = CannotSetAcls(folder); !reason.empty())
                GTEST_SKIP() << reason;
            ASSERT_EQ(SetFacl({"-m", "u:" + std::to_string(reader) + ":rx"}, folder), 0);
            ASSERT_EQ(
                SetFacl({"-d", "-m", "u::rwx,g::---,o::---,u:" + std::to_string(reader) + ":rx"}, folder), 0);
        }
        ASSERT_EQ(As(owner, ownerGroup, [&] { return PublishPair(folder, "earlier"); }), 0);
        if (!acl) {
            ASSERT_EQ(ChmodTree("go+rX", folder), 0);
        }
        const std::unique_ptr<HeldAsUser> hold = ReaderHold(reader, readerGroup, folder, !acl);
        ASSERT_TRUE(hold->Holds()) << "the reader locked nothing";
        if (!acl) {
            ASSERT_EQ(ChmodTree("go-rwx", folder), 0);
        }
        for (const std::string who : {"next", "last"}) {
            SCOPED_TRACE(who);
            const int written = As(owner, ownerGroup, [&] {
                SetResultFolderLockWait(300);
                bool waited = false, noTurns = false;
                SetPublishingHook([&](unsigned step) { waited = waited || step == 0; });
                SetResultSetNotes([&](const std::string &note) {
                    noTurns = noTurns || note.find("do not take turns") != std::string::npos;
                });
                return PublishPair(folder, who) != 0 ? 1 : waited ? 2 : noTurns ? 3 : 0;
            });
            EXPECT_EQ(written, 0) << "1: the write failed, 2: it waited, 3: it took no turns";
            EXPECT_EQ(Entries(folder), SetOf(who));
        }
        EXPECT_EQ(TakeTurns(folder, owner, ownerGroup, owner, ownerGroup, Locks::Local), "");
        EXPECT_EQ(hold->Release(), 0);
    }
}

// Threads of one process publishing sets at once, each into a folder of its own that its group may
// write (so each turn holds the user's own lock file and the shared one): every turn is let go of
// whole, so every set is published and each folder ends with its thread's last set.
TEST(ResultSetTurns, ThreadsOfOneProcessEachTakeAndLetGoOfTheirTurns)
{
    TempDir dir;
    constexpr int kThreads = 4;
    std::vector<std::string> folders;
    for (int t = 0; t < kThreads; ++t) {
        folders.push_back(dir.file("Montage" + std::to_string(t)));
        ASSERT_TRUE(MakeFolder(folders.back()));
        ASSERT_EQ(::chmod(folders.back().c_str(), 0770), 0);
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 10; ++k)
                if (PublishPair(folders[t], "set " + std::to_string(k)) != 0)
                    ++failed;
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    for (const std::string &folder : folders)
        EXPECT_EQ(Entries(folder), SetOf("set 9")) << folder;
}

namespace result_set_turns {

// A folder of uid's own (0700) in dir, for the lock its writers on this computer share
// (VANTELIS_LOCK_BASE names it); "" when it cannot be made.
std::string OwnLockBase(const TempDir &dir, uid_t uid)
{
    const std::string base = dir.file("own-locks-" + std::to_string(uid));
    return ::chmod(dir.str().c_str(), 0755) == 0 && MakeFolder(base) &&
                   ::chown(base.c_str(), uid, uid) == 0 && ::chmod(base.c_str(), 0700) == 0
               ? base
               : "";
}

// The names of both chains of lock files of a folder that user's writers use: the shared one and
// that user's own, eight names each.
std::vector<std::string> EveryLockName(uid_t user)
{
    std::vector<std::string> names;
    for (const std::string &start :
         {std::string(".vantelis-writers"), ".vantelis-writers.u" + std::to_string(user)})
        for (int k = 0; k < 8; ++k)
            names.push_back(start + (k == 0 ? "" : "." + std::to_string(k)) + ".lock");
    return names;
}

// The writers' lock files in folder, by name.
std::set<std::string> LockFilesIn(const std::string &folder)
{
    std::set<std::string> names;
    for (const DirEntry &entry : ListFolder(folder))
        if (IsWritersLock(entry.name))
            names.insert(entry.name);
    return names;
}

} // namespace result_set_turns

// A member of the group of the owner's 3770 or 2770 folder makes something of its own at every name
// of the shared chain of lock files and of the owner's own chain (a file of mode 0600, a FIFO, a
// folder, a link; and all four in turn), before or after the owner's first write there. The owner's
// two writers on this computer, with local locks or as on a network share, still take turns (the
// second waits for the first, and neither set is mixed), one line says that writers on other
// computers may not wait, and what the member made stays as it is.
TEST(ResultSetTurns, WhateverAMemberMakesAtEveryLockNameTheOwnersWritersHereTakeTurns)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, member = users.second;
    const std::function<int(const std::string &)> kinds[] = {
        [](const std::string &path) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
        },
        [](const std::string &path) { return ::mkfifo(path.c_str(), 0600) == 0 ? 0 : 1; },
        [](const std::string &path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : 1; },
        [](const std::string &path) { return ::symlink("../elsewhere", path.c_str()) == 0 ? 0 : 1; },
    };
    const char *kindNames[] = {"0600 files", "FIFOs", "folders", "links", "each kind in turn"};
    for (const mode_t mode : {mode_t(03770), mode_t(02770)}) {
        for (size_t kind = 0; kind < 5; ++kind) {
            for (const Locks locks : {Locks::Local, Locks::AsOnANetworkShare}) {
                const bool ownerFirst = kind % 2 == 0;
                SCOPED_TRACE(std::string(mode == 03770 ? "3770, " : "2770, ") + kindNames[kind] + ", " +
                             LocksName(locks) + (ownerFirst ? ", after the owner's first write" : ""));
                TempDir dir;
                const std::string folder = dir.file("Montage");
                ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, mode));
                const std::string base = OwnLockBase(dir, owner);
                ASSERT_FALSE(base.empty());
                const ScopedEnv lockBase("VANTELIS_LOCK_BASE", base.c_str());
                if (ownerFirst) {
                    ASSERT_EQ(As(owner, users.group, [&] { return PublishPair(folder, "earlier"); }), 0);
                    for (const std::string &name : LockFilesIn(folder))
                        ASSERT_EQ(::unlink((folder + "/" + name).c_str()), 0);
                }
                const std::vector<std::string> names = EveryLockName(owner);
                std::vector<std::string> before;
                for (size_t i = 0; i < names.size(); ++i) {
                    const std::string path = folder + "/" + names[i];
                    ASSERT_EQ(As(member, users.group, [&] { return kinds[kind < 4 ? kind : i % 4](path); }),
                              0)
                        << path;
                    before.push_back(StateOf(path));
                }
                const int noted = As(owner, users.group, [&] {
                    bool mayNotWait = false, noTurns = false;
                    SetResultSetNotes([&](const std::string &note) {
                        mayNotWait =
                            mayNotWait || note.rfind("ResultSet - writers of '" + folder +
                                                         "' on other computers may not wait for this one: ",
                                                     0) == 0;
                        noTurns = noTurns || note.find("do not take turns") != std::string::npos;
                    });
                    SimulateNetworkFileSystemLocks(locks == Locks::AsOnANetworkShare);
                    return PublishPair(folder, "noted") != 0 ? 1 : noTurns ? 2 : mayNotWait ? 0 : 3;
                });
                EXPECT_EQ(noted, 0) << "1: the write failed, 2: it took no turn, 3: no line said why";
                EXPECT_EQ(TakeTurns(folder, owner, users.group, owner, users.group, locks), "");
                for (size_t i = 0; i < names.size(); ++i)
                    EXPECT_EQ(StateOf(folder + "/" + names[i]), before[i]) << names[i];
            }
        }
    }
}

// A user who may only read the owner's folder keeps a read lock on every writers' lock file it could
// open each time the owner opens the folder to readers ("chmod -R go+rX") and closes it again, ten
// times over, in the owner's 0700 folder and in a group's 2770 folder. The owner's lock files are taken
// back each time: the owner writes at once every time, with turns, and never makes a second name.
TEST(ResultSetTurns, AReadersLocksAcrossRepeatedOpeningsNeverUseUpTheWritersNames)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, reader = users.second;
    const std::string ownChain = ".vantelis-writers.u" + std::to_string(owner) + ".lock";
    const struct
    {
        const char *name;
        gid_t group;
        mode_t mode;
        const char *close; // what closes the folder again
        std::set<std::string> locks;
    } folders[] = {
        {"the owner's 0700 folder", static_cast<gid_t>(owner), 0700, "go-rwx", {kWritersLock}},
        {"a group's 2770 folder", users.group, 02770, "o-rwx", {kWritersLock, ownChain}},
    };
    for (const auto &c : folders) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, c.group, c.mode));
        ASSERT_EQ(As(owner, c.group, [&] { return PublishPair(folder, "earlier"); }), 0);
        std::vector<std::unique_ptr<HeldAsUser>> holds;
        for (int round = 1; round <= 10; ++round) {
            SCOPED_TRACE("opened to readers " + std::to_string(round) + " times");
            ASSERT_EQ(ChmodTree("go+rX", folder), 0);
            holds.push_back(ReaderHold(reader, static_cast<gid_t>(reader), folder, true));
            ASSERT_TRUE(holds.back()->Holds()) << "the reader locked nothing";
            ASSERT_EQ(ChmodTree(c.close, folder), 0);
            const std::string who = "round " + std::to_string(round);
            const int written = As(owner, c.group, [&] {
                SetResultFolderLockWait(300);
                bool waited = false, noted = false;
                SetPublishingHook([&](unsigned step) { waited = waited || step == 0; });
                SetResultSetNotes([&](const std::string &note) {
                    noted = noted || note.find("do not take turns") != std::string::npos ||
                            note.find("may not wait") != std::string::npos;
                });
                return PublishPair(folder, who) != 0 ? 1 : waited ? 2 : noted ? 3 : 0;
            });
            ASSERT_EQ(written, 0) << "1: the write failed, 2: it waited, 3: a chain of lock files was lost";
            EXPECT_EQ(Entries(folder), SetOf(who));
            EXPECT_EQ(LockFilesIn(folder), c.locks);
        }
        EXPECT_EQ(TakeTurns(folder, owner, c.group, owner, c.group, Locks::Local), "");
        // The last first: each reader holds its own end of the pipes of those started before it.
        for (; !holds.empty(); holds.pop_back())
            EXPECT_EQ(holds.back()->Release(), 0);
    }
}

// The owner's folder lets the group lab write it (a named group entry "g:lab:rwx", or lab as the
// folder's own group) but limits one of lab's members by his own entry ("u:viewer:r-x"), with others
// kept out. The writers' lock file the owner makes there lets another member of lab open it for reading
// and writing, and the viewer not at all (he could otherwise hold the lock for every writer's wait).
TEST(ResultSetTurns, ALockFileGivesAUserTheFoldersListLimitsByHisOwnEntryNoAccess)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, viewer = users.second;
    uid_t labMember = viewer + 1;
    while (::getpwuid(labMember) != nullptr || ::getgrgid(static_cast<gid_t>(labMember)) != nullptr)
        ++labMember;
    const gid_t lab = users.group;
    const std::string viewerEntry = "u:" + std::to_string(viewer) + ":r-x";
    const struct
    {
        const char *name;
        gid_t group;
        std::string acl;
    } lists[] = {
        {"g:lab:rwx", static_cast<gid_t>(owner),
         "g::---,o::---," + viewerEntry + ",g:" + std::to_string(lab) + ":rwx"},
        {"lab the folder's group", lab, "g::rwx,o::---," + viewerEntry},
    };
    for (const auto &c : lists) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, c.group, 0700));
        if (const std::string reason = CannotSetAcls(folder); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_EQ(SetFacl({"-m", c.acl}, folder), 0);
        const UserInGroups asViewer{viewer, viewer, {viewer, lab}},
            asMember{labMember, labMember, {labMember, lab}};
        std::string said;
        ASSERT_EQ(RunAsUserInGroups(
                      asViewer,
                      [&](std::string &) {
                          return ::open((folder + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) < 0
                                     ? 0
                                     : 1;
                      },
                      said),
                  0)
            << "the viewer may write the folder";
        ASSERT_EQ(As(owner, c.group, [&] { return PublishPair(folder, "owner's"); }), 0);
        const std::string lockPath = folder + "/" + kWritersLock;
        ASSERT_TRUE(FileExists(lockPath));
        std::string text;
        EXPECT_FALSE(MayReadAndWrite(asViewer, lockPath, text)) << "the viewer may open the lock file";
        EXPECT_EQ(
            RunAsUserInGroups(
                asViewer,
                [&](std::string &) { return ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 0 : 1; },
                said),
            0)
            << "the viewer may read the lock file";
        EXPECT_TRUE(MayReadAndWrite(asMember, lockPath, text)) << "another member of lab may not open it";
    }
}
