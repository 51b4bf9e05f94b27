#pragma once
// What the tests of the result publisher share: a folder's entries as a map, work in child
// processes with a deadline, the notes the publisher leaves, and a writer paused half-way.
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "platform/WriteLock.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vantelis::test {

using platform::DirEntry;
using platform::kResultFolderLockName;
using platform::ListFolder;
using platform::ResultSet;

// The lock file writers of a result folder take turns by: the folder's own, part of no set.
inline constexpr const char *kWritersLock = kResultFolderLockName;

// Whether name is one of the writers' lock files of a result folder: the shared one, a user's own
// (".vantelis-writers.u<uid>.lock") or a later one of either chain.
inline bool IsWritersLock(const std::string &name)
{
    const std::string start = ".vantelis-writers", end = ".lock";
    return name.size() >= start.size() + end.size() && name.compare(0, start.size(), start) == 0 &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// Every entry of folder (hidden ones too, but the writers' lock files): a file with its bytes, a link
// with its target, a folder.
inline std::map<std::string, std::string> Entries(const std::string &folder)
{
    std::map<std::string, std::string> seen;
    for (const DirEntry &entry : ListFolder(folder)) {
        if (IsWritersLock(entry.name))
            continue;
        const std::string path = folder + "/" + entry.name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            seen[entry.name] = "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(info.st_mode)) {
            seen[entry.name] = "<folder>";
        } else {
            seen[entry.name] = ReadFileBytes(path);
        }
    }
    return seen;
}

// files with name holding bytes.
inline std::map<std::string, std::string> With(std::map<std::string, std::string> files,
                                               const std::string &name, const std::string &bytes)
{
    files[name] = bytes;
    return files;
}

// Waits for a child at most seconds; one that has not ended then is killed and the test fails.
// The child's wait status, or -1.
inline int WaitForChild(pid_t child, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return status;
        if (ended < 0) {
            ADD_FAILURE() << "waitpid failed";
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the child process did not end within " << seconds << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs work in a forked child process (its result is the exit status) and waits for it.
inline int RunInChild(const std::function<int()> &work)
{
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return -1;
    }
    if (child == 0)
        ::_exit(work());
    return WaitForChild(child);
}

inline bool ReadByteWithin(int fd, int ms)
{
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, ms) == 1 && ::read(fd, &byte, 1) == 1;
}

