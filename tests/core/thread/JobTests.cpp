/*
 * Checks the job system step by step: a single job with its input slots, then graphs, then the
 * controller with its worker pools. A job is ready once its slots are filled; a graph turns links
 * into dependents, and a finished job's output moves into the slot of the job it feeds. Submit
 * only queues work, and Update starts it and collects what has finished, so most tests end by
 * pumping Update until it returns false. Gates hold jobs inside Run where a test needs them to be
 * running while it looks.
 */
#include "core/thread/Job.h"
#include "core/thread/JobController.h"
#include "core/thread/JobGraph.h"
#include "core/thread/JobWorkerPool.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Jobs;

namespace
{
using TestSupport::WaitFor;
using Clock = std::chrono::steady_clock;

class IntData : public JobData
{
public:
    explicit IntData(int value) : m_value(value) {}
    int m_value;
};

// Counts living SumJobs. It is atomic because Run and the release of a job need not happen on the
// test's own thread.
std::atomic<int> g_jobsAlive{0};

// Adds its inputs and a constant; waits for its gate first when it has one.
class SumJob : public Job
{
public:
    SumJob(int inputs, int add, int type = 0) : Job(inputs), m_add(add), m_type(type) { g_jobsAlive.fetch_add(1); }
    ~SumJob() override { g_jobsAlive.fetch_sub(1); }

