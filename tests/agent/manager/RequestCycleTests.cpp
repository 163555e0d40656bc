// The request cycle against the Agent peer: a script of replies and one message give the
// expected result, requests and error reports.

#include "agent/manager/AgentManagerImpl.h"
#include "agent/messages/SimpleMessage.h"
#include "agent/messages/GameListMessage.h"
#include "agent/operations/GameMessage.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/agent/support/RecordingListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Agent;
using AgentTest::AgentTree;
using AgentTest::PeerControl;
using AgentTest::Quote;

namespace
{
std::string Reply(int status, const std::string& body, const std::string& extra = "")
{
    return "{\"status\": " + std::to_string(status) + ", \"body\": " + Quote(body) + extra + "}";
}

class RequestCycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = m_tree.Start();
        ASSERT_GT(m_port, 0);
        m_manager = std::make_unique<AgentManagerImpl>(
            MakeRef<AgentServer>(m_tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
        m_manager->AddListener(&m_listener);
    }
    void TearDown() override
    {
        m_manager->RemoveListener(&m_listener);
        m_manager.reset();
    }

    // Runs a simple request of path through the cycle; the result its callback got.
    int RunSimple(const std::string& path, const std::string& body = "")
    {
        int result = -1;
        m_manager->RunMessage(MakeRef<SimpleMessage>(path, body.empty() ? "GET" : "POST", body,
                                                     [&result](int code) { result = code; }));
        return result;
    }
    PeerControl Control() const { return PeerControl(m_port); }

    AgentTree m_tree;
    int m_port = 0;
    AgentTest::RecordingListener m_listener;
    std::unique_ptr<AgentManagerImpl> m_manager;
};

TEST_F(RequestCycleTest, RepliesGiveTheSimpleMessagesResult)
{
    struct Case
    {
        std::string reply;
        int result;
        std::vector<std::string> events;
    } cases[] = {
        {Reply(200, "{}"), 0, {}},
        {Reply(200, ""), 0, {}},
        {Reply(201, R"({"ok": true})"), 0, {}},
        {Reply(200, R"({"error": 2200, "error_details": {"file": "x"}})"), 2200, {"OnAgentError __system__ 2200 file=x"}},
        {Reply(200, R"({"error": 1})"), 1, {"OnAgentError __system__ 1"}},
        {Reply(200, R"({"error": 0})"), 0, {}},
        {Reply(200, R"({"error": 3004})"), 0, {}},
        {Reply(200, R"({"error": "2200"})"), 0, {}},
        {Reply(200, "not json"), 2400, {}},
        {Reply(404, "{}"), 2400, {}},
        {Reply(500, "{}"), 2400, {}},
        {Reply(403, "{}"), 2400, {}},
        {Reply(302, "{}", R"(, "location": "/elsewhere")"), 2400, {}},
        {Reply(405, "{}"), 2400, {"OnAgentError agent 2300"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(Control().Script("GET", "/cycle", {c.reply}));
        m_listener.Clear();
        EXPECT_EQ(RunSimple("/cycle"), c.result);
        EXPECT_EQ(m_listener.Texts(), c.events);
    }
}

TEST_F(RequestCycleTest, ABodyGoesOutAsAPost)
{
    ASSERT_TRUE(Control().Script("POST", "/cycle", {Reply(200, "{}")}));
    EXPECT_EQ(RunSimple("/cycle", R"({"opt_in_feedback":true})"), 0);
    const auto requests = Control().Requests("/cycle");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"opt_in_feedback":true})");
    EXPECT_EQ(requests[0].headers.at("Authorization"), AgentTest::kPeerToken);
}

TEST_F(RequestCycleTest, AGameMessageIsSentOnceMoreAfterARefusalThenTheAgentErrorIsRaised)
{
    Scoped<GameResource> resource = m_manager->GetOrCreateGameResource("wyndmoor");
    ASSERT_TRUE(Control().Script("GET", "/game/wyndmoor", {Reply(405, "{}")}));
    m_manager->RunMessage(MakeRef<GameMessage>(resource));
    EXPECT_EQ(Control().Requests("/game/wyndmoor").size(), 2u);
    EXPECT_EQ(m_listener.Texts(), std::vector<std::string>{"OnAgentError agent 2300"});
}

TEST_F(RequestCycleTest, AStormOfStaleAuthorizationsEndsTheRun)
{
    ASSERT_TRUE(Control().Script("GET", "/cycle", {Reply(401, "{}")}));
    EXPECT_EQ(RunSimple("/cycle"), 2400);
    EXPECT_EQ(Control().Requests("/cycle").size(), static_cast<std::size_t>(kMaxRetriedFailures + 1));
    EXPECT_TRUE(m_listener.Texts().empty()) << "one run of no use is no error yet";
}

TEST_F(RequestCycleTest, AStaleAuthorizationIsRefreshedAndTheRequestSentAgain)
{
    ASSERT_TRUE(Control().Script("GET", "/cycle", {Reply(401, "{}", R"(, "token": "fresh-token")"), Reply(200, "{}")}));
    EXPECT_EQ(RunSimple("/cycle"), 0);
    const auto requests = Control().Requests("/cycle");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers.at("Authorization"), "fresh-token");
    EXPECT_TRUE(m_listener.Texts().empty());
}

