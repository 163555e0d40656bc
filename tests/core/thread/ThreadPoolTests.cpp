/*
 * Runs pooled tasks and cached workers on real threads and checks what they leave behind. Most
 * pool tests build a pool with MakePool, hand TaskBody or BlockedBody a struct on the test's own
 * stack, and read back what the worker wrote there. Plain fields of that struct are read after a
 * join, while atomics steer or observe a body that is still running. A record from CreatePooled is
 * released after its last check, because the assertions still look into it once the task has
 * ended. The cache tests acquire workers in batches, keep them busy through CountRun and hand them
 * back.
 */
#include "core/thread/ThreadPool.h"

#include "core/thread/WorkerCache.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Thread;

namespace
{
using TestSupport::WaitFor;
using Clock = std::chrono::steady_clock;

// Argument and result of one TaskBody run. It has to outlive the task, which polls open and reads
// exitCode to the very end.
struct Task
{
    // Starts open, so a task runs straight through unless the test closes the gate before creating
    // it.
    std::atomic<bool> open{true};
    std::atomic<int> runs{0};
    ThreadRecord* current = nullptr;
    // No task reports this value, so finding "" later proves that the body stored the name.
    std::string name = "unset";
    std::string kernelName;
    int exitCode = 0;
};

int TaskBody(void* argument)
{
    auto* task = static_cast<Task*>(argument);
    task->current = GetCurrent();
    task->name = GetName(nullptr);
    char kernel[32] = {};
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
    task->kernelName = kernel;
    // Counted after the fields above are filled and before the wait: a count of 1 means that the
    // body has started, not that it has ended.
    task->runs.fetch_add(1);
    while (!task->open.load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return task->exitCode;
}

struct PoolDeleter
{
    void operator()(ThreadPool* pool) const { DestroyThreadPool(pool); }
};
using PoolPtr = std::unique_ptr<ThreadPool, PoolDeleter>;

PoolPtr MakePool(int initialWorkers, unsigned maxWorkers)
{
    ThreadPool* pool = nullptr;
    // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(CreateThreadPool(&pool, initialWorkers, maxWorkers));
    return PoolPtr(pool);
}

TEST(ThreadPool, PoolWithoutInitialWorkersHandsOutNone)
{
    PoolPtr pool = MakePool(0, 0);
    Task task;
    // A non-null marker that is never dereferenced. It shows that a refused create overwrites the
    // caller's pointer with null instead of leaving it alone.
    ThreadRecord* record = reinterpret_cast<ThreadRecord*>(1);
    EXPECT_FALSE(CreatePooled(pool.get(), TaskBody, &task, &record));
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(pool->WorkerCount(), 0);
    EXPECT_FALSE(RunPooled(pool.get(), TaskBody, &task));
    EXPECT_EQ(task.runs.load(), 0);
}

TEST(ThreadPool, TaskSeesItsOwnRecordAndExitCode)
{
    PoolPtr pool = MakePool(1, 0);
    Task task;
    task.exitCode = 42;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &task, &record));
    ASSERT_TRUE(Join(record));
    EXPECT_EQ(task.current, record) << "GetCurrent inside a task is the task";
    EXPECT_EQ(task.name, "");
    EXPECT_EQ(task.kernelName, "Halvorne Thread") << "the worker's name cut to 15 bytes";
    // The record is still readable here because the test keeps its reference until Release.
    EXPECT_EQ(record->m_exitCode.load(), 42);
    EXPECT_FALSE(IsAlive(record));
    EXPECT_TRUE(Join(record)) << "a finished task joins at once";
    Release(record);
}

