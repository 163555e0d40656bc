#pragma once
// One thread of another process held still from outside, as a thread stuck in the
// kernel stands (a disk that no longer answers): a child of the test attaches to it as
// its tracer and stops it, until the hold is let go or the process ends. It neither runs
// nor takes the signals sent to it meanwhile; the other threads go on. The test needs
// the right to trace that process (root has it).

#include <sys/types.h>

namespace TestSupport
{
class HeldThread
{
public:
    HeldThread() = default;
    ~HeldThread() { Release(); }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

    // True once the thread stands still.
    [[nodiscard]] bool Hold(pid_t thread);
    // The thread goes on (when its process still runs).
    void Release();

private:
    pid_t m_holder = 0;
};
} // namespace TestSupport
