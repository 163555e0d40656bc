#include "diagnostics/inspection/Backtrace.h"

#include "diagnostics/inspection/ThreadSuspender.h"

#include <gtest/gtest.h>

#include <sys/ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Crash;

namespace
{
// A chain of frames laid out by hand: frame i at words[2 * i], linking to frame i + 1,
// with return address 0x1000 + i; the last frame's saved frame pointer is 0.
struct FakeStack
{
    explicit FakeStack(int frames) : words(2 * static_cast<std::size_t>(frames) + 2, 0)
    {
        for (int i = 0; i < frames; ++i)
        {
            words[2 * i] = i + 1 < frames ? Address(2 * (i + 1)) : 0;
            words[2 * i + 1] = 0x1000 + static_cast<word>(i);
        }
    }
    word Address(std::size_t index) const { return reinterpret_cast<word>(&words[index]); }
    WalkStart Start() const
    {
        // The first frame is the code at 0x900 whose frame pointer is frame 0.
        return WalkStart{0x900, Address(0), Address(0), Address(0), Address(words.size())};
    }

    std::vector<word> words;
};

std::vector<word> Indices(const StackFrame* frames, int count)
{
    std::vector<word> indices;
    for (int i = 0; i < count; ++i)
    {
        indices.push_back(frames[i].index);
    }
    return indices;
}

TEST(Backtrace, ADeepStackKeepsItsInnermostAndOutermostFramesWithTheirIndices)
{
    struct Case
    {
        int depth; // frames of the walk, the first (0x900) included
        int max;
        int first; // frames kept from the start
    } cases[] = {{300, 50, 13}, {300, 100, 25}, {40, 50, 40}, {50, 50, 50}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.depth << " into " << test.max);
        FakeStack stack(test.depth - 1);
        std::vector<StackFrame> frames(static_cast<std::size_t>(test.max));
        const int count = WalkBacktrace(stack.Start(), 0, frames.data(), test.max);
        ASSERT_EQ(count, test.depth < test.max ? test.depth : test.max);
        const std::vector<word> indices = Indices(frames.data(), count);
        for (int i = 0; i < count; ++i)
        {
            const word expected = i < test.first ? static_cast<word>(i)
                                                 : static_cast<word>(test.depth - (count - i));
            EXPECT_EQ(indices[i], expected) << i;
            // Each slot holds the frame of its index: 0x900, then 0x1000 + index - 1.
            EXPECT_EQ(frames[i].pc, expected == 0 ? 0x900u : 0x1000 + expected - 1) << i;
        }
    }
}

TEST(Backtrace, SkippedFramesAreNotCounted)
{
    FakeStack stack(9);
    StackFrame frames[50];
    ASSERT_EQ(WalkBacktrace(stack.Start(), 3, frames, 50), 7);
    EXPECT_EQ(frames[0].index, 0u);
    EXPECT_EQ(frames[0].pc, 0x1002u);
    EXPECT_EQ(frames[0].sp, stack.Address(5));
}

TEST(Backtrace, AChainThatPointsDownwardsEndsThere)
{
    FakeStack stack(6);
    stack.words[6] = stack.Address(2); // frame 3 links back to frame 1
    StackFrame frames[50];
    // 0x900, frames 0 to 3; frame 3's link does not climb.
    ASSERT_EQ(WalkBacktrace(stack.Start(), 0, frames, 50), 5);
    EXPECT_EQ(frames[4].pc, 0x1003u);
}

TEST(Backtrace, AnUnreadableFramePointerEndsTheWalkWithoutAFault)
{
    FakeStack stack(4);
    stack.words[2] = 0x10; // frame 1 links to an unmapped address
    WalkStart start = stack.Start();
    StackFrame frames[50];
    EXPECT_EQ(WalkBacktrace(start, 0, frames, 50), 3);
    // Without a known range every read is probed, with the same result.
    start.stackLow = start.stackHigh = 0;
    EXPECT_EQ(WalkBacktrace(start, 0, frames, 50), 3);
}

TEST(Backtrace, ASignalFrameLeadsIntoTheInterruptedCode)
{
    ASSERT_TRUE(InstallThreadInspection());
    const word trampoline = SignalTrampoline();
    ASSERT_NE(trampoline, 0u);
    // The handler's frame returns into the trampoline; above that return address lies
    // the context of the interrupted code, whose own chain goes on elsewhere.
    FakeStack interrupted(3);
    std::vector<word> handler(2 + sizeof(ucontext_t) / sizeof(word) + 1, 0);
    handler[1] = trampoline + 4;
    auto* context = reinterpret_cast<ucontext_t*>(&handler[2]);
    context->uc_mcontext.gregs[REG_RIP] = 0x4242;
    context->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(interrupted.Address(0));
    context->uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(interrupted.Address(0));
    const word start = reinterpret_cast<word>(&handler[0]);
    const WalkStart walk{0x800, start, start, start, start + handler.size() * sizeof(word)};
    StackFrame frames[50];
    const int count = WalkBacktrace(walk, 0, frames, 50);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(frames[0].pc, 0x800u);
    EXPECT_EQ(frames[1].pc, trampoline + 4);
    EXPECT_EQ(frames[2].pc, 0x4242u);
    EXPECT_EQ(frames[3].pc, 0x1000u);
    EXPECT_EQ(frames[5].pc, 0x1002u);
}

