// Conversions between time values, Unix seconds and 100-nanosecond file times.
#include "core/time/Time.h"

#include "core/time/TimeArithmetic.h"

#include <limits>

namespace Halvorne::Time
{
namespace
{
using Detail::FloorDiv;
using Detail::i128;
using Detail::kNanosecondsPerSecond;
using Detail::SaturateToTime;

constexpr i64 kEpochFileTimeSigned = static_cast<i64>(kEpochFileTime);
} // namespace

i64 ToUnixTime(u64 time)
{
    return FloorDiv(static_cast<i64>(time), kNanosecondsPerSecond) + kEpochUnixSeconds;
}

u64 FromUnixTime(i64 seconds)
{
    // Exact in 128 bits; the saturation bounds are -8,276,687,236 and 10,170,056,836 s.
    return SaturateToTime((static_cast<i128>(seconds) - kEpochUnixSeconds) * kNanosecondsPerSecond);
}

u64 FromUnixSeconds32(i32 seconds)
{
    return static_cast<u64>((static_cast<i64>(seconds) - kEpochUnixSeconds) * kNanosecondsPerSecond);
}

i32 ToUnixSeconds32(u64 time)
{
    // Time read as signed; the sum is formed in 128 bits so late times do not overflow.
    const i128 seconds = (static_cast<i128>(static_cast<i64>(time)) + static_cast<i128>(kEpochUnixNanoseconds)) /
                         kNanosecondsPerSecond;
    if (seconds < std::numeric_limits<i32>::min())
    {
        return std::numeric_limits<i32>::min();
    }
    if (seconds > std::numeric_limits<i32>::max())
    {
        return std::numeric_limits<i32>::max();
    }
    return static_cast<i32>(seconds);
}

u64 ToFileTime(u64 time)
{
    // Never overflows: the signed range divided by 100 plus the offset stays positive
    // and far below 2^63.
    return static_cast<u64>(FloorDiv(static_cast<i64>(time), 100) + kEpochFileTimeSigned);
}

u64 FromFileTime(u64 ticks)
{
    // Ticks below 33,677,863,631,452,242 give the smallest value, above
    // 218,145,304,368,547,758 the largest.
    return SaturateToTime((static_cast<i128>(ticks) - kEpochFileTimeSigned) * 100);
}
} // namespace Halvorne::Time
