#pragma once
// Stopping the other threads of the process at crash time. Linux has no call that
// suspends another thread, so each one is sent a signal of its own (tgkill); its
// handler saves the thread's registers, reports that it stands still and then waits
// inside the handler until it is resumed. A thread that does not answer in time (it
// blocks the signal, or the kernel does not schedule it) is left running and has no
// registers. The same signal takes a backtrace sample of a running thread for the
// hang check.
//
// The signal handler must be installed first (InstallThreadInspection), at a time when
// sigaction may run; the rest allocates nothing and takes no lock.

#include "core/base/Types.h"
#include "core/log/StackCapture.h"
#include "diagnostics/inspection/ThreadList.h"
#include "diagnostics/inspection/ThreadRegisters.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
struct ThreadSuspender
{
    pid_t threads[kMaxCrashThreads]; // as the system listed them, the current one included
    int count = 0;
    pid_t current = 0;
    bool active = false;
};

// Installs the handler of the inspection signal (a real-time signal) and finds the
// signal trampoline the kernel returns through. False when sigaction fails.
bool InstallThreadInspection();
[[nodiscard]] int InspectionSignal();
// The address that a signal handler returns to (the C library's restorer), 0 when not
// known: a return address there marks a signal frame in a backtrace.
[[nodiscard]] word SignalTrampoline();

// Lists the threads and stops every one but the calling thread; waits up to 250 ms in
// all for their answers. Gives the number of threads listed (0, doing nothing, when the
// record is active already).
int SuspendOtherThreads(ThreadSuspender* suspender);
// Lets the stopped threads go on and clears the record.
void ResumeThreads(ThreadSuspender* suspender);
// Whether a thread answered the last suspension and stands still.
[[nodiscard]] bool IsThreadStopped(pid_t thread);
// The registers a stopped thread saved.
[[nodiscard]] bool GetStoppedThreadRegisters(pid_t thread, ThreadRegisters* out);

// A backtrace of a running thread, taken by itself inside the inspection signal's
// handler (with the core's capture, within its recorded stack range or the mapping of
// the maps copy that holds its stack pointer). Waits up to timeoutMs (and a little more
// for an answer the thread has begun by then); the frame count, -1 when the thread did
// not answer (or is 0, or max is not positive). An answer that comes later is dropped:
// it never counts for a later sample.
int SampleThreadBacktrace(pid_t thread, Debug::StackFrame* frames, int max, int timeoutMs);
// The registers a running thread had when the inspection signal reached it (it goes on
// at once, and reads nothing of the maps copy); false when it did not answer within
// timeoutMs.
[[nodiscard]] bool SampleThreadRegisters(pid_t thread, ThreadRegisters* out, int timeoutMs);
} // namespace Halvorne::Crash
