/*
 * Stress tests for threads, thread-local slots, pools, timers, stall detection and cached workers
 * under contention. Most line up a group of std::threads on a latch so that they enter the same
 * calls together, join them, and compare atomic counters with totals worked out from the loop
 * constants. Failures inside the threads are mostly counted and checked after the join. Some
 * counters are globals because the callbacks take no context for them, so tests that need an exact
 * total set them to zero first. Work that is not joined is awaited by polling with WaitFor.
 */
#include "core/thread/Thread.h"
#include "core/thread/ThreadLocalStorage.h"
#include "core/thread/ThreadPool.h"
#include "core/time/Time.h"
#include "core/thread/WorkerCache.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Thread;

namespace
{
using TestSupport::WaitFor;
using Clock = std::chrono::steady_clock;

// Joining also makes the threads' plain writes, such as vector elements, visible to the caller. It
// must happen before the vector goes away, since destroying a std::thread that is still joinable
// terminates the process.
void JoinAll(std::vector<std::thread>& threads)
{
    for (auto& thread : threads)
    {
        thread.join();
    }
}

std::atomic<int> g_bodies{0};

// The check on the first letter relies on the names the tests pass: "worker ..." and "walked over"
// all start with 'w'. A new name for this body has to do the same to return 0.
int CountingBody(void*)
{
    g_bodies.fetch_add(1);
    // Reads of its own record while others create and release theirs.
    return GetName(nullptr)[0] == 'w' ? 0 : 1;
}

TEST(ThreadConcurrency, CreateJoinAndReleaseFromManyThreadsFreeEveryRecordOnce)
{
    g_bodies = 0;
    // Later counts are compared with this one and not with zero, so records that already exist do
    // not disturb the result.
    const int baseline = LiveCount();
    constexpr int kDrivers = 6;
    constexpr int kPerDriver = 40;
    std::latch start(kDrivers);
    std::vector<std::thread> drivers;
    std::atomic<int> failures{0};
    for (int d = 0; d < kDrivers; ++d)
    {
        drivers.emplace_back([&, d] {
            start.arrive_and_wait();
            for (int i = 0; i < kPerDriver; ++i)
            {
                ThreadRecord* record = nullptr;
                // Adding the driver number shifts the pattern, so drivers are in different cases
                // at the same step: at i = 0 driver 1 releases early while driver 3 creates a
                // detached thread. With 40 steps each driver takes every case 10 times.
                switch ((i + d) % 4)
                {
                case 0: // join, then release
                    if (!Create(CountingBody, nullptr, &record, "worker join") || !Join(record))
                    {
                        failures.fetch_add(1);
                    }
                    Release(record);
                    break;
                case 1: // release while it may still run
                    if (!Create(CountingBody, nullptr, &record, "worker release"))
                    {
                        failures.fetch_add(1);
                    }
                    Release(record);
                    break;
                case 2: // suspended, resumed, released before its end
                    if (!Create(CountingBody, nullptr, &record, "worker suspended", CREATE_SUSPENDED))
                    {
                        failures.fetch_add(1);
                    }
                    Resume(record);
                    Release(record);
                    break;
                default:
                    if (!CreateDetached(CountingBody, nullptr, "worker detached"))
                    {
                        failures.fetch_add(1);
                    }
                    break;
                }
            }
        });
    }
    JoinAll(drivers);
    EXPECT_EQ(failures.load(), 0);
    // Only the first case joins its thread, so bodies may still be running once the drivers are
    // done. The total is polled until it reaches 6 * 40 = 240.
    EXPECT_TRUE(WaitFor([] { return g_bodies.load() == kDrivers * kPerDriver; }));
    // The count returns to the baseline only if each record is freed, whether its holder released
    // it before or after the body ended, or never held it.
    EXPECT_TRUE(WaitFor([&] { return LiveCount() == baseline; }));
}

// Copying the name into a string reads all of its characters, and the run state is read too, so a
// record freed during the walk would be touched here. The sum only gives the reads a visible
// result.
void ReadRecord(ThreadRecord* record, void* user)
{
    // A record handed out stays readable for the whole call.
    auto* total = static_cast<std::atomic<std::size_t>*>(user);
    total->fetch_add(std::string(record->Name()).size() + static_cast<std::size_t>(record->m_runState.load() + 1));
}

TEST(ThreadConcurrency, ForEachThreadWhileThreadsComeAndGo)
{
    const int baseline = LiveCount();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> total{0};
    std::thread walker([&] {
        while (!stop.load())
        {
            ForEachThread(ReadRecord, &total);
        }
    });
    std::vector<std::thread> churners;
    for (int c = 0; c < 4; ++c)
    {
        churners.emplace_back([] {
            for (int i = 0; i < 50; ++i)
            {
                EXPECT_TRUE(CreateDetached(CountingBody, nullptr, "walked over"));
            }
        });
    }
    JoinAll(churners);
    // The walker keeps going until the count is back at the baseline, so walks also overlap the
    // release of the last detached threads.
    EXPECT_TRUE(WaitFor([&] { return LiveCount() == baseline; }));
    stop = true;
    walker.join();
    EXPECT_GT(total.load(), 0u);
}

std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

void* MakeValue(void*)
{
    g_made.fetch_add(1);
    return new int(0);
}

void DestroyValue(void* value)
{
    g_destroyed.fetch_add(1);
    delete static_cast<int*>(value);
}

// Constant initialization means the slot needs no code at startup; its key is first created by the
// racing Get calls in the test.
constinit ThreadLocalStorage::Slot g_firstUse;

TEST(ThreadLocalStorageConcurrency, FirstUseFromManyThreadsCreatesOneKey)
{
    constexpr int kThreads = 12;
    g_made = 0;
    g_destroyed = 0;
    const int before = ThreadLocalStorage::SlotCount();
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<void*> values(kThreads);
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            values[t] = ThreadLocalStorage::Get(g_firstUse, MakeValue, nullptr, DestroyValue);
            *static_cast<int*>(values[t]) = t; // each thread writes only its own
        });
    }
    JoinAll(threads);
    // Twelve threads race to create the key, yet the registry may grow by one only. Each thread
    // still makes its own value, so the factory and the destructor both count 12.
    EXPECT_EQ(ThreadLocalStorage::SlotCount(), before + 1);
    EXPECT_EQ(g_made.load(), kThreads);
    // The values are destroyed as their threads exit, so this count is complete only after the
    // join. The pointers left in the vector are dangling by now and must not be read.
    EXPECT_EQ(g_destroyed.load(), kThreads);
    ThreadLocalStorage::DeleteSlot(g_firstUse);
}

