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
// How much is in flight follows the link (ReadAheadSizing.h): the fetches tell the
// tracker when their first byte came and how far they arrived, and whenever the bytes
// asked for and not yet arrived fall below the measured bandwidth-delay product (twice
// it), the next range goes out, while the ranges before it still arrive (TopUp). The
// reader's distance ahead is bounded too, so a reader slower than the link is not
// outrun without end.
//
// A read may say how far its reader goes on (an archive file's stored span): reads
// inside one such span never start read-ahead, and nothing is fetched past the span
// until the reads have run on across two span ends, so reading a single file of an
// archive brings no other file's chunks.

#include "core/base/Types.h"
#include "streaming/storage/ReadAheadSizing.h"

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
    // One fetch ahead before anything is measured: whole chunks up to this many bytes.
    static constexpr u64 kRangeBytes = kMinRangeBytes;
    // Ranges of one file in flight at most (queued or running): one per read-ahead thread.
    static constexpr size_t kMaxRanges = 16;
    // The distance ahead of the reader, doubled with each read that follows on up to
    // kMaxWindow, and never less than four times the bytes in flight: a range held up
    // (a lost packet at its end waits for TCP's retransmission time-out) must not hold
    // up the ranges past it, which keep the link busy meanwhile. It costs disk, not memory.
    static constexpr u64 kFirstWindow = u64{512} << 10;
    static constexpr u64 kMaxWindow = u64{32} << 20;

    // Notes a read of count bytes at offset of a file of size bytes in chunks of
    // chunkSize, whose reader goes on through ahead bytes from offset (0: unknown).
    // When the reads run sequentially, adds to ranges (and records as in flight) the
    // ranges to fetch now, from the chunk the read starts in to the window past its
    // end, and answers true: the reader should then wait for what is in flight instead
    // of reading ahead itself.
    bool OnRead(u64 offset, u64 count, u64 ahead, u64 size, u32 chunkSize, std::vector<ReadAheadRange>& ranges);
    // While the reads run sequentially: adds the ranges to fetch now that bytes in
    // flight arrived (after Advance or Done); false when there are none.
    bool TopUp(std::vector<ReadAheadRange>& ranges);
    // Everything of a range in flight before position is local now (or was given up);
    // arrived: the bytes up to it came over the link just now (and count for its rate).
    void Advance(const ReadAheadRange& range, u64 position, bool arrived = false);
    // The first byte of a fetch ahead came this long after its request went out.
    void OnFirstByte(double seconds);
    // Ranges fetched for a reader by other threads (a long read's slices): in flight
    // from now on, until Done, so that reads of their chunks wait for them.
    void AddFlights(const std::vector<ReadAheadRange>& ranges);
    // A range handed out by OnRead (or added) has been fetched, or will not be.
    void Done(const ReadAheadRange& range);
    // The file's parts on the servers hold this many data bytes each (0: one part). A
    // range across a part's end would go out as two requests, one after the other, so
    // ranges end at parts' ends where those are chunks' ends.
    void SetPartBytes(u64 bytes);
    // Until no range in flight still has to bring a byte of [start, end).
    void WaitFor(u64 start, u64 end);
    // No more ranges are handed out while stopped; WaitIdle waits until none is in flight.
    void SetStopped(bool stopped);
    [[nodiscard]] bool IsStopped() const;
    void WaitIdle();
    [[nodiscard]] size_t InFlight() const;
    // The bytes the fetches in flight still have to bring, and the target for them.
    [[nodiscard]] u64 Outstanding() const;
    [[nodiscard]] u64 BytesInFlightTarget() const;

private:
    struct Flight
    {
        ReadAheadRange range;
        u64 arrived; // local from range.start up to here
    };

    [[nodiscard]] bool Pending(u64 start, u64 end) const;
    [[nodiscard]] u64 OutstandingLocked() const;
    // Hands out ranges from m_frontier on (the read [readStart, readEnd) always, as
    // far as it is not out yet) while the outstanding bytes stay below the target.
    void Plan(u64 readStart, u64 readEnd, std::vector<ReadAheadRange>& ranges);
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
    u64 m_reach = kFirstWindow; // the distance ahead of the last read's end
    u64 m_frontier = 0; // everything before it is fetched or in flight
    bool m_stopped = false;
    bool m_ahead = false; // the last read started read-ahead: TopUp may hand out more
    u64 m_size = 0;       // of the file and its chunks, as the last read told
    u64 m_chunk = 0;
    u64 m_partBytes = 0;
    LinkEstimate m_link;
};
} // namespace Halvorne::Storage
