#include "core/log/StackCapture.h"

#include "core/thread/Thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace Halvorne;
using Debug::StackFrame;

namespace
{
// The code of a function lies after its entry; none of these is longer than this.
constexpr word kFunctionBytes = 4096;

bool InsideFunction(word address, const void* function)
{
    const word start = reinterpret_cast<word>(function);
    return address > start && address < start + kFunctionBytes;
}

struct Capture
{
    StackFrame frames[Debug::kMaxStackFrames];
    int count = 0;
    word threadId = 0;
    word ownFrame = 0;  // the frame pointer of the function that captured
    word ownReturn = 0; // where that function returns to
};

__attribute__((noinline)) void CaptureHere(Capture* capture, int skip)
{
    capture->ownFrame = reinterpret_cast<word>(__builtin_frame_address(0));
    capture->ownReturn = reinterpret_cast<word>(__builtin_return_address(0));
    capture->count = Debug::CaptureStack(&capture->threadId, capture->frames, nullptr, skip);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void CallCaptureHere(Capture* capture, int skip)
{
    CaptureHere(capture, skip);
    asm volatile("" ::: "memory");
}

// One call site for captures that differ only in what they skip.
__attribute__((noinline)) void CaptureFromOneSite(Capture* capture, int skip)
{
    CallCaptureHere(capture, skip);
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) int Recurse(int depth, Capture* capture)
{
    if (depth == 0)
    {
        CaptureHere(capture, 0);
        return 0;
    }
    const int result = Recurse(depth - 1, capture) + 1;
    asm volatile("" ::: "memory");
    return result;
}

void ExpectPlausibleChain(const Capture& capture)
{
    word low = 0;
    word high = 0;
    ASSERT_TRUE(Debug::GetThreadStackRange(&low, &high));
    ASSERT_GT(capture.count, 0);
    ASSERT_LE(capture.count, Debug::kMaxStackFrames);
    for (int i = 0; i < capture.count; ++i)
    {
        const StackFrame& frame = capture.frames[i];
        EXPECT_NE(frame.returnAddress, 0u) << i;
        EXPECT_GE(frame.stackPosition, low) << i;
        EXPECT_LT(frame.stackPosition, high) << i;
        EXPECT_EQ(frame.stackPosition % sizeof(word), 0u) << i;
        if (i > 0)
        {
            EXPECT_GT(frame.stackPosition, capture.frames[i - 1].stackPosition) << i;
            // Each frame's saved frame pointer is where the next frame was read.
            EXPECT_EQ(capture.frames[i - 1].framePointer + sizeof(word), frame.stackPosition) << i;
        }
    }
}

TEST(StackCapture, TheFirstFrameIsTheReturnIntoTheCaller)
{
    Capture capture;
    CallCaptureHere(&capture, 0);
    ExpectPlausibleChain(capture);
    ASSERT_GE(capture.count, 3);
    EXPECT_TRUE(InsideFunction(capture.frames[0].returnAddress, reinterpret_cast<const void*>(&CaptureHere)));
    EXPECT_EQ(capture.frames[0].framePointer, capture.ownFrame);
    // The next frame is the caller's: its return address and where it was found.
    EXPECT_EQ(capture.frames[1].returnAddress, capture.ownReturn);
    EXPECT_EQ(capture.frames[1].stackPosition, capture.ownFrame + sizeof(word));
    EXPECT_TRUE(
        InsideFunction(capture.frames[1].returnAddress, reinterpret_cast<const void*>(&CallCaptureHere)));
    EXPECT_EQ(capture.threadId, static_cast<word>(gettid()));
}

TEST(StackCapture, SkippedFramesAreLeftOut)
{
    const int skips[] = {0, 2, -5};
    Capture captures[3];
    for (int i = 0; i < 3; ++i)
    {
        CaptureFromOneSite(&captures[i], skips[i]);
    }
    const Capture& all = captures[0];
    const Capture& skipped = captures[1];
    ASSERT_GE(all.count, 4);
    EXPECT_EQ(skipped.count, all.count - 2);
    // The return into CaptureFromOneSite; further up, the call sites may differ.
    EXPECT_EQ(skipped.frames[0].returnAddress, all.frames[2].returnAddress);
    for (int i = 0; i < skipped.count; ++i)
    {
        EXPECT_EQ(skipped.frames[i].stackPosition, all.frames[i + 2].stackPosition) << i;
    }
    EXPECT_EQ(captures[2].count, all.count); // a negative skip skips nothing
    EXPECT_EQ(captures[2].frames[0].returnAddress, all.frames[0].returnAddress);
}

TEST(StackCapture, AtMostFiftyFramesAreStored)
{
    Capture capture;
    EXPECT_EQ(Recurse(80, &capture), 80);
    EXPECT_EQ(capture.count, Debug::kMaxStackFrames);
    ExpectPlausibleChain(capture);
    for (int i = 1; i < capture.count; ++i)
    {
        EXPECT_TRUE(InsideFunction(capture.frames[i].returnAddress, reinterpret_cast<const void*>(&Recurse)))
            << i;
    }
}

TEST(StackCapture, OtherThreadsWalkTheirOwnStacks)
{
    Capture capture;
    word low = 0;
    word high = 0;
    std::thread(
        [&]
        {
            CallCaptureHere(&capture, 0);
            EXPECT_TRUE(Debug::GetThreadStackRange(&low, &high));
        })
        .join();
    ASSERT_GE(capture.count, 2);
    EXPECT_NE(capture.threadId, static_cast<word>(gettid()));
    for (int i = 0; i < capture.count; ++i)
    {
        EXPECT_GE(capture.frames[i].stackPosition, low);
        EXPECT_LT(capture.frames[i].stackPosition, high);
    }
}

int CaptureOnSmallStack(void* argument)
{
    CallCaptureHere(static_cast<Capture*>(argument), 0);
    return 0;
}

TEST(StackCapture, AThreadOfTheThreadModuleWithASmallStack)
{
    Capture capture;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(CaptureOnSmallStack, &capture, &record, "Stack Capture", 0, 64 * 1024));
    ASSERT_TRUE(Thread::Join(record));
    Thread::Release(record);
    EXPECT_GE(capture.count, 2);
    EXPECT_TRUE(InsideFunction(capture.frames[0].returnAddress, reinterpret_cast<const void*>(&CaptureHere)));
}

// A chain built by hand in a test's own frame stands for a fault handler's registers:
// the walk follows it and stops where it goes wrong. words[0..1] is a frame linking to
// words[4..5]; what words[4] holds decides the rest.
int WalkFrom(word* words, StackFrame* frames, word* threadId)
{
    const word base = reinterpret_cast<word>(words);
    const Debug::StackContext context{0x401000, base, base, 4242};
    return Debug::CaptureStack(threadId, frames, &context, 0);
}

TEST(StackCaptureContext, FollowsTheChainUntilItEnds)
{
    alignas(16) word words[8] = {};
    words[0] = reinterpret_cast<word>(&words[4]);
    words[1] = 0x1111;
    words[4] = 0; // a null frame pointer ends the chain
    words[5] = 0x2222;
    StackFrame frames[Debug::kMaxStackFrames];
    word threadId = 0;
    ASSERT_EQ(WalkFrom(words, frames, &threadId), 2);
    EXPECT_EQ(threadId, 4242u);
    EXPECT_EQ(frames[0].returnAddress, 0x1111u);
    EXPECT_EQ(frames[0].framePointer, reinterpret_cast<word>(&words[4]));
    EXPECT_EQ(frames[0].stackPosition, reinterpret_cast<word>(&words[1]));
    EXPECT_EQ(frames[1].returnAddress, 0x2222u);
    EXPECT_EQ(frames[1].framePointer, 0u);
}

word g_notStack[4] = {};

TEST(StackCaptureContext, StopsAtABadFramePointer)
{
    alignas(16) word words[8] = {};
    const word first = reinterpret_cast<word>(&words[0]);
    const word second = reinterpret_cast<word>(&words[4]);
    const struct
    {
        const char* what;
        word next;
    } cases[] = {
        {"misaligned", second + 1},
        {"not above the previous frame", first},
        {"below the starting stack pointer", first - 64},
        {"outside the stack", reinterpret_cast<word>(&g_notStack[0])},
        {"at the top of the address space", ~word{0} - 7},
    };
    for (const auto& c : cases)
    {
        words[0] = second;
        words[1] = 0x1111;
        words[4] = c.next;
        words[5] = 0x2222;
        StackFrame frames[Debug::kMaxStackFrames];
        EXPECT_EQ(WalkFrom(words, frames, nullptr), 2) << c.what; // this frame and the one that links on
    }
    // A return address of 0 ends the walk before that frame.
    words[5] = 0;
    StackFrame frames[Debug::kMaxStackFrames];
    EXPECT_EQ(WalkFrom(words, frames, nullptr), 1);
}

TEST(StackCaptureContextRange, AContextOffThisThreadsStackGivesNoFrames)
{
    StackFrame frames[Debug::kMaxStackFrames];
    const Debug::StackContext offStack{0x401000, reinterpret_cast<word>(&g_notStack[0]),
                                       reinterpret_cast<word>(&g_notStack[0]), 7};
    word threadId = 0;
    EXPECT_EQ(Debug::CaptureStack(&threadId, frames, &offStack, 0), 0);
    EXPECT_EQ(threadId, 7u);
    // A context without a stack pointer counts as none: the walk starts here.
    const Debug::StackContext none{0, 0, 0, 7};
    EXPECT_GT(Debug::CaptureStack(&threadId, frames, &none, 0), 0);
    EXPECT_EQ(threadId, static_cast<word>(gettid()));
    EXPECT_EQ(Debug::CaptureStack(nullptr, nullptr, nullptr, 0), 0);
}

__attribute__((noinline)) int TraceHere(Debug::StackTrace* trace, int skip)
{
    const int count = Debug::CaptureStackTrace(trace, nullptr, skip);
    asm volatile("" ::: "memory");
    return count;
}

__attribute__((noinline)) int TraceFromOneSite(Debug::StackTrace* trace, int skip)
{
    const int count = TraceHere(trace, skip);
    asm volatile("" ::: "memory");
    return count;
}

TEST(StackTrace, FillsTheThreadIdAndFramesAndLeavesTheWordsBetween)
{
    Debug::StackTrace traces[2];
    std::memset(traces, 0xAB, sizeof traces);
    int counts[2] = {};
    for (int skip = 0; skip < 2; ++skip)
    {
        counts[skip] = TraceFromOneSite(&traces[skip], skip);
    }
    const Debug::StackTrace& trace = traces[0];
    ASSERT_GE(counts[0], 2);
    EXPECT_EQ(trace.threadId, static_cast<word>(gettid()));
    for (word reserved : trace.reserved)
    {
        EXPECT_EQ(reserved, static_cast<word>(0xABABABABABABABABull));
    }
    EXPECT_TRUE(InsideFunction(trace.frames[0].returnAddress, reinterpret_cast<const void*>(&TraceHere)));
    EXPECT_EQ(counts[1], counts[0] - 1);
    EXPECT_EQ(traces[1].frames[0].returnAddress, trace.frames[1].returnAddress);
    EXPECT_EQ(Debug::CaptureStackTrace(nullptr, nullptr, 0), 0);
}
} // namespace

