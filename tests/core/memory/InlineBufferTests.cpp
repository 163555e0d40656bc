// InlineBuffer: where the bytes live for each size, what Resize keeps, how often it
// allocates, and that a failed allocation changes nothing.
#include "core/memory/InlineBuffer.h"

#include "core/base/ErrorChain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Counts the heap's calls and can be told to fail them.
struct CountingHeap
{
    // The buffer gets its heap as a type with static functions, so these counters are shared by
    // the whole program rather than kept per buffer.
    static inline int allocations = 0;
    static inline int reallocations = 0;
    static inline int frees = 0;
    static inline Halvorne::u32 lastSize = 0;
    static inline bool fail = false;

    static void Reset()
    {
        allocations = reallocations = frees = 0;
        lastSize = 0;
        fail = false;
    }
    static void* Allocate(Halvorne::u32 size) noexcept
    {
        ++allocations;
        lastSize = size;
        return fail ? nullptr : std::malloc(size);
    }
    static void* Reallocate(void* block, Halvorne::u32 size) noexcept
    {
        ++reallocations;
        lastSize = size;
        // A simulated failure returns before the block is touched. That matches std::realloc,
        // which on failure leaves the old block valid and still owned by the caller.
        return fail ? nullptr : std::realloc(block, size);
    }
    static void Free(void* block) noexcept
    {
        // A call with null would be counted too, so an expected count of 0 also rules out
        // pointless calls.
        ++frees;
        std::free(block);
    }
};

using Buffer = InlineBuffer<1024, CountingHeap>;

void FillPattern(Halvorne::u8* data, Halvorne::u32 count, Halvorne::u8 seed = 0)
{
    for (Halvorne::u32 index = 0; index < count; ++index)
    {
        // The value wraps at 256, so index 40 gives 280, stored as 24. Because 7 is odd, 256
        // consecutive bytes all differ, and bytes moved to a wrong offset show up unless the shift
        // is a multiple of 256.
        data[index] = static_cast<Halvorne::u8>(index * 7 + seed);
    }
}

bool HasPattern(const Halvorne::u8* data, Halvorne::u32 count, Halvorne::u8 seed = 0)
{
    for (Halvorne::u32 index = 0; index < count; ++index)
    {
        if (data[index] != static_cast<Halvorne::u8>(index * 7 + seed))
        {
            return false;
        }
    }
    return true;
}

class InlineBufferTest : public testing::Test
{
protected:
    // Static counters outlive a test, and so would a fail flag left on by one that stopped early
    // at an ASSERT.
    void SetUp() override { CountingHeap::Reset(); }
};
} // namespace

TEST_F(InlineBufferTest, StartsEmptyAndInline)
{
    Buffer buffer;
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_NE(buffer.Data(), nullptr);
}

TEST_F(InlineBufferTest, GrowingPastTheInlineAreaKeepsTheContents)
{
    Buffer buffer;
    ASSERT_TRUE(buffer.Resize(10));
    FillPattern(buffer.Data(), 10);
    ASSERT_TRUE(buffer.Resize(2000));
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(buffer.Size(), 2000u);
    EXPECT_EQ(CountingHeap::lastSize, 2000u) << "the block has exactly the new size";
    // Bytes 10 to 1999 were never written, so just the first 10 have a value to compare.
    EXPECT_TRUE(HasPattern(buffer.Data(), 10));
}

TEST_F(InlineBufferTest, ShrinkingToTheInlineAreaBringsTheFirstBytesBack)
{
    Buffer buffer;
    ASSERT_TRUE(buffer.Resize(2000));
    FillPattern(buffer.Data(), 2000);
    // 100 fits the 1024 inline bytes, so the contents have to be copied out of the block before it
    // is freed.
    ASSERT_TRUE(buffer.Resize(100));
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.Size(), 100u);
    EXPECT_TRUE(HasPattern(buffer.Data(), 100));
    EXPECT_EQ(CountingHeap::frees, 1) << "the heap block is freed";
}

TEST_F(InlineBufferTest, ResizingToTheSameHeapSizeMovesNothing)
{
    Buffer buffer;
    ASSERT_TRUE(buffer.Resize(2000));
    Halvorne::u8* block = buffer.Data();
    ASSERT_TRUE(buffer.Resize(2000));
    EXPECT_EQ(buffer.Data(), block);
    // Adding the two counters leaves it open whether the first block comes from Allocate or from
    // Reallocate with null.
    EXPECT_EQ(CountingHeap::allocations + CountingHeap::reallocations, 1) << "allocates once";
}

TEST_F(InlineBufferTest, ResizingOnTheHeapKeepsTheCommonBytes)
{
    Buffer buffer;
    ASSERT_TRUE(buffer.Resize(3000));
    FillPattern(buffer.Data(), 3000);
    ASSERT_TRUE(buffer.Resize(1500));
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_EQ(CountingHeap::lastSize, 1500u);
    EXPECT_TRUE(HasPattern(buffer.Data(), 1500));
    ASSERT_TRUE(buffer.Resize(5000));
    EXPECT_EQ(CountingHeap::lastSize, 5000u);
    EXPECT_TRUE(HasPattern(buffer.Data(), 1500));
    FillPattern(buffer.Data(), 5000, 3); // every byte of the block is usable
    ASSERT_TRUE(buffer.Resize(0));
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_EQ(buffer.Size(), 0u);
    // The one free belongs to Resize(0). Going from 3000 to 1500 to 5000 has to use Reallocate,
    // since a new block plus a Free of the old one would raise this count.
    EXPECT_EQ(CountingHeap::frees, 1);
}

