// The fast walk of the own stack.
#include "diagnostics/inspection/FastBacktrace.h"

#include "core/log/StackCapture.h"

#include <gtest/gtest.h>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
// Well above the 22 frames the first test asks for, so the table does not cut that walk short.
constexpr int kRoom = 64;

struct Walks
{
    word fast[kRoom];
    int fastCount;
    Debug::StackFrame core[Debug::kMaxStackFrames];
    int coreCount;
};

// Both walks from one function, one after the other: only their first frames (the
// returns into this function) differ.
__attribute__((noinline)) void WalkHere(Walks* walks)
{
    walks->fastCount = FastBacktrace(walks->fast, kRoom);
    walks->coreCount = Debug::CaptureStack(nullptr, walks->core, nullptr, 0);
    // Work after the last call, so that it cannot become a jump that drops this function's frame
    // from the chain.
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void Nest(int depth, Walks* walks)
{
    if (depth == 0)
    {
        WalkHere(walks);
        return;
    }
    Nest(depth - 1, walks);
    // Keeps the recursion from being turned into a loop, which would leave one frame of Nest
    // instead of one for each depth.
    asm volatile("" ::: "memory");
}

TEST(FastBacktrace, TheReturnAddressesAreThoseOfTheChain)
{
    Walks walks{};
    // Depths 20 to 0 make 21 frames of Nest. Entry 0 returns into WalkHere and entries 1 to 21
    // into Nest, hence at least 22.
    Nest(20, &walks);
    ASSERT_GE(walks.fastCount, 22) << "WalkHere, twenty-one calls of Nest and beyond";
    ASSERT_GE(walks.coreCount, 22);
    EXPECT_NE(walks.fast[0], walks.core[0].returnAddress) << "two call sites in WalkHere";
    // Starts behind the differing entry and stops at the shorter walk, since the two may end at
    // different depths.
    for (int i = 1; i < walks.fastCount && i < walks.coreCount; ++i)
    {
        EXPECT_EQ(walks.fast[i], walks.core[i].returnAddress) << i;
    }
}

__attribute__((noinline)) int NestedWalk(int depth, word* table, int max)
{
    const int count = depth == 0 ? FastBacktrace(table, max) : NestedWalk(depth - 1, table, max);
    asm volatile("" ::: "memory");
    return count;
}

TEST(FastBacktrace, TheTableBoundsTheWalk)
{
    word table[3];
    // Six nested calls offer more frames than the table has room for; the count returned is that
    // of the entries written. No room or no table gives 0.
    EXPECT_EQ(NestedWalk(5, table, 3), 3);
    EXPECT_EQ(NestedWalk(5, table, 0), 0);
    EXPECT_EQ(NestedWalk(5, nullptr, 3), 0);
}
} // namespace
