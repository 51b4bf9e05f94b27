#include "platform/ResultSet.h"

#include "platform/ErrorText.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/PathParts.h"
#include "platform/TemporaryFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

using detail::FailHere;
using detail::SetFailure;
using detail::TemporaryWriter;
using detail::WriteBytes;
using detail::WriteFailureOf;

namespace {

std::atomic<unsigned> g_killPublishingAt{0};
std::atomic<unsigned> g_steps{0};
std::atomic<bool> g_withoutLinks{false};
std::atomic<uint32_t> g_lockWaitMs{kResultFolderLockWaitMs};
std::mutex g_hooksMutex;
std::function<void(unsigned)> g_hook;
std::function<void(const std::string &)> g_notes;
std::set<std::string> g_noted; // the notes given since the sink was set

// The test hook, when one is set.
void CallHook(unsigned step)
{
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        hook = g_hook;
    }
    if (hook)
        hook(step);
}

// Counts a call that changes the result folder or syncs it, for the test hooks (KillPublishingAt,
// SetPublishingHook): called right before the call.
void Step()
{
    const unsigned step = g_steps.fetch_add(1) + 1;
    CallHook(step);
    const unsigned killAt = g_killPublishingAt.load();
    if (killAt != 0 && step == killAt)
        ::raise(SIGKILL);
}

// Each note once in a process: every write in the folder would find the same journal again.
void Note(const std::string &text)
{
    std::function<void(const std::string &)> sink;
    {
        std::lock_guard<std::mutex> lock(g_hooksMutex);
        if (!g_noted.insert(text).second)
            return;
        sink = g_notes;
    }
    if (sink) {
        sink(text);
    } else {
        std::fprintf(stderr, "vantelis: %s\n", text.c_str());
        std::fflush(stderr);
    }
}

// The names a result set uses in its folder, each ending in the set's "<pid>_<n>": the new file's
// temporary, the earlier file kept aside while the set is published, and the set's journal.
std::string TempName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".tmp" + suffix;
}

std::string KeptName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".was" + suffix;
}

constexpr const char kJournalEnd[] = ".publishing";

std::string JournalName(const std::string &suffix)
{
    return "." + suffix + kJournalEnd;
}

