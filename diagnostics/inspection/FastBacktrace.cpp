// The fast walk of the own stack.
#include "diagnostics/inspection/FastBacktrace.h"

#include "core/log/StackCapture.h"

namespace Halvorne::Crash
{
// A chain may point into another frame's redzone: a sanitizer must not check these
// reads, which stay inside the stack.
__attribute__((noinline, no_sanitize("address", "thread"))) int FastBacktrace(word* table, int max)
{
    if (table == nullptr || max <= 0)
    {
        return 0;
    }
    word low = 0;
    word high = 0;
    if (!Debug::GetThreadStackRange(&low, &high))
    {
        return 0;
    }
    int count = 0;
    word fp = reinterpret_cast<word>(__builtin_frame_address(0));
    while (count < max && fp != 0 && fp % sizeof(word) == 0 && fp >= low && fp + 2 * sizeof(word) <= high)
    {
        const word* frame = reinterpret_cast<const word*>(fp);
        const word next = frame[0];
        const word returnAddress = frame[1];
        if (returnAddress == 0)
        {
            break;
        }
        table[count++] = returnAddress;
        if (next <= fp)
        {
            break;
        }
        fp = next;
    }
    asm volatile("" ::: "memory");
    return count;
}
} // namespace Halvorne::Crash
