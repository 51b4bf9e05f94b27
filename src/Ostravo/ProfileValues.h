#pragma once
// Reading settings values as text and scanning numbers out of them the way the settings files have
// always been read ("%d", "%lf"), with '.' as the decimal point whatever the C library's locale.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace Ostravo {

// The item's value (or fallback) as E_GetPrivateProfileString gives it in a buffer of size
// characters; a failed read gives the empty text.
std::string ReadProfileString(const char *section, const char *key, const char *fallback, uint32_t size,
                              const char *file);

// Where "%d" and "%lf" start reading: after white space and an optional '+'.
const char *NumberStart(const char *text);

// The longest number at the start (after NumberStart), anything after it ignored. No number, or one
// out of the type's range, gives false and leaves value alone.
template <typename T> bool ScanNumber(const std::string &text, T &value)
{
    const char *p = NumberStart(text.c_str());
    T parsed{};
    const auto result = std::from_chars(p, text.c_str() + text.size(), parsed);
    if (result.ptr == p || result.ec != std::errc())
        return false;
    value = parsed;
    return true;
}

// "%d" into 32 bits: leading blanks, an optional sign and digits, anything after them ignored; a
// value out of range is held at the nearest 32-bit limit. No number gives false and leaves value alone.
bool ScanInt(const std::string &text, int32_t &value);

// The buffer size whole-number settings are read with: a longer value reads as missing.
inline constexpr uint32_t kIntSettingSize = 31;

// The item's value scanned with ScanInt; fallback when the file, the section or the item is
// missing, when the value holds no number, or when it does not fit in size - 1 characters.
int32_t ReadProfileInt(const char *section, const char *key, int32_t fallback, const char *file,
                       uint32_t size = kIntSettingSize);
// As ReadProfileInt, then held within lowest..highest (the fallback too).
int32_t ReadProfileIntInRange(const char *section, const char *key, int32_t fallback, int32_t lowest,
                              int32_t highest, const char *file, uint32_t size = kIntSettingSize);

// Numbers read whole, for values a run wrote and an analysis relies on: blanks and tabs may stand
// around the number, nothing else. A whole number is an optional sign and decimal digits; a decimal
// number has at most one '.' among its digits, and a decimal exponent ("2.5e-5", as FormatDouble
// writes very small and very large values) only where allowed. Hex, hex floats, a decimal comma,
// "inf", "nan" and trailing text are no numbers. False, value unchanged, for anything else (also
// for the empty text, a whole number beyond 64 bits and a decimal number beyond a double's range).
// A '+' sign is read unless refused: a writer that never writes one (the capture log's "%ld" and
// "%4.2lf" cells) wrote no such number.
bool ParseWholeInt(std::string_view text, int64_t &value);
enum class DecimalExponent
{
    Refused,
    Allowed
};
enum class PlusSign
{
    Allowed,
    Refused
};
bool ParseWholeDecimal(std::string_view text, double &value,
                       DecimalExponent exponent = DecimalExponent::Refused,
                       PlusSign plus = PlusSign::Allowed);

// What a numeric key of a settings file holds, read whole.
enum class KeyNumber
{
    Missing,   // no such key (or file, or section), or nothing but blanks behind its '='
    Number,    // value holds it
    NotANumber // something else: text holds it as the file does, for the message that names the key
};
// The key read into a buffer of size characters and parsed with ParseWholeInt / ParseWholeDecimal.
// A value too long for the buffer reads as missing, as E_GetPrivateProfileString gives it.
KeyNumber ReadProfileWholeInt(const char *section, const char *key, const char *file, int64_t &value,
                              std::string *text = nullptr, uint32_t size = kIntSettingSize);
KeyNumber ReadProfileWholeDecimal(const char *section, const char *key, const char *file, double &value,
                                  std::string *text = nullptr,
                                  DecimalExponent exponent = DecimalExponent::Refused,
                                  uint32_t size = kIntSettingSize);

} // namespace Ostravo
