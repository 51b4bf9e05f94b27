// The writers' turn in a result folder: write locks on lock files in it (platform/WriteLock.h), so
// that writers on this computer or any other sharing the folder take turns.
//
// A lock file is named in a chain of a few names, and a writer holds every file of the chain it may
// use, then checks that each one it does not hold is held by no writer. A file that only readers
// lock is passed over (a reader's read lock, through whatever descriptor it once got, never holds a
// writer up), and a new file is made at the chain's first free name where the writer could hold none;
// two writers that both hold a turn would each have seen the other's file free or read-locked only
// before the other locked it, which cannot be both ways round.
//
// In a folder only its owner may write, one chain serves: nobody else can make anything at its names.
// Elsewhere each user's writers also hold a chain of their own (".vantelis-writers.u<uid>.lock"): files
// of that user's alone (0600, one link), so that whatever another user makes at a lock file's name,
// or does to a file of theirs there, that user's own writers still take turns; and the shared chain,
// made for the folder's writers (its group, or the writers an access control list names) so that
// users who may write the folder take turns with each other.
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::resultset {

namespace {

// Names in a chain: past them, a writer that can use none takes no turns (noted).
constexpr unsigned kChainNames = 8;

// Whose files a chain holds: this user's alone (its own chain, or the shared one in a folder only this
// user may write), or those of any of the folder's writers.
enum class Chain
{
    Own,
    SharedPrivate,
    Shared,
};

// The k-th name of a chain.
std::string ChainName(Chain chain, unsigned k)
{
    std::string base = ".vantelis-writers";
    if (chain == Chain::Own)
        base += ".u" + std::to_string(::geteuid());
    if (k > 0)
        base += "." + std::to_string(k);
    return base + ".lock";
}

// Why writers of a folder cannot take turns there, once in a process.
void NoteNoTurns(const std::string &folder, const std::string &why)
{
    Note("ResultSet - writers of '" + folder + "' do not take turns: " + why +
         "; two writers at once may interleave their result sets");
}

// ---- Who may open a shared lock file: the folder's writers alone.

// The tags of an access control list's entries (platform/TemporaryFiles.h).
constexpr uint16_t kUserObj = detail::kAclUserObj, kUser = detail::kAclUser, kGroupObj = detail::kAclGroupObj,
                   kGroup = detail::kAclGroup, kMask = detail::kAclMask, kOther = detail::kAclOther;

struct AclEntry
{
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

std::vector<AclEntry> ReadAcl(int fd)
{
    const std::vector<unsigned char> bytes = detail::AclBytes(fd, "system.posix_acl_access");
    std::vector<AclEntry> entries;
    for (size_t at = detail::kAclHeader; at < bytes.size(); at += detail::kAclEntry) {
        AclEntry entry;
        std::memcpy(&entry.tag, bytes.data() + at, 2);
        std::memcpy(&entry.perm, bytes.data() + at + 2, 2);
        std::memcpy(&entry.id, bytes.data() + at + 4, 4);
        entries.push_back(entry);
    }
    return entries;
}

std::string EncodedAcl(const std::vector<AclEntry> &entries)
{
    std::string bytes(detail::kAclHeader + detail::kAclEntry * entries.size(), '\0');
    std::memcpy(bytes.data(), &detail::kAclVersion, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        char *at = bytes.data() + detail::kAclHeader + detail::kAclEntry * i;
        std::memcpy(at, &entries[i].tag, 2);
        std::memcpy(at + 2, &entries[i].perm, 2);
        std::memcpy(at + 4, &entries[i].id, 4);
    }
    return bytes;
}

// What a shared lock file of the folder should let: read and write for each user and group the
// folder's access control list lets write it (the folder's owner and group among them), nothing for
// anyone else; empty where the folder has no list naming anyone.
std::string WritersAcl(const std::vector<AclEntry> &folderAcl, const struct stat &folder,
                       const struct stat &file)
{
    uint16_t mask = 7;
    bool named = false;
    for (const AclEntry &entry : folderAcl) {
        mask = entry.tag == kMask ? entry.perm : mask;
        named = named || entry.tag == kUser || entry.tag == kGroup;
    }
    if (!named)
        return std::string();
    std::set<uint32_t> users, groups;
    bool groupObj = false;
    for (const AclEntry &entry : folderAcl) {
        // The owner's entry is not under the mask; the others are.
        const bool writes = (entry.perm & (entry.tag == kUserObj ? 7 : mask) & 2) != 0;
        if (!writes)
            continue;
        if (entry.tag == kUser || (entry.tag == kUserObj && folder.st_uid != file.st_uid))
            users.insert(entry.tag == kUser ? entry.id : folder.st_uid);
        else if (entry.tag == kGroup || (entry.tag == kGroupObj && folder.st_gid != file.st_gid))
            groups.insert(entry.tag == kGroup ? entry.id : folder.st_gid);
        else if (entry.tag == kGroupObj)
            groupObj = true;
    }
    users.erase(file.st_uid);
    groupObj = groupObj || groups.erase(file.st_gid) != 0;
    std::vector<AclEntry> lock{{kUserObj, 6, 0xffffffffu}};
    for (const uint32_t id : users)
        lock.push_back({kUser, 6, id});
    lock.push_back({kGroupObj, static_cast<uint16_t>(groupObj ? 6 : 0), 0xffffffffu});
    for (const uint32_t id : groups)
        lock.push_back({kGroup, 6, id});
    lock.push_back({kMask, 6, 0xffffffffu});
    lock.push_back({kOther, 0, 0xffffffffu});
    return EncodedAcl(lock);
}

// Gives this user's shared lock file fd the folder's writers' access (set again where it was opened to
// others since): the list above, else the folder's group where that group may write it (0660), else
// 0600. Under a default list the file got the list's readers too: they are taken off.
void GiveLockWritersAccess(int fd, int dir, const struct stat &folder)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid())
        return;
    const bool groupWrites = (folder.st_mode & S_IWGRP) != 0 && (folder.st_mode & S_IWOTH) == 0;
    if (groupWrites && info.st_gid != folder.st_gid &&
        ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) == 0)
        info.st_gid = folder.st_gid;
    const std::string wanted = WritersAcl(ReadAcl(dir), folder, info);
    if (!wanted.empty()) {
        const std::vector<unsigned char> now = detail::AclBytes(fd, "system.posix_acl_access");
        if (now.size() != wanted.size() || std::memcmp(now.data(), wanted.data(), wanted.size()) != 0)
            ::fsetxattr(fd, "system.posix_acl_access", wanted.data(), wanted.size(), 0);
        return;
    }
    if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0)
        ::fremovexattr(fd, "system.posix_acl_access");
    const mode_t mode = groupWrites && info.st_gid == folder.st_gid ? 0660 : 0600;
    if ((info.st_mode & 07777) != mode)
        ::fchmod(fd, mode);
}

