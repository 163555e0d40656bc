#pragma once
// A stopwatch of the time this program was there to see. A program that was stopped
// (SIGSTOP, a terminal's Ctrl-Z) or whose machine slept finds the monotonic clock far on
// when it runs again; a bound measured across that jump would blame the peer it waits
// for on time in which the peer's answer could not be read. The stopwatch cannot see a
// stop itself. Its reader looks at it in steps of its own (a wait of 100 ms, a
// transfer's progress call about once a second), and a gap between two looks longer
// than the largest step is taken as time the program stood still: it counts as one
// largest step only. A bound kept by it therefore ends in its own time when nothing
// stood still, and after a stop goes on from where it was, so what has arrived in the
// meantime is read before anyone is judged.
//
// A reader that looks less often than the largest step loses time (a bound kept so
// stretches); one that looks more often loses nothing. Not shared between threads (see
// core/time/SharedAwakeStopwatch.h).

#include "core/base/Types.h"

namespace Halvorne::Time
{
// The longest gap between two looks that is still taken as time that passed.
constexpr u32 kAwakeLargestStepMs = 5000;

class AwakeStopwatch
{
public:
    using Clock = u32 (*)();

    // Starts at once; clock is the monotonic millisecond tick (tests give their own).
    explicit AwakeStopwatch(u32 largestStepMs = kAwakeLargestStepMs, Clock clock = nullptr);

    void Restart();
    // Looks at the clock: the awake milliseconds since the start (saturating).
    [[nodiscard]] u32 ElapsedMs();
    // The same, for a watch that runs for the life of the process.
    [[nodiscard]] u64 ElapsedMs64();
    // The milliseconds left out so far as standing still (as of the last look).
    [[nodiscard]] u64 StoodStillMs() const { return m_stillMs; }

private:
    [[nodiscard]] u32 Read() const;

    u32 m_largestStepMs;
    Clock m_clock;
    u32 m_lastLookMs = 0;
    u64 m_elapsedMs = 0;
    u64 m_stillMs = 0;
};
} // namespace Halvorne::Time
