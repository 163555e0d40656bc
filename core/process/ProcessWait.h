#pragma once
// Waiting on one process for a bounded time (internal to the launcher).

namespace Halvorne::Process::Detail
{
enum WaitOutcome
{
    WAIT_RUNNING,
    WAIT_ENDED, // a child: reaped, its status known; another process: gone
};

// A pidfd for the process, or -1 (no kernel support, or the process is gone).
[[nodiscard]] int OpenPidfd(int pid);

// Waits up to milliseconds (0: a look only) for the process to end. A child is reaped
// and its wait status stored; a child that cannot be waited for (already reaped
// elsewhere) counts as ended with status 0.
[[nodiscard]] WaitOutcome WaitForProcess(int pid, int pidfd, bool child, int milliseconds, int* status);
} // namespace Halvorne::Process::Detail
