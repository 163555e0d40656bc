/*
 * Checks Bitfield, a record of bits packed lowest first into bytes, together with the storage
 * behind it. The tests cover creating, copying and wrapping storage, the release through a
 * deleter, and the queries over ranges of bits. Many checks read the record's fields directly, so
 * they pin the byte layout as well as the results. The deleter tests share two globals that record
 * how often storage was released and which pointer was passed.
 */
#include "core/memory/Bitfield.h"

#include "core/base/ErrorChain.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Storage;

namespace
{
int g_deleted = 0;
void* g_deletedAllocation = nullptr;

void CountingDeleter(void* allocation)
{
    ++g_deleted;
    g_deletedAllocation = allocation;
}

// A failed Create is reported but does not stop the calling test, which still gets the record.
Bitfield Made(i64 bitCount)
{
    Bitfield b;
    EXPECT_TRUE(b.Create(bitCount));
    return b;
}
} // namespace

TEST(Bitfield, CreateGivesZeroedBytesOwnedByTheRecord)
{
    Bitfield b;
    ASSERT_TRUE(b.Create(9));
    EXPECT_EQ(b.m_bitCount, 9);
    EXPECT_EQ(b.m_byteCount, 2);
    EXPECT_EQ(b.m_allocation, b.m_bits);
    EXPECT_NE(b.m_deleter, nullptr);
    EXPECT_EQ(b.m_bits[0], 0);
    EXPECT_EQ(b.m_bits[1], 0);

    b.Set(8);
    EXPECT_EQ(b.m_bits[1], 0x01) << "bit 8 is the lowest bit of the second byte";
    EXPECT_EQ(b.m_bits[0], 0x00);
    b.Set(0);
    b.Set(7);
    EXPECT_EQ(b.m_bits[0], 0x81);
    EXPECT_EQ(b.Test(7), 1);
    EXPECT_EQ(b.Test(6), 0);
    b.Clear(7);
    EXPECT_EQ(b.Test(7), 0);
    EXPECT_EQ(b.m_bits[0], 0x01);
    b.Clear(7);
    EXPECT_EQ(b.m_bits[0], 0x01) << "clearing a clear bit changes nothing";
}

TEST(Bitfield, SizesRoundUpToWholeBytes)
{
    const struct
    {
        i64 bits;
        int bytes;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {64, 8}, {65, 9}, {1000, 125}};
    for (const auto& k : cases)
    {
        Bitfield b = Made(k.bits);
        EXPECT_EQ(b.m_byteCount, k.bytes) << k.bits;
        EXPECT_EQ(b.CountSet(), 0u) << k.bits;
    }
}

TEST(Bitfield, BadBitCountsFailAndLeaveTheRecord)
{
    Bitfield b = Made(16);
    u8* bits = b.m_bits;
    // INT_MAX + 1 is computed in i64, as the sum would overflow an int.
    for (i64 count : {i64{-1}, i64{INT_MAX} + 1, i64{-8}})
    {
        const auto depth = Debug::ChainDepth();
        EXPECT_FALSE(b.Create(count)) << count;
        EXPECT_EQ(Debug::GetLastError(), 87);
        // Each refused call adds one entry to the error chain, so the depth is taken afresh on
        // every pass.
        EXPECT_EQ(Debug::ErrorsSince(depth).size(), 1u);
        EXPECT_FALSE(b.CreateCopy(bits, count)) << count;
        EXPECT_EQ(b.m_bits, bits);
        EXPECT_EQ(b.m_bitCount, 16);
    }
    EXPECT_FALSE(b.CreateCopy(nullptr, 8));
    EXPECT_EQ(Debug::GetLastError(), 87);
    // Null is accepted when there are no bits to copy.
    EXPECT_TRUE(b.CreateCopy(nullptr, 0));
}

TEST(Bitfield, CreateCopyCopiesTheWholeBytes)
{
    const u8 source[3] = {0xa5, 0x0f, 0xf3};
    Bitfield b;
    ASSERT_TRUE(b.CreateCopy(source, 20));
    EXPECT_EQ(b.m_byteCount, 3);
    EXPECT_EQ(std::memcmp(b.m_bits, source, 3), 0) << "bits past the count come along";
    EXPECT_NE(b.m_bits, source);
    // CountSet counts whole bytes, bits past the bit count too.
    EXPECT_EQ(b.CountSet(), 4u + 4u + 6u);
    b.ClearAll();
    EXPECT_EQ(b.CountSet(), 0u);

    b.m_bits[1] = 0x3c;
    // The source is the storage being replaced, so its bytes must be copied before the old storage
    // is released.
    ASSERT_TRUE(b.CreateCopy(b.m_bits, 12)) << "a copy of its own bits";
    EXPECT_EQ(b.m_byteCount, 2);
    EXPECT_EQ(b.m_bits[1], 0x3c);
}

