// A result folder and another local user who may read it: the writers' lock file is closed to
// readers, so every lock on it is a writer's; a writer's own lock file opened to readers is closed
// again, a colleague's is left as it is (and no turns are taken there); what a writer stages is never
// open to the reader, so no reader's lock keeps a killed writer's temporary; and a writer that gives
// up says the folder is in use.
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

// Publishes {a.png, b.png} holding who's bytes in this process; 0 on success.
int PublishInProcess(const std::string &folder, const std::string &who)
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

// Another user (uid, with gid its one group) who holds a lock of the given type (F_RDLCK through a
// descriptor open for reading, F_WRLCK for writing) on the file at path until it is let go (by a
// byte: an end of file would wait for every child forked meanwhile).
class HeldLock
{
  public:
    HeldLock(uid_t uid, gid_t gid, const std::string &path, short type = F_RDLCK)
    {
        if (::pipe2(m_locked, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0)
            return;
        m_pid = StartAsUser(uid, gid, [&] {
            const int fd = ::open(path.c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            struct flock lock = {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0 || ::write(m_locked[1], "l", 1) != 1)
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

// The writer's own lock file, opened to readers with the rest of the folder ("chmod -R go+rX"), is
// closed to them again and used: while the writer publishes it holds the lock, the lock file is its
// own alone again (the other user cannot open it), and the set is published whole.
TEST(ResultSetWriters, AWritersOwnLockFileOpenedToReadersIsClosedAgainAndUsed)
{
    if (const std::string reason = CannotActAsOtherUsers(); !reason.empty())
        GTEST_SKIP() << reason;
    const SharedGroupUsers users = FreeUserIds();
    TempDir dir;
    const std::string folder = FolderOpenedToReaders(dir, users);
    const std::string lockPath = folder + "/" + kWritersLock;
    struct stat before;
    ASSERT_EQ(::lstat(lockPath.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 07777, 0644u);
    int paused[2], resume[2];
    ASSERT_EQ(::pipe2(paused, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(resume, O_CLOEXEC), 0);
    bool held = false;
    // Paused once its first file is in place, well inside its turn.
    const pid_t writer = StartWriter(users.first, folder, "new", [&](unsigned) {
        if (!held && ReadFileBytes(folder + "/a.png") == "new a.png") {
            held = true;
            if (::write(paused[1], "p", 1) == 1)
                ReadByteWithin(resume[0], 30000);
        }
    });
    ::close(paused[1]);
    ASSERT_TRUE(ReadByteWithin(paused[0], 30000)) << "the writer never paused";
    struct stat during;
    ASSERT_EQ(::lstat(lockPath.c_str(), &during), 0);
    EXPECT_EQ(during.st_ino, before.st_ino) << "the lock file was replaced";
    EXPECT_EQ(during.st_mode & 07777, 0600u);
    {
        const ClosingFd lock(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(lock.get(), 0);
        EXPECT_EQ(TryWriteLock(lock.get()), WriteLockResult::Busy) << "the writer took no turn";
    }
    std::string said;
    EXPECT_EQ(RunAsUserInGroups(
                  {users.second, users.second, {users.second}},
                  [&](std::string &) { return ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 0 : 1; },
                  said),
              0)
        << "the other user can still open the lock file";
    EXPECT_EQ(::write(resume[1], "g", 1), 1);
    EXPECT_EQ(ChildStatus(writer), 0);
    for (int fd : {paused[0], resume[0], resume[1]})
        ::close(fd);
    EXPECT_EQ(Entries(folder), SetOf("new"));
}

// A folder a group shares, opened to readers as a whole: the lock file, a colleague's, is now open
// to readers, and one who is no member holds a read lock on it. The next member's writer leaves that
// file as it is (the same file, bytes, owner and mode, unchanged since), neither waits nor fails, takes
// its turn by files the reader cannot open (no note says writers take no turns), and publishes its
// set whole.
TEST(ResultSetWriters, AColleaguesLockFileOpenedToReadersIsLeftAsItIsAndTurnsGoOn)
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
        ASSERT_EQ(member(users.first, [&] { return PublishInProcess(folder, "first"); }), 0);
        // Its results go (a member may not replace another's file in a folder with the sticky bit);
        // its lock file stays.
        ASSERT_EQ(::unlink((folder + "/a.png").c_str()), 0);
        ASSERT_EQ(::unlink((folder + "/b.png").c_str()), 0);
        OpenToReaders(folder);
        ASSERT_EQ(::chmod(folder.c_str(), mode | 0055), 0);
        const std::string lockPath = folder + "/" + kWritersLock;
        WriteFileBytes(lockPath, "the colleague's bytes");
        struct stat before;
        ASSERT_EQ(::lstat(lockPath.c_str(), &before), 0);
        ASSERT_EQ(before.st_mode & 07777, 0664u);
        HeldLock reader(outsider, outsider, lockPath);
        ASSERT_TRUE(reader.Holds()) << "the reader could not lock the lock file";

        const std::string why = "ResultSet - writers of '" + folder + "' do not take turns";
        const int second = member(users.second, [&] {
            bool noted = false;
            SetResultSetNotes([&](const std::string &note) { noted = noted || note.rfind(why, 0) == 0; });
            SetPublishingHook([](unsigned step) {
                if (step == 0)
                    ::_exit(3);
            });
            return PublishInProcess(folder, "second") != 0 ? 1 : noted ? 4 : 0;
        });
        EXPECT_EQ(second, 0) << "1: the write failed, 3: it waited, 4: it took no turn";
        EXPECT_EQ(reader.LetGo(), 0);
        EXPECT_EQ(Entries(folder), SetOf("second"));
        struct stat after;
        ASSERT_EQ(::lstat(lockPath.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the colleague's lock file was replaced";
        EXPECT_EQ(after.st_uid, users.first);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(ReadFileBytes(lockPath), "the colleague's bytes");
    }
}

// A member of a group sharing a folder holds a write lock on the writers' lock file (0660, which only
// the folder's writers may open) for the whole wait of another writer: the waiter gives up saying only
// that the folder is in use, whether it is root (who could list every process) or another member;
// nothing of the folder changes. (A read lock is a reader's, which no writer waits for.)
TEST(ResultSetWriters, AWritersLockHeldForTheWholeWaitEndsInTheBusyMessage)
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
                  first, [&](std::string &) { return PublishInProcess(folder, "earlier"); }, said),
              0);
    const std::string lockPath = folder + "/" + kWritersLock;
    struct stat lockFile;
    ASSERT_EQ(::stat(lockPath.c_str(), &lockFile), 0);
    ASSERT_EQ(lockFile.st_mode & 07777, 0660u);
    const std::string gaveUp =
        "the result folder '" + folder + "' is in use by another writer; gave up after 0.3 s";
    const struct
    {
        const char *name;
        std::function<std::string()> write; // the error of a write that gives up after 0.3 s
    } waiters[] = {
        {"root",
         [&] {
             SetResultFolderLockWait(300);
             std::string error;
             WriteFailure kind = WriteFailure::None;
             const bool written = ReplaceResultFile(folder + "/root.png", "root's", &error, &kind);
             SetResultFolderLockWait(kResultFolderLockWaitMs);
             return written                            ? std::string("written")
                    : kind != WriteFailure::FolderBusy ? "not busy: " + error
                                                       : error;
         }},
        {"the first member",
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
         }},
    };
    for (const short type : {short(F_WRLCK)}) {
        HeldLock holder(users.second, users.group, lockPath, type);
        ASSERT_TRUE(holder.Holds()) << "the second member could not lock the lock file";
        for (const auto &waiter : waiters) {
            SCOPED_TRACE(std::string(waiter.name) + (type == F_WRLCK ? ", a write lock" : ", a read lock"));
            EXPECT_EQ(waiter.write(), gaveUp);
            EXPECT_EQ(Entries(folder), SetOf("earlier"));
            struct stat now;
            ASSERT_EQ(::lstat(lockPath.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, lockFile.st_ino) << "the lock file was replaced";
        }
        EXPECT_EQ(holder.LetGo(), 0);
    }
}
