/*
 * Checks a byte move that tolerates overlap, a string grown by repeated appends, and an allocator
 * with a 32-bit block size, used directly and beneath a std::vector.
 */
#include "core/memory/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Memory;

namespace
{
TEST(Memory, MoveHandlesOverlapInBothDirections)
{
    char forward[] = "abcdefgh";
    // The target starts two bytes into the source. A plain front-to-back copy would read bytes it
    // had already overwritten and give "abababab".
    EXPECT_EQ(Move(forward + 2, forward, 6), forward + 2);
    EXPECT_STREQ(forward, "ababcdef");

    char backward[] = "abcdefgh";
    Move(backward, backward + 2, 6);
    EXPECT_STREQ(backward, "cdefghgh");

    char apart[8] = {};
    Move(apart, "xyz", 4);
    EXPECT_STREQ(apart, "xyz");
}

TEST(CoreString, GrowsAndCopiesThroughTheCoreAllocator)
{
    CoreString text = "short";
    for (int i = 0; i < 200; ++i)
    {
        text += "-more";
    }
    EXPECT_EQ(text.size(), 5u + 200u * 5u);
    CoreString copy = text;
    EXPECT_EQ(copy, text);
    EXPECT_EQ(copy.compare(0, 10, "short-more"), 0);
}

TEST(CoreString, AllocatorRefusesSizesBeyondThirtyTwoBits)
{
    Allocator<u64> allocator;
    // 2^30 * 8 is 2^33 bytes, which cut to 32 bits would be a request for 0.
    EXPECT_THROW((void)allocator.allocate(std::size_t{1} << 30), std::bad_alloc)
        << "2^30 eight-byte elements do not fit a 32-bit block size";
    u64* block = allocator.allocate(4);
    block[3] = 1;
    allocator.deallocate(block, 4);

    std::vector<int, Allocator<int>> numbers(1000, 7);
    EXPECT_EQ(numbers[999], 7);
    EXPECT_TRUE(Allocator<int>() == Allocator<char>());
}
} // namespace
