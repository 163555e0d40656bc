#pragma once
// Whether the main thread hangs, for a signal another process sent: only a main thread
// that truly stands still is reported as hung. A main thread that waits in its event
// loop between ticks shows the same stack whenever it is looked at, so comparing
// stacks alone takes a working program for a hung one. What the kernel counts for the
// thread (ThreadActivity.h) decides instead, over a real interval:
// - it gave up the processor to wait again (a voluntary switch): it came back from a
//   wait and went on to the next one, so it moves;
// - through the whole interval it neither switched nor ran: it is blocked in one wait,
//   and stands still;
// - it ran all the time without ever waiting: it stands still only when its stack,
//   sampled every millisecond, stays the same (a loop in one place), and moves when
//   the stack changes.
// Nothing is judged hung when the counts cannot be read.

namespace Halvorne::Crash
{
constexpr unsigned long long kHangNanoseconds = 1'000'000'000ull;
// Rounds of the stack samples of a thread that ran through the interval, within another
// kHangNanoseconds.
constexpr int kHangRounds = 250;

// Watches the main thread for kHangNanoseconds (returning early once it moves), then,
// for a thread that ran all the time, samples its stack for at most as long again. No
// allocation.
[[nodiscard]] bool IsMainThreadHung();
} // namespace Halvorne::Crash
