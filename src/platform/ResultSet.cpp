#include "platform/ResultSet.h"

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

namespace platform {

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

// The names a result set uses in its folder, each ending in the set's suffix: the new file's
// temporary, the earlier file kept aside while the set is published, a second name of the new
// file on its way to its name, and the set's journal.
std::string TempName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".tmp" + suffix;
}

std::string KeptName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".was" + suffix;
}

std::string PutName(const std::string &name, const std::string &suffix)
{
    return "." + name + ".put" + suffix;
}

constexpr const char kJournalEnd[] = ".publishing";

std::string JournalName(const std::string &suffix)
{
    return "." + suffix + kJournalEnd;
}

// The lock file of a file staged by its writer, inside the writer's own folder beside that file.
std::string WriterLockName(const std::string &name)
{
    return "." + name + ".lock";
}

bool EntryInfo(int dir, const std::string &name, struct stat &info)
{
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// Moves (or, with link, links) the new file of name from its temporary to target; false with errno
// set. A link never replaces what is at target.
bool MoveStaged(int dir, const std::string &name, const std::string &temp, const std::string &target,
                bool link)
{
    struct stat info;
    if (!EntryInfo(dir, temp, info))
        return false;
    if (!S_ISDIR(info.st_mode))
        return link ? ::linkat(dir, temp.c_str(), dir, target.c_str(), 0) == 0
                    : ::renameat(dir, temp.c_str(), dir, target.c_str()) == 0;
    const int folder = OpenWriterFolder(dir, temp);
    if (folder < 0)
        return false;
    const bool moved = link ? ::linkat(folder, name.c_str(), dir, target.c_str(), 0) == 0
                            : ::renameat(folder, name.c_str(), dir, target.c_str()) == 0;
    const int err = errno;
    ::close(folder);
    errno = err;
    return moved;
}

// Renames the new file of name from its temporary onto name; false with errno set.
bool PutInPlace(int dir, const std::string &name, const std::string &temp)
{
    return MoveStaged(dir, name, temp, name, false);
}

// Removes the temporary of name: a file, or a writer's folder with the file and its lock in it.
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
        for (const std::string &inside : {name, WriterLockName(name)}) {
            if (EntryInfo(folder, inside, info)) {
                Step();
                ::unlinkat(folder, inside.c_str(), 0);
            }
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

bool NoSpaceError(int err)
{
    return err == ENOSPC || err == EDQUOT;
}

// What a file is, in a way that survives the reuse of its inode number: its device and inode and
// its birth time, or where the file system gives none its inode generation. A claim on a file by an
// identity without either cannot be proven: nothing is replaced or removed by it. The earlier
// version's journals recorded only device and inode: their claims are taken as the earlier
// version took them, except that a file born after its journal can be none of its set's.
struct Identity
{
    uint64_t device = 0;
    uint64_t inode = 0;
    char proof = '-'; // 'b' birth time (a s, b ns), 'g' generation (a), '-' none; earlier version:
                      // 't' (device and inode) or 'n' (born no later than a s, b ns)
    uint64_t a = 0;
    uint64_t b = 0;
};

bool StatxAt(int dir, const char *name, int flags, struct statx &info)
{
    return ::statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) == 0;
}

bool Generation(int fd, uint64_t &generation)
{
    int value = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &value) != 0)
        return false;
    generation = static_cast<uint32_t>(value);
    return true;
}

// The identity of a file from statx's record of it; fd (when given, else opened through dir and
// name) gives the generation where there is no birth time.
Identity IdentityFrom(const struct statx &info, int fd, int dir, const std::string &name)
{
    Identity id;
    id.device = static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
    id.inode = info.stx_ino;
    if ((info.stx_mask & STATX_BTIME) != 0) {
        id.proof = 'b';
        id.a = static_cast<uint64_t>(info.stx_btime.tv_sec);
        id.b = info.stx_btime.tv_nsec;
        return id;
    }
    if (!S_ISREG(info.stx_mode))
        return id;
    const int opened =
        fd >= 0 ? fd : ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened >= 0 && Generation(opened, id.a))
        id.proof = 'g';
    if (opened >= 0 && opened != fd)
        ::close(opened);
    return id;
}

Identity IdentityOfOpen(int fd)
{
    struct statx info;
    return StatxAt(fd, "", AT_EMPTY_PATH, info) ? IdentityFrom(info, fd, -1, std::string()) : Identity();
}

Identity IdentityAt(int dir, const std::string &name)
{
    struct statx info;
    return StatxAt(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, info) ? IdentityFrom(info, -1, dir, name)
                                                                 : Identity();
}

bool Is(const struct stat &info, const Identity &id)
{
    return static_cast<uint64_t>(info.st_dev) == id.device && static_cast<uint64_t>(info.st_ino) == id.inode;
}

enum class Match
{
    No,
    Yes,
    Unknown, // the same device and inode, but whether it is the same file cannot be proven
};

