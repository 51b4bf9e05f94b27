// A set the earlier version left, and readers of a shared experiment holding locks on its files.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "support/EndedProcess.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

// The earlier version, killed between the two renames of a montage pair (in a container, so its
// process id means nothing here), left its journal, the kept earlier files and the small image's
// temporary; the owner then shared the experiment for reading (chmod -R go+rX). Another user who may
// only read the folder holds a read lock on one of the killed set's files. The owner's next publish
// finishes the killed set and leaves nothing of it: the earlier version's writer took an exclusive
// flock, so a shared one is a reader's and never a sign that writer still runs.
TEST(ResultSetRecovery, AReadersLockOnAnEarlierVersionsSetDoesNotHoldUpItsRecovery)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const pid_t gone = EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string suffix = std::to_string(gone) + "_0";
    const std::string journalName = "." + suffix + ".publishing";
    for (const std::string &held : {journalName, ".b.png.tmp" + suffix}) {
        for (ReaderLock kind : {ReaderLock::OpenFileRead, ReaderLock::ProcessRead, ReaderLock::SharedFlock}) {
            SCOPED_TRACE(std::string(ReaderLockName(kind)) + " on " + held);
            TempDir dir;
            ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
            const std::string folder = dir.file("Montage");
            ASSERT_TRUE(MakeFolder(folder));
            const auto file = [&](const std::string &name) { return folder + "/" + name; };
            // a.png is in place, b.png still waits in its temporary; each earlier file is kept as a
            // second name, as that version kept it.
            WriteFileBytes(file("a.png"), "earlier a.png");
            WriteFileBytes(file("b.png"), "earlier b.png");
            ASSERT_EQ(::link(file("a.png").c_str(), file(".a.png.was" + suffix).c_str()), 0);
            ASSERT_EQ(::link(file("b.png").c_str(), file(".b.png.was" + suffix).c_str()), 0);
            WriteFileBytes(file(".a.png.tmp" + suffix), "new a.png");
            WriteFileBytes(file(".b.png.tmp" + suffix), "new b.png");
            const auto identity = [&](const std::string &name, char between) {
                struct stat info;
                EXPECT_EQ(::lstat(file(name).c_str(), &info), 0);
                return std::to_string(info.st_dev) + between + std::to_string(info.st_ino);
            };
            const std::string journal = "vantelis result set 2\ndirection F\nfile " +
                                        identity(".a.png.tmp" + suffix, ' ') + " " + identity("a.png", ':') +
                                        " a.png\nfile " + identity(".b.png.tmp" + suffix, ' ') + " " +
                                        identity("b.png", ':') + " b.png\nend\n";
            ASSERT_EQ(::rename(file(".a.png.tmp" + suffix).c_str(), file("a.png").c_str()), 0);
            WriteFileBytes(file(journalName), journal);
            for (const DirEntry &entry : ListFolder(folder))
                ASSERT_EQ(::chown(file(entry.name).c_str(), users.first, users.first), 0);
            ASSERT_EQ(::chown(folder.c_str(), users.first, users.first), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
            for (const DirEntry &entry : ListFolder(folder))
                ASSERT_EQ(::chmod(file(entry.name).c_str(), 0644), 0);

            HeldAsUser reader(users.second, users.second, [&](const std::function<bool()> &hold) {
                const int fd = ::open(file(held).c_str(), O_RDONLY | O_CLOEXEC);
                return fd >= 0 && TakeReaderLock(fd, kind) && hold();
            });
            ASSERT_TRUE(reader.Holds());
            const int status = WaitForChild(StartAsUser(users.first, users.first, [&] {
                ::umask(022);
                ResultSet set;
                return set.Add(file("c.png"), "c.png") && set.Add(file("c.small.png"), "c.small.png") &&
                               set.Publish()
                           ? 0
                           : 1;
            }));
            EXPECT_EQ(reader.Release(), 0);
            ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(Entries(folder), (std::map<std::string, std::string>{{"a.png", "new a.png"},
                                                                           {"b.png", "new b.png"},
                                                                           {"c.png", "c.png"},
                                                                           {"c.small.png", "c.small.png"}}));
        }
    }
}
