#pragma once
// A thread's registers as the stack crawl and the core error reporter use them: the
// three a walk starts from, and every general register with its name and print width.
// Filled from a fault's signal context, or captured from a running thread of the
// process: it is sent the inspection signal (ThreadSuspender.h), whose handler saves
// the registers it was stopped with, and goes on.

#include "core/base/Types.h"
#include "core/log/StackCapture.h"

#include <sys/types.h>
#include <sys/ucontext.h>

namespace Halvorne::Debug
{
// Width flags of a register entry.
enum RegisterWidth : u32
{
    REGISTER_WIDTH_2 = 0x8,
    REGISTER_WIDTH_4 = 0x10,
    REGISTER_WIDTH_8 = 0x20,
    REGISTER_WIDTH_16 = 0x40,
};

struct ThreadContext
{
    word sp;
    word fp;
    word ip;
    u32 registerCount;
    struct Register
    {
        u32 flags;
        char name[8];
        u64 value;
    } registers[128];
    pid_t thread;
    bool crash; // the registers are those of a fault
};

// Fills a context from a signal's machine context (the x86-64 general registers), as
// the calling thread's, with the crash flag set.
void FillThreadContext(const void* ucontext, ThreadContext* out);
// From a saved register set of a thread.
void FillThreadContextFromRegisters(const greg_t* registers, pid_t thread, bool crash, ThreadContext* out);

// The registers of a thread of this process, without the crash flag: the calling
// thread's at this call, a thread stopped by SuspendOtherThreads from what it saved,
// and any other from the inspection signal (answered within timeoutMs). False when
// the thread does not answer or is not one of this process.
[[nodiscard]] bool CaptureThreadContext(pid_t thread, ThreadContext* out, int timeoutMs);

// Where a walk of the context starts.
[[nodiscard]] StackContext ToStackContext(const ThreadContext& context);
} // namespace Halvorne::Debug
