// A game's life through the manager's public calls on its running handler thread, against
// the Agent peer's default script: registered, installed with its form and progress,
// launched, uninstalled, and the Agent's own update. The policy clock moves only when the
// test moves it, so the polls take no real time.

#include "tests/agent/support/OperationScenario.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace Agent;
using namespace AgentTest;

namespace
{
class OperationFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = m_tree.Start();
        // A failed assertion here leaves SetUp before the manager exists. The test body is then
        // not run, and TearDown resets a null pointer, which does nothing.
        ASSERT_GT(m_port, 0);
        m_manager = std::make_unique<AgentTest::RecordingManager>(
            MakeRef<AgentServer>(m_tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
        m_manager->SetPollingDisabled(true);
        m_manager->Start();
    }
    // The manager goes first, while the clock and the tree it works with are still there. Anything
    // added to the fixture that the manager uses has to outlive this reset.
    void TearDown() override { m_manager.reset(); }

    // Moves the clock until the event was raised; the events up to it are kept.
    bool WaitForEvent(const std::string& text)
    {
        // The condition is tried again and again, and each try moves the clock before it wakes the
        // handler thread: woken first, the thread could look at the old time and go back to
        // waiting. The clock moves at least once even if the event is already there.
        return TestSupport::WaitFor([&] {
            m_clock.Advance(100000);
            m_manager->GetPolicyHandler()->Wake();
            return m_manager->HasEvent(text);
        });
    }
    // The requests of these paths, as "METHOD path body".
    Texts Requests(const std::vector<std::string>& paths) const
    {
        // The peer keeps its list of requests when asked, so a later call with the same path
        // returns the earlier requests again, in the order they arrived.
        Texts texts;
        for (const AgentTest::PeerRequest& request : AgentTest::PeerControl(m_port).Requests())
        {
            // Paths are compared whole: "/install" does not find "/install/voidrunner", so a test
            // names both.
            if (std::find(paths.begin(), paths.end(), request.path) != paths.end())
            {
                // The body and the space before it are left out when it is empty, as in "DELETE
                // /game/voidrunner".
                texts.push_back(request.method + " " + request.path + (request.body.empty() ? "" : " " + request.body));
            }
        }
        return texts;
    }

    // The manager is declared last, so it would also be destroyed first without TearDown. Keep
    // that order.
    AgentTest::FakePolicyClock m_clock;
    AgentTest::AgentTree m_tree;
    int m_port = 0;
    std::unique_ptr<AgentTest::RecordingManager> m_manager;
};

// One game goes through all the steps, and each step needs the state the one before it left.
// TakeEvents empties the list, so the install's list starts after the registration's last event.
TEST_F(OperationFlowTest, AGameIsRegisteredInstalledLaunchedAndUninstalled)
{
    // The uid "old" is not sent: the body carries the game's own uid in its place, while the key
    // "instuctions_patch_url" goes through as it is spelled.
    m_manager->RegisterGameWithData(kUid, R"({"instuctions_patch_url": "http://patch.example/vr", "uid": "old"})");
    ASSERT_TRUE(WaitForEvent("OnOperationStatus voidrunner 10 0"));
    EXPECT_EQ(m_manager->TakeEvents(),
              (Texts{"OnOperationStatus voidrunner 10 1", "OnOperationStatusCode voidrunner 1008",
                     "OnOperationStatus voidrunner 10 1", "OnOperationStatus voidrunner 10 0"}));
    EXPECT_EQ(Requests({"/register"}),
              Texts{R"(POST /register {"instuctions_patch_url":"http://patch.example/vr","uid":"voidrunner"})"});

    // The install type and the language come back in the dataset as "disk" and "enUS". The "EU"
    // argument does not show in the request.
    m_manager->InstallGame(kUid, "http://patch.example/vr", "vr", "enUS", "EU", INSTALL_TYPE_DISK);
    ASSERT_TRUE(WaitForEvent("OnInstallFormRequest voidrunner /tmp/Games/Voidrunner"));
    // The install sends its second request only with these answers: gameFolder becomes "game_dir",
    // eulaAccepted "eula" and codrelText "codrel_path". The install type is not repeated there.
    Scoped<LocalRequestInfo> answers = MakeRef<LocalRequestInfo>();
    answers->gameFolder = "/tmp/Games/Voidrunner";
    answers->eulaAccepted = true;
    answers->installType = INSTALL_TYPE_DISK;
    answers->codrelText = "/media/disc";
    m_manager->SetLocalRequestInfo(kUid, answers);
    ASSERT_TRUE(WaitForEvent("OnUpdateComplete voidrunner 0 new"));
    // A progress event gives the game, the operation, the state and the share done: "voidrunner 1
    // 1002 0.5" is the install in state 1002, half done.
    EXPECT_EQ(m_manager->TakeEvents(),
              (Texts{"OnInstallFormRequest voidrunner /tmp/Games/Voidrunner",
                     "OnInstallFormRequest voidrunner /tmp/Games/Voidrunner", "OnInstallStarted voidrunner",
                     "OnOperationProgress voidrunner 1 1001 0", "OnOperationStatus voidrunner 1 1",
                     "OnTransferStarted voidrunner new", "OnOperationProgress voidrunner 1 1002 0",
                     "OnOperationProgress voidrunner 1 1002 0.5", "OnOperationProgress voidrunner 1 1200 1",
                     "OnGameDataChanged voidrunner", "OnPlayable voidrunner", "OnUpdateComplete voidrunner 0 new",
                     "OnOperationStatus voidrunner 1 0"}));
    EXPECT_EQ(Requests({"/install", "/install/voidrunner"}),
              (Texts{R"(POST /install {"uid":"voidrunner","instructions_patch_url":"http://patch.example/vr",)"
                     R"("instructions_product":"vr","instructions_dataset":["disk","mac","voidrunner","enUS"]})",
                     R"(POST /install/voidrunner {"game_dir":"/tmp/Games/Voidrunner","eula":true,"codrel_path":"/media/disc"})",
                     "GET /install/voidrunner", "GET /install/voidrunner", "GET /install/voidrunner",
                     "GET /install/voidrunner"}));

    m_manager->LaunchGameWithArguments(kUid, "/Apps/Voidrunner.app", {"-windowed"});
    ASSERT_TRUE(WaitForEvent("OnOperationStatus voidrunner 3 1"));
    EXPECT_EQ(Requests({"/gamesession"}),
              Texts{R"(POST /gamesession {"uid":"voidrunner","launch_arguments":["-windowed"],)"
                    R"("binary_type":"/Apps/Voidrunner.app"})"});

    m_manager->Uninstall(kUid);
    ASSERT_TRUE(WaitForEvent("OnUninstallComplete voidrunner"));
    EXPECT_EQ(Requests({"/game/voidrunner", "/uninstall/voidrunner"}),
              (Texts{"DELETE /game/voidrunner", "GET /uninstall/voidrunner"}));
    // The game's resource is still found after the uninstall; only its installed flag has gone.
    EXPECT_FALSE(m_manager->FindGameResource(kUid)->IsInstalled());
}

TEST_F(OperationFlowTest, TheAgentUpdatesItselfOnRequest)
{
    m_manager->UpdateAgent();
    ASSERT_TRUE(WaitForEvent("OnUpdateComplete halvorne_update_agent 0 new"));
    EXPECT_EQ(m_manager->TakeEvents(), (Texts{"OnOperationProgress halvorne_update_agent 1 1004 0",
                                              "OnUpdateComplete halvorne_update_agent 0 new"}));
    // Made due again: a finished update sends nothing more. Two requests queued one after
    // the other mark the turns: the second answers after the update's policy ran.
    const std::size_t before = AgentTest::PeerControl(m_port).Requests().size();
    m_manager->UpdateAgent();
    for (int mark = 0; mark < 2; ++mark)
    {
        // Waiting for each answer before the next request is queued keeps the two marks in
        // separate turns. The clock stands still here, as these requests need no time to pass.
        std::atomic<bool> answered{false};
        m_manager->SendRawMessage("/createshortcut", "", [&answered](int) { answered.store(true); });
        ASSERT_TRUE(TestSupport::WaitFor([&] { return answered.load(); }));
    }
    const std::vector<AgentTest::PeerRequest> requests = AgentTest::PeerControl(m_port).Requests();
    // Only the two marks may have been added. A further request from the update would make the
    // size before + 3.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].path, "/createshortcut");
    EXPECT_EQ(requests[before + 1].path, "/createshortcut");
    EXPECT_EQ(m_manager->TakeEvents(), Texts{});
}
} // namespace
