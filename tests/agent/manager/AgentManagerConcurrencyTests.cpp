// The manager under calls from several threads: posted calls all run on the handler
// thread, and listeners come and go while events run there.

#include "agent/manager/AgentManagerImpl.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/agent/support/RecordingListener.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Agent;
using AgentTest::AgentTree;
using AgentTest::PeerControl;

namespace
{
// Two kinds of load meet here: four threads each post 10 raw calls with a list refresh after each,
// while a fifth thread keeps adding and removing short-lived listeners. The test waits for 4 * 10
// = 40 callbacks.
TEST(AgentManagerConcurrencyTest, CallsPostedFromManyThreadsRunOnTheHandlerThreadWhileListenersComeAndGo)
{
    AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(PeerControl(port).Script("GET", "/raw", {R"({"status": 200, "body": "{}"})"}));
    auto manager = std::make_unique<AgentManagerImpl>(
        MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
    AgentTest::RecordingListener steady;
    manager->AddListener(&steady);
    manager->Start();

    constexpr int kThreads = 4;
    constexpr int kCalls = 10;
    std::atomic<int> done{0};
    std::atomic<int> offThread{0};
    std::atomic<bool> stopChurn{false};

    // Listeners made, registered, removed and destroyed while events are delivered.
    std::thread churn([&] {
        while (!stopChurn.load())
        {
            auto passing = std::make_unique<AgentTest::RecordingListener>();
            manager->AddListener(passing.get());
            // Asks for a new list so that events are on their way while this listener comes and
            // goes.
            manager->RefreshGameList();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The listener is read next and destroyed at the end of the round, so no delivery to
            // it may still be running once this returns.
            manager->RemoveListener(passing.get());
            for (const auto& call : passing->Calls())
            {
                if (call.thread != "Policy Handler Thread")
                {
                    ++offThread;
                }
            }
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
    {
        callers.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i)
            {
                manager->SendRawMessage("/raw", "", [&](int code) {
                    // A nonzero code counts as well, so a failed request breaks the test even when
                    // its callback ran on the right thread.
                    if (std::string(Halvorne::Thread::GetName()) != "Policy Handler Thread" || code != 0)
                    {
                        ++offThread;
                    }
                    // Raised last, so that once the waiter sees 40, any increment of offThread by
                    // these callbacks is visible too.
                    ++done;
                });
                manager->RefreshGameList();
            }
        });
    }
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    EXPECT_TRUE(TestSupport::WaitFor([&] { return done.load() == kThreads * kCalls; }));
    // The churn ends only after the wait for the posted calls, so listeners change during their
    // whole run. Joining it before offThread is read also takes in its own findings.
    stopChurn = true;
    churn.join();
    EXPECT_EQ(offThread.load(), 0);
    // The game list runs in the turn after the posted calls it may follow.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return steady.Has("OnGameList voidrunner"); }));
    // This listener was declared after the manager and would be destroyed before it, so it has to
    // be deregistered first.
    manager->RemoveListener(&steady);
    manager.reset();
}

// A context counting its calls; each call checks the context is still alive.
class CountingContext : public InstallContext
{
public:
    ~CountingContext() override { m_alive = false; }
    const std::string& GetUid() override { return m_uid; }
    const std::string& GetPatchUrl() override { return m_empty; }
    const std::string& GetProduct() override { return m_empty; }
    const std::string& GetLocale() override { return m_empty; }
    const std::string& GetRegion() override { return m_empty; }
    InstallType GetInstallType() override { return INSTALL_TYPE_TORRENT; }
    void OnInstallRequested() override {}
    void OnInstallFormRequest(const Scoped<InstallForm>&) override { Count(); }
    void OnInstallRequestPending() override { Count(); }
    void OnInstallStarted() override { Count(); }

    // Static, because the tally has to outlive the contexts, one of which is made and destroyed in
    // each round.
    static std::atomic<int> deadCalls;

private:
    void Count()
    {
        if (!m_alive)
        {
            ++deadCalls;
        }
    }
    // Must equal the uid the test's jobs pass, or their events would not reach this context.
    std::string m_uid = "wyndmoor";
    // The getters return references, so the empty answer needs storage that lives as long as the
    // context.
    std::string m_empty;
    std::atomic<bool> m_alive{true};
};
std::atomic<int> CountingContext::deadCalls{0};

TEST(AgentManagerConcurrencyTest, InstallContextsRemovedWhileTheHandlerThreadCallsThemAreNeverCalledAfterwards)
{
    AgentTree tree(false);
    auto manager = std::make_unique<AgentManagerImpl>(
        MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
    manager->SetPollingDisabled(true);
    manager->Start();
    std::atomic<bool> stop{false};
    // The jobs hold the manager itself, not the test's pointer to it, which the test
    // resets while the handler thread may still be running a job.
    AgentManagerImpl* const raw = manager.get();
    // Posts a job about every 200 microseconds while the main thread swaps contexts about every
    // 100, so that removals fall before, between and during the two calls of a job.
    std::thread events([&stop, raw] {
        while (!stop.load())
        {
            raw->PostJob([raw] {
                raw->OnInstallRequestPending("wyndmoor");
                raw->OnInstallStarted("wyndmoor");
            });
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        auto context = std::make_unique<CountingContext>();
        (void)manager->AddInstallContext(context.get());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // The context is destroyed on the next line, so this must not return while the handler
        // thread is inside one of its calls.
        manager->RemoveInstallContext(context.get());
        context.reset();
    }
    stop = true;
    // Joined before the manager is reset, because this thread posts through the raw pointer.
    events.join();
    manager.reset();
    EXPECT_EQ(CountingContext::deadCalls.load(), 0);
}

TEST(AgentManagerConcurrencyTest, StopEndsAHandlerThreadThatKeepsFailingToSend)
{
    AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    // With 401 as the answer to the game list read, the running thread keeps meeting failures.
    ASSERT_TRUE(PeerControl(port).Script("GET", "/game", {R"({"status": 401, "body": "{}"})"}));
    auto manager = std::make_unique<AgentManagerImpl>(
        MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
    AgentTest::RecordingListener listener;
    manager->AddListener(&listener);
    manager->Start();
    // Gives the thread time to fail and enter its back-off, so that Stop meets it there and not
    // before its first request.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    manager->RemoveListener(&listener);
    manager->Stop(); // joins: the back-off sees the stop at once
    manager.reset();
}
} // namespace
