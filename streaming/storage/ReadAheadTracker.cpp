// The read-ahead plan of one storage file.
#include "streaming/storage/ReadAheadTracker.h"

#include <algorithm>

namespace Halvorne::Storage
{
void ReadAheadTracker::Restart()
{
    m_following = 0;
    m_spanEnds = 0;
    m_window = kFirstWindow;
    m_frontier = 0;
}

bool ReadAheadTracker::OnRead(u64 offset, u64 count, u64 ahead, u64 size, u32 chunkSize,
                              std::vector<ReadAheadRange>& ranges)
{
    if (chunkSize == 0 || count == 0 || offset >= size)
    {
        return false;
    }
    const u64 c = chunkSize;
    const u64 end = std::min(size, offset + count);
    const u64 spanEnd = std::min(size, offset + std::max(count, ahead));
    std::lock_guard<std::mutex> guard(m_lock);
    // A read that starts where the last one ended, give or take a chunk, follows on.
    const u64 gap = offset >= m_lastEnd ? offset - m_lastEnd : m_lastEnd - offset;
    if (m_seenRead && gap <= c)
    {
        ++m_following;
        m_spanEnds += offset >= m_spanEnd ? 1 : 0;
    }
    else
    {
        Restart();
    }
    m_seenRead = true;
    m_lastEnd = end;
    m_spanEnd = spanEnd;
    if (m_stopped || m_following < kReadsBeforeAhead || m_spanEnds < kSpanEndsBeforeAhead)
    {
        return false;
    }
    const u64 window = std::max(m_window, count);
    m_window = std::min(m_window * 2, kMaxWindow);
    const u64 target = std::min(size, end + window);
    u64 from = std::max(m_frontier, offset - offset % c);
    while (from < target && m_inFlight.size() < kMaxRanges)
    {
        const u64 to = std::min(size, (from + kRangeBytes + c - 1) / c * c);
        if (to > target && from >= end)
        {
            break; // not needed yet: it goes out whole once the window reaches its end
        }
        ranges.push_back({from, to});
        m_inFlight.push_back({{from, to}, from});
        from = to;
    }
    m_frontier = std::max(m_frontier, from);
    return true;
}

void ReadAheadTracker::Advance(const ReadAheadRange& range, u64 position)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Flight& flight : m_inFlight)
        {
            if (flight.range.start == range.start && flight.range.end == range.end)
            {
                flight.arrived = std::max(flight.arrived, std::min(position, range.end));
                break;
            }
        }
    }
    m_changed.notify_all();
}

void ReadAheadTracker::Done(const ReadAheadRange& range)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&range](const Flight& flight) {
            return flight.range.start == range.start && flight.range.end == range.end;
        });
        if (found != m_inFlight.end())
        {
            m_inFlight.erase(found);
        }
    }
    m_changed.notify_all();
}

bool ReadAheadTracker::Pending(u64 start, u64 end) const
{
    return std::any_of(m_inFlight.begin(), m_inFlight.end(), [start, end](const Flight& flight) {
        return flight.range.start < end && start < flight.range.end && flight.arrived < std::min(end, flight.range.end);
    });
}

void ReadAheadTracker::WaitFor(u64 start, u64 end)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this, start, end] { return !Pending(start, end); });
}

void ReadAheadTracker::SetStopped(bool stopped)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = stopped;
    Restart();
}

bool ReadAheadTracker::IsStopped() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped;
}

void ReadAheadTracker::WaitIdle()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return m_inFlight.empty(); });
}

size_t ReadAheadTracker::InFlight() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inFlight.size();
}
} // namespace Halvorne::Storage