// Reports which record the running body sees as its own, through the atomic passed as argument.
int NoteCurrent(void* argument)
{
    auto* seen = static_cast<std::atomic<ThreadRecord*>*>(argument);
    seen->store(GetCurrent());
    return 0;
}

TEST(ThreadPoolConcurrency, ProcessPoolIsCreatedOnceWhenManyAskAtOnce)
{
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    std::vector<ThreadPool*> pools(kThreads);
    // The bodies write through pointers to these elements, so the vector must keep its size while
    // tasks run.
    std::vector<std::atomic<ThreadRecord*>> seen(kThreads);
    std::atomic<int> mismatches{0};
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            ThreadRecord* record = nullptr;
            if (!CreatePooled(nullptr, NoteCurrent, &seen[t], &record))
            {
                mismatches.fetch_add(1);
                // Leaves this thread's pool entry null, which would also show up as a second
                // member of the set checked at the end.
                return;
            }
            pools[t] = GetProcessPool();
            EXPECT_TRUE(Join(record));
            // Read after Join, when the body has stored its value. The record must still be held
            // here, because the comparison is with the handle CreatePooled gave out.
            if (seen[t].load() != record)
            {
                mismatches.fetch_add(1);
            }
            Release(record);
        });
    }
    JoinAll(threads);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(std::set<ThreadPool*>(pools.begin(), pools.end()).size(), 1u);
}

