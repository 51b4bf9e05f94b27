// Another user at the names a result set makes: a folder put at a video writer's folder's name right
// after it is made (another user's folder holding a link, or a folder of the owner's renamed there),
// and a file made at a set's temporary, kept, put or journal name once its suffix is public. The
// writer never writes into what it did not make, and a name taken is met by choosing new names.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace {
namespace names_taken_test {

// Runs work as uid (group gid, umask mask) in a child; work may call pause() once, which holds the
// child while meanwhile runs here (as root). The child's wait status, or -1.
int RunPausing(uid_t uid, gid_t gid, mode_t mask,
               const std::function<int(const std::function<void()> &)> &work,
               const std::function<void()> &meanwhile)
{
    return RunPausingChild(
        [&](const std::function<void()> &pause) {
            return StartAsUser(uid, gid, [&] {
                ::umask(mask);
                bool done = false;
                return work([&] {
                    if (!done)
                        pause();
                    done = true;
                });
            });
        },
        meanwhile);
}

// Runs work as uid (group gid) in a child: its exit code, -1 when it did not end.
int AsOther(uid_t uid, gid_t gid, const std::function<int()> &work)
{
    return ExitCode(WaitForChild(StartAsUser(uid, gid, work)));
}

// The one entry of folder whose name starts with prefix, "" when there is none.
std::string EntryStarting(const std::string &folder, const std::string &prefix)
{
    for (const DirEntry &entry : ListFolder(folder))
        if (entry.name.rfind(prefix, 0) == 0)
            return entry.name;
    return "";
}

// Fills the writer's file by its path as a video encoder does (create, truncate, write).
bool WriteAsAnEncoder(const std::string &path, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return fd >= 0 && ::close(fd) == 0 && written;
}

} // namespace names_taken_test
} // namespace

using namespace names_taken_test;

// Right after a video's writer's folder is made, and before it is opened, another user puts a folder
// at its name: root's run in another user's open folder (0777, 1777), where that user puts a folder
// of his holding run1.avi as a link to root's private file; the owner's run in a group's 2770 folder
// or the owner's 0700 folder an ACL entry lets a colleague write, where the colleague puts a folder
// of his holding such a link to the owner's private file, or renames the owner's own sub-folder
// (holding the owner's run1.avi, which he may not write) there. The writer never writes into that
// folder: the linked file and the sub-folder stay byte for byte, mode too, and the video is still
// published, staged under another name.
TEST(ResultSetWriterFolder, AFolderPutAtItsNameRightAfterItIsMadeIsNeverWrittenInto)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, other = users.second;
    enum class Put
    {
        HisFolderWithALink,
        TheOwnersSubFolder,
    };
    const struct
    {
        const char *name;
        bool root; // the writer is root, the folder the other user's
        mode_t mode;
        bool acl; // the owner's folder, with an ACL entry for the other user
        Put put;
    } cases[] = {
        {"root, another user's 0777 folder", true, 0777, false, Put::HisFolderWithALink},
        {"root, another user's 1777 folder", true, 01777, false, Put::HisFolderWithALink},
        {"the owner, a group's 2770 folder, a member's folder", false, 02770, false, Put::HisFolderWithALink},
        {"the owner, a group's 2770 folder, the owner's sub-folder", false, 02770, false,
         Put::TheOwnersSubFolder},
        {"the owner, an ACL folder, a colleague's folder", false, 0700, true, Put::HisFolderWithALink},
        {"the owner, an ACL folder, the owner's sub-folder", false, 0700, true, Put::TheOwnersSubFolder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const uid_t writer = c.root ? 0 : owner;
        const gid_t writerGroup = c.root ? 0 : users.group;
        const std::string folder = dir.file("Video");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, c.root ? other : owner, users.group, c.mode));
        if (c.acl) {
            if (const std::string reason = CannotSetAcls(folder); !reason.empty())
                GTEST_SKIP() << reason;
            ASSERT_EQ(SetFacl({"-m", "u:" + std::to_string(other) + ":rwx"}, folder), 0);
        }
        // The writer's private file, which a link may name.
        const std::string secret = dir.file("private");
        WriteFileBytes(secret, "the writer's private bytes");
        ASSERT_EQ(::chown(secret.c_str(), writer, writerGroup), 0);
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        // What the other user puts at the name, made ready beforehand.
        const std::string ready = folder + "/ready";
        std::map<std::string, std::string> inside;
        mode_t readyMode = 0;
        if (c.put == Put::HisFolderWithALink) {
            ASSERT_EQ(AsOther(other, users.group,
                              [&] {
                                  return ::mkdir(ready.c_str(), 0777) == 0 &&
                                                 ::symlink(secret.c_str(), (ready + "/run1.avi").c_str()) == 0
                                             ? 0
                                             : 1;
                              }),
                      0);
            inside = {{"run1.avi", "-> " + secret}};
        } else {
            ASSERT_TRUE(MakeFolder(ready));
            WriteFileBytes(ready + "/run1.avi", "the owner's archived video");
            for (const std::string &path : {ready, ready + "/run1.avi"})
                ASSERT_EQ(::chown(path.c_str(), owner, users.group), 0);
            ASSERT_EQ(::chmod((ready + "/run1.avi").c_str(), 0644), 0);
            inside = {{"run1.avi", "the owner's archived video"}};
        }
        struct stat readyInfo;
        ASSERT_EQ(::lstat(ready.c_str(), &readyInfo), 0);
        readyMode = readyInfo.st_mode & 07777;
        std::string taken;
        int put = -1;
        const int status = RunPausing(
            writer, writerGroup, 022,
            [&](const std::function<void()> &pause) {
                SetResultSetNotes([](const std::string &) {});
                SetFolderMadeHook([&](const std::string &, bool proven) {
                    if (!proven)
                        pause();
                });
                ResultSet set;
                std::string writerPath;
                if (!set.AddByWriter(folder + "/run1.avi", writerPath))
                    return 1;
                SetFolderMadeHook(nullptr);
                if (!WriteAsAnEncoder(writerPath, "the new video"))
                    return 2;
                return set.Publish() ? 0 : 3;
            },
            [&] {
                taken = EntryStarting(folder, ".run1.avi.tmp");
                put = AsOther(other, users.group, [&] {
                    return ::rename(ready.c_str(), (folder + "/" + taken).c_str()) == 0 ? 0 : errno;
                });
            });
        ASSERT_FALSE(taken.empty()) << "the writer's folder was not made";
        ASSERT_EQ(put, 0) << "the other user could not put his folder there";
        EXPECT_EQ(ExitCode(status), 0) << "1: not staged, 2: not written, 3: not published";
        EXPECT_EQ(ReadFileBytes(secret), "the writer's private bytes");
        const std::string at = folder + "/" + taken;
        EXPECT_EQ(Entries(at), inside);
        struct stat after;
        ASSERT_EQ(::lstat(at.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, readyMode);
        EXPECT_EQ(after.st_uid, readyInfo.st_uid);
        struct stat video;
        ASSERT_EQ(::lstat((folder + "/run1.avi").c_str(), &video), 0);
        EXPECT_TRUE(S_ISREG(video.st_mode));
        EXPECT_EQ(video.st_uid, writer);
        EXPECT_EQ(ReadFileBytes(folder + "/run1.avi"), "the new video");
        std::map<std::string, std::string> rest = Entries(folder);
        rest.erase(taken);
        EXPECT_EQ(rest, (std::map<std::string, std::string>{{"run1.avi", "the new video"}}));
    }
}

