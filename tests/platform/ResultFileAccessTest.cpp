// The access a published result file takes from the earlier file at its name, where that file may
// be another user's: in a folder everyone may write, and in a folder a group shares.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

// The first user publishes {a.png, b.png} over earlier files of its own, of a colleague or of
// another user, with the umask given. Its new files never carry a set-id bit, and let others write
// them only where the umask gives that to any new file; they keep the earlier files' group and bits only
// where those are the user's own or the folder owner's or the group's in the group's folder, and otherwise
// get what a new name gets.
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
        {"a colleague's files in the group's folder", 0770, Shared, Second, Shared, 0664, 022, 0664, Shared},
        {"a colleague's 0666 files in the group's set-group-id folder", 02770, Shared, Second, Shared, 0666,
         022, 0664, Shared},
        {"a colleague's files of a private group in the group's folder", 0770, Shared, Second, Second, 0666,
         022, 0644, First},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeFolder(folder));
        ASSERT_EQ(::chown(folder.c_str(), c.folderGroup == Shared ? 0 : users.first, id(c.folderGroup)), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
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
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string folder = dir.file("Montage");
    ASSERT_TRUE(MakeFolder(folder));
    ASSERT_EQ(::chown(folder.c_str(), 0, users.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 03770), 0);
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
