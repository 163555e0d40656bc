#pragma once
// Sequential read-ahead of one storage file. A reader that goes through a file from
// front to back (an archive extracted file after file) would wait for one range
// download per read; once its reads have followed each other over a few files, the
// chunks just past them are certain to be read next, so they are fetched ahead,
// several ranges at once, by the read-ahead threads. The tracker only plans: it notes
// each read, hands out the ranges to fetch and keeps the ones in flight with how far
// each has arrived, so that a reader that comes to one waits for its chunks instead of
// downloading them again.
//
// A read may say how far its reader goes on (an archive file's stored span): reads
// inside one such span never start read-ahead, and nothing is fetched past the span
// until the reads have run on across two span ends, so reading a single file of an
// archive brings no other file's chunks.

#include "core/base/Types.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace Halvorne::Storage
{
struct ReadAheadRange
{
    u64 start = 0;
    u64 end = 0;
};

class ReadAheadTracker
{
public:
    // Reads that must follow each other, and span ends they must cross, before
    // anything is fetched ahead.
    static constexpr int kReadsBeforeAhead = 2;
    static constexpr int kSpanEndsBeforeAhead = 2;
    // One fetch ahead: whole chunks up to this many bytes.
    static constexpr u64 kRangeBytes = u64{512} << 10;
    // Ranges of one file in flight at most (queued or running).
    static constexpr size_t kMaxRanges = 16;
    // The distance ahead of the reader, doubled with each read that follows on.
    static constexpr u64 kFirstWindow = u64{512} << 10;
    static constexpr u64 kMaxWindow = u64{8} << 20;

    // Notes a read of count bytes at offset of a file of size bytes in chunks of
    // chunkSize, whose reader goes on through ahead bytes from offset (0: unknown).
    // When the reads run sequentially, adds to ranges (and records as in flight) the
    // ranges to fetch now, from the chunk the read starts in to the window past its
    // end, and answers true: the reader should then wait for what is in flight instead
    // of reading ahead itself.
    bool OnRead(u64 offset, u64 count, u64 ahead, u64 size, u32 chunkSize, std::vector<ReadAheadRange>& ranges);
    // Everything of a range in flight before position is local now (or was given up).
    void Advance(const ReadAheadRange& range, u64 position);
    // A range handed out by OnRead has been fetched, or will not be.
    void Done(const ReadAheadRange& range);
    // Until no range in flight still has to bring a byte of [start, end).
    void WaitFor(u64 start, u64 end);
    // No more ranges are handed out while stopped; WaitIdle waits until none is in flight.
    void SetStopped(bool stopped);
    [[nodiscard]] bool IsStopped() const;
    void WaitIdle();
    [[nodiscard]] size_t InFlight() const;

private:
    struct Flight
    {
        ReadAheadRange range;
        u64 arrived; // local from range.start up to here
    };

    [[nodiscard]] bool Pending(u64 start, u64 end) const;
    void Restart();

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Flight> m_inFlight;
    u64 m_lastEnd = 0;
    u64 m_spanEnd = 0;
    bool m_seenRead = false;
    int m_following = 0;
    int m_spanEnds = 0;
    u64 m_window = kFirstWindow;
    u64 m_frontier = 0; // everything before it is fetched or in flight
    bool m_stopped = false;
};
} // namespace Halvorne::Storage
