// A result folder and another local user who may read it: a reader who holds a read lock on the
// writers' lock file (the folder opened to readers as a whole, "chmod -R go+rX") keeps no writer
// waiting, and writers that meet it at the same moment still take their turns one at a time; what a
// writer stages is never open to the reader, so no reader's lock keeps a killed writer's temporary;
// and a writer that gives up names the one it waited for.
#include "ResultSetFixtures.h"
#include "platform/Files.h"
#include "platform/ReplaceInFolder.h"
#include "platform/ResultSet.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"
#include "support/TemporaryAccounts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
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

// Another user (uid, with gid its one group) who holds a lock on a file until it is let go (by a
// byte: an end of file would wait for every child forked meanwhile): a read lock on a file it may
// only read, or with claim a write lock on a file it makes at path for the folder's writers (mode
// 0660), as a writer holds its claim on the writers' lock file.
class HeldLock
{
  public:
    HeldLock(uid_t uid, gid_t gid, const std::string &path, bool claim = false)
    {
        if (::pipe2(m_locked, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0)
            return;
        m_pid = StartAsUser(uid, gid, [&] {
            const int fd = claim ? ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct flock lock = {};
            lock.l_type = claim ? F_WRLCK : F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || (claim && ::fchmod(fd, 0660) != 0) || ::fcntl(fd, F_OFD_SETLK, &lock) != 0 ||
                ::write(m_locked[1], "l", 1) != 1)
                return 1;
            return ReadByteWithin(m_release[0], 60000) ? 0 : 2;
        });
        m_holds = ReadByteWithin(m_locked[0], 30000);
    }
    ~HeldLock()
    {
        LetGo();
        for (int fd : {m_locked[0], m_locked[1], m_release[0], m_release[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool Holds() const { return m_holds; }
    pid_t Pid() const { return m_pid; }
    // The holder's exit status: 0 when it held until now.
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

// The staged files in folder (".<name>.tmp<suffix>", or the file of that name in a writer's own
// folder of such a name) that the user uid may open for reading: their names, each followed by a
// space; "" when it may open none.
std::string StagedFilesOpenedBy(uid_t uid, const std::string &folder)
{
    std::string opened;
    const int status = RunAsUserInGroups(
        {uid, uid, {uid}},
        [&](std::string &said) {
            for (const DirEntry &entry : ListFolder(folder)) {
                const size_t tmp = entry.name.find(".tmp");
                if (tmp == std::string::npos || tmp < 2)
                    continue;
                std::string path = folder + "/" + entry.name;
                if (entry.isFolder)
                    path += "/" + entry.name.substr(1, tmp - 1);
                const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    said += entry.name + " ";
                    ::close(fd);
                }
            }
            return 0;
        },
        opened);
    EXPECT_EQ(status, 0) << "the reader did not run";
    return opened;
}

// The number of staged files in folder (as StagedFilesOpenedBy counts them).
size_t StagedFiles(const std::string &folder)
{
    size_t staged = 0;
    for (const DirEntry &entry : ListFolder(folder))
        staged += entry.name.find(".tmp") != std::string::npos;
    return staged;
}

// The user uid holding every lock a reader can take on every entry of folder it can open (and on
// the entries of each folder in it it can open), for as long as it lives.
std::unique_ptr<HeldAsUser> HoldEverythingOpen(uid_t uid, const std::string &folder)
{
    return std::make_unique<HeldAsUser>(uid, uid, [folder](const std::function<bool()> &hold) {
        std::vector<int> held;
        const auto lockAll = [&](const std::string &path) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return;
            for (ReaderLock lock :
                 {ReaderLock::SharedFlock, ReaderLock::OpenFileRead, ReaderLock::ProcessRead})
                TakeReaderLock(fd, lock);
            held.push_back(fd);
        };
        for (const DirEntry &entry : ListFolder(folder)) {
            lockAll(folder + "/" + entry.name);
            if (entry.isFolder)
                for (const DirEntry &inside : ListFolder(folder + "/" + entry.name))
                    lockAll(folder + "/" + entry.name + "/" + inside.name);
        }
        const bool released = hold();
        for (int fd : held)
            ::close(fd);
        return released;
    });
}

// A folder of the first user's that the second may only read and search, holding the first's
// earlier set {a.png, b.png}.
std::string FolderOthersMayRead(const TempDir &dir, const SharedGroupUsers &users)
{
    EXPECT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string folder = dir.file("Montage");
    EXPECT_TRUE(MakeFolder(folder));
    EXPECT_EQ(::chown(folder.c_str(), users.first, users.first), 0);
    EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(ChildStatus(StartWriter(users.first, folder, "earlier", nullptr)), 0);
    return folder;
}

// The same folder, then opened to readers as a whole, its lock file among its files.
std::string FolderOpenedToReaders(const TempDir &dir, const SharedGroupUsers &users)
{
    const std::string folder = FolderOthersMayRead(dir, users);
    OpenToReaders(folder);
    return folder;
}

// What the first user writes in FolderOthersMayRead: one result file, a result set with a file its
// writer fills, or its settings file there.
enum class Written
{
    OneResult,
    ResultSet,
    SettingsFile,
};

const char *WrittenName(Written what)
{
    switch (what) {
    case Written::OneResult:
        return "one result file";
    case Written::ResultSet:
        break;
    case Written::SettingsFile:
        return "the settings file";
    }
    return "a result set";
}

// Writes what with who's bytes as the program does (the settings file through AtomicReplace, which
// first clears what killed writers left); true when it was written. killAtFlush: the settings file
// is written through ReplaceInFolder instead, and the writer is killed as it flushes it to disk.
bool Write(Written what, const std::string &folder, const std::string &who, bool killAtFlush = false)
{
    const std::string settings = who + " settings";
    if (what == Written::SettingsFile && !killAtFlush)
        return AtomicReplace(folder + "/settings.ini", settings);
    if (what == Written::SettingsFile) {
        const ClosingFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat earlier;
        if (dir.get() < 0 || ::fstatat(dir.get(), "settings.ini", &earlier, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        FolderFile file;
        file.folder = dir.get();
        file.name = "settings.ini";
        file.path = folder + "/settings.ini";
        file.earlier = &earlier;
        file.failHere = [](ReplaceStep step) { return step == ReplaceStep::Flush && ::raise(SIGKILL) != 0; };
        std::string why;
        return ReplaceInFolder(
            file, [&](int fd, std::string &) { return WriteAll(fd, settings.data(), settings.size()); }, why);
    }
    ResultSet set;
    std::string video;
    const bool staged = what == Written::OneResult ? set.Add(folder + "/a.png", who + " a.png")
                                                   : set.Add(folder + "/a.png", who + " a.png") &&
                                                         set.Add(folder + "/b.png", who + " b.png") &&
                                                         set.AddByWriter(folder + "/clip.avi", video);
    if (!staged)
        return false;
    if (!video.empty())
        WriteFileBytes(video, who + " clip.avi");
    return set.Publish();
}

} // namespace

// While a writer waits for its turn (another writer holds the folder's lock), what it staged (a
// result's temporary, a set's temporaries and the file its writer filled) is there, and the other
// user who may read the folder can open none of it.
TEST(ResultSetWriters, NoReaderCanOpenWhatAWriterStagedWhileItWaitsForItsTurn)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (Written what : {Written::OneResult, Written::ResultSet}) {
        SCOPED_TRACE(WrittenName(what));
        TempDir dir;
        const std::string folder = FolderOthersMayRead(dir, users);
        const int turn = ::open((folder + "/" + kWritersLock).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(TryWriteLock(turn), WriteLockResult::Locked);
        int waiting[2], go[2];
        ASSERT_EQ(::pipe2(waiting, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t writer = StartAsUser(users.first, users.first, [&] {
            ::close(turn); // its lock is the parent's alone
            ::umask(022);
            SetResultFolderLockWait(30000);
            SetPublishingHook([&](unsigned step) {
                if (step == 0 && ::write(waiting[1], "w", 1) == 1)
                    ReadByteWithin(go[0], 30000);
            });
            return Write(what, folder, "new") ? 0 : 1;
        });
        ::close(waiting[1]);
        ASSERT_TRUE(ReadByteWithin(waiting[0], 30000)) << "the writer never waited";
        EXPECT_EQ(StagedFiles(folder), what == Written::OneResult ? 1u : 3u);
        EXPECT_EQ(StagedFilesOpenedBy(users.second, folder), "");
        ::close(turn);
        EXPECT_EQ(::write(go[1], "g", 1), 1);
        EXPECT_EQ(ChildStatus(writer), 0);
        for (int fd : {waiting[0], go[0], go[1]})
            ::close(fd);
        EXPECT_EQ(ReadFileBytes(folder + "/a.png"), "new a.png");
        struct stat info;
        ASSERT_EQ(::lstat((folder + "/a.png").c_str(), &info), 0);
        EXPECT_NE(info.st_mode & S_IROTH, 0u) << "the published file is not open to readers";
    }
}

// A writer killed at any step of its publish (or as it flushes the settings file): until a set's
// journal is written (from then on the journal says what becomes of its files) the other user who
// may read the folder can open nothing it staged; and while that user holds every lock it can take
// on everything it can open, the next write removes all the killed writer left. (A staged file is
// opened to readers right before its rename, after the last step a kill here can come at.)
TEST(ResultSetRecovery, AKilledWritersTemporariesGoWhileAReaderHoldsWhatItCanOpen)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    for (Written what : {Written::OneResult, Written::ResultSet, Written::SettingsFile}) {
        unsigned kills = 0;
        for (unsigned step = 1;; ++step) {
            SCOPED_TRACE(std::string(WrittenName(what)) + ", killed at step " + std::to_string(step));
            ASSERT_LT(step, 60u) << "the write never ends";
            TempDir dir;
            const std::string folder = FolderOthersMayRead(dir, users);
            WriteFileBytes(folder + "/settings.ini", "earlier settings");
            ASSERT_EQ(::chown((folder + "/settings.ini").c_str(), users.first, users.first), 0);
            ASSERT_EQ(::chmod((folder + "/settings.ini").c_str(), 0644), 0);
            // The settings file's writer is killed as it flushes it (step 1), or not at all.
            const int killed = ChildStatus(StartAsUser(users.first, users.first, [&] {
                ::umask(022);
                KillPublishingAt(what == Written::SettingsFile ? 0 : step);
                return Write(what, folder, "killed", what == Written::SettingsFile && step == 1) ? 0 : 1;
            }));
            if (killed != 128 + SIGKILL) {
                EXPECT_EQ(killed, 0);
                break;
            }
            ++kills;
            bool journal = false;
            for (const DirEntry &entry : ListFolder(folder, "*.publishing"))
                journal = journal || FileSize(folder + "/" + entry.name) > 0;
            // Once a set's journal is gone, its temporaries left are second names of its files in
            // view, which the reader may read anyway: they go, whatever the reader holds.
            const bool finished =
                what == Written::ResultSet && !journal && ReadFileBytes(folder + "/a.png") == "killed a.png";
            if (!journal && !finished) {
                EXPECT_EQ(StagedFilesOpenedBy(users.second, folder), "");
            }
            const std::unique_ptr<HeldAsUser> reader = HoldEverythingOpen(users.second, folder);
            ASSERT_TRUE(reader->Holds()) << "the reader could not take its locks";
            const int next = ChildStatus(StartAsUser(users.first, users.first, [&] {
                ::umask(022);
                return Write(what, folder, "next") ? 0 : 1;
            }));
            EXPECT_EQ(next, 0);
            EXPECT_EQ(reader->Release(), 0);
            for (const auto &[name, bytes] : Entries(folder)) {
                EXPECT_NE(name[0], '.') << name << " is left";
            }
            if (what == Written::SettingsFile) {
                EXPECT_EQ(ReadFileBytes(folder + "/settings.ini"), "next settings");
            } else {
                EXPECT_EQ(ReadFileBytes(folder + "/a.png"), "next a.png");
            }
        }
        SCOPED_TRACE(WrittenName(what));
        EXPECT_GE(kills, what == Written::SettingsFile ? 1u : what == Written::OneResult ? 1u : 5u);
    }
}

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
        HeldLock reader(users.second, users.second, folder + "/" + kWritersLock);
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
        HeldLock reader(users.second, users.second, folder + "/" + kWritersLock);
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
        HeldLock reader(outsider, outsider, folder + "/" + kWritersLock);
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

// A member of a group sharing a folder holds its claim on the writers' lock file (as a writer does
// while it replaces that file) for the whole wait of another writer: the waiter gives up naming the
// folder and the claim's holder, as it names a writer that holds the lock file itself: the process
// where this computer lists it to the waiter (to root), else the user whose claim it is.
TEST(ResultSetWriters, AWriterThatGivesUpForAHeldClaimNamesItsHolder)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string folder = dir.file("Montage");
    ASSERT_TRUE(MakeFolder(folder));
    ASSERT_EQ(::chown(folder.c_str(), 0, users.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    const UserInGroups first{users.first, users.first, {users.first, users.group}};
    std::string said;
    ASSERT_EQ(RunAsUserInGroups(
                  first, [&](std::string &) { return PublishSet(folder, "earlier"); }, said),
              0);
    struct stat lockFile;
    ASSERT_EQ(::stat((folder + "/" + kWritersLock).c_str(), &lockFile), 0);
    const std::string claim = folder + "/" + kWritersLock + ".claim" +
                              std::to_string(static_cast<unsigned long long>(lockFile.st_ino)) + "-0";
    HeldLock holder(users.second, users.group, claim, true);
    ASSERT_TRUE(holder.Holds()) << "the second member could not hold its claim";
    std::string comm = ReadFileBytes("/proc/" + std::to_string(holder.Pid()) + "/comm");
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    const std::string gaveUp = "the result folder '" + folder + "' is in use by another writer (";
    const struct
    {
        const char *name;
        std::function<std::string()> write; // the error of a write that gives up after 0.3 s
        std::string holder;
    } waiters[] = {
        {"root, who sees every process's locks",
         [&] {
             SetResultFolderLockWait(300);
             std::string error;
             WriteFailure kind = WriteFailure::None;
             const bool written = ReplaceResultFile(folder + "/root.png", "root's", &error, &kind);
             SetResultFolderLockWait(kResultFolderLockWaitMs);
             return written                            ? std::string("written")
                    : kind != WriteFailure::FolderBusy ? "not busy: " + error
                                                       : error;
         },
         "process " + std::to_string(holder.Pid()) + " " + comm},
        {"the first member, who cannot see the second's processes",
         [&] {
             std::string error;
             const int status = RunAsUserInGroups(
                 first,
                 [&](std::string &text) {
                     SetResultFolderLockWait(300);
                     ResultSet set;
                     WriteFailure kind = WriteFailure::None;
                     if (set.Add(folder + "/a.png", "first a.png") &&
                         set.Add(folder + "/b.png", "first b.png") && set.Publish(&text, nullptr, &kind))
                         return 1;
                     return kind == WriteFailure::FolderBusy ? 0 : 2;
                 },
                 error);
             return status == 0 ? error : "status " + std::to_string(status) + ": " + error;
         },
         "a process of user id " + std::to_string(users.second)},
    };
    for (const auto &waiter : waiters) {
        SCOPED_TRACE(waiter.name);
        EXPECT_EQ(waiter.write(), gaveUp + waiter.holder + "); gave up after 0.3 s");
        EXPECT_EQ(Entries(folder), With(SetOf("earlier"), claim.substr(folder.size() + 1), ""));
    }
    EXPECT_EQ(holder.LetGo(), 0);
}
