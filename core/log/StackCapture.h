#pragma once
// Stack capture: a walk of the frame-pointer chain of the calling thread (x86-64; every
// target keeps its frame pointers). Each frame found is stored as its return address,
// the frame pointer saved in it and the stack address at which the return address lay.
//
// The walk never faults: it reads only inside the calling thread's stack, and stops at
// a null, misaligned or non-increasing frame pointer, or at one outside that stack.
// Nothing here allocates or takes a lock once the thread's stack range is known (the
// first capture on a thread asks the system for it), so a fault handler may capture
// on a thread that captured before.

#include "core/base/Types.h"

namespace Halvorne::Debug
{
struct StackFrame
{
    word returnAddress;
    word framePointer;  // the caller's frame pointer, as saved in this frame
    word stackPosition; // where returnAddress was found
};

constexpr int kMaxStackFrames = 50;     // frames stored by one capture
constexpr int kMaxStackWalkSteps = 256; // frames walked, skipped ones included

// Registers of a thread to walk from (a fault handler's context). A context whose
// stack pointer is 0 counts as none.
struct StackContext
{
    word instructionPointer;
    word framePointer;
    word stackPointer;
    word threadId; // the thread the registers belong to
};

// Walks from the calling function (or from the context's frame pointer) and stores up
// to kMaxStackFrames frames, skipping the first skip frames found. Without a context
// the first frame is the return into the caller of CaptureStack. *threadId (when not
// null) receives the kernel id of the calling thread, or the context's thread. A
// context's registers must belong to the calling thread's stack (a fault handler runs
// on the faulting thread); any other context gives no frames. Gives the frames stored.
int CaptureStack(word* threadId, StackFrame* frames, const StackContext* context, int skip);

// As CaptureStack, with the stack range given by the caller instead of asked of the
// system: for a thread the core did not start, whose range the caller found (in the
// process's memory map), or one recorded early. The walk stays inside [low, high); the
// context must lie in it (any other gives no frames). Asks the system nothing, so a
// fault handler may call it on any thread.
int CaptureStackInRange(word* threadId, StackFrame* frames, const StackContext* context, int skip, word low,
                        word high);

// The record of a captured stack: the thread's id in its first word, the frames from
// its fifth word on; the three words between belong to the caller.
struct StackTrace
{
    word threadId;
    word reserved[3];
    StackFrame frames[kMaxStackFrames];
};

// CaptureStack into the record. Its own frame is left out as well, so with skip 0 the
// first frame is, as with CaptureStack, the return into its caller.
int CaptureStackTrace(StackTrace* record, const StackContext* context, int skip);

// The calling thread's kernel id.
[[nodiscard]] word CurrentThreadId();

// The calling thread's stack as [*low, *high), asked of the system once per thread and
// kept; a fault handler's thread can call it early so that its captures ask nothing.
// False when the system does not give it.
[[nodiscard]] bool GetThreadStackRange(word* low, word* high);
} // namespace Halvorne::Debug
