#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/ReplaceInFolder.h"
#include "platform/WriteLock.h"
#include "support/FifoGuard.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"
#include "support/TemporaryAccounts.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantelis::test::ReadFileBytes;
using vantelis::test::ReturnsWithoutBlocking;
using vantelis::test::TempDir;
using vantelis::test::WriteFileBytes;

namespace {

// Every name in folder, hidden ones too, in byte order.
std::vector<std::string> AllNamesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const struct dirent *entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The kinds of lock a process that may only read a file can take on it.
struct ReadersLock
{
    const char *what;
    std::function<bool(int fd)> take; // on a descriptor open only for reading
};

const ReadersLock kReadersLocks[] = {
    {"a read lock of the process",
     [](int fd) {
         struct flock shared = {};
         shared.l_type = F_RDLCK;
         shared.l_whence = SEEK_SET;
         return ::fcntl(fd, F_SETLK, &shared) == 0;
     }},
    {"a read lock of the opening",
     [](int fd) {
         struct flock shared = {};
         shared.l_type = F_RDLCK;
         shared.l_whence = SEEK_SET;
         return ::fcntl(fd, F_OFD_SETLK, &shared) == 0;
     }},
    {"a shared flock", [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; }},
    {"an exclusive flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }},
};

// A second user who may only read path, holding lock on it (and on every other path given) until
// released.
class ReaderHolding
{
  public:
    ReaderHolding(const vantelis::test::SharedGroupUsers &users, const std::vector<std::string> &paths,
                  const ReadersLock &lock)
        : m_held(users.second, users.second, [&](const std::function<bool()> &hold) {
              for (const std::string &path : paths) {
                  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd < 0 || !lock.take(fd))
                      return false;
              }
              return hold();
          })
    {
    }
    bool Holds() { return m_held.Holds(); }

  private:
    vantelis::test::HeldAsUser m_held;
};

} // namespace