inline bool Killed(int status)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child's exit code from its wait status, -1 when it did not end by itself.
inline int ExitCode(int status)
{
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs work as uid with gid as its only group and umask mask in a child process: its wait status, -1
// when it did not end within a minute.
inline int RunAsWithUmask(uid_t uid, gid_t gid, mode_t mask, const std::function<int()> &work)
{
    return WaitForChild(StartAsUser(uid, gid, [&] {
        ::umask(mask);
        return work();
    }));
}

// Runs the child start makes and waits for it: its wait status, or -1. The child may call pause()
// (at most once), which holds it while meanwhile, when given, runs here.
inline int RunPausingChild(const std::function<pid_t(const std::function<void()> &pause)> &start,
                           const std::function<void()> &meanwhile)
{
    int paused[2], resume[2];
    if (::pipe2(paused, O_CLOEXEC) != 0 || ::pipe2(resume, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = start([&] {
        if (::write(paused[1], "p", 1) == 1)
            ReadByteWithin(resume[0], 30000);
    });
    ::close(paused[1]);
    ::close(resume[0]);
    if (ReadByteWithin(paused[0], 60000)) {
        if (meanwhile)
            meanwhile();
        (void)!::write(resume[1], "g", 1);
    }
    const int status = WaitForChild(child);
    ::close(paused[0]);
    ::close(resume[1]);
    return status;
}

// Publishes files (name to bytes) into folder as one set; 0 on success.
inline int PublishFiles(const std::string &folder, const std::map<std::string, std::string> &files)
{
    ResultSet set;
    for (const auto &[name, bytes] : files)
        if (!set.Add(folder + "/" + name, bytes))
            return 1;
    return set.Publish() ? 0 : 1;
}

// Makes folder (in dir, which everyone may enter) with owner, group and mode; false when it cannot.
inline bool MakeOwnedFolder(const TempDir &dir, const std::string &folder, uid_t owner, gid_t group,
                            mode_t mode)
{
    return ::chmod(dir.str().c_str(), 0755) == 0 && platform::MakeFolder(folder) &&
           ::chown(folder.c_str(), owner, group) == 0 && ::chmod(folder.c_str(), mode) == 0;
}

inline constexpr const char *kSetFacl = "/usr/bin/setfacl";

// Why access control lists cannot be set on folder here, or "".
inline std::string CannotSetAcls(const std::string &folder)
{
    if (::access(kSetFacl, X_OK) != 0)
        return std::string(kSetFacl) + " is missing (Debian's acl package; scripts/deps installs it)";
    if (::getxattr(folder.c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
        (errno == EOPNOTSUPP || errno == ENOTSUP))
        return "the file system of '" + folder + "' has no ACLs";
    return "";
}

// Runs the program args[0] with args and no environment: its exit status, -1 when it could not be run
// or ran for more than a minute.
inline int RunTool(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    char *noEnvironment[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), noEnvironment) != 0)
        return -1;
    return ChildStatusWithin(pid, std::chrono::seconds(60));
}

// Runs "setfacl <args...> path": its exit status, -1 when it could not be run.
inline int SetFacl(const std::vector<std::string> &given, const std::string &path)
{
    std::vector<std::string> args = {kSetFacl};
    args.insert(args.end(), given.begin(), given.end());
    args.push_back(path);
    return RunTool(std::move(args));
}

// Runs run(folder, step, ended) for each step of a publish, each time in a new folder of owner's (its
// own group) that everyone may write (1777, then 0777 without the sticky bit), until run sets ended:
// the publish ended before that step. Every folder mode sees at least the kills of a set of two files
// (the journal, each earlier file kept aside, each new file's second name and rename).
inline void ForEachKillStepInOpenFolders(
    uid_t owner, const std::function<void(const std::string &folder, unsigned step, bool &ended)> &run)
{
    for (mode_t mode : {mode_t(01777), mode_t(0777)}) {
        const std::string kind = mode == 01777 ? "1777" : "0777";
        unsigned kills = 0;
        for (unsigned step = 1;; ++step) {
            SCOPED_TRACE(kind + ", killed at step " + std::to_string(step));
            ASSERT_LT(step, 80u) << "the publish never ends";
            TempDir dir;
            const std::string folder = dir.file("Exchange");
            ASSERT_TRUE(MakeOwnedFolder(dir, folder, owner, static_cast<gid_t>(owner), mode));
            bool ended = false;
            run(folder, step, ended);
            if (::testing::Test::HasFatalFailure())
                return;
            if (ended)
                break;
            ++kills;
        }
        EXPECT_GE(kills, 3u + 2u + 4u) << kind;
    }
}

// Root's next write in folder (umask 022), of notes.csv, after a set of root's was killed there: it
// finishes what the set left, and no note calls root's set another user's or left as it is.
inline void ExpectRootsNextWriteFinishes(const std::string &folder)
{
    const int next = RunAsWithUmask(0, 0, 022, [&] {
        bool misnamed = false;
        platform::SetResultSetNotes([&](const std::string &note) {
            misnamed = misnamed || note.find(" of user") != std::string::npos ||
                       note.find("left as it is") != std::string::npos;
        });
        return platform::ReplaceResultFile(folder + "/notes.csv", "root's notes") ? (misnamed ? 2 : 0) : 1;
    });
    EXPECT_EQ(ExitCode(next), 0) << "1: the write failed, 2: a note called root's set another's or left";
}

// What a set's journal in folder says: no journal, one cut short, going forward, putting back.

// The notes the publisher leaves while a test runs.
struct CapturedNotes
{
    std::vector<std::string> notes;
    CapturedNotes()
    {
        platform::SetResultSetNotes([this](const std::string &note) { notes.push_back(note); });
    }
    ~CapturedNotes() { platform::SetResultSetNotes(nullptr); }
    bool Any(const std::string &part) const
    {
        for (const std::string &note : notes)
            if (note.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// A writer in a child process that publishes {a.png, b.png} with its own bytes and pauses between
// its two renames, once its a.png is in place, until it is told to go on (at most 30 s).
struct PausedWriter
{
    pid_t pid = -1;
    int paused = -1; // a byte arrives when the writer pauses
    int resume = -1; // a byte lets it go on
    ~PausedWriter()
    {
        ::close(paused);
        ::close(resume);
    }
};

// Where a writer's locks are taken: on this computer, or as on a network file system's client
// (platform/WriteLock.h), where only a lock the server carries keeps a writer on another computer
// out.
enum class Locks
{
    Local,
    AsOnANetworkShare,
};

inline const char *LocksName(Locks locks)
{
    return locks == Locks::Local ? "local locks" : "locks as on a network share";
}

// before, when given, runs first in the child (to become another user, say).
inline void StartPausedWriter(PausedWriter &writer, const std::string &folder, const std::string &who,
                              bool secondRenameFails, Locks locks = Locks::Local,
                              const std::function<void()> &before = nullptr)
{
    int pausedPipe[2], resumePipe[2];
    ASSERT_EQ(::pipe2(pausedPipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(resumePipe, O_CLOEXEC), 0);
    writer.pid = ::fork();
    ASSERT_GE(writer.pid, 0);
    if (writer.pid == 0) {
        if (before)
            before();
        platform::SimulateNetworkFileSystemLocks(locks == Locks::AsOnANetworkShare);
        if (secondRenameFails)
            platform::FailNextReplaceAt(platform::ReplaceFailurePoint::Rename, 1);
        bool paused = false;
        platform::SetPublishingHook([&](unsigned) {
            if (!paused && ReadFileBytes(folder + "/a.png") == who + " a.png" &&
                ::write(pausedPipe[1], "p", 1) == 1) {
                paused = true;
                ReadByteWithin(resumePipe[0], 30000);
            }
        });
        ResultSet set;
        const bool published = set.Add(folder + "/a.png", who + " a.png") &&
                               set.Add(folder + "/b.png", who + " b.png") && set.Publish();
        ::_exit(published ? 0 : 1);
    }
    ::close(pausedPipe[1]);
    ::close(resumePipe[0]);
    writer.paused = pausedPipe[0];
    writer.resume = resumePipe[1];
}

inline std::map<std::string, std::string> SetOf(const std::string &who)
{
    return {{"a.png", who + " a.png"}, {"b.png", who + " b.png"}};
}

// The locks a user who may only read a file can hold on it.
enum class ReaderLock
{
    OpenFileRead, // fcntl F_OFD_SETLK, F_RDLCK
    ProcessRead,  // fcntl F_SETLK, F_RDLCK
    SharedFlock,  // flock LOCK_SH
};

inline const char *ReaderLockName(ReaderLock lock)
{
    switch (lock) {
    case ReaderLock::OpenFileRead:
        return "a read lock of its open file";
    case ReaderLock::ProcessRead:
        return "a read lock of its process";
    case ReaderLock::SharedFlock:
        break;
    }
    return "a shared flock";
}

inline bool TakeReaderLock(int fd, ReaderLock kind)
{
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    switch (kind) {
    case ReaderLock::OpenFileRead:
        return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    case ReaderLock::ProcessRead:
        return ::fcntl(fd, F_SETLK, &lock) == 0;
    case ReaderLock::SharedFlock:
        break;
    }
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

} // namespace vantelis::test