TEST(ThreadPool, LimitRefusesAThirdBusyWorkerAndReusesAFreedOne)
{
    PoolPtr pool = MakePool(1, 2);
    Task first, second, third;
    // Closed before the tasks exist. With open gates both would finish at once, and the third
    // create would find a free worker instead of a full pool.
    first.open = second.open = false;
    ThreadRecord* a = nullptr;
    ThreadRecord* b = nullptr;
    ThreadRecord* c = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &first, &a));
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &second, &b));
    EXPECT_EQ(pool->WorkerCount(), 2);
    EXPECT_FALSE(CreatePooled(pool.get(), TaskBody, &third, &c));
    EXPECT_EQ(c, nullptr);

    first.open = true;
    ASSERT_TRUE(Join(a));
    // Join speaks for the task, not for its worker. The pool is at its limit of 2, so a create
    // before the worker counts as idle could still be refused.
    ASSERT_TRUE(WaitFor([&] { return pool->IdleCount() == 1; }));
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &third, &c));
    ASSERT_TRUE(Join(c));
    EXPECT_EQ(third.runs.load(), 1);
    EXPECT_EQ(pool->WorkerCount(), 2) << "the freed worker ran the third task";
    second.open = true;
    ASSERT_TRUE(Join(b));
    Release(a);
    Release(b);
    Release(c);
}

TEST(ThreadPool, SuspendedTaskRunsOnlyAfterResume)
{
    PoolPtr pool = MakePool(1, 0);
    Task task;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &task, &record, CREATE_SUSPENDED));
    // Gives a task that wrongly ignores the flag time to run and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(task.runs.load(), 0);
    EXPECT_TRUE(IsAlive(record));
    EXPECT_EQ(record->m_runState.load(), RUN_STATE_SUSPENDED);

    // Join blocks until the task ends, so it runs on a thread of its own while this one checks
    // that it is still waiting and then resumes the task.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        EXPECT_TRUE(Join(record));
        joined = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(joined.load()) << "Join waits for the task";
    EXPECT_TRUE(Resume(record));
    joiner.join();
    EXPECT_EQ(task.runs.load(), 1);
    EXPECT_EQ(task.current, record);
    Resume(record); // a finished task: nothing
    Release(record);
}

TEST(ThreadPool, WorkersAreReusedAndJoinDoesNotWaitForTheNextTask)
{
    // One worker at the start and at most one overall, so the second task can only land on the
    // worker that ran the first.
    PoolPtr pool = MakePool(1, 1);
    Task first;
    ThreadRecord* a = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &first, &a));
    // Polled rather than joined, so that the Join further down is the first one for this record
    // and happens while its worker already holds another task.
    ASSERT_TRUE(WaitFor([&] { return !IsAlive(a); }));
    ASSERT_TRUE(WaitFor([&] { return pool->IdleCount() == 1; }));

    // The same worker now holds a suspended task; joining the first one still
    // returns at once.
    Task second;
    ThreadRecord* b = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &second, &b, CREATE_SUSPENDED));
    EXPECT_TRUE(Join(a));
    EXPECT_EQ(pool->WorkerCount(), 1);
    Resume(b);
    EXPECT_TRUE(Join(b));
    EXPECT_EQ(second.runs.load(), 1);
    Release(a);
    Release(b);
}

// Visitor for ForEachThread; user must point to an int. Records without the pool task mark add 0,
// so the sum covers tasks alone.
void CountTask(ThreadRecord* record, void* user)
{
    *static_cast<int*>(user) += record->m_isPoolTask ? 1 : 0;
}

// Records of pooled tasks still alive anywhere in the process.
int LiveTaskRecords()
{
    int tasks = 0;
    ForEachThread(CountTask, &tasks);
    return tasks;
}

TEST(ThreadPool, RunPooledAndTheProcessWidePool)
{
    Task task;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(CreatePooled(nullptr, TaskBody, &task, &record));
    ASSERT_TRUE(Join(record));
    EXPECT_EQ(task.current, record);
    Release(record);
    ThreadPool* processPool = GetProcessPool();
    ASSERT_NE(processPool, nullptr);
    EXPECT_EQ(GetProcessPool(), processPool);

    // RunPooled gives up the caller's reference: the record goes when the task ends.
    Task detached;
    ASSERT_TRUE(RunPooled(nullptr, TaskBody, &detached));
    ASSERT_TRUE(WaitFor([&] { return detached.runs.load() == 1; }));
    // The count spans the whole process, so it reaches 0 only if earlier tests released their
    // records too. Waiting for it also keeps detached in scope until the task has finished with
    // it.
    EXPECT_TRUE(WaitFor([] { return LiveTaskRecords() == 0; }));
}

