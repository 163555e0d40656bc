// A thread cancelled while a destructor of its waits for other threads (a pool for its
// workers, a job pool for its jobs, a launch result for its monitor) finishes that
// destructor; the cancellation acts after it instead of ending the process.
#include "core/process/ProcessLaunch.h"
#include "core/sync/Lock.h"
#include "core/thread/JobController.h"
#include "core/thread/JobWorkerPool.h"
#include "core/thread/Thread.h"
#include "core/thread/ThreadPool.h"
#include "core/thread/WorkerCache.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Halvorne;

namespace
{
// Stands for the work that keeps a pool, a job or a monitor busy: whichever thread runs it stays
// here until the scenario's event is set, so the owner's destructor has something to wait for.
int BlockUntilReleased(void* event)
{
    Lock::Event::Wait(static_cast<Lock::Event*>(event));
    return 0;
}

// Lets the cached-worker scenario hold back its delete until the worker is inside the task.
std::atomic<bool> g_cachedTaskStarted{false};

void BlockTaskUntilReleased(void* event)
{
    // Raised before the wait. After it, the flag would come only with the release, and the release
    // itself comes only after the destructor has begun.
    g_cachedTaskStarted = true;
    (void)BlockUntilReleased(event);
}

// One kind of object under test, with the event and flags its owner thread shares with the test
// thread. The owner works through a pointer to it, so it has to stay in place until that thread is
// joined.
struct Scenario
{
    using Body = void (*)(Lock::Event* release, std::atomic<bool>* destroying);
    Scenario(const char* scenarioName, Body body) : name(scenarioName), destroyBusy(body) {}

    const char* name;
    // Makes the object with a task that waits for release, sets destroying and
    // destroys the object.
    Body destroyBusy;
    Lock::Event release;
    // True with destroyed still false means that the owner is at or inside the destructor.
    std::atomic<bool> destroying{false};
    std::atomic<bool> destroyed{false};
};

int RunScenario(void* argument)
{
    auto* scenario = static_cast<Scenario*>(argument);
    scenario->destroyBusy(&scenario->release, &scenario->destroying);
    // Reached only when destroyBusy returns, so a cancellation that ended the thread inside the
    // destructor leaves the flag false.
    scenario->destroyed = true;
    return 0;
}

// Cancels the owner while its destructor is held up, checks that the destructor still waits, and
// only then sets the event so that it can finish.
void CancelDuringDestruction(Scenario& scenario)
{
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(RunScenario, &scenario, &record, "Destroying Owner"));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return scenario.destroying.load(); })) << scenario.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // blocked in the wait by now
    EXPECT_TRUE(Thread::Cancel(record)) << scenario.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The event is still unset, so a true flag here would mean that the destructor returned while
    // its thread was blocked.
    EXPECT_FALSE(scenario.destroyed.load()) << scenario.name << ": the destructor did not wait";
    Lock::Event::Set(&scenario.release);
    // Joined before the last check, because destroyed is final only once the owner has ended.
    EXPECT_TRUE(Thread::Join(record)) << scenario.name;
    Thread::Release(record);
    EXPECT_TRUE(scenario.destroyed.load()) << scenario.name << ": the destructor was cut short";
}
} // namespace

TEST(JoiningDestructorConcurrency, ACancelledOwnerFinishesTheDestructorThatWaits)
{
    // The lambda captures nothing, so that it converts to the plain function pointer Body; what it
    // needs comes through its two arguments.
    Scenario threadPool{"~ThreadPool", [](Lock::Event* release, std::atomic<bool>* destroying) {
        Thread::ThreadPool* pool = nullptr;
        ASSERT_TRUE(Thread::CreateThreadPool(&pool, 1, 1));
        ASSERT_TRUE(Thread::RunPooled(pool, BlockUntilReleased, release));
        *destroying = true;
        (void)Thread::DestroyThreadPool(pool);
    }};
    CancelDuringDestruction(threadPool);

    Scenario workerPool{"~WorkerPool", [](Lock::Event* release, std::atomic<bool>* destroying) {
        auto* pool = new Jobs::WorkerPool(1);
        ASSERT_TRUE(pool->Enqueue(BlockUntilReleased, release));
        *destroying = true;
        delete pool;
    }};
    CancelDuringDestruction(workerPool);

    Scenario controller{"~JobController", [](Lock::Event* release, std::atomic<bool>* destroying) {
        auto* jobs = new Jobs::JobController;
        ASSERT_EQ(jobs->AddWorkerPool(1), 0);
        ASSERT_TRUE(jobs->GetPool(0)->Enqueue(BlockUntilReleased, release));
        *destroying = true;
        delete jobs;
    }};
    CancelDuringDestruction(controller);

    Scenario launch{"~LaunchResult", [](Lock::Event* release, std::atomic<bool>* destroying) {
        auto* result = new Process::LaunchResult;
        // A plain thread put in the monitor field gives the destructor a thread to join without
        // any program being started.
        ASSERT_TRUE(Thread::Create(BlockUntilReleased, release, &result->monitor, "Monitor Stand-in"));
        *destroying = true;
        delete result;
    }};
    CancelDuringDestruction(launch);

    Scenario cachedWorker{"~CachedWorker", [](Lock::Event* release, std::atomic<bool>* destroying) {
        Thread::CachedWorker* worker = Thread::CachedWorker::Create();
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(worker->Assign(BlockTaskUntilReleased, release));
        // A worker destroyed before it took its task ends without running it.
        ASSERT_TRUE(TestSupport::WaitFor([] { return g_cachedTaskStarted.load(); }));
        *destroying = true;
        delete worker;
    }};
    CancelDuringDestruction(cachedWorker);
}
