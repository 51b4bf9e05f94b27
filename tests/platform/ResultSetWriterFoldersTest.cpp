// A video writer's folder that its writer left behind: one killed before it wrote the folder's proof,
// one of the earlier version (which wrote none) killed while its video was written, and a writer
// killed at any step of the writer's folder's path. The next write removes them where they are
// provably the user's own and nobody uses them, and leaves everything else.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "platform/WriteLock.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace {
namespace writer_folders_test {

constexpr const char kLeft[] = ".run1.avi.tmp0123456789abcdef";

// Fills the writer's file by its path as a video encoder does (create, truncate, write).
bool FillAsAnEncoder(const std::string &path, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return fd >= 0 && ::close(fd) == 0 && written;
}

// A video run into folder: run1.avi staged by its writer, filled and published; 0 when published.
int PublishVideo(const std::string &folder, const std::string &bytes, std::string *error = nullptr)
{
    ResultSet set;
    std::string writerPath;
    if (!set.AddByWriter(folder + "/run1.avi", writerPath, error))
        return 1;
    if (!FillAsAnEncoder(writerPath, bytes))
        return 2;
    return set.Publish(error) ? 0 : 3;
}

// What a video writer left in folder at kLeft, made as the user running this: its folder (mode),
// its lock file holding lockBytes, and the writer's file run1.avi unless video is empty.
bool MakeLeftFolder(const std::string &folder, mode_t mode, const std::string &lockBytes,
                    const std::string &video)
{
    const std::string left = folder + "/" + kLeft;
    if (::mkdir(left.c_str(), 0700) != 0 || ::chmod(left.c_str(), mode) != 0)
        return false;
    const int lock = ::open((left + "/.run1.avi.lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool locked = lock >= 0 && ::write(lock, lockBytes.data(), lockBytes.size()) ==
                                         static_cast<ssize_t>(lockBytes.size());
    if (lock >= 0)
        ::close(lock);
    return locked && (video.empty() || FillAsAnEncoder(left + "/run1.avi", video));
}

// Runs work as uid (group gid, umask 002) in a child; each time work calls pause(), the child waits
// while meanwhile runs here (as root). The child's exit code, -1 when it did not end.
int RunPausingEachTime(uid_t uid, gid_t gid, const std::function<int(const std::function<void()> &)> &work,
                       const std::function<void()> &meanwhile)
{
    int toParent[2], toChild[2];
    if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = StartAsUser(uid, gid, [&] {
        ::umask(002);
        ::close(toParent[0]);
        ::close(toChild[1]);
        return work([&] {
            if (::write(toParent[1], "p", 1) == 1)
                ReadByteWithin(toChild[0], 30000);
        });
    });
    ::close(toParent[1]);
    ::close(toChild[0]);
    while (ReadByteWithin(toParent[0], 60000)) {
        meanwhile();
        (void)!::write(toChild[1], "g", 1);
    }
    ::close(toParent[0]);
    ::close(toChild[1]);
    return ExitCode(WaitForChild(child));
}

// The entry of folder of owner's whose name starts with prefix, "" when there is none.
std::string FirstEntryStarting(const std::string &folder, const std::string &prefix, uid_t owner)
{
    struct stat info;
    for (const DirEntry &entry : ListFolder(folder))
        if (entry.name.rfind(prefix, 0) == 0 && ::lstat((folder + "/" + entry.name).c_str(), &info) == 0 &&
            info.st_uid == owner)
            return entry.name;
    return "";
}

} // namespace writer_folders_test
} // namespace

using namespace writer_folders_test;

// In a group's 3770 folder, the owner's video writer left its folder: killed after it made its lock
// file and before it wrote its proof (the lock file empty), or, as the earlier version, killed while
// its video was written (no proof at all, the video inside). The owner's next video run removes it.
// It stays, byte for byte, where it is not provably such a folder nobody uses: its lock held by a
// writer still at work, open to the group, holding anything else, changed since its last entry was
// made (its modification time set back), its lock file holding other bytes, its video with a second
// name, or a member's folder of that form.
TEST(ResultSetWriterFolder, AWritersFolderLeftWithoutItsProofGoesAtTheOwnersNextWrite)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, member = users.second;
    const std::string video(2 << 20, 'v');
    enum class Meddle
    {
        None,
        LockHeld,
        OpenToTheGroup,
        AnotherFile,
        ChangedSince,
        LockWithOtherBytes,
        VideoLinked,
        MembersFolder,
    };
    const struct
    {
        const char *name;
        std::string video; // the writer's file inside, "" for none
        Meddle meddle;
        bool removed;
    } cases[] = {
        {"killed before its proof", "", Meddle::None, true},
        {"the earlier version's, killed while its video was written", video, Meddle::None, true},
        {"its lock held by a writer still at work", video, Meddle::LockHeld, false},
        {"open to the group", "", Meddle::OpenToTheGroup, false},
        {"holding another file", video, Meddle::AnotherFile, false},
        {"changed since its last entry was made", video, Meddle::ChangedSince, false},
        {"its lock file holding other bytes", "", Meddle::LockWithOtherBytes, false},
        {"its video with a second name", video, Meddle::VideoLinked, false},
        {"a member's", video, Meddle::MembersFolder, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("Video"), left = folder + "/" + kLeft;
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, 03770));
        const uid_t maker = c.meddle == Meddle::MembersFolder ? member : owner;
        ASSERT_EQ(ExitCode(RunAsWithUmask(maker, users.group, 002, [&] {
                      const mode_t mode = c.meddle == Meddle::OpenToTheGroup ? 0750 : 0700;
                      const std::string lockBytes = c.meddle == Meddle::LockWithOtherBytes ? "notes\n" : "";
                      if (!MakeLeftFolder(folder, mode, lockBytes, c.video))
                          return 1;
                      if (c.meddle == Meddle::AnotherFile)
                          WriteFileBytes(left + "/notes.txt", "the owner's notes");
                      if (c.meddle == Meddle::VideoLinked &&
                          ::link((left + "/run1.avi").c_str(), (folder + "/kept.avi").c_str()) != 0)
                          return 2;
                      // An hour back: the folder's change time stays now.
                      const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
                      if (c.meddle == Meddle::ChangedSince && ::utimensat(AT_FDCWD, left.c_str(), times, 0) != 0)
                          return 3;
                      return 0;
                  })),
                  0);
        const std::map<std::string, std::string> before = Entries(left);
        std::unique_ptr<HeldAsUser> writer;
        if (c.meddle == Meddle::LockHeld) {
            writer = std::make_unique<HeldAsUser>(owner, users.group, [&](const std::function<bool()> &hold) {
                const int fd = ::open((left + "/.run1.avi.lock").c_str(), O_RDWR | O_CLOEXEC);
                return fd >= 0 && TryWriteLock(fd) == WriteLockResult::Locked && hold();
            });
            ASSERT_TRUE(writer->Holds());
        }
        const int next = RunAsWithUmask(owner, users.group, 002, [&] {
            SetResultSetNotes([](const std::string &) {});
            return PublishVideo(folder, "the next video");
        });
        EXPECT_EQ(ExitCode(next), 0);
        if (writer) {
            EXPECT_EQ(writer->Release(), 0);
        }
        std::map<std::string, std::string> expected = {{"run1.avi", "the next video"}};
        if (c.meddle == Meddle::VideoLinked)
            expected["kept.avi"] = video;
        if (!c.removed) {
            expected[kLeft] = "<folder>";
            EXPECT_EQ(Entries(left), before);
        }
        EXPECT_EQ(Entries(folder), expected);
    }
}

