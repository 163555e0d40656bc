// The read-ahead plan: which reads start it, what it hands out, and how readers wait
// for the ranges in flight.
#include "streaming/storage/ReadAheadTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Halvorne;
using Halvorne::Storage::ReadAheadRange;
using Halvorne::Storage::ReadAheadTracker;

namespace
{
constexpr u32 kChunk = 16384;
constexpr u64 kSize = u64{64} << 20;
constexpr u64 kRange = ReadAheadTracker::kRangeBytes;

struct Read
{
    u64 offset;
    u64 count;
    u64 ahead; // 0: the reader does not say
};

struct PatternCase
{
    const char* name;
    std::vector<Read> reads;
    bool starts; // the last read hands out ranges
};

// Feeds the reads; true when the last one started read-ahead and handed something out.
bool LastReadStarts(ReadAheadTracker& tracker, const std::vector<Read>& reads, std::vector<ReadAheadRange>& ranges)
{
    bool sequential = false;
    for (const Read& read : reads)
    {
        ranges.clear();
        sequential = tracker.OnRead(read.offset, read.count, read.ahead, kSize, kChunk, ranges);
    }
    return sequential && !ranges.empty();
}
} // namespace

TEST(ReadAheadTracker, OnlyReadsThatRunOnAcrossSpansStartIt)
{
    const PatternCase cases[] = {
        {"one read", {{0, 4096, 0}}, false},
        {"two reads in order", {{0, 4096, 0}, {4096, 4096, 0}}, false},
        {"three reads in order", {{0, 4096, 0}, {4096, 4096, 0}, {8192, 4096, 0}}, true},
        {"a gap of a chunk still follows on", {{0, 4096, 0}, {4096 + kChunk, 4096, 0}, {8192 + 2 * kChunk, 10, 0}}, true},
        {"a gap of more than a chunk starts over",
         {{0, 4096, 0}, {4096, 4096, 0}, {8192 + 2 * kChunk, 4096, 0}},
         false},
        {"a jump back starts over", {{1 << 20, 4096, 0}, {(1 << 20) + 4096, 4096, 0}, {0, 4096, 0}}, false},
        // An archive file read in pieces, each saying its stored span ends at 100,000.
        {"reads inside one span", {{0, 16384, 100000}, {16384, 16384, 83616}, {32768, 16384, 67232},
                                   {49152, 16384, 50848}}, false},
        {"reads over one span end", {{0, 16384, 16400}, {16384, 16, 16}, {16400, 16384, 16400}}, false},
        {"reads over two span ends",
         {{0, 16384, 16400}, {16384, 16, 16}, {16400, 16384, 16400}, {32784, 16, 16}, {32800, 16384, 16400}},
         true},
    };
    for (const PatternCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReadAheadTracker tracker;
        std::vector<ReadAheadRange> ranges;
        EXPECT_EQ(LastReadStarts(tracker, c.reads, ranges), c.starts);
    }
}

TEST(ReadAheadTracker, HandsOutWholeChunkRangesFromTheReadOnWithinTheFileAndTheCap)
{
    ReadAheadTracker tracker;
    std::vector<ReadAheadRange> ranges;
    ASSERT_TRUE(LastReadStarts(tracker, {{0, 4096, 0}, {4096, 4096, 0}, {8192, kRange, 0}}, ranges));
    EXPECT_EQ(ranges.front().start, 0u) << "from the chunk the read starts in";
    u64 expected = 0;
    for (const ReadAheadRange& range : ranges)
    {
        EXPECT_EQ(range.start, expected) << "one after another, no gap";
        EXPECT_EQ(range.end - range.start, kRange) << "whole ranges";
        EXPECT_EQ(range.start % kChunk, 0u);
        expected = range.end;
    }
    // The window past the read, but for a last range that would end past it: it goes
    // out whole once the reader comes nearer.
    EXPECT_GT(ranges.back().end + kRange, 8192u + kRange + kRange);
    EXPECT_GE(ranges.back().end, 8192u + kRange) << "the whole read";

    // Nothing has arrived: the bytes in flight are at their target, so reading on inside
    // what is out hands out nothing, and neither does a top-up.
    EXPECT_EQ(tracker.Outstanding(), tracker.BytesInFlightTarget());
    std::vector<ReadAheadRange> none;
    EXPECT_TRUE(tracker.OnRead(8192 + kRange, kChunk, 0, kSize, kChunk, none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(tracker.TopUp(none));

    // The first range arrives: the next goes out at once, right after the last, and the
    // bytes still to come are back at the target.
    tracker.Advance(ranges.front(), ranges.front().end, true);
    tracker.Done(ranges.front());
    std::vector<ReadAheadRange> more;
    ASSERT_TRUE(tracker.TopUp(more));
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more.front().start, expected) << "nothing twice, no gap";
    EXPECT_EQ(tracker.Outstanding(), tracker.BytesInFlightTarget());
    expected = more.front().end;

    // A read always gets its own chunks out, the target notwithstanding, but never more
    // than the cap of ranges at once.
    std::vector<ReadAheadRange> big;
    ASSERT_TRUE(tracker.OnRead(8192 + kRange + kChunk, 40 * kRange, 0, kSize, kChunk, big));
    EXPECT_EQ(big.front().start, expected);
    EXPECT_EQ(tracker.InFlight(), ReadAheadTracker::kMaxRanges);
    std::vector<ReadAheadRange> capped;
    EXPECT_FALSE(tracker.TopUp(capped)) << "at the cap";

    // Near the end of the file the last range stops at it.
    ReadAheadTracker tail;
    const u64 size = 3 * kRange + 1000;
    std::vector<ReadAheadRange> last;
    ASSERT_TRUE(tail.OnRead(0, kChunk, 0, size, kChunk, last) || true);
    ASSERT_TRUE(tail.OnRead(kChunk, kChunk, 0, size, kChunk, last) || true);
    last.clear();
    ASSERT_TRUE(tail.OnRead(2 * kChunk, 3 * kRange, 0, size, kChunk, last));
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().end, size);
}