// A member of a group's 2770 folder makes a file at one of the names of the owner's set once its
// suffix is public: the temporary of a file not yet staged (one written whole, and a video's
// writer's folder), a kept or put name, the journal's, and a kept or put name once the journal shows
// the suffix while the set is published (also where kept files are renamed aside, without links).
// The owner's run publishes the set whole under
// other names, leaves the member's file as it is, and no line says the member replaced anything.
TEST(ResultSetNames, AMembersFileAtAnyOfASetsNamesIsMetWithNewNames)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, member = users.second;
    const struct
    {
        const char *first;   // staged before the pause
        const char *second;  // staged after it
        bool secondByWriter; // a video's writer's folder
        const char *taken;   // "<name>.<marker>" or "publishing": the name the member takes
        bool publishing;     // once the journal is made, else before Publish
        bool withoutLinks;   // on a file system that cannot link: kept files are renamed aside
    } cases[] = {
        {"run1.png", "run1.small.png", false, "run1.small.png.tmp", false, false},
        {"run1.png", "run1.avi", true, "run1.avi.tmp", false, false},
        {"run1.png", "run1.small.png", false, "run1.png.was", false, false},
        {"run1.png", "run1.small.png", false, "run1.small.png.put", false, false},
        {"run1.png", "run1.small.png", false, "publishing", false, false},
        {"run1.png", "run1.small.png", false, "run1.small.png.was", true, false},
        {"run1.png", "run1.avi", true, "run1.avi.put", true, false},
        {"run1.png", "run1.small.png", false, "run1.small.png.was", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.taken) + (c.publishing ? ", once the journal is made" : "") +
                     (c.withoutLinks ? ", without links" : ""));
        TempDir dir;
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, 02770));
        const auto publish = [&](const std::string &who, const std::function<void()> &pause) {
            SimulateFileSystemWithoutLinks(c.withoutLinks);
            ResultSet set;
            if (!set.Add(folder + "/" + c.first, who + " " + c.first))
                return 1;
            if (std::string(c.taken).find(".tmp") != std::string::npos)
                pause();
            if (c.secondByWriter) {
                std::string writerPath;
                if (!set.AddByWriter(folder + "/" + c.second, writerPath) ||
                    !WriteAsAnEncoder(writerPath, who + " " + c.second))
                    return 1;
            } else if (!set.Add(folder + "/" + c.second, who + " " + c.second)) {
                return 1;
            }
            if (!c.publishing)
                pause();
            SetPublishingHook([&](unsigned) {
                if (c.publishing && !ListFolder(folder, "*.publishing").empty())
                    pause();
            });
            const bool published = set.Publish();
            SetPublishingHook(nullptr);
            return published ? 0 : 2;
        };
        ASSERT_EQ(ExitCode(RunPausing(
                      owner, users.group, 002,
                      [&](const std::function<void()> &) { return publish("earlier", [] {}); }, [] {})),
                  0);
        std::string plantedName;
        int planted = -1;
        const int status = RunPausing(
            owner, users.group, 002,
            [&](const std::function<void()> &pause) {
                bool blamed = false;
                const auto listen = [&](const std::string &line) {
                    blamed = blamed || line.find("replaced") != std::string::npos ||
                             line.find("left as it is") != std::string::npos;
                };
                SetResultSetNotes(listen);
                SetOwnSetLeftListener(listen);
                const int published = publish("new", pause);
                return published != 0 ? published : blamed ? 3 : 0;
            },
            [&] {
                const std::string temp = EntryStarting(folder, "." + std::string(c.first) + ".tmp");
                const std::string suffix = temp.substr(temp.size() - 16);
                plantedName = std::string(c.taken) == "publishing" ? "." + suffix + ".publishing"
                                                                   : "." + std::string(c.taken) + suffix;
                planted = AsOther(member, users.group, [&] {
                    const int fd =
                        ::open((folder + "/" + plantedName).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    const bool written = fd >= 0 && ::write(fd, "theirs", 6) == 6;
                    ::close(fd);
                    return written ? 0 : 1;
                });
            });
        ASSERT_EQ(planted, 0);
        EXPECT_EQ(ExitCode(status), 0) << "1: not staged, 2: not published, 3: a line blamed the member";
        const std::map<std::string, std::string> expected = {{c.first, "new " + std::string(c.first)},
                                                             {c.second, "new " + std::string(c.second)},
                                                             {plantedName, "theirs"}};
        EXPECT_EQ(Entries(folder), expected);
        struct stat info;
        ASSERT_EQ(::lstat((folder + "/" + plantedName).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, member);
    }
}