TEST(ThreadPool, DestroyingAPoolWaitsForItsTasks)
{
    PoolPtr pool = MakePool(2, 0);
    Task busy;
    busy.open = false;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &busy, &record));
    // Destruction has to meet a task that is really running, not one that is still about to start.
    ASSERT_TRUE(WaitFor([&] { return busy.runs.load() == 1; }));
    // The reset below blocks this thread, so another one must open the gate, 30 ms later.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        busy.open = true;
    });
    // Runs PoolDeleter. The gate being open afterwards shows that the call waited for the task;
    // the record outlives the pool through the test's reference.
    pool.reset();
    EXPECT_FALSE(IsAlive(record));
    EXPECT_TRUE(busy.open.load());
    opener.join();
    EXPECT_TRUE(Join(record));
    Release(record);
}

struct Blocked
{
    std::atomic<bool> started{false};
    std::atomic<bool> unwound{false};
    std::atomic<bool> stop{false};
};

// Sets the flag from its destructor, which runs when a cancellation unwinds the stack. A normal
// return would set it as well, but the test never sets stop, so here it can only come from the
// cancellation.
struct MarkUnwound
{
    Blocked* blocked;
    ~MarkUnwound() { blocked->unwound = true; }
};

// Blocks in a cancellation point called straight from the body (see ThreadTests).
int BlockedBody(void* argument)
{
    auto* blocked = static_cast<Blocked*>(argument);
    MarkUnwound mark{blocked};
    // Set after mark is constructed, so a test that sees started can cancel knowing that the
    // destructor is already in place.
    blocked->started = true;
    while (!blocked->stop.load())
    {
        // A cancellation point that sleeps until a signal handler has run; the loop goes back to
        // sleep after such a wake-up.
        pause();
    }
    return 0;
}

TEST(ThreadPool, CancelEndsARunningTaskAndItsWorkerIsNotReused)
{
    PoolPtr pool = MakePool(1, 0);
    Blocked blocked;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), BlockedBody, &blocked, &record));
    ASSERT_TRUE(WaitFor([&] { return blocked.started.load(); }));
    // m_own is the worker's own record, as opposed to the task's. Cancelling it is refused, while
    // cancelling the task on the next line works.
    EXPECT_FALSE(Cancel(record->m_poolWorker.load()->m_own)) << "workers belong to their pool";
    EXPECT_TRUE(Cancel(record));
    EXPECT_TRUE(Join(record));
    EXPECT_TRUE(blocked.unwound.load());
    EXPECT_FALSE(IsAlive(record));
    // The cancelled thread was the worker itself, so the count falls from 1 to 0.
    EXPECT_EQ(pool->WorkerCount(), 0);
    EXPECT_FALSE(Cancel(record)) << "an ended task";

    // The pool starts a new worker for the next task.
    Task next;
    ThreadRecord* nextRecord = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &next, &nextRecord));
    ASSERT_TRUE(Join(nextRecord));
    EXPECT_EQ(next.runs.load(), 1);
    EXPECT_EQ(pool->WorkerCount(), 1);
    Release(record);
    Release(nextRecord);
}

TEST(ThreadPool, CancelledSuspendedTaskNeverRunsAndItsWorkerStays)
{
    PoolPtr pool = MakePool(1, 0);
    Task task;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(CreatePooled(pool.get(), TaskBody, &task, &record, CREATE_SUSPENDED));
    // The body has not been entered, so there is nothing to unwind: the worker survives and
    // becomes idle again, unlike after cancelling a running task.
    EXPECT_TRUE(Cancel(record));
    EXPECT_TRUE(Join(record));
    Resume(record);
    ASSERT_TRUE(WaitFor([&] { return pool->IdleCount() == 1; }));
    EXPECT_EQ(task.runs.load(), 0);
    EXPECT_EQ(pool->WorkerCount(), 1);
    Release(record);
}

