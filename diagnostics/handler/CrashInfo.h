#pragma once
// What every way into the crash handler hands to the one fatal callback.

#include "core/base/Types.h"
#include "diagnostics/inspection/Backtrace.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
struct CrashInfo
{
    const char* type;        // "SIGSEGV", "SIGTERM [HANG]", an exception's type name
    const char* description; // the fault and its address, the exception's reason
    pid_t thread;            // the kernel id of the thread to report; 0 for none
    const StackFrame* frames; // return addresses the event carried itself, or null
    u32 frameCount;
};

// The callback's result decides what the handler does next (CrashHandler.h).
using FatalCallback = int (*)(const CrashInfo* info);
} // namespace Halvorne::Crash
