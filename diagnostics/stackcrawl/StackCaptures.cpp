// The probed captures and the current registers.
#include "diagnostics/stackcrawl/StackCaptures.h"

#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/SafeMemory.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "diagnostics/stackcrawl/StackCrawl.h"

#include <dlfcn.h>

#include <cstring>

namespace Halvorne::Debug
{
namespace
{
struct SimpleFrame
{
    word returnAddress;
    word framePointer;
    word stackPointer;
};

// The walk: from start (the context, or the capture's own frame with one more frame
// skipped), every read probed.
int Walk(const StackContext& start, int skip, SimpleFrame* out)
{
    int stored = 0;
    word fp = start.framePointer;
    for (int step = 0; step < kMaxStackWalkSteps && stored < kMaxStackFrames; ++step)
    {
        word frame[2];
        if (fp == 0 || fp % sizeof(word) != 0 || !Crash::ReadMemory(fp, frame, sizeof frame) || frame[1] == 0)
        {
            break;
        }
        if (step >= skip)
        {
            out[stored++] = SimpleFrame{frame[1], frame[0], fp + sizeof(word)};
        }
        if (frame[0] <= fp)
        {
            break;
        }
        fp = frame[0];
    }
    return stored;
}

// From the context, or from the capture's own frame, whose first frame is the return
// into its caller.
int Capture(word ownFp, word* threadId, const StackContext* context, int skip, SimpleFrame* out)
{
    const bool fromContext = context != nullptr && context->stackPointer != 0;
    const StackContext own{0, ownFp, 0, CurrentThreadId()};
    if (threadId != nullptr)
    {
        *threadId = fromContext ? context->threadId : own.threadId;
    }
    return Walk(fromContext ? *context : own, skip > 0 ? skip : 0, out);
}

// The file name of the image that holds the address.
void ModuleName(word address, char* buffer, u32 size)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr)
    {
        Crash::BoundedFormat(buffer, size, "%s", Crash::FileNameOf(info.dli_fname));
    }
}
} // namespace

__attribute__((noinline)) StackContext GetCurrentRegisters()
{
    // This call's own frame holds the caller's frame pointer and the return into it;
    // the caller's stack pointer is where it stands once the call has returned.
    const word fp = reinterpret_cast<word>(__builtin_frame_address(0));
    const word* frame = reinterpret_cast<const word*>(fp);
    const StackContext registers{frame[1], frame[0], fp + 2 * sizeof(word), CurrentThreadId()};
    asm volatile("" ::: "memory");
    return registers;
}

__attribute__((noinline)) int CaptureStack(word* threadId, word* addresses, const StackContext* context,
                                           int skip)
{
    if (addresses == nullptr)
    {
        return 0;
    }
    SimpleFrame frames[kMaxStackFrames];
    const int count =
        Capture(reinterpret_cast<word>(__builtin_frame_address(0)), threadId, context, skip, frames);
    for (int i = 0; i < count; ++i)
    {
        addresses[i] = frames[i].returnAddress;
    }
    asm volatile("" ::: "memory");
    return count;
}

__attribute__((noinline)) int CaptureStack(word* threadId, StackCrawlFrame* frames,
                                           const StackContext* context, int skip)
{
    if (frames == nullptr)
    {
        return 0;
    }
    SimpleFrame walked[kMaxStackFrames];
    const int count =
        Capture(reinterpret_cast<word>(__builtin_frame_address(0)), threadId, context, skip, walked);
    for (int i = 0; i < count; ++i)
    {
        StackCrawlFrame& frame = frames[i];
        std::memset(&frame, 0, sizeof frame);
        frame.returnAddress = walked[i].returnAddress;
        frame.framePointer = walked[i].framePointer;
        frame.stackPointer = walked[i].stackPointer;
        System_StackCrawl::LookupSymbol(frame.returnAddress, frame.symbol.symbol, sizeof frame.symbol.symbol,
                                        &frame.symbol.offset, frame.symbol.module, sizeof frame.symbol.module,
                                        &frame.symbol.further);
        if (frame.symbol.symbol[0] != '\0')
        {
            ModuleName(frame.returnAddress, frame.symbol.module, sizeof frame.symbol.module);
        }
    }
    asm volatile("" ::: "memory");
    return count;
}
} // namespace Halvorne::Debug
