#pragma once
// Crash-time backtraces: a walk of a thread's frame-pointer chain into a fixed table
// that keeps the innermost and the outermost frames of a deep stack. No allocation, no
// lock; every read outside the stack range known for the thread is probed first.

#include "core/base/Types.h"

#include <sys/types.h>

namespace Halvorne::Crash
{
struct StackFrame
{
    word pc;    // the return address (for a thread's first frame: its instruction pointer)
    word fp;    // the frame pointer of the frame pc returns into
    word sp;    // where the return address lay (for a first frame: the stack pointer)
    word index; // position in the walk, counted after the skipped frames
};

// Where a walk starts, and the stack range its reads may take without a probe.
struct WalkStart
{
    word pc;
    word fp;
    word sp;
    word stackLow;  // 0 when unknown: every read is probed
    word stackHigh;
};

// The frames of a thread: the crash context's thread and stopped threads from their
// saved registers; the calling thread otherwise from the caller of this function. A
// thread without registers yields one all-zero frame. max must be at least 2 for the
// window: when the stack is deeper than max, the table keeps the first max - keep and
// the last keep frames (keep = max * 0.75: 13 and 37 of 50, 25 and 75 of 100), each
// with its true index. Stopped code (a thread's registers, the code a signal
// interrupted) that has not linked its frame yet keeps its caller: its return address
// at the stack pointer is taken when it returns from a direct call that leads to the
// stopped code. Gives the number of frames stored.
int GetThreadBacktrace(pid_t thread, int skip, StackFrame* table, int max);

// The walk itself, from a given start.
int WalkBacktrace(const WalkStart& start, int skip, StackFrame* table, int max);
} // namespace Halvorne::Crash
