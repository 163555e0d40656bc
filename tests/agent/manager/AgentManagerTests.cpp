// The manager: its events and watched games on their own, and a run of its handler
// thread against the Agent peer's default script.

#include "agent/manager/AgentManagerImpl.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/agent/support/RecordingListener.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

using namespace Agent;
using AgentTest::AgentTree;
using AgentTest::PeerControl;
using AgentTest::RecordingListener;

namespace
{
// A manager whose Agent is never reached: its events run on the calling thread.
std::unique_ptr<AgentManagerImpl> MakeOffline(const AgentTree& tree)
{
    return std::make_unique<AgentManagerImpl>(
        MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
}

TEST(AgentManagerEventsTest, ListenersRegisteredTwiceHearTwiceAndAreRemovedTogether)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    manager->OnPlayable("wyndmoor"); // nobody listens: dropped
    RecordingListener first;
    RecordingListener second;
    manager->AddListener(&first);
    manager->AddListener(&second);
    manager->AddListener(&first);
    manager->OnPlayable("wyndmoor");
    EXPECT_EQ(first.Texts().size(), 2u);
    EXPECT_EQ(second.Texts().size(), 1u);
    manager->RemoveListener(&first);
    EXPECT_EQ(manager->GetListenerCount(), 1u);
    manager->OnPlayable("wyndmoor");
    EXPECT_EQ(first.Texts().size(), 2u);
    EXPECT_EQ(second.Texts().size(), 2u);
    manager->RemoveListener(&second);
}

TEST(AgentManagerEventsTest, UpdateCompleteIsRoutedByUid)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->OnUpdateComplete("voidrunner", "1234", true);
    manager->OnUpdateComplete("client", "1234", true);
    manager->OnUpdateComplete("wyndmoor", "1234", false);
    manager->OnUpdateComplete("Voidrunner", "1234", true);
    EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"OnAgentUpdateComplete voidrunner 1234",
                                                          "OnUpdateComplete wyndmoor old",
                                                          "OnUpdateComplete Voidrunner new"}));
    manager->RemoveListener(&listener);
}

TEST(AgentManagerEventsTest, WatchedGamesAreReadyWhenEveryListedGameReported)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->OnGameReady("emberfall"); // before the list: kept
    manager->OnGameList({"voidrunner", "client", "emberfall", "wyndmoor"});
    EXPECT_EQ(listener.Texts(), std::vector<std::string>{"OnGameList voidrunner client emberfall wyndmoor"});
    manager->OnGameReady("wyndmoor");
    EXPECT_TRUE(listener.Has("OnWatchedGamesReady"));
    listener.Clear();
    manager->OnGameList({"other"}); // only the first list counts
    manager->OnGameReady("other");
    EXPECT_EQ(listener.Texts(), std::vector<std::string>{"OnGameList other"});
    manager->RemoveListener(&listener);
}

TEST(AgentManagerEventsTest, AFirstListWithoutWatchableGamesIsReadyAtOnce)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->OnGameList({"voidrunner", "client"});
    EXPECT_EQ(listener.Texts(), (std::vector<std::string>{"OnGameList voidrunner client", "OnWatchedGamesReady"}));
    manager->RemoveListener(&listener);
}

TEST(AgentManagerEventsTest, ResourcesAreSharedByUidsDifferingInCase)
{
    AgentTree tree(false);
    auto manager = MakeOffline(tree);
    manager->SetPollingDisabled(true);
    Scoped<GameResource> resource = manager->GetOrCreateGameResource("Wyndmoor");
    EXPECT_EQ(manager->GetOrCreateGameResource("WYNDMOOR"), resource);
    EXPECT_EQ(manager->FindGameResource("wyndmoor"), resource);
    EXPECT_FALSE(manager->FindGameResource("emberfall"));
}

TEST(AgentManagerRunTest, AStartedManagerOptsInReadsTheGameListAndSaysGoodbyeAtStop)
{
    AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    const PeerControl control(port);
    auto manager = std::make_unique<AgentManagerImpl>(
        MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP_THEN_PIPE, ""));
    RecordingListener listener;
    manager->AddListener(&listener);
    manager->Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return listener.Has("OnWatchedGamesReady"); }));
    EXPECT_TRUE(manager->IsBetaOptInDone());
    EXPECT_TRUE(listener.Has("OnGameList voidrunner"));
    for (const RecordingListener::Call& call : listener.Calls())
    {
        EXPECT_EQ(call.thread, "Policy Handler Thread") << call.text;
    }
    const auto requests = control.Requests();
    ASSERT_GE(requests.size(), 2u);
    // The opt-in is the handler thread's first job (after the connect's status read).
    bool sawOptIn = false;
    for (const AgentTest::PeerRequest& request : requests)
    {
        if (request.method == "POST" && request.path == "/agent")
        {
            EXPECT_EQ(request.body, R"({"opt_in_feedback":true})");
            sawOptIn = true;
            break;
        }
        EXPECT_EQ(request.path, "/agent") << "nothing before the opt-in but the status";
    }
    EXPECT_TRUE(sawOptIn);

    // A raw request made elsewhere runs on the handler thread and calls back there.
    std::atomic<int> result{-1};
    std::string thread;
    manager->SendRawMessage("/createshortcut", R"({"uid":"voidrunner","title":"x"})", [&](int code) {
        thread = Halvorne::Thread::GetName();
        result = code;
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(thread, "Policy Handler Thread");

    manager->RemoveListener(&listener);
    manager->Stop();
    // The farewell DELETE of "/agent" ends the peer.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return !AgentTest::HttpCall(port, "GET", "/agent").ok; }));
}

TEST(AgentManagerRunTest, AManagerNeverStartedSendsNothingButTheGoodbyeWhenConnected)
{
    AgentTree tree;
    const int port = tree.Start();
    ASSERT_GT(port, 0);
    const PeerControl control(port);
    {
        AgentManagerImpl manager(MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
    }
    EXPECT_TRUE(control.Requests().empty()) << "never connected, so no goodbye either";
}
} // namespace
