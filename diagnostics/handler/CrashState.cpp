// The busy flag, the reserve and the callback.
#include "diagnostics/handler/CrashState.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace Halvorne::Crash
{
namespace
{
// Keeps the crash state in independent atomics, so signal handlers and ordinary threads share it
// without a lock. BeginCrashHandling claims the flag and unmaps the reserve; EndCrashHandling
// clears the flag only, so AllocateReserve has to run again before a later crash can have a
// reserve to give back.
std::atomic<pid_t> g_handlingThread{0};
std::atomic<void*> g_reserve{nullptr};
std::atomic<FatalCallback> g_callback{nullptr};
std::atomic<pid_t> g_mainThread{0};
} // namespace

int BeginCrashHandling()
{
    pid_t idle = 0;
    // The exchange expects 0, so a crash on the thread that is already handling one gets 5 too.
    if (!g_handlingThread.compare_exchange_strong(idle, gettid(), std::memory_order_acq_rel))
    {
        return 5;
    }
    if (void* reserve = g_reserve.exchange(nullptr, std::memory_order_acq_rel))
    {
        munmap(reserve, kReserveBytes);
    }
    return 0;
}

void EndCrashHandling()
{
    g_handlingThread.store(0, std::memory_order_release);
}

pid_t CrashHandlingThread()
{
    return g_handlingThread.load(std::memory_order_acquire);
}

bool AllocateReserve()
{
    if (g_reserve.load(std::memory_order_acquire) != nullptr)
    {
        return true;
    }
    // Address space only: no page of it is ever touched.
    void* reserve = mmap(nullptr, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED)
    {
        return false;
    }
    void* none = nullptr;
    // Another thread may have stored its mapping since the check above: the loser unmaps its own
    // and still answers true.
    if (!g_reserve.compare_exchange_strong(none, reserve, std::memory_order_acq_rel))
    {
        munmap(reserve, kReserveBytes);
    }
    return true;
}

bool HoldsReserve()
{
    return g_reserve.load(std::memory_order_acquire) != nullptr;
}

void SetFatalCallback(FatalCallback callback)
{
    g_callback.store(callback, std::memory_order_release);
}

FatalCallback GetFatalCallback()
{
    return g_callback.load(std::memory_order_acquire);
}

__attribute__((no_sanitize("address"))) void EndProcess(int status)
{
    _Exit(status);
}

pid_t MainThread()
{
    return g_mainThread.load(std::memory_order_acquire);
}

void RecordMainThread()
{
    // Records the calling thread, so it has to be called on the main one.
    g_mainThread.store(gettid(), std::memory_order_release);
}
} // namespace Halvorne::Crash
