#pragma once
// The stack captures of the stack crawl, beside the core's own CaptureStack (which
// walks only the calling thread's stack, reading it directly): the same simple walk of
// the frame-pointer chain, but with every read probed, so that it may start from any
// thread's context (ThreadContext.h), into a table of bare return addresses or into
// frame records whose symbols are filled in. And the calling code's own registers, for
// a walk that is given no context.

#include "core/base/Types.h"
#include "core/log/StackCapture.h"

namespace Halvorne::Debug
{
// The symbol record of a frame (LookupSymbol): the text stays empty; the module is the
// image's file name when a symbol was found.
struct StackCrawlSymbol
{
    char text[80];
    char symbol[256];
    u32 offset;
    char module[80];
    u32 further;
};

struct StackCrawlFrame
{
    word returnAddress;
    word framePointer;
    word stackPointer; // where the return address lay
    StackCrawlSymbol symbol;
};

// The caller's instruction pointer (the point just after this call), frame pointer and
// stack pointer, and the calling thread.
StackContext GetCurrentRegisters();

// Walks the context's thread (a context with stack pointer 0 counts as none: then the
// calling thread, from the return into the caller) for at most 256 steps, storing up
// to kMaxStackFrames frames after skipping skip. A step reads the 16 bytes at the frame
// pointer, probed first; the next frame pointer must lie above it and be aligned.
// *threadId (when not null) gets the thread walked. The frames stored.
int CaptureStack(word* threadId, word* addresses, const StackContext* context, int skip);
int CaptureStack(word* threadId, StackCrawlFrame* frames, const StackContext* context, int skip);
} // namespace Halvorne::Debug
