// What a result set's journal records and how it is read: the identity of a file that no reuse of
// an inode number can fool, the journal's format, and the mark of a set being put back.
#include "platform/ResultSetParts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform::resultset {

namespace {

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

} // namespace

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

namespace {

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

// The journal: a header, the direction (F going forward, B being put back) at a fixed place, the
// folder it was written in and its suffix, a line per file and an end line, so that a journal cut
// short by a kill while it was written is told from a whole one. Names are escaped (%, line feed).
// Earlier builds wrote no folder line ("set 3"); the earlier version wrote "set 2" journals without
// it and without the proofs of identity, and before that only the names, each ended by a NUL byte.
//
//   vantelis result set 4
//   direction F
//   folder <device> <inode> <proof> <suffix>
//   file <device> <inode> <proof> <earlier device>:<earlier inode>:<earlier proof>|- <name>
//   end
constexpr const char *kJournalHeaders[] = {"vantelis result set 4\n", "vantelis result set 3\n",
                                           "vantelis result set 2\n"};
constexpr size_t kHeaderSize = std::char_traits<char>::length(kJournalHeaders[0]); // each one's
constexpr const char kDirectionLine[] = "direction ";
constexpr size_t kDirectionAt = kHeaderSize + sizeof kDirectionLine - 1;
constexpr const char kJournalClose[] = "end\n";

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

// Whether name is one of the names writers keep for themselves in a result folder: the writers'
// lock file, a journal, or a set's temporary, kept or put name.
bool BookkeepingName(const std::string &name)
{
    std::string base, suffix;
    return IsWritersLockName(name) || !JournalSuffix(name).empty() ||
           SplitHidden(name, ".tmp", base, suffix) || SplitHidden(name, ".was", base, suffix) ||
           SplitHidden(name, ".put", base, suffix);
}

// A name a set's file can have: one entry of the folder itself, and none of the writers' own.
bool ValidName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && !BookkeepingName(name);
}

bool ParseNumber(const std::string &text, uint64_t &value)
{
    const char *end = text.data() + text.size();
    const std::from_chars_result parsed = std::from_chars(text.data(), end, value);
    return parsed.ec == std::errc() && parsed.ptr == end;
}

std::string IdentityText(const Identity &id, char between)
{
    return std::to_string(id.device) + between + std::to_string(id.inode) + between + ProofText(id);
}

} // namespace

std::string JournalText(const std::vector<JournalFile> &files, const Identity &folder,
                        const std::string &suffix)
{
    std::string text = std::string(kJournalHeaders[0]) + kDirectionLine + "F\nfolder " +
                       IdentityText(folder, ' ') + " " + suffix + "\n";
    for (const JournalFile &file : files) {
        text += "file " + IdentityText(file.now, ' ') + " ";
        text += file.hadEarlier ? IdentityText(file.earlier, ':') : std::string("-");
        text += " " + EscapeName(file.name) + "\n";
    }
    return text + kJournalClose;
}

namespace {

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

} // namespace

Journal ParseJournal(const std::string &bytes)
{
    Journal journal;
    if (bytes.empty()) {
        journal.kind = Journal::Kind::CutShort; // made, and killed before a byte was written
        return journal;
    }
    const size_t common = std::min(bytes.size(), kHeaderSize);
    const auto form =
        std::find_if(std::begin(kJournalHeaders), std::end(kJournalHeaders),
                     [&](const char *header) { return bytes.compare(0, common, header, 0, common) == 0; });
    if (form != std::end(kJournalHeaders)) {
        // Ours, whole or cut short.
        journal.kind = Journal::Kind::CutShort;
        journal.earlierVersion = form == std::end(kJournalHeaders) - 1;
        const bool placed = form == std::begin(kJournalHeaders);
        const bool ours = !journal.earlierVersion; // identities with proofs
        const std::string closing = kJournalClose;
        if (bytes.size() < kHeaderSize || bytes.size() < closing.size() ||
            bytes.compare(bytes.size() - closing.size(), closing.size(), closing) != 0)
            return journal;
        std::istringstream lines(bytes.substr(kHeaderSize));
        std::string line, word, device, inode, proof;
        const bool direction = std::getline(lines, line) && line.size() == sizeof kDirectionLine &&
                               line.compare(0, sizeof kDirectionLine - 1, kDirectionLine) == 0 &&
                               (line.back() == 'F' || line.back() == 'B');
        journal.puttingBack = direction && line.back() == 'B';
        if (!direction ||
            (placed && !(std::getline(lines, line) &&
                         std::istringstream(line) >> word >> device >> inode >> proof >> journal.suffix &&
                         word == "folder" && ParseIdentity({device, inode, proof}, true, journal.folder)))) {
            journal.kind = Journal::Kind::Unknown;
            return journal;
        }
        std::set<std::string> named;
        bool ended = false;
        while (std::getline(lines, line)) {
            if (line == "end") {
                ended = true;
                break;
            }
            JournalFile file;
            std::istringstream fields(line);
            std::string earlierText;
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
            // Each name once: a second entry of a name would claim it twice.
            if (!ok || !named.insert(file.name).second) {
                journal.kind = Journal::Kind::Unknown;
                journal.files.clear();
                return journal;
            }
            journal.files.push_back(std::move(file));
        }
        // Whole only with its end line last: bytes that end like it (a last name ending in "end")
        // are a journal cut short, and anything after it is none of ours.
        if (!ended || lines.peek() != std::char_traits<char>::eof()) {
            journal.kind = ended ? Journal::Kind::Unknown : Journal::Kind::CutShort;
            journal.files.clear();
            return journal;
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
    ::fsync(dir);
}

} // namespace platform::resultset
