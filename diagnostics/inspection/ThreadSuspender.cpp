// Suspension and sampling of threads through a real-time signal.
#include "diagnostics/inspection/ThreadSuspender.h"

#include "diagnostics/inspection/ThreadStacks.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
enum SlotState : int
{
    SLOT_IDLE = 0,
    SLOT_REQUESTED = 1,
    SLOT_STOPPED = 2,
};

struct Slot
{
    std::atomic<pid_t> thread{0};
    std::atomic<int> state{SLOT_IDLE};
    std::atomic<int> session{0};
    ThreadRegisters registers;
};

Slot g_slots[kMaxCrashThreads];
std::atomic<int> g_slotCount{0};
// Non-zero while a suspension is in force; the stopped threads wait on this word.
std::atomic<int> g_activeSession{0};
int g_lastSession = 0;

std::atomic<int> g_signal{0};
std::atomic<word> g_trampoline{0};

// Where a sample stands. A handler claims a request for itself (REQUESTED -> TAKING) and
// a sampler that gives up withdraws it (REQUESTED -> IDLE), each in one step, so a
// handler that comes late never writes into a later request.
enum SampleState : u32
{
    SAMPLE_IDLE = 0,
    SAMPLE_REQUESTED = 1,
    SAMPLE_TAKING = 2,    // the thread's handler is taking the sample
    SAMPLE_STOPPED = 3,   // taken
    SAMPLE_ABANDONED = 4, // its sampler gave up while it was being taken: the handler ends it
};

// One sample at a time: a sampler takes the slot first.
std::atomic<bool> g_sampleTaken{false};
// The thread asked and the state, in one word: a claim is for one thread's request.
std::atomic<u64> g_sampleRequest{0};
Debug::StackFrame g_sampleFrames[Debug::kMaxStackFrames];
int g_sampleCount = 0;
ThreadRegisters g_sampleRegisters;
std::atomic<bool> g_sampleBacktrace{false}; // the sample takes a backtrace, not only the registers

constexpr int kSuspendTimeoutMs = 250;
// How long a sampler that gave up waits for a sample already being taken.
constexpr int kTakingWaitMs = 50;

u64 SampleWord(pid_t thread, u32 state)
{
    return static_cast<u64>(static_cast<u32>(thread)) << 32 | state;
}

void EndSample()
{
    g_sampleRequest.store(SampleWord(0, SAMPLE_IDLE), std::memory_order_release);
    g_sampleTaken.store(false, std::memory_order_release);
}

long Futex(std::atomic<int>* address, int operation, int value, const timespec* timeout)
{
    return syscall(SYS_futex, reinterpret_cast<int*>(address), operation, value, timeout, nullptr, 0);
}

u64 MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000 + static_cast<u64>(now.tv_nsec) / 1'000'000;
}

void SleepMs(long ms)
{
    timespec pause{0, ms * 1'000'000};
    nanosleep(&pause, nullptr);
}

// The claimed sample is taken; a sampler that gave up on it meanwhile left the slot to
// be given back here.
void FinishSample(pid_t self)
{
    u64 expected = SampleWord(self, SAMPLE_TAKING);
    if (!g_sampleRequest.compare_exchange_strong(expected, SampleWord(self, SAMPLE_STOPPED),
                                                 std::memory_order_acq_rel, std::memory_order_acquire))
    {
        EndSample();
    }
}

void TakeSample(const ucontext_t* context, pid_t self)
{
    CopyContextRegisters(context, &g_sampleRegisters);
    if (!g_sampleBacktrace.load(std::memory_order_acquire))
    {
        FinishSample(self);
        return;
    }
    const word sp = static_cast<word>(context->uc_mcontext.gregs[REG_RSP]);
    word low = 0;
    word high = 0;
    int count = 0;
    if (FindStackRange(sp, &low, &high))
    {
        const Debug::StackContext start{static_cast<word>(context->uc_mcontext.gregs[REG_RIP]),
                                        static_cast<word>(context->uc_mcontext.gregs[REG_RBP]), sp,
                                        static_cast<word>(gettid())};
        count = Debug::CaptureStackInRange(nullptr, g_sampleFrames, &start, 0, low, high);
    }
    g_sampleCount = count;
    FinishSample(self);
}

void StopHere(Slot* slot, const ucontext_t* context, int session)
{
    CopyContextRegisters(context, &slot->registers);
    slot->state.store(SLOT_STOPPED, std::memory_order_release);
    while (g_activeSession.load(std::memory_order_acquire) == session)
    {
        const timespec limit{0, 100'000'000};
        Futex(&g_activeSession, FUTEX_WAIT_PRIVATE, session, &limit);
    }
    slot->state.store(SLOT_IDLE, std::memory_order_release);
}

