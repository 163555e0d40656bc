// The aligned-unit cache over a counting fake lower layer: which transfers reach the
// layer below, what the four slots hold, and that the bytes always agree with a plain
// model of the file.
#include "archive/writing/WritingLayers.h"

#include "core/base/ErrorChain.h"
#include "tests/archive/writing/LayerStackTesting.h"

#include <gtest/gtest.h>

#include <random>

using namespace WritingTest;

namespace
{
// Puts the aligned-unit layer on top of a fake one that records transfers and holds the file's
// bytes in memory. Tests go through the stream functions, then look at three things: the bytes
// returned, the transfers that reached the fake, and the units held in the slots. Writes smaller
// than a unit may stay in the cache until eviction, flush or close, so the fake's bytes can lag
// behind what the stream returns. Units are named by their byte offset in the file.
constexpr u64 kUnit = kAlignUnitBytes;
// Marks a slot that holds no unit; 0 cannot serve, because it is the offset of the first unit.
constexpr u64 kEmpty = ~0ull;

struct Cache : FakeStream
{
    explicit Cache(u64 size) : FakeStream({&FakeLayer(), &AlignUnitLayer()}, size) { EXPECT_TRUE(Open()); }
    // Some tests close the stream themselves, which clears the state pointer; checking it prevents
    // a second close.
    ~Cache()
    {
        if (stream.alignUnitState != nullptr)
        {
            (void)Close();
        }
    }
    // Lists the slots from most to least recently used, as offsets: reading unit 0 and then unit 1
    // gives kUnit, 0, empty, empty.
    std::vector<u64> Slots()
    {
        u64 units[kAlignUnitSlots];
        EXPECT_TRUE(GetAlignUnitSlots(&stream, units));
        return std::vector<u64>(units, units + kAlignUnitSlots);
    }
    std::vector<u8> Read(u64 offset, u32 amount, bool* ok = nullptr)
    {
        std::vector<u8> out(amount);
        u32 count = 0;
        const bool done = StreamReadAt(&stream, out.data(), offset, amount, &count);
        if (ok != nullptr)
        {
            *ok = done;
        }
        // Cutting to the reported count lets callers see a short read from the vector's size.
        out.resize(count);
        return out;
    }
};

std::vector<u8> Pattern(u64 length, u8 seed)
{
    std::vector<u8> bytes(length);
    for (u64 i = 0; i < length; ++i)
    {
        // The sum is cut to 8 bits, so seed 9 gives 9, 22, 35 and so on. The step is odd, so the
        // values repeat only after 256 bytes and shifted data is noticed.
        bytes[i] = static_cast<u8>(seed + i * 13);
    }
    return bytes;
}

TEST(AlignUnitLayerTest, AnUnalignedReadAcrossAUnitEndLoadsBothUnits)
{
    Cache cache(4 * kUnit);
    // Takes six bytes from the end of unit 0 and four from unit 1, yet the fake sees two
    // whole-unit reads.
    const std::vector<u8> got = cache.Read(kUnit - 6, 10);
    const std::vector<u8> expected(cache.fake.bytes.begin() + kUnit - 6, cache.fake.bytes.begin() + kUnit + 4);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(cache.fake.reads, (std::vector<Transfer>{{0, kUnit}, {kUnit, kUnit}}));
    EXPECT_EQ(cache.Slots(), (std::vector<u64>{kUnit, 0, kEmpty, kEmpty}));
}

TEST(AlignUnitLayerTest, AReadEndingAtTheSizeGoesDirect)
{
    // Half a unit at the end makes the last unit incomplete. The tail read reaches the fake with
    // its exact offset and length, and no slot is filled.
    const u64 size = 2 * kUnit + kUnit / 2;
    Cache cache(size);
    const std::vector<u8> got = cache.Read(size - 100, 100);
    EXPECT_EQ(got, std::vector<u8>(cache.fake.bytes.end() - 100, cache.fake.bytes.end()));
    EXPECT_EQ(cache.fake.reads, (std::vector<Transfer>{{size - 100, 100}}));
    EXPECT_EQ(cache.Slots(), (std::vector<u64>{kEmpty, kEmpty, kEmpty, kEmpty}));
    // Asking past the size gives what there is.
    EXPECT_EQ(cache.Read(size - 10, 50).size(), 10u);
}

TEST(AlignUnitLayerTest, AFifthUnitEvictsTheLeastRecentlyUsedAndWritesItBack)
{
    Cache cache(8 * kUnit);
    // Four one-byte writes fill the four slots with changed units while nothing is written below.
    for (u64 unit = 0; unit < 4; ++unit)
    {
        const u8 byte = static_cast<u8>(0xA0 + unit);
        ASSERT_TRUE(StreamWriteAt(&cache.stream, &byte, unit * kUnit + 1, 1));
    }
    EXPECT_TRUE(cache.fake.writes.empty());
    (void)cache.Read(5 * kUnit + 3, 1); // clean unit 5 pushes dirty unit 0 out
    EXPECT_EQ(cache.fake.writes, (std::vector<Transfer>{{0, kUnit}}));
    EXPECT_EQ(cache.fake.bytes[1], 0xA0);
    EXPECT_EQ(cache.Slots(), (std::vector<u64>{5 * kUnit, 3 * kUnit, 2 * kUnit, kUnit}));
    // Flush writes the other dirty units back in ascending order.
    ASSERT_TRUE(StreamFlush(&cache.stream));
    // Unit 0 went out at eviction and is not written again. The other three were held in the order
    // 3, 2, 1, so the ascending order comes from the flush.
    EXPECT_EQ(cache.fake.writes,
              (std::vector<Transfer>{{0, kUnit}, {kUnit, kUnit}, {2 * kUnit, kUnit}, {3 * kUnit, kUnit}}));
    EXPECT_EQ(cache.fake.flushes, 1);
}

TEST(AlignUnitLayerTest, AWholeUnitRunIsWrittenInOneTransferAndDropsCachedCopies)
{
    // Loads unit 2 so that the write below covers a cached unit; a copy left behind would return
    // the old byte in the last check.
    Cache cache(4 * kUnit);
    (void)cache.Read(2 * kUnit + 5, 1);
    const std::vector<u8> run = Pattern(3 * kUnit, 9);
    ASSERT_TRUE(StreamWriteAt(&cache.stream, run.data(), kUnit, static_cast<u32>(run.size())));
    EXPECT_EQ(cache.fake.writes, (std::vector<Transfer>{{kUnit, 3 * kUnit}}));
    EXPECT_EQ(cache.Slots(), (std::vector<u64>{kEmpty, kEmpty, kEmpty, kEmpty}));
    // The run starts at kUnit, so file offset 2 * kUnit + 5 is index kUnit + 5 in it.
    EXPECT_EQ(cache.Read(2 * kUnit + 5, 1), std::vector<u8>{run[kUnit + 5]});
}

TEST(AlignUnitLayerTest, ADirectReadSeesDirtyCachedBytes)
{
    const u64 size = 2 * kUnit + 5000;
    Cache cache(size);
    const std::vector<u8> piece = Pattern(10, 0x33);
    ASSERT_TRUE(StreamWriteAt(&cache.stream, piece.data(), 2 * kUnit + 100, 10));
    // This read ends at the file's size, the kind that goes straight to the lower layer, while the
    // ten bytes just written may exist only in the cache. They must still appear in the result.
    const std::vector<u8> tail = cache.Read(2 * kUnit, 5000);
    ASSERT_EQ(tail.size(), 5000u);
    EXPECT_EQ(std::vector<u8>(tail.begin() + 100, tail.begin() + 110), piece);
}

TEST(AlignUnitLayerTest, ReadsOutsideTheFileAreRangeErrors)
{
    Cache cache(1000);
    const int depth = Halvorne::Debug::ChainDepth();
    // Starts true and is false before the second read, so both checks depend on the call having
    // set it.
    bool ok = true;
    (void)cache.Read(1001, 1, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Halvorne::Debug::GetLastError(), 10);
    bool found = false;
    for (const Halvorne::Debug::ErrorRecord* record : Halvorne::Debug::ErrorsSince(depth))
    {
        // Code, facility and message must match within one record; separate records matching in
        // part do not count.
        found = found || (record->code == 10 && record->facility == Halvorne::Debug::FACILITY_FILE &&
                          std::string(record->message) == "IOAlignUnit::Read - Range Error");
    }
    EXPECT_TRUE(found);
    // An offset equal to the size is still in range and gives an empty, successful read; only
    // offsets beyond it fail.
    EXPECT_TRUE(cache.Read(1000, 5, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(AlignUnitLayerTest, ShrinkingZeroesTheCutUnitAndGrowingShowsZeros)
{
    Cache cache(3 * kUnit);
    (void)cache.Read(5, 1);
    (void)cache.Read(2 * kUnit + 5, 1);
    // Both cached units are affected: unit 0 is cut at byte 100 and unit 2 now lies wholly past
    // the end.
    ASSERT_TRUE(StreamSetSize(&cache.stream, 100));
    EXPECT_EQ(cache.fake.bytes.size(), 100u);
    EXPECT_EQ(StreamGetSize(&cache.stream), 100u);
    ASSERT_TRUE(StreamSetSize(&cache.stream, 2 * kUnit));
    const std::vector<u8> back = cache.Read(90, 20);
    ASSERT_EQ(back.size(), 20u);
    // The read starts at 90, so indexes 10 to 19 are file offsets 100 to 109. Without the zeroing,
    // the cached unit could show its old bytes there once the file grows again.
    for (int i = 10; i < 20; ++i)
    {
        EXPECT_EQ(back[i], 0) << i;
    }
}

TEST(AlignUnitLayerTest, PurgeDropsDirtyUnits)
{
    Cache cache(kUnit);
    const u8 byte = 0x5A;
    const u8 before = cache.fake.bytes[7];
    ASSERT_TRUE(StreamWriteAt(&cache.stream, &byte, 7, 1));
    // Close writes changed units back, so the purge has to drop them first for the fake to stay
    // untouched.
    ASSERT_TRUE(cache.Purge());
    ASSERT_TRUE(cache.Close());
    EXPECT_TRUE(cache.fake.writes.empty());
    EXPECT_EQ(cache.fake.bytes[7], before);
}

TEST(AlignUnitLayerTest, AFailedWriteBackFailsFlushAndCloseButStillClosesBelow)
{
    Cache cache(kUnit);
    const u8 byte = 1;
    ASSERT_TRUE(StreamWriteAt(&cache.stream, &byte, 3, 1));
    cache.fake.failWrites = true;
    EXPECT_FALSE(StreamFlush(&cache.stream));
    EXPECT_FALSE(cache.Close());
    // The failed write-back is reported, but the lower layer is closed once and the state
    // released, so the fixture's destructor does not close again.
    EXPECT_EQ(cache.fake.closes, 1);
    EXPECT_EQ(cache.stream.alignUnitState, nullptr);
}

// Every mix of unaligned, whole-unit and growing writes and reads agrees with a plain
// byte vector, before and after the cache is written back.
TEST(AlignUnitLayerTest, RandomTransfersAgreeWithAModel)
{
    // The fixed seed makes the sequence of transfers the same in every run.
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        Cache cache(3 * kUnit + 777);
        std::vector<u8> model = cache.fake.bytes;
        for (int step = 0; step < 60; ++step)
        {
            // Offsets may fall up to half a unit past the end; such steps transfer nothing and
            // only check the size. A write may start exactly at the size, so the file grows
            // without a gap.
            const u64 offset = random() % (model.size() + kUnit / 2);
            // About one in three transfers can be nearly three units long, enough to include
            // whole-unit runs; the others stay under 5000 bytes.
            const u32 amount = static_cast<u32>(random() % 3 == 0 ? random() % (3 * kUnit) : random() % 5000);
            if (random() % 2 == 0 && offset <= model.size())
            {
                const std::vector<u8> data = Pattern(amount, static_cast<u8>(step));
                ASSERT_TRUE(StreamWriteAt(&cache.stream, data.data(), offset, amount));
                if (model.size() < offset + amount)
                {
                    model.resize(offset + amount);
                }
                std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(offset));
            }
            else if (offset <= model.size())
            {
                // A read past the end is expected to return only what exists, so the model's range
                // is cut in the same way.
                const u64 end = std::min<u64>(model.size(), offset + amount);
                ASSERT_EQ(cache.Read(offset, amount),
                          std::vector<u8>(model.begin() + static_cast<long>(offset), model.begin() + static_cast<long>(end)))
                    << offset << " " << amount;
            }
            ASSERT_EQ(StreamGetSize(&cache.stream), model.size());
        }
        // Closing writes back what is still cached; only then can the fake's bytes be compared
        // with the model.
        ASSERT_TRUE(cache.Close());
        EXPECT_EQ(cache.fake.bytes, model);
    }
}
} // namespace