// While the owner's set is put in place in a group's 2770 folder, a member (who may not write the
// owner's notes.csv) renames it over one of the set's temporaries. The set's clean-up removes only
// its own files: the owner's notes stay, under that name.
TEST(ResultSetNames, AFileOfTheOwnersRenamedToASetsTemporaryIsNotRemovedWithIt)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    const uid_t owner = users.first, member = users.second;
    TempDir dir;
    const std::string folder = dir.file("Montage"), notes = folder + "/notes.csv";
    ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, users.group, 02770));
    WriteFileBytes(notes, "the owner's notes");
    ASSERT_EQ(::chown(notes.c_str(), owner, users.group), 0);
    ASSERT_EQ(::chmod(notes.c_str(), 0644), 0);
    const std::map<std::string, std::string> files = {{"run1.png", "new image"},
                                                      {"run1.small.png", "new small"}};
    std::string temp;
    int renamed = -1;
    const int status = RunPausing(
        owner, users.group, 002,
        [&](const std::function<void()> &pause) {
            SetResultSetNotes([](const std::string &) {});
            // Once every name holds its new file, before the set's clean-up.
            SetPublishingHook([&](unsigned) {
                if (ReadFileBytes(folder + "/run1.png") == "new image" &&
                    ReadFileBytes(folder + "/run1.small.png") == "new small")
                    pause();
            });
            ResultSet set;
            for (const auto &[name, bytes] : files)
                if (!set.Add(folder + "/" + name, bytes))
                    return 1;
            return set.Publish() ? 0 : 2;
        },
        [&] {
            temp = EntryStarting(folder, ".run1.png.tmp");
            renamed = AsOther(member, users.group, [&] {
                return ::rename(notes.c_str(), (folder + "/" + temp).c_str()) == 0 ? 0 : 1;
            });
        });
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(renamed, 0);
    EXPECT_EQ(ExitCode(status), 0);
    EXPECT_EQ(Entries(folder), With(files, temp, "the owner's notes"));
}
