#include "platform/SingleInstance.h"
#include "platform/Files.h"
#include "platform/WriteLock.h"
#include "support/FifoGuard.h"
#include "support/OtherUser.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace platform;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vantelis::test::TempDir;

namespace {

// What attempt returns in a forked child (its exit status carries it).
SingleInstanceLock::Result ResultInChild(const std::function<SingleInstanceLock::Result()> &attempt)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(static_cast<int>(attempt()));
    const int status = pid > 0 ? vantelis::test::ChildStatusWithin(pid, std::chrono::seconds(60)) : -1;
    return status < 0 || status > 127 ? SingleInstanceLock::Result::Unusable
                                      : static_cast<SingleInstanceLock::Result>(status);
}

// What a separate process gets when it tries the lock of folder. The changes given to the
// environment ("NAME=value", or "NAME" to unset it) are made in the child first; base is the lock's
// base folder ("" for the default).
SingleInstanceLock::Result ChildResult(const std::string &folder, const std::string &base,
                                       const std::vector<std::string> &environment = {})
{
    return ResultInChild([&] {
        for (const std::string &change : environment) {
            const size_t equals = change.find('=');
            if (equals == std::string::npos)
                ::unsetenv(change.c_str());
            else
                ::setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
        }
        return SingleInstanceLock(folder, base).Acquire();
    });
}