    bool Run() override
    {
        // Counted before the gate, so a test can see that a job has started while it is still
        // held.
        m_runs.fetch_add(1);
        m_thread = std::this_thread::get_id();
        // Without a gate the loop ends at once. With one, the job stays running until the test
        // sets the flag, which must happen before anything waits for the job to finish.
        while (m_gate && !m_gate->load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failing run returns before SetOutput, so it produces no new output.
        if (m_fail)
        {
            return false;
        }
        int sum = m_add;
        for (int slot = 0; slot < GetInputCount(); ++slot)
        {
            // The unchecked cast relies on failed sources never reaching this point: their
            // dependents are cancelled and do not run.
            sum += static_cast<IntData*>(GetInput(slot))->m_value;
        }
        // The temporary reference dies at the end of the statement, and the job's own reference
        // keeps the data alive.
        SetOutput(Lock::MakeRef<IntData>(sum).Get());
        return true;
    }
    int GetType() const override { return m_type; }

    int Result() const { return GetOutput() ? static_cast<IntData*>(GetOutput())->m_value : -1; }

    int m_add;
    int m_type;
    bool m_fail = false;
    std::atomic<bool>* m_gate = nullptr;
    std::atomic<int> m_runs{0};
    std::thread::id m_thread;
};

RefPtr<SumJob> Sum(int inputs, int add, int type = 0)
{
    return Lock::MakeRef<SumJob>(inputs, add, type);
}

// Pumps the controller until it has no work left.
bool RunUntilIdle(JobController& controller)
{
    // A job that never finishes makes this return false after ten seconds, so the test fails
    // instead of hanging.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (controller.Update())
    {
        if (Clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// TearDown runs after the test body has returned, so its controllers, graphs and references are
// gone by then. A job still counted was kept alive by a reference that nobody released.
class JobTest : public ::testing::Test
{
protected:
    void SetUp() override { g_jobsAlive = 0; }
    void TearDown() override { EXPECT_EQ(g_jobsAlive.load(), 0) << "every job is freed"; }
};

// ---- Jobs

TEST_F(JobTest, InputSlotsAreBoundedAndCounted)
{
    // The requested number of inputs is clamped to 0 to 4, so 7 becomes 4 and -1 becomes 0.
    EXPECT_EQ(Sum(7, 0)->GetInputCount(), 4);
    EXPECT_EQ(Sum(-1, 0)->GetInputCount(), 0);
    RefPtr<SumJob> job = Sum(2, 0);
    EXPECT_FALSE(job->IsReady());
    RefPtr<IntData> data = Lock::MakeRef<IntData>(5);
    // With two inputs the valid slots are 0 and 1; 2 is the first one beyond them.
    EXPECT_FALSE(job->SetInput(2, data.Get()));
    EXPECT_FALSE(job->SetInput(-1, data.Get()));
    EXPECT_FALSE(job->HasInput(2));
    EXPECT_FALSE(job->HasInput(-1));
    EXPECT_TRUE(job->SetInput(0, data.Get()));
    EXPECT_TRUE(job->HasInput(0));
    EXPECT_FALSE(job->IsReady());
    EXPECT_TRUE(job->SetInput(1, data.Get()));
    EXPECT_TRUE(job->IsReady());
    // One reference is the local variable and two are the slots, which hold the same data.
    EXPECT_EQ(data->RefCount(), 3) << "each slot holds a reference";
    // Setting null is accepted: it empties the slot and gives back the reference, so the count
    // falls from 3 to 2.
    EXPECT_TRUE(job->SetInput(1, nullptr));
    EXPECT_EQ(data->RefCount(), 2);
    // Without inputs there is nothing to wait for, so such a job is ready from the start.
    EXPECT_TRUE(Sum(0, 0)->IsReady());
}

TEST_F(JobTest, ExecuteRunsUnlessCancelled)
{
    RefPtr<SumJob> job = Sum(0, 3);
    EXPECT_FALSE(job->Failed()) << "succeeded at creation";
    EXPECT_TRUE(job->Execute());
    EXPECT_EQ(job->Result(), 3);
    // The same job runs a second time, now with a failing Run. Execute passes that result on, and
    // Failed follows the latest run.
    job->m_fail = true;
    EXPECT_FALSE(job->Execute());
    EXPECT_TRUE(job->Failed());

    RefPtr<SumJob> cancelled = Sum(0, 3);
    // A cancelled job never enters Run, yet it counts as failed, so whatever depends on it can
    // tell that no result is coming.
    cancelled->Cancel();
    EXPECT_FALSE(cancelled->Execute());
    EXPECT_EQ(cancelled->m_runs.load(), 0);
    EXPECT_TRUE(cancelled->Failed());
}

TEST_F(JobTest, ForwardOutputMovesTheResultOrCancelsTheDependent)
{
    RefPtr<SumJob> source = Sum(0, 4);
    RefPtr<SumJob> target = Sum(2, 0);
    // Without a dependent there is nobody to return, so the result is null.
    EXPECT_EQ(source->ForwardOutput(), nullptr) << "no dependent";
    source->SetDependent(target.Get(), 1);
    ASSERT_TRUE(source->Execute());
    // A plain pointer is enough to recognise the data later, because the target's slot keeps it
    // alive after the move.
    JobData* output = source->GetOutput();
    EXPECT_EQ(source->ForwardOutput(), target);
    EXPECT_EQ(target->GetInput(1), output);
    EXPECT_EQ(source->GetOutput(), nullptr) << "the output moved";
    // The single reference is the target's slot, so the output was moved and not shared.
    EXPECT_EQ(output->RefCount(), 1);
    EXPECT_FALSE(target->IsCancelled());
    // Forwarding clears the link, which keeps one result from being delivered twice.
    EXPECT_EQ(source->ForwardOutput(), nullptr) << "forwarded once";

    RefPtr<SumJob> failing = Sum(0, 0);
    failing->m_fail = true;
    failing->SetDependent(target.Get(), 0);
    EXPECT_FALSE(failing->Execute());
    // The dependent is returned even after a failure. It must still be taken up by the caller so
    // that the failure can travel on.
    EXPECT_EQ(failing->ForwardOutput(), target);
    EXPECT_TRUE(target->IsCancelled());
    ASSERT_TRUE(target->HasInput(0)) << "an empty result fills the slot";
    // The slot is filled, but not with an IntData. That makes the target complete, while a job
    // that ran on it would misread the data, hence the cancellation.
    EXPECT_EQ(dynamic_cast<IntData*>(target->GetInput(0)), nullptr);

    RefPtr<SumJob> outOfRange = Sum(0, 0);
    // The target has two inputs, so slot 4 does not exist and nothing can be delivered.
    outOfRange->SetDependent(target.Get(), 4);
    ASSERT_TRUE(outOfRange->Execute());
    EXPECT_EQ(outOfRange->ForwardOutput(), nullptr);
}

// ---- Graphs

TEST_F(JobTest, ChainPassesEachResultOn)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(2), 0);
    // The values trace the path: a gives 1, b adds 10 for 11, and c adds 100 for 111. A skipped or
    // repeated link would change the total.
    RefPtr<SumJob> a = Sum(0, 1), b = Sum(1, 10), c = Sum(1, 100);
    JobGraph graph;
    EXPECT_EQ(graph.AddJob(a), 0);
    EXPECT_EQ(graph.AddJob(b), 1);
    EXPECT_EQ(graph.AddJob(c), 2);
    // Null gets no index, so the numbering of the real jobs stays without gaps.
    EXPECT_EQ(graph.AddJob(nullptr), -1);
    EXPECT_EQ(graph.GetJob(1), b);
    EXPECT_EQ(graph.GetJob(3), nullptr);
    // The arguments are the source, the target and the target's slot.
    ASSERT_TRUE(graph.Connect(0, 1, 0));
    ASSERT_TRUE(graph.Connect(1, 2, 0));
    ASSERT_TRUE(graph.Submit(controller));
    ASSERT_TRUE(RunUntilIdle(controller));
    // The last job feeds nobody, so its output stays with it and can be read here.
    EXPECT_EQ(c->Result(), 111);
    EXPECT_EQ(a->m_runs + b->m_runs + c->m_runs, 3);
}

TEST_F(JobTest, FanInIsNoCycle)
{
    // Two jobs feeding two slots of one: the walks from both meet, which is allowed.
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(2), 0);
    RefPtr<SumJob> a = Sum(0, 1), b = Sum(0, 2), join = Sum(2, 1000), last = Sum(1, 0);
    JobGraph graph;
    graph.AddJob(a);
    graph.AddJob(b);
    graph.AddJob(join);
    graph.AddJob(last);
    ASSERT_TRUE(graph.Connect(0, 2, 0));
    ASSERT_TRUE(graph.Connect(1, 2, 1));
    ASSERT_TRUE(graph.Connect(2, 3, 0));
    EXPECT_TRUE(graph.Validate());
    ASSERT_TRUE(graph.Submit(controller));
    ASSERT_TRUE(RunUntilIdle(controller));
    // The join gives 1 + 2 + 1000 = 1003, and the last job adds 0 to it.
    EXPECT_EQ(last->Result(), 1003);
}

// A failure moves down the links as a cancellation: join and last never run, though both are
// worked through so that the controller can become idle. The other branch, good, is not affected
// and runs once.
TEST_F(JobTest, FailedUpstreamCancelsEverythingBelowIt)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(2), 0);
    RefPtr<SumJob> failing = Sum(0, 1), good = Sum(0, 2), join = Sum(2, 0), last = Sum(1, 0);
    failing->m_fail = true;
    JobGraph graph;
    graph.AddJob(failing);
    graph.AddJob(good);
    graph.AddJob(join);
    graph.AddJob(last);
    ASSERT_TRUE(graph.Connect(0, 2, 0));
    ASSERT_TRUE(graph.Connect(1, 2, 1));
    ASSERT_TRUE(graph.Connect(2, 3, 0));
    ASSERT_TRUE(graph.Submit(controller));
    ASSERT_TRUE(RunUntilIdle(controller));
    EXPECT_EQ(good->m_runs.load(), 1);
    EXPECT_TRUE(join->IsCancelled());
    EXPECT_TRUE(join->Failed());
    EXPECT_EQ(join->m_runs.load(), 0);
    EXPECT_TRUE(last->IsCancelled());
    EXPECT_EQ(last->m_runs.load(), 0);
}