// Whether name in dir holds the file of the recorded identity.
Match MatchAt(int dir, const std::string &name, const Identity &recorded)
{
    struct statx info;
    if (!StatxAt(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, info) ||
        static_cast<uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)) != recorded.device ||
        info.stx_ino != recorded.inode)
        return Match::No;
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    const uint64_t seconds = static_cast<uint64_t>(info.stx_btime.tv_sec),
                   nanoseconds = info.stx_btime.tv_nsec;
    switch (recorded.proof) {
    case 'b':
        return !born                                                ? Match::Unknown
               : seconds == recorded.a && nanoseconds == recorded.b ? Match::Yes
                                                                    : Match::No;
    case 'g': {
        const Identity now = IdentityFrom(info, -1, dir, name);
        return now.proof != 'g' ? Match::Unknown : now.a == recorded.a ? Match::Yes : Match::No;
    }
    case 't':
        return Match::Yes;
    case 'n':
        return !born || seconds < recorded.a || (seconds == recorded.a && nanoseconds <= recorded.b)
                   ? Match::Yes
                   : Match::No;
    default:
        return Match::Unknown;
    }
}

std::string ProofText(const Identity &id)
{
    switch (id.proof) {
    case 'b':
        return "b" + std::to_string(id.a) + "." + std::to_string(id.b);
    case 'g':
        return "g" + std::to_string(id.a);
    default:
        return "-";
    }
}

// One file of a set as its journal names it: its name, the identity of its new file, and the
// identity of the earlier file at its name when the set was published (none for a new name).
struct JournalFile
{
    std::string name;
    Identity now;
    bool hadEarlier = false;
    Identity earlier;
};

// The journal: a header, the direction (F going forward, B being put back) at a fixed place, one
// line per file and an end line, so that a journal cut short by a kill while it was written is
// told from a whole one. Names are escaped (%, line feed). The earlier version wrote "set 2"
// journals without the proofs of identity, and before that only the names, each ended by a NUL byte.
//
//   vantelis result set 3
//   direction F
//   file <device> <inode> <proof> <earlier device>:<earlier inode>:<earlier proof>|- <name>
//   end
constexpr const char kJournalHeader[] = "vantelis result set 3\n";
constexpr const char kEarlierJournalHeader[] = "vantelis result set 2\n";
static_assert(sizeof kJournalHeader == sizeof kEarlierJournalHeader);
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

std::string IdentityText(const Identity &id, char between)
{
    return std::to_string(id.device) + between + std::to_string(id.inode) + between + ProofText(id);
}

std::string JournalText(const std::vector<JournalFile> &files)
{
    std::string text = std::string(kJournalHeader) + kDirectionLine + "F\n";
    for (const JournalFile &file : files) {
        text += "file " + IdentityText(file.now, ' ') + " ";
        text += file.hadEarlier ? IdentityText(file.earlier, ':') : std::string("-");
        text += " " + EscapeName(file.name) + "\n";
    }
    return text + kJournalClose;
}

struct Journal
{
    enum class Kind
    {
        Current,       // a whole journal of this version or of the earlier one ("set 2")
        CutShort,      // cut short while it was written: no file was moved yet
        EarlierFormat, // names only
        Unknown,       // none of ours
    };
    Kind kind = Kind::Unknown;
    bool earlierVersion = false; // "set 2": identities without proofs
    bool puttingBack = false;
    std::vector<JournalFile> files;
    std::vector<std::string> names; // the earlier format's
};

bool ParseProof(const std::string &text, Identity &id)
{
    if (text == "-") {
        id.proof = '-';
        return true;
    }
    if (text.size() < 2)
        return false;
    id.proof = text[0];
    if (text[0] == 'g')
        return ParseNumber(text.substr(1), id.a) && id.a <= UINT32_MAX;
    const size_t dot = text.find('.');
    return text[0] == 'b' && dot != std::string::npos && ParseNumber(text.substr(1, dot - 1), id.a) &&
           ParseNumber(text.substr(dot + 1), id.b) && id.b < 1000000000;
}

// "<device><between><inode>", and with proof "<between><proof>".
bool ParseIdentity(const std::vector<std::string> &fields, bool proof, Identity &id)
{
    if (fields.size() != (proof ? 3u : 2u) || !ParseNumber(fields[0], id.device) ||
        !ParseNumber(fields[1], id.inode))
        return false;
    id.proof = 't';
    return !proof || ParseProof(fields[2], id);
}

std::vector<std::string> Split(const std::string &text, char between)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, between);)
        parts.push_back(part);
    return parts;
}

