#include "platform/WriteLock.h"
#include "platform/Files.h"
#include "support/LockProbe.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using vantelis::test::LockedElsewhere;
using vantelis::test::ReleaseWriteLock;
using vantelis::test::TempDir;

namespace {

// A descriptor of path opened with flags, closed when it goes.
class Fd : public ClosingFd
{
  public:
    Fd(const std::string &path, int flags) : ClosingFd(::open(path.c_str(), flags | O_CLOEXEC)) {}
};

// The answer and errno of one try.
struct Try
{
    WriteLockResult result;
    int error;
};
Try TryOn(int fd)
{
    errno = 0;
    const WriteLockResult result = TryWriteLock(fd);
    return {result, result == WriteLockResult::Failed ? errno : 0};
}

// Turns the network answers on for a scope.
class NetworkLocks
{
  public:
    NetworkLocks() { SimulateNetworkFileSystemLocks(true); }
    ~NetworkLocks() { SimulateNetworkFileSystemLocks(false); }
};

// The lines of /proc/locks about path's file.
std::vector<std::string> SystemLocksOn(const std::string &path)
{
    struct stat info;
    std::vector<std::string> lines;
    if (::stat(path.c_str(), &info) != 0)
        return lines;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    // The system makes the list as it is read, a part at a time: while other processes take and
    // let go of locks, one lock can be read twice, under two numbers. Each is kept once.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        const std::string lock = line.substr(line.find(':') + 1);
        if (line.find(id) != std::string::npos && std::find(lines.begin(), lines.end(), lock) == lines.end())
            lines.push_back(lock);
    }
    return lines;
}

// What a forked child gets when it opens path with flags and tries the lock: the result in the
// exit status (Failed + 10 * errno when it fails, 99 when the open fails).
int ChildTries(const std::string &path, int flags)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            ::_exit(99);
        const Try got = TryOn(fd);
        ::_exit(static_cast<int>(got.result) + 10 * (got.error % 25));
    }
    return vantelis::test::ChildStatusWithin(pid, std::chrono::seconds(30));
}

// A file of this user's to lock.
class WriteLock : public ::testing::Test
{
  protected:
    WriteLock() { vantelis::test::WriteFileBytes(file, "x"); }
    TempDir dir;
    const std::string file = dir.file("held");
};

} // namespace

TEST_F(WriteLock, OneOpeningHoldsItAgainstEveryOtherOpeningAndProcess)
{
    Fd first(file, O_RDWR);
    Fd second(file, O_WRONLY);
    ASSERT_EQ(TryOn(first.get()).result, WriteLockResult::Locked);
    EXPECT_EQ(TryOn(first.get()).result, WriteLockResult::Locked) << "the holder may take it again";
    EXPECT_EQ(TryOn(second.get()).result, WriteLockResult::Busy) << "another opening in this process";
    EXPECT_EQ(ChildTries(file, O_RDWR), static_cast<int>(WriteLockResult::Busy)) << "another process";

    // Whether another opening holds it can be asked through a descriptor open only for reading.
    Fd reader(file, O_RDONLY);
    EXPECT_EQ(LockedElsewhere(reader.get()), 1);
    EXPECT_EQ(LockedElsewhere(first.get()), 0) << "the holder's own opening";
    // The system lists it as an open-file-description write lock, with no process.
    const std::vector<std::string> listed = SystemLocksOn(file);
    ASSERT_EQ(listed.size(), 1u) << testing::PrintToString(listed);
    EXPECT_THAT(listed[0], ::testing::MatchesRegex(".*OFDLCK +ADVISORY +WRITE +-1 .*"));

    // Let go without closing: the others may take it.
    ReleaseWriteLock(first.get());
    EXPECT_EQ(LockedElsewhere(reader.get()), 0);
    EXPECT_EQ(ChildTries(file, O_WRONLY), static_cast<int>(WriteLockResult::Locked));
    EXPECT_EQ(TryOn(second.get()).result, WriteLockResult::Locked);
    EXPECT_EQ(TryOn(first.get()).result, WriteLockResult::Busy);
}

TEST_F(WriteLock, AKilledHolderLeavesItFree)
{
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || TryWriteLock(fd) != WriteLockResult::Locked)
            ::_exit(1);
        // Held until killed; the pause ends by itself should the kill never come.
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(2);
        ::sleep(60);
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    Fd mine(file, O_RDWR);
    EXPECT_EQ(TryOn(mine.get()).result, WriteLockResult::Busy);
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    EXPECT_EQ(vantelis::test::ChildStatusWithin(holder, std::chrono::seconds(30)), 128 + SIGKILL);
    EXPECT_EQ(TryOn(mine.get()).result, WriteLockResult::Locked);
    EXPECT_TRUE(SystemLocksOn(file).size() == 1u) << "only the new holder's lock is listed";
}