TEST_F(JobTest, CyclesAreRefusedAndNothingRuns)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(1), 0);
    RefPtr<SumJob> a = Sum(1, 0), b = Sum(1, 0), c = Sum(0, 0);
    JobGraph graph;
    graph.AddJob(a);
    graph.AddJob(b);
    graph.AddJob(c);
    // Both links are accepted one by one. The cycle shows only when the whole graph is walked,
    // which is the task of Validate.
    ASSERT_TRUE(graph.Connect(0, 1, 0));
    ASSERT_TRUE(graph.Connect(1, 0, 0));
    EXPECT_FALSE(graph.Validate());
    // The refusal covers the whole graph, so c does not run either, although it is ready and
    // belongs to no cycle.
    EXPECT_FALSE(graph.Submit(controller));
    ASSERT_TRUE(RunUntilIdle(controller));
    EXPECT_EQ(c->m_runs.load(), 0);
    EXPECT_EQ(a->GetDependent(), nullptr) << "an invalid graph is not wired";

    JobGraph self;
    self.AddJob(Sum(1, 0));
    // The shortest cycle is a job that feeds itself.
    ASSERT_TRUE(self.Connect(0, 0, 0));
    EXPECT_FALSE(self.Validate());
}

TEST_F(JobTest, ConnectRefusals)
{
    JobGraph graph;
    RefPtr<SumJob> filled = Sum(1, 0);
    // Filled before the graph sees the job, so the last refused row meets a slot that is taken
    // without any link.
    filled->SetInput(0, Lock::MakeRef<IntData>(1).Get());
    graph.AddJob(Sum(0, 0));  // 0
    graph.AddJob(Sum(0, 0));  // 1
    graph.AddJob(Sum(2, 0));  // 2
    graph.AddJob(filled);     // 3
    graph.AddJob(Sum(1, 0));  // 4
    // This link takes up job 0 as a source and slot 0 of job 2, which the rows below then try to
    // use again. A job feeds at most one other job.
    ASSERT_TRUE(graph.Connect(0, 2, 0));
    struct Case
    {
        int from, to, slot;
        const char* why;
    };
    const Case refused[] = {
        {-1, 2, 1, "source out of range"},
        {1, 5, 0, "target out of range"},
        {1, 2, 2, "slot beyond the target's inputs"},
        {1, 2, -1, "negative slot"},
        {0, 4, 0, "the source already feeds a job"},
        {1, 2, 0, "the slot is already fed"},
        {1, 3, 0, "the slot already holds an input"},
    };
    for (const Case& c : refused)
    {
        EXPECT_FALSE(graph.Connect(c.from, c.to, c.slot)) << c.why;
    }
    // The refused attempts must leave no trace: job 1 is still free to feed the open slot of job
    // 2.
    EXPECT_TRUE(graph.Connect(1, 2, 1));
}

