#include "platform/Files.h"
#include "platform/ImageFile.h"
#include "platform/WriteLock.h"
#include "support/EndedProcess.h"
#include "support/FifoGuard.h"
#include "support/FileSizeLimit.h"
#include "support/OtherUser.h"
#include "support/ReadOnlyFile.h"
#include "support/TempDir.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using vantelis::test::ReadFileBytes;
using vantelis::test::ReturnsWithoutBlocking;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

namespace {

// The lock file writers of a result folder take turns by: the folder's own, no result.
constexpr const char *kFolderWritersLock = kResultFolderLockName;

std::vector<std::string> Names(const std::vector<DirEntry> &entries)
{
    std::vector<std::string> names;
    for (const DirEntry &entry : entries)
        if (entry.name != kFolderWritersLock)
            names.push_back(entry.name);
    return names;
}

} // namespace

TEST(AtomicReplace, WritesNewAndReplacesExistingFilesKeepingTheirPermissions)
{
    TempDir dir;
    std::string path = dir.file("Plexorin.ini");
    const std::string bytes("[A]\r\nKey=1\r\n\0binary\xff", 19);
    std::string error;
    ASSERT_TRUE(AtomicReplace(path, bytes, &error)) << error;
    EXPECT_EQ(ReadFileBytes(path), bytes);

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(AtomicReplace(path, "second", &error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "second");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(Names(ListFolder(dir.str())), std::vector<std::string>{"Plexorin.ini"});

    ASSERT_TRUE(AtomicReplace(path, "", &error)) << error;
    EXPECT_EQ(FileSize(path), 0);
}

TEST(AtomicReplace, FailureAtAnyStepLeavesTheOriginalAndNoTemporaryFile)
{
    const ReplaceFailurePoint points[] = {ReplaceFailurePoint::Create, ReplaceFailurePoint::Write,
                                          ReplaceFailurePoint::Flush, ReplaceFailurePoint::Rename};
    for (ReplaceFailurePoint point : points) {
        SCOPED_TRACE(static_cast<int>(point));
        TempDir dir;
        std::string path = dir.file("Users.ini");
        WriteFileBytes(path, "original contents\r\n");
        FailNextReplaceAt(point);
        std::string error;
        EXPECT_FALSE(AtomicReplace(path, std::string(10000, 'n'), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(ReadFileBytes(path), "original contents\r\n");
        EXPECT_EQ(Names(ListFolder(dir.str())), std::vector<std::string>{"Users.ini"});

        // The failure was for one call only; a file that did not exist stays absent too.
        FailNextReplaceAt(point);
        EXPECT_FALSE(AtomicReplace(dir.file("new.ini"), "x", nullptr));
        EXPECT_FALSE(FileExists(dir.file("new.ini")));
        EXPECT_TRUE(AtomicReplace(path, "next", &error)) << error;
        EXPECT_EQ(ReadFileBytes(path), "next");
    }
}

TEST(AtomicReplace, RejectsFoldersAndMissingFoldersWithAMessage)
{
    TempDir dir;
    std::string error;
    EXPECT_FALSE(AtomicReplace(dir.str(), "x", &error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(AtomicReplace(dir.file("missing/file.txt"), "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(FolderExists(dir.str()));
}

TEST(AtomicReplace, ThroughASymbolicLinkUpdatesTheTargetAndKeepsTheLink)
{
    TempDir dir;
    WriteFileBytes(dir.file("real.ini"), "old");
    ASSERT_EQ(::symlink(dir.file("real.ini").c_str(), dir.file("link.ini").c_str()), 0);
    std::string error;
    ASSERT_TRUE(AtomicReplace(dir.file("link.ini"), "new", &error)) << error;
    struct stat info;
    ASSERT_EQ(::lstat(dir.file("link.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFileBytes(dir.file("real.ini")), "new");
}

// The owner and mode of a file.
struct Ownership
{
    uid_t uid;
    mode_t mode;
};
Ownership OwnershipOf(const std::string &path)
{
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return {info.st_uid, static_cast<mode_t>(info.st_mode & 07777)};
}

// Who may write is the system's answer: a user whom the mode does not let write the file is refused
// and the file kept (a rename over it would silently drop its protection); root, whom the system lets
// write any file, replaces it and the file keeps its owner and mode.
TEST(AtomicReplace, AFileTheUserMayNotWriteIsRefusedAndKept)
{
    if (const std::string reason = vantelis::test::CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    TempDir dir;
    ASSERT_EQ(::chown(dir.str().c_str(), users.first, users.first), 0);
    const std::string path = dir.file("Plexorin.ini");
    WriteFileBytes(path, "protected\r\n");
    ASSERT_EQ(::chown(path.c_str(), users.first, users.first), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(vantelis::test::RunAsUser(users.first, users.first,
                                        [&] {
                                            std::string error;
                                            if (AtomicReplace(path, "new", &error))
                                                return 1;
                                            if (error.rfind("AtomicReplace() : cannot open", 0) != 0)
                                                return 2;
                                            return CopyFile(path, path, false) ? 3 : 0;
                                        }),
              0);
    EXPECT_EQ(ReadFileBytes(path), "protected\r\n");
    EXPECT_EQ(OwnershipOf(path).mode, 0444u);
    EXPECT_EQ(Names(ListFolder(dir.str())), std::vector<std::string>{"Plexorin.ini"});

    std::string error;
    EXPECT_TRUE(AtomicReplace(path, "root's", &error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "root's");
    EXPECT_EQ(OwnershipOf(path).uid, users.first);
    EXPECT_EQ(OwnershipOf(path).mode, 0444u);
}

// Root replaces another user's file whatever its mode; the file keeps its owner and mode.
TEST(AtomicReplace, AFileOfAnotherUserKeepsItsOwnerWhenRootReplacesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const uid_t other = 65534;
    for (const mode_t mode : {mode_t(0644), mode_t(0666)}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string path = dir.file("Users.ini");
        WriteFileBytes(path, "theirs");
        ASSERT_EQ(::chown(path.c_str(), other, other), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        std::string error;
        EXPECT_TRUE(AtomicReplace(path, "mine", &error)) << error;
        EXPECT_EQ(ReadFileBytes(path), "mine");
        EXPECT_EQ(OwnershipOf(path).uid, other);
        EXPECT_EQ(OwnershipOf(path).mode, mode);
        EXPECT_EQ(Names(ListFolder(dir.str())), std::vector<std::string>{"Users.ini"});
    }
}

TEST(AtomicReplace, AFileOfAColleagueWhoseModeLetsUsWriteIsReplacedKeepingItsGroupAndMode)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    // Two users sharing a group folder: a settings file one of them made, which the group may write.
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_TRUE(MakeFolder(shared));
    ASSERT_EQ(::chown(shared.c_str(), users.first, users.group), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const std::string path = shared + "/Plexorin.ini";
    WriteFileBytes(path, "first's");
    ASSERT_EQ(::chown(path.c_str(), users.first, users.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);

    for (uid_t writer : {users.second, users.first}) {
        SCOPED_TRACE(writer);
        const std::string bytes = "written by " + std::to_string(writer);
        EXPECT_EQ(vantelis::test::RunAsUser(writer, users.group,
                                            [&] {
                                                std::string error;
                                                if (AtomicReplace(path, bytes, &error))
                                                    return 0;
                                                std::fprintf(stderr, "%s\n", error.c_str());
                                                return 1;
                                            }),
                  0);
        EXPECT_EQ(ReadFileBytes(path), bytes);
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, writer) << "the writer becomes its owner";
        EXPECT_EQ(info.st_gid, users.group);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
        EXPECT_EQ(Names(ListFolder(shared)), std::vector<std::string>{"Plexorin.ini"});
    }

    // A mode that lets only its owner write still refuses the other user.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(vantelis::test::RunAsUser(
                  users.second, users.group,
                  [&] {
                      std::string error;
                      if (AtomicReplace(path, "taken over", &error))
                          return 1;
                      return error.find("its mode or owner does not allow it") != std::string::npos ? 0 : 2;
                  }),
              0);
    EXPECT_EQ(ReadFileBytes(path), "written by " + std::to_string(users.first));
}

TEST(AtomicReplace, RemovesTheTemporariesOfWritersThatAreGone)
{
    TempDir dir;
    const std::string path = dir.file("Plexorin.ini");
    WriteFileBytes(path, "old");
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string goneName = ".Plexorin.ini.tmp" + std::to_string(gone) + "_3";
    const std::string liveName = ".Plexorin.ini.tmp" + std::to_string(::getppid()) + "_0";
    const std::string ownName = ".Plexorin.ini.tmp" + std::to_string(::getpid()) + "_999999";
    // Those of other names go too: a killed run of another name leaves them for ever otherwise.
    const std::string otherFile = ".Other.ini.tmp" + std::to_string(gone) + "_0";
    const std::string otherLive = ".Other.ini.tmp" + std::to_string(::getppid()) + "_1";
    const std::string notOurs = ".Plexorin.ini.tmpx" + std::to_string(gone);
    const std::string notHidden = "Plexorin.ini.tmp" + std::to_string(gone) + "_0";
    for (const std::string &name : {goneName, liveName, ownName, otherFile, otherLive, notOurs, notHidden})
        WriteFileBytes(dir.file(name), "half a file");
    // Files staged in a folder of their own (videos) by a writer that is gone: the earlier version's
    // held no lock file to tell them from a folder of the user's renamed to such a name, so they stay.
    const std::string goneFolder = ".Plexorin.ini.tmp" + std::to_string(gone) + "_4";
    ASSERT_TRUE(MakeFolder(dir.file(goneFolder)));
    WriteFileBytes(dir.file(goneFolder) + "/Plexorin.ini", "half a video");
    const std::string otherFolder = ".run.tmp.avi.tmp" + std::to_string(gone) + "_5";
    ASSERT_TRUE(MakeFolder(dir.file(otherFolder)));
    WriteFileBytes(dir.file(otherFolder) + "/run.tmp.avi", "half a video");
    // This version's, whose lock nobody holds: a file, and a writer's folder without its lock file
    // (which stays while anything is in it).
    WriteFileBytes(dir.file(".Other.ini.tmp0123456789abcdef"), "half a file");
    ASSERT_TRUE(MakeFolder(dir.file(".run.avi.tmpfedcba9876543210")));
    WriteFileBytes(dir.file(".run.avi.tmpfedcba9876543210/run.avi"), "half a video");
    // Not ours: a suffix of another form.
    WriteFileBytes(dir.file(".Other.ini.tmp0123456789ABCDEF"), "a user's file");

    std::string error;
    ASSERT_TRUE(AtomicReplace(path, "new", &error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "new");
    std::vector<std::string> expected{notOurs,
                                      liveName,
                                      ownName,
                                      otherLive,
                                      notHidden,
                                      "Plexorin.ini",
                                      ".Other.ini.tmp0123456789ABCDEF",
                                      goneFolder,
                                      otherFolder,
                                      ".run.avi.tmpfedcba9876543210"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(ListFolder(dir.str())), expected);
}

namespace {

// The proof a writer of the publisher writes into its folder's lock file: the folder's identity.
std::string WriterFolderProof(const std::string &folder)
{
    struct statx info = {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return "";
    const std::string device = std::to_string(makedev(info.stx_dev_major, info.stx_dev_minor));
    const std::string born =
        (info.stx_mask & STATX_BTIME) != 0
            ? "b " + std::to_string(info.stx_btime.tv_sec) + " " + std::to_string(info.stx_btime.tv_nsec)
            : "- 0 0";
    return "vantelis writer folder " + device + " " + std::to_string(info.stx_ino) + " " + born + "\n";
}

} // namespace

// A writer on another computer sharing the folder holds the lock on its temporary file, or on the
// lock file in the folder it stages a video in: this version's (an open-file-description write
// lock, which a network file system carries to its server; here the sweeper's locks answer as such
// a file system's client does) and the earlier version's (an flock, with its process id, which
// means nothing here, in the name). Such temporaries stay; once their locks are gone, they go.
TEST(AtomicReplace, KeepsTheTemporariesWhoseWriterStillHoldsTheirLock)
{
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    for (bool earlierVersion : {false, true}) {
        SCOPED_TRACE(earlierVersion ? "the earlier version's names and locks"
                                    : "this version's names and locks");
        TempDir dir;
        const std::string path = dir.file("Plexorin.ini");
        const std::string suffix1 = earlierVersion ? std::to_string(gone) + "_1" : "0123456789abcdef";
        const std::string suffix2 = earlierVersion ? std::to_string(gone) + "_2" : "fedcba9876543210";
        const std::string lockedFile = ".Plexorin.ini.tmp" + suffix1;
        const std::string lockedFolder = ".Plexorin.ini.tmp" + suffix2;
        WriteFileBytes(dir.file(lockedFile), "half a file");
        ASSERT_TRUE(MakeFolder(dir.file(lockedFolder)));
        WriteFileBytes(dir.file(lockedFolder) + "/Plexorin.ini", "half a video");
        std::vector<int> locks;
        for (const std::string &name : {lockedFile, lockedFolder}) {
            int fd = -1;
            if (earlierVersion) {
                fd = ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name;
            } else {
                const std::string lockPath =
                    name == lockedFolder ? dir.file(name) + "/.Plexorin.ini.lock" : dir.file(name);
                fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                ASSERT_EQ(TryWriteLock(fd), WriteLockResult::Locked) << name;
                // A writer's folder carries its writer's proof: the folder's identity, in its lock file.
                if (name == lockedFolder)
                    WriteFileBytes(lockPath, WriterFolderProof(dir.file(name)));
            }
            locks.push_back(fd);
        }

        SimulateNetworkFileSystemLocks(true);
        std::string error;
        EXPECT_TRUE(AtomicReplace(path, "new", &error)) << error;
        EXPECT_EQ(ReadFileBytes(dir.file(lockedFile)), "half a file");
        EXPECT_EQ(ReadFileBytes(dir.file(lockedFolder) + "/Plexorin.ini"), "half a video");

        // Once the locks are gone, so are the temporaries.
        for (int fd : locks)
            ::close(fd);
        EXPECT_TRUE(AtomicReplace(path, "newer", &error)) << error;
        SimulateNetworkFileSystemLocks(false);
        // The earlier version's writer folder held no lock file of its writer's: it stays.
        std::vector<std::string> left{"Plexorin.ini"};
        if (earlierVersion)
            left.insert(left.begin(), lockedFolder);
        EXPECT_EQ(Names(ListFolder(dir.str())), left);
    }
}

// Something else under a temporary's name (here a FIFO) neither blocks the writer nor goes.
TEST(AtomicReplace, AFifoNamedLikeAStaleTemporaryDoesNotBlockTheWriter)
{
    TempDir dir;
    const std::string path = dir.file("Plexorin.ini");
    const pid_t gone = vantelis::test::EndedProcessId();
    ASSERT_GT(gone, 0);
    const std::string fifo = dir.file(".Plexorin.ini.tmp" + std::to_string(gone) + "_0");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bool written = false;
    std::string error;
    EXPECT_TRUE(ReturnsWithoutBlocking([&] { written = AtomicReplace(path, "new", &error); }, {fifo}));
    EXPECT_TRUE(written) << error;
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(fifo)));
}

// A result file replaces a symbolic link at its name with a regular file and leaves what the link
// points to alone (a settings file, above, writes through its link instead).
TEST(ReplaceResultFile, ALinkAtTheNameIsReplacedAndWhatItPointsToIsLeftAlone)
{
    TempDir dir;
    TempDir elsewhere;
    WriteFileBytes(elsewhere.file("theirs.txt"), "not a result");
    WriteFileBytes(elsewhere.file("locked.txt"), "read-only");
    ASSERT_EQ(::chmod(elsewhere.file("locked.txt").c_str(), 0444), 0);
    const struct
    {
        const char *name;
        std::string target;
    } links[] = {
        {"file.txt", elsewhere.file("theirs.txt")},
        {"locked.txt", elsewhere.file("locked.txt")},
        {"dangling.txt", elsewhere.file("nothing.txt")},
        {"folder.txt", elsewhere.str()},
    };
    for (const auto &link : links) {
        SCOPED_TRACE(link.name);
        ASSERT_EQ(::symlink(link.target.c_str(), dir.file(link.name).c_str()), 0);
        std::string error;
        EXPECT_TRUE(ReplaceResultFile(dir.file(link.name), std::string("result ") + link.name, &error))
            << error;
        struct stat info;
        ASSERT_EQ(::lstat(dir.file(link.name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(ReadFileBytes(dir.file(link.name)), std::string("result ") + link.name);
    }
    EXPECT_EQ(ReadFileBytes(elsewhere.file("theirs.txt")), "not a result");
    EXPECT_EQ(ReadFileBytes(elsewhere.file("locked.txt")), "read-only");
    EXPECT_EQ(Names(ListFolder(elsewhere.str())), (std::vector<std::string>{"locked.txt", "theirs.txt"}));
    EXPECT_EQ(Names(ListFolder(dir.str())),
              (std::vector<std::string>{"dangling.txt", "file.txt", "folder.txt", "locked.txt"}));

    // The no-replace publish never writes through a link either: the name is taken.
    ASSERT_EQ(::symlink(elsewhere.file("new.txt").c_str(), dir.file("new.txt").c_str()), 0);
    errno = 0;
    EXPECT_FALSE(AtomicCreate(dir.file("new.txt"), "x"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(FileExists(elsewhere.file("new.txt")));
}

// The files of a set are published together: a failure at any step of its second or last file,
// or a set given up before Publish, leaves every earlier file (and link) of the set as it was and
// nothing else behind.
TEST(ResultSet, AFailureAtAnyFileChangesNoFileOfTheSet)
{
    TempDir dir;
    TempDir elsewhere;
    WriteFileBytes(elsewhere.file("target"), "linked");
    const std::vector<std::string> names{"a.png", "b.png", "c.txt", "d.txt"};
    // a and b exist with other bytes than the new ones, c is a link, d is a new name.
    const auto earlier = [&] {
        for (const std::string &name : names)
            ::unlink(dir.file(name).c_str());
        WriteFileBytes(dir.file("a.png"), "earlier a");
        WriteFileBytes(dir.file("b.png"), "earlier b");
        ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file("c.txt").c_str()), 0);
    };
    const auto state = [&] {
        std::vector<std::string> seen;
        for (const std::string &name : Names(ListFolder(dir.str()))) {
            const DirEntry entry{name, false};
            struct stat info;
            ::lstat(dir.file(entry.name).c_str(), &info);
            seen.push_back(entry.name + (S_ISLNK(info.st_mode)
                                             ? " -> link"
                                             : " = " + ReadFileBytes(dir.file(entry.name))));
        }
        return seen;
    };
    for (ReplaceFailurePoint point : {ReplaceFailurePoint::Create, ReplaceFailurePoint::Write,
                                      ReplaceFailurePoint::Flush, ReplaceFailurePoint::Rename}) {
        for (unsigned failing : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(point)) + " at " + std::to_string(failing));
            earlier();
            const std::vector<std::string> before = state();
            FailNextReplaceAt(point, failing);
            {
                ResultSet set;
                bool added = true;
                for (size_t i = 0; i < names.size() && added; ++i)
                    added = set.Add(dir.file(names[i]), "new " + names[i]);
                EXPECT_EQ(added, point == ReplaceFailurePoint::Rename);
                std::string error, failed;
                if (added) {
                    EXPECT_FALSE(set.Publish(&error, &failed));
                    EXPECT_EQ(failed, dir.file(names[failing]));
                    EXPECT_EQ(set.Size(), 0u);
                    EXPECT_EQ(state(), before);
                }
            }
            EXPECT_EQ(state(), before);
            FailNextReplaceAt(ReplaceFailurePoint::None);
        }
    }
    {
        // Given up before Publish.
        earlier();
        const std::vector<std::string> before = state();
        ResultSet set;
        for (const std::string &name : names)
            ASSERT_TRUE(set.Add(dir.file(name), "new"));
        EXPECT_EQ(set.Size(), names.size());
        set.Discard();
        EXPECT_EQ(state(), before);
    }
    // A set that is published replaces every file, the link by a regular file.
    earlier();
    {
        ResultSet set;
        for (const std::string &name : names)
            ASSERT_TRUE(set.Add(dir.file(name), "new " + name));
        std::string error;
        EXPECT_TRUE(set.Publish(&error)) << error;
    }
    EXPECT_EQ(state(), (std::vector<std::string>{"a.png = new a.png", "b.png = new b.png",
                                                 "c.txt = new c.txt", "d.txt = new d.txt"}));
    EXPECT_EQ(ReadFileBytes(elsewhere.file("target")), "linked");
}

namespace {

// The four ways to write a file through a temporary, each with the name its error texts start with.
enum class Writer
{
    Replace,
    Create,
    Result,
    Set,
};

const char *WriterName(Writer writer)
{
    switch (writer) {
    case Writer::Replace:
        return "AtomicReplace";
    case Writer::Create:
        return "AtomicCreate";
    case Writer::Result:
    case Writer::Set:
        break;
    }
    return "ReplaceResultFile";
}

bool WriteWith(Writer writer, const std::string &path, const std::string &bytes, std::string &error,
               WriteFailure &failure)
{
    switch (writer) {
    case Writer::Replace:
        return AtomicReplace(path, bytes, &error, &failure);
    case Writer::Create:
        return AtomicCreate(path, bytes, &error, &failure);
    case Writer::Result:
        return ReplaceResultFile(path, bytes, &error, &failure);
    case Writer::Set:
        break;
    }
    ResultSet set;
    return set.Add(path, bytes, &error, &failure) && set.Publish(&error, nullptr, &failure);
}

// Whether text is expected with "<n>" standing for the 16 random hex digits that end a temporary's name.
bool MatchesWithTemporaryNumber(const std::string &text, const std::string &expected)
{
    const size_t mark = expected.find("<n>");
    if (mark == std::string::npos)
        return text == expected;
    const std::string before = expected.substr(0, mark), after = expected.substr(mark + 3);
    if (text.size() <= before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::string suffix = text.substr(before.size(), text.size() - before.size() - after.size());
    return suffix.size() == 16 && suffix.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

// Every step at which a write through a temporary can fail gives its kind beside its text, the
// same for each writer that can meet it, so that callers word their messages by the kind. The
// result publisher's texts name the file it could not write and why, never its temporary.
TEST(WriteFailure, EachStepThatFailsGivesItsKindBesideItsText)
{
    const std::vector<Writer> all{Writer::Replace, Writer::Create, Writer::Result, Writer::Set};
    const std::vector<Writer> replacing{Writer::Replace, Writer::Result, Writer::Set};
    const struct
    {
        const char *name;
        std::vector<Writer> writers;
        const char *file; // the name written in the test's folder ("" for the folder itself + "/")
        std::function<void(const TempDir &dir)> arrange;
        WriteFailure kind;
        // {w}: the writer's name, {path}: the name written, {temp}: its temporary without its random part
        const char *text;
        // The result publisher's: the file it could not write, never its temporary ({folder}: the
        // folder of the name written).
        const char *resultText;
    } cases[] = {
        {"no file name", all, "", nullptr, WriteFailure::InvalidPath, "{w}() : invalid file path '{path}'",
         "invalid file path '{path}'"},
        {"a folder at the name", all, "out.txt", [](const TempDir &dir) { MakeFolder(dir.file("out.txt")); },
         WriteFailure::NotARegularFile, "{w}() : '{path}' is a folder", "'{path}' is a folder"},
        {"an existing file for a new name",
         {Writer::Create},
         "out.txt",
         [](const TempDir &dir) { WriteFileBytes(dir.file("out.txt"), "old"); },
         WriteFailure::NameTaken,
         "{w}() : cannot create '{path}': it exists",
         ""},
        // Made read-only below (immutable where the system lets this process write any file).
        {"a read-only file", replacing, "out.txt",
         [](const TempDir &dir) { WriteFileBytes(dir.file("out.txt"), "old"); }, WriteFailure::NotAllowed,
         "{w}() : cannot open '{path}' for writing: its mode or owner does not allow it",
         "cannot open '{path}' for writing: its mode or owner does not allow it"},
        {"a missing folder", all, "missing/out.txt", nullptr, WriteFailure::CannotCreate,
         "{w}() : cannot create '{temp}<n>': No such file or directory",
         "cannot write '{path}': cannot open '{folder}': No such file or directory"},
        {"a temporary that cannot be made", all, "out.txt",
         [](const TempDir &) { FailNextReplaceAt(ReplaceFailurePoint::Create); }, WriteFailure::CannotCreate,
         "{w}() : cannot create '{temp}<n>': Permission denied",
         "cannot write '{path}': cannot create a file in '{folder}': Permission denied"},
        {"a full disk", all, "out.txt",
         [](const TempDir &) { FailNextReplaceAt(ReplaceFailurePoint::Write); }, WriteFailure::NoSpace,
         "{w}() : cannot write '{temp}<n>': No space left on device",
         "cannot write '{path}': No space left on device"},
        {"the file-size limit", all, "out.txt", nullptr, WriteFailure::NoSpace,
         "{w}() : cannot write '{temp}<n>': File too large", "cannot write '{path}': File too large"},
        {"a failing flush", all, "out.txt",
         [](const TempDir &) { FailNextReplaceAt(ReplaceFailurePoint::Flush); }, WriteFailure::CannotWrite,
         "{w}() : cannot flush '{temp}<n>': Input/output error",
         "cannot write '{path}': cannot flush it to disk: Input/output error"},
        {"a failing rename", all, "out.txt",
         [](const TempDir &) { FailNextReplaceAt(ReplaceFailurePoint::Rename); }, WriteFailure::CannotRename,
         "{w}() : cannot rename '{temp}<n>' to '{path}': Input/output error",
         "cannot write '{path}': cannot put it in place: Input/output error"},
    };
    for (const auto &c : cases) {
        for (Writer writer : c.writers) {
            SCOPED_TRACE(std::string(c.name) + " with " + WriterName(writer) + " (" +
                         std::to_string(static_cast<int>(writer)) + ")");
            TempDir dir;
            const std::string path = *c.file ? dir.file(c.file) : dir.str() + "/";
            if (c.arrange)
                c.arrange(dir);
            std::unique_ptr<vantelis::test::ReadOnlyFile> readOnly;
            if (c.kind == WriteFailure::NotAllowed) {
                readOnly = std::make_unique<vantelis::test::ReadOnlyFile>(path);
                if (!readOnly->Made())
                    continue; // root on a file system without the immutable mark
            }
            std::unique_ptr<vantelis::test::FileSizeLimit> limit;
            if (std::string(c.text).find("File too large") != std::string::npos) {
                limit = std::make_unique<vantelis::test::FileSizeLimit>(4096);
                ASSERT_TRUE(limit->Set());
            }
            std::string error;
            WriteFailure kind = WriteFailure::None;
            const bool written = WriteWith(writer, path, std::string(10000, 'n'), error, kind);
            limit.reset();
            FailNextReplaceAt(ReplaceFailurePoint::None);
            EXPECT_FALSE(written);
            EXPECT_EQ(kind, c.kind);

            const bool result = writer == Writer::Result || writer == Writer::Set;
            std::string expected = result ? c.resultText : c.text;
            const auto put = [&expected](const std::string &key, const std::string &value) {
                for (size_t at; (at = expected.find(key)) != std::string::npos;)
                    expected.replace(at, key.size(), value);
            };
            const std::string folder = path.substr(0, path.rfind('/'));
            put("{temp}", folder + "/." + path.substr(path.rfind('/') + 1) + ".tmp");
            put("{path}", path);
            put("{folder}", folder);
            put("{w}", WriterName(writer));
            EXPECT_TRUE(MatchesWithTemporaryNumber(error, expected)) << error << "\nexpected " << expected;
        }
    }

    // A set whose file was written but whose name a folder took before the rename.
    TempDir dir;
    ResultSet set;
    std::string error;
    WriteFailure kind = WriteFailure::CannotRename;
    ASSERT_TRUE(set.Add(dir.file("late.txt"), "bytes", &error, &kind)) << error;
    EXPECT_EQ(kind, WriteFailure::None);
    ASSERT_TRUE(MakeFolder(dir.file("late.txt")));
    EXPECT_FALSE(set.Publish(&error, nullptr, &kind));
    EXPECT_EQ(kind, WriteFailure::CannotRename);
    EXPECT_EQ(error, "cannot write '" + dir.file("late.txt") + "': cannot put it in place: Is a directory");

    // A success after a failure says None.
    for (Writer writer : all) {
        kind = WriteFailure::CannotWrite;
        EXPECT_TRUE(WriteWith(
            writer,
            dir.file(std::string("ok") + WriterName(writer) + std::to_string(static_cast<int>(writer))), "x",
            error, kind))
            << error;
        EXPECT_EQ(kind, WriteFailure::None);
    }
}

TEST(Files, CopyUnderAFileSizeLimitFailsAndLeavesNoFile)
{
    // A copy that meets the file-size limit must fail as a write, not end the process, and leave
    // neither a truncated target nor its temporary file.
    TempDir dir;
    const std::string from = dir.file("Vantelis.ini");
    const std::string to = dir.file("Plexorin.ini");
    WriteFileBytes(from, std::string(100000, 'x'));
    pid_t child = ::fork();
    if (child == 0) {
        IgnoreFileSizeLimitSignal();
        struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(CopyFile(from, to, true) ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy reported success";
    EXPECT_EQ(Names(ListFolder(dir.str())), std::vector<std::string>{"Vantelis.ini"});
}

TEST(WildcardMatch, MatchesStarAndQuestionMarkIgnoringCase)
{
    struct Case
    {
        const char *pattern;
        const char *name;
        bool match;
    } cases[] = {
        {"*", "anything.txt", true},
        {"*", "", true},
        {"*.scr", "Prime.SCR", true},
        {"*.SCR", "prime.scr", true},
        {"*.scr", "prime.scr.bak", false},
        {"*.scr", "scr", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},
        {"Err_????_??_??.log", "ERR_2024_01_05.LOG", true},
        {"Err_????_??_??.log", "Err_2024_1_05.log", false},
        {"a*b*c", "aXXbYYbZc", true},
        {"a*b*c", "aXXbYYbZ", false},
        {"*a*", "bab", true},
        {"**x", "x", true},
        {"abc", "ABC", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"", "a", false},
        // "*.*" and "name.*" also take names without an extension.
        {"*.*", "README", true},
        {"*.*", "a.b", true},
        {"data.*", "DATA", true},
        {"data.*", "data.ini", true},
        {"data.*", "database", false},
        {"*.", "README", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(NameLess, OrdersAsWindowsListedNamesWithLettersFoldedToUpperCase)
{
    const struct
    {
        const char *first, *second;
    } ordered[] = {
        {"a.txt", "B.txt"},                                    // case does not decide
        {"splitline-templates.txt", "SplitLineTemplates.txt"}, // '-' before 'T'
        {"run_a.log", "Run_B.log"},                            // the first difference decides
        {"ab.png", "a_b.png"},                                 // '_' after the letters, as 'B' < '_'
        {"Z.png", "_a.png"},
        {"img.png", "img1.png"},   // '.' before digits
        {"ab", "abc"},             // a prefix first
        {"A.txt", "a.txt"},        // equal but for case: byte order
        {"z.txt", "\xc3\xa9.txt"}, // other bytes after ASCII
    };
    for (const auto &c : ordered) {
        SCOPED_TRACE(std::string(c.first) + " < " + c.second);
        EXPECT_TRUE(NameLess(c.first, c.second));
        EXPECT_FALSE(NameLess(c.second, c.first));
    }
    EXPECT_FALSE(NameLess("same", "same"));
}

TEST(ListFolder, SortsByNameAndFiltersIgnoringCase)
{
    TempDir dir;
    for (const char *name : {"b.TXT", "a.txt", "C.log", "a1.txt", "noext"})
        WriteFileBytes(dir.file(name), name);
    ASSERT_TRUE(MakeFolder(dir.file("Sub")));
    ASSERT_TRUE(MakeFolder(dir.file("sub.txt")));

    struct Case
    {
        const char *pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*", {"a.txt", "a1.txt", "b.TXT", "C.log", "noext", "Sub", "sub.txt"}},
        {"*.txt", {"a.txt", "a1.txt", "b.TXT", "sub.txt"}},
        {"?.TXT", {"a.txt", "b.TXT"}},
        {"*.LOG", {"C.log"}},
        {"*.*", {"a.txt", "a1.txt", "b.TXT", "C.log", "noext", "Sub", "sub.txt"}},
        {"*.bmp", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Names(ListFolder(dir.str(), c.pattern)), c.names) << c.pattern;

    for (const DirEntry &entry : ListFolder(dir.str()))
        EXPECT_EQ(entry.isFolder, entry.name == "Sub" || entry.name == "sub.txt") << entry.name;

    EXPECT_TRUE(ListFolder(dir.file("missing")).empty());
    // A folder given with '\' separators or a trailing separator lists the same.
    std::string backslashed = NormalizePath(dir.str());
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(Names(ListFolder(backslashed + "\\", "*.txt")), cases[1].names);
}

TEST(FindFileIgnoringCase, FindsByAnyCasePreferringTheExactName)
{
    TempDir dir;
    WriteFileBytes(dir.file("ExperimentSettings.ini"), "x");
    WriteFileBytes(dir.file("Data.INI"), "upper");
    WriteFileBytes(dir.file("data.ini"), "lower");
    ASSERT_TRUE(MakeFolder(dir.file("Default")));
    WriteFileBytes(dir.file("Default/Vantelis.ini"), "v");

    struct Case
    {
        const char *name;
        std::string found;
    } cases[] = {
        {"experimentsettings.ini", dir.file("ExperimentSettings.ini")},
        {"EXPERIMENTSETTINGS.INI", dir.file("ExperimentSettings.ini")},
        {"data.ini", dir.file("data.ini")},
        {"Data.INI", dir.file("Data.INI")},
        {"DATA.ini", dir.file("Data.INI")}, // no exact match: the first in sorted order
        {"default\\VANTELIS.INI", dir.file("Default/Vantelis.ini")},
        {"DEFAULT", dir.file("Default")},
        {"missing.ini", ""},
        {"Default/missing.ini", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FindFileIgnoringCase(dir.str(), c.name), c.found) << c.name;
}

TEST(Files, CopyHonoursFailIfExistsAndNeverLeavesAHalfCopy)
{
    TempDir dir;
    std::string from = dir.file("from.bin"), to = dir.file("to.bin");
    const std::string bytes(200000, '\x5a');
    WriteFileBytes(from, bytes);
    WriteFileBytes(to, "existing");

    EXPECT_FALSE(CopyFile(from, to, true));
    EXPECT_EQ(ReadFileBytes(to), "existing");
    EXPECT_TRUE(CopyFile(from, to, false));
    EXPECT_EQ(ReadFileBytes(to), bytes);
    EXPECT_TRUE(CopyFile(from, dir.file("fresh.bin"), true));
    EXPECT_EQ(ReadFileBytes(dir.file("fresh.bin")), bytes);

    EXPECT_FALSE(CopyFile(dir.file("missing"), dir.file("other"), false));
    EXPECT_FALSE(FileExists(dir.file("other")));
    EXPECT_FALSE(CopyFile(dir.str(), dir.file("other"), false)) << "a folder is not copied";

    WriteFileBytes(to, "existing");
    FailNextReplaceAt(ReplaceFailurePoint::Flush);
    EXPECT_FALSE(CopyFile(from, to, false));
    EXPECT_EQ(ReadFileBytes(to), "existing");
    EXPECT_EQ(Names(ListFolder(dir.str())), (std::vector<std::string>{"fresh.bin", "from.bin", "to.bin"}));
}

TEST(Files, CopyOpensItsSourceAsTheReadersDo)
{
    // A settings template or a script to keep that is a FIFO must not stop the program, and
    // nothing but a regular file is copied; a link to a regular file is followed as readers do.
    TempDir dir;
    WriteFileBytes(dir.file("real.ini"), "[a]\r\nb=1\r\n");
    ASSERT_EQ(::mkfifo(dir.file("pipe.ini").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.ini").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("real.ini").c_str(), dir.file("linked.ini").c_str()), 0);

    bool copied = true;
    EXPECT_TRUE(ReturnsWithoutBlocking(
        [&] { copied = CopyFile(dir.file("pipe.ini"), dir.file("a.ini"), true); }, {dir.file("pipe.ini")}));
    EXPECT_FALSE(copied);
    EXPECT_FALSE(CopyFile(dir.file("zero.ini"), dir.file("b.ini"), true));
    EXPECT_TRUE(CopyFile(dir.file("linked.ini"), dir.file("c.ini"), true));
    EXPECT_EQ(ReadFileBytes(dir.file("c.ini")), "[a]\r\nb=1\r\n");
    EXPECT_EQ(Names(ListFolder(dir.str())),
              (std::vector<std::string>{"c.ini", "linked.ini", "pipe.ini", "real.ini", "zero.ini"}));
}

TEST(Files, AppendsGoOnlyToARegularFileAtTheNameItself)
{
    TempDir dir;
    ASSERT_TRUE(MakeFolder(dir.file("real")));
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
    WriteFileBytes(dir.file("outside.log"), "outside\n");
    ASSERT_EQ(::mkfifo(dir.file("pipe.log").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("outside.log").c_str(), dir.file("link.log").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", dir.file("null.log").c_str()), 0);
    ASSERT_TRUE(MakeFolder(dir.file("folder.log")));

    // A new file is made, an existing one appended to; a link among the folders above is followed.
    for (int i = 0; i < 2; ++i) {
        std::string error, kind = "unset";
        std::FILE *file = OpenFileForAppend(dir.file("linked/run.log"), &error, &kind);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(kind, "");
        std::fputs("row\n", file);
        std::fclose(file);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("real/run.log")), "row\nrow\n");

    const struct
    {
        const char *name;
        const char *kind;
    } cases[] = {{"pipe.log", "a FIFO"},
                 {"link.log", "a symbolic link"},
                 {"null.log", "a symbolic link"},
                 {"folder.log", "a folder"}};
    for (const auto &c : cases) {
        std::string error, kind;
        std::FILE *file = nullptr;
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { file = OpenFileForAppend(dir.file(c.name), &error, &kind); },
                                           {dir.file(c.name)}))
            << c.name;
        EXPECT_EQ(file, nullptr) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_NE(error.find(dir.file(c.name) + "' is " + c.kind), std::string::npos) << error;
    }
    EXPECT_EQ(ReadFileBytes(dir.file("outside.log")), "outside\n");

    // What stands at a name, for messages.
    EXPECT_EQ(NotAFileKind(dir.file("outside.log")), "");
    EXPECT_EQ(NotAFileKind(dir.file("missing")), "");
    EXPECT_EQ(NotAFileKind(dir.file("link.log")), "");
    EXPECT_EQ(NotAFileKind(dir.file("link.log"), false), "a symbolic link");
    EXPECT_EQ(NotAFileKind(dir.file("null.log")), "a symbolic link to a device");
    EXPECT_EQ(NotAFileKind(dir.file("pipe.log")), "a FIFO");
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
    EXPECT_EQ(NotAFileKind(dir.file("dangling")), "a symbolic link to nothing");

    // No reason is given for a plain failure: a missing folder.
    std::string error, kind = "unset";
    EXPECT_EQ(OpenFileForAppend(dir.file("none/run.log"), &error, &kind), nullptr);
    EXPECT_EQ(kind, "");
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(Files, RenameNeverReplacesAnExistingFile)
{
    TempDir dir;
    WriteFileBytes(dir.file("old.scr"), "old");
    WriteFileBytes(dir.file("taken.scr"), "taken");
    EXPECT_FALSE(RenameFile(dir.file("old.scr"), dir.file("taken.scr")));
    EXPECT_EQ(ReadFileBytes(dir.file("old.scr")), "old");
    EXPECT_EQ(ReadFileBytes(dir.file("taken.scr")), "taken");

    std::string backslashed = dir.str() + "\\new.scr";
    EXPECT_TRUE(RenameFile(dir.file("old.scr"), backslashed));
    EXPECT_FALSE(FileExists(dir.file("old.scr")));
    EXPECT_EQ(ReadFileBytes(dir.file("new.scr")), "old");
    EXPECT_FALSE(RenameFile(dir.file("missing.scr"), dir.file("x.scr")));
}

TEST(Files, ExistenceSizeDeleteAndFolders)
{
    TempDir dir;
    std::string file = dir.file("a.txt");
    WriteFileBytes(file, "12345");
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FolderExists(file));
    EXPECT_TRUE(FolderExists(dir.str()));
    EXPECT_FALSE(FileExists(dir.str()));
    EXPECT_EQ(FileSize(file), 5);
    EXPECT_EQ(FileSize(dir.file("missing")), -1);
    EXPECT_EQ(FileSize(dir.str()), -1);

    EXPECT_TRUE(MakeFolder(dir.file("LOG")));
    EXPECT_TRUE(MakeFolder(dir.file("LOG"))) << "an existing folder is fine";
    EXPECT_FALSE(MakeFolder(dir.file("a/b"))) << "one level only";
    EXPECT_TRUE(MakeFolder(dir.file("a/b"), nullptr, true)) << "missing levels are made";
    EXPECT_TRUE(FolderExists(dir.file("a/b")));
    EXPECT_FALSE(MakeFolder(file)) << "a file is in the way";
    EXPECT_FALSE(MakeFolder(""));

    EXPECT_FALSE(DeleteFile(dir.file("LOG"))) << "folders are not deleted";
    EXPECT_TRUE(FolderExists(dir.file("LOG")));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(DeleteFile(file));
}

TEST(Files, ReadWholeFileKeepsEveryByteAndReportsFailures)
{
    TempDir dir;
    const std::string bytes("line1\r\nline2\n\0\x80\xff", 16);
    WriteFileBytes(dir.file("bytes.bin"), bytes);
    std::string read = "stale";
    std::string error;
    ASSERT_TRUE(ReadWholeFile(dir.file("bytes.bin"), read, &error)) << error;
    EXPECT_EQ(read, bytes);

    read = "unchanged";
    EXPECT_FALSE(ReadWholeFile(dir.file("missing.bin"), read, &error));
    EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
    EXPECT_EQ(read, "unchanged");
    EXPECT_FALSE(ReadWholeFile(dir.str(), read, nullptr));
    EXPECT_EQ(read, "unchanged");
}

TEST(Files, OpenRegularFileRefusesEverythingElseWithoutBlocking)
{
    TempDir dir;
    WriteFileBytes(dir.file("plain.txt"), "text\n");
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_TRUE(MakeFolder(dir.file("folder")));
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero").c_str()), 0);

    std::string error;
    std::FILE *file = OpenRegularFile(dir.file("plain.txt"), &error);
    ASSERT_NE(file, nullptr) << error;
    char line[16] = {0};
    EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "text\n");
    std::fclose(file);

    // A FIFO without a writer would block a plain open; a device never ends.
    for (const char *name : {"pipe", "folder", "zero", "missing"}) {
        error.clear();
        EXPECT_EQ(OpenRegularFile(dir.file(name), &error), nullptr) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

TEST(Files, WholeFileAndImageReadsRefuseFifosAndDevicesWithoutBlocking)
{
    TempDir dir;
    const std::string fifo = dir.file("frame.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", dir.file("null.log").c_str()), 0);
    cv::Mat pixels(3, 4, CV_16UC1, cv::Scalar(1234));
    pixels.at<uint16_t>(1, 2) = 65535;
    ASSERT_TRUE(cv::imwrite(dir.file("real.png"), pixels));
    ASSERT_EQ(::symlink(dir.file("real.png").c_str(), dir.file("linked.png").c_str()), 0);

    bool read = true;
    std::string error;
    std::string bytes = "unchanged";
    EXPECT_TRUE(ReturnsWithoutBlocking([&] { read = ReadWholeFile(fifo, bytes, &error); }, {fifo}));
    EXPECT_FALSE(read);
    EXPECT_NE(error.find("frame.png"), std::string::npos) << error;
    EXPECT_EQ(bytes, "unchanged");
    // A device named like a log is no log (it would read as empty, or never end).
    EXPECT_FALSE(ReadWholeFile(dir.file("null.log"), bytes, &error));

    cv::Mat image(1, 1, CV_8UC1);
    EXPECT_TRUE(ReturnsWithoutBlocking([&] { image = ReadImageFile(fifo, cv::IMREAD_ANYDEPTH); }, {fifo}));
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(ReadImageFile(dir.file("missing.png"), cv::IMREAD_ANYDEPTH).empty());

    // A link to a regular file is read as the file, with the reader's flags.
    ASSERT_TRUE(ReadWholeFile(dir.file("linked.png"), bytes, &error)) << error;
    EXPECT_EQ(bytes, ReadFileBytes(dir.file("real.png")));
    image = ReadImageFile(dir.file("linked.png"), cv::IMREAD_ANYDEPTH);
    ASSERT_EQ(image.type(), CV_16UC1);
    EXPECT_EQ(cv::countNonZero(image != pixels), 0);
    EXPECT_EQ(ReadImageFile(dir.file("linked.png"), cv::IMREAD_COLOR).type(), CV_8UC3);
}

TEST(AtomicCreate, PublishesWholeFilesAndNeverReplacesAnExistingName)
{
    TempDir dir;
    const std::string path = dir.file("result.txt");
    std::string error;
    ASSERT_TRUE(AtomicCreate(path, "first\r\n", &error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "first\r\n");

    errno = 0;
    EXPECT_FALSE(AtomicCreate(path, "second", &error));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileBytes(path), "first\r\n");
    // A dangling link holds the name too.
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("link.txt").c_str()), 0);
    errno = 0;
    EXPECT_FALSE(AtomicCreate(dir.file("link.txt"), "x", &error));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(FileExists(dir.file("nowhere")));

    // A failure at any step leaves neither the new name nor a temporary file, and tells no EEXIST.
    for (ReplaceFailurePoint point : {ReplaceFailurePoint::Create, ReplaceFailurePoint::Write,
                                      ReplaceFailurePoint::Flush, ReplaceFailurePoint::Rename}) {
        SCOPED_TRACE(static_cast<int>(point));
        FailNextReplaceAt(point);
        errno = 0;
        EXPECT_FALSE(AtomicCreate(dir.file("new.txt"), std::string(10000, 'n'), &error));
        EXPECT_NE(errno, EEXIST);
        EXPECT_NE(errno, 0);
        EXPECT_EQ(Names(ListFolder(dir.str())), (std::vector<std::string>{"link.txt", "result.txt"}));
    }
}

TEST(MakeOwnFolder, AnswersOnlyTheEmptyFolderOfThisUsersThatItMade)
{
    TempDir dir;
    const ClosingFd parent(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(parent.get(), 0);

    const ClosingFd made(MakeOwnFolder("video.tmp", 0700, parent.get()));
    ASSERT_GE(made.get(), 0) << std::strerror(errno);
    struct stat info;
    ASSERT_EQ(::fstat(made.get(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0077, 0u);
    EXPECT_TRUE(FolderIsEmpty(made.get()));

    // A name already taken, by anything, is never adopted and what stands there is left as it is.
    WriteFileBytes(dir.file("kept"), "bytes");
    ASSERT_EQ(::mkdir(dir.file("full").c_str(), 0700), 0);
    WriteFileBytes(dir.file("full/run1.avi"), "earlier");
    ASSERT_EQ(::symlink("full", dir.file("link").c_str()), 0);
    for (const char *taken : {"kept", "full", "link", "video.tmp"}) {
        SCOPED_TRACE(taken);
        errno = 0;
        EXPECT_EQ(MakeOwnFolder(taken, 0700, parent.get()), -1);
        EXPECT_EQ(errno, EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("kept")), "bytes");
    EXPECT_EQ(ReadFileBytes(dir.file("full/run1.avi")), "earlier");
    EXPECT_FALSE(FolderIsEmpty(parent.get()));
}