TEST_F(RequestCycleTest, FailedSendsToggleTheTransportUntilTheBoundThenEnd)
{
    // Two drops in a row still reach the reply on the third try.
    ASSERT_TRUE(Control().Script("GET", "/cycle",
                                 {R"({"status": 200, "drop": true})", R"({"status": 200, "drop": true})",
                                  Reply(200, "{}")}));
    EXPECT_EQ(RunSimple("/cycle"), 0);
    EXPECT_TRUE(m_listener.Texts().empty());
    const auto requests = Control().Requests("/cycle");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].transport, "http");
    EXPECT_EQ(requests[1].transport, "pipe") << "the failed send switched the transport";

    // Sends that keep failing end the run; the message goes again on its next turn.
    ASSERT_TRUE(Control().Script("GET", "/dropped", {R"({"status": 200, "drop": true})"}));
    EXPECT_EQ(RunSimple("/dropped"), 2400);
    EXPECT_TRUE(m_listener.Texts().empty());
}

// A request that changes something and may have reached the Agent is never sent again
// when its reply fails, over neither transport: the Agent may be doing it. It ends at once
// as one without a usable reply, for the message's subject. One that only reads is asked
// again, and a refusal (the Agent answered, so it did nothing) is no such failure.
TEST_F(RequestCycleTest, ARequestThatChangesSomethingIsSentOnceHoweverItsReplyFails)
{
    m_manager->SetRequestTimeLimit(3000);
    const struct
    {
        const char* name;
        std::string reply;
    } faults[] = {
        {"dropped", R"({"status": 200, "drop": true})"},
        {"held past the exchange's bound", R"({"delayMs": 8000, "body": "{}"})"},
    };
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.name);
        ASSERT_TRUE(Control().Script("POST", "/once", {fault.reply}));
        const std::size_t before = Control().Requests("/once").size();
        m_listener.Clear();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RunSimple("/once", R"({"start": true})"), 2400);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
        EXPECT_EQ(Control().Requests("/once").size(), before + 1) << "sent once";
        EXPECT_EQ(m_listener.Texts(), std::vector<std::string>{"OnAgentError agent 2400"});
    }
    // A read dropped twice is asked again and gets its reply.
    ASSERT_TRUE(Control().Script("GET", "/read",
                                 {R"({"status": 200, "drop": true})", R"({"status": 200, "drop": true})",
                                  Reply(200, "{}")}));
    EXPECT_EQ(RunSimple("/read"), 0);
    EXPECT_EQ(Control().Requests("/read").size(), 3u);
}

