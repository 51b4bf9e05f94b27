// The writers' turn in a result folder: the lock file only the folder's writers may open, and who
// holds it when a writer has to give up.
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/ReplacedAccess.h"
#include "platform/TemporaryFiles.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform::resultset {

using detail::FailHere;
using detail::KindOfSuffix;
using detail::NamesFile;
using detail::SetFailure;
using detail::SuffixKind;
using detail::TemporaryWriter;
using detail::WriteBytes;
using detail::WriteFailureOf;
using detail::WritersAccess;

namespace {

// The writers' lock of a result folder: a hidden file in it that only the folder's writers may
// open, locked for writing (platform/WriteLock.h) while a set is published or recovered.
constexpr const char *kWritersLock = kResultFolderLockName;

// Why writers of a folder cannot take turns there, once in a process.
void NoteNoTurns(const std::string &folder, const std::string &why)
{
    Note("ResultSet - writers of '" + folder + "' do not take turns: " + why +
         "; two writers at once may interleave their result sets");
}

} // namespace

// The processes of this computer that hold a lock on the file, as the system lists them to this
// user (each process's open files), " (process 1234 name, ...)"; empty when it lists none.
std::string LockHolders(const struct stat &file)
{
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::string holders;
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return holders;
    while (struct dirent *process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        DIR *descriptors = ::opendir(("/proc/" + pid + "/fdinfo").c_str());
        if (!descriptors)
            continue;
        bool holds = false;
        while (struct dirent *descriptor = ::readdir(descriptors)) {
            if (holds || descriptor->d_name[0] == '.')
                continue;
            std::ifstream info("/proc/" + pid + "/fdinfo/" + descriptor->d_name);
            for (std::string line; !holds && std::getline(info, line);)
                holds = line.rfind("lock:", 0) == 0 && line.find("->") == std::string::npos &&
                        (line + " ").find(id) != std::string::npos;
        }
        ::closedir(descriptors);
        if (!holds)
            continue;
        std::string holder = "this process";
        if (pid != std::to_string(::getpid())) {
            holder = "process " + pid;
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            if (std::getline(comm, name) && !name.empty())
                holder += " " + name;
        }
        holders += (holders.empty() ? "" : ", ") + holder;
    }
    ::closedir(processes);
    return holders.empty() ? holders : " (" + holders + ")";
}

Turn TakeTurn(int dir, const std::string &folder, uint32_t waitMs, bool tellWaiting, int &lockFd)
{
    lockFd = -1;
    struct stat folderInfo;
    if (::fstat(dir, &folderInfo) != 0)
        return Turn::None;
    const WritersAccess access = detail::WritersOf(folderInfo);
    if (access.othersMayWrite) {
        NoteNoTurns(folder, "other users may write the folder, and no lock is made in such a folder");
        return Turn::None;
    }
    const std::string lockPath = JoinPath(folder, kWritersLock, kSlashOnly);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        fd = ::openat(dir, kWritersLock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
        Step();
        fd = ::openat(dir, kWritersLock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0600);
        if (fd >= 0)
            detail::GiveWritersAccess(fd, access, false, true);
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        struct stat info;
        if (EntryInfo(dir, kWritersLock, info) && !S_ISREG(info.st_mode))
            NoteNoTurns(folder,
                        "its lock file '" + lockPath + "' is " + KindOfMode(info.st_mode) + ", not a file");
        else
            NoteNoTurns(folder, "its lock file '" + lockPath + "' cannot be " +
                                    (err == ENOENT || err == EROFS || NoSpaceError(err) ? "made" : "opened") +
                                    " (" + ErrnoText(err) + ")");
        return Turn::None;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        NoteNoTurns(folder,
                    "its lock file '" + lockPath + "' is " + KindOfMode(info.st_mode) + ", not a file");
        ::close(fd);
        return Turn::None;
    }
    if (!detail::OnlyWritersMayOpen(info, access) && info.st_uid == ::geteuid()) {
        detail::GiveWritersAccess(fd, access); // the folder's access changed since it was made
        ::fstat(fd, &info);
    }
    if (!detail::OnlyWritersMayOpen(info, access)) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        NoteNoTurns(folder, "its lock file '" + lockPath +
                                "' lets others than the folder's writers open it (mode " + mode + ")");
        ::close(fd);
        return Turn::None;
    }
    WriteLockResult locked = TryWriteLock(fd);
    if (locked == WriteLockResult::Busy && waitMs > 0) {
        if (tellWaiting)
            CallHook(0);
        locked = WaitWriteLock(fd, waitMs);
    }
    if (locked == WriteLockResult::Failed) {
        NoteNoTurns(folder, "its lock file '" + lockPath + "' cannot be locked (" + ErrnoText(errno) + ")");
        ::close(fd);
        return Turn::None;
    }
    lockFd = fd;
    return locked == WriteLockResult::Locked ? Turn::Held : Turn::Busy;
}

std::string Seconds(uint32_t ms)
{
    char text[32];
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%u s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

} // namespace platform::resultset