TEST_F(JobTest, ValidateRefusesJobsThatCouldNeverRunOrAreFedTwice)
{
    JobGraph unfed;
    unfed.AddJob(Sum(0, 0));
    unfed.AddJob(Sum(2, 0));
    ASSERT_TRUE(unfed.Connect(0, 1, 0));
    // The second job could never become ready, since nothing would ever fill slot 1.
    EXPECT_FALSE(unfed.Validate()) << "slot 1 is neither linked nor filled";
    unfed.GetJob(1)->SetInput(1, Lock::MakeRef<IntData>(1).Get());
    EXPECT_TRUE(unfed.Validate());
    // Slot 0 is fed by a link and now holds data too, so the forwarded result would meet a slot
    // that is already filled.
    unfed.GetJob(1)->SetInput(0, Lock::MakeRef<IntData>(1).Get());
    EXPECT_FALSE(unfed.Validate()) << "a linked slot filled as well";
}

// Without a single link the job has neither source nor dependent, and Submit must still hand it to
// the controller.
TEST_F(JobTest, JobsOutsideAnyLinkRunToo)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(1), 0);
    RefPtr<SumJob> alone = Sum(0, 5);
    JobGraph graph;
    graph.AddJob(alone);
    ASSERT_TRUE(graph.Submit(controller));
    ASSERT_TRUE(RunUntilIdle(controller));
    EXPECT_EQ(alone->m_runs.load(), 1);
    EXPECT_EQ(alone->Result(), 5);
}

