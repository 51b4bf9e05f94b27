#pragma once
// What the tests of the result publisher share: a folder's entries as a map, work in child
// processes with a deadline, the notes the publisher leaves, and a writer paused half-way.
#include "platform/Files.h"
#include "platform/ResultSet.h"
#include "platform/WriteLock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

inline bool Killed(int status)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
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

inline bool ReadByteWithin(int fd, int ms)
{
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, ms) == 1 && ::read(fd, &byte, 1) == 1;
}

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
