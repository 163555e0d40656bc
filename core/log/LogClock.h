#pragma once
// The time source of the logging library. Line timestamps, the start time in log file
// names and the age limit of the log folder's clean-up all read it, so a test can fix
// the time they see.

#include "core/base/Types.h"

namespace wynd::log
{
// Gives a time value: nanoseconds since 2000-01-01 00:00:00 UTC.
using ClockFunction = Halvorne::u64 (*)();

// Replaces the clock for every thread; null restores Halvorne::Time::Now. Meant for
// start-up and tests: lines being built meanwhile may read either clock.
void SetClock(ClockFunction clock);
[[nodiscard]] Halvorne::u64 CurrentTime();
} // namespace wynd::log
