#pragma once
// Single hexadecimal digits, as digests are written and read in text.

#include "core/base/Types.h"

namespace Halvorne::Hash
{
// The upper-case digit of the value's low four bits.
[[nodiscard]] constexpr char HexDigit(u32 value)
{
    return "0123456789ABCDEF"[value & 15];
}

// 0 to 15 for '0' to '9', 'A' to 'F' and 'a' to 'f'; 0 for every other character.
[[nodiscard]] constexpr u32 HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return static_cast<u32>(c - '0');
    }
    if (c >= 'A' && c <= 'F')
    {
        return static_cast<u32>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f')
    {
        return static_cast<u32>(c - 'a' + 10);
    }
    return 0;
}
} // namespace Halvorne::Hash
