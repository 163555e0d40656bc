// Stopping and sampling threads through the inspection signal. Signal-based: kept out of
// the ThreadSanitizer run, which holds asynchronous signals back until the receiving
// thread makes a call it intercepts, so a spinning thread would never stop there.
#include "diagnostics/inspection/ThreadSuspender.h"

#include "diagnostics/inspection/Backtrace.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ThreadStacks.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Crash;
using namespace std::chrono_literals;

namespace
{
// How far past a function's entry an address may lie and still count as inside it. It stands in
// for the real size, which the tests don't know, so the spinning functions have to stay shorter
// than this.
constexpr word kFunctionBytes = 4096;

// The entry address itself does not count: a return address or the instruction pointer of a
// running loop lies past it. For a function at 0x1000 the accepted addresses are 0x1001 to 0x1FFF.
bool Inside(word address, const void* function)
{
    const word start = reinterpret_cast<word>(function);
    return address > start && address < start + kFunctionBytes;
}

// The spin uses the compiler's atomic built-ins, which are never calls: the thread's
// instruction pointer stays inside SpinHere even in an unoptimised build.
struct Spinner
{
    // Zero until the thread has entered SpinHere; whoever needs the id waits for it to change.
    std::atomic<pid_t> thread{0};
    // Written by the spinning thread while the test reads it, so both sides go through the atomic
    // built-ins, here and for the flag below.
    unsigned long roundCount = 0;
    bool stopFlag = false;

    unsigned long Rounds() const { return __atomic_load_n(&roundCount, __ATOMIC_RELAXED); }
};

// Kept out of line so that it has a frame and an address range of its own, which the backtrace
// checks rely on.
__attribute__((noinline)) void SpinHere(Spinner* spinner)
{
    // Published from inside SpinHere, so a non-zero id also means that the thread's caller frame
    // is already on its stack.
    spinner->thread = gettid();
    while (!__atomic_load_n(&spinner->stopFlag, __ATOMIC_RELAXED))
    {
        __atomic_fetch_add(&spinner->roundCount, 1, __ATOMIC_RELAXED);
    }
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void SpinFromHere(Spinner* spinner)
{
    SpinHere(spinner);
    // Keeps work after the call, so that the compiler cannot turn it into a tail call; that would
    // drop this function's frame and the return address into it.
    asm volatile("" ::: "memory");
}

// A second caller with a return address of its own, by which a stack can be told from one that
// came through SpinFromHere.
__attribute__((noinline)) void SpinFromThere(Spinner* spinner)
{
    SpinHere(spinner);
    asm volatile("" ::: "memory");
}

// Which of the two callers of SpinHere a return address lies in: the nearer start below.
const void* CallerOf(word address)
{
    const word here = reinterpret_cast<word>(&SpinFromHere);
    const word there = reinterpret_cast<word>(&SpinFromThere);
    // The callers may lie closer together than kFunctionBytes, so Inside could accept both. With
    // here at 0x1000 and there at 0x1100, 0x1140 gives there and 0x1050 gives here. An address
    // below both picks the lower start and then fails the range check, which gives null.
    const word nearer = here > there ? (address > here ? here : there) : (address > there ? there : here);
    return address > nearer && address < nearer + kFunctionBytes ? reinterpret_cast<const void*>(nearer)
                                                                 : nullptr;
}

class ThreadSuspension : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallThreadInspection());
        for (Spinner& spinner : m_spinners)
        {
            m_threads.emplace_back([&spinner] { SpinFromHere(&spinner); });
        }
        // The tests pass these ids on at once, so none may still be zero when the body starts.
        for (Spinner& spinner : m_spinners)
        {
            while (spinner.thread == 0)
            {
                std::this_thread::yield();
            }
        }
    }
    void TearDown() override
    {
        // The flags are set before the first join, so the threads wind down together. The joins
        // must come before the fixture goes, since the threads use m_spinners and a joinable
        // std::thread ends the process when destroyed.
        for (Spinner& spinner : m_spinners)
        {
            __atomic_store_n(&spinner.stopFlag, true, __ATOMIC_RELAXED);
        }
        for (std::thread& thread : m_threads)
        {
            thread.join();
        }
    }

    Spinner m_spinners[3];
    std::vector<std::thread> m_threads;
};

