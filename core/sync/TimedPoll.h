#pragma once
// The polling scheme of every wait with a time limit (internal to core): try, and
// until the limit has passed on the millisecond tick, sleep 1 ms and try again.

#include "core/time/Time.h"

#include <time.h>

namespace Halvorne::Lock::Detail
{
inline void SleepOneMillisecond()
{
    timespec interval{0, 1'000'000};
    // An interruption only shortens one poll period.
    nanosleep(&interval, nullptr);
}

// True as soon as attempt() succeeds; false once the limit has passed. A limit of 0
// makes exactly one attempt.
template <typename Attempt>
bool PollFor(unsigned milliseconds, Attempt&& attempt)
{
    if (milliseconds == 0)
    {
        return attempt();
    }
    const u32 start = Time::GetTickMilliseconds();
    for (;;)
    {
        if (attempt())
        {
            return true;
        }
        // Unsigned difference: correct across the 32-bit wrap of the tick.
        if (static_cast<u32>(Time::GetTickMilliseconds() - start) >= milliseconds)
        {
            return false;
        }
        SleepOneMillisecond();
    }
}
} // namespace Halvorne::Lock::Detail