std::vector<std::string> FolderNames(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The folder the lock folder of this user is made in, private to a test.
class LockBase
{
  public:
    std::string str() const { return m_dir.str(); }
    std::string Folder() const { return m_dir.file("vantelis-" + std::to_string(::geteuid())); }

  private:
    TempDir m_dir;
};

TEST(SingleInstanceLock, HeldByOneProcessAndRefusedToAnother)
{
    TempDir data;
    LockBase base;
    {
        SingleInstanceLock lock(data.str(), base.str());
        EXPECT_FALSE(lock.Held());
        ASSERT_EQ(lock.Acquire(), SingleInstanceLock::Result::Held);
        EXPECT_TRUE(lock.Held());
        EXPECT_EQ(lock.Acquire(), SingleInstanceLock::Result::Held) << "acquiring again keeps it";
        EXPECT_EQ(ChildResult(data.str(), base.str()), SingleInstanceLock::Result::Running);

        SingleInstanceLock second(data.str(), base.str());
        EXPECT_EQ(second.Acquire(), SingleInstanceLock::Result::Running)
            << "a second holder in the same process is refused too";
        EXPECT_FALSE(second.Held());

        // Nothing is added to the data folder. The lock file lies in a folder of the user's own
        // in the base, named after the data folder's device and inode, and only its user may open it.
        EXPECT_EQ(FolderNames(data.str()), std::vector<std::string>{});
        const std::string folder = base.Folder();
        EXPECT_EQ(lock.LockFolder(), folder);
        struct stat dataInfo;
        ASSERT_EQ(::stat(data.str().c_str(), &dataInfo), 0);
        const std::string path = lock.LockFilePath();
        EXPECT_EQ(path.rfind(folder + "/instance-", 0), 0u) << path;
        EXPECT_NE(path.find("-" + std::to_string(dataInfo.st_dev) + "-" + std::to_string(dataInfo.st_ino) +
                            ".lock"),
                  std::string::npos)
            << path;
        struct stat info;
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    EXPECT_EQ(ChildResult(data.str(), base.str()), SingleInstanceLock::Result::Held)
        << "released when the holder goes";
    SingleInstanceLock again(data.str(), base.str());
    EXPECT_EQ(again.Acquire(), SingleInstanceLock::Result::Held);
}

TEST(SingleInstanceLock, WithoutANamedBaseTheLockIsInTheAccountsHomeAndItsSessionFolder)
{
    const std::string uid = std::to_string(::geteuid());
    const struct passwd *account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    {
        // Not HOME: the user database's home.
        ScopedEnv noHome("HOME", "/nonexistent");
        EXPECT_EQ(SingleInstanceLock::HomeOfAccount(), account->pw_dir);
    }
    {
        ScopedEnv unset("VANTELIS_LOCK_BASE", static_cast<const char *>(nullptr));
        EXPECT_EQ(SingleInstanceLock::DefaultBase(), "");
        ScopedEnv relative("VANTELIS_LOCK_BASE", "relative/base");
        EXPECT_EQ(SingleInstanceLock::DefaultBase(), "");
    }
    const struct
    {
        const char *home;
        std::vector<std::string> folders;
    } cases[] = {
        {"/home/ana", {"/home/ana/.local/state/Vantelis", "/run/user/" + uid + "/Vantelis"}},
        {"/", {"/.local/state/Vantelis", "/run/user/" + uid + "/Vantelis"}},
        {"", {"/run/user/" + uid + "/Vantelis"}},
        {"relative", {"/run/user/" + uid + "/Vantelis"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> folders;
        for (const SingleInstanceLock::Place &place : SingleInstanceLock::DefaultPlaces(c.home))
            folders.push_back(place.Folder());
        EXPECT_EQ(folders, c.folders) << c.home;
    }
    LockBase base;
    ScopedEnv named("VANTELIS_LOCK_BASE", base.str().c_str());
    EXPECT_EQ(SingleInstanceLock::DefaultBase(), base.str());
    EXPECT_EQ(SingleInstanceLock("/data").LockFolder(), base.Folder());
}

TEST(SingleInstanceLock, ACronJobAndADesktopSessionOfOneUserMeetInTheHomesFolder)
{
    TempDir data;
    TempDir home;
    TempDir withSession;    // a runtime root where this user has a session folder
    TempDir withoutSession; // and one where the user has none
    const std::string uid = std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(withSession.file(uid).c_str(), 0700), 0);
    const TempDir noHomeParent;
    const std::string noHome = noHomeParent.file("nonexistent");
    auto places = [&](const std::string &accountHome, const TempDir &runtime) {
        return SingleInstanceLock::DefaultPlaces(accountHome, runtime.str());
    };
    // What a forked process gets with those places.
    auto child = [&](std::vector<SingleInstanceLock::Place> where) {
        return ResultInChild([&] { return SingleInstanceLock(data.str(), where).Acquire(); });
    };
    using R = SingleInstanceLock::Result;
    {
        // The session holds both; a job without a session still finds the home's lock held.
        SingleInstanceLock session(data.str(), places(home.str(), withSession));
        ASSERT_EQ(session.Acquire(), R::Held);
        EXPECT_TRUE(std::filesystem::exists(home.file(".local/state/Vantelis")));
        EXPECT_TRUE(std::filesystem::exists(withSession.file(uid + "/Vantelis")));
        EXPECT_EQ(child(places(home.str(), withoutSession)), R::Running);
        EXPECT_EQ(child(places(noHome, withSession)), R::Running) << "a job whose account has no home";
        EXPECT_FALSE(std::filesystem::exists(noHome)) << "a missing home is never made";
    }
    {
        // A job without a session first: the session started later is refused.
        SingleInstanceLock job(data.str(), places(home.str(), withoutSession));
        ASSERT_EQ(job.Acquire(), R::Held);
        EXPECT_FALSE(std::filesystem::exists(withoutSession.file(uid))) << "no session folder is made";
        EXPECT_EQ(child(places(home.str(), withSession)), R::Running);
    }
    // No home and no session: nothing of the user's own to lock in, and no other place is taken.
    SingleInstanceLock nowhere(data.str(), places(noHome, withoutSession));
    std::string error;
    EXPECT_EQ(nowhere.Acquire(&error), R::NoPlace);
    EXPECT_FALSE(nowhere.Held());
    EXPECT_NE(error.find(withoutSession.file(uid)), std::string::npos) << error;
    EXPECT_TRUE(nowhere.PassedOver().empty()) << "a place that is not there goes unsaid";

    // A home's lock folder that others may write is passed over with a line for the error log, and
    // the session's folder holds the lock: where the lock would live never stops a start.
    const std::string homeFolder = home.file(".local/state/Vantelis");
    ASSERT_EQ(::chmod(homeFolder.c_str(), 0777), 0);
    {
        SingleInstanceLock passing(data.str(), places(home.str(), withSession));
        EXPECT_EQ(passing.Acquire(&error), R::Held) << error;
        EXPECT_THAT(
            passing.PassedOver(),
            ElementsAre(AllOf(HasSubstr("SingleInstanceLock() - the lock of one instance is not kept in '" +
                                        homeFolder + "': the lock folder '" + homeFolder + "'"),
                              HasSubstr("other users may write in it (mode 0777)"))));
        EXPECT_EQ(child(places(home.str(), withSession)), R::Running) << "a second start is still refused";
    }
    // Without the session no place can hold it; the reason is given.
    SingleInstanceLock unsafe(data.str(), places(home.str(), withoutSession));
    EXPECT_EQ(unsafe.Acquire(&error), R::NoPlace);
    EXPECT_THAT(error, HasSubstr("other users may write in it (mode 0777)"));
    EXPECT_FALSE(unsafe.Held());
    EXPECT_TRUE(unsafe.PassedOver().empty());
}

TEST(SingleInstanceLock, WhatOthersDoInASharedDataFolderNeitherStopsNorDoublesTheStart)
{
    TempDir data;
    LockBase base;
    // A lock another member planted at the name the lock once had in the data folder, and holds.
    const std::string planted = data.file(".instance-" + std::to_string(::geteuid()) + ".lock");
    vantelis::test::WriteFileBytes(planted, "");
    const int held = ::open(planted.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    SingleInstanceLock lock(data.str(), base.str());
    EXPECT_EQ(lock.Acquire(), SingleInstanceLock::Result::Held) << "a planted lock has no effect";
    ::close(held);

    // A member who may write the data folder empties it: a second start is still refused.
    for (const std::string &name : FolderNames(data.str()))
        std::filesystem::remove_all(data.file(name));
    EXPECT_EQ(ChildResult(data.str(), base.str()), SingleInstanceLock::Result::Running);
}

TEST(SingleInstanceLock, TwoUsersOfOneComputerEachHaveTheirOwnLockThatTheOtherCanNeitherHoldNorRemove)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    using vantelis::test::StartAsUser;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    // The data folder the group shares, and a base every user may write, sticky as /tmp is.
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), users.first, users.group), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const std::string base = dir.file("tmp");
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
    auto asUser = [&](uid_t user, const std::function<int()> &work) {
        return StartAsUser(user, users.group, [&, user] {
            // Neither has a home: the lock does not need one.
            ::setenv("HOME", "/nonexistent", 1);
            return work();
        });
    };
    auto tryLock = [&](uid_t user) {
        return static_cast<SingleInstanceLock::Result>(vantelis::test::ChildStatus(asUser(user, [&] {
            SingleInstanceLock lock(shared, base);
            return static_cast<int>(lock.Acquire());
        })));
    };

    // The first user runs; the second tries to hold, remove or replace that lock.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::string lockFile;
    const pid_t first = asUser(users.first, [&] {
        SingleInstanceLock *running = new SingleInstanceLock(shared, base);
        if (running->Acquire() != SingleInstanceLock::Result::Held)
            return 1;
        char byte = 0;
        return ::write(ready[1], "r", 1) == 1 && ::read(release[0], &byte, 1) == 1 ? 0 : 2;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        struct stat info;
        const std::string folder = base + "/vantelis-" + std::to_string(users.first);
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, users.first);
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            lockFile = entry.path().string();
        ASSERT_FALSE(lockFile.empty());
    }
    const int attack = vantelis::test::ChildStatus(asUser(users.second, [&] {
        const std::string folder = base + "/vantelis-" + std::to_string(users.first);
        int failures = 0;
        failures += ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES;
        failures += ::unlink(lockFile.c_str()) != 0;
        failures += ::rename(folder.c_str(), (base + "/moved").c_str()) != 0;
        failures += ::rmdir(folder.c_str()) != 0;
        return failures;
    }));
    EXPECT_EQ(attack, 4) << "the other user opened, removed or moved the lock";
    EXPECT_EQ(tryLock(users.first), SingleInstanceLock::Result::Running) << "the first user's second start";
    EXPECT_EQ(tryLock(users.second), SingleInstanceLock::Result::Held) << "each user has a lock of their own";
    ASSERT_EQ(::write(release[1], "g", 1), 1);
    EXPECT_EQ(vantelis::test::ChildStatus(first), 0);
    EXPECT_EQ(tryLock(users.first), SingleInstanceLock::Result::Held);

    // A folder the other user made first at this user's name is not used.
    const std::string taken = base + "/vantelis-" + std::to_string(users.second + 1);
    ASSERT_EQ(vantelis::test::ChildStatus(asUser(users.second, [&] { return ::mkdir(taken.c_str(), 0700); })),
              0);
    const int third = vantelis::test::ChildStatus(StartAsUser(users.second + 1, users.group, [&] {
        SingleInstanceLock lock(shared, base);
        std::string error;
        const SingleInstanceLock::Result result = lock.Acquire(&error);
        return result == SingleInstanceLock::Result::Unusable &&
                       error.find("lock folder '" + taken + "'") != std::string::npos &&
                       error.find("it belongs to another user") != std::string::npos
                   ? 0
                   : 1;
    }));
    EXPECT_EQ(third, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

TEST(SingleInstanceLock, OneLockPerDataFolderWhateverHomeOrTheRuntimeFolderSay)
{
    TempDir data;
    TempDir otherData;
    TempDir runtime;
    TempDir home;
    LockBase base;
    ScopedEnv withBase("VANTELIS_LOCK_BASE", base.str().c_str());
    const std::string folder = data.file("Quorvane/Vantelis");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(otherData.file("Quorvane/Vantelis"));
    ASSERT_EQ(::symlink(data.file("Quorvane").c_str(), otherData.file("link").c_str()), 0);
    ScopedEnv withRuntime("XDG_RUNTIME_DIR", runtime.str().c_str());
    SingleInstanceLock lock(folder);
    ASSERT_EQ(lock.Acquire(), SingleInstanceLock::Result::Held);
    const struct
    {
        const char *what;
        std::string folder;
        std::vector<std::string> environment;
        SingleInstanceLock::Result result;
    } cases[] = {
        {"same folder, no home", folder, {"HOME=/nonexistent"}, SingleInstanceLock::Result::Running},
        {"same folder, HOME unset", folder, {"HOME"}, SingleInstanceLock::Result::Running},
        {"same folder, another home", folder, {"HOME=" + home.str()}, SingleInstanceLock::Result::Running},
        {"same folder, runtime folder unset",
         folder,
         {"XDG_RUNTIME_DIR"},
         SingleInstanceLock::Result::Running},
        {"same folder, another runtime folder",
         folder,
         {"XDG_RUNTIME_DIR=/tmp"},
         SingleInstanceLock::Result::Running},
        {"same folder, other spelling",
         data.file("Quorvane\\Vantelis\\"),
         {},
         SingleInstanceLock::Result::Running},
        {"same folder through a link",
         otherData.file("link/Vantelis"),
         {},
         SingleInstanceLock::Result::Running},
        {"another data folder, no home",
         otherData.file("Quorvane/Vantelis"),
         {"HOME=/nonexistent"},
         SingleInstanceLock::Result::Held},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChildResult(c.folder, "", c.environment), c.result) << c.what;
}

TEST(SingleInstanceLock, ALockFileThatCannotBeUsedIsReportedWithItsPathAndReason)
{
    TempDir data;
    LockBase base;
    SingleInstanceLock probe(data.str(), base.str());
    const std::string path = probe.LockFilePath();
    ASSERT_EQ(::mkdir(base.Folder().c_str(), 0700), 0);
    const struct
    {
        const char *what;
        std::function<void()> make;
        const char *reason;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(path); }, "it is a folder"},
        {"a link to a file of the user",
         [&] {
             vantelis::test::WriteFileBytes(data.file("target"), "");
             ASSERT_EQ(::symlink(data.file("target").c_str(), path.c_str()), 0);
         },
         "it is a symbolic link"},
        {"a dangling link", [&] { ASSERT_EQ(::symlink(data.file("nowhere").c_str(), path.c_str()), 0); },
         "it is a symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "it is not a regular file"},
        {"a file others may read",
         [&] {
             vantelis::test::WriteFileBytes(path, "");
             ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
         },
         "other users may open it (mode 0644)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        SingleInstanceLock lock(data.str(), base.str());
        SingleInstanceLock::Result result = SingleInstanceLock::Result::Held;
        std::string error;
        EXPECT_TRUE(vantelis::test::ReturnsWithoutBlocking([&] { result = lock.Acquire(&error); }, {path}));
        EXPECT_EQ(result, SingleInstanceLock::Result::Unusable);
        EXPECT_FALSE(lock.Held());
        EXPECT_NE(error.find("'" + path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        std::filesystem::remove(path);
    }
    EXPECT_FALSE(std::filesystem::exists(data.file("nowhere")));
}

TEST(SingleInstanceLock, ALockFolderOrBaseOthersMayChangeOrThatIsNoFolderIsNotUsed)
{
    TempDir data;
    LockBase base;
    TempDir elsewhere;
    const std::string folder = base.Folder();
    ASSERT_EQ(SingleInstanceLock(data.str(), base.str()).LockFolder(), folder);
    const gid_t unknownGroup = vantelis::test::FreeUserIds().group;
    const struct
    {
        const char *what;
        std::function<void()> make;
        const char *where;  // the folder the reason is about
        const char *reason; // nullptr: the folder serves, with mode
        unsigned mode = 0;
        bool needsRoot = false; // giving a folder to another group needs root
    } cases[] = {
        {"missing: made private", [] {}, "", nullptr, 0700},
        {"readable by others",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
         },
         "", nullptr, 0755},
        {"writable by a group the group database does not know",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), unknownGroup), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
         },
         "lock folder", "other users may write in it (mode 0770; its group ", 0, true},
        {"writable by everyone, sticky",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
         },
         "lock folder", "other users may write in it (mode 1777)"},
        {"a link to a private folder",
         [&] {
             ASSERT_EQ(::chmod(elsewhere.str().c_str(), 0700), 0);
             ASSERT_EQ(::symlink(elsewhere.str().c_str(), folder.c_str()), 0);
         },
         "lock folder", "it is a symbolic link"},
        {"a file", [&] { vantelis::test::WriteFileBytes(folder, ""); }, "lock folder", "it is not a folder"},
        {"a base others may write, not sticky", [&] { ASSERT_EQ(::chmod(base.str().c_str(), 0777), 0); },
         "lock base folder", "other users may rename what is in it (mode 0777, not sticky)"},
        {"a base a group the database does not know may write, not sticky",
         [&] {
             ASSERT_EQ(::chown(base.str().c_str(), static_cast<uid_t>(-1), unknownGroup), 0);
             ASSERT_EQ(::chmod(base.str().c_str(), 0770), 0);
         },
         "lock base folder", "other users may rename what is in it (mode 0770, not sticky; its group ", 0,
         true},
        {"a base others may write, sticky", [&] { ASSERT_EQ(::chmod(base.str().c_str(), 01777), 0); }, "",
         nullptr, 0700},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::chmod(base.str().c_str(), 0700), 0);
        c.make();
        SingleInstanceLock lock(data.str(), base.str());
        std::string error;
        const SingleInstanceLock::Result result = lock.Acquire(&error);
        if (!c.reason) {
            EXPECT_EQ(result, SingleInstanceLock::Result::Held) << error;
            struct stat info;
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.mode);
            EXPECT_TRUE(std::filesystem::exists(lock.LockFilePath()));
            continue;
        }
        EXPECT_EQ(result, SingleInstanceLock::Result::Unusable);
        const std::string where = std::string(c.where) == "lock folder" ? folder : base.str();
        EXPECT_NE(error.find(std::string(c.where) + " '" + where + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.str())) << "nothing made through the link";
    }
    ASSERT_EQ(::chmod(base.str().c_str(), 0700), 0);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    if (::geteuid() != 0)
        return;
    // A folder or a base given to another user (root can make one): that user could remove the file.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    {
        SingleInstanceLock lock(data.str(), base.str());
        std::string error;
        EXPECT_EQ(lock.Acquire(&error), SingleInstanceLock::Result::Unusable);
        EXPECT_NE(error.find("lock folder '" + folder + "' cannot be used: it belongs to another user"),
                  std::string::npos)
            << error;
    }
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(base.str().c_str(), 65534, 65534), 0);
    SingleInstanceLock lock(data.str(), base.str());
    std::string error;
    EXPECT_EQ(lock.Acquire(&error), SingleInstanceLock::Result::Unusable);
    EXPECT_NE(error.find("lock base folder '" + base.str() + "' cannot be used: it belongs to another user"),
              std::string::npos)
        << error;
    ASSERT_EQ(::chown(base.str().c_str(), 0, 0), 0);
}