TEST_F(ThreadSuspension, StoppedThreadsStandStillWithTheirRegistersUntilResumed)
{
    ASSERT_TRUE(SnapshotProcessMaps());
    ThreadSuspender suspender;
    const int count = SuspendOtherThreads(&suspender);
    // The three spinners and at least one thread more that this test does not start; a lower
    // bound, as the process may have others.
    EXPECT_GE(count, 4);
    EXPECT_EQ(SuspendOtherThreads(&suspender), 0) << "a record in force is left as it is";
    EXPECT_TRUE(suspender.active);
    EXPECT_EQ(suspender.current, gettid());
    EXPECT_FALSE(IsThreadStopped(gettid()));
    unsigned long before[3];
    for (int i = 0; i < 3; ++i)
    {
        const Spinner& spinner = m_spinners[i];
        EXPECT_NE(std::find(suspender.threads, suspender.threads + count, spinner.thread.load()),
                  suspender.threads + count);
        EXPECT_TRUE(IsThreadStopped(spinner.thread));
        // Read while the thread is stopped, so the count must be exactly the same after the sleep.
        before[i] = spinner.Rounds();
    }
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 3; ++i)
    {
        const Spinner& spinner = m_spinners[i];
        EXPECT_EQ(spinner.Rounds(), before[i]) << "a stopped thread does not run";
        ThreadRegisters registers;
        ASSERT_TRUE(GetStoppedThreadRegisters(spinner.thread, &registers));
        EXPECT_TRUE(Inside(static_cast<word>(registers.general[REG_RIP]), reinterpret_cast<const void*>(&SpinHere)));
        StackFrame frames[50];
        const int frameCount = GetThreadBacktrace(spinner.thread, 0, frames, 50);
        ASSERT_GE(frameCount, 2);
        // Here frame 0 is the stopped instruction itself and frame 1 its caller, unlike a sample's
        // first frame, which is already the caller.
        EXPECT_TRUE(Inside(frames[0].pc, reinterpret_cast<const void*>(&SpinHere)));
        EXPECT_TRUE(Inside(frames[1].pc, reinterpret_cast<const void*>(&SpinFromHere)));
    }
    ResumeThreads(&suspender);
    EXPECT_FALSE(suspender.active);
    EXPECT_FALSE(IsThreadStopped(m_spinners[0].thread));
    ThreadRegisters registers;
    // The registers can be had only during the suspension; afterwards the call fails instead of
    // handing out old values.
    EXPECT_FALSE(GetStoppedThreadRegisters(m_spinners[0].thread, &registers));
    std::this_thread::sleep_for(20ms);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_GT(m_spinners[i].Rounds(), before[i]) << "resumed";
    }
    // A second suspension works as the first.
    ThreadSuspender again;
    EXPECT_GE(SuspendOtherThreads(&again), 4);
    EXPECT_TRUE(IsThreadStopped(m_spinners[2].thread));
    ResumeThreads(&again);
}

TEST_F(ThreadSuspension, ARunningThreadIsSampledByItself)
{
    ASSERT_TRUE(SnapshotProcessMaps());
    Debug::StackFrame frames[Debug::kMaxStackFrames];
    const int count = SampleThreadBacktrace(m_spinners[1].thread, frames, Debug::kMaxStackFrames, 1000);
    ASSERT_GE(count, 1);
    // The core's walk starts at the interrupted frame's return: into SpinFromHere.
    EXPECT_TRUE(Inside(frames[0].returnAddress, reinterpret_cast<const void*>(&SpinFromHere)));
    // Failure is -1, apart from a count of frames, both for id 0 and for an id that no thread has.
    EXPECT_EQ(SampleThreadBacktrace(0, frames, Debug::kMaxStackFrames, 10), -1);
    EXPECT_EQ(SampleThreadBacktrace(0x7FFFFFF0, frames, Debug::kMaxStackFrames, 10), -1) << "no such thread";
}

