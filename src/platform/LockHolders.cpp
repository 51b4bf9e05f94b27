#include "platform/LockHolders.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// How the system writes a file's device and inode in a lock's line: " 08:02:5678 ".
std::string FileId(const struct stat &file)
{
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    return id;
}

// Whether a lock's line ("1: OFDLCK ADVISORY WRITE -1 08:02:5678 0 EOF") is a held lock on the file;
// a waiter's line has "->" after the number.
bool HeldOn(const std::string &line, const std::string &id)
{
    return line.find("->") == std::string::npos && (line + " ").find(id) != std::string::npos;
}

// The processes whose descriptors carry a lock on the file.
void HoldersByDescriptors(const std::string &id, std::vector<std::string> &pids)
{
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return;
    while (struct dirent *process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        DIR *descriptors = ::opendir(("/proc/" + pid + "/fdinfo").c_str());
        if (!descriptors)
            continue;
        bool holds = false;
        while (!holds) {
            struct dirent *descriptor = ::readdir(descriptors);
            if (!descriptor)
                break;
            if (descriptor->d_name[0] == '.')
                continue;
            std::ifstream info("/proc/" + pid + "/fdinfo/" + descriptor->d_name);
            for (std::string line; !holds && std::getline(info, line);)
                holds = line.rfind("lock:", 0) == 0 && HeldOn(line, id);
        }
        ::closedir(descriptors);
        if (holds)
            pids.push_back(pid);
    }
    ::closedir(processes);
}

// The processes /proc/locks names for the file's flocks and process-owned fcntl locks.
void HoldersByLockList(const std::string &id, std::vector<std::string> &pids)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (!HeldOn(line, id))
            continue;
        std::istringstream fields(line);
        std::string number, type, mode, access, pid;
        if (!(fields >> number >> type >> mode >> access >> pid))
            continue;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue; // -1: an opening's lock, named by its descriptors or not at all
        if (std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    }
}

} // namespace

std::string LockHolders(const struct stat &file)
{
    const std::string id = FileId(file);
    std::vector<std::string> pids;
    HoldersByDescriptors(id, pids);
    HoldersByLockList(id, pids);
    std::string holders;
    for (const std::string &pid : pids) {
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
    return holders.empty() ? holders : " (" + holders + ")";
}

} // namespace platform
