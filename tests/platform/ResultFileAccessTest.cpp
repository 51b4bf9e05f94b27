// The access a published result file takes from the earlier file at its name, where that file may
// be another user's: in a folder everyone may write, and in a folder a group shares.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"
#include "support/TemporaryAccounts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace platform;
using namespace vantelis::test;

// The first user publishes {a.png, b.png} over earlier files of its own, of a colleague or of
// another user, with the umask given. Its new files never carry a set-id bit, and let others write
// them only where the umask gives that to any new file; they keep the earlier files' group and bits only
// where those are the user's own, and otherwise get the mode a new name gets: a colleague's file in the
// group's folder leaves only its group, the folder's.
TEST(ResultSetPublish, ANewFileTakesOnlyTheAccessTheFolderWouldGiveFromTheEarlierFile)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    enum Who
    {
        First,
        Second,
        Shared, // the shared group, as a group
        Root,
    };
    const auto id = [&](Who who) -> unsigned {
        switch (who) {
        case First:
            return users.first;
        case Second:
            return users.second;
        case Shared:
            return users.group;
        case Root:
            break;
        }
        return 0;
    };
    const struct
    {
        const char *name;
        mode_t folderMode;
        Who folderGroup;
        Who earlierOwner;
        Who earlierGroup;
        mode_t earlierMode;
        mode_t umask;
        mode_t mode; // the new files'
        Who group;
    } cases[] = {
        {"another user's 0666 files in a folder everyone may write", 01777, First, Second, Second, 0666, 022,
         0644, First},
        {"another user's 0666 files there, umask 002", 01777, First, Second, Second, 0666, 002, 0664, First},
        {"another user's files of the shared group there", 01777, First, Second, Shared, 0664, 022, 0644,
         First},
        {"the user's own 0666 files", 01777, First, First, First, 0666, 022, 0664, First},
        {"the user's own 0666 files, umask 000", 0777, First, First, First, 0666, 0, 0666, First},
        {"the user's own files with set-id bits", 0755, First, First, First, 06775, 022, 0775, First},
        {"a colleague's files in the group's folder", 0770, Shared, Second, Shared, 0664, 022, 0644, Shared},
        {"a colleague's 0666 files in the group's set-group-id folder", 02770, Shared, Second, Shared, 0666,
         022, 0644, Shared},
        {"a colleague's files of a private group in the group's folder", 0770, Shared, Second, Second, 0666,
         022, 0644, First},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, c.folderGroup == Shared ? 0 : users.first, id(c.folderGroup),
                                    c.folderMode));
        for (const std::string name : {"a.png", "b.png"}) {
            const std::string path = folder + "/" + name;
            WriteFileBytes(path, "earlier " + name);
            ASSERT_EQ(::chown(path.c_str(), id(c.earlierOwner), id(c.earlierGroup)), 0);
            ASSERT_EQ(::chmod(path.c_str(), c.earlierMode), 0);
        }
        const int status = RunInChild([&] {
            const gid_t groups[] = {users.group};
            if (::setgroups(1, groups) != 0 || ::setgid(users.first) != 0 || ::setuid(users.first) != 0)
                return 125;
            ::umask(c.umask);
            ResultSet set;
            std::string error;
            const bool published = set.Add(folder + "/a.png", "new a.png", &error) &&
                                   set.Add(folder + "/b.png", "new b.png", &error) && set.Publish(&error);
            if (!published)
                std::fprintf(stderr, "%s\n", error.c_str());
            return published ? 0 : 1;
        });
        ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (const std::string name : {"a.png", "b.png"}) {
            SCOPED_TRACE(name);
            struct stat info;
            ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &info), 0);
            EXPECT_EQ(ReadFileBytes(folder + "/" + name), "new " + name);
            EXPECT_EQ(info.st_uid, users.first);
            EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
            EXPECT_EQ(info.st_gid, id(c.group));
        }
    }
}