// Shared between one submitter and one pool task. The submitter owns it and must keep it alive
// until the task is joined or the pool is destroyed.
struct StressTask
{
    std::atomic<int>* runs;
    std::atomic<int>* wrongRecord;
    // Plain pointer published by ready: it is written first, and the body reads it only after
    // seeing ready set.
    ThreadRecord* expected = nullptr;
    std::atomic<bool> ready{false};
};

int StressBody(void* argument)
{
    auto* task = static_cast<StressTask*>(argument);
    task->runs->fetch_add(1);
    // The submitter stores the record after CreatePooled returned; a suspended start
    // lets it do so before the body looks.
    if (task->ready.load() && GetCurrent() != task->expected)
    {
        task->wrongRecord->fetch_add(1);
    }
    return 0;
}

TEST(ThreadPoolConcurrency, ManySubmittersShareABoundedPool)
{
    ThreadPool* pool = nullptr;
    ASSERT_TRUE(CreateThreadPool(&pool, 2, 4));
    // Each submitter has one task outstanding at a time, so up to 6 compete for a pool limited to
    // 4 workers, which makes refusals possible.
    constexpr int kSubmitters = 6;
    constexpr int kTasks = 60;
    std::atomic<int> runs{0};
    std::atomic<int> wrongRecord{0};
    std::latch start(kSubmitters);
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s)
    {
        submitters.emplace_back([&, s] {
            start.arrive_and_wait();
            for (int i = 0; i < kTasks; ++i)
            {
                auto task = std::make_unique<StressTask>();
                task->runs = &runs;
                task->wrongRecord = &wrongRecord;
                ThreadRecord* record = nullptr;
                // Alternates by step and submitter: submitter 0 starts its odd tasks suspended,
                // submitter 1 its even ones. Only the suspended half can check the record, since
                // the others may run before the submitter knows it.
                const unsigned flags = (i + s) % 2 ? unsigned{CREATE_SUSPENDED} : 0u;
                // At the limit a submission is refused; try again.
                while (!CreatePooled(pool, StressBody, task.get(), &record, flags))
                {
                    std::this_thread::yield();
                }
                if (flags)
                {
                    // The order matters: the record is stored, then ready is set, and only then
                    // may the body run. Resuming earlier would let the body miss the check.
                    task->expected = record;
                    task->ready = true;
                    Resume(record);
                }
                // The join must come before the end of this loop step, where the task the body
                // uses is freed.
                EXPECT_TRUE(Join(record));
                Release(record);
            }
        });
    }
    JoinAll(submitters);
    // A refused submission must not run its body, so the retries leave the total at exactly 6 * 60
    // = 360.
    EXPECT_EQ(runs.load(), kSubmitters * kTasks);
    EXPECT_EQ(wrongRecord.load(), 0);
    EXPECT_LE(pool->WorkerCount(), 4);
    DestroyThreadPool(pool);
}

TEST(ThreadPoolConcurrency, DestroyWhileTasksRun)
{
    ThreadPool* pool = nullptr;
    ASSERT_TRUE(CreateThreadPool(&pool, 3, 3));
    std::atomic<int> runs{0};
    std::atomic<int> wrongRecord{0};
    // Declared outside the loop so that the tasks outlive DestroyThreadPool, which is called while
    // they may still be running.
    std::vector<std::unique_ptr<StressTask>> tasks;
    for (int i = 0; i < 3; ++i)
    {
        tasks.push_back(std::make_unique<StressTask>());
        tasks.back()->runs = &runs;
        tasks.back()->wrongRecord = &wrongRecord;
        ASSERT_TRUE(RunPooled(pool, StressBody, tasks.back().get()));
    }
    DestroyThreadPool(pool);
    // Nothing joins the tasks, so this holds only if destroying the pool waits for work it has
    // accepted.
    EXPECT_EQ(runs.load(), 3);
}

std::atomic<int> g_timerRuns{0};

u64 RunOnce(void*)
{
    g_timerRuns.fetch_add(1);
    return 0;
}

