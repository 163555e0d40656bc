#pragma once
// The crash handler's process-wide state: the fatal callback, the busy flag that lets
// one crash through at a time, and the reserve of address space given back when a
// crash begins. Lock-free; safe in signal handlers.

#include "diagnostics/handler/CrashInfo.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
// Bytes of address space kept free for the moment of a crash.
constexpr word kReserveBytes = 16u << 20;

// 5 when a crash is being handled already. Otherwise gives back the reserve, marks the
// calling thread as the one handling the crash and answers 0; one atomic step, so two
// threads that crash at once cannot both go on.
[[nodiscard]] int BeginCrashHandling();
// Clears the busy flag.
void EndCrashHandling();
// The thread handling a crash now, 0 when none is.
[[nodiscard]] pid_t CrashHandlingThread();

// Maps the reserve unless one is held. False when the system refuses it.
bool AllocateReserve();
[[nodiscard]] bool HoldsReserve();

void SetFatalCallback(FatalCallback callback);
[[nodiscard]] FatalCallback GetFatalCallback();

// Ends the process at once with the status (_Exit). Not declared noreturn and kept out
// of AddressSanitizer's reach on purpose: a call of a noreturn function makes the
// sanitizer tidy the thread's stacks first, which allocates.
void EndProcess(int status);

// The main thread, recorded before main runs.
[[nodiscard]] pid_t MainThread();
void RecordMainThread();
} // namespace Halvorne::Crash
