// Result folders as a lab's machines have them: readers who may only read, writers whose process
// id comes back (a fresh process-id space, a parent that has not reaped a killed writer), writers
// of a group sharing a folder, file systems that hand freed inode numbers straight back, a journal
// that cannot be read and a folder that is full.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "platform/WriteLock.h"
#include "support/EndedProcess.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace {

// Runs a program (never through a shell); its exit status, or -1. What it writes to its standard
// output goes to output when given, else with its errors nowhere.
int RunProgram(const std::vector<std::string> &args, std::string *output = nullptr)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(output ? out[1] : null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        if (output)
            output->append(buffer, static_cast<size_t>(got));
    ::close(out[0]);
    const int status = WaitForChild(child);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file system of its own, made in an image file in a temporary folder and mounted there (root
// only); unmounted, also when the test fails. reason says why there is none.
struct MountedImage
{
    TempDir dir;
    std::string mount = dir.file("mnt");
    bool mounted = false;
    std::string reason;

    // make: the program that makes the file system on the image, with its options.
    explicit MountedImage(const std::vector<std::string> &make)
    {
        if (::geteuid() != 0) {
            reason = "mounting an image needs root";
            return;
        }
        const std::string image = dir.file("fs.img");
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 32 << 20) == 0;
        if (fd >= 0)
            ::close(fd);
        std::vector<std::string> args = make;
        args.push_back(image);
        if (!sized || RunProgram(args) != 0 || !MakeFolder(mount) ||
            RunProgram({"mount", "-o", "loop", image, mount}) != 0) {
            reason = "cannot make and mount " + make.front() + " on an image";
            return;
        }
        mounted = true;
    }
    ~MountedImage()
    {
        if (mounted && RunProgram({"umount", mount}) != 0)
            RunProgram({"umount", "-l", mount});
    }
};

// A tmpfs of its own (root only), with mount options; unmounted at the end.
struct MountedTmpfs
{
    TempDir dir;
    std::string mount = dir.file("mnt");
    bool mounted = false;

    explicit MountedTmpfs(const std::string &options)
    {
        mounted = ::geteuid() == 0 && MakeFolder(mount) &&
                  ::mount("tmpfs", mount.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~MountedTmpfs()
    {
        if (mounted && ::umount(mount.c_str()) != 0)
            ::umount2(mount.c_str(), MNT_DETACH);
    }
};

// Work in a child process as uid, with group as its own group and shared (when not 0) as its one
// supplementary group, as a user of a lab with private groups is. The child's wait status.
int AsLabMember(uid_t uid, gid_t group, gid_t shared, const std::function<int()> &work)
{
    return RunInChild([&] {
        const gid_t groups[] = {shared};
        if (::setgroups(shared != 0 ? 1 : 0, groups) != 0 || ::setgid(group) != 0 || ::setuid(uid) != 0)
            return 125;
        return work();
    });
}

bool ExitedWith(int status, int code)
{
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Publishes {a.png, b.png} (in the order given) holding who's bytes; 0 on success.
int PublishSet(const std::string &folder, const std::string &who,
               const std::vector<std::string> &names = {"a.png", "b.png"})
{
    ResultSet set;
    for (const std::string &name : names)
        if (!set.Add(folder + "/" + name, who + " " + name))
            return 1;
    return set.Publish() ? 0 : 1;
}

// Publishes who's {a.png, b.png} and is killed once its a.png is in place.
int PublishKilledHalfWay(const std::string &folder, const std::string &who)
{
    SetPublishingHook([&](unsigned) {
        if (ReadFileBytes(folder + "/a.png") == who + " a.png")
            ::raise(SIGKILL);
    });
    PublishSet(folder, who);
    return 3; // never: the publish is killed
}

// The inode number the journal in folder records for name's new file.
uint64_t RecordedInode(const std::string &folder, const std::string &name)
{
    for (const DirEntry &entry : ListFolder(folder, "*.publishing")) {
        std::istringstream lines(ReadFileBytes(folder + "/" + entry.name));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string word, device, inode;
            if (line.size() > name.size() &&
                line.compare(line.size() - name.size() - 1, name.size() + 1, " " + name) == 0 &&
                fields >> word >> device >> inode && word == "file")
                return std::stoull(inode);
        }
    }
    return 0;
}

uint64_t InodeOf(const std::string &path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

// A set {a, b} of one user is killed once its a is in place; another user, who may not recover it
// (its journal is the first user's, in a folder everyone may write), publishes {a, b} again and
// again, until the file system hands the inode number the journal records for a to the newest
// a (where the set's own second name of that file does not keep it, on a file system without
// links). When the first user's recovery comes at last, it puts no older file over the newest
// ones: the newest run's set stays whole in view, and nothing of the killed set is left. On ext4
// with birth times, and with 128-byte inodes that have none (the inode generation tells then).
TEST(ResultSetRecovery, ALateRecoveryOnAFileSystemThatReusesInodesNeverTakesBackANewerFile)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (const char *inodeSize : {"256", "128"}) {
        for (bool withoutLinks : {false, true}) {
            SCOPED_TRACE(std::string(inodeSize) + "-byte inodes, " +
                         (withoutLinks ? "without links" : "with links"));
            MountedImage image({"mkfs.ext4", "-q", "-F", "-I", inodeSize});
            if (!image.mounted)
                GTEST_SKIP() << image.reason;
            const std::string folder = image.mount + "/Montage";
            ASSERT_TRUE(MakeFolder(folder));
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
            // The fixture reproduces reuse: a freed inode number comes straight back.
            WriteFileBytes(folder + "/probe", "x");
            const uint64_t freed = InodeOf(folder + "/probe");
            ::unlink((folder + "/probe").c_str());
            WriteFileBytes(folder + "/probe", "y");
            ASSERT_EQ(InodeOf(folder + "/probe"), freed) << "this file system does not reuse inode numbers";
            ::unlink((folder + "/probe").c_str());

            const auto first = [&](const std::function<int()> &work) {
                return AsLabMember(users.first, users.first, 0, [&] {
                    ::umask(0);
                    SimulateFileSystemWithoutLinks(withoutLinks);
                    return work();
                });
            };
            ASSERT_TRUE(ExitedWith(first([&] { return PublishSet(folder, "ancient"); }), 0));
            ASSERT_TRUE(Killed(first([&] { return PublishKilledHalfWay(folder, "first"); })));
            ASSERT_EQ(ReadFileBytes(folder + "/a.png"), "first a.png");
            const uint64_t recorded = RecordedInode(folder, "a.png");
            ASSERT_NE(recorded, 0u);

            std::string newest;
            bool reused = false;
            for (int run = 1; run <= 20 && !reused; ++run) {
                newest = "later " + std::to_string(run);
                ASSERT_TRUE(ExitedWith(AsLabMember(users.second, users.second, 0,
                                                   [&] {
                                                       ::umask(0);
                                                       return PublishSet(folder, newest, {"b.png", "a.png"});
                                                   }),
                                       0));
                reused = InodeOf(folder + "/a.png") == recorded;
            }
            // Where the set keeps a second name of its new file, its inode number cannot come back.
            EXPECT_EQ(reused, withoutLinks);

            // The late recovery.
            ASSERT_TRUE(ExitedWith(first([&] {
                                       RemoveStaleTemporaries(folder);
                                       return 0;
                                   }),
                                   0));
            EXPECT_EQ(Entries(folder), SetOf(newest));
        }
    }
}

// A writer killed half-way in a fresh process-id space, and the next run in another one, whose
// process gets the same id: the next run's names are its own, so it writes its set, and the half
// set is recovered first; nothing of it is left.
TEST(ResultSetRecovery, AWriterWhoseProcessIdComesBackPublishesAndRecoversTheHalfSet)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a fresh process-id space needs root";
    TempDir dir;
    WriteFileBytes(dir.file("a.png"), "earlier a.png");
    WriteFileBytes(dir.file("b.png"), "earlier b.png");
    // The work runs as the second process of a fresh process-id space (the first is its init), so
    // each run gets the same process id. Its exit status, 128 + the signal that ended it, or 200 +
    // what went wrong.
    const auto inFreshSpace = [&](const std::function<int()> &work) {
        return RunInChild([&] {
            if (::unshare(CLONE_NEWPID) != 0)
                return 201;
            const pid_t init = ::fork();
            if (init == 0) {
                const pid_t worker = ::fork();
                if (worker == 0)
                    ::_exit(::getpid() == 2 ? work() : 202);
                int status = 0;
                ::waitpid(worker, &status, 0);
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            int status = 0;
            ::waitpid(init, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 203;
        });
    };
    const int killed = inFreshSpace([&] { return PublishKilledHalfWay(dir.str(), "first"); });
    if (ExitedWith(killed, 201))
        GTEST_SKIP() << "no fresh process-id space here";
    ASSERT_TRUE(ExitedWith(killed, 128 + SIGKILL));
    ASSERT_EQ(ReadFileBytes(dir.file("a.png")), "first a.png");
    EXPECT_TRUE(ExitedWith(inFreshSpace([&] { return PublishSet(dir.str(), "second"); }), 0));
    EXPECT_EQ(Entries(dir.str()), SetOf("second"));
}

// A writer killed half-way whose parent has not reaped it yet (a zombie, whose process id still
// answers) is gone: the next writer recovers its set first, and neither its journal nor its kept
// earlier files stay.
TEST(ResultSetRecovery, AKilledWriterNotYetReapedCountsAsGone)
{
    TempDir dir;
    WriteFileBytes(dir.file("a.png"), "earlier a.png");
    WriteFileBytes(dir.file("b.png"), "earlier b.png");
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
        ::_exit(PublishKilledHalfWay(dir.str(), "first"));
    siginfo_t ended = {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(writer), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(::kill(writer, 0), 0) << "the killed writer is not a zombie";
    ASSERT_EQ(ReadFileBytes(dir.file("a.png")), "first a.png");

    EXPECT_EQ(PublishSet(dir.str(), "second"), 0);
    EXPECT_EQ(Entries(dir.str()), SetOf("second"));
    ::waitpid(writer, nullptr, 0);
}

// Another local user who may only read the result folder holds every lock a reader can take, on the
// folder and on each file it can open, also on files that appear meanwhile: a writer neither waits
// nor fails. Also after the folder was opened to readers as a whole ("chmod -R go+rX": the
// writers' lock file among its files), which the writer's next publish closes again, and where the
// writer's locks answer as a network file system's client does. The reader's locks never keep the
// next writer waiting either.
TEST(ResultSetWriters, AReaderHoldingEveryLockItCanTakeDoesNotDelayAWriter)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (bool openedToReaders : {false, true})
        for (Locks locks : {Locks::Local, Locks::AsOnANetworkShare}) {
            SCOPED_TRACE(std::string(LocksName(locks)) + (openedToReaders ? ", opened to readers" : ""));
            TempDir dir;
            const std::string folder = dir.file("Fractionation");
            ASSERT_TRUE(MakeFolder(folder));
            ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
            ASSERT_EQ(::chown(folder.c_str(), users.first, users.first), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
            // The writer's earlier set, which the reader may read.
            ASSERT_TRUE(ExitedWith(
                AsLabMember(users.first, users.first, 0, [&] { return PublishSet(folder, "earlier"); }), 0));
            if (openedToReaders)
                for (const DirEntry &entry : ListFolder(folder)) {
                    struct stat info;
                    const std::string path = folder + "/" + entry.name;
                    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
                    ASSERT_EQ(::chmod(path.c_str(), (info.st_mode & 07777) | S_IRGRP | S_IROTH), 0);
                }
            if (openedToReaders) {
                ASSERT_TRUE(ExitedWith(
                    AsLabMember(users.first, users.first, 0, [&] { return PublishSet(folder, "reopened"); }),
                    0));
            }

            int ready[2], stop[2];
            ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
            const pid_t reader = StartAsUser(users.second, users.second, [&] {
                std::vector<int> held;
                const auto holdAll = [&](int fd, bool folderItself) {
                    struct flock readLock = {};
                    readLock.l_type = F_RDLCK;
                    readLock.l_whence = SEEK_SET;
                    int taken =
                        ::flock(fd, LOCK_EX | LOCK_NB) == 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 1 : 0;
                    taken += ::fcntl(fd, F_OFD_SETLK, &readLock) == 0 ? 1 : 0;
                    if (!folderItself)
                        taken += ::fcntl(fd, F_SETLK, &readLock) == 0 ? 1 : 0;
                    held.push_back(fd);
                    return taken;
                };
                if (holdAll(::open(folder.c_str(), O_RDONLY | O_DIRECTORY), true) == 0)
                    return 2;
                bool told = false;
                for (;;) {
                    for (const DirEntry &entry : ListFolder(folder)) {
                        const int fd =
                            ::open((folder + "/" + entry.name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
                        if (fd >= 0)
                            holdAll(fd, false);
                    }
                    if (!told && ::write(ready[1], "r", 1) == 1)
                        told = true;
                    if (ReadByteWithin(stop[0], 1))
                        return 0;
                }
            });
            ASSERT_TRUE(ReadByteWithin(ready[0], 30000)) << "the reader never took its locks";
            const int written = AsLabMember(users.first, users.first, 0, [&] {
                SimulateNetworkFileSystemLocks(locks == Locks::AsOnANetworkShare);
                SetResultFolderLockWait(3000);
                bool waited = false;
                SetPublishingHook([&](unsigned step) { waited = waited || step == 0; });
                const int published = PublishSet(folder, "new") + PublishSet(folder, "newer");
                return published != 0 ? 1 : waited ? 2 : 0;
            });
            EXPECT_EQ(::write(stop[1], "s", 1), 1);
            EXPECT_EQ(ChildStatus(reader), 0);
            for (int fd : {ready[0], ready[1], stop[0], stop[1]})
                ::close(fd);
            EXPECT_TRUE(ExitedWith(written, 0)) << "1: a write failed, 2: a writer waited";
            EXPECT_EQ(Entries(folder), SetOf("newer"));
            struct stat lock;
            ASSERT_EQ(::lstat((folder + "/" + kWritersLock).c_str(), &lock), 0);
            EXPECT_EQ(lock.st_mode & 07777, 0600u) << "the lock file is open to readers";
        }
}

// Two computers sharing a folder (each writer's locks answer as a network file system's client
// does): a run on one clears what a killed run left, but never a file the other is still writing,
// staged as a temporary or in a writer's own folder; the other then publishes it whole.
TEST(ResultSetWriters, ASweepNeverRemovesAFileAnotherComputerIsWriting)
{
    TempDir dir;
    WriteFileBytes(dir.file("a.png"), "earlier a.png");
    // A run killed while it staged its files.
    ASSERT_TRUE(Killed(RunInChild([&] {
        SimulateNetworkFileSystemLocks(true);
        ResultSet set;
        std::string video;
        set.Add(dir.file("a.png"), "killed a.png");
        set.AddByWriter(dir.file("clip.avi"), video);
        WriteFileBytes(video, "half a video");
        ::raise(SIGKILL);
        return 0;
    })));
    ASSERT_GT(Entries(dir.str()).size(), 1u);

    int staged[2], go[2];
    ASSERT_EQ(::pipe2(staged, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        SimulateNetworkFileSystemLocks(true);
        ResultSet set;
        std::string video;
        if (!set.Add(dir.file("a.png"), "writing a.png") || !set.AddByWriter(dir.file("clip.avi"), video))
            ::_exit(1);
        WriteFileBytes(video, "a whole video");
        if (::write(staged[1], "s", 1) != 1 || !ReadByteWithin(go[0], 30000))
            ::_exit(2);
        ::_exit(set.Publish() ? 0 : 3);
    }
    ASSERT_TRUE(ReadByteWithin(staged[0], 30000)) << "the writer never staged its files";
    const int sweep = RunInChild([&] {
        SimulateNetworkFileSystemLocks(true);
        return ReplaceResultFile(dir.file("other.txt"), "other") ? 0 : 1;
    });
    EXPECT_TRUE(ExitedWith(sweep, 0));
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_TRUE(ExitedWith(WaitForChild(writer), 0));
    for (int fd : {staged[0], staged[1], go[0], go[1]})
        ::close(fd);
    EXPECT_EQ(Entries(dir.str()),
              (std::map<std::string, std::string>{
                  {"a.png", "writing a.png"}, {"clip.avi", "a whole video"}, {"other.txt", "other"}}));
}

// A folder that the members of a group share (the group may write it, with or without the
// set-group-id bit; each member's own group is private): its lock file is open to that group alone
// (0660, the folder's group), one member's writer takes turns with another's, and a set one member
// was killed publishing is left by the other's write (its hidden files stay) for that member's next one.
TEST(ResultSetWriters, MembersOfAGroupSharingAFolderTakeTurnsAndEachRecoversItsOwnSets)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (mode_t mode : {mode_t(0770), mode_t(02770)}) {
        SCOPED_TRACE(mode == 0770 ? "mode 0770" : "mode 2770");
        TempDir dir;
        ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeFolder(folder));
        ASSERT_EQ(::chown(folder.c_str(), 0, users.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        // The earlier files are the first member's, open to the group.
        for (const std::string name : {"a.png", "b.png"}) {
            WriteFileBytes(folder + "/" + name, "earlier " + name);
            ASSERT_EQ(::chown((folder + "/" + name).c_str(), users.first, users.group), 0);
            ASSERT_EQ(::chmod((folder + "/" + name).c_str(), 0664), 0);
        }
        const auto member = [&](uid_t uid, const std::function<int()> &work) {
            return AsLabMember(uid, uid, users.group, [&] {
                ::umask(002);
                return work();
            });
        };

        ASSERT_TRUE(Killed(member(users.first, [&] { return PublishKilledHalfWay(folder, "first"); })));
        struct stat lock;
        ASSERT_EQ(::lstat((folder + "/" + kWritersLock).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 07777, 0660u);
        EXPECT_EQ(lock.st_gid, users.group);
        EXPECT_EQ(ReadFileBytes(folder + "/a.png"), "first a.png");
        EXPECT_TRUE(ExitedWith(member(users.second, [&] { return PublishSet(folder, "second"); }), 0));
        std::map<std::string, std::string> shown;
        size_t leftovers = 0;
        for (const auto &[name, bytes] : Entries(folder))
            name[0] == '.' ? void(++leftovers) : void(shown[name] = bytes);
        EXPECT_EQ(shown, SetOf("second"));
        EXPECT_EQ(leftovers, 6u) << "the first member's journal, temporaries, kept files and a put name";
        // The first member's killed set is that member's to finish, at its next write.
        EXPECT_TRUE(ExitedWith(member(users.first,
                                      [&] {
                                          RemoveStaleTemporaries(folder);
                                          return 0;
                                      }),
                               0));
        EXPECT_EQ(Entries(folder), SetOf("second"));

        // The second member waits for the first, paused between its renames, and then goes.
        PausedWriter paused;
        StartPausedWriter(paused, folder, "third", false, Locks::Local, [&] {
            const gid_t groups[] = {users.group};
            if (::setgroups(1, groups) != 0 || ::setgid(users.first) != 0 || ::setuid(users.first) != 0)
                ::_exit(125);
            ::umask(002);
        });
        ASSERT_TRUE(ReadByteWithin(paused.paused, 30000)) << "the first member's writer never paused";
        const int second = member(users.second, [&] {
            bool waited = false;
            SetPublishingHook([&](unsigned step) {
                if (step == 0 && !waited)
                    waited = ::write(paused.resume, "g", 1) == 1;
            });
            return PublishSet(folder, "fourth") != 0 ? 1 : waited ? 0 : 2;
        });
        EXPECT_TRUE(ExitedWith(second, 0)) << "1: the write failed, 2: it did not wait for the first";
        EXPECT_TRUE(ExitedWith(WaitForChild(paused.pid), 0));
        EXPECT_EQ(Entries(folder), SetOf("fourth"));
    }
}

// Where writers cannot take turns (a folder other users may write, where no lock is made), sets are
// still published, and the notes say that two writers may interleave there. Whatever else is at the
// lock file's name (a link, a FIFO, another user's file anyone may open) is left as it is, nothing is
// written through the link, and the writer takes its turn by the next name, a file of its own alone.
TEST(ResultFolderLock, WhereNoTurnsCanBeTakenTheNotesSaySoAndSetsAreStillPublished)
{
    TempDir elsewhere;
    WriteFileBytes(elsewhere.file("target"), "a user's file");
    const std::string next = ".vantelis-writers.1.lock";
    const struct
    {
        const char *name;
        std::function<void(const std::string &folder)> arrange;
        const char *why;  // empty: turns are taken
        std::string lock; // the lock file of the turn
    } cases[] = {
        {"a folder only its owner may write",
         [](const std::string &folder) { ::chmod(folder.c_str(), 0755); }, "", kWritersLock},
        {"a folder others may write", [](const std::string &folder) { ::chmod(folder.c_str(), 0777); },
         "other users may write the folder, and no lock is made in such a folder", ""},
        {"a link as the lock file",
         [&](const std::string &folder) {
             ::symlink(elsewhere.file("target").c_str(), (folder + "/" + kWritersLock).c_str());
         },
         "", next},
        {"a FIFO as the lock file",
         [](const std::string &folder) { ::mkfifo((folder + "/" + kWritersLock).c_str(), 0600); }, "", next},
        {"a lock file of another user that anyone may open",
         [](const std::string &folder) {
             const std::string lock = folder + "/" + kWritersLock;
             WriteFileBytes(lock, "");
             ::chmod(lock.c_str(), 0666);
             if (::geteuid() == 0)
                 ::chown(lock.c_str(), 47999, 47999);
         },
         "", next},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name).find("another user") != std::string::npos && ::geteuid() != 0)
            continue; // a file of another user needs root here
        TempDir dir;
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeFolder(folder));
        c.arrange(folder);
        struct stat planted = {};
        const bool wasPlanted = ::lstat((folder + "/" + kWritersLock).c_str(), &planted) == 0;
        CapturedNotes notes;
        EXPECT_EQ(PublishSet(folder, "new"), 0);
        EXPECT_EQ(Entries(folder), SetOf("new"));
        EXPECT_EQ(ReadFileBytes(elsewhere.file("target")), "a user's file");
        if (*c.why) {
            EXPECT_TRUE(notes.Any("ResultSet - writers of '" + folder + "' do not take turns: "))
                << testing::PrintToString(notes.notes);
            EXPECT_TRUE(notes.Any(c.why)) << testing::PrintToString(notes.notes);
            EXPECT_TRUE(notes.Any("; two writers at once may interleave their result sets"));
            continue;
        }
        EXPECT_TRUE(notes.notes.empty()) << testing::PrintToString(notes.notes);
        struct stat lock;
        ASSERT_EQ(::lstat((folder + "/" + c.lock).c_str(), &lock), 0);
        EXPECT_TRUE(S_ISREG(lock.st_mode));
        EXPECT_EQ(lock.st_mode & 07777, 0600u);
        EXPECT_EQ(lock.st_uid, ::geteuid());
        if (c.lock != kWritersLock) {
            struct stat after;
            ASSERT_EQ(::lstat((folder + "/" + kWritersLock).c_str(), &after), 0);
            EXPECT_TRUE(wasPlanted && after.st_ino == planted.st_ino && after.st_mode == planted.st_mode &&
                        after.st_uid == planted.st_uid)
                << "what was at the lock file's name was changed";
        }
    }
}

// A journal whose writer is gone but that cannot be read (a damaged disk: the block that maps its
// end holds no block numbers) is left as it is, and the note says it cannot be read and why, not
// that it is too large. Of the earlier version's name and of this version's.
TEST(ResultSetRecovery, AJournalThatCannotBeReadIsLoggedForWhatItIs)
{
    const pid_t gone = EndedProcessId();
    ASSERT_GT(gone, 0);
    for (const std::string &suffix : {std::to_string(gone) + "_7", std::string("0123456789abcdef")}) {
        SCOPED_TRACE(suffix);
        MountedImage image({"mkfs.ext2", "-q", "-F", "-b", "1024"});
        if (!image.mounted)
            GTEST_SKIP() << image.reason;
        const std::string journal = "." + suffix + ".publishing";
        ASSERT_TRUE(MakeFolder(image.mount + "/Montage"));
        // Sixteen blocks: the last four are mapped through an indirect block.
        WriteFileBytes(image.mount + "/Montage/" + journal, std::string(16384, 'j'));
        const std::string imageFile = image.dir.file("fs.img");
        ASSERT_EQ(RunProgram({"umount", image.mount}), 0);
        image.mounted = false;
        // The indirect block is pointed at the journal's first block, which holds no block numbers.
        const std::string inJournal = "/Montage/" + journal;
        std::string stat;
        ASSERT_EQ(RunProgram({"debugfs", "-R", "stat " + inJournal, imageFile}, &stat), 0);
        const size_t blocks = stat.find("(0-11):");
        ASSERT_NE(blocks, std::string::npos) << stat;
        const std::string first = std::to_string(std::stoull(stat.substr(blocks + 7)));
        ASSERT_EQ(RunProgram({"debugfs", "-w", "-R", "set_inode_field " + inJournal + " block[IND] " + first,
                              imageFile}),
                  0);
        ASSERT_EQ(RunProgram({"mount", "-o", "loop", imageFile, image.mount}), 0);
        image.mounted = true;
        const std::string folder = image.mount + "/Montage";

        CapturedNotes notes;
        RemoveStaleTemporaries(folder);
        EXPECT_TRUE(notes.Any("ResultSet - '" + folder + "/" + journal +
                              "' is left as it is: it cannot be read (Input/output error)"))
            << testing::PrintToString(notes.notes);
        EXPECT_FALSE(notes.Any("more than any result set's journal")) << testing::PrintToString(notes.notes);
        struct stat info;
        EXPECT_EQ(::lstat((folder + "/" + journal).c_str(), &info), 0);
    }
}

// A folder so full that an earlier file cannot even be kept aside under a second name: the publish
// fails as one that found no space (NoSpace), with the system's reason, and changes no file.
TEST(ResultSetPublish, AFullFolderWhenAnEarlierFileIsKeptAsideIsNoSpace)
{
    MountedTmpfs tmpfs("nr_inodes=64,size=1m");
    if (!tmpfs.mounted)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string folder = tmpfs.mount + "/Montage";
    ASSERT_TRUE(MakeFolder(folder));
    WriteFileBytes(folder + "/a.png", "earlier a.png");
    WriteFileBytes(folder + "/b.png", "earlier b.png");
    // Once the journal is written, every inode left is taken (a second name takes one on tmpfs).
    int filled = 0;
    SetPublishingHook([&](unsigned) {
        for (const DirEntry &entry : ListFolder(folder, "*.publishing")) {
            const std::string text = ReadFileBytes(folder + "/" + entry.name);
            if (filled > 0 || text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0)
                continue;
            while (::mkdir((tmpfs.mount + "/fill" + std::to_string(filled)).c_str(), 0700) == 0)
                ++filled;
        }
    });
    std::string error, failedPath;
    WriteFailure kind = WriteFailure::None;
    {
        ResultSet set;
        ASSERT_TRUE(set.Add(folder + "/a.png", "new a.png", &error)) << error;
        ASSERT_TRUE(set.Add(folder + "/b.png", "new b.png", &error)) << error;
        EXPECT_FALSE(set.Publish(&error, &failedPath, &kind));
    }
    SetPublishingHook(nullptr);
    EXPECT_GT(filled, 0);
    EXPECT_EQ(kind, WriteFailure::NoSpace);
    EXPECT_EQ(failedPath, folder + "/a.png");
    EXPECT_EQ(error, "cannot write '" + folder +
                         "/a.png': cannot keep the earlier file aside: No space left on device");
    EXPECT_EQ(Entries(folder),
              (std::map<std::string, std::string>{{"a.png", "earlier a.png"}, {"b.png", "earlier b.png"}}));
}
