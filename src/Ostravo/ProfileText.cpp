/*
 * Reads and edits a profile held whole in memory as one string, addressing it by byte offsets. A
 * read finds the header with FindSection, then FindItem parses that header and walks the lines
 * with SkipToItemLine and ReadItemName until the item or the section's end, and ValueEnd bounds
 * the value. Writes go through ReplaceItemValue, InsertItemLine, CutSection and the append
 * routines. Several steps need CR LF line ends, which NormalizeLineEnds produces: without them a
 * header ended by a lone LF fails to parse and InsertItemLine refuses its position. Any edit
 * shifts later offsets, so positions found before it must be found again.
 */
#include "Ostravo/ProfileText.h"

#include <algorithm>
#include <cstring>

namespace Ostravo {

namespace {

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// a points into the text and is not NUL-terminated, so its length is passed in. Comparing the
// lengths first keeps "Key" from matching "Keys". Only ASCII letters are folded.
bool EqualNoCase(const char *a, size_t aLength, const char *b)
{
    size_t bLength = std::strlen(b);
    if (aLength != bLength)
        return false;
    for (size_t i = 0; i < aLength; ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

// Characters an item line may carry in its name part; anything else there is an error.
bool IsNamePartChar(char c)
{
    if (IsLetter(c) || IsDigit(c))
        return true;
    // strchr also finds the terminating NUL when asked for '\0', so the explicit test keeps a NUL
    // byte from passing as allowed.
    return c != '\0' && std::strchr("\t \"!#$%'()*+,-./:;<>?@\\]^_{|}~", c) != nullptr;
}

// Start of the line after the one that holds pos.
size_t NextLine(const std::string &text, size_t pos)
{
    if (pos >= text.size())
        return text.size();
    // When the line has no LF, as the last line may not, the result is the end of the text.
    const void *lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
    return lf ? static_cast<size_t>(static_cast<const char *>(lf) - text.data()) + 1 : text.size();
}

bool FollowsCrLf(const std::string &text, size_t pos)
{
    return pos >= 2 && pos <= text.size() && text[pos - 2] == '\r' && text[pos - 1] == '\n';
}

// length counts the characters before p, so a name is rejected once a character sits at index
// maxLength. With 63, a 63-character name passes and a 64-character one fails. An empty name fails
// on its first character.
bool IsValidName(const char *name, size_t maxLength, const char *furtherChars)
{
    if (name == nullptr || !(IsLetter(name[0]) || name[0] == '_'))
        return false;
    size_t length = 1;
    for (const char *p = name + 1; *p; ++p, ++length) {
        if (length >= maxLength)
            return false;
        if (!IsLetter(*p) && !IsDigit(*p) && std::strchr(furtherChars, *p) == nullptr)
            return false;
    }
    return true;
}

} // namespace

void NormalizeLineEnds(std::string &text)
{
    const size_t size = text.size();
    if (size <= 2)
        return;
    const char *data = text.data();
    // Most files already end every line with CR LF: find the first line end that does not.
    size_t bad = size;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') {
            ++i;
        } else if (data[i] == '\r' || data[i] == '\n') {
            bad = i;
            break;
        }
    }
    if (bad >= size) {
        if (!FollowsCrLf(text, size))
            text += "\r\n";
        return;
    }
    // For example, "a\nb" gives bad = 1: "a" is copied, the LF becomes CR LF, then "b", then a
    // closing CR LF, giving "a\r\nb\r\n".
    std::string out;
    out.reserve(size + size / 16 + 2);
    out.append(data, bad);
    for (size_t i = bad; i < size; ++i) {
        char c = data[i];
        if (c == '\r') {
            out += '\r';
            if (i + 1 >= size || data[i + 1] != '\n')
                out += '\n';
        } else if (c == '\n') {
            // The test reads the original data, so an existing CR LF pair is copied unchanged. The
            // CR branch adds no LF because one follows, and this branch adds no CR because one
            // precedes.
            if (i == 0 || data[i - 1] != '\r')
                out += '\r';
            out += '\n';
        } else {
            out += c;
        }
    }
    if (!FollowsCrLf(out, out.size()))
        out += "\r\n";
    text.swap(out);
}

bool IsValidSectionName(const char *name)
{
    return IsValidName(name, 63, " _-.{}~");
}

bool IsValidItemName(const char *name)
{
    return IsValidName(name, 127, "_-.[]{}~");
}

size_t FindSection(const std::string &text, const char *section)
{
    // Three bytes is the shortest header, "[x]". Matching is case-sensitive, unlike item names,
    // and the ']' in the pattern keeps "[a]" from matching "[ab]".
    if (text.size() < 3 || section == nullptr)
        return kNoPos;
    const std::string header = std::string("[") + section + "]";
    // "[name]" can also stand inside a value; only an occurrence at the start of a line is a
    // header. Stopping at the first occurrence would hide the section for good: every write would
    // append another copy that no read ever finds.
    for (size_t pos = text.find(header); pos != std::string::npos; pos = text.find(header, pos + 1))
        if (pos == 0 || text[pos - 1] == '\r' || text[pos - 1] == '\n')
            return pos;
    return kNoPos;
}

size_t FindUnclosedSection(const std::string &text, const char *section)
{
    if (section == nullptr)
        return kNoPos;
    const std::string opening = std::string("[") + section;
    for (size_t pos = text.find(opening); pos != std::string::npos; pos = text.find(opening, pos + 1)) {
        const size_t end = pos + opening.size();
        // The name must be followed directly by the line's end, so "[Main" matches while "[Main]"
        // and "[Mainx" do not.
        if ((pos == 0 || text[pos - 1] == '\r' || text[pos - 1] == '\n') &&
            (end >= text.size() || text[end] == '\r' || text[end] == '\n'))
            return pos;
    }
    return kNoPos;
}

bool ParseSectionHeader(const std::string &text, size_t &pos)
{
    if (pos >= text.size() || text[pos] != '[')
        return false;
    size_t nameStart = pos + 1;
    size_t close = nameStart;
    // The scan is bounded, so a '[' line without ']' costs at most 65 steps.
    while (close < text.size() && text[close] != ']' && close - nameStart <= 64)
        ++close;
    if (close >= text.size() || text[close] != ']' || close - nameStart > 64)
        return false;
    std::string name = text.substr(nameStart, close - nameStart);
    // c_str() would cut the name at an embedded NUL, and the check would then see only a prefix.
    if (name.find('\0') != std::string::npos || !IsValidSectionName(name.c_str()))
        return false;
    // The CR LF must follow ']' at once: trailing blanks or a comment make the header unparsable.
    if (close + 3 > text.size() || text[close + 1] != '\r' || text[close + 2] != '\n')
        return false;
    pos = close + 3;
    return true;
}

ProfileLine SkipToItemLine(const std::string &text, size_t &pos)
{
    const char *data = text.data();
    const size_t size = text.size();
    while (pos < size && (data[pos] == ' ' || data[pos] == '\t'))
        ++pos;
    if (pos >= size)
        return ProfileLine::SectionEnd;
    char c = data[pos];
    // A NUL ends a section just as a '[' line does.
    if (c == '[' || c == '\0')
        return ProfileLine::SectionEnd;
    if (c == '/')
        return (pos + 1 < size && data[pos + 1] == '/') ? ProfileLine::Skip : ProfileLine::Error;
    if (IsLetter(c) || c == '_')
        return ProfileLine::Item;
    // Empty lines and lines starting with a digit, ';' or '#' are skipped like comments.
    return ProfileLine::Skip;
}

ItemName ReadItemName(const std::string &text, size_t pos, size_t &nameEnd)
{
    const char *data = text.data();
    const size_t size = text.size();
    size_t equals = pos;
    // The name part keeps any blanks before '=', so "Key =1" is not found when looking for "Key".
    // FindItem compares the whole name part.
    while (equals < size && data[equals] != '=' && data[equals] != '\r' && data[equals] != '\n' &&
           data[equals] != '\0')
        ++equals;
    if (equals >= size || data[equals] != '=')
        return ItemName::NoEquals;
    if (equals - pos > 128)
        return ItemName::Error;
    for (size_t i = pos; i < equals; ++i)
        if (!IsNamePartChar(data[i]))
            return ItemName::Error;
    nameEnd = equals;
    return ItemName::Found;
}

namespace {

// Why the name part of the item line at pos cannot be read (ReadItemName gave Error).
const char *ItemNameFault(const std::string &text, size_t pos)
{
    // ReadItemName gave Error only after finding '=' on this line, so scanning without a line-end
    // stop reaches the same '='. The length test comes first and wins over a bad character.
    size_t equals = pos;
    while (equals < text.size() && text[equals] != '=')
        ++equals;
    if (equals - pos > 128)
        return "its key name is longer than 128 characters";
    for (size_t i = pos; i < equals; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return "its key name holds a byte that is not ASCII";
        if (!IsNamePartChar(text[i]))
            return "its key name holds a character a key name cannot hold";
    }
    return "its key name cannot be read";
}

// Start of the line that holds pos.
size_t LineStart(const std::string &text, size_t pos)
{
    while (pos > 0 && text[pos - 1] != '\n' && text[pos - 1] != '\r')
        --pos;
    return pos;
}

// True when the line at pos begins with '[' and has no ']' before its end.
bool UnclosedHeader(const std::string &text, size_t pos)
{
    if (pos >= text.size() || text[pos] != '[')
        return false;
    for (size_t i = pos + 1; i < text.size() && text[i] != '\r' && text[i] != '\n'; ++i)
        if (text[i] == ']')
            return false;
    return true;
}

} // namespace

ItemSearch FindItem(const std::string &text, const char *item, size_t sectionPos)
{
    ItemSearch result;
    size_t pos = sectionPos;
    if (item == nullptr)
        return result;
    // sectionPos must be the '[' of a header, as FindSection returns it.
    if (!ParseSectionHeader(text, pos)) {
        result.unreadableLine = LineStart(text, sectionPos);
        result.unreadableWhy =
            "the section header cannot be parsed (only a name of at most 64 valid characters "
            "in brackets may stand on it)";
        return result;
    }
    for (;;) {
        switch (SkipToItemLine(text, pos)) {
        case ProfileLine::SectionEnd:
            result.endOfSection = true;
            // pos is the start of the line that ends the section, where a write can insert a new
            // item line.
            result.pos = pos;
            // Kept as the section's end, as every write takes it; but the keys behind it belong to
            // no section any read can name.
            if (UnclosedHeader(text, pos)) {
                result.unreadableLine = LineStart(text, pos);
                result.unreadableWhy = "a section header without ']' ends the section there";
            }
            return result;
        case ProfileLine::Error:
            result.unreadableLine = LineStart(text, pos);
            result.unreadableWhy = "a line that begins with a single '/' cannot be read";
            return result;
        case ProfileLine::Skip:
            pos = NextLine(text, pos);
            break;
        case ProfileLine::Item: {
            size_t equals = 0;
            ItemName name = ReadItemName(text, pos, equals);
            if (name == ItemName::Error) {
                result.unreadableLine = LineStart(text, pos);
                result.unreadableWhy = ItemNameFault(text, pos);
                return result;
            }
            // NoEquals lines fall through here and are skipped. On a match, pos becomes one past
            // the '='.
            if (name == ItemName::Found && EqualNoCase(text.data() + pos, equals - pos, item)) {
                result.found = true;
                result.pos = equals + 1;
                return result;
            }
            pos = NextLine(text, pos);
            break;
        }
        }
    }
}

size_t LineNumberAt(const std::string &text, size_t pos)
{
    pos = std::min(pos, text.size());
    // Line ends are CR LF once normalised; a lone CR or LF still counts as one.
    size_t line = 1;
    for (size_t i = 0; i < pos; ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    return line;
}

size_t ValueEnd(const std::string &text, size_t pos)
{
    const char *data = text.data();
    size_t end = pos;
    // The value stops only at CR or NUL, so a lone LF in text that is not normalised becomes part
    // of the value.
    while (end < text.size() && data[end] != '\r' && data[end] != '\0')
        ++end;
    return end;
}

ReplaceResult ReplaceItemValue(std::string &text, size_t pos, const char *value)
{
    // For example, in "Key=abc\r\n" with pos at 'a', end is the CR and oldLength is 3. Unchanged
    // tells the caller the text was not altered.
    size_t end = text.find('\r', pos);
    if (end == std::string::npos)
        end = text.size();
    size_t oldLength = end - pos;
    if (oldLength > 1024)
        return ReplaceResult::TooLong;
    if (text.compare(pos, oldLength, value) == 0)
        return ReplaceResult::Unchanged;
    text.replace(pos, oldLength, value);
    return ReplaceResult::Replaced;
}

bool InsertItemLine(std::string &text, size_t pos, const char *item, const char *value)
{
    // FollowsCrLf ensures pos starts a line, so the new line cannot split an existing one. This
    // also makes insertion at position 0 fail.
    if (std::strlen(value) > 256 || !IsValidItemName(item) || !FollowsCrLf(text, pos))
        return false;
    text.insert(pos, std::string(item) + "=" + value + "\r\n");
    return true;
}

void EndWithLineEnd(std::string &text)
{
    if (text.empty())
        return;
    // A trailing CR gets its LF, a lone trailing LF gets a CR in front of it, and any other last
    // byte gets a full CR LF.
    char last = text.back();
    if (last == '\r') {
        text += '\n';
    } else if (last == '\n') {
        if (!FollowsCrLf(text, text.size()))
            text.insert(text.size() - 1, 1, '\r');
    } else {
        text += "\r\n";
    }
}

void AppendSectionHeader(std::string &text, const char *section)
{
    EndWithLineEnd(text);
    text += '[';
    text += section;
    text += "]\r\n";
}

void CutSection(std::string &text, size_t pos)
{
    // The scan starts on the next line so that the header's own '[' does not stop it. Only a '['
    // in a line's first column ends the section.
    size_t end = NextLine(text, pos);
    while (end < text.size() && text[end] != '[' && text[end] != '\0')
        end = NextLine(text, end);
    text.erase(pos, end - pos);
}

void AppendSectionWithLines(std::string &text, const char *section, const std::vector<std::string> &lines)
{
    AppendSectionHeader(text, section);
    for (const std::string &line : lines) {
        text += line;
        text += "\r\n";
    }
}

std::vector<std::string> SectionLines(const std::string &text, size_t pos)
{
    std::vector<std::string> lines;
    // The header line is left out. Because NextLine skips past the LF of a CR LF pair, a pair
    // yields no extra empty line.
    size_t start = NextLine(text, pos);
    while (start < text.size() && text[start] != '[' && text[start] != '\0') {
        size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        lines.push_back(text.substr(start, end - start));
        start = NextLine(text, start);
    }
    return lines;
}

std::vector<SectionHeaderSpan> ListSectionSpans(const std::string &text)
{
    std::vector<SectionHeaderSpan> spans;
    const char *data = text.data();
    const size_t size = text.size();
    // Text before the first header belongs to no span. Each new header sets the end of the span
    // before it.
    for (size_t line = 0; line < size; line = NextLine(text, line)) {
        if (data[line] != '[')
            continue;
        size_t nameEnd = line + 1;
        while (nameEnd < size && data[nameEnd] != ']' && data[nameEnd] != '\r' && data[nameEnd] != '\n')
            ++nameEnd;
        if (!spans.empty())
            spans.back().end = line;
        SectionHeaderSpan span;
        // The name is not validated, and anything after the ']' on the line is ignored. A line
        // without ']' gives named false and an empty name.
        span.named = nameEnd < size && data[nameEnd] == ']';
        if (span.named)
            span.name.assign(data + line + 1, nameEnd - line - 1);
        span.start = line;
        span.end = size;
        spans.push_back(std::move(span));
    }
    return spans;
}

} // namespace Ostravo
