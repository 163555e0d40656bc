/*
 * Runs many small jobs on real worker threads and checks that no result is lost and that jobs are
 * freed afterwards. Jobs reach a JobController either through a JobGraph, which links outputs to
 * input slots, or by direct Submit, and repeated Update calls drive the work. One group of tests
 * lets several threads submit while another updates. The others call WaitForAll from a second
 * thread and measure that the waiting thread sleeps instead of polling.
 */
#include "core/thread/Job.h"
#include "core/thread/JobController.h"
#include "core/thread/JobGraph.h"

#include "tests/support/ThreadSwitches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Jobs;

namespace
{
using Clock = std::chrono::steady_clock;

class IntData : public JobData
{
public:
    explicit IntData(long value) : m_value(value) {}
    long m_value;
};

// Goes up in the SumJob constructor and down in its destructor, so it may be compared with 0 only
// after every owner has let go.
std::atomic<int> g_alive{0};

class SumJob : public Job
{
public:
    SumJob(int inputs, long add, int type) : Job(inputs), m_add(add), m_type(type) { g_alive.fetch_add(1); }
    ~SumJob() override { g_alive.fetch_sub(1); }

    bool Run() override
    {
        long sum = m_add;
        for (int slot = 0; slot < GetInputCount(); ++slot)
        {
            // The cast is unchecked, so each source must deliver an IntData. That holds here
            // because the jobs feeding these slots are SumJobs whose Run succeeds.
            sum += static_cast<IntData*>(GetInput(slot))->m_value;
        }
        // The temporary reference ends with this statement; the data lives on through the
        // reference the job keeps.
        SetOutput(Lock::MakeRef<IntData>(sum).Get());
        // Giving up the processor here mixes the order in which the threads proceed.
        std::this_thread::yield();
        return true;
    }
    int GetType() const override { return m_type; }

