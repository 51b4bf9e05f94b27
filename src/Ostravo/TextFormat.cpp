/*
 * Formats printf-style into a string sized by a first measuring pass; an empty result or a failed
 * format gives an empty string.
 */
#include "Ostravo/TextFormat.h"

#include <cstdarg>
#include <cstdio>

std::string FormatText(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass consumes its list, so it gets a copy.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}
