// A result folder opened to readers as a whole ("chmod -R go+rX"), its writers' lock file among its
// files: a reader who holds a read lock on that file keeps no writer waiting, and writers that meet
// it at the same moment still take their turns one at a time.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace vantelis::test;

namespace {

// Gives every entry of folder read access for the group and the others, as "chmod -R go+rX" does.
void OpenToReaders(const std::string &folder)
{
    for (const DirEntry &entry : ListFolder(folder)) {
        const std::string path = folder + "/" + entry.name;
        struct stat info;
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        ASSERT_EQ(::chmod(path.c_str(), (info.st_mode & 07777) | S_IRGRP | S_IROTH), 0);
    }
}

bool AnyClaimIn(const std::string &folder)
{
    for (const DirEntry &entry : ListFolder(folder))
        if (entry.name.rfind(std::string(kWritersLock) + ".", 0) == 0)
            return true;
    return false;
}

// Publishes {a.png, b.png} holding who's bytes in this process; 0 on success.
int PublishSet(const std::string &folder, const std::string &who)
{
    ResultSet set;
    return set.Add(folder + "/a.png", who + " a.png") && set.Add(folder + "/b.png", who + " b.png") &&
                   set.Publish()
               ? 0
               : 1;
}

// Publishes {a.png, b.png} holding who's bytes as user uid (its own group); the child's pid.
pid_t StartWriter(uid_t uid, const std::string &folder, const std::string &who,
                  const std::function<void(unsigned step)> &hook)
{
    return StartAsUser(uid, uid, [&] {
        SetResultFolderLockWait(30000);
        SetPublishingHook(hook);
        ResultSet set;
        return set.Add(folder + "/a.png", who + " a.png") && set.Add(folder + "/b.png", who + " b.png") &&
                       set.Publish()
                   ? 0
                   : 1;
    });
}

// Another user who holds a read lock on a file it may only read until it is let go (by a byte: an
// end of file would wait for every child forked meanwhile).
class ReadLockHolder
{
  public:
    ReadLockHolder(uid_t uid, const std::string &path)
    {
        if (::pipe2(m_locked, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0)
            return;
        m_pid = StartAsUser(uid, uid, [&] {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::write(m_locked[1], "l", 1) != 1)
                return 1;
            return ReadByteWithin(m_release[0], 60000) ? 0 : 2;
        });
        m_holds = ReadByteWithin(m_locked[0], 30000);
    }
    ~ReadLockHolder()
    {
        LetGo();
        for (int fd : {m_locked[0], m_locked[1], m_release[0], m_release[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool Holds() const { return m_holds; }
    // The reader's exit status: 0 when it held until now.
    int LetGo()
    {
        if (m_pid > 0) {
            if (::write(m_release[1], "r", 1) != 1)
                ::kill(m_pid, SIGKILL);
            m_status = ChildStatus(m_pid);
            m_pid = -1;
        }
        return m_status;
    }

  private:
    int m_locked[2] = {-1, -1};
    int m_release[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_holds = false;
    int m_status = -1;
};

// A folder of the first user's that others may read, holding its earlier set {a.png, b.png}, and
// then opened to readers as a whole, its lock file among its files.
std::string FolderOpenedToReaders(const TempDir &dir, const SharedGroupUsers &users)
{
    EXPECT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string folder = dir.file("Montage");
    EXPECT_TRUE(MakeFolder(folder));
    EXPECT_EQ(::chown(folder.c_str(), users.first, users.first), 0);
    EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(ChildStatus(StartWriter(users.first, folder, "earlier", nullptr)), 0);
    OpenToReaders(folder);
    return folder;
}

} // namespace

// A reader holds a read lock on the lock file. The first writer meets it and is paused while it
// replaces the lock file (its claim made, the new file not yet at the name); meanwhile the reader
// keeps its lock or lets it go. The second writer, meeting the read lock or taking the lock file
// the reader let go, waits for the first instead of taking a turn beside it; both sets are then
// published whole, the second's last, and nothing of the replacement is left.
TEST(ResultSetWriters, TwoWritersMeetingAReadersLockTakeTurnsAllTheSame)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (bool readerLetsGo : {false, true}) {
        SCOPED_TRACE(readerLetsGo ? "the reader lets its lock go" : "the reader keeps its lock");
        TempDir dir;
        const std::string folder = FolderOpenedToReaders(dir, users);
        ReadLockHolder reader(users.second, folder + "/" + kWritersLock);
        ASSERT_TRUE(reader.Holds()) << "the reader could not lock the lock file";

        int paused[2], resume[2], waiting[2];
        ASSERT_EQ(::pipe2(paused, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(resume, O_CLOEXEC), 0);
        bool held = false;
        const pid_t first = StartWriter(users.first, folder, "first", [&](unsigned) {
            if (!held && AnyClaimIn(folder)) {
                held = true;
                if (::write(paused[1], "p", 1) == 1)
                    ReadByteWithin(resume[0], 30000);
            }
        });
        ::close(paused[1]);
        ASSERT_TRUE(ReadByteWithin(paused[0], 30000)) << "the first writer never claimed the lock file";
        if (readerLetsGo) {
            EXPECT_EQ(reader.LetGo(), 0);
        }

        ASSERT_EQ(::pipe2(waiting, O_CLOEXEC), 0);
        bool told = false;
        const pid_t second = StartWriter(users.first, folder, "second", [&](unsigned step) {
            if (step == 0 && !told)
                told = ::write(waiting[1], "w", 1) == 1;
        });
        ::close(waiting[1]);
        // Its write end closed, the pipe ends when the second writer does, waiting or not.
        const bool secondWaited = ReadByteWithin(waiting[0], 30000);
        EXPECT_TRUE(secondWaited) << "the second writer took a turn beside the first";
        EXPECT_EQ(ReadFileBytes(folder + "/a.png") + ", " + ReadFileBytes(folder + "/b.png"),
                  "earlier a.png, earlier b.png");
        EXPECT_EQ(::write(resume[1], "g", 1), 1);
        EXPECT_EQ(ChildStatus(first), 0);
        EXPECT_EQ(ChildStatus(second), 0);
        EXPECT_EQ(reader.LetGo(), 0);
        for (int fd : {paused[0], resume[0], resume[1], waiting[0]})
            ::close(fd);
        EXPECT_EQ(Entries(folder), SetOf("second"));
        struct stat lock;
        ASSERT_EQ(::lstat((folder + "/" + kWritersLock).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 07777, 0600u);
    }
}

// A writer killed at each step of its replacement of a lock file a reader holds (and on, through
// its publish): the next writer neither waits for what it left nor fails, its set is published
// whole, and nothing of the replacement is left: no temporary, no claim, a lock file only writers
// may open.
TEST(ResultSetWriters, AWriterKilledWhileItReplacesALockFileLeavesNothingInTheWay)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    unsigned kills = 0;
    for (unsigned step = 1; step < 60; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        TempDir dir;
        const std::string folder = FolderOpenedToReaders(dir, users);
        ReadLockHolder reader(users.second, folder + "/" + kWritersLock);
        ASSERT_TRUE(reader.Holds()) << "the reader could not lock the lock file";
        const int killed = ChildStatus(StartAsUser(users.first, users.first, [&] {
            KillPublishingAt(step);
            ResultSet set;
            return set.Add(folder + "/a.png", "killed a.png") && set.Add(folder + "/b.png", "killed b.png") &&
                           set.Publish()
                       ? 0
                       : 1;
        }));
        bool waited = false;
        const pid_t next = StartWriter(users.first, folder, "next", [&](unsigned s) {
            if (s == 0 && !waited) {
                waited = true;
                ::_exit(3);
            }
        });
        EXPECT_EQ(ChildStatus(next), 0) << "1: the next writer failed, 3: it waited";
        EXPECT_EQ(Entries(folder), SetOf("next"));
        struct stat lock;
        ASSERT_EQ(::lstat((folder + "/" + kWritersLock).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 07777, 0600u);
        EXPECT_EQ(reader.LetGo(), 0);
        if (killed != 128 + SIGKILL) {
            EXPECT_EQ(killed, 0);
            break;
        }
        ++kills;
    }
    // The fresh file, its claim, its temporary name's removal and the rename come before the set's
    // own steps.
    EXPECT_GE(kills, 4u + 5u);
}

// A folder a group shares, opened to readers as a whole: the lock file, a colleague's, is now open
// to readers, and one who is no member holds a read lock on it. The next member's writer neither
// waits nor fails: without the sticky bit it replaces the lock file with its own, open to the group
// alone, and takes its turn; with it (where no member may replace another's file) it publishes
// without a turn and the notes say so.
TEST(ResultSetWriters, AColleaguesLockFileOpenedToReadersIsReplacedOrPassedOver)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    uid_t outsider = users.second + 1;
    while (::getpwuid(outsider) != nullptr || ::getgrgid(static_cast<gid_t>(outsider)) != nullptr)
        ++outsider;
    const auto member = [&](uid_t uid, const std::function<int()> &work) {
        const pid_t child = ::fork();
        if (child == 0) {
            const gid_t groups[] = {users.group};
            if (::setgroups(1, groups) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(125);
            ::umask(002);
            ::_exit(work());
        }
        return ChildStatus(child);
    };
    for (mode_t mode : {mode_t(0770), mode_t(03770)}) {
        const bool sticky = (mode & S_ISVTX) != 0;
        SCOPED_TRACE(sticky ? "mode 3770" : "mode 0770");
        TempDir dir;
        ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
        const std::string folder = dir.file("Montage");
        ASSERT_TRUE(MakeFolder(folder));
        ASSERT_EQ(::chown(folder.c_str(), 0, users.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        ASSERT_EQ(member(users.first, [&] { return PublishSet(folder, "first"); }), 0);
        // Its results go (a member may not replace another's file in a folder with the sticky bit);
        // its lock file stays.
        ASSERT_EQ(::unlink((folder + "/a.png").c_str()), 0);
        ASSERT_EQ(::unlink((folder + "/b.png").c_str()), 0);
        OpenToReaders(folder);
        ASSERT_EQ(::chmod(folder.c_str(), mode | 0055), 0);
        ReadLockHolder reader(outsider, folder + "/" + kWritersLock);
        ASSERT_TRUE(reader.Holds()) << "the reader could not lock the lock file";

        const int second = member(users.second, [&] {
            bool noted = false;
            SetResultSetNotes([&](const std::string &note) {
                noted = noted || note.find("do not take turns") != std::string::npos;
            });
            SetPublishingHook([](unsigned step) {
                if (step == 0)
                    ::_exit(3);
            });
            return PublishSet(folder, "second") != 0 ? 1 : noted ? 4 : 0;
        });
        EXPECT_EQ(second, sticky ? 4 : 0) << "1: the write failed, 3: it waited, 4: it took no turn";
        EXPECT_EQ(reader.LetGo(), 0);
        EXPECT_EQ(Entries(folder), SetOf("second"));
        struct stat lock;
        ASSERT_EQ(::lstat((folder + "/" + kWritersLock).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_uid, sticky ? users.first : users.second);
        EXPECT_EQ(lock.st_mode & 07777, sticky ? 0664u : 0660u);
        EXPECT_EQ(lock.st_gid, users.group);
    }
}
