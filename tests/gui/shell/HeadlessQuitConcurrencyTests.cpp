// The headless shell's quit asked from another thread (as a signal's watch asks it): the
// shell's own thread does the desktop's quit before the next tick, cutting the wait for
// that tick short on the real clock.
#include "tests/gui/support/ShellFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// The shell's font set-up starts a thread of pango's that fills fontconfig's caches;
// ThreadSanitizer cannot follow that library's own locking.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libfontconfig.so\nrace:libfontconfig.so\n";
}

namespace
{
using TestSupport::ShellFixture;

// Remembers how many quit requests had come when the first tick came.
class TickWatcher : public TestSupport::StandInController
{
public:
    void Tick() override
    {
        if (ticks == 0)
        {
            quitRequestsAtFirstTick = quitRequests;
        }
        StandInController::Tick();
    }
    int quitRequestsAtFirstTick = -1;
};

ui::HeadlessOptions RealClock()
{
    ui::HeadlessOptions options;
    options.fontConfig = HALVORNE_FONT_CONFIG;
    options.realTime = true;
    return options;
}

TEST_F(ShellFixture, AQuitFromAnotherThreadEndsAWaitOnTheRealClockWhenNoWorkerRuns)
{
    ui::HeadlessShell shell(RealClock());
    TestSupport::StandInController controller;
    controller.workerRunning = false;
    shell.SetClient(&controller);
    std::thread watch([&shell] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shell.RequestQuit();
    });
    const auto start = std::chrono::steady_clock::now();
    shell.Advance(600000);
    watch.join();
    // Bounded far above the few ticks a slow machine might let pass, far below the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(shell.Terminated());
    EXPECT_EQ(controller.quitRequests, 0);
    shell.SetClient(nullptr);
}

TEST_F(ShellFixture, AQuitFromAnotherThreadWhileTheWorkerRunsIsRequestedBeforeTheNextTick)
{
    ui::HeadlessShell shell(RealClock());
    TickWatcher controller;
    shell.SetClient(&controller);
    std::thread watch([&shell] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shell.RequestQuit();
    });
    shell.Advance(700);
    watch.join();
    // The run goes on until the worker stops: the ticks still come.
    EXPECT_FALSE(shell.Terminated());
    EXPECT_EQ(controller.quitRequests, 1);
    EXPECT_EQ(controller.quitRequestsAtFirstTick, 1);
    EXPECT_EQ(controller.ticks, 2);
    EXPECT_EQ(shell.Now(), 700u);
    shell.SetClient(nullptr);
}

TEST_F(ShellFixture, OnTheInjectedClockAnAskedQuitComesBeforeTheNextTick)
{
    ui::HeadlessOptions options;
    options.fontConfig = HALVORNE_FONT_CONFIG;
    ui::HeadlessShell shell(options);
    TickWatcher controller;
    shell.SetClient(&controller);
    shell.RequestQuit();
    shell.Advance(330);
    EXPECT_EQ(controller.quitRequestsAtFirstTick, 1);
    // Taken once.
    shell.Advance(330);
    EXPECT_EQ(controller.quitRequests, 1);
    controller.workerRunning = false;
    shell.RequestQuit();
    shell.Advance(1000);
    EXPECT_TRUE(shell.Terminated());
    EXPECT_EQ(controller.ticks, 2);
    shell.SetClient(nullptr);
}
} // namespace
