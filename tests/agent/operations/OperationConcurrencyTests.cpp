// Operations on the manager's handler thread while other threads cancel them and read the
// game's data and the operation's state: a cancel racing the install's completion ends
// the install exactly once, and nothing is read half-written.

#include "agent/operations/InstallOperation.h"

#include "tests/agent/support/OperationScenario.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Agent;
using namespace AgentTest;

namespace
{
std::size_t Count(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST(OperationConcurrencyTest, ACancelRacingTheInstallsCompletionEndsItOnce)
{
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(round);
        AgentTest::FakePolicyClock clock;
        AgentTest::AgentTree tree;
        const int port = tree.Start();
        ASSERT_GT(port, 0);
        const AgentTest::PeerControl control(port);
        ASSERT_TRUE(control.Script("POST", "/install", {Reply(200, R"({"response_uri": "/install/job"})")}));
        ASSERT_TRUE(control.Script("GET", "/install/job",
                                   {Reply(200, R"({"state": 1002, "progress": 0.5})"),
                                    Reply(200, R"({"state": 1200, "progress": 1.0, "playable": true})")}));
        AgentTest::RecordingManager manager(
            MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
        manager.SetPollingDisabled(true);
        manager.Start();
        manager.InstallGame(kUid, "http://patch.example/vr", "vr", "enUS", "", INSTALL_TYPE_TORRENT);

        // Time passes for the handler thread only when the test moves the clock.
        auto advance = [&] {
            clock.Advance(50000);
            manager.GetPolicyHandler()->Wake();
        };
        ASSERT_TRUE(TestSupport::WaitFor([&] {
            advance();
            return manager.HasEvent("OnOperationStatus voidrunner 1 1");
        }));
        Scoped<GameResource> resource = manager.FindGameResource(kUid);
        ASSERT_TRUE(resource);
        Scoped<Operation> install = resource->FindOperation(AGENTOP_INSTALL);
        ASSERT_TRUE(install);

        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load())
            {
                (void)install->IsRunning();
                (void)resource->IsInstalled();
                resource->WithGameData([](const GameData& data) {
                    (void)data.GetServerData()->playable;
                    (void)data.GetLocalRequest()->gameFolder.size();
                });
            }
        });
        std::thread canceller([&] {
            if (round % 2 == 0)
            {
                manager.CancelInstall(kUid);
            }
            else
            {
                manager.PauseInstall(kUid);
            }
        });
        canceller.join();
        // A request queued behind the cancel: once it answered, the cancel ran, and the
        // DELETE it may have made due goes out in the same turn.
        std::atomic<bool> behind{false};
        manager.SendRawMessage("/createshortcut", "", [&behind](int) { behind.store(true); });
        const bool ended = TestSupport::WaitFor([&] {
            advance();
            return behind.load() && install->GetState() == OPSTATE_DONE;
        });
        done.store(true);
        reader.join();
        EXPECT_TRUE(ended);
        std::size_t deletes = 0;
        for (const AgentTest::PeerRequest& request : control.Requests("/install/job"))
        {
            deletes += request.method == "DELETE" ? 1 : 0;
        }
        manager.Stop();
        EXPECT_EQ(install->GetState(), OPSTATE_DONE);

        const std::vector<std::string> events = manager.TakeEvents();
        // Either the completion or the cancel ended it, never both.
        EXPECT_EQ(Count(events, "OnUpdateComplete voidrunner 0 new") + deletes, 1u);
        EXPECT_LE(Count(events, "OnTransferStarted voidrunner new"), 1u);
    }
}

TEST(OperationConcurrencyTest, AnotherThreadMakesAVersionCheckDueAndWaitsForItsResult)
{
    AgentTest::FakePolicyClock clock;
    AgentTest::AgentTree tree;
    ASSERT_GT(tree.Start(), 0);
    AgentTest::RecordingManager manager(MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
    manager.SetPollingDisabled(true);
    Scoped<GameResource> resource = manager.GetOrCreateGameResource(kUid);
    {
        Halvorne::Lock::ScopedLock lock(resource->GetGameData()->GetLock());
        resource->GetGameData()->GetServerData()->installed = true;
        resource->GetGameData()->GetServerData()->updateMethod = UPDATE_METHOD_KLVS;
    }
    manager.Start();
    // As the bootstrapper does: the check is found or made here and made due, then
    // its state is watched and the game's data read while the handler thread runs it.
    Scoped<Operation> check = resource->GetOrCreateOperation(AGENTOP_VERSION);
    check->RunPolicyNow();
    std::string localVersion;
    const bool finished = TestSupport::WaitFor([&] {
        clock.Advance(50000);
        manager.GetPolicyHandler()->Wake();
        resource->WithGameData([&](const GameData& data) { localVersion = data.GetServerData()->localVersion; });
        return check->GetState() == OPSTATE_DONE;
    });
    EXPECT_TRUE(finished);
    resource->WithGameData([&](const GameData& data) { localVersion = data.GetServerData()->localVersion; });
    // The check's state turns done before its message reports the change, on the
    // handler thread: the event may come a moment later.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return manager.HasEvent("OnGameDataChanged voidrunner"); }));
    manager.Stop();
    EXPECT_EQ(localVersion, "1.0.0.1");
}
} // namespace
