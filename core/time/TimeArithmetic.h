#pragma once
// Exact integer helpers shared by the time conversions (internal to core).

#include "core/base/Types.h"

#include <cstdint>
#include <limits>

namespace Halvorne::Time::Detail
{
using i128 = __int128;

constexpr i64 kNanosecondsPerSecond = 1'000'000'000;

// Division rounding toward negative infinity, and the matching non-negative remainder.
constexpr i64 FloorDiv(i64 value, i64 divisor)
{
    const i64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

constexpr i64 FloorMod(i64 value, i64 divisor)
{
    const i64 remainder = value % divisor;
    return (remainder != 0 && (remainder < 0) != (divisor < 0)) ? remainder + divisor : remainder;
}

// A signed nanosecond count as a time value, saturated to the signed 64-bit range.
constexpr u64 SaturateToTime(i128 value)
{
    constexpr i128 low = std::numeric_limits<i64>::min();
    constexpr i128 high = std::numeric_limits<i64>::max();
    const i128 clamped = value < low ? low : (value > high ? high : value);
    return static_cast<u64>(static_cast<i64>(clamped));
}

// Double to u64 without undefined behaviour: negative and NaN give 0, values past the
// range the largest value.
inline u64 DoubleToU64(double value)
{
    if (!(value >= 0.0))
    {
        return 0;
    }
    if (value >= 18446744073709551616.0) // 2^64
    {
        return std::numeric_limits<u64>::max();
    }
    return static_cast<u64>(value);
}
} // namespace Halvorne::Time::Detail