TEST_F(InlineBufferTest, DestructionFreesTheHeapBlockOnly)
{
    {
        Buffer buffer;
        // 1024 is the last size that fits inline, 1025 the first that needs a block.
        ASSERT_TRUE(buffer.Resize(1024));
    }
    EXPECT_EQ(CountingHeap::frees, 0);
    {
        Buffer buffer;
        ASSERT_TRUE(buffer.Resize(1025));
    }
    EXPECT_EQ(CountingHeap::frees, 1);
}

TEST_F(InlineBufferTest, AFailedAllocationChangesNothing)
{
    Buffer buffer;
    ASSERT_TRUE(buffer.Resize(10));
    FillPattern(buffer.Data(), 10);
    const auto marker = Halvorne::Debug::ChainDepth();
    CountingHeap::fail = true;
    EXPECT_FALSE(buffer.Resize(4096));
    EXPECT_EQ(buffer.Size(), 10u);
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_TRUE(HasPattern(buffer.Data(), 10));
    EXPECT_EQ(Halvorne::Debug::GetLastError(), 8);
    const Halvorne::Debug::ErrorList pushed = Halvorne::Debug::ErrorsSince(marker);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_STREQ(pushed[0]->message, "InlineBuffer::Resize - Out of memory (4096 bytes)");

    // The second half repeats the failure with the contents already on the heap. The old pointer
    // has to survive a null result, because a buffer that overwrote it would lose both the block
    // and its 2000 bytes.
    CountingHeap::fail = false;
    ASSERT_TRUE(buffer.Resize(2000));
    FillPattern(buffer.Data(), 2000);
    Halvorne::u8* block = buffer.Data();
    CountingHeap::fail = true;
    EXPECT_FALSE(buffer.Resize(8000));
    EXPECT_EQ(buffer.Size(), 2000u);
    EXPECT_EQ(buffer.Data(), block);
    EXPECT_TRUE(HasPattern(buffer.Data(), 2000));
    CountingHeap::fail = false;
}

TEST_F(InlineBufferTest, MovingTakesTheContentsAndEmptiesTheSource)
{
    Buffer small;
    ASSERT_TRUE(small.Resize(20));
    FillPattern(small.Data(), 20);
    // Inline bytes live inside the object, so a move has to copy them; there is no pointer to hand
    // over.
    Buffer fromSmall(std::move(small));
    EXPECT_TRUE(fromSmall.IsInline());
    EXPECT_EQ(fromSmall.Size(), 20u);
    EXPECT_TRUE(HasPattern(fromSmall.Data(), 20));
    EXPECT_EQ(small.Size(), 0u); // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    EXPECT_TRUE(small.IsInline());

    Buffer large;
    ASSERT_TRUE(large.Resize(5000));
    FillPattern(large.Data(), 5000);
    Halvorne::u8* block = large.Data();
    Buffer target;
    ASSERT_TRUE(target.Resize(3000));
    // Two blocks exist here. The target's 3000 bytes are freed and the 5000-byte block is taken
    // over by pointer, which makes exactly one free.
    target = std::move(large);
    EXPECT_EQ(target.Data(), block) << "the heap block changes hands";
    EXPECT_EQ(target.Size(), 5000u);
    EXPECT_TRUE(HasPattern(target.Data(), 5000));
    EXPECT_TRUE(large.IsInline()); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(CountingHeap::frees, 1) << "the target's own block went";

    fromSmall = std::move(target);
    EXPECT_EQ(fromSmall.Data(), block);
}

TEST_F(InlineBufferTest, TheDefaultHeapWorksUnderTheSanitizer)
{
    InlineBuffer<1024> buffer;
    ASSERT_TRUE(buffer.Resize(10));
    FillPattern(buffer.Data(), 10);
    ASSERT_TRUE(buffer.Resize(2000));
    EXPECT_TRUE(HasPattern(buffer.Data(), 10));
    FillPattern(buffer.Data(), 2000);
    ASSERT_TRUE(buffer.Resize(100));
    EXPECT_TRUE(HasPattern(buffer.Data(), 100));
}

// Every size in use follows the same rules at its own boundary.
template <typename T>
class InlineBufferSizes : public testing::Test
{
};

// testing::Types takes types, not numbers, so the size is wrapped in one and read back as
// TypeParam::value.
template <Halvorne::u32 N>
struct Size
{
    static constexpr Halvorne::u32 value = N;
};
using Sizes = testing::Types<Size<4>, Size<256>, Size<1024>, Size<4096>, Size<16384>>;
TYPED_TEST_SUITE(InlineBufferSizes, Sizes);

TYPED_TEST(InlineBufferSizes, TheInlineAreaEndsAtN)
{
    constexpr Halvorne::u32 kN = TypeParam::value;
    InlineBuffer<kN> buffer;
    ASSERT_TRUE(buffer.Resize(kN));
    EXPECT_TRUE(buffer.IsInline());
    FillPattern(buffer.Data(), kN);
    ASSERT_TRUE(buffer.Resize(kN + 1));
    EXPECT_FALSE(buffer.IsInline());
    EXPECT_TRUE(HasPattern(buffer.Data(), kN));
    // This is the first byte past the inline area, index 4 for N = 4. The pattern stops just
    // before it, so it needs its own check to show that growing to 2 * N keeps all N + 1 old
    // bytes.
    buffer.Data()[kN] = 0xAB;
    ASSERT_TRUE(buffer.Resize(2 * kN));
    EXPECT_TRUE(HasPattern(buffer.Data(), kN));
    EXPECT_EQ(buffer.Data()[kN], 0xAB);
    ASSERT_TRUE(buffer.Resize(kN));
    EXPECT_TRUE(buffer.IsInline());
    EXPECT_TRUE(HasPattern(buffer.Data(), kN));
    ASSERT_TRUE(buffer.Resize(kN - 1));
    EXPECT_TRUE(HasPattern(buffer.Data(), kN - 1));
}
