// The crash context and the registers of threads.
#include "diagnostics/inspection/ThreadRegisters.h"

#include "diagnostics/inspection/ThreadStacks.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Halvorne::Crash
{
namespace
{
// Holds one crash context for the process: a register copy and the id of the thread it belongs to.
// Lookups answer from that copy when the id matches and otherwise ask the suspender for a stopped
// thread's registers.
ThreadRegisters g_crashRegisters;
std::atomic<pid_t> g_crashThread{0};
} // namespace

void CopyContextRegisters(const ucontext_t* context, ThreadRegisters* out)
{
    std::memcpy(out->general, context->uc_mcontext.gregs, sizeof out->general);
    out->hasFpu = context->uc_mcontext.fpregs != nullptr;
    if (out->hasFpu)
    {
        std::memcpy(&out->fpu, context->uc_mcontext.fpregs, sizeof out->fpu);
    }
    // The range comes from thread-local data, so this must run on the thread the context belongs
    // to.
    if (!GetRecordedStackRange(&out->stackLow, &out->stackHigh))
    {
        out->stackLow = 0;
        out->stackHigh = 0;
    }
}

void SetCrashContext(const ucontext_t* context)
{
    if (context == nullptr)
    {
        g_crashThread.store(0, std::memory_order_release);
        return;
    }
    CopyContextRegisters(context, &g_crashRegisters);
    // Stored after the registers with release order, so a reader that acquires this id also sees
    // the finished copy.
    g_crashThread.store(gettid(), std::memory_order_release);
}

pid_t CrashContextThread()
{
    return g_crashThread.load(std::memory_order_acquire);
}

bool GetThreadRegisters(pid_t thread, ThreadRegisters* out)
{
    // Zero means no context is set, so it must not match the cleared id.
    if (thread != 0 && thread == g_crashThread.load(std::memory_order_acquire))
    {
        std::memcpy(out, &g_crashRegisters, sizeof *out);
        return true;
    }
    return GetStoppedThreadRegisters(thread, out);
}
} // namespace Halvorne::Crash
