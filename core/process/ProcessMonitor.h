#pragma once
// Waiting for launched programs: the monitor thread of a launch with a result record,
// and the process reaper, one thread ("Process Reaper") that reaps every child nobody
// watches, so no launch leaves a zombie. Both wait through a pidfd where the kernel
// offers one (Linux 5.3), else by polling every few milliseconds.

#include "core/process/ProcessLaunch.h"
#include "core/base/Types.h"

namespace Halvorne::Process
{
// How a program is known to the monitor.
struct MonitorStart
{
    int pid = 0;
    bool child = true;  // a child of this process (else a running instance reused)
    bool ended = false; // already reaped before the monitor started
    int status = 0;     // its wait status when ended
    u32 timeout = 0;    // nanoseconds, 0 for none
    void (*onExit)(void* user) = nullptr;
    void* user = nullptr;
};

// Starts "Process Monitor Thread (PID: %d)" for out and, when wait is set, waits for it
// to end. False when the thread cannot be started (a child is then left to the reaper).
[[nodiscard]] bool StartMonitor(const MonitorStart& start, LaunchResult* out, bool wait);

// Hands a child of this process to the reaper.
void ReapWhenEnded(int pid);
// Children handed to the reaper that it has not reaped yet.
[[nodiscard]] int PendingReapCount();

// The termination status of a wait status: the exit code, or the signal's number.
[[nodiscard]] int TerminationStatus(int waitStatus);

// Whether pidfds can be had (probed once, by the start-up step of the launcher).
[[nodiscard]] bool HavePidfd();
void ProbePidfd();
} // namespace Halvorne::Process