// A message that goes without a usable reply (a refused status, a body that is no JSON,
// failed sends, stale authorizations that a fresh one does not cure) only loses its run
// until the spell has lasted the bound; then the error is its subject's: the game a game
// message reads, no target of a game for the game list, the Agent for a simple request.
TEST_F(RequestCycleTest, ABadSpellEndsWithAnErrorForTheMessagesSubjectOnceItLastsTheBound)
{
    constexpr unsigned kLimitMs = 3000;
    m_manager->SetRequestTimeLimit(kLimitMs);
    const struct
    {
        const char* name;
        std::string reply;
    } faults[] = {
        {"server error", Reply(500, "{}")},
        {"forbidden", Reply(403, "{}")},
        {"not json", Reply(200, "not json")},
        {"dropped", R"({"status": 200, "drop": true})"},
        {"stale authorization", Reply(401, "{}")},
    };
    Scoped<GameResource> resource = m_manager->GetOrCreateGameResource("wyndmoor");
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.name);
        ASSERT_TRUE(Control().Script("GET", "/game/wyndmoor", {fault.reply}));
        Scoped<GameMessage> message = MakeRef<GameMessage>(resource);
        m_listener.Clear();
        m_manager->RunMessage(message);
        EXPECT_TRUE(m_listener.Texts().empty());
        EXPECT_TRUE(message->IsFinished());
        std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 100));
        message->Restart();
        m_manager->RunMessage(message);
        EXPECT_EQ(m_listener.Texts(), std::vector<std::string>{"OnAgentError wyndmoor 2400"});
    }

    ASSERT_TRUE(Control().Script("GET", "/game", {Reply(500, "{}")}));
    Scoped<GameListMessage> listMessage = MakeRef<GameListMessage>(*m_manager);
    m_listener.Clear();
    m_manager->RunMessage(listMessage);
    std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 100));
    listMessage->Restart();
    m_manager->RunMessage(listMessage);
    EXPECT_EQ(m_listener.Texts(), std::vector<std::string>{"OnAgentError __system__ 2400"});

    // One exchange that takes the whole bound is a spell of that length at once.
    ASSERT_TRUE(Control().Script("GET", "/held", {R"({"delayMs": 20000, "body": "{}"})"}));
    m_listener.Clear();
    EXPECT_EQ(RunSimple("/held"), 2400);
    EXPECT_EQ(m_listener.Texts(), std::vector<std::string>{"OnAgentError agent 2400"});
}

// Any usable reply ends the spell: a 404 between refused statuses, or a reply after a
// short run of them, and the count of them does not matter.
TEST_F(RequestCycleTest, AUsableReplyEndsTheSpellHoweverManyRefusalsCameBefore)
{
    const struct
    {
        const char* uid;
        std::vector<std::string> replies;
    } spells[] = {
        // Five refusals in a row, then a reply.
        {"emberfall",
         {Reply(500, "{}"), Reply(500, "{}"), Reply(502, "{}"), Reply(500, "{}"), Reply(503, "{}"), Reply(200, "{}")}},
        // Refusals between the game's absence.
        {"stonereach",
         {Reply(500, "{}"), Reply(404, "{}"), Reply(500, "{}"), Reply(404, "{}"), Reply(500, "{}"), Reply(404, "{}"),
          Reply(500, "{}"), Reply(404, "{}"), Reply(500, "{}"), Reply(404, "{}"), Reply(500, "{}")}},
    };
    for (const auto& spell : spells)
    {
        SCOPED_TRACE(spell.uid);
        Scoped<GameResource> resource = m_manager->GetOrCreateGameResource(spell.uid);
        ASSERT_TRUE(Control().Script("GET", resource->GetLink(), spell.replies));
        Scoped<GameMessage> message = MakeRef<GameMessage>(resource);
        m_listener.Clear();
        for (std::size_t run = 0; run < spell.replies.size(); ++run)
        {
            message->Restart();
            m_manager->RunMessage(message);
        }
        EXPECT_EQ(Control().Requests(resource->GetLink()).size(), spell.replies.size());
        for (const std::string& text : m_listener.Texts())
        {
            EXPECT_EQ(text.find("OnAgentError"), std::string::npos) << text;
        }
    }
}


TEST(RequestCycleLaunchTest, AnAgentThatCannotStartIsReportedAndTheMessageEnds)
{
    AgentTree tree(false);
    AgentManagerImpl manager(MakeRef<AgentServer>(tree.BasePath(), "enUS", "default", TRANSPORT_HTTP, ""));
    AgentTest::RecordingListener listener;
    manager.AddListener(&listener);
    int result = -1;
    manager.RunMessage(MakeRef<SimpleMessage>("/cycle", "GET", "", [&result](int code) { result = code; }));
    EXPECT_EQ(result, 2400);
    const auto calls = listener.Texts();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("OnAgentError agent ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find("filename="), std::string::npos) << calls[0];
    manager.RemoveListener(&listener);
}
// An Agent whose status reply is past the cap runs but gives nothing usable: that is the
// error for "agent", not a failed start.
TEST_F(RequestCycleTest, AnAgentWhoseStatusIsTooLargeGivesNoUsableAnswer)
{
    ASSERT_TRUE(Control().Script("GET", "/agent", {R"({"status": 200, "bodySize": 20000000})"}));
    EXPECT_EQ(RunSimple("/cycle"), 2400);
    const std::vector<std::string> calls = m_listener.Texts();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("OnAgentError agent 2400 filename=", 0), 0u) << calls[0];
}
} // namespace