TEST(FileLock, TakenOnTheFileItselfMakingNothingAnywhere)
{
    TempDir dir;
    const std::string file = dir.file("Plexorin.ini");
    WriteFileBytes(file, "[A]\r\n");
    // Whether a separate process gets the lock within waitMs.
    auto childGets = [&](uint32_t waitMs) {
        pid_t pid = ::fork();
        if (pid == 0) {
            FileLock lock;
            ::_exit(static_cast<int>(lock.Acquire(file, waitMs)));
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? static_cast<FileLock::Result>(WEXITSTATUS(status))
                                 : FileLock::Result::Unavailable;
    };
    {
        FileLock lock;
        std::string error;
        ASSERT_EQ(lock.Acquire(file, 1000, &error), FileLock::Result::Held) << error;
        EXPECT_TRUE(lock.Held());
        EXPECT_EQ(childGets(50), FileLock::Result::TimedOut);
        EXPECT_EQ(AllNamesIn(dir.str()), std::vector<std::string>{"Plexorin.ini"});
        EXPECT_EQ(ReadFileBytes(file), "[A]\r\n") << "opened for writing, never changed";
    }
    EXPECT_EQ(childGets(1000), FileLock::Result::Held) << "free once its holder lets go";

    // A name without a file has nothing to lock, and gets nothing made.
    FileLock missing;
    EXPECT_EQ(missing.Acquire(dir.file("New.ini"), 1000), FileLock::Result::Missing);
    EXPECT_FALSE(missing.Held());
    EXPECT_EQ(AllNamesIn(dir.str()), std::vector<std::string>{"Plexorin.ini"});
}

TEST(FileLock, AFileReplacedWhileWaitingIsLockedAnew)
{
    TempDir dir;
    const std::string file = dir.file("Plexorin.ini");
    WriteFileBytes(file, "old");
    FileLock holder;
    ASSERT_EQ(holder.Acquire(file, 1000), FileLock::Result::Held);
    // A waiter opens the file now held; the holder then renames a new file over the name and lets go.
    FileLock waiter;
    FileLock::Result got = FileLock::Result::Unavailable;
    std::thread waiting([&] { got = waiter.Acquire(file, 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string error;
    ASSERT_TRUE(AtomicReplace(file, "new", &error)) << error;
    holder.Release();
    waiting.join();
    ASSERT_EQ(got, FileLock::Result::Held);
    // The waiter holds the file now at the name, not the one replaced.
    FileLock third;
    EXPECT_EQ(third.Acquire(file, 0), FileLock::Result::TimedOut);
}

TEST(FileLock, ANameThatIsNoWritableFileIsRefusedWithItsReasonWithoutBlocking)
{
    TempDir dir;
    const std::string folder = dir.file("Folder.ini");
    const std::string fifo = dir.file("Fifo.ini");
    ASSERT_TRUE(MakeFolder(folder));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const struct
    {
        std::string path;
        const char *reason;
    } cases[] = {{folder, "it is a folder"}, {fifo, "it is a FIFO, not a regular file"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        FileLock lock;
        std::string error;
        FileLock::Result result = FileLock::Result::Held;
        EXPECT_TRUE(ReturnsWithoutBlocking([&] { result = lock.Acquire(c.path, 1000, &error); }, {c.path}));
        EXPECT_EQ(result, FileLock::Result::Unavailable);
        EXPECT_NE(error.find("'" + c.path + "'"), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A FIFO with a reader opens; it is refused all the same.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FileLock lock;
    std::string error;
    EXPECT_EQ(lock.Acquire(fifo, 1000, &error), FileLock::Result::Unavailable);
    EXPECT_NE(error.find("FIFO"), std::string::npos) << error;
    ::close(reader);

    // A file this user may not write: no lock, at once, whoever holds what.
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string readOnly = dir.file("ReadOnly.ini");
    WriteFileBytes(readOnly, "[A]\r\n");
    ASSERT_EQ(::chown(readOnly.c_str(), users.first, users.group), 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0644), 0);
    EXPECT_EQ(vantelis::test::RunAsUser(
                  users.second, users.group,
                  [&] {
                      FileLock lock;
                      std::string error;
                      if (lock.Acquire(readOnly, 1000, &error) != FileLock::Result::Unavailable)
                          return 1;
                      return error.find("Permission denied") != std::string::npos ? 0 : 2;
                  }),
              0);
}

// A file of a first user in a folder of that user's, which a second user may only read.
class SharedFileLock : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const std::string reason = vantelis::test::CannotActAsOtherUsers();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(Share(file, text));
        ASSERT_EQ(::chown(dir.str().c_str(), users.first, users.group), 0);
    }
    bool Share(const std::string &path, const std::string &bytes)
    {
        return vantelis::test::MakeFileOthersMayOnlyRead(path, bytes, users);
    }

    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    TempDir dir;
    const std::string file = dir.file("Shared.ini");
    const std::string text = "[A]\nkey=value\n";
};

// Whatever lock a user who may only read the file takes on it, the file's writer gets its lock at
// once, by either way of naming the file, also where locks behave as on a network file system; the
// file keeps its bytes and its access, and nothing is left beside it.
TEST_F(SharedFileLock, NoReadersLockHoldsAWriterUp)
{
    // What the owner gets without waiting: 0 held (with the file's bytes readable where it is named
    // in its folder), else the result + 10, or 20 when the bytes differ.
    auto ownerGets = [&](bool inFolder, bool network) {
        return vantelis::test::RunAsUser(users.first, users.group, [&] {
            SimulateNetworkFileSystemLocks(network);
            FileLock lock;
            std::string why;
            FileLock::Result result;
            if (inFolder) {
                const ClosingFd folder(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                result = lock.AcquireAt(folder.get(), "Shared.ini", file, 0, &why);
                std::string read;
                if (result == FileLock::Result::Held &&
                    (!ReadAllFrom(lock.Descriptor(), read) || read != text))
                    return 20;
            } else {
                result = lock.Acquire(file, 0, &why);
            }
            return result == FileLock::Result::Held ? 0 : 10 + static_cast<int>(result);
        });
    };
    for (const ReadersLock &kind : kReadersLocks) {
        for (const bool inFolder : {false, true}) {
            for (const bool network : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + (inFolder ? ", named in its folder" : ", by its path") +
                             (network ? ", network locks" : ""));
                ReaderHolding reader(users, {file}, kind);
                ASSERT_TRUE(reader.Holds());
                EXPECT_EQ(ownerGets(inFolder, network), 0);
                EXPECT_EQ(ReadFileBytes(file), text);
                struct stat info;
                ASSERT_EQ(::stat(file.c_str(), &info), 0);
                EXPECT_EQ(info.st_uid, users.first);
                EXPECT_EQ(info.st_gid, users.group);
                EXPECT_EQ(info.st_mode & 07777, 0644u);
                EXPECT_EQ(AllNamesIn(dir.str()), std::vector<std::string>{"Shared.ini"});
            }
        }
    }
}

// A writer's lock still keeps every other writer out while readers hold read locks beside it; the
// wait's error says so, naming no process.
TEST_F(SharedFileLock, AWriterStillWaitsForTheWriterThatHoldsIt)
{
    ReaderHolding reader(users, {file}, kReadersLocks[1]);
    ASSERT_TRUE(reader.Holds());
    FileLock holder;
    ASSERT_EQ(holder.Acquire(file, 0), FileLock::Result::Held);
    // The holder's lock now is on the copy at the name; a reader's flock does not meet it.
    ReaderHolding second(users, {file}, kReadersLocks[2]);
    ASSERT_TRUE(second.Holds());
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        FileLock lock;
        std::string error;
        if (lock.Acquire(file, 0, &error) != FileLock::Result::TimedOut)
            ::_exit(1);
        ::_exit(error == "another process holds a lock on the file" ? 0 : 2);
    }
    EXPECT_EQ(vantelis::test::ChildStatusWithin(waiter, std::chrono::seconds(60)), 0);
    EXPECT_EQ(AllNamesIn(dir.str()), std::vector<std::string>{"Shared.ini"});
}

// The turn file of the writers that copy past readers: one of this user's own that a killed writer
// left is removed, whether or not a reader holds a read lock on it too, and the writer gets its copy
// past the reader; one a writer holds makes the others wait and stays.
TEST_F(SharedFileLock, ATurnFileLeftBehindIsRemovedAndOneHeldIsWaitedFor)
{
    const std::string turn = dir.file(".Shared.ini.turn");
    ASSERT_TRUE(Share(turn, ""));
    auto ownerGets = [&] {
        return vantelis::test::RunAsUser(users.first, users.group, [&] {
            FileLock lock;
            std::string read;
            const FileLock::Result result = lock.Acquire(file, 0);
            return result == FileLock::Result::Held && (!ReadAllFrom(lock.Descriptor(), read) || read != text)
                       ? 20
                       : static_cast<int>(result);
        });
    };
    {
        // A writer's turn: a write lock on the turn file.
        ReaderHolding reader(users, {file}, kReadersLocks[1]);
        ASSERT_TRUE(reader.Holds());
        const ClosingFd held(::open(turn.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(TryWriteLock(held.get()), WriteLockResult::Locked);
        EXPECT_EQ(ownerGets(), static_cast<int>(FileLock::Result::TimedOut));
        EXPECT_EQ(AllNamesIn(dir.str()), (std::vector<std::string>{".Shared.ini.turn", "Shared.ini"}));
    }
    for (const bool turnReadLocked : {false, true}) {
        SCOPED_TRACE(turnReadLocked ? "a reader holds a read lock on the turn file too"
                                    : "the turn file unlocked");
        if (turnReadLocked) {
            ASSERT_TRUE(Share(turn, ""));
        }
        ReaderHolding reader(
            users, turnReadLocked ? std::vector<std::string>{file, turn} : std::vector<std::string>{file},
            kReadersLocks[1]);
        ASSERT_TRUE(reader.Holds());
        EXPECT_EQ(ownerGets(), static_cast<int>(FileLock::Result::Held));
        EXPECT_EQ(ReadFileBytes(file), text);
        EXPECT_EQ(AllNamesIn(dir.str()), std::vector<std::string>{"Shared.ini"});
    }
}

// A turn file a killed writer left in a folder a lab's group shares, met by a colleague's writer
// whose copy past a reader needs it. Another user's is that user's to remove: it stays byte for byte
// (the same file), and the colleague's wait ends saying which turn file keeps it out and whose it is;
// a turn file of the colleague's own is removed and the copy made, unless it has another link. The
// settings file loses nothing, and once the reader lets go the colleague writes.
TEST(FileLockTurn, AnotherUsersTurnFileStaysAndIsNamedWithWhoseItIs)
{
    const std::string reason = vantelis::test::TemporaryAccounts::CannotMake();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    vantelis::test::TemporaryAccounts accounts;
    gid_t group = 0;
    std::vector<vantelis::test::UserInGroups> members;
    ASSERT_TRUE(vantelis::test::AddSharedGroup(accounts, 2, group, members));
    const vantelis::test::UserInGroups &owner = members[0], &colleague = members[1];
    const struct
    {
        const char *what;
        mode_t folderMode;
        bool colleagues; // the turn file is the colleague's own, else the first member's
        mode_t turnMode;
        bool linked;     // the turn file has a second name
        const char *why; // after "no copy of it can be put in its place: "; "" where the copy is made
    } cases[] = {
        {"a group's folder", 02770, false, 0660, false, "that a writer left is that user's to remove"},
        {"a group's sticky folder", 03770, false, 0660, false, "that a writer left is that user's to remove"},
        {"everyone's sticky folder, the turn file its owner's alone", 01777, false, 0600, false,
         ": Permission denied"},
        {"a group's folder, the colleague's own", 02770, true, 0660, false, ""},
        {"a group's sticky folder, the colleague's own", 03770, true, 0600, false, ""},
        {"a group's folder, the colleague's own with a second link", 02770, true, 0660, true,
         "that a writer left has other links, so it stays"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
        const std::string folder = dir.file("shared");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), owner.uid, group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string file = folder + "/Shared.ini";
        const std::string turn = folder + "/.Shared.ini.turn";
        const std::string text = "[A]\r\nkey=value\r\n", left = "left by a killed writer";
        WriteFileBytes(file, text);
        ASSERT_EQ(::chown(file.c_str(), colleague.uid, group), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
        WriteFileBytes(turn, left);
        const uid_t turnOwner = c.colleagues ? colleague.uid : owner.uid;
        ASSERT_EQ(::chown(turn.c_str(), turnOwner, group), 0);
        ASSERT_EQ(::chmod(turn.c_str(), c.turnMode), 0);
        if (c.linked) {
            ASSERT_EQ(::link(turn.c_str(), (folder + "/kept").c_str()), 0);
        }
        struct stat before;
        ASSERT_EQ(::stat(turn.c_str(), &before), 0);

        // A reader of this process: a read lock on the settings file.
        struct flock shared = {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        const ClosingFd onFile(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::fcntl(onFile.get(), F_SETLK, &shared), 0);

        auto colleagueWrites = [&](uint32_t waitMs, std::string &said) {
            return vantelis::test::RunAsUserInGroups(
                colleague,
                [&](std::string &error) {
                    FileLock lock;
                    return static_cast<int>(lock.Acquire(file, waitMs, &error));
                },
                said);
        };
        std::string error;
        const int got = colleagueWrites(200, error);
        EXPECT_EQ(ReadFileBytes(file), text);
        if (*c.why == '\0') {
            EXPECT_EQ(got, static_cast<int>(FileLock::Result::Held)) << error;
            EXPECT_EQ(AllNamesIn(folder), std::vector<std::string>{"Shared.ini"});
            continue;
        }
        EXPECT_EQ(got, static_cast<int>(FileLock::Result::TimedOut));
        const std::string user = "'" + std::string(::getpwuid(turnOwner)->pw_name) + "'";
        const std::string turnText = "the turn file '" + turn + "' of " + user;
        EXPECT_EQ(error, "another process holds a read lock on the file, and no copy of it can be put in its "
                         "place: " +
                             (c.why[0] == ':' ? "cannot open " + turnText + c.why : turnText + " " + c.why));
        EXPECT_EQ(AllNamesIn(folder),
                  c.linked ? (std::vector<std::string>{".Shared.ini.turn", "Shared.ini", "kept"})
                           : (std::vector<std::string>{".Shared.ini.turn", "Shared.ini"}));
        struct stat after;
        ASSERT_EQ(::stat(turn.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, turnOwner);
        EXPECT_EQ(after.st_mode & 07777, c.turnMode);
        EXPECT_EQ(ReadFileBytes(turn), left);

        // Without the reader's lock no copy is needed and the turn file is not in the way.
        shared.l_type = F_UNLCK;
        ASSERT_EQ(::fcntl(onFile.get(), F_SETLK, &shared), 0);
        EXPECT_EQ(colleagueWrites(0, error), static_cast<int>(FileLock::Result::Held)) << error;
        EXPECT_EQ(ReadFileBytes(turn), left);
    }
}

// Writers that each add a line under the lock, while a reader keeps opening the file at the name and
// holding a read lock on each: every line is there at the end, none lost to another writer.
TEST_F(SharedFileLock, WritersNeverLoseEachOthersChangesToAReaderThatKeepsLocking)
{
    const std::string stop = dir.file("stop");
    WriteFileBytes(file, "");
    int locked[2];
    ASSERT_EQ(::pipe2(locked, O_CLOEXEC), 0);
    const pid_t reader = vantelis::test::StartAsUser(users.second, users.second, [&] {
        ::close(locked[0]);
        // Read locks on every file it finds at the name, kept open, until told to stop (or a minute).
        std::vector<int> held;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool told = false;
        while (::access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && kReadersLocks[held.size() % 2].take(fd))
                held.push_back(fd);
            else if (fd >= 0)
                ::close(fd);
            if (!told && !held.empty())
                told = ::write(locked[1], "r", 1) == 1;
            if (held.size() > 500) {
                ::close(held.front());
                held.erase(held.begin());
            }
        }
        return 0;
    });
    ::close(locked[1]);
    char byte = 0;
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);
    ::close(locked[0]);

    constexpr int kWriters = 3, kRounds = 15;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(vantelis::test::StartAsUser(users.first, users.group, [&, w] {
            const ClosingFd folder(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (int round = 0; round < kRounds; ++round) {
                FileLock lock;
                std::string why;
                if (lock.AcquireAt(folder.get(), "Shared.ini", file, 30000, &why) != FileLock::Result::Held)
                    return 1;
                std::string text;
                struct stat earlier;
                if (::fstat(lock.Descriptor(), &earlier) != 0 || !ReadAllFrom(lock.Descriptor(), text))
                    return 2;
                text += std::to_string(w) + "-" + std::to_string(round) + "\n";
                FolderFile target;
                target.folder = folder.get();
                target.name = "Shared.ini";
                target.path = file;
                target.earlier = &earlier;
                target.earlierMustStillBeThere = true;
                if (!ReplaceInFolder(
                        target, [&](int fd, std::string &) { return WriteAll(fd, text.data(), text.size()); },
                        why))
                    return 3;
            }
            return 0;
        }));
    }
    for (const pid_t writer : writers)
        EXPECT_EQ(vantelis::test::ChildStatusWithin(writer, std::chrono::seconds(120)), 0);
    WriteFileBytes(stop, "");
    EXPECT_EQ(vantelis::test::ChildStatusWithin(reader, std::chrono::seconds(60)), 0);

    const std::string text = ReadFileBytes(file);
    for (int w = 0; w < kWriters; ++w)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_THAT(text, HasSubstr(std::to_string(w) + "-" + std::to_string(round) + "\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kWriters * kRounds);
    EXPECT_EQ(AllNamesIn(dir.str()), (std::vector<std::string>{"Shared.ini", "stop"}));
}
