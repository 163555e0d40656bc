// The process-wide NullStream and the start-up step that sets it up.
#include "archive/patch/PatchStream.h"

#include "core/base/StartupSteps.h"

#include <atomic>

namespace Halvorne::Patch
{
namespace
{
constinit std::atomic<IStream*> g_nullStream{nullptr};

void SetUpNullStream()
{
    static NullStream instance;
    g_nullStream.store(&instance, std::memory_order_release);
}

HALVORNE_STARTUP_STEP(s_nullStreamStep, Halvorne::Startup::STEP_NULL_STREAM, SetUpNullStream, nullptr);
} // namespace

IStream* GetNullStream()
{
    IStream* stream = g_nullStream.load(std::memory_order_acquire);
    if (stream == nullptr)
    {
        // Only a program whose start-up sequence did not run gets here.
        SetUpNullStream();
        stream = g_nullStream.load(std::memory_order_acquire);
    }
    return stream;
}
} // namespace Halvorne::Patch
