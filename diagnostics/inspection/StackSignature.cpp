// Stack signatures.
#include "diagnostics/inspection/StackSignature.h"

#include "core/hash/HashMD5.h"
#include "diagnostics/inspection/Backtrace.h"
#include "diagnostics/inspection/SymbolNames.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <unistd.h>

namespace Halvorne::Crash
{
namespace
{
constexpr int kSampleTimeoutMs = 250;
} // namespace

__attribute__((noinline)) bool GetStackSignature(pid_t thread, u8 out[16])
{
    StackFrame frames[kSignatureFrames];
    int count = 0;
    if (thread == gettid())
    {
        // From this function's own frame, every read probed: the first frame is the
        // return into its caller.
        const word* own = static_cast<const word*>(__builtin_frame_address(0));
        const WalkStart start{own[1], own[0], reinterpret_cast<word>(own) + sizeof(word), 0, 0};
        count = WalkBacktrace(start, 0, frames, kSignatureFrames);
    }
    else if (thread != 0)
    {
        // From its registers, every read probed; the instruction it stands at is left out
        // (a thread that loops in one place moves between a few), its returns are not.
        ThreadRegisters registers;
        if (GetStoppedThreadRegisters(thread, &registers) ||
            ((InspectionSignal() != 0 || InstallThreadInspection()) &&
             SampleThreadRegisters(thread, &registers, kSampleTimeoutMs)))
        {
            const WalkStart start{static_cast<word>(registers.general[REG_RIP]),
                                  static_cast<word>(registers.general[REG_RBP]),
                                  static_cast<word>(registers.general[REG_RSP]), 0, 0};
            count = WalkBacktrace(start, 1, frames, kSignatureFrames);
        }
    }
    Hash::MD5Context context;
    Hash::MD5Init(&context);
    for (int i = 0; i < count; ++i)
    {
        const u32 offset = static_cast<u32>(GetImageOffset(frames[i].pc));
        const u8 bytes[4] = {static_cast<u8>(offset), static_cast<u8>(offset >> 8),
                             static_cast<u8>(offset >> 16), static_cast<u8>(offset >> 24)};
        Hash::MD5Update(&context, bytes, sizeof bytes);
    }
    Hash::MD5Final(&context, out);
    asm volatile("" ::: "memory");
    return count > 0;
}
} // namespace Halvorne::Crash