TEST(ReadAheadTracker, AStoppedTrackerHandsOutNothingAndDoneFreesTheCap)
{
    ReadAheadTracker tracker;
    tracker.SetStopped(true);
    std::vector<ReadAheadRange> ranges;
    EXPECT_FALSE(LastReadStarts(tracker, {{0, 4096, 0}, {4096, 4096, 0}, {8192, 4096, 0}}, ranges));
    EXPECT_EQ(tracker.InFlight(), 0u);
    tracker.SetStopped(false);
    ASSERT_TRUE(LastReadStarts(tracker, {{0, 4096, 0}, {4096, 4096, 0}, {8192, 4096, 0}}, ranges));
    EXPECT_EQ(tracker.InFlight(), ranges.size());
    for (const ReadAheadRange& range : ranges)
    {
        tracker.Done(range);
    }
    EXPECT_EQ(tracker.InFlight(), 0u);
    tracker.WaitIdle(); // returns at once
}

TEST(ReadAheadTracker, AReaderWaitsOnlyUntilItsOwnBytesHaveArrived)
{
    ReadAheadTracker tracker;
    std::vector<ReadAheadRange> ranges;
    ASSERT_TRUE(LastReadStarts(tracker, {{0, 4096, 0}, {4096, 4096, 0}, {8192, kRange, 0}}, ranges));
    ASSERT_GE(ranges.size(), 2u);
    const ReadAheadRange first = ranges.front();
    tracker.WaitFor(first.end + 10 * kRange * ReadAheadTracker::kMaxRanges, kSize); // nothing in flight there

    std::atomic<int> stage{0};
    std::thread reader([&] {
        tracker.WaitFor(first.start + 3 * kChunk, first.start + 4 * kChunk); // the fourth chunk
        stage.store(1);
        tracker.WaitFor(first.end - 10, first.end + 10); // the end of the range and the next one
        stage.store(2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 0) << "nothing has arrived";
    tracker.Advance(first, first.start + 3 * kChunk);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 0) << "three chunks are not enough";
    tracker.Advance(first, first.start + 4 * kChunk);
    for (int i = 0; i < 200 && stage.load() < 1; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stage.load(), 1);
    tracker.Done(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1) << "the next range is still in flight";
    tracker.Done(ranges[1]);
    reader.join();
    EXPECT_EQ(stage.load(), 2);
}

TEST(ReadAheadTracker, RangesEndAtThePartsEndsOfTheServersWhereThoseAreChunksEnds)
{
    struct Case
    {
        const char* what;
        u64 partBytes;
        bool withinParts;
    };
    const Case cases[] = {
        {"parts of 1 MiB + 3 chunks: a range never spans two", (u64{1} << 20) + 3 * kChunk, true},
        {"parts of a range and a half", kRange + kRange / 2, true},
        {"parts that end inside chunks are not followed", (u64{1} << 20) + 100, false},
        {"one part", 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ReadAheadTracker tracker;
        tracker.SetPartBytes(c.partBytes);
        std::vector<ReadAheadRange> ranges;
        ASSERT_TRUE(LastReadStarts(tracker, {{0, 4096, 0}, {4096, 4096, 0}, {8192, 8 * kRange, 0}}, ranges));
        u64 at = 0;
        bool crossed = false;
        for (const ReadAheadRange& range : ranges)
        {
            EXPECT_EQ(range.start, at) << "one after another, no gap";
            EXPECT_EQ(range.start % kChunk, 0u);
            EXPECT_LE(range.end - range.start, kRange);
            crossed = crossed || (c.partBytes > 0 && range.start / c.partBytes != (range.end - 1) / c.partBytes);
            at = range.end;
        }
        EXPECT_GE(at, 8192 + 8 * kRange) << "the whole read is out";
        EXPECT_EQ(crossed, !c.withinParts && c.partBytes > 0);
    }
}
