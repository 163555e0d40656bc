// The termination signals released or blocked in every thread.
#include "diagnostics/handler/TerminationSignals.h"

#include "diagnostics/handler/CrashHandler.h"
#include "diagnostics/inspection/ThreadList.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace Halvorne::Crash
{
namespace
{
// Changes the termination signals' mask across the process by signalling the other listed threads.
// SetEverywhere publishes the direction in g_block, changes its own mask directly, then sends and
// waits; OnMaskSignal runs on the target, edits the mask saved in its context and counts an answer
// in g_answers. g_passLock keeps two calls from mixing their direction, count and g_done.
constexpr int kAnswerTimeoutMs = 250;
// Threads made while a pass runs inherit the mask of a thread not yet reached: a pass
// that finds new threads is followed by another.
constexpr int kMaxPasses = 4;

std::atomic<bool> g_block{false};
std::atomic<int> g_answers{0};
std::atomic<bool> g_released{false};
std::mutex g_passLock;
// Only the first doneCount entries count, and that starts at 0 in each call, so old ids need no
// clearing.
pid_t g_done[kMaxCrashThreads];

int MaskSignal()
{
    // SIGRTMIN is a run-time value in glibc, so this cannot be a constant.
    return SIGRTMIN + 5;
}

void Apply(sigset_t* mask, bool block)
{
    sigset_t set;
    TerminationSignals(&set);
    for (int signal = 1; signal < NSIG; ++signal)
    {
        if (sigismember(&set, signal) == 1)
        {
            block ? sigaddset(mask, signal) : sigdelset(mask, signal);
        }
    }
}

// The mask in the context is the one the thread gets back when the handler returns.
void OnMaskSignal(int, siginfo_t*, void* raw)
{
    // The handler can interrupt code that has yet to look at errno.
    const int saved = errno;
    Apply(&static_cast<ucontext_t*>(raw)->uc_sigmask, g_block.load(std::memory_order_acquire));
    g_answers.fetch_add(1, std::memory_order_acq_rel);
    errno = saved;
}

long long MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool Done(const pid_t* done, int count, pid_t thread)
{
    for (int i = 0; i < count; ++i)
    {
        if (done[i] == thread)
        {
            return true;
        }
    }
    return false;
}

bool SetEverywhere(bool block)
{
    const std::lock_guard<std::mutex> lock(g_passLock);
    struct sigaction action
    {
    };
    action.sa_sigaction = OnMaskSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(MaskSignal(), &action, nullptr) != 0)
    {
        return false;
    }
    // Stored before the first signal goes out, because the handler reads the direction from it.
    g_block.store(block, std::memory_order_release);
    sigset_t own;
    TerminationSignals(&own);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &own, nullptr);

    const pid_t self = gettid();
    int doneCount = 0;
    bool all = true;
    for (int pass = 0; pass < kMaxPasses; ++pass)
    {
        pid_t threads[kMaxCrashThreads];
        const int count = ListThreads(threads, kMaxCrashThreads);
        int sent = 0;
        g_answers.store(0, std::memory_order_release);
        for (int i = 0; i < count; ++i)
        {
            if (threads[i] == self || Done(g_done, doneCount, threads[i]) || doneCount == kMaxCrashThreads)
            {
                continue;
            }
            // Noted before sending, so a thread that has ended or stays silent is not signalled
            // again by a later pass.
            g_done[doneCount++] = threads[i];
            if (syscall(SYS_tgkill, getpid(), threads[i], MaskSignal()) == 0)
            {
                ++sent;
            }
        }
        // With two other threads, pass 0 sends 2; if a third was made meanwhile, pass 1 sends 1,
        // and pass 2 sends none and ends the loop.
        if (sent == 0)
        {
            break;
        }
        const long long deadline = MonotonicMs() + kAnswerTimeoutMs;
        while (g_answers.load(std::memory_order_acquire) < sent && MonotonicMs() < deadline)
        {
            timespec pause{0, 1'000'000};
            nanosleep(&pause, nullptr);
        }
        // One pass that times out makes the result false, whatever later passes do.
        all = all && g_answers.load(std::memory_order_acquire) >= sent;
    }
    g_released.store(!block, std::memory_order_release);
    return all;
}
} // namespace

bool ReleaseTerminationSignals()
{
    return SetEverywhere(false);
}

bool BlockTerminationSignals()
{
    return SetEverywhere(true);
}

bool TerminationSignalsReleased()
{
    return g_released.load(std::memory_order_acquire);
}
} // namespace Halvorne::Crash
