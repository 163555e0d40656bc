// Frame-pointer walk of the calling thread's stack.
#include "core/log/StackCapture.h"

#include <pthread.h>
#include <unistd.h>

namespace Halvorne::Debug
{
namespace
{
struct StackRange
{
    word low;
    word high; // 0 while unknown
};

// Trivial and constant-initialised, so reading it needs no per-thread initialiser.
constinit thread_local StackRange t_stackRange{0, 0};

// An x86-64 frame: the saved frame pointer at fp, the return address at fp + 8.
constexpr word kFrameBytes = 2 * sizeof(word);
constexpr word kFrameAlignment = sizeof(word);

// Reads only words of [low, high) it has checked; the sanitizers must not instrument
// those reads, since a bogus chain may point at a redzone of another frame.
__attribute__((no_sanitize("address", "thread"))) int Walk(word fp, word low, word high, StackFrame* frames,
                                                           int skip)
{
    int stored = 0;
    word previous = 0;
    for (int step = 0; step < kMaxStackWalkSteps && stored < kMaxStackFrames; ++step)
    {
        if (fp == 0 || fp % kFrameAlignment != 0 || fp < low || high < kFrameBytes ||
            fp > high - kFrameBytes || (step > 0 && fp <= previous))
        {
            break;
        }
        const word* frame = reinterpret_cast<const word*>(fp);
        const word savedFp = frame[0];
        const word returnAddress = frame[1];
        if (returnAddress == 0)
        {
            break;
        }
        if (step >= skip)
        {
            frames[stored++] = StackFrame{returnAddress, savedFp, fp + sizeof(word)};
        }
        previous = fp;
        fp = savedFp;
    }
    return stored;
}

// The walk of a stack known to span [low, high).
int CaptureWithin(word currentFp, StackFrame* frames, const StackContext* context, int skip, word low, word high)
{
    const bool fromContext = context != nullptr && context->stackPointer != 0;
    // Only the part of the stack above the starting stack pointer is certain to be
    // mapped (the main thread's stack grows on demand below it).
    word start = currentFp;
    word bottom = currentFp;
    if (fromContext)
    {
        if (context->stackPointer < low || context->stackPointer >= high)
        {
            return 0;
        }
        start = context->framePointer;
        bottom = context->stackPointer;
    }
    if (skip < 0)
    {
        skip = 0;
    }
    return Walk(start, bottom > low ? bottom : low, high, frames, skip);
}

int CaptureFrom(word currentFp, word* threadId, StackFrame* frames, const StackContext* context, int skip)
{
    const bool fromContext = context != nullptr && context->stackPointer != 0;
    if (threadId != nullptr)
    {
        *threadId = fromContext ? context->threadId : CurrentThreadId();
    }
    if (frames == nullptr)
    {
        return 0;
    }
    word low = 0;
    word high = 0;
    if (!GetThreadStackRange(&low, &high))
    {
        return 0;
    }
    return CaptureWithin(currentFp, frames, context, skip, low, high);
}
} // namespace

word CurrentThreadId()
{
    return static_cast<word>(gettid());
}

bool GetThreadStackRange(word* low, word* high)
{
    if (t_stackRange.high == 0)
    {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        {
            return false;
        }
        void* address = nullptr;
        size_t size = 0;
        const int result = pthread_attr_getstack(&attributes, &address, &size);
        pthread_attr_destroy(&attributes);
        const word base = reinterpret_cast<word>(address);
        if (result != 0 || size == 0 || base + size < base)
        {
            return false;
        }
        t_stackRange = StackRange{base, base + size};
    }
    *low = t_stackRange.low;
    *high = t_stackRange.high;
    return true;
}

// Both entry points start from their own frame, so the first frame found is the
// return into their caller. Neither may be inlined into it, and the walk must not be a
// tail call: that would hand it a frame already given up.
__attribute__((noinline)) int CaptureStack(word* threadId, StackFrame* frames, const StackContext* context,
                                           int skip)
{
    const int count =
        CaptureFrom(reinterpret_cast<word>(__builtin_frame_address(0)), threadId, frames, context, skip);
    asm volatile("" ::: "memory");
    return count;
}

__attribute__((noinline)) int CaptureStackTrace(StackTrace* record, const StackContext* context, int skip)
{
    if (record == nullptr)
    {
        return 0;
    }
    const int count = CaptureFrom(reinterpret_cast<word>(__builtin_frame_address(0)), &record->threadId,
                                  record->frames, context, skip);
    asm volatile("" ::: "memory");
    return count;
}

__attribute__((noinline)) int CaptureStackInRange(word* threadId, StackFrame* frames, const StackContext* context,
                                                  int skip, word low, word high)
{
    const bool fromContext = context != nullptr && context->stackPointer != 0;
    if (threadId != nullptr)
    {
        *threadId = fromContext ? context->threadId : CurrentThreadId();
    }
    if (frames == nullptr || low >= high)
    {
        return 0;
    }
    const int count =
        CaptureWithin(reinterpret_cast<word>(__builtin_frame_address(0)), frames, context, skip, low, high);
    asm volatile("" ::: "memory");
    return count;
}
} // namespace Halvorne::Debug
