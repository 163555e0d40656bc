/*
 * Puts call-once, mutexes, events and semaphores under contention from several threads. Where
 * threads must collide, they line up at a latch and are let go together; what they see goes into
 * atomics, or into plain variables that the primitive under test has to protect. The totals are
 * checked after the threads are joined, so those checks read settled values. Waits that could miss
 * their wake-up mostly carry a generous limit and report null.
 */
#include "core/sync/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Lock;

namespace
{
using Clock = std::chrono::steady_clock;

// The cast cuts off fractions, so 29.9 ms reads as 29. Lower bounds in the tests are therefore set
// a little under the nominal time.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A limit no passing test comes near: a failure shows as null, not as a hang.
constexpr unsigned kGenerousMs = 20'000;

// Has to run before the vector goes out of scope: destroying a std::thread that is still joinable
// terminates the program.
void JoinAll(std::vector<std::thread>& threads)
{
    for (auto& thread : threads)
    {
        thread.join();
    }
}

// ---- Call-once

std::atomic<int> g_runs{0};
std::atomic<bool> g_finished{false};

int SlowInit(int)
{
    g_runs.fetch_add(1);
    // Keeps the function running long enough for other callers to arrive in the middle of it. One
    // that did not wait would then find g_finished still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_finished.store(true);
    return 0;
}

TEST(LockConcurrency, CallOnceRunsOnceAndEveryCallerWaitsForIt)
{
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round)
    {
        // A record is used up by its first call, so each round needs a new one.
        auto record = std::make_unique<OnceRecord>();
        g_runs = 0;
        g_finished = false;
        std::latch start(kThreads);
        std::atomic<int> sawUnfinished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                CallOnce(record.get(), SlowInit, 0);
                if (!g_finished.load())
                {
                    sawUnfinished.fetch_add(1);
                }
            });
        }
        JoinAll(threads);
        ASSERT_EQ(g_runs.load(), 1) << "round " << round;
        ASSERT_EQ(sawUnfinished.load(), 0) << "round " << round;
    }
}

// ---- Mutexes

TEST(LockConcurrency, MutexesMadeAtOnceAreAllRecursive)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // Sized up front, so the elements stay where they are while the threads hold pointers to them.
    std::vector<Mutex> mutexes(kThreads);
    std::atomic<int> recursive{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is copied because the loop goes on changing it; the rest outlives the threads and is
        // taken by reference.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            Mutex::Init(&mutexes[t]);
            ScopedLock outer(&mutexes[t]);
            // This thread already holds the mutex through outer, so TryLock can succeed only if
            // the mutex is recursive. The Unlock below matches this lock, and the guard releases
            // its own.
            if (TryLock(&mutexes[t]) != nullptr)
            {
                recursive.fetch_add(1);
                Mutex::Unlock(&mutexes[t]);
            }
        });
    }
    JoinAll(threads);
    EXPECT_EQ(recursive.load(), kThreads);
    for (Mutex& mutex : mutexes)
    {
        Mutex::Destroy(&mutex);
    }
}

TEST(LockConcurrency, ScopedLocksSerialiseNestedUpdates)
{
    Mutex mutex;
    Mutex::Init(&mutex);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i)
            {
                ScopedLock outer(&mutex);
                ScopedLock inner(&mutex);
                // A plain long, protected by nothing but the mutex: an update lost between threads
                // would leave the total below 4 * 5000 = 20,000.
                ++counter;
            }
        });
    }
    JoinAll(threads);
    EXPECT_EQ(counter, 20'000);
    Mutex::Destroy(&mutex);
}

TEST(LockConcurrency, TimedLockOnAMutexHeldElsewhere)
{
    Mutex mutex;
    Mutex::Init(&mutex);
    Event held;
    Event release;
    std::thread holder([&] {
        ScopedLock lock(&mutex);
        Event::Set(&held);
        Event::Wait(&release);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // Without this the checks below could run before the holder has the mutex, and TryLock would
    // succeed.
    ASSERT_NE(Event::TimedWait(kGenerousMs, &held), nullptr);

    EXPECT_EQ(TryLock(&mutex), nullptr);
    EXPECT_EQ(TimedLock(0, &mutex), nullptr);
    auto start = Clock::now();
    EXPECT_EQ(TimedLock(30, &mutex), nullptr);
    EXPECT_GE(MillisecondsSince(start), 29);

    Event::Set(&release);
    start = Clock::now();
    ASSERT_EQ(TimedLock(kGenerousMs, &mutex), &mutex) << "taken once the holder lets go";
    // The holder keeps the mutex for 20 ms after its wake-up. The bound is 15 because the clock is
    // read after Set, and a delay between the two shortens the measured time.
    EXPECT_GE(MillisecondsSince(start), 15);
    Mutex::Unlock(&mutex);
    holder.join();
    Mutex::Destroy(&mutex);
}

// ---- Events

TEST(LockConcurrency, WaitWakesWhenAnotherThreadSets)
{
    Event event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        Event::Wait(&event);
        woke = true;
    });
    // Gives the waiter time to reach Wait. If it has not got there, woke is false all the same, so
    // a busy machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load()) << "Wait blocks until the event is set";
    Event::Set(&event);
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(LockConcurrency, TimedWaitReturnsWhenSetBeforeTheLimit)
{
    Event event;
    // Taken before the setter exists: on a busy machine the setter may run first.
    const auto start = Clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Event::Set(&event);
    });
    EXPECT_EQ(Event::TimedWait(kGenerousMs, &event), &event);
    EXPECT_GE(MillisecondsSince(start), 15);
    setter.join();
    // The wait above took the signal, so nothing is left for this one.
    EXPECT_EQ(Event::TimedWait(0, &event), nullptr);
}