void OnInspectionSignal(int, siginfo_t*, void* raw)
{
    const int saved = errno;
    const auto* context = static_cast<const ucontext_t*>(raw);
    const pid_t self = gettid();
    u64 requested = SampleWord(self, SAMPLE_REQUESTED);
    if (g_sampleRequest.compare_exchange_strong(requested, SampleWord(self, SAMPLE_TAKING),
                                                std::memory_order_acq_rel, std::memory_order_acquire))
    {
        TakeSample(context, self);
    }
    const int session = g_activeSession.load(std::memory_order_acquire);
    if (session != 0)
    {
        const int slots = g_slotCount.load(std::memory_order_acquire);
        for (int i = 0; i < slots && i < kMaxCrashThreads; ++i)
        {
            Slot& slot = g_slots[i];
            if (slot.thread.load(std::memory_order_acquire) == self &&
                slot.session.load(std::memory_order_acquire) == session &&
                slot.state.load(std::memory_order_acquire) == SLOT_REQUESTED)
            {
                StopHere(&slot, context, session);
                break;
            }
        }
    }
    errno = saved;
}

bool Signal(pid_t thread)
{
    const int signal = g_signal.load(std::memory_order_acquire);
    return signal != 0 && syscall(SYS_tgkill, getpid(), thread, signal) == 0;
}
} // namespace

bool InstallThreadInspection()
{
    const int signal = SIGRTMIN + 4;
    struct sigaction action
    {
    };
    action.sa_sigaction = OnInspectionSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) != 0)
    {
        return false;
    }
    struct sigaction installed
    {
    };
    if (sigaction(signal, nullptr, &installed) == 0 && installed.sa_restorer != nullptr)
    {
        g_trampoline.store(reinterpret_cast<word>(installed.sa_restorer), std::memory_order_release);
    }
    g_signal.store(signal, std::memory_order_release);
    return true;
}

int InspectionSignal()
{
    return g_signal.load(std::memory_order_acquire);
}

word SignalTrampoline()
{
    return g_trampoline.load(std::memory_order_acquire);
}

int SuspendOtherThreads(ThreadSuspender* suspender)
{
    if (suspender->active)
    {
        return 0;
    }
    suspender->current = gettid();
    suspender->count = ListThreads(suspender->threads, kMaxCrashThreads);
    suspender->active = true;

    const int session = ++g_lastSession > 0 ? g_lastSession : (g_lastSession = 1);
    g_slotCount.store(0, std::memory_order_release);
    for (int i = 0; i < suspender->count; ++i)
    {
        Slot& slot = g_slots[i];
        slot.state.store(SLOT_IDLE, std::memory_order_relaxed);
        slot.thread.store(suspender->threads[i], std::memory_order_relaxed);
        slot.session.store(session, std::memory_order_relaxed);
    }
    g_slotCount.store(suspender->count, std::memory_order_release);
    g_activeSession.store(session, std::memory_order_release);
    for (int i = 0; i < suspender->count; ++i)
    {
        if (suspender->threads[i] == suspender->current)
        {
            continue;
        }
        g_slots[i].state.store(SLOT_REQUESTED, std::memory_order_release);
        if (!Signal(suspender->threads[i]))
        {
            g_slots[i].state.store(SLOT_IDLE, std::memory_order_release); // gone already
        }
    }
    const u64 deadline = MonotonicMs() + kSuspendTimeoutMs;
    for (;;)
    {
        bool waiting = false;
        for (int i = 0; i < suspender->count; ++i)
        {
            waiting = waiting || g_slots[i].state.load(std::memory_order_acquire) == SLOT_REQUESTED;
        }
        if (!waiting || MonotonicMs() >= deadline)
        {
            break;
        }
        SleepMs(1);
    }
    return suspender->count;
}

void ResumeThreads(ThreadSuspender* suspender)
{
    if (!suspender->active)
    {
        return;
    }
    g_activeSession.store(0, std::memory_order_release);
    Futex(&g_activeSession, FUTEX_WAKE_PRIVATE, kMaxCrashThreads, nullptr);
    // The threads leave their handlers on their own; a short wait lets a following
    // suspension find them idle.
    const u64 deadline = MonotonicMs() + kSuspendTimeoutMs;
    for (;;)
    {
        bool stopped = false;
        for (int i = 0; i < g_slotCount.load(std::memory_order_acquire); ++i)
        {
            stopped = stopped || g_slots[i].state.load(std::memory_order_acquire) == SLOT_STOPPED;
        }
        if (!stopped || MonotonicMs() >= deadline)
        {
            break;
        }
        SleepMs(1);
    }
    const int slots = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < slots; ++i)
    {
        g_slots[i].thread.store(0, std::memory_order_relaxed);
        g_slots[i].state.store(SLOT_IDLE, std::memory_order_relaxed);
    }
    g_slotCount.store(0, std::memory_order_release);
    suspender->count = 0;
    suspender->current = 0;
    suspender->active = false;
}

