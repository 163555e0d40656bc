/*
 * Prints printf-style text into a caller's buffer, cut to its size. Format and FormatFixed collect
 * their arguments for VFormat, which has Replace turn "%I64" into "%ll" before vsnprintf reads the
 * format. That rewrite lands in a fixed stack buffer, so a format too long for it is cut and then
 * trimmed to not end inside a directive.
 */
#include "core/text/String.h"

#include <cstdio>
#include <cstring>

namespace Halvorne::String
{
namespace
{
constexpr char kForeign64[] = "%I64";
constexpr char kNative64[] = "%ll";
constexpr u32 kRewriteSize = 2048;

bool IsConversion(char c)
{
    return c != '\0' && std::strchr("diouxXeEfFgGaAcsCSpnm", c) != nullptr;
}

// strchr also finds the terminator, so NUL is ruled out first; otherwise the scan in
// DropPartialDirective would run past the end.
bool IsDirectivePart(char c)
{
    // Flags, width, precision, argument position and length modifiers.
    return c != '\0' && std::strchr("-+ #0'I123456789.*$hlLqjzZt", c) != nullptr;
}

// A format cut to fit the work buffer may end inside a directive ("...%l"), which
// vsnprintf must not be given; the cut drops that partial directive too.
void DropPartialDirective(char* format)
{
    char* at = format;
    while ((at = std::strchr(at, '%')) != nullptr)
    {
        if (at[1] == '%')
        {
            at += 2;
            continue;
        }
        char* end = at + 1;
        while (IsDirectivePart(*end))
        {
            ++end;
        }
        if (*end == '\0')
        {
            *at = '\0';
            return;
        }
        // A character that is no conversion is looked at again, as it may be the next '%'.
        at = IsConversion(*end) ? end + 1 : end;
    }
}

size_t CountOccurrences(const char* text, const char* sub)
{
    const size_t length = std::strlen(sub);
    size_t count = 0;
    for (const char* at = std::strstr(text, sub); at; at = std::strstr(at + length, sub))
    {
        ++count;
    }
    return count;
}
} // namespace

int VFormat(char* buffer, u32 size, const char* format, va_list args)
{
    if (!buffer || size == 0)
    {
        return 0;
    }
    if (!format)
    {
        buffer[0] = '\0';
        return 0;
    }
    char rewritten[kRewriteSize];
    if (std::strstr(format, kForeign64))
    {
        // Whole-word matching stays off: the letter after the 4, as in "%I64d", would make
        // FindWordFrom refuse the match.
        Replace(format, rewritten, kRewriteSize, kForeign64, kNative64, true, false);
        const size_t occurrences = CountOccurrences(format, kForeign64);
        const size_t fullLength = std::strlen(format) - occurrences; // each rewrite is one shorter
        // A 2050-character format with 3 rewrites comes to 2047, which still fits beside its NUL.
        if (fullLength > kRewriteSize - 1)
        {
            DropPartialDirective(rewritten);
        }
        format = rewritten;
    }
    // A result of size or more means that the text was cut.
    const int result = std::vsnprintf(buffer, size, format, args);
    if (result < 0)
    {
        buffer[0] = '\0';
    }
    buffer[size - 1] = '\0';
    return result;
}

int Format(char* buffer, u32 size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VFormat(buffer, size, format, args);
    va_end(args);
    return result;
}

int FormatFixed(char (&buffer)[1024], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = VFormat(buffer, sizeof buffer, format, args);
    va_end(args);
    return result;
}
} // namespace Halvorne::String
