#pragma once
// The stack crawl's walker of a thread's frames from its registers: every read goes
// through the kernel (a probed read), so it may walk any thread of the process from a
// context, including one that runs on, whose stack may change under the walk: a read
// that fails ends it. Unlike the crash report's walker it guesses nothing for code
// without frame pointers; it marks each frame instead:
// - bad: nothing can be read at its return address (the chain led astray);
// - signal: the return into the kernel's signal trampoline, where a handler was
//   entered; the walk goes on in the registers the kernel saved there;
// - handler entry: the first frame of that interrupted code, at the instruction the
//   signal stopped.
//
// What the architecture decides is kept in one description (the registers a walk
// starts from, the frame-pointer alignment, where a frame keeps its caller's frame
// pointer and return address, and how a signal frame is crossed). Only x86-64 occurs
// here.

#include "core/base/Types.h"
#include "core/log/StackCapture.h"

namespace System_StackCrawl
{
using Halvorne::u32;
using Halvorne::word;

enum FrameFlag : u32
{
    FRAME_BAD = 1,
    FRAME_SIGNAL = 2,
    FRAME_SIGNAL_HANDLER = 4,
};

struct WalkedFrame
{
    word returnAddress; // the first frame: the instruction pointer
    word framePointer;
    word stackPointer; // where the return address lay (the first frame: the stack pointer)
    u32 flags;
};

struct ArchitectureDescription
{
    const char* name;
    word frameAlignment;    // a frame pointer is a multiple of this
    word savedFpOffset;     // where a frame keeps its caller's frame pointer
    word returnOffset;      // and the return into the caller
    word trampolineBytes;   // a return address this close after the trampoline's start is a signal frame
    word contextFromReturn; // the saved signal context lies this far above the trampoline's return address
};

// The description of the processor this runs on.
[[nodiscard]] const ArchitectureDescription& HostArchitecture();

// Walks from the registers in start (instruction, frame and stack pointer) and stores
// up to max frames, the first being the start's own instruction. Uses the signal
// trampoline as known (ThreadSuspender.h); without it no signal frame is recognised.
// System calls only: safe in a signal handler and in many threads at once. The count
// stored.
u32 WalkFrames(const Halvorne::Debug::StackContext& start, WalkedFrame* out, u32 max);

// The fault the core's signal handler is handling on the calling thread (its
// instruction pointer), which a crawl of that thread from inside the handler takes as
// the interrupted frame's return address. Cleared when the handler is done.
void RecordExceptionAddress(word address);
void ClearExceptionAddress();
// The address recorded by the thread, while its handler runs; 0 otherwise.
[[nodiscard]] word RecordedExceptionAddress(int thread);
} // namespace System_StackCrawl
