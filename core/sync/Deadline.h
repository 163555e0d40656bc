#pragma once
// Deadlines of the waits with a time limit (internal to core). A timed wait blocks in
// the platform until the wake-up or the deadline, measured on the monotonic clock so
// that a change of the wall clock neither shortens nor stretches it.

#include <time.h>

namespace Halvorne::Lock::Detail
{
// The moment milliseconds from now on CLOCK_MONOTONIC, as an absolute time for
// sem_clockwait and pthread_mutex_clocklock.
inline timespec MonotonicDeadline(unsigned milliseconds)
{
    timespec deadline{};
    (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    return deadline;
}
} // namespace Halvorne::Lock::Detail