// Whether only the folder's owner (and root) may write the folder: nothing named list gives anyone
// else write access, nor do the group's or others' bits.
bool OnlyOwnerWrites(int dir, const struct stat &folder)
{
    if (folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    const std::vector<AclEntry> acl = ReadAcl(dir);
    uint16_t mask = 7;
    for (const AclEntry &entry : acl)
        mask = entry.tag == kMask ? entry.perm : mask;
    return std::none_of(acl.begin(), acl.end(), [mask](const AclEntry &entry) {
        return (entry.tag == kUser || entry.tag == kGroup) && (entry.perm & mask & 2) != 0;
    });
}

// ---- A chain of lock files.

// The lock files a turn holds, kept for the descriptor the caller holds (each turn's first).
std::mutex g_heldMutex;
std::map<int, std::vector<int>> g_held;

void CloseAll(std::vector<int> &fds)
{
    for (const int fd : fds)
        ::close(fd);
    fds.clear();
}

enum class Pass
{
    Held,  // every file of the chain this writer may use is held by it, or read-locked by readers alone
    Retry, // a writer holds one: let go of all, wait a little and try again
    Again, // the chain changed meanwhile: try again at once
    None,  // no turns can be taken here (noted)
};

// Opens the k-th file of a chain when this writer may lock it: a regular file open for writing (in
// a chain of this user's files alone: this user's, one link). One of this user's is given its access
// again where it was opened to others. -1 where there is nothing (free set) or nothing usable.
int OpenUsable(int dir, Chain chain, unsigned k, const struct stat &folder, bool &free)
{
    const bool own = chain != Chain::Shared;
    const std::string name = ChainName(chain, k);
    free = false;
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0) {
        free = errno == ENOENT && !EntryInfo(dir, name, info);
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (own && (info.st_uid != ::geteuid() || info.st_nlink != 1))) {
        ::close(fd);
        return -1;
    }
    if (chain == Chain::Own) {
        if ((info.st_mode & 077) != 0 || ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0) {
            ::fremovexattr(fd, "system.posix_acl_access");
            ::fchmod(fd, 0600);
        }
    } else {
        GiveLockWritersAccess(fd, dir, folder);
    }
    return fd;
}

