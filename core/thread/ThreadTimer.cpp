// The timer thread: runs due callbacks, sleeping until the earliest due time and
// blocking while there is no timer.
#include "core/thread/Thread.h"

#include "core/time/Time.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace Halvorne::Thread
{
namespace
{
struct Timer
{
    u64 due; // Time::Now() value
    void* argument;
    TimerCallback callback;
    u64 id;
};

// Never destroyed: the timer thread runs until the process ends.
struct TimerState
{
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Timer> timers;
    u64 nextId = 1;
    bool running = false;
};

TimerState& State()
{
    static TimerState* state = new TimerState;
    return *state;
}

// The timer whose callback is running stays in the list with this due time, so the
// loop allocates nothing and a callback may add timers.
constexpr u64 kRunning = ~0ull;
// The longest single wait. A due time further ahead (up to ~0) would not fit a signed
// nanosecond wait, which then ends at once; the loop looks again after this long.
constexpr u64 kLongestWaitNs = 3600ull * 1'000'000'000ull;

std::size_t EarliestIndex(const std::vector<Timer>& timers)
{
    std::size_t earliest = 0;
    for (std::size_t i = 1; i < timers.size(); ++i)
    {
        earliest = timers[i].due < timers[earliest].due ? i : earliest;
    }
    return earliest;
}

int RunTimers(void*)
{
    TimerState& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;)
    {
        if (state.timers.empty())
        {
            state.wake.wait(lock);
            continue;
        }
        const std::size_t index = EarliestIndex(state.timers);
        const u64 due = state.timers[index].due;
        const u64 now = Time::Now();
        if (now < due)
        {
            const u64 wait = due - now < kLongestWaitNs ? due - now : kLongestWaitNs;
            state.wake.wait_for(lock, std::chrono::nanoseconds(static_cast<i64>(wait)));
            continue;
        }
        const Timer timer = state.timers[index];
        state.timers[index].due = kRunning;
        lock.unlock();
        const u64 next = timer.callback(timer.argument);
        lock.lock();
        for (std::size_t i = 0; i < state.timers.size(); ++i)
        {
            if (state.timers[i].id != timer.id)
            {
                continue;
            }
            if (next == 0)
            {
                state.timers[i] = state.timers.back();
                state.timers.pop_back();
            }
            else
            {
                state.timers[i].due = next;
            }
            break;
        }
    }
}
} // namespace

void AddTimerNow(TimerCallback callback, void* argument)
{
    if (!callback)
    {
        return;
    }
    TimerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        try
        {
            state.timers.push_back(Timer{Time::Now(), argument, callback, state.nextId++});
        }
        catch (const std::bad_alloc&)
        {
            return;
        }
        if (!state.running)
        {
            ThreadRecord* record = nullptr;
            state.running = CreateWithSystemName(RunTimers, nullptr, &record, "", "Halvorne Timer");
            Release(record);
        }
    }
    state.wake.notify_one();
}
} // namespace Halvorne::Thread