    // The sums in these tests are not negative, so -1 can only mean that there is no output.
    long Result() const { return GetOutput() ? static_cast<IntData*>(GetOutput())->m_value : -1; }

private:
    long m_add;
    int m_type;
};

// Update returns true while work remains. The deadline turns a stuck job into a failed test
// instead of an endless loop.
bool RunUntilIdle(JobController& controller)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (controller.Update())
    {
        if (Clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A binary tree of sums over the leaves 1..leaves: the root's result is their sum.
RefPtr<SumJob> BuildTree(JobGraph& graph, int leaves, int types)
{
    // Holds the graph indexes of the jobs that still need a parent.
    std::vector<int> level;
    for (int leaf = 1; leaf <= leaves; ++leaf)
    {
        level.push_back(graph.AddJob(Lock::MakeRef<SumJob>(0, leaf, leaf % types)));
    }
    // Each round pairs neighbours under a join, so 64 leaves shrink to 32, 16, 8, 4, 2 and 1. That
    // makes 63 joins.
    while (level.size() > 1)
    {
        std::vector<int> next;
        for (std::size_t i = 0; i + 1 < level.size(); i += 2)
        {
            const int join = graph.AddJob(Lock::MakeRef<SumJob>(2, 0, static_cast<int>(i) % types));
            EXPECT_TRUE(graph.Connect(level[i], join, 0));
            EXPECT_TRUE(graph.Connect(level[i + 1], join, 1));
            next.push_back(join);
        }
        // An unpaired last job moves up unchanged: five entries become two joins and the leftover.
        if (level.size() % 2)
        {
            next.push_back(level.back());
        }
        level.swap(next);
    }
    // At least one leaf is required, or there would be no entry to read here.
    return RefPtr<SumJob>(static_cast<SumJob*>(graph.GetJob(level[0]).Get()));
}

TEST(JobConcurrency, FanInTreesOverSeveralPools)
{
    {
        // The inner block ends the lives of the controller, the graphs and the roots before the
        // count of living jobs is read.
        JobController controller;
        ASSERT_EQ(controller.AddWorkerPool(4), 0);
        ASSERT_EQ(controller.AddWorkerPool(2), 1);
        // The odd leaves have type 1 and go to pool 1, while the joins they feed run in pool 0, so
        // results have to cross between pools.
        controller.SetPoolForType(1, 1);
        constexpr int kLeaves = 64;
        std::vector<JobGraph> graphs(4);
        std::vector<RefPtr<SumJob>> roots;
        for (JobGraph& graph : graphs)
        {
            roots.push_back(BuildTree(graph, kLeaves, 2));
            ASSERT_TRUE(graph.Validate());
            ASSERT_TRUE(graph.Submit(controller));
        }
        ASSERT_TRUE(RunUntilIdle(controller));
        for (const auto& root : roots)
        {
            // For 64 leaves this is 64 * 65 / 2 = 2080. A lost or doubled input would change it.
            EXPECT_EQ(root->Result(), kLeaves * (kLeaves + 1) / 2);
        }
    }
    EXPECT_EQ(g_alive.load(), 0);
}

TEST(JobConcurrency, SubmittersRaceTheUpdatingThread)
{
    {
        JobController controller;
        ASSERT_EQ(controller.AddWorkerPool(3), 0);
        constexpr int kSubmitters = 4;
        constexpr int kJobs = 50;
        // Sized in advance, with one inner vector for each submitter, so the threads can append
        // without a lock.
        std::vector<std::vector<RefPtr<SumJob>>> jobs(kSubmitters);
        std::atomic<int> submittersDone{0};
        // Four submitters and the pump meet here, so submitting and updating begin together.
        std::latch start(kSubmitters + 1);
        std::thread pump([&] {
            start.arrive_and_wait();
            // While submitters are busy the pump goes on whatever Update says, since an idle
            // moment does not mean the end. After that, the result of Update decides.
            while (submittersDone.load() < kSubmitters || controller.Update())
            {
                controller.Update();
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> submitters;
        for (int s = 0; s < kSubmitters; ++s)
        {
            submitters.emplace_back([&, s] {
                start.arrive_and_wait();
                for (int i = 0; i < kJobs; ++i)
                {
                    auto job = Lock::MakeRef<SumJob>(0, i, 0);
                    jobs[s].push_back(job);
                    EXPECT_TRUE(controller.Submit(job));
                }
                // Counted only after the last Submit, so the pump cannot leave while a job is
                // still to come.
                submittersDone.fetch_add(1);
            });
        }
        for (auto& submitter : submitters)
        {
            submitter.join();
        }
        // The pump must finish first: WaitForAll drops jobs that have not started, and their
        // results would be missing below.
        pump.join();
        controller.WaitForAll();
        for (int s = 0; s < kSubmitters; ++s)
        {
            for (int i = 0; i < kJobs; ++i)
            {
                EXPECT_EQ(jobs[s][static_cast<std::size_t>(i)]->Result(), i);
            }
        }
    }
    EXPECT_EQ(g_alive.load(), 0);
}

// Three updates need not start all 40 jobs. WaitForAll drops those still pending, so the test
// checks that nothing is left and not the results.
TEST(JobConcurrency, WaitForAllFromAnotherThreadWhileJobsRun)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(4), 0);
    std::vector<RefPtr<SumJob>> jobs;
    for (int i = 0; i < 40; ++i)
    {
        jobs.push_back(Lock::MakeRef<SumJob>(0, i, 0));
        ASSERT_TRUE(controller.Submit(jobs.back()));
    }
    for (int i = 0; i < 3; ++i)
    {
        controller.Update();
    }
    std::thread waiter([&] { controller.WaitForAll(); });
    waiter.join();
    EXPECT_EQ(controller.GetPool(0)->RunningCount(), 0);
    EXPECT_EQ(controller.PendingCount(), 0u);
}

// A job that runs for a second (a timed wait nobody ends).
class HeldJob : public Job
{
public:
    HeldJob() : Job(0) {}
    bool Run() override
    {
        (void)Lock::Event::TimedWait(1000, &m_release);
        // Set after the wait, so true means that Run got to its end and not merely that it began.
        m_ran = true;
        return true;
    }
    int GetType() const override { return 0; }
    Lock::Event m_release;
    std::atomic<bool> m_ran{false};
};

TEST(JobConcurrency, WaitForAllSleepsUntilTheLastRunningJobFinishes)
{
    JobController controller;
    ASSERT_EQ(controller.AddWorkerPool(2), 0);
    // This pool gets no job; waiting must also cope with a pool that has nothing to finish.
    ASSERT_EQ(controller.AddWorkerPool(1), 1);
    auto held = Lock::MakeRef<HeldJob>();
    ASSERT_TRUE(controller.Submit(held));
    controller.Update();
    ASSERT_EQ(controller.GetPool(0)->StartedCount(), 1);
    const auto start = Clock::now();
    // A waiter that polls would give up the processor again and again during the second, so a
    // small count shows that it slept.
    const long before = TestSupport::VoluntarySwitches();
    controller.WaitForAll();
    const long switches = TestSupport::VoluntarySwitches() - before;
    EXPECT_TRUE(held->m_ran.load()) << "WaitForAll returned while the job ran";
    // The job started shortly before the clock was read, so 900 ms leaves room below its full
    // second.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_LT(switches, 10) << "the waiter woke " << switches << " times";
    std::printf("WaitForAll: %ld wake-ups while a job ran for a second\n", switches);
}
} // namespace
