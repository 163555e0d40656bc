#pragma once
// The registry's side that only the start-up sequence uses: the filled steps, and
// which steps the sequence brings itself.

#include "core/base/StartupSteps.h"

namespace Halvorne::Startup::Detail
{
struct StepFunctions
{
    StepFunction start;
    StepFunction stop;
};

// Whether the sequence brings this step's functions itself (registrations refuse it).
[[nodiscard]] constexpr bool IsBuiltIn(Step step)
{
    return step == STEP_MEMORY || step == STEP_THREADS;
}

// Closes the registry, so that every later SetStep fails, and gives the registered
// functions indexed by Step (empty for a step nobody filled and for the built-in ones).
[[nodiscard]] const StepFunctions* CloseRegistry();
} // namespace Halvorne::Startup::Detail
