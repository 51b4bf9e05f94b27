/*
 * Reads settings items as text through E_GetPrivateProfileString and turns them into numbers in
 * two ways. The lenient path (ScanInt, ReadProfileInt, ReadProfileIntInRange) takes the leading
 * number with strtoll, ignores what follows, holds it to 32 bits and falls back on any failure.
 * The strict path (ParseWholeInt, ParseWholeDecimal) first checks by hand that only blanks
 * surround one complete number, then hands it to from_chars. ReadWhole joins that strict parse to
 * the read, so a caller can tell a missing or blank key from one holding something else.
 */
#include "Ostravo/ProfileValues.h"

#include "Ostravo/Profile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace Ostravo {

std::string ReadProfileString(const char *section, const char *key, const char *fallback, uint32_t size,
                              const char *file)
{
    // The buffer starts as size NULs, so the call may write up to size characters into it.
    std::string buffer(size, '\0');
    if (!E_GetPrivateProfileString(section, key, fallback, buffer.data(), size, file))
        return std::string();
    // Cuts the text at the first NUL, so "42" read into a 31-character buffer gives a string of
    // length 2.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

const char *NumberStart(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    // A '+' is passed over unless a '-' follows, so "+-5" still starts at '+' and from_chars then
    // finds no number.
    if (*p == '+' && p[1] != '-')
        ++p;
    return p;
}

bool ScanInt(const std::string &text, int32_t &value)
{
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtoll skips leading white space and takes a sign itself. An out-of-range value saturates,
    // and the clamp then holds it, so "5000000000" gives 2147483647.
    const long long parsed = std::strtoll(begin, &end, 10);
    if (end == begin)
        return false;
    value = static_cast<int32_t>(std::clamp<long long>(parsed, INT32_MIN, INT32_MAX));
    return true;
}

int32_t ReadProfileInt(const char *section, const char *key, int32_t fallback, const char *file,
                       uint32_t size)
{
    int32_t value = fallback;
    // The empty fallback makes a missing item read as empty text, which ScanInt rejects, so
    // fallback is returned.
    return ScanInt(ReadProfileString(section, key, "", size, file), value) ? value : fallback;
}

int32_t ReadProfileIntInRange(const char *section, const char *key, int32_t fallback, int32_t lowest,
                              int32_t highest, const char *file, uint32_t size)
{
    const int32_t value = ReadProfileInt(section, key, fallback, file, size);
    // The fallback is held too: fallback 0 with range 1..10 gives 1.
    if (value < lowest)
        return lowest;
    if (value > highest)
        return highest;
    return value;
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view WithoutBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Skips the digits at text[pos]; how many there were.
size_t SkipDigits(std::string_view text, size_t &pos)
{
    const size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos]))
        ++pos;
    return pos - start;
}

} // namespace

bool ParseWholeInt(std::string_view text, int64_t &value)
{
    text = WithoutBlanks(text);
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    // Needs at least one digit and nothing after the digits, so "+", "-" and "12a" fail.
    if (SkipDigits(text, pos) == 0 || pos != text.size())
        return false;
    // from_chars takes no '+'.
    const char *begin = text.data() + (text[0] == '+' ? 1 : 0);
    int64_t parsed = 0;
    const auto result = std::from_chars(begin, text.data() + text.size(), parsed);
    // Catches values beyond 64 bits, such as 9223372036854775808.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

bool ParseWholeDecimal(std::string_view text, double &value, DecimalExponent exponent, PlusSign plus)
{
    text = WithoutBlanks(text);
    size_t pos = 0;
    // With PlusSign::Refused a leading '+' is not passed over, so no digits are counted and the
    // parse fails.
    if (pos < text.size() && ((plus == PlusSign::Allowed && text[pos] == '+') || text[pos] == '-'))
        ++pos;
    size_t digits = SkipDigits(text, pos);
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        digits += SkipDigits(text, pos);
    }
    // A lone "." has no digits and fails.
    if (digits == 0)
        return false;
    if (exponent == DecimalExponent::Allowed && pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        // "1e" and "1e+" fail here.
        if (SkipDigits(text, pos) == 0)
            return false;
    }
    if (pos != text.size())
        return false;
    const char *begin = text.data() + (text[0] == '+' ? 1 : 0);
    double parsed = 0.0;
    const auto result = std::from_chars(begin, text.data() + text.size(), parsed,
                                        exponent == DecimalExponent::Allowed ? std::chars_format::general
                                                                             : std::chars_format::fixed);
    // Out of range (beyond a double's magnitude) is no value a run wrote either.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

namespace {

template <typename T, typename Parse>
KeyNumber ReadWhole(const char *section, const char *key, const char *file, T &value, std::string *text,
                    uint32_t size, Parse parse)
{
    // The empty fallback lets a missing key and a blank value both end as Missing below.
    const std::string read = ReadProfileString(section, key, "", size, file);
    // text gets the raw read whatever the outcome, including Missing.
    if (text)
        *text = read;
    if (WithoutBlanks(read).empty())
        return KeyNumber::Missing;
    // The unstripped text is passed on, because each parser strips the blanks itself.
    return parse(read, value) ? KeyNumber::Number : KeyNumber::NotANumber;
}

} // namespace

KeyNumber ReadProfileWholeInt(const char *section, const char *key, const char *file, int64_t &value,
                              std::string *text, uint32_t size)
{
    return ReadWhole(section, key, file, value, text, size,
                     [](const std::string &read, int64_t &parsed) { return ParseWholeInt(read, parsed); });
}

KeyNumber ReadProfileWholeDecimal(const char *section, const char *key, const char *file, double &value,
                                  std::string *text, DecimalExponent exponent, uint32_t size)
{
    return ReadWhole(section, key, file, value, text, size,
                     [exponent](const std::string &read, double &parsed) {
                         return ParseWholeDecimal(read, parsed, exponent);
                     });
}

} // namespace Ostravo