TEST(SingleInstanceLock, AFileOfAnotherUserAtTheNameIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    // Another user who could make the file could also hold its lock.
    TempDir data;
    LockBase base;
    ASSERT_EQ(::mkdir(base.Folder().c_str(), 0700), 0);
    SingleInstanceLock lock(data.str(), base.str());
    vantelis::test::WriteFileBytes(lock.LockFilePath(), "");
    ASSERT_EQ(::chown(lock.LockFilePath().c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_EQ(lock.Acquire(&error), SingleInstanceLock::Result::Unusable);
    EXPECT_NE(error.find("it belongs to another user"), std::string::npos) << error;
}

namespace {

// What a start gets: its result, its error and the lines it has for the error log.
struct Attempt
{
    int result = -1;
    std::string error;
    std::vector<std::string> passedOver;
};

// What a process running as uid (with gid its only group) gets from the lock of data, in the home's
// and the runtime root's places it finds for itself.
Attempt AttemptAs(uid_t uid, gid_t gid, const std::string &data, const std::string &home,
                  const std::string &runtimeRoot)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = vantelis::test::StartAsUser(uid, gid, [&] {
        SingleInstanceLock lock(data, SingleInstanceLock::DefaultPlaces(home, runtimeRoot));
        Attempt got;
        got.result = static_cast<int>(lock.Acquire(&got.error));
        std::string text = std::to_string(got.result) + "\n" + got.error + "\n";
        for (const std::string &line : lock.PassedOver())
            text += line + "\n";
        return WriteAll(out[1], text.data(), text.size()) ? 0 : 1;
    });
    ::close(out[1]);
    // The answer is far smaller than a pipe holds: the child never waits to write it.
    const int status = vantelis::test::ChildStatusWithin(pid, std::chrono::seconds(60));
    std::string text;
    ReadAllFrom(out[0], text);
    ::close(out[0]);
    Attempt got;
    std::istringstream lines(text);
    std::string line;
    if (status != 0 || !std::getline(lines, line))
        return got;
    got.result = std::stoi(line);
    std::getline(lines, got.error);
    while (std::getline(lines, line))
        got.passedOver.push_back(line);
    return got;
}

// An access list on path (mode 0775) that lets the user uid write as well.
bool GiveWriteAccessTo(const std::string &path, uid_t uid)
{
    struct Entry
    {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    constexpr uint32_t kNoId = 0xffffffffu;
    struct
    {
        uint32_t version = 2;
        Entry entries[5];
    } acl = {2,
             {{0x01, 7, kNoId},
              {0x02, 7, static_cast<uint32_t>(uid)},
              {0x04, 7, kNoId},
              {0x10, 7, kNoId},
              {0x20, 5, kNoId}}};
    return ::setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

std::string GroupName(gid_t gid)
{
    const struct group *entry = ::getgrgid(gid);
    return entry ? entry->gr_name : "";
}

std::string LoginName(uid_t uid)
{
    const struct passwd *entry = ::getpwuid(uid);
    return entry ? entry->pw_name : "";
}

} // namespace

// Real accounts for the tests that need the user and group databases, removed when the test ends:
// the user with a home of their own (its ~/.local/state made by another program, mode 0775 as a
// umask of 002 leaves it) and a runtime root where the user has a session folder.
class SingleInstanceLockOfAnAccount : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const std::string cannot = vantelis::test::TemporaryAccounts::CannotMake();
        if (!cannot.empty())
            GTEST_SKIP() << cannot;
        for (const TempDir *dir : {&m_top, &m_data})
            ASSERT_EQ(::chmod(dir->str().c_str(), 0755), 0);
    }

    // Makes the user, whose primary group is group, listed in the groups others; the home and the
    // session folder are made for that user.
    void MakeUser(gid_t group, const std::vector<gid_t> &others = {})
    {
        m_user = m_accounts.AddUser(group, others, Home());
        ASSERT_NE(m_user, static_cast<uid_t>(-1));
        m_group = group;
        for (const std::string &folder : {Home(), Home() + "/.local", State(), m_top.file("run"),
                                          m_top.file("run/" + std::to_string(m_user))}) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
            ASSERT_EQ(::chown(folder.c_str(), m_user, group), 0);
        }
        ASSERT_EQ(::chmod(Home().c_str(), 0755), 0);
        ASSERT_EQ(::chmod((Home() + "/.local").c_str(), 0775), 0);
        ASSERT_EQ(::chmod(m_top.file("run").c_str(), 0755), 0);
        ASSERT_EQ(::chown(m_top.file("run").c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(State().c_str(), 0775), 0);
    }

    std::string Home() const { return m_top.file("home"); }
    std::string State() const { return Home() + "/.local/state"; }
    std::string HomeLockFolder() const { return State() + "/Vantelis"; }
    std::string SessionLockFolder() const
    {
        return m_top.file("run/" + std::to_string(m_user) + "/Vantelis");
    }
    Attempt Start(bool withSession = true) const
    {
        return AttemptAs(m_user, m_group, m_data.str(), Home(),
                         withSession ? m_top.file("run") : m_top.file("none"));
    }
    static size_t Files(const std::string &folder)
    {
        return std::filesystem::is_directory(folder) ? FolderNames(folder).size() : 0;
    }

    vantelis::test::TemporaryAccounts m_accounts;
    TempDir m_top;
    TempDir m_data;
    uid_t m_user = 0;
    gid_t m_group = 0;
};

TEST_F(SingleInstanceLockOfAnAccount, AFolderOnlyTheUsersPrivateGroupMayWriteIsTheUsersOwn)
{
    const gid_t own = m_accounts.AddGroup();
    const gid_t listed = m_accounts.AddGroup(); // lists the user alone, nobody's primary group
    ASSERT_NE(own, static_cast<gid_t>(-1));
    ASSERT_NE(listed, static_cast<gid_t>(-1));
    MakeUser(own, {listed});
    using R = SingleInstanceLock::Result;
    const struct
    {
        const char *what;
        gid_t group;
        unsigned lockFolderMode; // 0: not made beforehand
    } cases[] = {
        {"the user's private group", own, 0},
        {"a group whose list names the user alone", listed, 0},
        {"the private group may write the lock folder too", own, 0770},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(HomeLockFolder());
        std::filesystem::remove_all(SessionLockFolder());
        ASSERT_EQ(::chown(State().c_str(), m_user, c.group), 0);
        ASSERT_EQ(::chmod(State().c_str(), 0775), 0);
        if (c.lockFolderMode) {
            ASSERT_EQ(::mkdir(HomeLockFolder().c_str(), 0700), 0);
            ASSERT_EQ(::chown(HomeLockFolder().c_str(), m_user, c.group), 0);
            ASSERT_EQ(::chmod(HomeLockFolder().c_str(), c.lockFolderMode), 0);
        }
        const Attempt got = Start();
        EXPECT_EQ(got.result, static_cast<int>(R::Held)) << got.error;
        EXPECT_THAT(got.passedOver, ElementsAre());
        EXPECT_EQ(Files(HomeLockFolder()), 1u) << "the lock is in the home";
        EXPECT_EQ(Files(SessionLockFolder()), 1u);
    }

    // The home's lock is held: a start without a session, which has the home's place alone, is
    // refused while the first runs.
    vantelis::test::HeldAsUser first(m_user, m_group, [&](const std::function<bool()> &hold) {
        SingleInstanceLock lock(m_data.str(), SingleInstanceLock::DefaultPlaces(Home(), m_top.file("run")));
        return lock.Acquire() == R::Held && hold();
    });
    ASSERT_TRUE(first.Holds());
    const Attempt job = Start(false);
    EXPECT_EQ(first.Release(), 0);
    EXPECT_EQ(job.result, static_cast<int>(R::Running)) << job.error;
}

TEST_F(SingleInstanceLockOfAnAccount, AFolderOthersMayWriteThroughItsGroupIsPassedOverForTheSessionsFolder)
{
    const gid_t own = m_accounts.AddGroup();
    const gid_t othersOwn = m_accounts.AddGroup();
    const gid_t withMembers = m_accounts.AddGroup();
    ASSERT_NE(own, static_cast<gid_t>(-1));
    ASSERT_NE(othersOwn, static_cast<gid_t>(-1));
    ASSERT_NE(withMembers, static_cast<gid_t>(-1));
    const uid_t other = m_accounts.AddUser(othersOwn);
    const uid_t member = m_accounts.AddUser(othersOwn, {withMembers});
    ASSERT_NE(other, static_cast<uid_t>(-1));
    ASSERT_NE(member, static_cast<uid_t>(-1));
    MakeUser(own);
    using R = SingleInstanceLock::Result;
    const struct
    {
        const char *what;
        gid_t group;
        bool accessList; // one that lets another user write
        std::string reason;
    } cases[] = {
        {"another account's primary group", othersOwn, false,
         "its group '" + GroupName(othersOwn) + "' is the primary group of '"},
        {"a group that lists another account", withMembers, false,
         "its group '" + GroupName(withMembers) + "' has the member '" + LoginName(member) + "'"},
        {"a group the database does not know", vantelis::test::FreeUserIds().group, false,
         "is not in the group database"},
        {"the private group, with an access list for another user", own, true,
         "an access list may let others write in it"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(SessionLockFolder());
        ASSERT_EQ(::chown(State().c_str(), m_user, c.group), 0);
        ASSERT_EQ(::removexattr(State().c_str(), "system.posix_acl_access") == 0 || errno == ENODATA, true);
        ASSERT_EQ(::chmod(State().c_str(), 0775), 0);
        if (c.accessList) {
            ASSERT_TRUE(GiveWriteAccessTo(State(), other)) << std::strerror(errno);
        }
        const Attempt got = Start();
        EXPECT_EQ(got.result, static_cast<int>(R::Held)) << got.error;
        EXPECT_THAT(
            got.passedOver,
            ElementsAre(AllOf(HasSubstr("SingleInstanceLock() - the lock of one instance is not kept in '" +
                                        HomeLockFolder() + "': the folder '" + State() +
                                        "' cannot be used: other users may rename what is in it (mode "
                                        "0775, not sticky; "),
                              HasSubstr(c.reason))));
        EXPECT_FALSE(std::filesystem::exists(HomeLockFolder()))
            << "nothing is made in a folder others may change";
        EXPECT_EQ(Files(SessionLockFolder()), 1u);
        // Without a session no place can hold the lock; the start goes on without it.
        const Attempt job = Start(false);
        EXPECT_EQ(job.result, static_cast<int>(R::NoPlace));
        EXPECT_THAT(job.error, HasSubstr(c.reason));
    }
}

// A lab whose members share one primary group, as some sites set accounts up: the user's
// ~/.local/state at 0775 lets a colleague rename what is in it. The start passes it over, whatever
// the colleague has put there, and locks in the session's folder, which the colleague can neither
// hold, nor open, nor remove.
TEST_F(SingleInstanceLockOfAnAccount, AColleagueInTheUsersGroupCanNeitherStopNorDoubleTheStart)
{
    const gid_t lab = m_accounts.AddGroup();
    ASSERT_NE(lab, static_cast<gid_t>(-1));
    MakeUser(lab);
    const uid_t colleague = m_accounts.AddUser(lab);
    ASSERT_NE(colleague, static_cast<uid_t>(-1));
    using vantelis::test::StartAsUser;
    using R = SingleInstanceLock::Result;

    // The colleague makes the home's lock folder first and holds a lock on a file in it.
    vantelis::test::HeldAsUser planter(colleague, lab, [&](const std::function<bool()> &hold) {
        if (::mkdir(HomeLockFolder().c_str(), 0777) != 0)
            return false;
        const int fd =
            ::open((HomeLockFolder() + "/planted.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        return fd >= 0 && TryWriteLock(fd) == WriteLockResult::Locked && hold();
    });
    ASSERT_TRUE(planter.Holds());

    const Attempt got = Start();
    EXPECT_EQ(got.result, static_cast<int>(R::Held)) << got.error;
    EXPECT_THAT(got.passedOver,
                ElementsAre(HasSubstr("its group '" + GroupName(lab) + "' is the primary group of '" +
                                      LoginName(colleague) + "'")));

    // While the user's instance runs, the colleague tries to open, hold, remove or move its lock.
    vantelis::test::HeldAsUser first(m_user, lab, [&](const std::function<bool()> &hold) {
        SingleInstanceLock lock(m_data.str(), SingleInstanceLock::DefaultPlaces(Home(), m_top.file("run")));
        return lock.Acquire() == R::Held && hold();
    });
    ASSERT_TRUE(first.Holds());
    ASSERT_EQ(Files(SessionLockFolder()), 1u);
    const std::string lockFile = SessionLockFolder() + "/" + FolderNames(SessionLockFolder())[0];
    const int attack = vantelis::test::RunAsUser(colleague, lab, [&] {
        int refused = 0;
        refused += ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC) < 0 && errno == EACCES;
        refused += ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC) < 0 && errno == EACCES;
        refused += ::unlink(lockFile.c_str()) != 0;
        refused += ::rename(SessionLockFolder().c_str(), (SessionLockFolder() + ".moved").c_str()) != 0;
        refused += ::rmdir(SessionLockFolder().c_str()) != 0;
        return refused;
    });
    EXPECT_EQ(attack, 5) << "the colleague opened, removed or moved the lock";
    EXPECT_EQ(Start().result, static_cast<int>(R::Running)) << "a second start of the user is refused";
    EXPECT_EQ(first.Release(), 0);
    EXPECT_EQ(planter.Release(), 0);
}

// On a network file system (here the seam that answers as the Linux NFS client does) the lock is
// had, a second start is refused, and what is held is an open-file-description write lock taken
// through a descriptor open for reading and writing; an exclusive lock on a descriptor open only
// for reading would fail there with EBADF.
TEST(SingleInstanceLock, OnANetworkFileSystemTheLockIsAWriteLockOnAFileOpenForWriting)
{
    TempDir data;
    LockBase base;
    SimulateNetworkFileSystemLocks(true);
    struct Local
    {
        ~Local() { SimulateNetworkFileSystemLocks(false); }
    } local;
    SingleInstanceLock lock(data.str(), base.str());
    std::string error;
    ASSERT_EQ(lock.Acquire(&error), SingleInstanceLock::Result::Held) << error;
    EXPECT_EQ(ChildResult(data.str(), base.str()), SingleInstanceLock::Result::Running);

    // The descriptor of this process open on the lock file: how it was opened and what it holds.
    struct stat file;
    ASSERT_EQ(::stat(lock.LockFilePath().c_str(), &file), 0);
    std::vector<std::string> openings;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat target;
        if (::stat(entry.path().c_str(), &target) != 0 || target.st_dev != file.st_dev ||
            target.st_ino != file.st_ino)
            continue;
        std::string info;
        std::ifstream in("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("flags:", 0) == 0 || line.rfind("lock:", 0) == 0)
                info += line + "\n";
        openings.push_back(info);
    }
    ASSERT_EQ(openings.size(), 1u);
    std::istringstream flagsLine(openings[0].substr(openings[0].find("flags:") + 6));
    unsigned flags = 0;
    flagsLine >> std::oct >> flags;
    EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned>(O_RDWR)) << openings[0];
    EXPECT_NE(flags & O_CLOEXEC, 0u) << openings[0];
    EXPECT_THAT(openings[0], ::testing::ContainsRegex("lock:.*OFDLCK +ADVISORY +WRITE"));
    EXPECT_THAT(openings[0], Not(HasSubstr("FLOCK")));
}