// ---- Worker cache

TEST(WorkerCache, PhysicalCountFallsBackToTheLogicalOne)
{
    // A physical count of 0 means that none was found, and the logical 8 is used; a known 4 wins
    // over 8.
    EXPECT_EQ(ChoosePhysicalCpuCount(0, 8), 8);
    EXPECT_EQ(ChoosePhysicalCpuCount(4, 8), 4);
    EXPECT_GT(GetPhysicalCpuCount(), 0);
    EXPECT_EQ(GetPhysicalCpuCount(), GetPhysicalCpuCount());
}

std::atomic<int> g_cachedRuns{0};

// Counts the run, then holds its worker until the flag behind argument is set. A null argument
// means count and return at once.
void CountRun(void* argument)
{
    g_cachedRuns.fetch_add(1);
    auto* open = static_cast<std::atomic<bool>*>(argument);
    while (open && !open->load())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(WorkerCache, AcquireIsBoundedByMaxMinusInUse)
{
    WorkerCache cache;
    EXPECT_EQ(cache.GetMax(), GetPhysicalCpuCount());
    cache.SetMax(4);
    CachedWorker* one[1] = {};
    ASSERT_EQ(cache.Acquire(1, one), 1u);
    CachedWorker* five[5] = {};
    // 4 allowed minus 1 in use leaves 3, so a request for 5 is filled in part: five[0] to five[2]
    // are set.
    EXPECT_EQ(cache.Acquire(5, five), 3u);
    EXPECT_EQ(cache.InUse(), 4);
    CachedWorker* more[1] = {};
    EXPECT_EQ(cache.Acquire(1, more), 0u);
    EXPECT_EQ(cache.Acquire(0, more), 0u);

    cache.Release(3, five);
    cache.Release(1, one);
    EXPECT_EQ(cache.InUse(), 0);
    EXPECT_EQ(cache.IdleCount(), 4);
    // The most recently released comes back first.
    CachedWorker* again[2] = {};
    ASSERT_EQ(cache.Acquire(2, again), 2u);
    // The batch of three went back first and one[0] after it, so one[0] is on top, followed by
    // five[2], the last of the batch.
    EXPECT_EQ(again[0], one[0]);
    EXPECT_EQ(again[1], five[2]);
    cache.Release(2, again);
}

TEST(WorkerCache, CachedWorkerRunsOneTaskAtATime)
{
    // The counter is global and keeps its value between tests and repeated runs, while the check
    // at the end expects an exact total.
    g_cachedRuns = 0;
    WorkerCache cache;
    cache.SetMax(1);
    CachedWorker* worker[1] = {};
    ASSERT_EQ(cache.Acquire(1, worker), 1u);
    EXPECT_TRUE(worker[0]->IsIdle());
    char kernel[32] = {};
    pthread_getname_np(GetNativeHandle(worker[0]->GetThread()), kernel, sizeof kernel);
    EXPECT_STREQ(kernel, "Halvorne Worker");
    EXPECT_STREQ(GetName(worker[0]->GetThread()), "");

    std::atomic<bool> open{false};
    ASSERT_TRUE(worker[0]->Assign(CountRun, &open));
    EXPECT_FALSE(worker[0]->IsIdle());
    EXPECT_FALSE(worker[0]->Assign(CountRun, nullptr)) << "busy";
    EXPECT_FALSE(worker[0]->WaitTimeout(20));
    open = true;
    worker[0]->Wait();
    EXPECT_TRUE(worker[0]->IsIdle());
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(worker[0]->Assign(CountRun, nullptr));
        EXPECT_TRUE(worker[0]->WaitTimeout(10'000));
    }
    // One gated run plus five quick ones; the Assign refused as busy left no trace.
    EXPECT_EQ(g_cachedRuns.load(), 6);
    cache.Release(1, worker);
}
} // namespace
