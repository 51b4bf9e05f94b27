// The writers' turn in a result folder. This user's writers on this computer meet at a lock no other
// user can name: a write lock on a file in a folder of this user's alone, named after the result
// folder's device and inode (found and checked as platform/SingleInstance.h finds the lock of one
// instance, in a sub-folder "turns"; where there is no such folder the lock files alone serve). Beside
// it, write locks on lock files in the folder (platform/WriteLock.h) reach other computers and users.
//
// A lock file is named in a chain of a few names, and a writer holds every file of the chain it may
// use, then checks that each one it does not hold is held by no writer. A file only readers lock (a
// read lock, through whatever descriptor a reader once got) never holds a writer up: one of this
// user's own is taken back, another's passed over; a new file is made at the chain's first free name
// where the writer could hold none. Two writers that both hold a turn would each have seen the other's
// file free or read-locked only before the other locked it, which cannot be both ways round.
//
// In a folder only its owner may write, one chain serves. Elsewhere each user's writers also hold a
// chain of their own (".vantelis-writers.u<uid>.lock": files of that user's alone, 0600, one link), and
// the shared chain, made for the folder's writers alone so that users who may write it take turns. A
// chain whose names others hold all, or whose files cannot be locked, is done without (noted).
#include "platform/ResultSetParts.h"

#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/SingleInstance.h"
#include "platform/WriteLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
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

// Names in a chain: past them, a writer that can use none goes without the chain (noted).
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

using detail::AclEntry;
using detail::EncodedAcl;

std::vector<AclEntry> ReadAcl(int fd)
{
    return detail::ReadAcl(fd, "system.posix_acl_access");
}

// What a shared lock file of the folder should let each user: read and write to those the folder's
// access control list lets write it, nothing to anyone else; empty where the folder has no list naming
// anyone. The system asks the owner's entry first, then a user's own named entry, and only for a user
// without one the group entries: so each named user (the folder's owner among them, where another user
// owns the file) gets an entry of his own, "---" where he may not write the folder, whatever his groups.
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
    std::map<uint32_t, uint16_t> users;
    std::set<uint32_t> groups;
    bool groupObj = false;
    for (const AclEntry &entry : folderAcl) {
        // The owner's entry is not under the mask; the others are.
        const bool writes = (entry.perm & (entry.tag == kUserObj ? 7 : mask) & 2) != 0;
        if (entry.tag == kUser || (entry.tag == kUserObj && folder.st_uid != file.st_uid))
            users[entry.tag == kUser ? entry.id : folder.st_uid] = writes ? 6 : 0;
        else if (writes && (entry.tag == kGroup || (entry.tag == kGroupObj && folder.st_gid != file.st_gid)))
            groups.insert(entry.tag == kGroup ? entry.id : folder.st_gid);
        else if (writes && entry.tag == kGroupObj)
            groupObj = true;
    }
    users.erase(file.st_uid);
    groupObj = groupObj || groups.erase(file.st_gid) != 0;
    std::vector<AclEntry> lock{{kUserObj, 6, 0xffffffffu}};
    for (const auto &[id, perm] : users)
        lock.push_back({kUser, perm, id});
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
        if (EncodedAcl(ReadAcl(fd)) != wanted)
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
    None,  // the chain cannot be used: no lock can be taken, or others hold every name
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

// Takes back this user's own lock file fd at the k-th name, which readers alone hold (through
// descriptors they got while it was open to them): a new file, locked under a temporary name, trades
// names with it in one step, and it goes. Where what was traded is no longer fd or a writer locked it
// meanwhile, the names are traded back (pass: Retry). -1 where nothing was taken (where the file system
// cannot trade names, as NFS, the file is passed over).
int TakeBack(int dir, Chain chain, unsigned k, const struct stat &folder, int fd, Pass &pass)
{
    const std::string name = ChainName(chain, k);
    std::string temp;
    ClosingFd fresh(detail::OwnFile(fd) ? detail::CreateTemporary(dir, name, temp) : -1);
    if (fresh.get() < 0)
        return -1;
    if (chain != Chain::Own)
        GiveLockWritersAccess(fresh.get(), dir, folder);
    Step();
    const bool traded = ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0;
    // Gone meanwhile (a sweep removed it unlocked), or the readers' file: it goes.
    struct stat info;
    if (traded &&
        (!EntryInfo(dir, temp, info) || (NamesFile(dir, temp, fd) && HolderOf(fd) != LockHolder::Writer &&
                                         ::unlinkat(dir, temp.c_str(), 0) == 0)))
        return fresh.release();
    if (traded) {
        Step();
        ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE);
        pass = Pass::Retry;
    }
    if (NamesFile(dir, temp, fresh.get()))
        ::unlinkat(dir, temp.c_str(), 0);
    return -1;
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
            if (HolderOf(fd.get()) != LockHolder::Readers)
                return Pass::Retry;
            // A reader's: this user's own is taken back, another's passed over.
            Pass pass = Pass::Held;
            const int taken = TakeBack(dir, chain, k, folder, fd.get(), pass);
            if (pass != Pass::Held)
                return pass;
            if (taken >= 0)
                held.push_back(taken);
            continue;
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