TEST_F(WriteLock, WaitingEndsWhenTheHolderLetsGoOrTheWaitRunsOut)
{
    Fd holder(file, O_RDWR);
    Fd waiter(file, O_RDWR);
    ASSERT_EQ(TryWriteLock(holder.get()), WriteLockResult::Locked);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitWriteLock(waiter.get(), 150), WriteLockResult::Busy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(WaitWriteLock(waiter.get(), 0), WriteLockResult::Busy) << "no wait: one try";

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ReleaseWriteLock(holder.get());
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitWriteLock(waiter.get(), 20000), WriteLockResult::Locked);
    release.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Only a descriptor open for writing can take the lock: on a folder or a file open for reading the
// system refuses it with EBADF, on every file system. The network seam answers the same way by
// itself (an NFS client checks before it asks its server), so a test under it fails wherever the
// program would lean on a local file system's leniency.
TEST_F(WriteLock, ADescriptorNotOpenForWritingCannotTakeIt)
{
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network seam" : "local");
        std::unique_ptr<NetworkLocks> seam = network ? std::make_unique<NetworkLocks>() : nullptr;
        EXPECT_EQ(NetworkFileSystemLocksSimulated(), network);
        Fd readOnly(file, O_RDONLY);
        Fd folder(dir.str(), O_RDONLY | O_DIRECTORY);
        Fd writable(file, O_WRONLY);
        const Try onReadOnly = TryOn(readOnly.get());
        EXPECT_EQ(onReadOnly.result, WriteLockResult::Failed);
        EXPECT_EQ(onReadOnly.error, EBADF);
        const Try onFolder = TryOn(folder.get());
        EXPECT_EQ(onFolder.result, WriteLockResult::Failed);
        EXPECT_EQ(onFolder.error, EBADF);
        EXPECT_EQ(WaitWriteLock(readOnly.get(), 1000), WriteLockResult::Failed)
            << "failed at once, not waited";
        const Try closed = TryOn(-1);
        EXPECT_EQ(closed.result, WriteLockResult::Failed);
        EXPECT_EQ(closed.error, EBADF);
        EXPECT_TRUE(SystemLocksOn(file).empty());

        // A descriptor open for writing takes it, under the seam too; a child inherits the seam.
        EXPECT_EQ(TryOn(writable.get()).result, WriteLockResult::Locked);
        EXPECT_EQ(ChildTries(file, O_RDONLY), static_cast<int>(WriteLockResult::Failed) + 10 * EBADF);
        EXPECT_EQ(ChildTries(file, O_RDWR), static_cast<int>(WriteLockResult::Busy));
    }
    EXPECT_FALSE(NetworkFileSystemLocksSimulated());
}

// Another local user who may only read a file cannot hold the lock: not through a descriptor open
// for reading, and a descriptor open for writing is not to be had. What such a reader can still do
// is take a shared read lock, which keeps the writer waiting while it is held.
TEST_F(WriteLock, AUserWhoMayOnlyReadTheFileCannotHoldIt)
{
    const std::string reason = vantelis::test::CannotActAsOtherUsers();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    const vantelis::test::SharedGroupUsers users = vantelis::test::FreeUserIds();
    ASSERT_TRUE(vantelis::test::MakeFileOthersMayOnlyRead(file, "x", users));

    const int reader = vantelis::test::RunAsUser(users.second, users.group, [&] {
        if (::open(file.c_str(), O_RDWR | O_CLOEXEC) >= 0 || errno != EACCES)
            return 1;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 2;
        const Try got = TryOn(fd);
        return got.result == WriteLockResult::Failed && got.error == EBADF ? 0 : 3;
    });
    EXPECT_EQ(reader, 0);

    // The owner takes it; then, while a reader holds a read lock, it waits and is refused.
    vantelis::test::HeldAsUser holder(users.second, users.group, [&](const std::function<bool()> &hold) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock shared = {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &shared) == 0 && hold();
    });
    ASSERT_TRUE(holder.Holds());
    auto ownerTakes = [&](uint32_t waitMs) {
        return vantelis::test::RunAsUser(users.first, users.group, [&] {
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            return fd >= 0 ? static_cast<int>(WaitWriteLock(fd, waitMs)) : 99;
        });
    };
    EXPECT_EQ(ownerTakes(50), static_cast<int>(WriteLockResult::Busy))
        << "a reader's read lock keeps the writer waiting";
    EXPECT_EQ(holder.Release(), 0);
    EXPECT_EQ(ownerTakes(0), static_cast<int>(WriteLockResult::Locked)) << "free once the reader lets go";
}
