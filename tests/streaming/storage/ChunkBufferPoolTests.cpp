// The chunk buffer pool: runs of free slots, exact runs, shared holds, exhaustion, and
// slots that follow the configured chunk size.
#include "streaming/storage/ChunkBufferPool.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace Halvorne;
using namespace Halvorne::Storage;
using Pool = ChunkBufferPool;

namespace
{
// Holds every slot but those in the list of [first, end) runs.
void FreeOnly(Pool& pool, std::initializer_list<std::pair<u32, u32>> runs)
{
    // An exact run stops at 127 slots, since a request for 128 fails even on a pool with nothing
    // held, so holding all 128 slots takes two calls.
    ASSERT_NE(pool.AllocateExact(127), 0u);
    ASSERT_NE(pool.AllocateExact(1), 0u);
    for (auto [first, end] : runs)
    {
        // Release goes by the slots a ticket names, so a ticket built by hand can give back part
        // of a longer run: {4, 10} frees six slots from slot 4 on.
        pool.Release(Pool::MakeTicket(first, end - first));
    }
}
} // namespace

TEST(ChunkBufferPool, TheBestRunIsTheFirstLongEnoughOrElseTheLongest)
{
    struct Case
    {
        std::initializer_list<std::pair<u32, u32>> free;
        u32 wanted;
        u32 first;
        u32 count;
    };
    // In the first row the run at 0 has three slots, too few for 4, so the run at 4 serves. With
    // runs of 2, 3 and 3 and 5 wanted none is long enough, and the earlier of the two longest
    // wins. With all 128 slots free, 200 wanted is cut to 127.
    const Case cases[] = {
        {{{0, 3}, {4, 10}}, 4, 4, 4},
        {{{10, 12}}, 4, 10, 2},
        {{{0, 2}, {5, 8}, {20, 23}}, 5, 5, 3},
        {{{0, 127}, {127, 128}}, 200, 0, 127},
        {{}, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Each case needs its own pool, because the slots it allocates are not given back.
        Pool pool(64);
        FreeOnly(pool, c.free);
        const u32 ticket = pool.AllocateBestRun(c.wanted);
        EXPECT_EQ(Pool::First(ticket), c.first) << c.wanted;
        EXPECT_EQ(Pool::Count(ticket), c.count) << c.wanted;
    }
    Pool pool(64);
    EXPECT_EQ(pool.AllocateBestRun(0), 0u);
}

TEST(ChunkBufferPool, AnExactRunMustFitWhole)
{
    Pool pool(64);
    FreeOnly(pool, {{0, 3}});
    // Unlike AllocateBestRun, a run that is too short gives nothing, and the refusal holds no
    // slot: the next call still gets all three.
    EXPECT_EQ(pool.AllocateExact(4), 0u);
    const u32 three = pool.AllocateExact(3);
    EXPECT_EQ(Pool::First(three), 0u);
    EXPECT_EQ(Pool::Count(three), 3u);
    Pool empty(64);
    EXPECT_EQ(empty.AllocateExact(128), 0u);
}

TEST(ChunkBufferPool, SlotsHeldTwiceAreFreeAfterTwoReleases)
{
    Pool pool(64);
    const u32 ticket = pool.AllocateExact(4);
    ASSERT_NE(ticket, 0u);
    // The arguments are a byte offset and a length within the run: bytes 64 to 163 touch slots 1
    // and 2 of 64 bytes each.
    const u32 shared = pool.AddRef(ticket, 64, 100); // slots 1 and 2 of the run
    EXPECT_EQ(Pool::First(shared), Pool::First(ticket) + 1);
    EXPECT_EQ(Pool::Count(shared), 2u);
    EXPECT_EQ(pool.AddRef(ticket, 0, 0), 0u);
    // This drops one hold from each of the four slots. Slots 0 and 3 become free, while 1 and 2
    // stay in use through the shared ticket.
    pool.Release(ticket);
    EXPECT_EQ(pool.GetStatistics().inUse, 2u);
    EXPECT_EQ(Pool::First(pool.FindRun(1, 0)), 0u);
    pool.Release(shared);
    EXPECT_EQ(pool.GetStatistics().inUse, 0u);
    EXPECT_EQ(Pool::Count(pool.FindRun(127, 0)), 127u);
    const Pool::Statistics statistics = pool.GetStatistics();
    // Both figures count slots, not holds, so sharing two of the four adds nothing.
    EXPECT_EQ(statistics.peakInUse, 4u);
    EXPECT_EQ(statistics.totalAllocated, 4u);
}

TEST(ChunkBufferPool, AnExhaustedPoolGivesNothingUntilSlotsComeBack)
{
    Pool pool(64);
    const u32 most = pool.AllocateBestRun(127);
    const u32 last = pool.AllocateBestRun(5);
    ASSERT_EQ(Pool::Count(most), 127u);
    ASSERT_EQ(Pool::Count(last), 1u);
    EXPECT_EQ(pool.AllocateBestRun(1), 0u);
    EXPECT_EQ(pool.AllocateExact(1), 0u);
    pool.Release(last);
    EXPECT_EQ(Pool::First(pool.AllocateBestRun(1)), 127u);
}

TEST(ChunkBufferPool, OnlyAPoolWithEverySlotHeldSaysItIsFull)
{
    Pool pool(64);
    // Starts as true so that the check after the first call proves the call itself clears it.
    bool full = true;
    const u32 most = pool.AllocateBestRun(127, full);
    ASSERT_EQ(Pool::Count(most), 127u);
    EXPECT_FALSE(full);
    // This takes the last free slot and still reports false: the flag says that a request found
    // nothing, not that none is left afterwards.
    const u32 last = pool.AllocateBestRun(5, full);
    ASSERT_EQ(Pool::Count(last), 1u);
    EXPECT_FALSE(full);
    EXPECT_EQ(pool.AllocateBestRun(1, full), 0u);
    EXPECT_TRUE(full);
    // Every slot is still held, but a request for none clears the flag, so it tells the two
    // reasons for a zero ticket apart.
    EXPECT_EQ(pool.AllocateBestRun(0, full), 0u);
    EXPECT_FALSE(full);
    pool.Release(last);
    EXPECT_EQ(Pool::First(pool.AllocateBestRun(1, full)), 127u);
    EXPECT_FALSE(full);
}

TEST(ChunkBufferPool, SlotsFollowTheChunkSizeOnceNoneIsHeld)
{
    Pool pool(64);
    const u32 ticket = pool.AllocateExact(2);
    u8* small = pool.BufferOf(ticket);
    ASSERT_NE(small, nullptr);
    pool.SetChunkSize(4096);
    EXPECT_EQ(pool.ChunkSize(), 64u) << "held slots keep their size";
    const u32 second = pool.AllocateExact(1);
    // A slot's buffer lies at its index times the slot size in force, here 128 bytes after slot 0.
    EXPECT_EQ(pool.BufferOf(second), small + 2 * 64);
    pool.Release(ticket);
    pool.Release(second);
    EXPECT_EQ(pool.ChunkSize(), 4096u);
    const u32 big = pool.AllocateExact(127);
    ASSERT_NE(big, 0u);
    u8* buffer = pool.BufferOf(big);
    ASSERT_NE(buffer, nullptr);
    buffer[127u * 4096 - 1] = 1; // the whole run is there at the new size
    pool.Release(big);
}

TEST(ChunkBufferPool, HoldsBeyondAByteNeverFreeASlotThatIsStillHeld)
{
    Pool pool(64);
    const u32 ticket = pool.AllocateExact(1);
    ASSERT_NE(ticket, 0u);
    // With the first hold the slot has 301. A count kept in one byte would wrap to 45 and free the
    // slot during the releases below.
    constexpr int kHolds = 300; // more than a byte can count
    for (int i = 0; i < kHolds; ++i)
    {
        ASSERT_EQ(pool.AddRef(ticket, 0, 64), ticket) << i;
    }
    const u32 other = pool.AllocateExact(1);
    EXPECT_NE(Pool::First(other), Pool::First(ticket)) << "the held slot is not handed out again";
    for (int i = 0; i < kHolds; ++i)
    {
        pool.Release(ticket);
    }
    EXPECT_EQ(pool.GetStatistics().inUse, 2u) << "the first hold is still there";
    pool.Release(ticket);
    EXPECT_EQ(pool.GetStatistics().inUse, 1u) << "free once every hold went";
    pool.Release(other);
}

TEST(ChunkBufferPool, TheOneSlotHoldTakesTheSlotOfAPositionInTheRun)
{
    Pool pool(64);
    const u32 ticket = pool.AllocateExact(4);
    ASSERT_EQ(Pool::First(ticket), 0u);
    struct Case
    {
        u64 position;
        u32 first; // 128: nothing taken
    };
    const Case cases[] = {
        {0, 0},
        {63, 0},
        {64, 1},
        {3 * 64 + 10, 3},
        {4 * 64, 128},   // past the run: a free slot takes no hold
        {200 * 64, 128}, // far past it, wrapped into free slots
    };
    // The holds pile up over the cases: positions 0 and 63 both fall in slot 0, 64 in slot 1, and
    // 202 in slot 3.
    for (const Case& c : cases)
    {
        const u32 one = pool.AddRef(ticket, c.position);
        if (c.first == 128)
        {
            EXPECT_EQ(one, 0u) << c.position;
            continue;
        }
        EXPECT_EQ(one, Pool::MakeTicket(c.first, 1)) << c.position;
    }
    // Slot 2 had no hold but the run's own, so it is the one that becomes free.
    pool.Release(ticket);
    EXPECT_EQ(pool.GetStatistics().inUse, 3u) << "slots 0, 1 and 3 are still held once more";
    EXPECT_EQ(Pool::First(pool.FindRun(1, 0)), 2u);
    pool.Release(Pool::MakeTicket(0, 1));
    pool.Release(Pool::MakeTicket(0, 1)); // slot 0 was held twice by the one-slot form
    pool.Release(Pool::MakeTicket(1, 1));
    pool.Release(Pool::MakeTicket(3, 1));
    EXPECT_EQ(pool.GetStatistics().inUse, 0u);
    EXPECT_EQ(pool.AddRef(Pool::MakeTicket(5, 1), 0), 0u) << "a free slot takes no hold";
    EXPECT_EQ(pool.AddRef(Pool::MakeTicket(5, 2), 0, 128), 0u) << "nor a run of free slots";
    EXPECT_EQ(Pool::Count(pool.FindRun(127, 0)), 127u) << "and nothing was taken";
}