u64 RunTwice(void* argument)
{
    auto* count = static_cast<std::atomic<int>*>(argument);
    // The first call sees 0 and returns a later time to run again; the second sees 1 and returns
    // 0, which ends the timer.
    const bool again = count->fetch_add(1) == 0;
    g_timerRuns.fetch_add(1); // last: the test frees the counts once it saw every run
    return again ? Time::Now() + 5'000'000 : 0;
}

TEST(ThreadTimerConcurrency, TimersAddedFromManyThreadsEachRunAsAsked)
{
    g_timerRuns = 0;
    constexpr int kThreads = 4;
    constexpr int kTimers = 25;
    std::vector<std::atomic<int>> counts(kThreads * kTimers);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kTimers; ++i)
            {
                if (i % 2)
                {
                    AddTimerNow(RunOnce, nullptr);
                }
                else
                {
                    // Each repeating timer has its own counter: thread 1 at i = 2 uses element 27.
                    // Sharing one would make some timers stop after their first run.
                    AddTimerNow(RunTwice, &counts[t * kTimers + i]);
                }
            }
        });
    }
    JoinAll(threads);
    // 13 of every 25 run twice, 12 once.
    const int expected = kThreads * (13 * 2 + 12);
    EXPECT_TRUE(WaitFor([&] { return g_timerRuns.load() == expected; }));
    // Reaching the total is not enough: the pause gives a timer that wrongly runs again time to
    // push the count past 4 * 38 = 152.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_timerRuns.load(), expected);
}

std::atomic<int> g_stalls{0};

void CountStall(ThreadRecord*, const u64*)
{
    g_stalls.fetch_add(1);
}

int BeatingBody(void* argument)
{
    auto* stop = static_cast<std::atomic<bool>*>(argument);
    SetStallTimeout(nullptr, 2'000'000'000ull); // 2 s: never reached while beating
    while (!stop->load())
    {
        Heartbeat();
        std::this_thread::yield();
    }
    // The timeout goes back to 0 before the thread stops beating.
    SetStallTimeout(nullptr, 0);
    return 0;
}

TEST(ThreadWatchdogConcurrency, HeartbeatsRaceTheWatchdogSafely)
{
    SetStallHandler(CountStall);
    std::atomic<bool> stop{false};
    std::vector<ThreadRecord*> records(4);
    // A reference, so that Create stores each handle in the vector for the join below.
    for (ThreadRecord*& record : records)
    {
        ASSERT_TRUE(Create(BeatingBody, &stop, &record, "beating"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop = true;
    for (ThreadRecord* record : records)
    {
        EXPECT_TRUE(Join(record));
        Release(record);
    }
    EXPECT_EQ(g_stalls.load(), 0);
    SetStallHandler(nullptr);
}

std::atomic<int> g_cachedRuns{0};

void CachedTask(void*)
{
    g_cachedRuns.fetch_add(1);
}

TEST(WorkerCacheConcurrency, AcquireAndReleaseFromManyThreads)
{
    g_cachedRuns = 0;
    WorkerCache cache;
    cache.SetMax(4);
    constexpr int kThreads = 6;
    constexpr int kRounds = 30;
    std::atomic<int> assigned{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
            {
                CachedWorker* workers[2] = {};
                // May hand out fewer than two, since 6 threads can ask for 12 workers at once. The
                // loops below therefore go by the returned number.
                const unsigned got = cache.Acquire(2, workers);
                for (unsigned i = 0; i < got; ++i)
                {
                    if (workers[i]->Assign(CachedTask, nullptr))
                    {
                        assigned.fetch_add(1);
                    }
                }
                for (unsigned i = 0; i < got; ++i)
                {
                    // Waiting before the release means each accepted task has run by the time the
                    // threads are joined, so the two counters can be compared exactly.
                    workers[i]->Wait();
                }
                cache.Release(got, workers);
            }
        });
    }
    JoinAll(threads);
    EXPECT_EQ(g_cachedRuns.load(), assigned.load());
    EXPECT_EQ(cache.InUse(), 0);
    EXPECT_LE(cache.IdleCount(), 4);
}
} // namespace