TEST(LockConcurrency, EventsPassTurnsWithoutLosingWakeUps)
{
    constexpr int kRounds = 2000;
    Event ping;
    Event pong;
    // Not atomic: each side touches it only in its own turn, after the other's Set.
    int shared = 0; // handed back and forth by the events
    std::atomic<bool> lost{false};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            // A lost wake-up ends this side after the limit; the main thread then gets no pong,
            // times out in turn and reaches the join.
            if (Event::TimedWait(kGenerousMs, &ping) == nullptr)
            {
                lost = true;
                return;
            }
            ++shared;
            Event::Set(&pong);
        }
    });
    for (int i = 0; i < kRounds; ++i)
    {
        ++shared;
        Event::Set(&ping);
        if (Event::TimedWait(kGenerousMs, &pong) == nullptr)
        {
            lost = true;
            break;
        }
    }
    partner.join();
    EXPECT_FALSE(lost.load());
    EXPECT_EQ(shared, 2 * kRounds);
}

TEST(LockConcurrency, SetsFromManyThreadsWakeTheWaiter)
{
    Event event;
    std::latch start(5);
    std::vector<std::thread> setters;
    for (int t = 0; t < 4; ++t)
    {
        setters.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i)
            {
                Event::Set(&event);
            }
        });
    }
    start.arrive_and_wait();
    JoinAll(setters);
    // The setters are joined, so all 4 * 200 Sets are over before this wait begins: it has to find
    // a signal left standing.
    EXPECT_EQ(Event::TimedWait(kGenerousMs, &event), &event);
}

// Events and semaphores that are opened, used across threads and closed on many
// threads at once, as download attempts do: the semaphores' memory mappings come and
// go while others are in use, and come back at addresses just given up.
TEST(LockConcurrency, EventsAndSemaphoresOpenAndCloseOnManyThreadsAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::latch start(kThreads);
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i)
            {
                auto event = std::make_unique<Event>();
                auto semaphore = std::make_unique<Semaphore>();
                std::thread setter([&] {
                    Event::Set(event.get());
                    Semaphore::Post(semaphore.get());
                });
                // If the event's wait fails, the semaphore is not waited on, so a round adds at
                // most one to lost.
                if (Event::TimedWait(kGenerousMs, event.get()) == nullptr ||
                    Semaphore::TimedWait(kGenerousMs, semaphore.get()) == nullptr)
                {
                    lost.fetch_add(1);
                }
                // A wait can return while the setter is still inside Set or Post, so the setter
                // must be finished before the objects are freed.
                setter.join();
                // Freed on another thread than the one that opened them.
                std::thread closer([&] {
                    event.reset();
                    semaphore.reset();
                });
                closer.join();
            }
        });
    }
    JoinAll(threads);
    EXPECT_EQ(lost.load(), 0);
}

// ---- Semaphores

TEST(LockConcurrency, SemaphoreCountsEveryPost)
{
    constexpr int kThreads = 4;
    constexpr int kPosts = 500;
    Semaphore semaphore;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
            {
                Semaphore::Post(&semaphore);
            }
        });
        // One taker for each poster, with equal counts: 4 * 500 = 2000 posts for 2000 waits, taken
        // in turn by Wait and TimedWait.
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
            {
                if (i % 2 == 0)
                {
                    Semaphore::Wait(&semaphore);
                    taken.fetch_add(1);
                }
                else if (Semaphore::TimedWait(kGenerousMs, &semaphore) != nullptr)
                {
                    taken.fetch_add(1);
                }
            }
        });
    }
    JoinAll(threads);
    EXPECT_EQ(taken.load(), kThreads * kPosts);
    // Nothing may be left over; a post counted twice would show here.
    EXPECT_EQ(Semaphore::TimedWait(0, &semaphore), nullptr);
}
} // namespace
