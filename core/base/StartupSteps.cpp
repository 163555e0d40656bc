// The registry of start-up steps: filled by registration objects before the sequence runs.
#include "core/base/StartupStepTable.h"

#include <atomic>
#include <cstdio>

namespace Halvorne::Startup
{
namespace
{
// Constant-initialised, so the table is ready before any registration object's constructor writes
// to it; a null start marks a step as unfilled.
constinit Detail::StepFunctions g_steps[STEP_COUNT] = {};
std::atomic<bool> g_closed{false};
} // namespace

bool SetStep(Step step, StepFunction start, StepFunction stop)
{
    // The range test keeps the index below inside the table: 0 to 10 pass, STEP_COUNT (11) does
    // not.
    if (step < 0 || step >= STEP_COUNT || !start || Detail::IsBuiltIn(step) ||
        g_closed.load(std::memory_order_acquire))
    {
        return false;
    }
    Detail::StepFunctions& slot = g_steps[step];
    // The first registration wins; a duplicate leaves the earlier pair untouched.
    if (slot.start)
    {
        return false;
    }
    slot.start = start;
    slot.stop = stop;
    return true;
}

StepRegistration::StepRegistration(Step step, StepFunction start, StepFunction stop)
{
    // A constructor returns no result, so a refusal is only printed and start-up goes on.
    if (!SetStep(step, start, stop))
    {
        std::fprintf(stderr, "Halvorne::Startup: step %d cannot be registered\n", static_cast<int>(step));
    }
}

namespace Detail
{
const StepFunctions* CloseRegistry()
{
    // Closed before the table is handed out, so later SetStep calls cannot change what the caller
    // reads.
    g_closed.store(true, std::memory_order_release);
    return g_steps;
}
} // namespace Detail
} // namespace Halvorne::Startup