// The owner's video run in a group's 2770 folder (umask 002), and in the owner's folder whose access
// control list lets a colleague write it, killed right before each step that changes the folder, from
// making the writer's folder (its mode, lock file, proof and its flush, the video's file) to the
// rename and the clean-up. The next run publishes its video and leaves nothing else behind.
TEST(ResultSetWriterFolder, AVideoRunKilledAtAnyStepLeavesNothingForTheNextRun)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first;
    for (const bool acl : {false, true}) {
        unsigned kills = 0;
        for (unsigned step = 1;; ++step) {
            SCOPED_TRACE(std::string(acl ? "an ACL folder" : "a 2770 folder") + ", killed at step " +
                         std::to_string(step));
            ASSERT_LT(step, 40u) << "the run never ends";
            TempDir dir;
            const std::string folder = dir.file("Video");
            ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, acl ? 0700 : 02770));
            if (acl) {
                if (const std::string reason = CannotSetAcls(folder); !reason.empty())
                    GTEST_SKIP() << reason;
                const std::string colleague = std::to_string(users.second);
                ASSERT_EQ(SetFacl({"-m", "u:" + colleague + ":rwx,d:u:" + colleague + ":rwx"}, folder), 0);
            }
            const int killed = RunAsWithUmask(owner, users.group, 002, [&] {
                SetResultSetNotes([](const std::string &) {});
                KillPublishingAt(step);
                return PublishVideo(folder, "the killed video");
            });
            if (!Killed(killed)) {
                EXPECT_EQ(ExitCode(killed), 0);
                break;
            }
            ++kills;
            const int next = RunAsWithUmask(owner, users.group, 002, [&] {
                bool noted = false;
                SetResultSetNotes([&](const std::string &) { noted = true; });
                return PublishVideo(folder, "the next video") != 0 ? 1 : noted ? 2 : 0;
            });
            EXPECT_EQ(ExitCode(next), 0) << "1: not published, 2: a note was left";
            EXPECT_EQ(Entries(folder), (std::map<std::string, std::string>{{"run1.avi", "the next video"}}));
        }
        EXPECT_GE(kills, 7u);
    }
}

