#include "tests/bootstrap/statemachine/BootstrapTestSupport.h"

#include "bootstrap/agentmanager/AgentOperationWait.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Bootstrapper
{
namespace
{
using BootstrapTest::TestRun;

// The GUI thread's operations while the "Bootstrapper" thread waits in its main loop:
// every flag and the launch option cross threads safely, and the quit flag wakes the
// sleeping loop.
TEST(BootstrapConcurrencyTests, GuiOperationsWhileTheWorkerWaits)
{
    TestRun run;
    run.options.selectlang = true;
    Bootstrap& bootstrap = run.Make();
    ASSERT_TRUE(bootstrap.Start());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return bootstrap.GetCurrentState() == STATE_SELECT_LANGUAGE; }));
    std::vector<std::thread> gui;
    for (int t = 0; t < 3; ++t)
    {
        gui.emplace_back([&bootstrap, t] {
            for (int i = 0; i < 200; ++i)
            {
                bootstrap.SetLaunchOption("option-" + std::to_string(t) + "-" + std::to_string(i));
                bootstrap.SetEulaAccepted(i % 2 == 0);
                bootstrap.SetLaunchNow(i % 3 == 0);
                bootstrap.RequestUpdateAgain();
                bootstrap.FinishUpdateConfiguration();
                bootstrap.SetInstallLocation("/x");
                bootstrap.SetCreateShortcuts(true);
                bootstrap.FinishInstallConfiguration();
                (void)bootstrap.IsRunning();
                (void)bootstrap.GetCurrentState();
            }
        });
    }
    for (std::thread& thread : gui)
    {
        thread.join();
    }
    EXPECT_FALSE(run.gui.Flags().finished.load());
    bootstrap.Quit();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return run.gui.Flags().finished.load(); }));
    EXPECT_TRUE(bootstrap.Stop());
}

// Stop is asked again and again from another thread while the worker runs to its end.
TEST(BootstrapConcurrencyTests, StopWhileTheRunEnds)
{
    TestRun run;
    run.options.error = 41;
    Bootstrap& bootstrap = run.Make();
    ASSERT_TRUE(bootstrap.Start());
    std::thread gui([&bootstrap] {
        while (!bootstrap.Stop())
        {
            std::this_thread::yield();
        }
    });
    gui.join();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return run.gui.Flags().finished.load(); }));
    bootstrap.Join();
    EXPECT_FALSE(bootstrap.IsRunning());
}

// The handler thread reports into a wait record while the "Bootstrapper" thread waits
// on it and reads copies.
TEST(BootstrapConcurrencyTests, WaitRecordAcrossThreads)
{
    AgentOperationWait wait;
    constexpr int kReports = 500;
    std::thread handler([&wait] {
        for (int i = 1; i <= kReports; ++i)
        {
            wait.Update([i](AgentWaitState& state) {
                state.status = i;
                state.errorDetails["n"] = std::to_string(i);
                state.completed = i == kReports;
            });
        }
    });
    int last = 0;
    while (!wait.Get().completed)
    {
        if (wait.Wait(100))
        {
            const AgentWaitState state = wait.Get();
            EXPECT_GE(state.status, last);
            last = state.status;
            if (state.status != 0)
            {
                EXPECT_EQ(state.errorDetails.at("n"), std::to_string(state.status));
            }
        }
    }
    handler.join();
    EXPECT_EQ(wait.Get().status, kReports);
    wait.Reset();
    EXPECT_EQ(wait.Get().status, 0);
}
} // namespace
} // namespace Bootstrapper
