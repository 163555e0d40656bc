#pragma once
// The registers of threads at crash time. A thread's registers come from a signal
// context: the crashing thread's own (SetCrashContext), or those each stopped thread
// saved when the suspension signal reached it (ThreadSuspender.h). Everything here is
// static: no allocation, no lock.

#include "core/base/Types.h"

#include <sys/types.h>
#include <sys/ucontext.h>

namespace Halvorne::Crash
{
struct ThreadRegisters
{
    gregset_t general;          // REG_RIP, REG_RSP, ... as the context held them
    struct _libc_fpstate fpu{}; // mxcsr and the xmm registers
    bool hasFpu = false;
    word stackLow = 0;  // the thread's recorded stack range, 0 when unknown
    word stackHigh = 0;
};

// Copies the context's registers (and the calling thread's recorded stack range).
void CopyContextRegisters(const ucontext_t* context, ThreadRegisters* out);

// The registers the crash is reported with for the calling thread: the interrupted
// context of a signal, or a context taken with getcontext. Null clears.
void SetCrashContext(const ucontext_t* context);
// The thread whose crash context is set (0 for none).
[[nodiscard]] pid_t CrashContextThread();

// The registers of a thread: the crash context for its thread, a stopped thread's
// saved registers, else false.
[[nodiscard]] bool GetThreadRegisters(pid_t thread, ThreadRegisters* out);
} // namespace Halvorne::Crash