bool IsThreadStopped(pid_t thread)
{
    if (g_activeSession.load(std::memory_order_acquire) == 0)
    {
        return false;
    }
    const int slots = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < slots; ++i)
    {
        if (g_slots[i].thread.load(std::memory_order_acquire) == thread)
        {
            return g_slots[i].state.load(std::memory_order_acquire) == SLOT_STOPPED;
        }
    }
    return false;
}

bool GetStoppedThreadRegisters(pid_t thread, ThreadRegisters* out)
{
    const int slots = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < slots; ++i)
    {
        if (g_slots[i].thread.load(std::memory_order_acquire) == thread)
        {
            if (g_activeSession.load(std::memory_order_acquire) == 0 ||
                g_slots[i].state.load(std::memory_order_acquire) != SLOT_STOPPED)
            {
                return false;
            }
            std::memcpy(out, &g_slots[i].registers, sizeof *out);
            return true;
        }
    }
    return false;
}

namespace
{
enum SampleResult : int
{
    SAMPLE_BUSY = -1,     // another sampler kept the slot until the deadline
    SAMPLE_NO_ANSWER = 0, // the slot is ours, the thread did not answer
    SAMPLE_ANSWERED = 1,
    SAMPLE_LEFT = 2, // no answer, and the slot is left to the handler still taking it
};

// The request had no answer by its deadline: withdrawn unless the thread's handler has
// claimed it, which then ends it in moments (or, late beyond that, gives the slot back).
int WithdrawSample(pid_t thread)
{
    u64 expected = SampleWord(thread, SAMPLE_REQUESTED);
    if (g_sampleRequest.compare_exchange_strong(expected, SampleWord(thread, SAMPLE_IDLE),
                                                std::memory_order_acq_rel, std::memory_order_acquire))
    {
        return SAMPLE_NO_ANSWER;
    }
    const u64 deadline = MonotonicMs() + kTakingWaitMs;
    while (g_sampleRequest.load(std::memory_order_acquire) != SampleWord(thread, SAMPLE_STOPPED) &&
           MonotonicMs() < deadline)
    {
        SleepMs(1);
    }
    expected = SampleWord(thread, SAMPLE_TAKING);
    return g_sampleRequest.compare_exchange_strong(expected, SampleWord(thread, SAMPLE_ABANDONED),
                                                   std::memory_order_acq_rel, std::memory_order_acquire)
               ? SAMPLE_LEFT
               : SAMPLE_ANSWERED;
}

// Takes the sample slot (waiting for another sampler until the deadline), has the
// thread take its sample and waits for it. Unless busy or left, the slot is given back
// by EndSample.
int RequestSample(pid_t thread, bool backtrace, int timeoutMs)
{
    const u64 deadline = MonotonicMs() + static_cast<u64>(timeoutMs);
    while (g_sampleTaken.exchange(true, std::memory_order_acquire))
    {
        if (MonotonicMs() >= deadline)
        {
            return SAMPLE_BUSY;
        }
        SleepMs(1);
    }
    g_sampleCount = 0;
    g_sampleBacktrace.store(backtrace, std::memory_order_release);
    const u64 stopped = SampleWord(thread, SAMPLE_STOPPED);
    g_sampleRequest.store(SampleWord(thread, SAMPLE_REQUESTED), std::memory_order_release);
    // Without a signal of its own a late one may still claim the request: it is
    // withdrawn the same way.
    if (Signal(thread))
    {
        while (g_sampleRequest.load(std::memory_order_acquire) != stopped && MonotonicMs() < deadline)
        {
            SleepMs(1);
        }
    }
    return g_sampleRequest.load(std::memory_order_acquire) == stopped ? static_cast<int>(SAMPLE_ANSWERED)
                                                                       : WithdrawSample(thread);
}
} // namespace

int SampleThreadBacktrace(pid_t thread, Debug::StackFrame* frames, int max, int timeoutMs)
{
    if (thread == 0 || max <= 0)
    {
        return -1;
    }
    int count = -1;
    const int result = RequestSample(thread, true, timeoutMs);
    if (result == SAMPLE_ANSWERED)
    {
        count = g_sampleCount < max ? g_sampleCount : max;
        std::memcpy(frames, g_sampleFrames, sizeof(Debug::StackFrame) * static_cast<size_t>(count));
    }
    if (result == SAMPLE_NO_ANSWER || result == SAMPLE_ANSWERED)
    {
        EndSample();
    }
    return count;
}

bool SampleThreadRegisters(pid_t thread, ThreadRegisters* out, int timeoutMs)
{
    if (thread == 0 || out == nullptr)
    {
        return false;
    }
    const int result = RequestSample(thread, false, timeoutMs);
    if (result == SAMPLE_ANSWERED)
    {
        std::memcpy(out, &g_sampleRegisters, sizeof *out);
    }
    if (result == SAMPLE_NO_ANSWER || result == SAMPLE_ANSWERED)
    {
        EndSample();
    }
    return result == SAMPLE_ANSWERED;
}
} // namespace Halvorne::Crash
