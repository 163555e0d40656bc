// The stack crawl's captures: the current registers, the probed walks into addresses
// and into frames with symbols, another thread's context, and the walker's frames.
#include "diagnostics/coreerror/CoreSignals.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ThreadSuspender.h"
#include "diagnostics/stackcrawl/FrameWalker.h"
#include "diagnostics/stackcrawl/StackCaptures.h"
#include "diagnostics/stackcrawl/StackCrawl.h"
#include "diagnostics/stackcrawl/ThreadContext.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Debug;

namespace
{
template <typename Function>
word Address(Function* function)
{
    return reinterpret_cast<word>(function);
}

// Whether the address lies in the first bytes of the function (it has no size here).
template <typename Function>
bool Inside(word address, Function* function, word reach = 1024)
{
    return address > Address(function) && address < Address(function) + reach;
}

__attribute__((noinline)) StackContext RegistersHere(word* frameAddress)
{
    *frameAddress = reinterpret_cast<word>(__builtin_frame_address(0));
    const StackContext registers = GetCurrentRegisters();
    asm volatile("" ::: "memory");
    return registers;
}

TEST(StackCaptures, TheCurrentRegistersAreTheCallersAtTheCall)
{
    word frame = 0;
    const StackContext registers = RegistersHere(&frame);
    EXPECT_TRUE(Inside(registers.instructionPointer, &RegistersHere));
    EXPECT_EQ(registers.framePointer, frame);
    EXPECT_LT(registers.stackPointer, frame) << "below the caller's frame";
    EXPECT_GT(registers.stackPointer + 4096, frame);
    EXPECT_EQ(registers.threadId, static_cast<word>(gettid()));
}

struct Captured
{
    word addresses[kMaxStackFrames];
    int addressCount;
    StackCrawlFrame frames[kMaxStackFrames];
    int frameCount;
    StackFrame core[kMaxStackFrames];
    int coreCount;
    word thread;
};

__attribute__((noinline)) void CaptureAllHere(Captured* out, int skip)
{
    out->coreCount = CaptureStack(nullptr, out->core, nullptr, skip);
    out->addressCount = CaptureStack(&out->thread, out->addresses, nullptr, skip);
    out->frameCount = CaptureStack(nullptr, out->frames, nullptr, skip);
    asm volatile("" ::: "memory");
}

// A few frames more, so that skipping leaves some.
__attribute__((noinline)) void NestedCapture(int depth, Captured* out, int skip)
{
    if (depth == 0)
    {
        CaptureAllHere(out, skip);
        return;
    }
    NestedCapture(depth - 1, out, skip);
    asm volatile("" ::: "memory");
}

TEST(StackCaptures, TheProbedWalksFindTheChainTheCoreFinds)
{
    for (const int skip : {0, 1, 3})
    {
        SCOPED_TRACE(skip);
        Captured captured{};
        NestedCapture(5, &captured, skip);
        ASSERT_GE(captured.coreCount, 2);
        EXPECT_EQ(captured.addressCount, captured.coreCount);
        EXPECT_EQ(captured.frameCount, captured.coreCount);
        EXPECT_EQ(captured.thread, static_cast<word>(gettid()));
        // Three call sites in CaptureAllHere: only the first frames differ.
        for (int i = skip == 0 ? 1 : 0; i < captured.coreCount; ++i)
        {
            EXPECT_EQ(captured.addresses[i], captured.core[i].returnAddress) << i;
            EXPECT_EQ(captured.frames[i].returnAddress, captured.core[i].returnAddress) << i;
            EXPECT_EQ(captured.frames[i].framePointer, captured.core[i].framePointer) << i;
        }
    }
    Captured captured{};
    CaptureAllHere(&captured, 0);
    EXPECT_TRUE(Inside(captured.addresses[0], &CaptureAllHere));
    // The frames carry their symbols: the first is in CaptureAllHere, the one after in
    // this test.
    EXPECT_NE(std::string(captured.frames[0].symbol.symbol).find("CaptureAllHere"), std::string::npos)
        << captured.frames[0].symbol.symbol;
    EXPECT_NE(std::string(captured.frames[1].symbol.symbol).find("TheProbedWalksFindTheChainTheCoreFinds"),
              std::string::npos)
        << captured.frames[1].symbol.symbol;
    EXPECT_STRNE(captured.frames[0].symbol.module, "");
    EXPECT_STREQ(captured.frames[0].symbol.text, "");
}

TEST(StackCaptures, ABrokenContextGivesNoFramesAndNoFault)
{
    const StackContext unmapped{0x1000, 0x10, 0x10, 1};
    word addresses[kMaxStackFrames];
    word thread = 0;
    EXPECT_EQ(CaptureStack(&thread, addresses, &unmapped, 0), 0);
    EXPECT_EQ(thread, 1u) << "the context's thread";
    // A chain that points downwards ends after its frame.
    word chain[4] = {0, 0x2000, 0, 0x3000};
    chain[0] = reinterpret_cast<word>(&chain[0]) - 64;
    const StackContext downwards{0x1000, reinterpret_cast<word>(&chain[0]), reinterpret_cast<word>(&chain[0]),
                                 1};
    ASSERT_EQ(CaptureStack(nullptr, addresses, &downwards, 0), 1);
    EXPECT_EQ(addresses[0], 0x2000u);
    EXPECT_EQ(CaptureStack(nullptr, static_cast<word*>(nullptr), nullptr, 0), 0);
}

// Read with the compiler's own atomic operations, which no build turns into calls: the
// spinning thread stays in SpinHere itself.
int g_spin = 1;

__attribute__((noinline)) void SpinHere(pid_t* id)
{
    __atomic_store_n(id, gettid(), __ATOMIC_RELEASE);
    while (__atomic_load_n(&g_spin, __ATOMIC_RELAXED) != 0)
    {
        asm volatile("pause" ::: "memory");
    }
}

__attribute__((noinline)) void SpinnerEntry(pid_t* id)
{
    SpinHere(id);
    asm volatile("" ::: "memory");
}

// A thread that spins in SpinHere until the end of the scope.
class Spinner
{
public:
    Spinner()
    {
        __atomic_store_n(&g_spin, 1, __ATOMIC_RELAXED);
        m_thread = std::thread(SpinnerEntry, &m_id);
        while (__atomic_load_n(&m_id, __ATOMIC_ACQUIRE) == 0)
        {
            std::this_thread::yield();
        }
    }
    ~Spinner()
    {
        __atomic_store_n(&g_spin, 0, __ATOMIC_RELAXED);
        m_thread.join();
    }
    pid_t Id() const { return __atomic_load_n(&m_id, __ATOMIC_ACQUIRE); }

private:
    pid_t m_id = 0;
    std::thread m_thread;
};

TEST(StackCaptures, AnotherThreadsContextIsCapturedAndWalked)
{
    Spinner spinner;
    ThreadContext context{};
    ASSERT_TRUE(CaptureThreadContext(spinner.Id(), &context, 1000));
    EXPECT_EQ(context.thread, spinner.Id());
    EXPECT_FALSE(context.crash);
    EXPECT_TRUE(Inside(context.ip, &SpinHere)) << "it spins there";
    ASSERT_EQ(context.registerCount, 18u);
    EXPECT_STREQ(context.registers[16].name, "rip");
    EXPECT_EQ(context.registers[16].value, context.ip);
    EXPECT_EQ(context.registers[16].flags, REGISTER_WIDTH_16);

    const StackContext start = ToStackContext(context);
    StackCrawlFrame frames[kMaxStackFrames];
    word thread = 0;
    const int count = CaptureStack(&thread, frames, &start, 0);
    ASSERT_GE(count, 1);
    EXPECT_EQ(thread, static_cast<word>(spinner.Id()));
    EXPECT_TRUE(Inside(frames[0].returnAddress, &SpinnerEntry)) << "the return from SpinHere";
    EXPECT_NE(std::string(frames[0].symbol.symbol).find("SpinnerEntry"), std::string::npos);

    // The calling thread's own, and threads that are not there.
    EXPECT_TRUE(CaptureThreadContext(gettid(), &context, 1000));
    EXPECT_EQ(context.thread, gettid());
    EXPECT_FALSE(CaptureThreadContext(0, &context, 100));
    EXPECT_FALSE(CaptureThreadContext(0x7FFFFFF0, &context, 100));
}

__attribute__((noinline)) u32 CrawlHere(u32 flags, word* addresses, u32 room, int thread)
{
    u32 count = room;
    System_StackCrawl::CaptureBacktrace(flags, addresses, &count, thread, 0);
    asm volatile("" ::: "memory");
    return count;
}

TEST(StackCaptures, BacktracesOfThisAndAnotherThreadWithEitherWalk)
{
    word addresses[256];
    for (const u32 flags : {0u, 2u})
    {
        SCOPED_TRACE(flags);
        const u32 count = CrawlHere(flags, addresses, 256, 0);
        ASSERT_GE(count, 2u);
        EXPECT_TRUE(Inside(addresses[0], &CrawlHere)) << "from the return into the caller";
        EXPECT_EQ(CrawlHere(flags, addresses, 1, 0), 1u);
    }
    // Another thread, walked from the registers it is captured with.
    Spinner spinner;
    const u32 count = CrawlHere(0, addresses, 256, spinner.Id());
    ASSERT_GE(count, 2u);
    EXPECT_TRUE(Inside(addresses[0], &SpinHere));
    EXPECT_TRUE(Inside(addresses[1], &SpinnerEntry));
}

TEST(FrameWalker, FramesOutsideCodeAreMarkedBad)
{
    ASSERT_TRUE(Crash::SnapshotProcessMaps());
    // A chain laid out by hand: the code of this test, then a return to nowhere.
    word chain[4] = {0, 0x1000, 0, 0};
    const word code = Address(&CrawlHere) + 1;
    const StackContext start{code, reinterpret_cast<word>(&chain[0]), reinterpret_cast<word>(&chain[0]), 0};
    System_StackCrawl::WalkedFrame frames[8];
    const u32 count = System_StackCrawl::WalkFrames(start, frames, 8);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(frames[0].returnAddress, code);
    EXPECT_EQ(frames[0].flags, 0u);
    EXPECT_EQ(frames[1].returnAddress, 0x1000u);
    EXPECT_EQ(frames[1].flags, static_cast<u32>(System_StackCrawl::FRAME_BAD));
    EXPECT_EQ(System_StackCrawl::WalkFrames(start, frames, 0), 0u);
    EXPECT_STREQ(System_StackCrawl::HostArchitecture().name, "x86-64");
}

// A fault in code of this program, walked from inside the core's signal handler: the
// walk crosses the signal frame into the faulting function, and the crawl gives the
// interrupted frame the fault's address.
// Written out, so that every build gives it a frame (an optimiser leaves a leaf without
// one).
__attribute__((naked, noinline)) void FaultHere()
{
    asm volatile("push %rbp\n\tmov %rsp, %rbp\n\tud2\n\tpop %rbp\n\tret\n");
}

__attribute__((noinline)) void CallFault()
{
    FaultHere();
    asm volatile("" ::: "memory");
}

void WalkInHandler(int, int, word address, const CoreRegisters*)
{
    (void)Crash::SnapshotProcessMaps();
    System_StackCrawl::WalkedFrame frames[64];
    const u32 count = System_StackCrawl::WalkFrames(GetCurrentRegisters(), frames, 64);
    int signalAt = -1;
    for (u32 i = 0; i < count && signalAt < 0; ++i)
    {
        if ((frames[i].flags & System_StackCrawl::FRAME_SIGNAL) != 0)
        {
            signalAt = static_cast<int>(i);
        }
    }
    const bool crossed = signalAt >= 0 && static_cast<u32>(signalAt) + 2 < count &&
                         frames[signalAt + 1].flags == System_StackCrawl::FRAME_SIGNAL_HANDLER &&
                         frames[signalAt + 1].returnAddress == address && Inside(address, &FaultHere, 64) &&
                         Inside(frames[signalAt + 2].returnAddress, &CallFault);
    word addresses[256];
    u32 crawled = 256;
    System_StackCrawl::CaptureBacktrace(0, addresses, &crawled, 0, 0);
    bool faultListed = false;
    for (u32 i = 0; i < crawled; ++i)
    {
        faultListed = faultListed || addresses[i] == address;
    }
    std::fprintf(stderr, "crossed=%d listed=%d recorded=%d\n", crossed ? 1 : 0, faultListed ? 1 : 0,
                 System_StackCrawl::RecordedExceptionAddress(gettid()) == address ? 1 : 0);
    _exit(0);
}

TEST(FrameWalkerDeathTest, TheWalkCrossesASignalFrameIntoTheFault)
{
    EXPECT_EXIT(
        {
            ASSERT_TRUE(Crash::InstallThreadInspection()); // finds the trampoline
            ASSERT_TRUE(InstallSignalHandlers(WalkInHandler));
            CallFault();
        },
        ::testing::ExitedWithCode(0), "crossed=1 listed=1 recorded=1\n");
    EXPECT_EQ(System_StackCrawl::RecordedExceptionAddress(gettid()), 0u) << "only while a handler runs";
}
} // namespace