// In a folder a group shares with the sticky bit (3770), a member may not replace a colleague's
// result: the set is refused when the file is added, with why, and nothing of it is moved or left
// behind; a name of the member's own is still published.
TEST(ResultSetPublish, AColleaguesFileInAStickyGroupFolderIsRefusedBeforeAnythingMoves)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    TempDir dir;
    const std::string folder = dir.file("Montage");
    ASSERT_TRUE(MakeOwnedFolder(dir, folder, 0, users.group, 03770));
    WriteFileBytes(folder + "/a.png", "colleague's a.png");
    ASSERT_EQ(::chown((folder + "/a.png").c_str(), users.first, users.group), 0);
    ASSERT_EQ(::chmod((folder + "/a.png").c_str(), 0664), 0);
    const std::map<std::string, std::string> before = Entries(folder);

    std::string error;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int status = RunInChild([&] {
        const gid_t groups[] = {users.group};
        if (::setgroups(1, groups) != 0 || ::setgid(users.second) != 0 || ::setuid(users.second) != 0)
            return 125;
        ResultSet set;
        std::string why;
        WriteFailure kind = WriteFailure::None;
        const bool added = set.Add(folder + "/b.png", "own b.png", &why) &&
                           set.Add(folder + "/a.png", "own a.png", &why, &kind);
        if (::write(out[1], why.data(), why.size()) != static_cast<ssize_t>(why.size()))
            return 1;
        return added ? 2 : kind == WriteFailure::NotAllowed ? 0 : 3;
    });
    ::close(out[1]);
    char buffer[1024];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, static_cast<size_t>(got));
    ::close(out[0]);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "2: added, 3: another kind";
    EXPECT_EQ(error, "cannot replace '" + folder +
                         "/a.png': it is another user's file in a folder whose sticky bit keeps it theirs");
    EXPECT_EQ(Entries(folder), before);

    const int own = RunInChild([&] {
        const gid_t groups[] = {users.group};
        if (::setgroups(1, groups) != 0 || ::setgid(users.second) != 0 || ::setuid(users.second) != 0)
            return 125;
        return ReplaceResultFile(folder + "/b.png", "own b.png") ? 0 : 1;
    });
    EXPECT_TRUE(own != -1 && WIFEXITED(own) && WEXITSTATUS(own) == 0);
    EXPECT_EQ(ReadFileBytes(folder + "/b.png"), "own b.png");
}

namespace {

// The temporaries of name in folder: ".<name>.tmp<suffix>".
std::vector<std::string> TemporariesOf(const std::string &folder, const std::string &name)
{
    std::vector<std::string> found;
    for (const DirEntry &entry : ListFolder(folder, "." + name + ".tmp*"))
        found.push_back(folder + "/" + entry.name);
    return found;
}

std::string SetfaclMissing()
{
    return ::access(kSetFacl, X_OK) == 0 ? "" : std::string(kSetFacl) + " is missing";
}

} // namespace

