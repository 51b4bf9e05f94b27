#include "platform/SingleInstance.h"
#include "platform/Files.h"
#include "support/FifoGuard.h"
#include "support/OtherUser.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using vantelis::test::TempDir;

namespace {

// What attempt returns in a forked child (its exit status carries it).
SingleInstanceLock::Result ResultInChild(const std::function<SingleInstanceLock::Result()> &attempt)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(static_cast<int>(attempt()));
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return SingleInstanceLock::Result::Unusable;
    return static_cast<SingleInstanceLock::Result>(WEXITSTATUS(status));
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

std::vector<std::string> Names(const std::string &folder)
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
        EXPECT_EQ(Names(data.str()), std::vector<std::string>{});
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
    // A home's lock folder that others may write is refused, not passed over.
    ASSERT_EQ(::chmod(home.file(".local/state/Vantelis").c_str(), 0777), 0);
    SingleInstanceLock unsafe(data.str(), places(home.str(), withSession));
    EXPECT_EQ(unsafe.Acquire(&error), R::Unusable);
    EXPECT_NE(error.find("other users may write in it"), std::string::npos) << error;
    EXPECT_FALSE(unsafe.Held());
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
    for (const std::string &name : Names(data.str()))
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
    const struct
    {
        const char *what;
        std::function<void()> make;
        const char *where;  // the folder the reason is about
        const char *reason; // nullptr: the folder serves, with mode
        unsigned mode = 0;
    } cases[] = {
        {"missing: made private", [] {}, "", nullptr, 0700},
        {"readable by others",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
         },
         "", nullptr, 0755},
        {"writable by the group",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
         },
         "lock folder", "other users may write in it (mode 0770)"},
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
        {"a base others may write, sticky", [&] { ASSERT_EQ(::chmod(base.str().c_str(), 01777), 0); }, "",
         nullptr, 0700},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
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
