// Timed waits block until the wake-up or the limit: a waiter sleeps in the platform,
// wakes when signalled, and gives up at its limit, without waking in between.
#include "core/sync/Lock.h"
#include "core/thread/Thread.h"

#include "tests/support/ThreadSwitches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace Halvorne;
using namespace Halvorne::Lock;
using TestSupport::VoluntarySwitches;

namespace
{
using Clock = std::chrono::steady_clock;

// How long a wait is left unwoken while its wake-ups are counted. At one poll per millisecond that
// gives about 1000, far above kMaxSwitches.
constexpr unsigned kLimitMs = 1000;
constexpr unsigned kGenerousMs = 20'000;
// A waiter that blocks wakes once or twice in a second; one that polls every
// millisecond, about a thousand times.
constexpr long kMaxSwitches = 10;

long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One kind of timed wait: what it waits on, how it is woken, and how its success is
// undone so the next wait starts alike.
struct WaitCase
{
    const char* name;
    // Takes the limit in milliseconds; true means woken, false means the limit ran out.
    std::function<bool(unsigned)> wait;
    std::function<void()> wake;
};

// A mutex held by a thread of its own until it is told to let go.
class HeldMutex
{
public:
    // Waits for m_held, which the holder sets after taking the mutex, so that a later TimedLock
    // meets a mutex that is already locked.
    HeldMutex()
    {
        Mutex::Init(&m_mutex);
        m_holder = std::thread([this] {
            Mutex::Lock(&m_mutex);
            Event::Set(&m_held);
            Event::Wait(&m_release);
            Mutex::Unlock(&m_mutex);
        });
        (void)Event::TimedWait(kGenerousMs, &m_held);
    }
    ~HeldMutex()
    {
        // Needed when Release was not called, and harmless when it was, as the holder waits for
        // m_release just once. The join comes before Destroy because the holder still has to
        // unlock the mutex.
        Event::Set(&m_release);
        m_holder.join();
        Mutex::Destroy(&m_mutex);
    }
    // The holder thread works through this object's address, so a copy would have no holder of its
    // own.
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

    bool Lock(unsigned milliseconds)
    {
        if (TimedLock(milliseconds, &m_mutex) == nullptr)
        {
            return false;
        }
        // Given back at once, on the thread that took it, so a successful wait leaves the mutex
        // free for the next one.
        Mutex::Unlock(&m_mutex);
        return true;
    }
    void Release() { Event::Set(&m_release); }

private:
    Mutex m_mutex;
    Event m_held;
    Event m_release;
    std::thread m_holder;
};

// Runs body once for each kind of timed wait, with fresh objects.
template <typename Body>
void ForEachWait(Body body)
{
    {
        Event event;
        // The lambdas refer to the local event, so body must be done with the case by the time it
        // returns.
        body(WaitCase{"Event::TimedWait", [&](unsigned ms) { return Event::TimedWait(ms, &event) != nullptr; },
                      [&] { Event::Set(&event); }});
    }
    {
        Semaphore semaphore;
        body(WaitCase{"Semaphore::TimedWait",
                      [&](unsigned ms) { return Semaphore::TimedWait(ms, &semaphore) != nullptr; },
                      [&] { Semaphore::Post(&semaphore); }});
    }
    {
        HeldMutex held;
        body(WaitCase{"TimedLock", [&](unsigned ms) { return held.Lock(ms); }, [&] { held.Release(); }});
    }
}
} // namespace

TEST(TimedWaitConcurrency, AnUnwokenWaitReturnsNullAtItsLimitWithoutWakingMeanwhile)
{
    ForEachWait([](const WaitCase& c) {
        // Read on the thread that does the waiting, just before and just after, so that the
        // difference covers the wait and little else.
        const long before = VoluntarySwitches();
        const auto start = Clock::now();
        EXPECT_FALSE(c.wait(kLimitMs)) << c.name;
        const long long elapsed = MillisecondsSince(start);
        const long switches = VoluntarySwitches() - before;
        // No slack here: the clock starts before the wait, so even a time cut to whole
        // milliseconds must reach 1000.
        EXPECT_GE(elapsed, kLimitMs) << c.name << ": the limit is kept";
        EXPECT_LT(elapsed, kGenerousMs) << c.name;
        EXPECT_LT(switches, kMaxSwitches) << c.name << " woke " << switches << " times in " << elapsed << " ms";
        std::printf("%s: %ld wake-ups in a %lld ms wait\n", c.name, switches, elapsed);
    });
}

