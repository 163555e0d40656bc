#pragma once
// An AwakeStopwatch (core/time/AwakeStopwatch.h) that several threads restart and look
// at. Every look, whichever thread makes it, is a look of the one watch: a gap is judged
// between the two latest looks of any threads, so time is counted whole as long as some
// thread looks within every largest step, and a stop of the whole process counts as one
// largest step only. A thread that slept long in a wait of its own loses nothing by it
// while others look; when nobody looks for longer than a largest step, that time counts
// as one step, as for a single reader.

#include "core/time/AwakeStopwatch.h"

#include <mutex>

namespace Halvorne::Time
{
class SharedAwakeStopwatch
{
public:
    explicit SharedAwakeStopwatch(u32 largestStepMs = kAwakeLargestStepMs,
                                  AwakeStopwatch::Clock clock = nullptr);

    void Restart();
    // Looks at the clock: the awake milliseconds since the latest Restart (saturating).
    [[nodiscard]] u32 ElapsedMs();
    [[nodiscard]] u64 StoodStillMs();

private:
    // The clock is read under the lock: looks are judged in the order they happened.
    std::mutex m_lock;
    AwakeStopwatch m_watch;
};
} // namespace Halvorne::Time