// Samples that give up at once, in turn for two threads: a handler that comes too late
// for the sample it was sent for must not answer the next sampler's request, which may
// be for the other thread. Every answered sample is the asked thread's own.
TEST_F(ThreadSuspension, ALateAnswerIsNeverTakenForTheNextSample)
{
    ASSERT_TRUE(SnapshotProcessMaps());
    Spinner other;
    std::thread otherThread([&other] { SpinFromThere(&other); });
    while (other.thread == 0)
    {
        std::this_thread::yield();
    }
    // Even rounds ask for the first thread and odd rounds for the second, so an answer left from
    // the round before would show the other caller.
    const pid_t threads[] = {m_spinners[0].thread, other.thread};
    const void* callers[] = {reinterpret_cast<const void*>(&SpinFromHere),
                             reinterpret_cast<const void*>(&SpinFromThere)};
    int answered = 0;
    int wrong = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
    {
        Debug::StackFrame frames[Debug::kMaxStackFrames];
        const int which = round % 2;
        if (SampleThreadBacktrace(threads[which], frames, Debug::kMaxStackFrames, 0) >= 1)
        {
            ++answered;
            // Frames are looked at only after an answer of at least one; rounds that gave up count
            // as neither right nor wrong.
            wrong += CallerOf(frames[0].returnAddress) != callers[which] ? 1 : 0;
        }
    }
    __atomic_store_n(&other.stopFlag, true, __ATOMIC_RELAXED);
    // The thread uses the local spinner, so it has to end before that goes out of scope.
    otherThread.join();
    EXPECT_EQ(wrong, 0) << "of " << answered << " answered samples";
    // The samples still work as before once the queue of late answers has drained.
    Debug::StackFrame frames[Debug::kMaxStackFrames];
    std::this_thread::sleep_for(20ms);
    ASSERT_GE(SampleThreadBacktrace(m_spinners[1].thread, frames, Debug::kMaxStackFrames, 1000), 1);
    EXPECT_TRUE(Inside(frames[0].returnAddress, reinterpret_cast<const void*>(&SpinFromHere)));
}

TEST(ThreadStacks, PreparingAThreadRecordsItsRangeAndGivesItAnAlternateStack)
{
    // Done on a fresh thread, because the recorded range and the alternate stack belong to a
    // thread and the test's own may already be prepared.
    std::thread(
        []
        {
            word low = 0;
            word high = 0;
            EXPECT_FALSE(GetRecordedStackRange(&low, &high));
            stack_t before{};
            ASSERT_EQ(sigaltstack(nullptr, &before), 0);
            ASSERT_TRUE(PrepareCurrentThread());
            // Preparing twice is allowed and succeeds again.
            EXPECT_TRUE(PrepareCurrentThread());
            ASSERT_TRUE(GetRecordedStackRange(&low, &high));
            // The address of a local is a point surely on this stack; the range includes its low
            // end and excludes its high end.
            const word here = reinterpret_cast<word>(&low);
            EXPECT_GE(here, low);
            EXPECT_LT(here, high);
            stack_t after{};
            ASSERT_EQ(sigaltstack(nullptr, &after), 0);
            EXPECT_EQ(after.ss_flags & SS_DISABLE, 0);
            EXPECT_EQ(after.ss_size, kAlternateStackBytes);
            EXPECT_NE(after.ss_sp, before.ss_sp);
            EXPECT_FALSE(OnAlternateStack());
            word foundLow = 0;
            word foundHigh = 0;
            EXPECT_TRUE(FindStackRange(here, &foundLow, &foundHigh));
            EXPECT_EQ(foundLow, low);
        })
        .join();
}
} // namespace