// One try at a chain: held gets each file locked. err is the error of a lock that cannot be taken.
Pass TryChain(int dir, Chain chain, const struct stat &folder, std::vector<int> &held, int &err)
{
    int firstFree = -1;
    for (unsigned k = 0; k < kChainNames; ++k) {
        bool free = false;
        ClosingFd fd(OpenUsable(dir, chain, k, folder, free));
        if (free && firstFree < 0)
            firstFree = static_cast<int>(k);
        if (fd.get() < 0)
            continue;
        const WriteLockResult locked = TryWriteLock(fd.get());
        if (locked == WriteLockResult::Failed) {
            err = errno;
            return Pass::None;
        }
        if (locked == WriteLockResult::Busy) {
            const LockHolder holder = HolderOf(fd.get());
            if (holder == LockHolder::Readers)
                continue; // a reader's: passed over
            return Pass::Retry;
        }
        if (!NamesFile(dir, ChainName(chain, k), fd.get()))
            return Pass::Again;
        held.push_back(fd.release());
    }
    if (held.empty()) {
        if (firstFree < 0) {
            err = 0;
            return Pass::None;
        }
        Step();
        const std::string name = ChainName(chain, static_cast<unsigned>(firstFree));
        ClosingFd made(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (made.get() < 0) {
            err = errno;
            return errno == EEXIST ? Pass::Again : Pass::None;
        }
        if (chain != Chain::Own)
            GiveLockWritersAccess(made.get(), dir, folder);
        const WriteLockResult locked = TryWriteLock(made.get());
        if (locked == WriteLockResult::Failed) {
            err = errno;
            return Pass::None;
        }
        if (locked == WriteLockResult::Busy || !NamesFile(dir, name, made.get()))
            return Pass::Again;
        held.push_back(made.release());
    }
    // Every file this writer may use and does not hold is held by readers alone.
    for (unsigned k = 0; k < kChainNames; ++k) {
        bool free = false;
        const ClosingFd fd(OpenUsable(dir, chain, k, folder, free));
        if (fd.get() < 0)
            continue;
        const bool mine = std::any_of(held.begin(), held.end(),
                                      [&](int h) { return NamesFile(dir, ChainName(chain, k), h); });
        if (mine)
            continue;
        const LockHolder holder = HolderOf(fd.get());
        if (holder == LockHolder::Readers)
            continue;
        return holder == LockHolder::None ? Pass::Again : Pass::Retry;
    }
    return Pass::Held;
}

} // namespace

Turn TakeTurn(int dir, const std::string &folder, uint32_t waitMs, bool tellWaiting, int &lockFd)
{
    lockFd = -1;
    struct stat folderInfo;
    if (::fstat(dir, &folderInfo) != 0)
        return Turn::None;
    if ((folderInfo.st_mode & S_IWOTH) != 0) {
        NoteNoTurns(folder, "other users may write the folder, and no lock is made in such a folder");
        return Turn::None;
    }
    // This user's own chain first, where others may write the folder; then the shared one.
    std::vector<Chain> chains{Chain::SharedPrivate};
    if (!OnlyOwnerWrites(dir, folderInfo))
        chains = {Chain::Own, Chain::Shared};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(100);
    bool told = false;
    std::vector<int> held;
    unsigned quick = 0;
    for (size_t at = 0; at < chains.size();) {
        std::vector<int> chainHeld;
        int err = 0;
        const Pass pass = TryChain(dir, chains[at], folderInfo, chainHeld, err);
        if (pass == Pass::Held) {
            held.insert(held.end(), chainHeld.begin(), chainHeld.end());
            ++at;
            continue;
        }
        CloseAll(chainHeld);
        if (pass == Pass::None) {
            const std::string first = JoinPath(folder, ChainName(chains[at], 0), kSlashOnly);
            NoteNoTurns(folder, err == 0
                                    ? "none of its lock files '" + first + "' and the next names can be used"
                                    : "its lock file '" + first + "' cannot be " +
                                          (err == EROFS || NoSpaceError(err) ? "made" : "locked") + " (" +
                                          ErrnoText(err) + ")");
            CloseAll(held);
            return Turn::None;
        }
        // A chain changed meanwhile is tried again a few times at once; a writer's turn is waited for.
        if (pass == Pass::Again && ++quick < 4)
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (waitMs == 0 || now >= deadline) {
            CloseAll(held);
            return Turn::Busy;
        }
        if (tellWaiting && !told)
            CallHook(0);
        told = true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
        // Let go of the other chain too, so that two writers never wait on each other.
        CloseAll(held);
        at = 0;
        quick = 0;
    }
    lockFd = held.front();
    held.erase(held.begin());
    if (!held.empty()) {
        const std::lock_guard<std::mutex> guard(g_heldMutex);
        g_held[lockFd] = std::move(held);
    }
    return Turn::Held;
}

void ReleaseTurn(int &lockFd)
{
    if (lockFd < 0)
        return;
    std::vector<int> others;
    {
        const std::lock_guard<std::mutex> guard(g_heldMutex);
        const auto found = g_held.find(lockFd);
        if (found != g_held.end()) {
            others = std::move(found->second);
            g_held.erase(found);
        }
    }
    CloseAll(others);
    ::close(lockFd);
    lockFd = -1;
}

bool IsWritersLockName(const std::string &name)
{
    const std::string start = ".vantelis-writers";
    const std::string end = ".lock";
    if (name.size() < start.size() + end.size() || name.compare(0, start.size(), start) != 0 ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    const std::string middle = name.substr(start.size(), name.size() - start.size() - end.size());
    return middle.empty() || (middle[0] == '.' && middle.size() > 1 &&
                              middle.find_first_not_of("0123456789.u", 1) == std::string::npos);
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
