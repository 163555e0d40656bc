// The thread inside a function.
#include "diagnostics/inspection/ThreadFinder.h"

#include "diagnostics/inspection/Backtrace.h"
#include "diagnostics/inspection/SafeMemory.h"
#include "diagnostics/inspection/Symbols.h"
#include "diagnostics/inspection/ThreadRegisters.h"

#include <sys/ucontext.h>

namespace Halvorne::Crash
{
namespace
{
// Turns a function name into an address range, then tests the given threads in order until one has
// a code address in it. Backtrace frames are tried first, then raw stack words above the stack
// pointer. The range test excludes the function's first byte, since a return address follows a
// call: start 0x1000 and size 0x20 accept 0x1001 to 0x101f.
bool Inside(word address, word start, word size)
{
    return address > start && address - start < size;
}

bool StackReturnsInto(pid_t thread, word start, word size)
{
    StackFrame frames[50];
    const int count = GetThreadBacktrace(thread, 0, frames, 50);
    for (int i = 0; i < count; ++i)
    {
        if (Inside(frames[i].pc, start, size))
        {
            return true;
        }
    }
    ThreadRegisters registers;
    // The raw search needs saved registers, so it covers just the crash context's thread and
    // stopped threads.
    if (!GetThreadRegisters(thread, &registers))
    {
        return false;
    }
    const word sp = static_cast<word>(registers.general[REG_RSP]);
    word words[64];
    // Each block is 64 words, 512 bytes, so 16 KiB takes at most 32 reads.
    for (word offset = 0; offset < kFunctionSearchBytes; offset += sizeof words)
    {
        if (!ReadMemory(sp + offset, words, sizeof words))
        {
            return false;
        }
        for (const word value : words)
        {
            if (Inside(value, start, size))
            {
                return true;
            }
        }
    }
    return false;
}
} // namespace

pid_t FindThreadInFunction(const char* name, const pid_t* threads, int count)
{
    word start = 0;
    word size = 0;
    if (!FindFunction(name, &start, &size) || size == 0)
    {
        return 0;
    }
    for (int i = 0; i < count; ++i)
    {
        if (StackReturnsInto(threads[i], start, size))
        {
            return threads[i];
        }
    }
    return 0;
}
} // namespace Halvorne::Crash
