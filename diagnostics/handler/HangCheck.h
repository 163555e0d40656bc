#pragma once
// Whether the main thread hangs: its backtrace, sampled every millisecond, stays the
// same for a second. Used when another process asks this one to end.

namespace Halvorne::Crash
{
constexpr unsigned long long kHangNanoseconds = 1'000'000'000ull;
constexpr int kHangRounds = 1000;

// Samples the main thread (ThreadSuspender.h) until its stack changes (false) or has
// stood still for kHangNanoseconds or kHangRounds rounds (true). No allocation.
[[nodiscard]] bool IsMainThreadHung();
} // namespace Halvorne::Crash
