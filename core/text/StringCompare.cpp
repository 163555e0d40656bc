#include "core/text/String.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace Halvorne::String
{
namespace
{
// The null rules every CompareN form shares; false when both texts are real.
bool CompareNulls(const char* a, const char* b, int& result)
{
    if (a == b)
    {
        result = 0;
        return true;
    }
    if (!a || !b)
    {
        result = a ? 1 : -1;
        return true;
    }
    return false;
}

// toupper is defined on unsigned char values; the order compares the bytes as signed.
signed char UpperSigned(char c)
{
    return static_cast<signed char>(std::toupper(static_cast<unsigned char>(c)));
}
} // namespace

bool Equal(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

bool EqualNoCase(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

bool EqualPrefix(const char* a, const char* b, u32 n)
{
    return a && b && std::strncmp(a, b, n) == 0;
}

bool EqualPrefixNoCase(const char* a, const char* b, u32 n)
{
    return a && b && strncasecmp(a, b, n) == 0;
}

int CompareN(const char* a, const char* b, u32 n)
{
    int result;
    if (CompareNulls(a, b, result))
    {
        return result;
    }
    return std::strncmp(a, b, n);
}

int CompareNoCaseN(const char* a, const char* b, u32 n)
{
    int result;
    if (CompareNulls(a, b, result))
    {
        return result;
    }
    return strncasecmp(a, b, n);
}

int CompareNoCaseStable(const char* a, const char* b, u32 n)
{
    int result;
    if (CompareNulls(a, b, result))
    {
        return result;
    }
    int tieBreak = 0;
    // Stops at the shorter text's terminator: there the upper-cased bytes differ.
    for (; n > 0 && (*a || *b); ++a, ++b, --n)
    {
        const signed char upperA = UpperSigned(*a);
        const signed char upperB = UpperSigned(*b);
        if (upperA != upperB)
        {
            return upperA < upperB ? -1 : 1;
        }
        if (tieBreak == 0 && *a != *b)
        {
            tieBreak = static_cast<signed char>(*a) > static_cast<signed char>(*b) ? -1 : 1;
        }
    }
    return tieBreak;
}
} // namespace Halvorne::String
