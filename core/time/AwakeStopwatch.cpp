/*
 * Adds up the clock gaps between successive looks, each capped at the largest step; reading the
 * elapsed time is itself a look and moves the point the next gap starts from.
 */
#include "core/time/AwakeStopwatch.h"

#include "core/time/Time.h"

#include <algorithm>
#include <limits>

namespace Halvorne::Time
{
AwakeStopwatch::AwakeStopwatch(u32 largestStepMs, Clock clock)
    : m_largestStepMs(std::max<u32>(largestStepMs, 1)), m_clock(clock)
{
    Restart();
}

u32 AwakeStopwatch::Read() const
{
    return m_clock != nullptr ? m_clock() : GetTickMilliseconds();
}

void AwakeStopwatch::Restart()
{
    m_lastLookMs = Read();
    m_elapsedMs = 0;
    m_stillMs = 0;
}

u32 AwakeStopwatch::ElapsedMs()
{
    return static_cast<u32>(std::min<u64>(ElapsedMs64(), std::numeric_limits<u32>::max()));
}

u64 AwakeStopwatch::ElapsedMs64()
{
    const u32 now = Read();
    const u32 gap = now - m_lastLookMs; // the tick wraps; the difference does not care
    m_lastLookMs = now;
    if (gap > m_largestStepMs)
    {
        // With a largest step of 5000, a gap of 7000 adds 2000 here and 5000 to the elapsed time.
        m_stillMs += gap - m_largestStepMs;
        m_elapsedMs += m_largestStepMs;
    }
    else
    {
        m_elapsedMs += gap;
    }
    return m_elapsedMs;
}
} // namespace Halvorne::Time