bool EntryInfo(int dir, const std::string &name, struct stat &info)
{
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder a writer filled a file in (temp), opened without following a link; -1 when temp is
// no such folder.
int OpenWriterFolder(int dir, const std::string &temp)
{
    return ::openat(dir, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The new file of name while it still waits in its temporary: a regular file, or the file of that
// name in a writer's folder. False when there is none.
bool StagedInfo(int dir, const std::string &name, const std::string &temp, struct stat &info)
{
    if (!EntryInfo(dir, temp, info))
        return false;
    if (S_ISREG(info.st_mode))
        return true;
    if (!S_ISDIR(info.st_mode))
        return false;
    const int folder = OpenWriterFolder(dir, temp);
    if (folder < 0)
        return false;
    const bool staged = EntryInfo(folder, name, info) && S_ISREG(info.st_mode);
    ::close(folder);
    return staged;
}

// Renames the new file of name from its temporary onto name; false with errno set.
bool PutInPlace(int dir, const std::string &name, const std::string &temp)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return false;
    if (!S_ISDIR(info.st_mode))
        return ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
    const int folder = OpenWriterFolder(dir, temp);
    if (folder < 0)
        return false;
    const bool moved = ::renameat(folder, name.c_str(), dir, name.c_str()) == 0;
    const int err = errno;
    ::close(folder);
    errno = err;
    return moved;
}

// Removes the temporary of name: a file, or a writer's folder with the file in it.
void RemoveTemporary(int dir, const std::string &name, const std::string &temp, int folderFd = -1)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return;
    if (!S_ISDIR(info.st_mode)) {
        Step();
        ::unlinkat(dir, temp.c_str(), 0);
        return;
    }
    const int folder = folderFd >= 0 ? folderFd : OpenWriterFolder(dir, temp);
    if (folder >= 0) {
        if (EntryInfo(folder, name, info)) {
            Step();
            ::unlinkat(folder, name.c_str(), 0);
        }
        if (folder != folderFd)
            ::close(folder);
    }
    Step();
    ::unlinkat(dir, temp.c_str(), AT_REMOVEDIR);
}

void SyncFolder(int dir)
{
    ::fsync(dir);
}

// One file of a set as its journal names it: its name, the identity of its new file, and the
// identity of the earlier file at its name when the set was published (none for a new name).
struct JournalFile
{
    std::string name;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool hadEarlier = false;
    uint64_t earlierDevice = 0;
    uint64_t earlierInode = 0;
};

bool Is(const struct stat &info, uint64_t device, uint64_t inode)
{
    return static_cast<uint64_t>(info.st_dev) == device && static_cast<uint64_t>(info.st_ino) == inode;
}

bool IsNew(const struct stat &info, const JournalFile &file)
{
    return Is(info, file.device, file.inode);
}

bool IsEarlier(const struct stat &info, const JournalFile &file)
{
    return file.hadEarlier && Is(info, file.earlierDevice, file.earlierInode);
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The journal: a header, the direction (F going forward, B being put back) at a fixed place, one
// line per file and an end line, so that a journal cut short by a kill while it was written is
// told from a whole one. Names are escaped (%, line feed). A journal of the earlier version lists
// only the names, each ended by a NUL byte.
//
//   vantelis result set 2
//   direction F
//   file <device> <inode> <earlier device>:<earlier inode>|- <name>
//   end
constexpr const char kJournalHeader[] = "vantelis result set 2\n";
constexpr const char kDirectionLine[] = "direction ";
constexpr size_t kDirectionAt = sizeof kJournalHeader - 1 + sizeof kDirectionLine - 1;
constexpr const char kJournalClose[] = "end\n";
// Far more than any set needs (a few hundred bytes a file): a larger file is none of ours.
constexpr size_t kMaxJournalBytes = 1 << 20;

std::string EscapeName(const std::string &name)
{
    std::string out;
    for (char c : name) {
        if (c == '%' || c == '\n' || c == '\r') {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

bool UnescapeName(const std::string &text, std::string &name)
{
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        const int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool ValidName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string JournalText(const std::vector<JournalFile> &files)
{
    std::string text = std::string(kJournalHeader) + kDirectionLine + "F\n";
    for (const JournalFile &file : files) {
        text += "file " + std::to_string(file.device) + " " + std::to_string(file.inode) + " ";
        text += file.hadEarlier ? std::to_string(file.earlierDevice) + ":" + std::to_string(file.earlierInode)
                                : std::string("-");
        text += " " + EscapeName(file.name) + "\n";
    }
    return text + kJournalClose;
}

struct Journal
{
    enum class Kind
    {
        Current,       // a whole journal of this version
        CutShort,      // this version's, cut short while it was written: no file was moved yet
        EarlierFormat, // names only
        Unknown,       // none of ours
    };
    Kind kind = Kind::Unknown;
    bool puttingBack = false;
    std::vector<JournalFile> files;
    std::vector<std::string> names; // the earlier format's
};

bool ParseNumber(const std::string &text, uint64_t &value)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = parsed;
    return true;
}

Journal ParseJournal(const std::string &bytes)
{
    Journal journal;
    const std::string header = kJournalHeader;
    if (bytes.empty()) {
        journal.kind = Journal::Kind::CutShort; // made, and killed before a byte was written
        return journal;
    }
    if (bytes.compare(0, header.size(), header, 0, std::min(bytes.size(), header.size())) == 0 &&
        !bytes.empty()) {
        // Ours, whole or cut short.
        journal.kind = Journal::Kind::CutShort;
        const std::string closing = kJournalClose;
        if (bytes.size() < header.size() || bytes.size() < closing.size() ||
            bytes.compare(bytes.size() - closing.size(), closing.size(), closing) != 0)
            return journal;
        std::istringstream lines(bytes.substr(header.size()));
        std::string line;
        if (!std::getline(lines, line) || line.size() != sizeof kDirectionLine ||
            line.compare(0, sizeof kDirectionLine - 1, kDirectionLine) != 0 ||
            (line.back() != 'F' && line.back() != 'B')) {
            journal.kind = Journal::Kind::Unknown;
            return journal;
        }
        journal.puttingBack = line.back() == 'B';
        while (std::getline(lines, line)) {
            if (line == "end")
                break;
            JournalFile file;
            std::istringstream fields(line);
            std::string word, device, inode, earlier;
            if (!(fields >> word >> device >> inode >> earlier) || word != "file" || fields.get() != ' ') {
                journal.kind = Journal::Kind::Unknown;
                return journal;
            }
            std::string escaped;
            std::getline(fields, escaped);
            const size_t colon = earlier.find(':');
            bool ok = ParseNumber(device, file.device) && ParseNumber(inode, file.inode) &&
                      UnescapeName(escaped, file.name) && ValidName(file.name);
            if (ok && earlier != "-") {
                file.hadEarlier = true;
                ok = colon != std::string::npos &&
                     ParseNumber(earlier.substr(0, colon), file.earlierDevice) &&
                     ParseNumber(earlier.substr(colon + 1), file.earlierInode) &&
                     (file.earlierDevice != file.device || file.earlierInode != file.inode);
            }
            if (!ok) {
                journal.kind = Journal::Kind::Unknown;
                return journal;
            }
            journal.files.push_back(std::move(file));
        }
        journal.kind = journal.files.empty() ? Journal::Kind::Unknown : Journal::Kind::Current;
        return journal;
    }
    // The earlier version's: names, each ended by a NUL byte.
    if (bytes.empty() || bytes.back() != '\0')
        return journal;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\0', start);
        const std::string name = bytes.substr(start, end - start);
        if (!ValidName(name)) {
            journal.names.clear();
            return journal;
        }
        journal.names.push_back(name);
        start = end + 1;
    }
    journal.kind = Journal::Kind::EarlierFormat;
    return journal;
}

// Marks the set as being put back, durably, before the first step of a roll-back.
void MarkPuttingBack(int journal, int dir)
{
    Step();
    const char mark = 'B';
    (void)::pwrite(journal, &mark, 1, static_cast<off_t>(kDirectionAt));
    ::fsync(journal);
    SyncFolder(dir);
}

// Puts every file of the set that still waits in its temporary in place, each earlier file kept
// aside first; then, with every new file in place, the earlier files kept aside, the writers'
// empty folders and the journal go. A name is only ever replaced when it holds the earlier file the
// journal names (kept aside first), nothing, or a folder (whose rename fails). False, with failed
// (its index) and err, when a file cannot be put in place; nothing is removed then.
bool CompleteSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix, size_t &failed,
                 int &err)
{
    const auto stop = [&](size_t i, int why) {
        failed = i;
        err = why;
        return false;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const JournalFile &file = files[i];
        const std::string temp = TempName(file.name, suffix), kept = KeptName(file.name, suffix);
        struct stat atName, atKept, staged;
        const bool named = EntryInfo(dir, file.name, atName);
        if (named && IsNew(atName, file))
            continue; // in place already
        if (!StagedInfo(dir, file.name, temp, staged) || !IsNew(staged, file))
            return stop(i, ENOENT); // the new file is gone: it cannot be put in place
        const bool keptThere = EntryInfo(dir, kept, atKept);
        if (keptThere) {
            // Kept aside already: the name holds that file (a second name of it) or nothing.
            if (!IsEarlier(atKept, file) || (named && !SameFile(atName, atKept)))
                return stop(i, EEXIST);
        } else if (named && !S_ISDIR(atName.st_mode)) {
            // The earlier file is kept aside before its name is taken; anything else at the name
            // (put there since the set was begun) is not the set's to replace.
            if (!IsEarlier(atName, file))
                return stop(i, EEXIST);
            bool kept = false;
            if (!g_withoutLinks.load()) {
                Step();
                kept = ::linkat(dir, file.name.c_str(), dir, KeptName(file.name, suffix).c_str(), 0) == 0;
                if (!kept && errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK &&
                    errno != EXDEV)
                    return stop(i, errno);
            }
            if (!kept) {
                Step();
                if (::renameat(dir, file.name.c_str(), dir, KeptName(file.name, suffix).c_str()) != 0)
                    return stop(i, errno);
            }
        }
        Step();
        if (FailHere(ReplaceFailurePoint::Rename))
            return stop(i, EIO);
        if (!PutInPlace(dir, file.name, temp))
            return stop(i, errno);
    }
    SyncFolder(dir);
    for (const JournalFile &file : files) {
        const std::string kept = KeptName(file.name, suffix);
        struct stat atKept;
        if (EntryInfo(dir, kept, atKept)) {
            if (IsEarlier(atKept, file)) {
                Step();
                ::unlinkat(dir, kept.c_str(), 0);
            }
        }
        RemoveTemporary(dir, file.name, TempName(file.name, suffix));
    }
    Step();
    ::unlinkat(dir, JournalName(suffix).c_str(), 0);
    SyncFolder(dir);
    return true;
}

// Puts the earlier files of the set back: each one kept aside returns to its name, and a name that
// holds the set's new file without an earlier one kept is freed; nothing else is removed. Then the
// set's temporaries go, and its journal once every name is as it was. False (the journal stays,
// and a note says why) when an earlier file cannot return because something else took its name.
bool PutSetBack(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                const std::string &folder)
{
    bool whole = true;
    for (const JournalFile &file : files) {
        const std::string kept = KeptName(file.name, suffix), temp = TempName(file.name, suffix);
        struct stat atName, atKept;
        const bool named = EntryInfo(dir, file.name, atName);
        if (EntryInfo(dir, kept, atKept)) {
            if (!IsEarlier(atKept, file)) {
                Note("ResultSet - '" + JoinPath(folder, kept, kSlashOnly) +
                     "' is not the earlier file its journal names; it is left as it is");
                whole = false;
            } else if (named && SameFile(atName, atKept)) {
                // A second name of the file at name (its new file never came) is only dropped.
                Step();
                ::unlinkat(dir, kept.c_str(), 0);
            } else if (!named || (IsNew(atName, file) && S_ISREG(atName.st_mode))) {
                Step();
                ::renameat(dir, kept.c_str(), dir, file.name.c_str());
            } else {
                Note("ResultSet - '" + JoinPath(folder, file.name, kSlashOnly) +
                     "' holds something else than its result set put there; the earlier file of that "
                     "name is kept as '" +
                     kept + "'");
                whole = false;
            }
        } else if (named && IsNew(atName, file) && S_ISREG(atName.st_mode)) {
            // The set's new file, where the journal names no earlier file kept aside.
            Step();
            ::unlinkat(dir, file.name.c_str(), 0);
        }
        RemoveTemporary(dir, file.name, temp);
    }
    SyncFolder(dir);
    if (!whole)
        return false;
    Step();
    ::unlinkat(dir, JournalName(suffix).c_str(), 0);
    SyncFolder(dir);
    return true;
}

// A journal of the earlier version says neither which way its set was going nor which file is
// new: only what is surely the set's own is touched. An earlier file kept aside returns to a name
// that is empty, and is dropped where the name holds the same file; the temporaries go. When any
// name holds another file beside a kept one (the new file, or someone else's), nothing is done.
bool PutEarlierFormatSetBack(int dir, const std::vector<std::string> &names, const std::string &suffix,
                             const std::string &folder, const std::string &journalName)
{
    for (const std::string &name : names) {
        struct stat atName, atKept;
        if (EntryInfo(dir, KeptName(name, suffix), atKept) && EntryInfo(dir, name, atName) &&
            !SameFile(atName, atKept)) {
            Note("ResultSet - the result set of '" + JoinPath(folder, journalName, kSlashOnly) +
                 "' (written by an earlier version) is left as it is: which of its files are new cannot be "
                 "told; the earlier file of '" +
                 name + "' is kept as '" + KeptName(name, suffix) + "'");
            return false;
        }
    }
    for (const std::string &name : names) {
        const std::string kept = KeptName(name, suffix);
        struct stat atName, atKept;
        if (EntryInfo(dir, kept, atKept)) {
            Step();
            if (EntryInfo(dir, name, atName))
                ::unlinkat(dir, kept.c_str(), 0);
            else
                ::renameat(dir, kept.c_str(), dir, name.c_str());
        }
        RemoveTemporary(dir, name, TempName(name, suffix));
    }
    SyncFolder(dir);
    Step();
    ::unlinkat(dir, journalName.c_str(), 0);
    SyncFolder(dir);
    Note("ResultSet - the result set of '" + JoinPath(folder, journalName, kSlashOnly) +
         "' (written by an earlier version) was put back as far as its files are surely its own");
    return true;
}

// "<pid>_<number>" behind a name's prefix: its writer's process when that process has ended (as
// far as this machine can tell), 0 when the name is not ours or its writer may still run.
pid_t GoneWriter(const std::string &suffix)
{
    const pid_t writer = TemporaryWriter(suffix);
    if (writer == 0 || writer == ::getpid())
        return 0;
    if (::kill(writer, 0) == 0 || errno == EPERM)
        return 0; // the writer still runs
    return writer;
}

std::vector<std::string> EntryNames(int dir)
{
    std::vector<std::string> names;
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return names;
    DIR *folder = ::fdopendir(listed);
    if (!folder) {
        ::close(listed);
        return names;
    }
    while (struct dirent *entry = ::readdir(folder))
        names.emplace_back(entry->d_name);
    ::closedir(folder);
    return names;
}

// Whether every new file of the set that is there is this user's: files another user made up in a
// shared folder are never put in place on their behalf. (An earlier file kept aside may be a
// colleague's.)
bool OwnSet(int dir, const std::vector<std::string> &names, const std::string &suffix)
{
    for (const std::string &name : names) {
        struct stat info;
        if (EntryInfo(dir, TempName(name, suffix), info) && info.st_uid != ::geteuid())
            return false;
        const int folder = OpenWriterFolder(dir, TempName(name, suffix));
        if (folder >= 0) {
            struct stat inside;
            const bool other = EntryInfo(folder, name, inside) && inside.st_uid != ::geteuid();
            ::close(folder);
            if (other)
                return false;
        }
    }
    return true;
}

// The processes the system lists as holding a lock on the folder.
std::string LockHolders(int dir)
{
    struct stat folder;
    if (::fstat(dir, &folder) != 0)
        return std::string();
    return platform::LockHolders(folder);
}

enum class FolderLock
{
    Held,
    Busy,        // another writer held it for the whole wait
    Unsupported, // the file system cannot lock a folder
};

// The exclusive lock on the result folder itself, waited for at most waitMs. Released when the
// descriptor is closed (or explicitly).
FolderLock LockFolder(int dir, uint32_t waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(200);
    bool told = false;
    for (;;) {
        if (::flock(dir, LOCK_EX | LOCK_NB) == 0)
            return FolderLock::Held;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return FolderLock::Unsupported;
        if (!told) {
            told = true;
            CallHook(0);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return FolderLock::Busy;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(50000));
    }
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

// Completes or puts back the sets whose writer is gone, whose journals are listed in journals
// ("<suffix>" each); the caller holds the folder's lock. The suffixes of the sets whose journal
// stays are left in kept.
void RecoverSets(int dir, const std::string &folder, const std::vector<std::string> &journals,
                 std::vector<std::string> &kept)
{
    for (const std::string &suffix : journals) {
        kept.push_back(suffix);
        if (GoneWriter(suffix) == 0)
            continue;
        const std::string journalName = JournalName(suffix);
        const std::string journalPath = JoinPath(folder, journalName, kSlashOnly);
        const int fd = ::openat(dir, journalName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        // Another user's set in a shared folder is theirs to finish; a writer on another machine
        // still holds the lock on its journal.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::string bytes;
        if (info.st_size > static_cast<off_t>(kMaxJournalBytes) ||
            !ReadAllFrom(fd, bytes, 0, kMaxJournalBytes)) {
            Note("ResultSet - '" + journalPath + "' is left as it is: it holds " +
                 std::to_string(info.st_size) + " bytes, more than any result set's journal");
            ::close(fd);
            continue;
        }
        const Journal journal = ParseJournal(bytes);
        bool done = false;
        switch (journal.kind) {
        case Journal::Kind::Current: {
            std::vector<std::string> names;
            for (const JournalFile &file : journal.files)
                names.push_back(file.name);
            if (!OwnSet(dir, names, suffix))
                break;
            size_t failed = 0;
            int err = 0;
            if (!journal.puttingBack && CompleteSet(dir, journal.files, suffix, failed, err)) {
                done = true;
                break;
            }
            if (!journal.puttingBack)
                MarkPuttingBack(fd, dir);
            done = PutSetBack(dir, journal.files, suffix, folder);
            break;
        }
        case Journal::Kind::CutShort:
            // Killed while its journal was written: no file of the set was moved yet.
            Step();
            done = ::unlinkat(dir, journalName.c_str(), 0) == 0;
            break;
        case Journal::Kind::EarlierFormat:
            if (OwnSet(dir, journal.names, suffix))
                done = PutEarlierFormatSetBack(dir, journal.names, suffix, folder, journalName);
            break;
        case Journal::Kind::Unknown:
            Note("ResultSet - '" + journalPath + "' is left as it is: it is no result set's journal");
            break;
        }
        ::close(fd);
        if (done)
            kept.pop_back();
    }
}

// The suffixes of the journals among a folder's entries.
std::vector<std::string> JournalsAmong(const std::vector<std::string> &entries)
{
    std::vector<std::string> journals;
    const size_t endSize = sizeof kJournalEnd - 1;
    for (const std::string &entry : entries) {
        if (entry.size() <= endSize + 1 || entry[0] != '.' ||
            entry.compare(entry.size() - endSize, endSize, kJournalEnd) != 0)
            continue;
        const std::string suffix = entry.substr(1, entry.size() - endSize - 1);
        if (TemporaryWriter(suffix) != 0)
            journals.push_back(suffix);
    }
    return journals;
}

void RemoveStaleIn(int dir, const std::string &folder, bool lockHeld)
{
    const std::vector<std::string> entries = EntryNames(dir);
    // First the sets whose publish a writer that is gone left part-way: each is completed, or put
    // back as it was, under the folder's lock. A set whose journal stays (its writer runs, the lock
    // is another writer's, or it cannot be read) keeps its temporaries too.
    const std::vector<std::string> journals = JournalsAmong(entries);
    std::vector<std::string> keptSets;
    const bool anyGone = std::any_of(journals.begin(), journals.end(),
                                     [](const std::string &suffix) { return GoneWriter(suffix) != 0; });
    if (anyGone && !lockHeld) {
        // A writer that holds the lock now recovers them itself before it publishes.
        const FolderLock lock = LockFolder(dir, 0);
        if (lock == FolderLock::Busy) {
            keptSets = journals;
        } else {
            RecoverSets(dir, folder, journals, keptSets);
            if (lock == FolderLock::Held)
                ::flock(dir, LOCK_UN);
        }
    } else if (anyGone) {
        RecoverSets(dir, folder, journals, keptSets);
    } else {
        keptSets = journals;
    }
    // Then the temporaries of writers that are gone, of any name.
    for (const std::string &entryName : entries) {
        // "." + name + ".tmp" + process id + "_" + number; the last ".tmp" starts the suffix,
        // which holds no other.
        const size_t marker = entryName.rfind(".tmp");
        if (entryName.empty() || entryName[0] != '.' || marker == std::string::npos || marker < 2)
            continue;
        const std::string suffix = entryName.substr(marker + 4);
        if (GoneWriter(suffix) == 0 || std::find(keptSets.begin(), keptSets.end(), suffix) != keptSets.end())
            continue;
        const std::string name = entryName.substr(1, marker - 1);
        // Non-blocking: something else under a temporary's name (a FIFO) must not hold the writer.
        const int fd = ::openat(dir, entryName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A writer the process check cannot see (another machine on a shared folder) still holds
        // the lock on its temporary file or folder.
        struct stat info;
        if (::fstat(fd, &info) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (S_ISREG(info.st_mode)) {
                ::unlinkat(dir, entryName.c_str(), 0);
            } else if (S_ISDIR(info.st_mode)) {
                // A file staged by its writer: only the file of that name is taken, so anything
                // else (never put there by a writer) keeps the folder.
                ::unlinkat(fd, name.c_str(), 0);
                ::unlinkat(dir, entryName.c_str(), AT_REMOVEDIR);
            }
        }
        ::close(fd);
    }
}

std::string NotAFolderKind(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::string();
    return S_ISREG(info.st_mode) ? "a file" : KindOfMode(info.st_mode);
}

void KeepOwnerAndMode(int fd, uid_t owner, gid_t group, mode_t mode)
{
    // Keep the file's group and mode, so that everyone who could write it still can. Its owner is
    // kept where the system allows it (root); otherwise the writer becomes the owner, as the mode
    // let it write the file.
    if (owner != ::geteuid() || group != ::getegid()) {
        if (::fchown(fd, owner, group) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), group);
    }
    ::fchmod(fd, mode & 07777);
}

} // namespace

bool ReplaceResultFile(const std::string &path, std::string_view bytes, std::string *error,
                       WriteFailure *failure)
{
    ResultSet set;
    return set.Add(path, bytes, error, failure) && set.Publish(error, nullptr, failure);
}

int OpenResultFolder(const std::string &folder, std::string *why)
{
    const std::string path = folder.empty() ? std::string(".") : NormalizePath(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    const int err = errno;
    const std::string kind = NotAFolderKind(path);
    if (!kind.empty()) {
        SetError(why, "'" + path + "' is " + kind + ", not a folder");
        errno = ENOTDIR;
    } else {
        SetError(why, "cannot open '" + path + "': " + ErrnoText(err));
        errno = err;
    }
    return -1;
}

bool MakeResultFolder(const std::string &parent, const std::string &sub, std::string *why)
{
    const std::string base = parent.empty() ? std::string(".") : NormalizePath(parent);
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return SetError(why, "cannot open '" + base + "': " + ErrnoText(errno));
    std::string path = base;
    const std::string levels = NormalizePath(sub);
    for (size_t start = 0; start <= levels.size();) {
        size_t slash = levels.find('/', start);
        if (slash == std::string::npos)
            slash = levels.size();
        const std::string level = levels.substr(start, slash - start);
        start = slash + 1;
        if (level.empty() || level == ".")
            continue;
        path = JoinPath(path, level, kSlashOnly);
        if (::mkdirat(dir, level.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(dir);
            return SetError(why, "cannot create '" + path + "': " + ErrnoText(err));
        }
        const int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        struct stat info;
        const bool seen = EntryInfo(dir, level, info);
        ::close(dir);
        if (next < 0) {
            if (seen && !S_ISDIR(info.st_mode))
                return SetError(why, "'" + path + "' is " +
                                         (S_ISREG(info.st_mode) ? std::string("a file")
                                                                : std::string(KindOfMode(info.st_mode))) +
                                         ", not a folder");
            return SetError(why, "cannot open '" + path + "': " + ErrnoText(err));
        }
        dir = next;
    }
    ::close(dir);
    return true;
}

void RemoveStaleTemporaries(const std::string &folder)
{
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    RemoveStaleIn(dir, folder.empty() ? std::string(".") : folder, false);
    ::close(dir);
}

ResultSet::~ResultSet()
{
    Discard();
}

bool ResultSet::Open(const std::string &path, std::string &name, std::string *error, WriteFailure *failure)
{
    const std::string folder = FolderOf(path, kSlashOnly);
    name = FileNameOf(path, kSlashOnly);
    if (m_dir >= 0) {
        if (folder == m_folder)
            return true;
        SetError(error, "ReplaceResultFile() : '" + path +
                            "' is not in the folder of the other files of its set, '" + m_folder + "'");
        SetFailure(failure, WriteFailure::InvalidPath);
        errno = EXDEV;
        return false;
    }
    m_suffix = std::to_string(::getpid()) + "_" + std::to_string(detail::NextTemporaryNumber());
    std::string why;
    m_dir = OpenResultFolder(folder, &why);
    if (m_dir < 0) {
        const int err = errno;
        // A folder that is not one (a link to one elsewhere, a file) is refused by name; one that
        // is missing or closed to us is a temporary that cannot be made.
        if (err == ENOTDIR)
            SetError(error, "ReplaceResultFile() : cannot write '" + path + "': " + why);
        else
            SetError(error, "ReplaceResultFile() : cannot create '" +
                                JoinPath(folder, TempName(name, m_suffix), kSlashOnly) +
                                "': " + ErrnoText(err));
        SetFailure(failure, WriteFailure::CannotCreate);
        Close();
        errno = err;
        return false;
    }
    m_folder = folder;
    RemoveStaleIn(m_dir, folder.empty() ? std::string(".") : folder, false);
    return true;
}

void ResultSet::Close()
{
    if (m_dir >= 0)
        ::close(m_dir);
    m_dir = -1;
    m_folder.clear();
    m_suffix.clear();
}

bool ResultSet::Stage(const std::string &given, const std::string_view *bytes, std::string *writerPath,
                      std::string *error, WriteFailure *failure)
{
    SetFailure(failure, WriteFailure::None);
    const std::string path = NormalizePath(given);
    if (path.empty() || path.back() == '/') {
        SetError(error, "ReplaceResultFile() : invalid file path '" + given + "'");
        SetFailure(failure, WriteFailure::InvalidPath);
        return false;
    }
    std::string name;
    if (!Open(path, name, error, failure))
        return false;
    const auto closeIfUnused = [this] {
        if (m_files.empty())
            Close();
    };
    const std::string temp = TempName(name, m_suffix);
    const std::string tempPath = JoinPath(m_folder, temp, kSlashOnly);
    struct stat info;
    // A link at the name is replaced as a name: what it points to does not count.
    const bool existed = EntryInfo(m_dir, name, info) && !S_ISLNK(info.st_mode);
    if (existed && S_ISDIR(info.st_mode)) {
        SetError(error, "ReplaceResultFile() : '" + path + "' is a folder");
        SetFailure(failure, WriteFailure::NotARegularFile);
        closeIfUnused();
        errno = EISDIR;
        return false;
    }
    if (existed && !ModeAllowsWriting(info)) {
        SetError(error, "ReplaceResultFile() : cannot open '" + path +
                            "' for writing: its mode or owner does not allow it");
        SetFailure(failure, WriteFailure::NotAllowed);
        closeIfUnused();
        errno = EACCES;
        return false;
    }
    Staged staged;
    staged.path = path;
    staged.name = name;
    staged.temp = temp;
    staged.byWriter = writerPath != nullptr;
    staged.existed = existed;
    if (existed) {
        staged.owner = info.st_uid;
        staged.group = info.st_gid;
        staged.mode = info.st_mode & 07777;
    }
    const auto fail = [&](const std::string &why, WriteFailure kind, int err) {
        SetError(error, "ReplaceResultFile() : " + why);
        SetFailure(failure, kind);
        closeIfUnused();
        errno = err;
        return false;
    };
    if (FailHere(ReplaceFailurePoint::Create))
        return fail("cannot create '" + tempPath + "': " + ErrnoText(EACCES), WriteFailure::CannotCreate,
                    EACCES);
    if (writerPath) {
        // A folder of this user's own, which nobody else can change, holding the file under its
        // own name (from which a writer may pick its format).
        if (::mkdirat(m_dir, temp.c_str(), 0700) != 0 || (staged.fd = OpenWriterFolder(m_dir, temp)) < 0) {
            const int err = errno;
            return fail("cannot create '" + tempPath + "': " + ErrnoText(err), WriteFailure::CannotCreate,
                        err);
        }
        // Held until the folder goes: the staged file is not stale while it is written.
        ::flock(staged.fd, LOCK_EX | LOCK_NB);
        const std::string throughFd = "/proc/self/fd/" + std::to_string(staged.fd);
        *writerPath = (::access(throughFd.c_str(), F_OK) == 0 ? throughFd : tempPath) + "/" + name;
        m_files.push_back(std::move(staged));
        return true;
    }
    const int fd = ::openat(m_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        return fail("cannot create '" + tempPath + "': " + ErrnoText(err), WriteFailure::CannotCreate, err);
    }
    // Held until the rename: the temporary file is not stale while its writer works on it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    const auto failWritten = [&](const std::string &what) {
        const int err = errno;
        ::unlinkat(m_dir, temp.c_str(), 0);
        ::close(fd);
        return fail(what + " '" + tempPath + "': " + ErrnoText(err), WriteFailureOf(err), err);
    };
    if (existed)
        KeepOwnerAndMode(fd, staged.owner, staged.group, staged.mode);
    if (!WriteBytes(fd, *bytes))
        return failWritten("cannot write");
    if (FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, true) : ::fsync(fd) != 0)
        return failWritten("cannot flush");
    staged.fd = fd;
    m_files.push_back(std::move(staged));
    return true;
}

bool ResultSet::Add(const std::string &path, std::string_view bytes, std::string *error,
                    WriteFailure *failure)
{
    return Stage(path, &bytes, nullptr, error, failure);
}

bool ResultSet::AddByWriter(const std::string &path, std::string &writerPath, std::string *error,
                            WriteFailure *failure)
{
    return Stage(path, nullptr, &writerPath, error, failure);
}

void ResultSet::Discard()
{
    for (Staged &file : m_files) {
        if (m_dir >= 0)
            RemoveTemporary(m_dir, file.name, file.temp, file.byWriter ? file.fd : -1);
        if (file.fd >= 0)
            ::close(file.fd);
    }
    m_files.clear();
    Close();
}

bool ResultSet::Publish(std::string *error, std::string *failedPath, WriteFailure *failure)
{
    SetFailure(failure, WriteFailure::None);
    if (m_files.empty()) {
        Close();
        return true;
    }
    const auto fail = [&](const Staged &file, const std::string &why, WriteFailure kind, int err) {
        SetError(error, "ReplaceResultFile() : " + why);
        SetFailure(failure, kind);
        if (failedPath)
            *failedPath = file.path;
        Discard();
        errno = err;
        return false;
    };
    const auto stagedPath = [this](const Staged &file) {
        return JoinPath(m_folder, file.temp, kSlashOnly) + (file.byWriter ? "/" + file.name : std::string());
    };
    // A file its writer filled is flushed to disk and takes the earlier file's group and mode. Each
    // new file's identity goes into the journal.
    for (Staged &file : m_files) {
        struct stat info;
        if (!file.byWriter) {
            if (::fstat(file.fd, &info) == 0) {
                file.device = static_cast<uint64_t>(info.st_dev);
                file.inode = static_cast<uint64_t>(info.st_ino);
            }
            continue;
        }
        const int fd = ::openat(file.fd, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int err = fd < 0 ? errno : EINVAL;
            if (fd >= 0)
                ::close(fd);
            return fail(file, "cannot open '" + stagedPath(file) + "': " + ErrnoText(err),
                        WriteFailure::CannotWrite, err);
        }
        file.device = static_cast<uint64_t>(info.st_dev);
        file.inode = static_cast<uint64_t>(info.st_ino);
        const bool flushed = FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, false) : ::fsync(fd) == 0;
        const int err = errno;
        if (flushed && file.existed)
            KeepOwnerAndMode(fd, file.owner, file.group, file.mode);
        ::close(fd);
        if (!flushed)
            return fail(file, "cannot flush '" + stagedPath(file) + "': " + ErrnoText(err),
                        WriteFailureOf(err), err);
    }
    // Writers of this folder take turns from here on: the lock goes with the folder's descriptor
    // (Close). Sets that writers which are gone left half are finished first.
    const uint32_t waitMs = g_lockWaitMs.load();
    if (LockFolder(m_dir, waitMs) == FolderLock::Busy) {
        const std::string holders = LockHolders(m_dir);
        return fail(m_files.front(),
                    "the result folder '" + (m_folder.empty() ? std::string(".") : m_folder) +
                        "' is in use by another writer" + holders + "; gave up after " + Seconds(waitMs),
                    WriteFailure::FolderBusy, EWOULDBLOCK);
    }
    RemoveStaleIn(m_dir, m_folder.empty() ? std::string(".") : m_folder, true);

    if (m_files.size() == 1) {
        // One file needs no journal: its rename is whole or not done.
        const Staged &file = m_files.front();
        Step();
        const bool published = FailHere(ReplaceFailurePoint::Rename)
                                   ? (errno = EIO, false)
                                   : PutInPlace(m_dir, file.name, file.temp);
        const int err = errno;
        if (!published)
            return fail(file,
                        "cannot rename '" + stagedPath(file) + "' to '" + file.path + "': " + ErrnoText(err),
                        WriteFailure::CannotRename, err);
        RemoveTemporary(m_dir, file.name, file.temp, file.byWriter ? file.fd : -1);
        SyncFolder(m_dir);
        for (Staged &staged : m_files)
            ::close(staged.fd);
        m_files.clear();
        Close();
        return true;
    }

    // A set of several files is published under a journal that names each file's new and earlier
    // file, so that a run killed part-way is completed or put back by the next one
    // (RemoveStaleTemporaries).
    std::vector<JournalFile> files;
    for (const Staged &file : m_files) {
        JournalFile entry;
        entry.name = file.name;
        entry.device = file.device;
        entry.inode = file.inode;
        struct stat info;
        if (EntryInfo(m_dir, file.name, info) && !S_ISDIR(info.st_mode)) {
            entry.hadEarlier = true;
            entry.earlierDevice = static_cast<uint64_t>(info.st_dev);
            entry.earlierInode = static_cast<uint64_t>(info.st_ino);
        }
        files.push_back(std::move(entry));
    }
    const std::string journalName = JournalName(m_suffix);
    const std::string text = JournalText(files);
    Step();
    const int journal =
        text.size() > kMaxJournalBytes
            ? (errno = E2BIG, -1)
            : ::openat(m_dir, journalName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = journal >= 0;
    if (written) {
        // Held while the set is published: a set whose writer works on it is not stale, also for a
        // writer on another machine where the folder's lock does not reach.
        ::flock(journal, LOCK_EX | LOCK_NB);
        Step();
        written = WriteAll(journal, text.data(), text.size()) && ::fsync(journal) == 0 && ::fsync(m_dir) == 0;
    }
    if (!written) {
        const int err = errno;
        if (journal >= 0) {
            ::unlinkat(m_dir, journalName.c_str(), 0);
            ::close(journal);
        }
        return fail(m_files.front(),
                    "cannot create '" + JoinPath(m_folder, journalName, kSlashOnly) + "': " + ErrnoText(err),
                    WriteFailureOf(err) == WriteFailure::NoSpace ? WriteFailure::NoSpace
                                                                 : WriteFailure::CannotCreate,
                    err);
    }
    size_t failed = 0;
    int err = 0;
    const bool published = CompleteSet(m_dir, files, m_suffix, failed, err);
    if (!published) {
        MarkPuttingBack(journal, m_dir);
        PutSetBack(m_dir, files, m_suffix, m_folder.empty() ? std::string(".") : m_folder);
    }
    ::close(journal);
    if (!published) {
        const Staged &file = m_files[failed];
        return fail(file,
                    "cannot rename '" + stagedPath(file) + "' to '" + file.path + "': " + ErrnoText(err),
                    WriteFailure::CannotRename, err);
    }
    for (Staged &file : m_files)
        ::close(file.fd);
    m_files.clear();
    Close();
    return true;
}

void KillPublishingAt(unsigned step)
{
    g_steps.store(0);
    g_killPublishingAt.store(step);
}

void SetPublishingHook(std::function<void(unsigned step)> hook)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_steps.store(0);
    g_hook = std::move(hook);
}

void SetResultSetNotes(std::function<void(const std::string &note)> sink)
{
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_notes = std::move(sink);
    g_noted.clear();
}

void SetResultFolderLockWait(uint32_t ms)
{
    g_lockWaitMs.store(ms);
}

void SimulateFileSystemWithoutLinks(bool on)
{
    g_withoutLinks.store(on);
}

} // namespace platform
