/*
 * Checks the conversion between a value of 0 to 15 and its hexadecimal digit in both directions,
 * with upper-case output and input in either case.
 */
#include "core/hash/HashHex.h"

#include <gtest/gtest.h>

#include <string>

using namespace Halvorne;
using namespace Halvorne::Hash;

TEST(HashHex, DigitsAreUpperCaseOfTheLowFourBits)
{
    std::string digits;
    for (u32 value = 0; value < 16; ++value)
    {
        digits += HexDigit(value);
    }
    EXPECT_EQ(digits, "0123456789ABCDEF");
    // Higher bits are ignored: 26 is 16 + 10, so the digit is that of 10.
    EXPECT_EQ(HexDigit(26), 'A');
    EXPECT_EQ(HexDigit(0xfffffff0u), '0');
    static_assert(HexDigit(31) == 'F');
}

TEST(HashHex, ValuesOfBothCasesAndZeroForOthers)
{
    for (u32 value = 0; value < 16; ++value)
    {
        const char upper = HexDigit(value);
        EXPECT_EQ(HexDigitValue(upper), value) << upper;
        const char lower = static_cast<char>(upper >= 'A' ? upper - 'A' + 'a' : upper);
        EXPECT_EQ(HexDigitValue(lower), value) << lower;
    }
    // Mostly the direct neighbours of the digit and letter ranges, where a wrong bound would show.
    // As 0 is also the value of '0', a caller cannot tell a bad character by the result.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', static_cast<char>(0xC1)})
    {
        EXPECT_EQ(HexDigitValue(c), 0u) << static_cast<int>(c);
    }
}