TEST(TimedWaitConcurrency, AWaiterWakesWhenWokenAndNotBefore)
{
    ForEachWait([](const WaitCase& c) {
        std::atomic<bool> woke{false};
        std::atomic<bool> result{false};
        std::atomic<long> switches{-1};
        std::thread waiter([&] {
            const long before = VoluntarySwitches();
            result = c.wait(kGenerousMs);
            switches = VoluntarySwitches() - before;
            // Set last, so that once woke is true the result and the switch count are in place
            // too.
            woke = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(woke.load()) << c.name << " returned before it was woken";
        const auto wokenAt = Clock::now();
        c.wake();
        waiter.join();
        EXPECT_TRUE(result.load()) << c.name;
        // Half the limit, 10 s, is far more than a wake-up needs, yet clearly short of the 20 s at
        // which the wait would give up by itself.
        EXPECT_LT(MillisecondsSince(wokenAt), kGenerousMs / 2) << c.name << " saw its wake-up";
        EXPECT_LT(switches.load(), kMaxSwitches) << c.name << " woke " << switches.load() << " times";
    });
}

TEST(TimedWaitConcurrency, ATimedWaitWithASignalPendingReturnsAtOnce)
{
    ForEachWait([](const WaitCase& c) {
        // The event and the semaphore now hold a signal. For the mutex, the holder has been told
        // to let go but may still be about to unlock, so the wait can take a moment.
        c.wake();
        const auto start = Clock::now();
        EXPECT_TRUE(c.wait(kGenerousMs)) << c.name;
        EXPECT_LT(MillisecondsSince(start), kGenerousMs / 2) << c.name;
    });
}

namespace
{
// The once function receives nothing but an int, so the event it waits on reaches it through this
// global. It must be set before the runner starts.
Event* g_initRelease = nullptr;

int InitUntilReleased(int)
{
    Event::Wait(g_initRelease);
    return 0;
}

struct SuspendedProbe
{
    // -1 means the entry has not run; RecordSwitches replaces it with a count of zero or more.
    std::atomic<long> switchesAtEntry{-1};
};

int RecordSwitches(void* argument)
{
    static_cast<SuspendedProbe*>(argument)->switchesAtEntry = VoluntarySwitches();
    return 0;
}
} // namespace

TEST(TimedWaitConcurrency, CallOnceWaitersBlockUntilTheFunctionIsDone)
{
    OnceRecord record;
    Event release;
    g_initRelease = &release;
    std::thread runner([&] { CallOnce(&record, InitUntilReleased, 0); });
    // The second caller must not start until the runner has entered CallOnce, or it might run the
    // function itself instead of waiting for it.
    while (record.counter.load() == 0)
    {
        std::this_thread::yield();
    }
    std::atomic<long> switches{-1};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        const long before = VoluntarySwitches();
        CallOnce(&record, InitUntilReleased, 0);
        switches = VoluntarySwitches() - before;
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs));
    EXPECT_FALSE(returned.load()) << "a waiter returned before the function was done";
    // One signal is enough because the function runs once: the runner takes it, and the waiter is
    // let go by the function's return.
    Event::Set(&release);
    runner.join();
    waiter.join();
    EXPECT_EQ(record.done.load(), 1);
    EXPECT_LT(switches.load(), kMaxSwitches) << "the waiter woke " << switches.load() << " times";
    std::printf("CallOnce waiter: %ld wake-ups in %u ms\n", switches.load(), kLimitMs);
    // release is a local of this test, so the pointer must not outlive it.
    g_initRelease = nullptr;
}

TEST(TimedWaitConcurrency, ASuspendedThreadSleepsUntilResumed)
{
    SuspendedProbe probe;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(RecordSwitches, &probe, &record, "Suspended Probe", Thread::CREATE_SUSPENDED));
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs));
    EXPECT_EQ(probe.switchesAtEntry.load(), -1) << "the entry ran while suspended";
    Thread::Resume(record);
    // After the join the entry has finished and its count can be read; the record is released
    // last.
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
    // Everything the thread did before its entry, the suspension included.
    EXPECT_GE(probe.switchesAtEntry.load(), 0);
    // The count starts with the thread, so it takes in the whole second of suspension. A suspended
    // thread that polled each millisecond would be near 1000.
    EXPECT_LT(probe.switchesAtEntry.load(), kMaxSwitches);
    std::printf("suspended thread: %ld wake-ups before its entry ran, %u ms suspended\n",
                probe.switchesAtEntry.load(), kLimitMs);
}

TEST(TimedWaitConcurrency, ASuspendedThreadCancelledEndsWithoutRunning)
{
    SuspendedProbe probe;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(RecordSwitches, &probe, &record, "Suspended Probe", Thread::CREATE_SUSPENDED));
    // Gives the new thread time to settle into its suspension before it is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)Thread::Cancel(record);
    // There was no Resume, so the cancel alone must have ended the suspension; otherwise the join
    // would not come back.
    EXPECT_TRUE(Thread::Join(record));
    Thread::Release(record);
    EXPECT_EQ(probe.switchesAtEntry.load(), -1);
}