Journal ParseJournal(const std::string &bytes)
{
    Journal journal;
    const std::string header = kJournalHeader, earlierHeader = kEarlierJournalHeader;
    if (bytes.empty()) {
        journal.kind = Journal::Kind::CutShort; // made, and killed before a byte was written
        return journal;
    }
    const size_t common = std::min(bytes.size(), header.size());
    const bool ours = bytes.compare(0, common, header, 0, common) == 0;
    const bool earlier = bytes.compare(0, common, earlierHeader, 0, common) == 0;
    if (ours || earlier) {
        // Ours, whole or cut short.
        journal.kind = Journal::Kind::CutShort;
        journal.earlierVersion = !ours;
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
            std::string word, device, inode, proof, earlierText;
            bool ok = static_cast<bool>(fields >> word >> device >> inode) && word == "file";
            if (ok && ours)
                ok = static_cast<bool>(fields >> proof);
            ok = ok && static_cast<bool>(fields >> earlierText) && fields.get() == ' ';
            std::string escaped;
            std::getline(fields, escaped);
            ok = ok &&
                 ParseIdentity(ours ? std::vector<std::string>{device, inode, proof}
                                    : std::vector<std::string>{device, inode},
                               ours, file.now) &&
                 UnescapeName(escaped, file.name) && ValidName(file.name);
            if (ok && earlierText != "-") {
                file.hadEarlier = true;
                ok = ParseIdentity(Split(earlierText, ':'), ours, file.earlier) &&
                     (file.earlier.device != file.now.device || file.earlier.inode != file.now.inode);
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
    // The earlier version's first form: names, each ended by a NUL byte.
    if (bytes.back() != '\0')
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

// Where a file of a set stands. While its journal is there the set keeps a second name of each new
// file (its temporary) and, once any name has changed, of each earlier file (kept aside), so that
// what a name holds is told by comparing it with them: two names of one file, both there, cannot
// be another file's. Where a temporary or a kept file is gone (a file system that cannot link, or
// the earlier version), the journal's identity tells it, where it can be proven.
struct FileState
{
    bool named = false; // something stands at the name
    struct stat atName = {};
    bool folderAtName = false;
    bool staged = false;      // the set's new file waits in its temporary
    bool kept = false;        // the earlier file is kept aside
    bool keptForeign = false; // something else stands at the kept name
    Match isNew = Match::No;
    Match isEarlier = Match::No;
};

FileState Examine(int dir, const JournalFile &file, const std::string &suffix)
{
    FileState state;
    struct stat staged, kept;
    state.staged = StagedInfo(dir, file.name, TempName(file.name, suffix), staged) && Is(staged, file.now);
    if (EntryInfo(dir, KeptName(file.name, suffix), kept)) {
        state.kept = file.hadEarlier && Is(kept, file.earlier) && !S_ISDIR(kept.st_mode);
        state.keptForeign = !state.kept;
    }
    state.named = EntryInfo(dir, file.name, state.atName);
    if (!state.named)
        return state;
    state.folderAtName = S_ISDIR(state.atName.st_mode);
    if (state.folderAtName)
        return state;
    state.isNew = state.staged ? (SameFile(state.atName, staged) ? Match::Yes : Match::No)
                               : MatchAt(dir, file.name, file.now);
    if (state.isNew == Match::Yes || !file.hadEarlier)
        return state;
    state.isEarlier = state.kept ? (SameFile(state.atName, kept) ? Match::Yes : Match::No)
                                 : MatchAt(dir, file.name, file.earlier);
    return state;
}

// Why a set could not be put in place: the file (its index) and the step that failed.
struct StepFailure
{
    size_t index = 0;
    int err = 0;
    bool keeping = false; // keeping its earlier file aside, else putting the new file in place
};

// Puts every file of the set in place. Where links can be made, every earlier file is first kept
// aside under a second name, then each new file gets a second name that is renamed over its
// name, so that the set's temporaries and kept files keep naming both until the journal goes;
// elsewhere each earlier file is renamed aside right before its new file is renamed in. A name is
// only ever replaced when it holds the journal's earlier file, nothing, or a folder (whose rename
// fails). False, with failed, when a file cannot be put in place; nothing is removed then.
bool CompleteSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                 StepFailure &failed)
{
    const auto stop = [&](size_t i, int why, bool keeping) {
        failed.index = i;
        failed.err = why;
        failed.keeping = keeping;
        return false;
    };
    bool withLinks = !g_withoutLinks.load();
    std::vector<FileState> states;
    for (size_t i = 0; i < files.size(); ++i) {
        states.push_back(Examine(dir, files[i], suffix));
        const FileState &state = states.back();
        if (state.isNew == Match::Yes)
            continue;
        if (!state.staged)
            return stop(i, ENOENT, false); // the new file is gone: it cannot be put in place
        // Anything at the name but the earlier file (put there since the set was begun) is not the
        // set's to replace.
        if (state.keptForeign || (state.named && !state.folderAtName && state.isEarlier != Match::Yes))
            return stop(i, EEXIST, false);
        if (!withLinks || !state.named || state.folderAtName || state.kept)
            continue;
        Step();
        if (::linkat(dir, files[i].name.c_str(), dir, KeptName(files[i].name, suffix).c_str(), 0) == 0) {
            states.back().kept = true;
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK ||
                   errno == EXDEV) {
            withLinks = false; // a file system that cannot link: each earlier file is renamed aside
        } else {
            return stop(i, errno, true);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const JournalFile &file = files[i];
        const FileState &state = states[i];
        if (state.isNew == Match::Yes)
            continue;
        const std::string temp = TempName(file.name, suffix);
        if (state.folderAtName)
            return stop(i, EISDIR, false);
        if (state.named && !state.kept) {
            Step();
            if (::renameat(dir, file.name.c_str(), dir, KeptName(file.name, suffix).c_str()) != 0)
                return stop(i, errno, true);
        }
        Step();
        if (FailHere(ReplaceFailurePoint::Rename))
            return stop(i, EIO, false);
        const std::string put = PutName(file.name, suffix);
        struct stat left;
        if (withLinks && EntryInfo(dir, put, left))
            ::unlinkat(dir, put.c_str(), 0); // a kill's: the second name made, not yet renamed
        const bool placed = !withLinks ? PutInPlace(dir, file.name, temp)
                            : !(state.named && state.kept)
                                ? MoveStaged(dir, file.name, temp, file.name, true)
                                : MoveStaged(dir, file.name, temp, put, true) &&
                                      (Step(), ::renameat(dir, put.c_str(), dir, file.name.c_str()) == 0);
        if (!placed)
            return stop(i, errno, false);
    }
    SyncFolder(dir);
    return true;
}

// Once every name of the set holds its new file, or its earlier one again: the journal goes first,
// then the set's temporaries, kept files and second names (what a kill leaves of them here has no
// journal any more, and the next write in the folder removes it).
void FinishSet(int dir, const std::vector<JournalFile> &files, const std::string &suffix)
{
    Step();
    ::unlinkat(dir, JournalName(suffix).c_str(), 0);
    SyncFolder(dir);
    for (const JournalFile &file : files) {
        struct stat info;
        for (const std::string &leftover : {KeptName(file.name, suffix), PutName(file.name, suffix)}) {
            if (EntryInfo(dir, leftover, info) && !S_ISDIR(info.st_mode)) {
                Step();
                ::unlinkat(dir, leftover.c_str(), 0);
            }
        }
        RemoveTemporary(dir, file.name, TempName(file.name, suffix));
    }
    SyncFolder(dir);
}

// Puts the earlier files of the set back where its new files stand: each one kept aside returns to
// its name, and a name that holds the set's new file without an earlier one is freed. A name that
// holds neither (a file written after the set was begun, by a writer that did not take turns with
// it) is left as it is, and the earlier file kept for it goes: it was replaced since. Then the
// journal and the set's own files go. False (the journal stays, and a note says why) when which
// names hold the set's new files cannot be told.
bool PutSetBack(int dir, const std::vector<JournalFile> &files, const std::string &suffix,
                const std::string &folder)
{
    std::vector<FileState> states;
    for (const JournalFile &file : files) {
        states.push_back(Examine(dir, file, suffix));
        if (states.back().keptForeign) {
            Note("ResultSet - '" + JoinPath(folder, KeptName(file.name, suffix), kSlashOnly) +
                 "' is not the earlier file its journal names; its result set is left as it is");
            return false;
        }
        if (states.back().isNew == Match::Unknown) {
            Note("ResultSet - the result set of '" + JoinPath(folder, JournalName(suffix), kSlashOnly) +
                 "' is left as it is: whether '" + file.name +
                 "' holds its new file cannot be told on this file system");
            return false;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const JournalFile &file = files[i];
        const FileState &state = states[i];
        const std::string kept = KeptName(file.name, suffix);
        if (state.isNew == Match::Yes || !state.named) {
            if (state.kept) {
                Step();
                ::renameat(dir, kept.c_str(), dir, file.name.c_str());
            } else if (state.named && !file.hadEarlier) {
                Step();
                ::unlinkat(dir, file.name.c_str(), 0);
            } else if (state.named) {
                Note("ResultSet - the earlier file of '" + JoinPath(folder, file.name, kSlashOnly) +
                     "' is gone from beside its result set; the new file stays");
            }
        } else if (state.kept && (state.folderAtName || state.isEarlier == Match::No)) {
            Note("ResultSet - '" + JoinPath(folder, file.name, kSlashOnly) +
                 "' holds what was put there after the result set of '" + JournalName(suffix) +
                 "' was begun; it stays, and that set's earlier file of that name goes");
        }
    }
    SyncFolder(dir);
    FinishSet(dir, files, suffix);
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

// The writers' lock of a result folder: a hidden file in it that only the folder's writers may
// open, locked for writing (platform/WriteLock.h) while a set is published or recovered.
constexpr const char *kWritersLock = kResultFolderLockName;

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

// Why writers of a folder cannot take turns there, once in a process.
void NoteNoTurns(const std::string &folder, const std::string &why)
{
    Note("ResultSet - writers of '" + folder + "' do not take turns: " + why +
         "; two writers at once may interleave their result sets");
}

// The writers' turn: Held (lockFd holds the lock), Busy (another writer held it for the whole
// wait, lockFd names the file), or None where no lock can be taken here (noted): a folder others
// may write, a lock file that cannot be made or opened, or is unsafe (a link, no file, open to
// others), a file system without such locks.
enum class Turn
{
    Held,
    Busy,
    None,
};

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

// Completes or puts back the sets whose writer is gone, whose journals are listed in journals
// ("<suffix>" each); the caller holds the folder's lock. The suffixes of the sets whose journal

// Whether the journal of suffix is in the folder.
bool JournalThere(int dir, const std::string &suffix)
{
    struct stat info;
    return EntryInfo(dir, JournalName(suffix), info);
}

// Completes or puts back the set of a journal whose writer is gone, open as fd (locked, or of the
// earlier version checked by its rules). True when the set is finished and its journal gone.
bool RecoverSet(int dir, const std::string &folder, const std::string &suffix, int fd,
                const WritersAccess &access)
{
    const std::string journalPath = JoinPath(folder, JournalName(suffix), kSlashOnly);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    std::string bytes;
    if (info.st_size > static_cast<off_t>(kMaxJournalBytes)) {
        Note("ResultSet - '" + journalPath + "' is left as it is: it holds " + std::to_string(info.st_size) +
             " bytes, more than any result set's journal");
        return false;
    }
    if (!ReadAllFrom(fd, bytes, 0, kMaxJournalBytes)) {
        Note("ResultSet - '" + journalPath + "' is left as it is: it cannot be read (" + ErrnoText(errno) +
             ")");
        return false;
    }
    Journal journal = ParseJournal(bytes);
    // In a folder others may write, another user may lay out what looks like a half-published set:
    // their files are never put in place on anyone's behalf. Elsewhere only the folder's writers
    // can have made them.
    const bool onlyOwn = KindOfSuffix(suffix) == SuffixKind::Earlier || access.othersMayWrite;
    switch (journal.kind) {
    case Journal::Kind::Current: {
        std::vector<std::string> names;
        const Identity self = IdentityOfOpen(fd);
        for (JournalFile &file : journal.files) {
            names.push_back(file.name);
            if (journal.earlierVersion) {
                // No file born after the journal is one of its set.
                for (Identity *id : {&file.now, &file.earlier}) {
                    id->proof = self.proof == 'b' ? 'n' : 't';
                    id->a = self.a;
                    id->b = self.b;
                }
            }
        }
        if (onlyOwn && !OwnSet(dir, names, suffix))
            return false;
        bool anyNew = false;
        for (const JournalFile &file : journal.files) {
            const Match isNew = Examine(dir, file, suffix).isNew;
            if (isNew == Match::Unknown)
                return PutSetBack(dir, journal.files, suffix, folder); // only notes why it stays
            anyNew = anyNew || isNew == Match::Yes;
        }
        // A set none of whose new files is in place yet is dropped; one begun is completed when it
        // can be.
        StepFailure failed;
        if (!journal.puttingBack && anyNew && CompleteSet(dir, journal.files, suffix, failed)) {
            FinishSet(dir, journal.files, suffix);
            return true;
        }
        if (!journal.puttingBack)
            MarkPuttingBack(fd, dir);
        return PutSetBack(dir, journal.files, suffix, folder);
    }
    case Journal::Kind::CutShort:
        // Killed while its journal was written: no file of the set was moved yet.
        Step();
        return ::unlinkat(dir, JournalName(suffix).c_str(), 0) == 0;
    case Journal::Kind::EarlierFormat:
        return OwnSet(dir, journal.names, suffix) &&
               PutEarlierFormatSetBack(dir, journal.names, suffix, folder, JournalName(suffix));
    case Journal::Kind::Unknown:
        Note("ResultSet - '" + journalPath + "' is left as it is: it is no result set's journal");
        break;
    }
    return false;
}

// Completes or puts back the sets whose writer is gone, whose journals are listed in journals
// ("<suffix>" each); the caller holds the folder's lock where there is one. The suffixes of the sets
// whose journal stays are left in kept. A journal this user may not open is another user's, in a
// folder others may write: it is theirs to finish, and it can hold back none of this user's results
// (a name written since is never taken back by it).
void RecoverSets(int dir, const std::string &folder, const std::vector<std::string> &journals,
                 std::vector<std::string> &kept)
{
    struct stat folderInfo;
    if (::fstat(dir, &folderInfo) != 0)
        return;
    const WritersAccess access = detail::WritersOf(folderInfo);
    for (const std::string &suffix : journals) {
        kept.push_back(suffix);
        const bool earlier = KindOfSuffix(suffix) == SuffixKind::Earlier;
        if (earlier && GoneWriter(suffix) == 0)
            continue;
        const std::string journalName = JournalName(suffix);
        const ClosingFd fd(::openat(dir, journalName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (earlier) {
            // The earlier version's writer held an flock on its journal; another user's set in a
            // shared folder was theirs to finish.
            if (info.st_uid != ::geteuid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                continue;
        } else {
            // Its writer holds the lock for the whole publish: a lock nobody holds is a writer
            // gone, however it ended and wherever it ran.
            const WriteLockResult locked = TryWriteLock(fd.get());
            if (locked == WriteLockResult::Failed)
                Note("ResultSet - '" + JoinPath(folder, journalName, kSlashOnly) +
                     "' is left as it is: whether its writer is gone cannot be told, as its lock cannot be "
                     "taken (" +
                     ErrnoText(errno) + ")");
            if (locked != WriteLockResult::Locked || !NamesFile(dir, journalName, fd.get()))
                continue;
        }
        if (RecoverSet(dir, folder, suffix, fd.get(), access))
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
        if (KindOfSuffix(suffix) != SuffixKind::None)
            journals.push_back(suffix);
    }
    return journals;
}

// "." + name + marker + suffix: the name and the suffix, when entry is of that form with a suffix of
// ours (the last marker starts the suffix, which holds none).
bool SplitHidden(const std::string &entry, const char *marker, std::string &name, std::string &suffix)
{
    const size_t at = entry.rfind(marker);
    if (entry.empty() || entry[0] != '.' || at == std::string::npos || at < 2)
        return false;
    name = entry.substr(1, at - 1);
    suffix = entry.substr(at + std::strlen(marker));
    return KindOfSuffix(suffix) != SuffixKind::None;
}

// Removes a temporary of this version (entry, the new file of name) whose writer is gone: only while
// this process holds its lock itself, the name still naming what it locked, and no journal of its
// set is there (a set whose journal stays keeps its temporaries).
void RemoveIfUnlocked(int dir, const std::string &entry, const std::string &name, const std::string &suffix)
{
    struct stat info;
    if (!EntryInfo(dir, entry, info))
        return;
    if (S_ISREG(info.st_mode)) {
        const ClosingFd fd(::openat(dir, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A writer that marks its temporary with an flock (the earlier version's way) keeps it too.
        if (fd.get() < 0 || TryWriteLock(fd.get()) != WriteLockResult::Locked ||
            (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
            !NamesFile(dir, entry, fd.get()) || JournalThere(dir, suffix))
            return;
        ::unlinkat(dir, entry.c_str(), 0);
        return;
    }
    if (!S_ISDIR(info.st_mode))
        return;
    // A file staged by its writer: its lock file is in the folder beside it (made here, if the
    // writer was gone before it made it).
    const ClosingFd folder(OpenWriterFolder(dir, entry));
    if (folder.get() < 0)
        return;
    const std::string lockName = WriterLockName(name);
    const ClosingFd lock(::openat(folder.get(), lockName.c_str(),
                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (lock.get() < 0 || TryWriteLock(lock.get()) != WriteLockResult::Locked ||
        !NamesFile(dir, entry, folder.get()) || !NamesFile(folder.get(), lockName, lock.get()) ||
        JournalThere(dir, suffix))
        return;
    // Only the file of that name and its lock are taken, so anything else (never put there by a
    // writer) keeps the folder.
    ::unlinkat(folder.get(), name.c_str(), 0);
    ::unlinkat(folder.get(), lockName.c_str(), 0);
    ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
}

// Removes a temporary of the earlier version by its rules: its writer's process has ended and
// nobody holds an flock on it.
void RemoveEarlierIfGone(int dir, const std::string &entry, const std::string &name,
                         const std::string &suffix)
{
    if (GoneWriter(suffix) == 0)
        return;
    // Non-blocking: something else under a temporary's name (a FIFO) must not hold the writer. A
    // file is opened for writing, so that its exclusive lock is one a network file system grants; a
    // writer's folder cannot be (where its lock is refused, the folder stays).
    int opened = ::openat(dir, entry.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0 && errno == EISDIR)
        opened = ::openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const ClosingFd fd(opened);
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    if (S_ISREG(info.st_mode)) {
        ::unlinkat(dir, entry.c_str(), 0);
    } else if (S_ISDIR(info.st_mode)) {
        ::unlinkat(fd.get(), name.c_str(), 0);
        ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
    }
}

void RemoveStaleIn(int dir, const std::string &folder, bool lockHeld)
{
    const std::vector<std::string> entries = EntryNames(dir);
    // First the sets whose publish a writer that is gone left part-way: each is completed, or put
    // back as it was, under the folder's lock. A set whose journal stays (its writer works on it,
    // the lock is another writer's, or it cannot be read) keeps its temporaries too.
    const std::vector<std::string> journals = JournalsAmong(entries);
    std::vector<std::string> keptSets;
    const bool anyToRecover = std::any_of(journals.begin(), journals.end(), [](const std::string &suffix) {
        return KindOfSuffix(suffix) == SuffixKind::Current || GoneWriter(suffix) != 0;
    });
    if (anyToRecover && !lockHeld) {
        // A writer that holds the lock now recovers them itself before it publishes.
        int lockFd = -1;
        if (TakeTurn(dir, folder, 0, false, lockFd) == Turn::Busy)
            keptSets = journals;
        else
            RecoverSets(dir, folder, journals, keptSets);
        if (lockFd >= 0)
            ::close(lockFd);
    } else if (anyToRecover) {
        RecoverSets(dir, folder, journals, keptSets);
    } else {
        keptSets = journals;
    }
    const auto keptSet = [&keptSets](const std::string &suffix) {
        return std::find(keptSets.begin(), keptSets.end(), suffix) != keptSets.end();
    };
    // Then the temporaries of writers that are gone, of any name, and what a finished set's clean-up
    // left when it was killed (kept files and second names whose journal is gone).
    for (const std::string &entry : entries) {
        std::string name, suffix;
        if (SplitHidden(entry, ".tmp", name, suffix) && !keptSet(suffix)) {
            if (KindOfSuffix(suffix) == SuffixKind::Current)
                RemoveIfUnlocked(dir, entry, name, suffix);
            else
                RemoveEarlierIfGone(dir, entry, name, suffix);
        } else if ((SplitHidden(entry, ".was", name, suffix) || SplitHidden(entry, ".put", name, suffix)) &&
                   !keptSet(suffix) && !JournalThere(dir, suffix)) {
            struct stat info;
            if (EntryInfo(dir, entry, info) && !S_ISDIR(info.st_mode)) {
                Step();
                ::unlinkat(dir, entry.c_str(), 0);
            }
        }
    }
}

std::string NotAFolderKind(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::string();
    return S_ISREG(info.st_mode) ? "a file" : KindOfMode(info.st_mode);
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

namespace {

WritersAccess AccessOf(int dir)
{
    struct stat folder = {};
    ::fstat(dir, &folder);
    return detail::WritersOf(folder);
}

} // namespace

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
    m_suffix = detail::UniqueSuffix();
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
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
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
    // Only the folder's writers may open what is staged, so that no reader can hold a lock on it;
    // each is locked as in use until it is published.
    const WritersAccess access = AccessOf(m_dir);
    if (writerPath) {
        // A folder of the writers' own, holding the file under its own name (from which a writer
        // may pick its format) and the lock that marks it in use.
        if (::mkdirat(m_dir, temp.c_str(), 0700) != 0 || (staged.fd = OpenWriterFolder(m_dir, temp)) < 0) {
            const int err = errno;
            return fail("cannot create '" + tempPath + "': " + ErrnoText(err), WriteFailure::CannotCreate,
                        err);
        }
        detail::GiveWritersAccess(staged.fd, access, true);
        staged.lockFd = detail::CreateLockedFile(staged.fd, WriterLockName(name), access);
        if (staged.lockFd < 0 || !NamesFile(m_dir, temp, staged.fd)) {
            const int err = staged.lockFd < 0 ? errno : EBUSY;
            RemoveTemporary(m_dir, name, temp, staged.fd);
            ::close(staged.fd);
            if (staged.lockFd >= 0)
                ::close(staged.lockFd);
            return fail("cannot create '" + tempPath + "': " + ErrnoText(err), WriteFailure::CannotCreate,
                        err);
        }
        const std::string throughFd = "/proc/self/fd/" + std::to_string(staged.fd);
        *writerPath = (::access(throughFd.c_str(), F_OK) == 0 ? throughFd : tempPath) + "/" + name;
        m_files.push_back(std::move(staged));
        return true;
    }
    const int fd = detail::CreateLockedFile(m_dir, temp, access);
    if (fd < 0) {
        const int err = errno;
        return fail("cannot create '" + tempPath + "': " + ErrnoText(err), WriteFailure::CannotCreate, err);
    }
    const auto failWritten = [&](const std::string &what) {
        const int err = errno;
        ::unlinkat(m_dir, temp.c_str(), 0);
        ::close(fd);
        return fail(what + " '" + tempPath + "': " + ErrnoText(err), WriteFailureOf(err), err);
    };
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
        if (file.lockFd >= 0)
            ::close(file.lockFd);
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
    const std::string folder = m_folder.empty() ? std::string(".") : m_folder;
    const WritersAccess access = AccessOf(m_dir);
    // Each new file takes the earlier file's owner, group and mode (a new name: those a file made
    // here gets), a file its writer filled is flushed to disk, and each one's identity goes into the
    // journal.
    std::vector<JournalFile> files;
    for (Staged &file : m_files) {
        JournalFile entry;
        entry.name = file.name;
        if (!file.byWriter) {
            if (file.existed)
                (void)GiveEarlierAccess(file.fd, file.owner, file.group, file.mode);
            else
                detail::GiveNewFileAccess(file.fd, access, 0666);
            entry.now = IdentityOfOpen(file.fd);
            files.push_back(std::move(entry));
            continue;
        }
        const ClosingFd fd(
            ::openat(file.fd, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            const int err = fd.get() < 0 ? errno : EINVAL;
            return fail(file, "cannot open '" + stagedPath(file) + "': " + ErrnoText(err),
                        WriteFailure::CannotWrite, err);
        }
        entry.now = IdentityOfOpen(fd.get());
        files.push_back(std::move(entry));
        const bool flushed =
            FailHere(ReplaceFailurePoint::Flush) ? (errno = EIO, false) : ::fsync(fd.get()) == 0;
        const int err = errno;
        if (!flushed)
            return fail(file, "cannot flush '" + stagedPath(file) + "': " + ErrnoText(err),
                        WriteFailureOf(err), err);
        if (file.existed)
            (void)GiveEarlierAccess(fd.get(), file.owner, file.group, file.mode);
    }
    // Writers of this folder take turns from here on: the lock goes with the lock file's descriptor
    // (Close). Sets that writers which are gone left half are finished first.
    const uint32_t waitMs = g_lockWaitMs.load();
    if (TakeTurn(m_dir, folder, waitMs, true, m_lock) == Turn::Busy) {
        struct stat lockFile;
        const std::string holders = ::fstat(m_lock, &lockFile) == 0 ? LockHolders(lockFile) : std::string();
        return fail(m_files.front(),
                    "the result folder '" + folder + "' is in use by another writer" + holders +
                        "; gave up after " + Seconds(waitMs),
                    WriteFailure::FolderBusy, EWOULDBLOCK);
    }
    RemoveStaleIn(m_dir, folder, true);

    const auto failedStep = [&](const Staged &file, const StepFailure &why) {
        const WriteFailure kind = NoSpaceError(why.err) ? WriteFailure::NoSpace : WriteFailure::CannotRename;
        if (why.keeping)
            return fail(file,
                        "cannot keep the earlier '" + file.path + "' aside as '" +
                            JoinPath(m_folder, KeptName(file.name, m_suffix), kSlashOnly) +
                            "': " + ErrnoText(why.err),
                        kind, why.err);
        return fail(file,
                    "cannot rename '" + stagedPath(file) + "' to '" + file.path + "': " + ErrnoText(why.err),
                    kind, why.err);
    };
    if (m_files.size() == 1) {
        // One file needs no journal: its rename is whole or not done.
        const Staged &file = m_files.front();
        Step();
        StepFailure rename;
        if (FailHere(ReplaceFailurePoint::Rename) ? (errno = EIO, true)
                                                  : !PutInPlace(m_dir, file.name, file.temp)) {
            rename.err = errno;
            return failedStep(file, rename);
        }
        RemoveTemporary(m_dir, file.name, file.temp, file.byWriter ? file.fd : -1);
        SyncFolder(m_dir);
        Discard();
        return true;
    }

    // A set of several files is published under a journal that names each file's new and earlier
    // file, so that a run killed part-way is completed or put back by the next one
    // (RemoveStaleTemporaries). Its lock, held until the journal goes, tells that the set's writer is
    // at work, on this computer or another.
    for (JournalFile &file : files) {
        struct stat info;
        if (EntryInfo(m_dir, file.name, info) && !S_ISDIR(info.st_mode)) {
            file.hadEarlier = true;
            file.earlier = IdentityAt(m_dir, file.name);
        }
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
        detail::GiveWritersAccess(journal, access, false, true);
        Step();
        const WriteLockResult locked = TryWriteLock(journal);
        if (locked == WriteLockResult::Failed)
            Note("ResultSet - the journals in '" + folder + "' cannot be locked (" + ErrnoText(errno) +
                 "): a set its writer leaves half is not recovered, as whether the writer is gone cannot be "
                 "told");
        written = locked == WriteLockResult::Failed ||
                  (locked == WriteLockResult::Locked && NamesFile(m_dir, journalName, journal)) ||
                  (errno = EBUSY, false);
    }
    if (written) {
        Step();
        written = WriteAll(journal, text.data(), text.size()) && ::fsync(journal) == 0 && ::fsync(m_dir) == 0;
    }
    if (!written) {
        const int err = errno;
        if (journal >= 0) {
            if (NamesFile(m_dir, journalName, journal))
                ::unlinkat(m_dir, journalName.c_str(), 0);
            ::close(journal);
        }
        return fail(m_files.front(),
                    "cannot create '" + JoinPath(m_folder, journalName, kSlashOnly) + "': " + ErrnoText(err),
                    WriteFailureOf(err) == WriteFailure::NoSpace ? WriteFailure::NoSpace
                                                                 : WriteFailure::CannotCreate,
                    err);
    }
    StepFailure failed;
    const bool published = CompleteSet(m_dir, files, m_suffix, failed);
    if (published) {
        FinishSet(m_dir, files, m_suffix);
    } else {
        MarkPuttingBack(journal, m_dir);
        PutSetBack(m_dir, files, m_suffix, folder);
    }
    ::close(journal);
    if (!published)
        return failedStep(m_files[failed.index], failed);
    Discard();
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