// ---- Controller and pools

TEST_F(JobTest, SubmitNeedsAReadyJobAndAPool)
{
    JobController controller;
    // The job itself is ready, so the refusal comes from the missing pool alone.
    EXPECT_FALSE(controller.Submit(Sum(0, 0))) << "no pool";
    ASSERT_EQ(controller.AddWorkerPool(1), 0);
    EXPECT_FALSE(controller.Submit(Sum(1, 0))) << "not ready";
    EXPECT_FALSE(controller.Submit(nullptr));
    EXPECT_TRUE(controller.Submit(Sum(0, 0)));
    // Submitting only queues the job; it counts as pending until an Update starts it.
    EXPECT_EQ(controller.PendingCount(), 1u);
    ASSERT_TRUE(RunUntilIdle(controller));
}

TEST_F(JobTest, JobsGoToThePoolOfTheirType)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(1), 0);
    ASSERT_EQ(controller.AddWorkerPool(1), 1);
    controller.SetPoolForType(7, 1);
    controller.SetPoolForType(8, 5); // names no pool: pool 0
    std::atomic<bool> gate{false};
    RefPtr<SumJob> typed = Sum(0, 0, 7), other = Sum(0, 0, 8);
    // Both jobs share one gate, so neither can finish before the running counts are read.
    typed->m_gate = other->m_gate = &gate;
    ASSERT_TRUE(controller.Submit(typed));
    ASSERT_TRUE(controller.Submit(other));
    // Before the first Update the jobs still wait, which shows that the pool is chosen on
    // submission.
    EXPECT_EQ(controller.GetPool(1)->PendingCount(), 1u);
    EXPECT_EQ(controller.GetPool(0)->PendingCount(), 1u);
    controller.Update();
    // A worker needs a moment to reach Run, so the test waits for the counters instead of reading
    // them once.
    EXPECT_TRUE(WaitFor([&] { return typed->m_runs.load() == 1 && other->m_runs.load() == 1; }));
    EXPECT_EQ(controller.GetPool(1)->RunningCount(), 1);
    EXPECT_EQ(controller.GetPool(0)->RunningCount(), 1);
    // The gate must open before the pumping below, or both jobs would hold out until its deadline.
    gate = true;
    ASSERT_TRUE(RunUntilIdle(controller));
}

TEST_F(JobTest, ConcurrencyBoundsTheRunningJobs)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(2), 0);
    std::atomic<bool> gate{false};
    std::vector<RefPtr<SumJob>> jobs;
    for (int i = 0; i < 5; ++i)
    {
        jobs.push_back(Sum(0, i));
        jobs.back()->m_gate = &gate;
        ASSERT_TRUE(controller.Submit(jobs.back()));
    }
    // Repeated passes must not start more jobs than the pool allows: with a limit of 2, three of
    // the five have to stay pending while the gate is shut.
    for (int i = 0; i < 5; ++i)
    {
        controller.Update();
    }
    WorkerPool* pool = controller.GetPool(0);
    EXPECT_TRUE(WaitFor([&] { return pool->RunningCount() == 2; }));
    EXPECT_EQ(pool->PendingCount(), 3u);
    gate = true;
    ASSERT_TRUE(RunUntilIdle(controller));
    for (auto& job : jobs)
    {
        // Each job ran exactly once, so none was lost in the queue or started twice.
        EXPECT_EQ(job->m_runs.load(), 1);
    }
}

TEST_F(JobTest, InlineJobsRunOnTheUpdatingThread)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(1), 0);
    RefPtr<SumJob> job = Sum(0, 1);
    job->SetRunInline(true);
    ASSERT_TRUE(controller.Submit(job));
    controller.Update();
    // No waiting is needed here, because the job runs inside Update and is done when it returns.
    EXPECT_EQ(job->m_runs.load(), 1);
    // The job wrote its thread id on this same thread, so reading it needs no lock.
    EXPECT_EQ(job->m_thread, std::this_thread::get_id());
    ASSERT_TRUE(RunUntilIdle(controller));
}

