#include "core/time/Time.h"

#include "core/time/TimeArithmetic.h"

#include <sys/time.h>
#include <time.h>

namespace Halvorne::Time
{
namespace
{
using Detail::DoubleToU64;

// The processor's absolute time: the monotonic clock in nanoseconds, so one tick is
// one nanosecond. Read through the vDSO, without entering the kernel.
u64 ReadAbsoluteTime()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    {
        return 0;
    }
    return static_cast<u64>(now.tv_sec) * 1'000'000'000ull + static_cast<u64>(now.tv_nsec);
}

struct TimebaseRatio
{
    u32 numerator;
    u32 denominator;
};

// Nanoseconds per tick of ReadAbsoluteTime, as a ratio.
constexpr TimebaseRatio kTimebaseRatio{1, 1};

Timebase Calibrate()
{
    Timebase base{};
    base.baseTicks = ReadAbsoluteTime();
    timeval wall{};
    gettimeofday(&wall, nullptr);
    base.baseWallTime = FromUnixTime(wall.tv_sec) + static_cast<u64>(wall.tv_usec) * 1000u;
    base.nsPerTick = static_cast<double>(kTimebaseRatio.numerator) / kTimebaseRatio.denominator;
    base.usPerTick = base.nsPerTick * 0.001;
    base.msPerTick = base.nsPerTick * 1e-6;
    base.sPerTick = base.nsPerTick * 1e-9;
    base.ticksPerSecond = DoubleToU64(1e9 / base.nsPerTick);
    return base;
}

// A function-local static: calibrated exactly once, by whichever thread comes first,
// and complete before any reader sees it, also when static initialisers of other
// translation units read the clock before main.
const Timebase& Base()
{
    static const Timebase base = Calibrate();
    return base;
}
} // namespace

void InitTimebase()
{
    (void)Base();
}

const Timebase& GetTimebase()
{
    return Base();
}

u64 Now()
{
    const Timebase& base = Base();
    const u64 elapsed = ReadAbsoluteTime() - base.baseTicks;
    return base.baseWallTime + DoubleToU64(static_cast<double>(elapsed) * base.nsPerTick);
}

u64 GetTickNanoseconds()
{
    return DoubleToU64(static_cast<double>(ReadAbsoluteTime()) * Base().nsPerTick);
}

u64 GetMicroseconds()
{
    return DoubleToU64(static_cast<double>(ReadAbsoluteTime()) * Base().usPerTick);
}

u32 GetTickMilliseconds()
{
    return static_cast<u32>(DoubleToU64(static_cast<double>(ReadAbsoluteTime()) * Base().msPerTick));
}

u32 GetTickSeconds()
{
    return static_cast<u32>(DoubleToU64(static_cast<double>(ReadAbsoluteTime()) * Base().sPerTick));
}

u64 GetTicks()
{
    return ReadAbsoluteTime();
}

u64 GetTicksPerSecond()
{
    return Base().ticksPerSecond;
}

u64 TicksToNanoseconds(u64 ticks)
{
    return DoubleToU64(static_cast<double>(ticks) * Base().nsPerTick);
}
} // namespace Halvorne::Time