TEST(Bitfield, WrapAndDestroyGoThroughTheDeleter)
{
    g_deleted = 0;
    u8 storage[8] = {};
    int owner = 0;
    {
        Bitfield b;
        // The bits start two bytes into the storage while the deleter gets &owner: the two
        // pointers are independent. Bit 39 is the top bit of byte 4, which is storage[6].
        b.Wrap(storage + 2, 40, &owner, CountingDeleter);
        EXPECT_EQ(b.m_byteCount, 5);
        b.Set(39);
        EXPECT_EQ(storage[6], 0x80);
        b.Destroy();
        EXPECT_EQ(g_deleted, 1);
        EXPECT_EQ(g_deletedAllocation, &owner);
        EXPECT_EQ(b.m_bits, nullptr);
        EXPECT_EQ(b.m_byteCount, 0);
        b.Destroy();
        EXPECT_EQ(g_deleted, 1) << "a destroyed record holds nothing to free";

        b.Wrap(storage, 8, &owner, CountingDeleter);
        // The bits are the same but the allocation differs; the deleter runs for the earlier wrap,
        // and the scope's end then releases this one.
        b.Wrap(storage, 8, storage, CountingDeleter);
        EXPECT_EQ(g_deleted, 2) << "wrapping new storage releases the old";
    }
    EXPECT_EQ(g_deleted, 3) << "the record releases its storage when it goes";
    EXPECT_EQ(g_deletedAllocation, storage);
}

TEST(Bitfield, ByteRange)
{
    Bitfield b = Made(100);
    const struct
    {
        int first, last;
        u64 firstByte, count;
    } cases[] = {
        {5, 20, 0, 3},   {0, 0, 0, 1},  {7, 8, 0, 2},  {8, 15, 1, 1},
        {16, 99, 2, 11}, {20, 5, 2, 0},
        {12, 9, 1, 1}, // reversed inside one byte: that byte
    };
    // Both ends are inclusive and the count comes from their byte numbers: 16..99 spans bytes 2 to
    // 12, so 11. Reversed 20..5 goes from byte 2 back to byte 0 and counts 0.
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message() << k.first << ".." << k.last);
        // No case expects 99, so an output left unwritten shows up.
        u64 firstByte = 99;
        u64 count = 99;
        EXPECT_EQ(b.ByteRange(k.first, k.last, &firstByte, &count), b.m_bits + k.firstByte);
        EXPECT_EQ(firstByte, k.firstByte);
        EXPECT_EQ(count, k.count);
    }
}

TEST(Bitfield, AreAllSetThrough)
{
    Bitfield b = Made(200);
    std::memset(b.m_bits, 0xff, 8);
    EXPECT_TRUE(b.AreAllSetThrough(63));
    EXPECT_FALSE(b.AreAllSetThrough(64)) << "bit 64 is clear";
    EXPECT_TRUE(b.AreAllSetThrough(-1)) << "no bits to test";
    EXPECT_TRUE(b.AreAllSetThrough(0));

    // Each way to fall short: in a 64-bit group, in a whole byte, in the last partial byte.
    for (int last : {0, 7, 8, 63, 64, 70, 71, 72, 127, 128, 150, 199})
    {
        SCOPED_TRACE(last);
        b.ClearAll();
        for (int n = 0; n <= last; ++n)
        {
            b.Set(n);
        }
        EXPECT_TRUE(b.AreAllSetThrough(last));
        // Bit 199 is the last of the 200, so there is no next index to ask about.
        if (last + 1 < 200)
        {
            EXPECT_FALSE(b.AreAllSetThrough(last + 1));
        }
        // The hole is filled again after each check, so exactly one bit is missing at a time.
        for (int hole : {0, last / 2, last})
        {
            b.Clear(hole);
            EXPECT_FALSE(b.AreAllSetThrough(last)) << "hole at " << hole;
            b.Set(hole);
        }
    }

    // Bits past the last index are never looked at.
    b.ClearAll();
    for (int n = 0; n <= 69; ++n)
    {
        b.Set(n);
    }
    b.m_bits[8] = 0x3f; // bits 64..69 set, 70 and 71 clear
    EXPECT_TRUE(b.AreAllSetThrough(69));
    EXPECT_FALSE(b.AreAllSetThrough(70));
}