TEST_F(JobTest, StartedJobIsHeldUntilItFinishes)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(1), 0);
    std::atomic<bool> gate{false};
    {
        // The block ends the test's own reference, so afterwards only the controller and its pools
        // can keep the job alive.
        RefPtr<SumJob> job = Sum(0, 1);
        job->m_gate = &gate;
        ASSERT_TRUE(controller.Submit(job));
    }
    controller.Update(); // starts it: the pending queue lets go of it
    EXPECT_EQ(controller.PendingCount(), 0u);
    // The queue is empty and the test holds nothing, so this one living job is held by the pool
    // that runs it.
    EXPECT_EQ(g_jobsAlive.load(), 1);
    // Gives the worker time to sit at the gate, where it would touch freed memory if the job were
    // not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate = true; // the job now reads its own fields
    ASSERT_TRUE(RunUntilIdle(controller));
    EXPECT_EQ(g_jobsAlive.load(), 0) << "collected and freed";
}

TEST_F(JobTest, WaitForAllWaitsForRunningJobsAndDropsPendingOnes)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(2), 0);
    std::atomic<bool> gate{false};
    std::vector<RefPtr<SumJob>> jobs;
    for (int i = 0; i < 5; ++i)
    {
        jobs.push_back(Sum(0, i));
        jobs.back()->m_gate = &gate;
        ASSERT_TRUE(controller.Submit(jobs.back()));
    }
    controller.Update();
    // After a single Update both workers get a job, and the other three stay pending.
    ASSERT_TRUE(WaitFor([&] { return controller.GetPool(0)->RunningCount() == 2; }));
    // The test's thread is about to block in WaitForAll, so another thread has to open the gate.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate = true;
    });
    const auto start = Clock::now();
    controller.WaitForAll();
    // The opener may begin its 50 ms before the clock is read, so the bound is a little lower.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
    opener.join();
    int ran = 0;
    for (auto& job : jobs)
    {
        ran += job->m_runs.load();
    }
    // The two running jobs finish and the three pending ones are dropped, so exactly two of the
    // five have run.
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(controller.GetPool(0)->RunningCount(), 0);
    EXPECT_EQ(controller.PendingCount(), 0u);
    EXPECT_FALSE(controller.Update());

    // Stopped until restarted: a job submitted meanwhile waits.
    RefPtr<SumJob> later = Sum(0, 0);
    // A stopped controller still accepts jobs but does not start them. Restart lifts that, and the
    // queued job then runs without being submitted again.
    ASSERT_TRUE(controller.Submit(later));
    controller.Update();
    EXPECT_EQ(later->m_runs.load(), 0);
    controller.Restart();
    ASSERT_TRUE(RunUntilIdle(controller));
    EXPECT_EQ(later->m_runs.load(), 1);
}

TEST_F(JobTest, StopDropsPendingAndFinishedJobs)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(1), 0);
    RefPtr<SumJob> finished = Sum(0, 0);
    // Running inline makes the job finish within the first Update, so the finished count can be
    // read without waiting for a worker.
    finished->SetRunInline(true);
    ASSERT_TRUE(controller.Submit(finished));
    ASSERT_TRUE(controller.Submit(Sum(0, 0)));
    controller.Update(); // one start per pass: the inline job runs, the other waits
    // A finished job stays with its pool until it is collected, so Stop finds one job in each
    // state to drop.
    EXPECT_EQ(controller.GetPool(0)->FinishedCount(), 1u);
    EXPECT_EQ(controller.PendingCount(), 1u);
    controller.Stop();
    EXPECT_EQ(controller.PendingCount(), 0u);
    EXPECT_EQ(controller.GetPool(0)->FinishedCount(), 0u);
    // Nothing is running, so this has nothing to wait for.
    controller.WaitForAll();
    EXPECT_FALSE(controller.Update());
}
} // namespace