// In a group's 2770 folder, while the owner's video is written (alone, or beside an image), a member
// renames the writer's folder aside. The owner's run still publishes the video it wrote, and the
// folder the member moved is left empty where he put it.
TEST(ResultSetWriterFolder, AWritersFolderRenamedAsideMeanwhileStillPublishesItsVideo)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, member = users.second;
    for (const bool withImage : {false, true}) {
        SCOPED_TRACE(withImage ? "beside an image" : "alone");
        TempDir dir;
        const std::string folder = dir.file("Video");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, 02770));
        int moved = -1;
        const int status = RunPausingEachTime(
            owner, users.group,
            [&](const std::function<void()> &pause) {
                SetResultSetNotes([](const std::string &) {});
                ResultSet set;
                std::string writerPath, error;
                if ((withImage && !set.Add(folder + "/run1.png", "the image")) ||
                    !set.AddByWriter(folder + "/run1.avi", writerPath) ||
                    !FillAsAnEncoder(writerPath, "the first half"))
                    return 1;
                pause();
                const int fd = ::open(writerPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0 || ::write(fd, ", the second half", 17) != 17 || ::close(fd) != 0)
                    return 2;
                if (!set.Publish(&error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    return 3;
                }
                return 0;
            },
            [&] {
                const std::string staged = FirstEntryStarting(folder, ".run1.avi.tmp", owner);
                moved = ExitCode(RunAsWithUmask(member, users.group, 002, [&] {
                    return ::rename((folder + "/" + staged).c_str(), (folder + "/aside").c_str()) == 0 ? 0 : 1;
                }));
            });
        ASSERT_EQ(moved, 0);
        EXPECT_EQ(status, 0) << "1: not staged, 2: not written, 3: not published";
        std::map<std::string, std::string> expected = {{"run1.avi", "the first half, the second half"},
                                                       {"aside", "<folder>"}};
        if (withImage)
            expected["run1.png"] = "the image";
        EXPECT_EQ(Entries(folder), expected);
        EXPECT_EQ(Entries(folder + "/aside"), (std::map<std::string, std::string>{}));
    }
}

// In a group's 2770 folder a member, each time the owner's video writer makes its folder, moves it
// aside and puts a folder of his own at its name, for a dozen names one after another: the owner's
// run takes new names until one is its own and publishes the video. Where he takes every name, the
// run fails naming the last name taken and its owner.
TEST(ResultSetWriterFolder, NamesTakenOneAfterAnotherAreMetWithNewOnesAndNamedWhenAllAre)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, member = users.second;
    for (const bool every : {false, true}) {
        SCOPED_TRACE(every ? "every name" : "a dozen names");
        TempDir dir;
        const std::string folder = dir.file("Video");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, 02770));
        int taken = 0;
        int failedTakes = 0;
        const int status = RunPausingEachTime(
            owner, users.group,
            [&](const std::function<void()> &pause) {
                SetResultSetNotes([](const std::string &) {});
                SetFolderMadeHook([&](const std::string &, bool proven) {
                    if (!proven)
                        pause();
                });
                std::string why;
                const int published = PublishVideo(folder, "the video", &why);
                SetFolderMadeHook(nullptr);
                if (published == 0)
                    return 0;
                std::fprintf(stderr, "%s\n", why.c_str());
                const bool named =
                    why.find("/Video/.run1.avi.tmp") != std::string::npos &&
                    why.find("a name it needs, is a folder of user id " + std::to_string(member)) !=
                        std::string::npos;
                return named ? 6 : 4;
            },
            [&] {
                if (!every && taken == 12)
                    return;
                ++taken;
                const std::string made = FirstEntryStarting(folder, ".run1.avi.tmp", owner);
                const int result = ExitCode(RunAsWithUmask(member, users.group, 002, [&] {
                    const std::string aside = folder + "/aside" + std::to_string(taken);
                    return ::rename((folder + "/" + made).c_str(), aside.c_str()) == 0 &&
                                   ::mkdir((folder + "/" + made).c_str(), 0777) == 0
                               ? 0
                               : 1;
                }));
                failedTakes += result != 0;
            });
        EXPECT_EQ(failedTakes, 0);
        // 0: published, 6: failed naming the member's folder, 4: failed otherwise.
        EXPECT_EQ(status, every ? 6 : 0);
        EXPECT_EQ(ReadFileBytes(folder + "/run1.avi"), every ? "" : "the video");
        EXPECT_GT(taken, 8) << failedTakes;
    }
}
