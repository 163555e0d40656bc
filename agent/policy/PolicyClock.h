#pragma once
// The clock of every policy: microseconds of the monotonic clock. Tests put a clock of
// their own in its place, so timing needs no sleeping.

#include "core/base/Types.h"

namespace Agent
{
using PolicyClockFunction = Halvorne::u64 (*)();

// The current time of the policy clock.
[[nodiscard]] Halvorne::u64 PolicyNow();
// Replaces the clock; null puts the monotonic clock back.
void SetPolicyClock(PolicyClockFunction clock);
} // namespace Agent