// Why a chain cannot be used, for a note.
std::string Unusable(const std::string &folder, Chain chain, int err)
{
    const std::string first = JoinPath(folder, ChainName(chain, 0), kSlashOnly);
    return err == 0
               ? "none of its lock files '" + first + "' and the next names can be used"
               : "its lock file '" + first + "' cannot be " +
                     (err == EROFS || NoSpaceError(err) ? "made" : "locked") + " (" + ErrnoText(err) + ")";
}

// Where this user's writers on this computer meet: "turns" in each folder that holds the lock of one
// instance (platform/SingleInstance.h).
std::vector<SingleInstanceLock::Place> OwnLockPlaces()
{
    const std::string base = SingleInstanceLock::DefaultBase();
    if (!base.empty())
        return {{base, "vantelis-" + std::to_string(static_cast<unsigned long long>(::geteuid())) + "/turns",
                 true}};
    std::vector<SingleInstanceLock::Place> places =
        SingleInstanceLock::DefaultPlaces(SingleInstanceLock::HomeOfAccount());
    for (SingleInstanceLock::Place &place : places)
        place.sub += "/turns";
    return places;
}

// What a turn holds, kept for the number the caller holds.
struct HeldTurn
{
    std::unique_ptr<SingleInstanceLock> own;
    std::vector<int> fds;
};

std::mutex g_heldMutex;
std::map<int, HeldTurn> g_held;
int g_lastTurn = 0;

} // namespace

Turn TakeTurn(int dir, const std::string &folder, uint32_t waitMs, bool tellWaiting, int &turn)
{
    turn = -1;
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
    // The folder as this process has it open: the lock of this user's own is named after what it is.
    auto own = std::make_unique<SingleInstanceLock>("/proc/self/fd/" + std::to_string(dir), OwnLockPlaces());
    bool ownUsable = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(100);
    bool told = false;
    std::vector<int> held;
    std::string lost; // why a chain cannot be used
    for (;;) {
        Pass pass = Pass::Held;
        // Where this user has no folder of its own for it, the lock files alone serve, as they did.
        if (ownUsable && !own->Held()) {
            const SingleInstanceLock::Result got = own->Acquire();
            ownUsable = got == SingleInstanceLock::Result::Held || got == SingleInstanceLock::Result::Running;
            pass = got == SingleInstanceLock::Result::Running ? Pass::Retry : Pass::Held;
        }
        lost.clear();
        for (size_t at = 0, quick = 0; pass == Pass::Held && at < chains.size();) {
            std::vector<int> chainHeld;
            int err = 0;
            pass = TryChain(dir, chains[at], folderInfo, chainHeld, err);
            if (pass == Pass::Held)
                held.insert(held.end(), chainHeld.begin(), chainHeld.end());
            else
                CloseAll(chainHeld);
            // A chain changed meanwhile is tried again a few times at once; one that cannot be used is
            // done without.
            if (pass == Pass::Again && ++quick < 4) {
                pass = Pass::Held;
                continue;
            }
            if (pass == Pass::None) {
                lost = lost.empty() ? Unusable(folder, chains[at], err) : lost;
                pass = Pass::Held;
            }
            ++at;
        }
        if (pass == Pass::Held)
            break;
        // Let go of every chain, so that two writers never wait on each other; the lock of this user's
        // own is kept (only this user's writers here take it, each before any chain).
        CloseAll(held);
        const auto now = std::chrono::steady_clock::now();
        if (waitMs == 0 || now >= deadline)
            return Turn::Busy;
        if (tellWaiting && !told)
            CallHook(0);
        told = true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    if (held.empty() && !own->Held()) {
        NoteNoTurns(folder, lost);
        return Turn::None;
    }
    if (!lost.empty())
        Note("ResultSet - " +
             (own->Held() ? "writers of '" + folder + "' on other computers"
                          : "other users' writers of '" + folder + "'") +
             " may not wait for this one: " + lost);
    const std::lock_guard<std::mutex> guard(g_heldMutex);
    turn = ++g_lastTurn;
    g_held[turn] = HeldTurn{std::move(own), std::move(held)};
    return Turn::Held;
}

void ReleaseTurn(int &turn)
{
    if (turn < 0)
        return;
    HeldTurn held;
    {
        const std::lock_guard<std::mutex> guard(g_heldMutex);
        const auto found = g_held.find(turn);
        if (found != g_held.end()) {
            held = std::move(found->second);
            g_held.erase(found);
        }
    }
    CloseAll(held.fds);
    turn = -1;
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
