// Stack signatures.
#include "diagnostics/inspection/StackSignature.h"

#include "core/hash/HashMD5.h"
#include "diagnostics/inspection/Backtrace.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/SymbolNames.h"
#include "diagnostics/inspection/ThreadSuspender.h"

#include <unistd.h>

namespace Halvorne::Crash
{
namespace
{
constexpr int kSampleTimeoutMs = 250;
static_assert(kSignatureFrames <= Debug::kMaxStackFrames);
} // namespace

__attribute__((noinline)) bool GetStackSignature(pid_t thread, u8 out[16])
{
    word addresses[kSignatureFrames];
    int count = 0;
    if (thread == gettid() || IsThreadStopped(thread))
    {
        StackFrame frames[kSignatureFrames];
        // For the calling thread the first frame is the return into this function.
        count = GetThreadBacktrace(thread, thread == gettid() ? 1 : 0, frames, kSignatureFrames);
        for (int i = 0; i < count; ++i)
        {
            addresses[i] = frames[i].pc;
        }
    }
    else if (thread != 0 && (InspectionSignal() != 0 || InstallThreadInspection()))
    {
        // The thread finds its stack's range in the memory map when it has none recorded.
        (void)SnapshotProcessMaps();
        Debug::StackFrame frames[Debug::kMaxStackFrames];
        count = SampleThreadBacktrace(thread, frames, kSignatureFrames, kSampleTimeoutMs);
        for (int i = 0; i < count; ++i)
        {
            addresses[i] = frames[i].returnAddress;
        }
    }
    Hash::MD5Context context;
    Hash::MD5Init(&context);
    for (int i = 0; i < count; ++i)
    {
        const u32 offset = static_cast<u32>(GetImageOffset(addresses[i]));
        const u8 bytes[4] = {static_cast<u8>(offset), static_cast<u8>(offset >> 8),
                             static_cast<u8>(offset >> 16), static_cast<u8>(offset >> 24)};
        Hash::MD5Update(&context, bytes, sizeof bytes);
    }
    Hash::MD5Final(&context, out);
    asm volatile("" ::: "memory");
    return count > 0;
}
} // namespace Halvorne::Crash
