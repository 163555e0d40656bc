/*
 * Forwards restarts and readings to one wrapped AwakeStopwatch, each under the same mutex for the
 * whole call, so no thread meets its state halfway through another's change.
 */
#include "core/time/SharedAwakeStopwatch.h"

namespace Halvorne::Time
{
SharedAwakeStopwatch::SharedAwakeStopwatch(u32 largestStepMs, AwakeStopwatch::Clock clock)
    : m_watch(largestStepMs, clock)
{
}

void SharedAwakeStopwatch::Restart()
{
    std::lock_guard guard(m_lock);
    m_watch.Restart();
}

u32 SharedAwakeStopwatch::ElapsedMs()
{
    std::lock_guard guard(m_lock);
    return m_watch.ElapsedMs();
}

u64 SharedAwakeStopwatch::StoodStillMs()
{
    std::lock_guard guard(m_lock);
    return m_watch.StoodStillMs();
}
} // namespace Halvorne::Time