TEST(Backtrace, StoppedCodeThatHasNotLinkedItsFrameKeepsItsCaller)
{
    ASSERT_TRUE(InstallThreadInspection());
    const word trampoline = SignalTrampoline();
    ASSERT_NE(trampoline, 0u);
    // Code bytes: a direct call at 0 whose target is the function at 16; the stopped pc
    // lies inside that function, and the call's return address is 5.
    unsigned char code[32] = {};
    code[0] = 0xE8;
    const std::int32_t displacement = 11;
    std::memcpy(&code[1], &displacement, sizeof displacement);
    const word base = reinterpret_cast<word>(code);
    struct Case
    {
        const char* name;
        bool pushedFramePointer; // the caller's frame pointer lies at the stack pointer
        word pc;
        bool callerFound;
    } cases[] = {
        {"no frame yet", false, base + 20, true},
        {"frame pointer pushed", true, base + 20, true},
        {"the call's target lies after the pc", false, base + 12, false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        FakeStack interrupted(3);
        word stopped[2] = {test.pushedFramePointer ? interrupted.Address(0) : base + 5, base + 5};
        std::vector<word> handler(2 + sizeof(ucontext_t) / sizeof(word) + 1, 0);
        handler[1] = trampoline + 4;
        auto* context = reinterpret_cast<ucontext_t*>(&handler[2]);
        context->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(test.pc);
        context->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(reinterpret_cast<word>(stopped));
        context->uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(interrupted.Address(0));
        const word start = reinterpret_cast<word>(&handler[0]);
        const WalkStart walk{0x800, start, start, start, start + handler.size() * sizeof(word)};
        StackFrame frames[50];
        const int count = WalkBacktrace(walk, 0, frames, 50);
        const int caller = test.callerFound ? 1 : 0;
        ASSERT_EQ(count, 6 + caller);
        EXPECT_EQ(frames[2].pc, test.pc);
        if (test.callerFound)
        {
            EXPECT_EQ(frames[3].pc, base + 5);
            EXPECT_EQ(frames[3].sp, reinterpret_cast<word>(&stopped[test.pushedFramePointer ? 1 : 0]));
        }
        // The chain goes on from the stopped code's frame pointer either way.
        EXPECT_EQ(frames[3 + caller].pc, 0x1000u);
        EXPECT_EQ(frames[5 + caller].pc, 0x1002u);
    }
}

constexpr word kFunctionBytes = 4096;

bool Inside(word address, const void* function)
{
    const word start = reinterpret_cast<word>(function);
    return address > start && address < start + kFunctionBytes;
}

__attribute__((noinline)) int WalkHere(StackFrame* frames, int max)
{
    const int count = GetThreadBacktrace(gettid(), 0, frames, max);
    asm volatile("" ::: "memory");
    return count;
}

__attribute__((noinline)) int Nested(int depth, StackFrame* frames, int max)
{
    if (depth == 0)
    {
        // Not a tail call: an optimising build would jump to WalkHere and leave no frame.
        const int count = WalkHere(frames, max);
        asm volatile("" ::: "memory");
        return count;
    }
    const int count = Nested(depth - 1, frames, max);
    asm volatile("" ::: "memory");
    return count;
}

TEST(Backtrace, TheCurrentThreadStartsAtTheWalkersCaller)
{
    StackFrame frames[50];
    const int count = Nested(5, frames, 50);
    ASSERT_GE(count, 7);
    EXPECT_TRUE(Inside(frames[0].pc, reinterpret_cast<const void*>(&WalkHere)));
    for (int i = 1; i <= 6; ++i)
    {
        EXPECT_TRUE(Inside(frames[i].pc, reinterpret_cast<const void*>(&Nested))) << i;
    }
    EXPECT_EQ(GetThreadBacktrace(0, 0, frames, 50), 0);
    EXPECT_EQ(GetThreadBacktrace(gettid(), 0, frames, 0), 0);
}

TEST(Backtrace, AThreadWithoutRegistersGivesOneEmptyFrame)
{
    StackFrame frames[4];
    std::memset(frames, 0xAB, sizeof frames);
    ASSERT_EQ(GetThreadBacktrace(0x7FFFFFF0, 0, frames, 4), 1);
    EXPECT_EQ(frames[0].pc, 0u);
    EXPECT_EQ(frames[0].fp, 0u);
    EXPECT_EQ(frames[0].sp, 0u);
}
} // namespace