// A chain laid out in memory that is no thread's stack, walked in the range the caller
// gives: three frames linked upwards, the last ending in a null frame pointer.
TEST(StackCaptureInRange, WalksAChainOutsideAnyThreadStackWithinTheGivenRange)
{
    std::vector<word> memory(64, 0);
    word* words = memory.data();
    const word base = reinterpret_cast<word>(words);
    words[0] = reinterpret_cast<word>(&words[8]);
    words[1] = 0x1111;
    words[8] = reinterpret_cast<word>(&words[16]);
    words[9] = 0x2222;
    words[16] = 0;
    words[17] = 0x3333;
    const Debug::StackContext context{0x401000, base, base, 77};
    StackFrame frames[Debug::kMaxStackFrames];
    word threadId = 0;
    const word end = base + memory.size() * sizeof(word);

    ASSERT_EQ(Debug::CaptureStackInRange(&threadId, frames, &context, 0, base, end), 3);
    EXPECT_EQ(threadId, 77u);
    EXPECT_EQ(frames[0].returnAddress, 0x1111u);
    EXPECT_EQ(frames[1].returnAddress, 0x2222u);
    EXPECT_EQ(frames[2].returnAddress, 0x3333u);
    EXPECT_EQ(frames[1].stackPosition, base + 9 * sizeof(word));

    // The range ends before the third frame: the walk stops there.
    EXPECT_EQ(Debug::CaptureStackInRange(nullptr, frames, &context, 0, base, base + 12 * sizeof(word)), 2);
    // A context outside the range, or an empty range, gives nothing.
    EXPECT_EQ(Debug::CaptureStackInRange(nullptr, frames, &context, 0, base + 8, end), 0);
    EXPECT_EQ(Debug::CaptureStackInRange(nullptr, frames, &context, 0, end, end), 0);
    // The same chain given to the plain form is refused: it is not this thread's stack.
    EXPECT_EQ(Debug::CaptureStack(nullptr, frames, &context, 0), 0);
}

TEST(StackCaptureInRange, WithoutAContextWalksTheCallerInTheRangeGiven)
{
    word low = 0;
    word high = 0;
    ASSERT_TRUE(Debug::GetThreadStackRange(&low, &high));
    StackFrame inRange[Debug::kMaxStackFrames];
    word threadId = 0;
    const int count = Debug::CaptureStackInRange(&threadId, inRange, nullptr, 0, low, high);
    EXPECT_GE(count, 1);
    EXPECT_EQ(threadId, static_cast<word>(gettid()));
    // A range that ends just above the caller's frame holds at most that frame.
    const word here = reinterpret_cast<word>(__builtin_frame_address(0));
    EXPECT_LE(Debug::CaptureStackInRange(nullptr, inRange, nullptr, 0, low, here), 1);
}
