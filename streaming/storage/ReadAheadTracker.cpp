// The read-ahead plan of one storage file.
#include "streaming/storage/ReadAheadTracker.h"

#include <algorithm>
#include <chrono>

namespace Halvorne::Storage
{
namespace
{
double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

// Forgets the run of reads but keeps the ranges in flight and the link's measurements. A frontier
// of 0 lets the next plan begin at its reader's chunk, even behind the old one. The caller holds
// m_lock.
void ReadAheadTracker::Restart()
{
    m_following = 0;
    m_spanEnds = 0;
    m_window = kFirstWindow;
    m_frontier = 0;
    m_ahead = false;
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
        // m_spanEnd is still the previous read's here, so it may be replaced only after this test.
        // With ahead 0 a read is its own span, and one that starts exactly at its end crosses it.
        m_spanEnds += offset >= m_spanEnd ? 1 : 0;
    }
    else
    {
        Restart();
    }
    m_seenRead = true;
    m_lastEnd = end;
    m_spanEnd = spanEnd;
    // The first read of a run counts 0, so the third is the earliest that can pass, and only when
    // both followers crossed a span end.
    if (m_stopped || m_following < kReadsBeforeAhead || m_spanEnds < kSpanEndsBeforeAhead)
    {
        return false;
    }
    m_reach = std::max(m_window, count);
    m_window = std::min(m_window * 2, kMaxWindow);
    m_ahead = true;
    m_size = size;
    m_chunk = c;
    Plan(offset, end, ranges);
    return true;
}

void ReadAheadTracker::Plan(u64 readStart, u64 readEnd, std::vector<ReadAheadRange>& ranges)
{
    const u64 c = m_chunk;
    const u64 target = m_link.BytesInFlight();
    const u64 rangeBytes = ReadAheadRangeBytes(target);
    // Before any measurement the target is 2 MiB, so four times it, 8 MiB past the last read's
    // end, outweighs the first window.
    const u64 limit = std::min(m_size, m_lastEnd + std::max(m_reach, 4 * target));
    u64 outstanding = OutstandingLocked();
    u64 from = std::max(m_frontier, readStart - readStart % c);
    while (from < m_size && m_inFlight.size() < kMaxRanges)
    {
        if (from >= readEnd && (outstanding >= target || from >= limit))
        {
            break; // the read itself is out: more only while the link wants it
        }
        // Rounds the end up to a whole chunk: from 0 with 200,000-byte chunks, 524,288 becomes
        // 600,000.
        u64 to = std::min(m_size, (from + rangeBytes + c - 1) / c * c);
        // A part end inside a chunk is ignored, as cutting there would break the rule that ranges
        // hold whole chunks.
        if (m_partBytes > 0 && m_partBytes % c == 0)
        {
            to = std::min(to, (from / m_partBytes + 1) * m_partBytes);
        }
        if (to > limit && from >= readEnd)
        {
            break; // not needed yet: it goes out whole once the reader comes nearer
        }
        ranges.push_back({from, to});
        m_inFlight.push_back({{from, to}, from});
        outstanding += to - from;
        from = to;
    }
    m_frontier = std::max(m_frontier, from);
}

bool ReadAheadTracker::TopUp(std::vector<ReadAheadRange>& ranges)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_ahead || m_stopped)
    {
        return false;
    }
    const size_t before = ranges.size();
    // An empty read at the frontier makes each further range obey the target and the limit.
    // m_ahead implies a stored nonzero chunk size, which Plan divides by.
    Plan(m_frontier, m_frontier, ranges);
    return ranges.size() > before;
}

void ReadAheadTracker::OnFirstByte(double seconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_link.OnFirstByte(seconds);
}

u64 ReadAheadTracker::OutstandingLocked() const
{
    u64 outstanding = 0;
    for (const Flight& flight : m_inFlight)
    {
        outstanding += flight.range.end - flight.arrived;
    }
    return outstanding;
}

u64 ReadAheadTracker::Outstanding() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return OutstandingLocked();
}

u64 ReadAheadTracker::BytesInFlightTarget() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_link.BytesInFlight();
}

void ReadAheadTracker::Advance(const ReadAheadRange& range, u64 position, bool arrived)
{
    // Taken before the lock, so threads can enter out of order; OnArrived opens a new interval
    // when a time lies before its start.
    const double now = Seconds();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (Flight& flight : m_inFlight)
        {
            if (flight.range.start == range.start && flight.range.end == range.end)
            {
                // Progress neither runs back nor passes the range's end, so a late or repeated
                // report counts no byte twice.
                const u64 to = std::max(flight.arrived, std::min(position, range.end));
                if (arrived && to > flight.arrived)
                {
                    m_link.OnArrived(to - flight.arrived, now);
                }
                flight.arrived = to;
                break;
            }
        }
    }
    m_changed.notify_all();
}

void ReadAheadTracker::AddFlights(const std::vector<ReadAheadRange>& ranges)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const ReadAheadRange& range : ranges)
    {
        m_inFlight.push_back({range, range.start});
    }
}

void ReadAheadTracker::SetPartBytes(u64 bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_partBytes = bytes;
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
        // Closes the rate interval only once the last flight is gone; a pause with nothing asked
        // for would otherwise lower the measured rate.
        if (m_inFlight.empty())
        {
            m_link.OnIdle();
        }
    }
    m_changed.notify_all();
}

// The caller holds m_lock. A flight over [0, 512 KiB) that has arrived up to 128 KiB blocks a wait
// for [64 KiB, 192 KiB) but not one for [64 KiB, 128 KiB).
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

// Restarts in both directions, so after a resume the reads must prove themselves sequential again.
// Ranges already in flight stay until Done.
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

// Call it after SetStopped(true), or OnRead and TopUp may keep adding ranges. It returns only once
// each range in flight got its Done.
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