// A member of the group of a 3770 or 2770 folder, while the owner stages a set there (two files and a
// video its encoder writes by path), tries to write into a staged file, hold it open for writing,
// link it, put a video of its own in the writer's folder or a link at the name the encoder opens.
// Nothing of it works: what is staged is the owner's alone, whatever the owner's umask, and the
// owner's published files are byte for byte its own, with the access a new file gets and the
// folder's group, the video's too.
TEST(ResultSetStaging, WhatAWriterStagesIsItsOwnAloneUntilPutInPlace)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const UserInGroups owner{users.first, users.first, {users.group}};
    const UserInGroups member{users.second, users.second, {users.group}};
    for (const mode_t folderMode : {mode_t(03770), mode_t(02770)}) {
        for (const mode_t mask : {mode_t(002), mode_t(077)}) {
            SCOPED_TRACE("folder " + ModeText(folderMode) + ", umask " + ModeText(mask));
            TempDir dir;
            const std::string folder = dir.file("Results");
            ASSERT_TRUE(MakeOwnedFolder(dir, folder, users.first, users.group, folderMode));
            const std::string other = dir.file("owners-notes.txt");
            WriteFileBytes(other, "the owner's notes");
            ASSERT_EQ(::chown(other.c_str(), users.first, users.first), 0);
            ASSERT_EQ(::chmod(other.c_str(), 0644), 0);

            int staged[2], resume[2], told[2];
            ASSERT_EQ(::pipe2(staged, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(resume, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
            const pid_t writer = StartAsUserInGroups(owner, [&] {
                ::umask(mask);
                ResultSet set;
                std::string writerPath;
                if (!set.Add(folder + "/a.txt", "owner a") || !set.Add(folder + "/b.txt", "owner b") ||
                    !set.AddByWriter(folder + "/v.avi", writerPath))
                    return 1;
                // The encoder opens its file by path once the member had its chance.
                if (::write(told[1], writerPath.data(), writerPath.size()) !=
                        static_cast<ssize_t>(writerPath.size()) ||
                    ::write(staged[1], "s", 1) != 1 || !ReadByteWithin(resume[0], 30000))
                    return 2;
                const int video = ::open(writerPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                const bool written = video >= 0 && ::write(video, "owner video", 11) == 11;
                if (video >= 0)
                    ::close(video);
                return written && set.Publish() ? 0 : 3;
            });
            ::close(staged[1]);
            ::close(resume[0]);
            ::close(told[1]);
            ASSERT_TRUE(ReadByteWithin(staged[0], 30000)) << "the owner's writer never staged its set";
            const std::vector<std::string> temporaries = TemporariesOf(folder, "a.txt");
            const std::vector<std::string> writerFolders = TemporariesOf(folder, "v.avi");
            ASSERT_EQ(temporaries.size(), 1u);
            ASSERT_EQ(writerFolders.size(), 1u);
            struct stat info;
            ASSERT_EQ(::lstat(temporaries[0].c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            ASSERT_EQ(::lstat(writerFolders[0].c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            const std::string encoderName = writerFolders[0] + "/v.avi";
            std::string said;
            const int tried = RunAsUserInGroups(
                member,
                [&](std::string &) {
                    int worked = 0;
                    const int held = ::open(temporaries[0].c_str(), O_RDWR | O_CLOEXEC);
                    if (held >= 0 && ::write(held, "member", 6) == 6)
                        worked |= 1; // the descriptor stays open until the member's process ends
                    if (::link(temporaries[0].c_str(), (folder + "/.member-link").c_str()) == 0)
                        worked |= 2;
                    if (::symlink(other.c_str(), encoderName.c_str()) == 0)
                        worked |= 4;
                    const int planted = ::open((writerFolders[0] + "/member.avi").c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                    if (planted >= 0)
                        worked |= 8;
                    return worked;
                },
                said);
            EXPECT_EQ(tried, 0) << "1: wrote a staged file, 2: linked it, 4: planted a link at the encoder's "
                                   "name, 8: made a file in the writer's folder";
            ASSERT_EQ(::write(resume[1], "r", 1), 1);
            EXPECT_EQ(WaitForChild(writer), 0);
            ::close(staged[0]);
            ::close(resume[1]);
            ::close(told[0]);
            for (const auto &[name, bytes] : std::map<std::string, std::string>{
                     {"a.txt", "owner a"}, {"b.txt", "owner b"}, {"v.avi", "owner video"}}) {
                EXPECT_EQ(ReadFileBytes(folder + "/" + name), bytes) << name;
                ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &info), 0);
                EXPECT_EQ(info.st_uid, users.first) << name;
                EXPECT_EQ(info.st_nlink, 1u) << name;
                EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << name;
                EXPECT_EQ(info.st_gid, users.group) << name << " takes the group of the group's folder";
            }
            EXPECT_EQ(ReadFileBytes(other), "the owner's notes");
        }
    }
}

// A staged file that is no longer provably the writer's own when the set is put in place (linked to a
// second name, replaced at its temporary's name, its video swapped in the writer's folder) is not
// published: the earlier file stays.
TEST(ResultSetStaging, AStagedFileLinkedOrReplacedMeanwhileIsNotPublished)
{
    enum class Meddle
    {
        LinkTemporary,
        ReplaceTemporary,
        SwapVideo,
    };
    for (const Meddle meddle : {Meddle::LinkTemporary, Meddle::ReplaceTemporary, Meddle::SwapVideo}) {
        SCOPED_TRACE(static_cast<int>(meddle));
        TempDir dir;
        WriteFileBytes(dir.file("a.txt"), "earlier a");
        WriteFileBytes(dir.file("v.avi"), "earlier video");
        ResultSet set;
        std::string writerPath;
        ASSERT_TRUE(set.Add(dir.file("a.txt"), "new a"));
        ASSERT_TRUE(set.AddByWriter(dir.file("v.avi"), writerPath));
        WriteFileBytes(writerPath, "new video");
        bool done = false;
        SetPublishingHook([&](unsigned) {
            if (done)
                return;
            done = true;
            const std::string temp = TemporariesOf(dir.str(), "a.txt").at(0);
            const std::string video = TemporariesOf(dir.str(), "v.avi").at(0) + "/v.avi";
            if (meddle == Meddle::LinkTemporary)
                EXPECT_EQ(::link(temp.c_str(), dir.file("second-name").c_str()), 0);
            else if (meddle == Meddle::ReplaceTemporary)
                EXPECT_EQ(::rename(temp.c_str(), dir.file("moved").c_str()), 0),
                    WriteFileBytes(temp, "other a");
            else
                EXPECT_EQ(::unlink(video.c_str()), 0), WriteFileBytes(video, "other video");
        });
        std::string error;
        EXPECT_FALSE(set.Publish(&error));
        SetPublishingHook(nullptr);
        EXPECT_TRUE(done);
        EXPECT_NE(error.find("was linked, moved or replaced meanwhile"), std::string::npos) << error;
        EXPECT_EQ(ReadFileBytes(dir.file("a.txt")), "earlier a");
        EXPECT_EQ(ReadFileBytes(dir.file("v.avi")), "earlier video");
    }
}

// Another user who takes the journal's or a kept file's name of a set being staged (its suffix shows
// on the temporaries) does not stop it: the set takes another suffix, and that user's files stay.
TEST(ResultSetStaging, ASecondNameTakenByAnotherUserIsMetWithAnotherSuffix)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    TempDir dir;
    WriteFileBytes(dir.file("a.txt"), "earlier a");
    ResultSet set;
    ASSERT_TRUE(set.Add(dir.file("a.txt"), "new a"));
    ASSERT_TRUE(set.Add(dir.file("b.txt"), "new b"));
    const std::string temp = TemporariesOf(dir.str(), "a.txt").at(0);
    const std::string suffix = temp.substr(temp.rfind(".tmp") + 4);
    const std::vector<std::string> taken = {dir.file("." + suffix + ".publishing"),
                                            dir.file(".a.txt.was" + suffix), dir.file(".b.txt.put" + suffix)};
    for (const std::string &name : taken) {
        WriteFileBytes(name, "another user's");
        ASSERT_EQ(::chown(name.c_str(), users.second, users.second), 0);
    }
    std::string error;
    EXPECT_TRUE(set.Publish(&error)) << error;
    EXPECT_EQ(ReadFileBytes(dir.file("a.txt")), "new a");
    EXPECT_EQ(ReadFileBytes(dir.file("b.txt")), "new b");
    for (const std::string &name : taken)
        EXPECT_EQ(ReadFileBytes(name), "another user's") << name;
}

// Who may replace a result is the system's answer: root replaces another user's result in that user's
// 0755 folder, and a colleague whom an access control list lets write the folder and the file
// replaces it too; a user the system does not let write the file is still refused.
TEST(ResultSetPublish, WhoMayReplaceAResultIsTheSystemsAnswer)
{
    if (const std::string reason = CannotActAsOtherUsers() + SetfaclMissing(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    TempDir dir;
    const std::string folder = dir.file("Results");
    ASSERT_TRUE(MakeOwnedFolder(dir, folder, users.first, users.first, 0755));
    const std::string result = folder + "/r.txt";
    WriteFileBytes(result, "the owner's");
    ASSERT_EQ(::chown(result.c_str(), users.first, users.first), 0);
    ASSERT_EQ(::chmod(result.c_str(), 0644), 0);

    std::string error;
    EXPECT_TRUE(ReplaceResultFile(result, "root's", &error)) << error;
    EXPECT_EQ(ReadFileBytes(result), "root's");

    const UserInGroups colleague{users.second, users.second, {}};
    const auto replaceAs = [&](const std::string &bytes) {
        std::string said;
        return RunAsUserInGroups(
            colleague, [&](std::string &why) { return ReplaceResultFile(result, bytes, &why) ? 0 : 1; },
            said);
    };
    EXPECT_EQ(replaceAs("refused"), 1);
    ASSERT_EQ(SetFacl({"-m", "u:" + std::to_string(users.second) + ":rwx"}, folder), 0);
    ASSERT_EQ(SetFacl({"-m", "u:" + std::to_string(users.second) + ":rw"}, result), 0);
    EXPECT_EQ(replaceAs("the colleague's"), 0);
    EXPECT_EQ(ReadFileBytes(result), "the colleague's");
}

// Two users whom a folder's default access control list lets write it take turns there: the lock file
// takes the access the list gives it, and the second user waits for the first, paused between its
// renames, so that no set is interleaved.
TEST(ResultSetWriters, UsersOfADefaultAclFolderTakeTurns)
{
    if (const std::string reason = CannotActAsOtherUsers() + SetfaclMissing(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string folder = dir.file("Shared");
    ASSERT_TRUE(MakeFolder(folder));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    for (const uid_t user : {users.first, users.second})
        for (const std::string prefix : {"", "d:"})
            ASSERT_EQ(SetFacl({"-m", prefix + "u:" + std::to_string(user) + ":rwx"}, folder), 0);

    PausedWriter paused;
    StartPausedWriter(paused, folder, "first", false, Locks::Local, [&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(users.first) != 0 || ::setuid(users.first) != 0)
            ::_exit(125);
        ::umask(002); // so that the list's entries may write what each publishes
    });
    ASSERT_TRUE(ReadByteWithin(paused.paused, 30000)) << "the first user's writer never paused";
    struct stat lock;
    ASSERT_EQ(::lstat((folder + "/" + kResultFolderLockName).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0070, 0060u) << "its group bits are the list's mask";
    const UserInGroups second{users.second, users.second, {}};
    std::string said;
    const int waited = RunAsUserInGroups(
        second,
        [&](std::string &why) {
            ::umask(002);
            bool resumed = false;
            SetPublishingHook([&](unsigned step) {
                if (step == 0 && !resumed)
                    resumed = ::write(paused.resume, "g", 1) == 1;
            });
            ResultSet set;
            const bool published = set.Add(folder + "/a.png", "second a.png", &why) &&
                                   set.Add(folder + "/b.png", "second b.png", &why) && set.Publish(&why);
            return !published ? 1 : resumed ? 0 : 2;
        },
        said);
    EXPECT_EQ(waited, 0) << "1: the write failed, 2: it did not wait for the first: " << said;
    EXPECT_EQ(WaitForChild(paused.pid), 0);
    EXPECT_EQ(ReadFileBytes(folder + "/a.png"), "second a.png");
    EXPECT_EQ(ReadFileBytes(folder + "/b.png"), "second b.png");
}

namespace {

const std::vector<std::string> kRunFiles = {"run1.png", "run1.small.png"};

// Publishes the run's files into folder as user with umask mask, holding "<who> <name>": 0 on success.
int PublishRunAs(const UserInGroups &user, mode_t mask, const std::string &folder, const std::string &who,
                 std::string &said)
{
    const auto publish = [&](std::string &why) {
        ::umask(mask);
        ResultSet set;
        for (const std::string &name : kRunFiles)
            if (!set.Add(folder + "/" + name, who + " " + name, &why))
                return 1;
        return set.Publish(&why) ? 0 : 1;
    };
    if (user.uid != 0)
        return RunAsUserInGroups(user, publish, said);
    const int status = RunInChild([&] {
        std::string why;
        return publish(why);
    });
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether user may open path for writing.
bool MayOpenForWriting(const UserInGroups &user, const std::string &path)
{
    std::string said;
    return RunAsUserInGroups(
               user,
               [&](std::string &) {
                   const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                   if (fd < 0)
                       return 1;
                   ::close(fd);
                   return 0;
               },
               said) == 0;
}

// A file's mode and access control list as the system gives them (the list's bytes, "" for none).
std::pair<mode_t, std::string> AccessOfFile(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return {0, "(missing)"};
    char acl[1024];
    const ssize_t size = ::lgetxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    return {info.st_mode & 07777, size > 0 ? std::string(acl, static_cast<size_t>(size)) : std::string()};
}

} // namespace

// The owner's lab folder (the lab's group), where a member or the owner made the files of the owner's
// first run before it: the owner's run, and its next one, keep the earlier files' mode only where they
// are the owner's own (never with others' write the umask does not give); a member's file, whatever
// its mode, lends none, so the owner's results are what a new file gets and the member may not write
// them. Only in a folder whose members may replace any file (no sticky bit) does a member's file in
// the lab's group leave that group. Root's run keeps the owner's file the owner's, with its mode.
TEST(ResultSetPublish, AFilePlantedByAnotherUserLendsTheOwnersResultsNoAccess)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const UserInGroups owner{users.first, users.first, {users.group}};
    const UserInGroups member{users.second, users.second, {users.group}};
    const UserInGroups root{0, 0, {0}};
    const struct
    {
        const char *name;
        mode_t folderMode;
        const UserInGroups *madeBy; // the earlier files'
        bool privateGroup;          // they are in their maker's own group, not the lab's
        mode_t earlierMode;
        const UserInGroups *writer;
        mode_t umask; // the writer's
        mode_t mode;  // the results'
        uid_t uid;
        bool memberMayWrite;
    } cases[] = {
        {"a member's 0666 files in 3770", 03770, &member, false, 0666, &owner, 022, 0644, users.first, false},
        {"a member's 0666 files in 2770", 02770, &member, false, 0666, &owner, 022, 0644, users.first, false},
        {"a member's 0666 files in 3770, umask 077", 03770, &member, false, 0666, &owner, 077, 0600,
         users.first, false},
        {"a member's 0666 files in 1770, umask 002", 01770, &member, false, 0666, &owner, 002, 0664,
         users.first, false},
        {"a member's 0666 files in 0770, umask 002: the lab's group stays", 0770, &member, false, 0666,
         &owner, 002, 0664, users.first, true},
        {"a member's 0666 files of its own group in 2770", 02770, &member, true, 0666, &owner, 022, 0644,
         users.first, false},
        {"the owner's own 0664 files in 2770", 02770, &owner, false, 0664, &owner, 022, 0664, users.first,
         true},
        {"the owner's own 0640 files in 3770, umask 002", 03770, &owner, false, 0640, &owner, 002, 0640,
         users.first, false},
        {"the owner's own 0666 files in 2770", 02770, &owner, false, 0666, &owner, 022, 0664, users.first,
         true},
        {"the owner's own 0640 files, root's run", 02770, &owner, false, 0640, &root, 022, 0640, users.first,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, users.first, users.group, c.folderMode));
        std::string said;
        ASSERT_EQ(RunAsUserInGroups(
                      *c.madeBy,
                      [&](std::string &) {
                          for (const std::string &name : kRunFiles) {
                              const int fd = ::open((folder + "/" + name).c_str(),
                                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                              const bool made =
                                  fd >= 0 && ::write(fd, "earlier", 7) == 7 &&
                                  ::fchown(fd, static_cast<uid_t>(-1),
                                           c.privateGroup ? c.madeBy->primary : users.group) == 0 &&
                                  ::fchmod(fd, c.earlierMode) == 0;
                              if (fd >= 0)
                                  ::close(fd);
                              if (!made)
                                  return 1;
                          }
                          return 0;
                      },
                      said),
                  0);

        for (const std::string run : {"first", "next"}) {
            SCOPED_TRACE(run + " run");
            ASSERT_EQ(PublishRunAs(*c.writer, c.umask, folder, run, said), 0) << said;
            for (const std::string &name : kRunFiles) {
                SCOPED_TRACE(name);
                const std::string path = folder + "/" + name;
                struct stat info;
                ASSERT_EQ(::lstat(path.c_str(), &info), 0);
                EXPECT_EQ(ReadFileBytes(path), run + " " + name);
                EXPECT_EQ(info.st_uid, c.uid);
                EXPECT_EQ(info.st_gid, c.folderMode == 01770 ? users.first : users.group);
                EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
                EXPECT_EQ(MayOpenForWriting(member, path), c.memberMayWrite);
            }
        }
    }
}

// Root's run over a result another user made first: the result stays that user's (with its mode) only
// where that user could have replaced root's result anyway, as the folder's owner or, without a sticky
// bit, as a member of the group the folder lets write. In a sticky folder a member's 0666 file, or
// anywhere a file of one who is no member, lends root nothing: root's result is root's, with what a
// new file there gets, and no member may write it.
TEST(ResultSetPublish, RootsResultGoesOnlyToOneWhoCouldHaveReplacedIt)
{
    if (const std::string reason = TemporaryAccounts::CannotMake(); !reason.empty())
        GTEST_SKIP() << reason;
    TemporaryAccounts accounts;
    gid_t lab = 0;
    std::vector<UserInGroups> members;
    ASSERT_TRUE(AddSharedGroup(accounts, 2, lab, members));
    const gid_t outsiderGroup = accounts.AddGroup();
    ASSERT_NE(outsiderGroup, static_cast<gid_t>(-1));
    const uid_t outsider = accounts.AddUser(outsiderGroup);
    ASSERT_NE(outsider, static_cast<uid_t>(-1));
    const UserInGroups &first = members[0], &second = members[1];
    const struct
    {
        const char *name;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t plantedBy;
        mode_t plantedMode;
        uid_t uid;   // the results'
        mode_t mode; // the results'
        bool secondMayWrite;
    } cases[] = {
        {"root's 3770 folder, a member's 0666 file", 0, 03770, first.uid, 0666, 0, 0644, false},
        {"root's 1770 folder, a member's 0666 file", 0, 01770, first.uid, 0666, 0, 0644, false},
        {"a member's 3770 folder, another member's 0666 file", first.uid, 03770, second.uid, 0666, 0, 0644,
         false},
        {"root's 2770 folder, a file of one who is no member", 0, 02770, outsider, 0666, 0, 0644, false},
        {"root's 2770 folder, a member's 0664 file, which the member may replace", 0, 02770, first.uid, 0664,
         first.uid, 0664, true},
        {"a member's 3770 folder, its own 0640 file", first.uid, 03770, first.uid, 0640, first.uid, 0640,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("Runs");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, c.folderOwner, lab, c.folderMode));
        for (const std::string &name : kRunFiles) {
            const std::string path = folder + "/" + name;
            WriteFileBytes(path, "planted");
            ASSERT_EQ(::chown(path.c_str(), c.plantedBy, lab), 0);
            ASSERT_EQ(::chmod(path.c_str(), c.plantedMode), 0);
        }
        std::string said;
        ASSERT_EQ(PublishRunAs(UserInGroups{0, 0, {0}}, 022, folder, "root's", said), 0) << said;
        for (const std::string &name : kRunFiles) {
            SCOPED_TRACE(name);
            const std::string path = folder + "/" + name;
            struct stat info;
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            EXPECT_EQ(ReadFileBytes(path), "root's " + name);
            EXPECT_EQ(info.st_uid, c.uid);
            // Root's own file takes the folder's group only by its set-group-id bit.
            EXPECT_EQ(info.st_gid, c.uid != 0 || (c.folderMode & S_ISGID) ? lab : 0);
            EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << (info.st_mode & 07777);
            EXPECT_EQ(MayOpenForWriting(second, path), c.secondMayWrite);
        }
    }
}

// A folder whose default access control list names its writers: a new result, published as a set (a
// video its encoder wrote among them) or alone (the settings' writer), has the mode and list a file
// made there with mode 0666 gets, whatever the umask, as the list's mask, named entries and others'
// entry give it.
TEST(ResultSetPublish, UnderADefaultAclANewResultHasWhatAFileMadeThereGets)
{
    if (const std::string reason = CannotActAsOtherUsers() + SetfaclMissing(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const UserInGroups writer{users.first, users.first, {users.first}};
    const std::string first = std::to_string(users.first), second = std::to_string(users.second);
    const std::string writers = "u:" + first + ":rwx,u:" + second + ":rwx";
    const struct
    {
        const char *name;
        std::string defaults;
    } cases[] = {
        {"two named writers", "d:u:" + first + ":rwx,d:u:" + second + ":rwx"},
        {"a named group and others who may read", "d:g:" + std::to_string(users.group) + ":rw,d:o::r"},
        {"a mask of read", "d:u:" + second + ":rwx,d:m::r"},
        {"no named entries", "d:u::rwx,d:g::r-x,d:o::---"},
        {"a mask and no named entries", "d:u::rwx,d:g::rwx,d:m::r-x,d:o::---"},
    };
    for (const auto &c : cases) {
        for (const mode_t mask : {mode_t(022), mode_t(077)}) {
            SCOPED_TRACE(std::string(c.name) + ", umask " + ModeText(mask));
            TempDir dir;
            ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
            const std::string folder = dir.file("Shared");
            ASSERT_TRUE(MakeFolder(folder));
            ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
            ASSERT_EQ(SetFacl({"-m", writers + "," + c.defaults}, folder), 0);
            std::string said;
            ASSERT_EQ(RunAsUserInGroups(
                          writer,
                          [&](std::string &why) {
                              ::umask(mask);
                              const int fd = ::open((folder + "/touched").c_str(),
                                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                              if (fd < 0)
                                  return 1;
                              ::close(fd);
                              ResultSet set;
                              for (const std::string &name : kRunFiles)
                                  if (!set.Add(folder + "/" + name, name, &why))
                                      return 2;
                              std::string writerPath;
                              if (!set.AddByWriter(folder + "/run1.avi", writerPath, &why))
                                  return 2;
                              const int video =
                                  ::open(writerPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                              const bool encoded = video >= 0 && ::write(video, "video", 5) == 5;
                              if (video >= 0)
                                  ::close(video);
                              if (!encoded || !set.Publish(&why))
                                  return 3;
                              return AtomicReplace(folder + "/alone.txt", "alone", &why) ? 0 : 4;
                          },
                          said),
                      0)
                << said;
            const auto touched = AccessOfFile(folder + "/touched");
            for (const std::string name : {"run1.png", "run1.small.png", "run1.avi", "alone.txt"}) {
                const auto given = AccessOfFile(folder + "/" + name);
                EXPECT_EQ(given.first, touched.first) << name << ": " << std::oct << given.first;
                EXPECT_EQ(given.second, touched.second) << name << "'s list";
            }
        }
    }
}

// Two users whom a folder's default access control list lets write it, each with umask 022, replace
// each other's results in turn: each result keeps the list's mask, so the other may write it next.
TEST(ResultSetPublish, WritersADefaultAclNamesReplaceEachOthersResults)
{
    if (const std::string reason = CannotActAsOtherUsers() + SetfaclMissing(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const UserInGroups first{users.first, users.first, {users.first}};
    const UserInGroups second{users.second, users.second, {users.second}};
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string folder = dir.file("Shared");
    ASSERT_TRUE(MakeFolder(folder));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    std::string entries;
    for (const uid_t user : {users.first, users.second})
        entries += "u:" + std::to_string(user) + ":rwx,d:u:" + std::to_string(user) + ":rwx,";
    entries.pop_back();
    ASSERT_EQ(SetFacl({"-m", entries}, folder), 0);
    int turn = 0;
    for (const UserInGroups *user : {&first, &second, &first, &second}) {
        const std::string who = "writer " + std::to_string(++turn);
        SCOPED_TRACE(who);
        std::string said;
        ASSERT_EQ(PublishRunAs(*user, 022, folder, who, said), 0) << said;
        for (const std::string &name : kRunFiles) {
            struct stat info;
            ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &info), 0);
            EXPECT_EQ(ReadFileBytes(folder + "/" + name), who + " " + name);
            EXPECT_EQ(info.st_uid, user->uid);
            EXPECT_EQ(info.st_mode & 0070, 0060u) << name << ": its group bits are the list's mask";
        }
    }
}
