// The version check against the Agent peer: polled until the Agent says it is done,
// repeated hourly, sent only for an installed game of known update method, and the
// Agent's errors, one of which ends it silently.

#include "agent/operations/VersionOperation.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
TEST(VersionOperationTest, ACheckIsPolledUntilDoneAndRepeatedHourly)
{
    OperationScenario s;
    s.MarkInstalled(kUid);
    s.Watch(GameData::MakeKey(kUid));
    Scoped<VersionOperation> version = s.Operation<VersionOperation>(kUid, AGENTOP_VERSION);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /version {"uid":"voidrunner"})"});
    EXPECT_EQ(s.TakeEvents(), Texts{}) << "the first reply reports nothing";
    EXPECT_EQ(version->GetState(), OPSTATE_POLL);

    EXPECT_EQ(s.After(199), 0);
    EXPECT_EQ(s.After(1), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{"GET /version/voidrunner"});
    // The peer's local version differs from the one held: the game is read again.
    EXPECT_EQ(s.TakeEvents(), Texts{"OnGameDataChanged voidrunner"});
    EXPECT_TRUE(s.TakeDue(GameData::MakeKey(kUid)));
    EXPECT_EQ(version->GetState(), OPSTATE_DONE);
    EXPECT_EQ(s.Resource(kUid)->GetGameData()->GetServerData()->localVersion, "1.0.0.1");

    EXPECT_EQ(s.After(VersionOperation::kRepeatIntervalMs - 1), 0);
    EXPECT_EQ(s.After(1), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /version {"uid":"voidrunner"})"});
    EXPECT_EQ(s.After(200), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{}) << "the same answer again";
    EXPECT_FALSE(s.TakeDue(GameData::MakeKey(kUid)));

    // Start restarts a finished check at once.
    version->Start();
    EXPECT_EQ(version->GetState(), OPSTATE_START);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests().size(), 2u);
}

// A check whose post got no answer after it may have reached the Agent is not started
// again by a caller (as the launch starts one); its hourly turn sends it anew, and once
// answered it may be started again.
TEST(VersionOperationTest, ACheckWithoutAnAnswerIsNotStartedAgain)
{
    OperationScenario s;
    s.MarkInstalled(kUid);
    ASSERT_TRUE(s.Control().Script("POST", "/version", {R"({"drop": true})", R"({"default": true})"}));
    Scoped<VersionOperation> version = s.Operation<VersionOperation>(kUid, AGENTOP_VERSION);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnAgentError voidrunner 2400"});
    EXPECT_EQ(version->GetState(), OPSTATE_DONE);
    version->Start();
    EXPECT_EQ(s.After(1000), 0);
    EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /version {"uid":"voidrunner"})"}) << "sent once";

    EXPECT_EQ(s.After(VersionOperation::kRepeatIntervalMs), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /version {"uid":"voidrunner"})"}) << "its hourly turn";
    EXPECT_EQ(s.After(200), 1);
    EXPECT_EQ(version->GetState(), OPSTATE_DONE);
    version->Start();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests().size(), 2u) << "answered, it is started again";
}

TEST(VersionOperationTest, PollRepliesAndErrors)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> polls;
        Texts events; // of the first run and two polls
        int state;
        bool reread;
        std::size_t requests;
    } cases[] = {
        {"still working", {Reply(200, R"({"state": 1002})")}, {}, OPSTATE_POLL, false, 3},
        {"not playable any more",
         {Reply(200, R"({"state": 1004, "playable": false, "local_version": "0.0.0.0", "current_version": 12})")},
         {"OnGameDataChanged voidrunner", "OnGameVersion voidrunner 12"}, OPSTATE_DONE, true, 2},
        {"nothing new", {Reply(200, R"({"state": 1004, "playable": true, "local_version": "0.0.0.0"})")}, {}, OPSTATE_DONE,
         false, 2},
        // A missing key counts as false or empty: the stored data differs.
        {"keys missing", {Reply(200, R"({"state": 1004})")}, {}, OPSTATE_DONE, true, 2},
        // Swallowed: no event, and the policy keeps polling's interval, so the check
        // starts again 200 ms later.
        {"the swallowed error", {Reply(200, R"({"error": 2426})")}, {}, OPSTATE_POLL, false, 3},
        {"another error", {Reply(200, R"({"error": 2427})")}, {"OnAgentError voidrunner 2427"}, OPSTATE_DONE, false, 2},
        {"state of the wrong type", {Reply(200, R"({"state": "1004"})")}, {}, OPSTATE_POLL, false, 3},
        {"cut short", {Reply(200, R"({"state": 10)")}, {}, OPSTATE_POLL, false, 3},
        // The check starts over at its first request.
        {"not found", {Reply(404, "{}")}, {}, OPSTATE_POLL, false, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        s.MarkInstalled(kUid);
        s.Watch(GameData::MakeKey(kUid));
        ASSERT_TRUE(s.Control().Script("GET", "/version/voidrunner", c.polls));
        Scoped<VersionOperation> version = s.Operation<VersionOperation>(kUid, AGENTOP_VERSION);
        EXPECT_EQ(s.Turn(), 1);
        (void)s.After(200);
        (void)s.After(200);
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(version->GetState(), c.state);
        EXPECT_EQ(s.TakeDue(GameData::MakeKey(kUid)), c.reread);
        EXPECT_EQ(s.TakeRequests().size(), c.requests);
    }
}

TEST(VersionOperationTest, NothingIsSentForAGameNotInstalledOrOfUnknownUpdateMethod)
{
    for (const bool installed : {false, true})
    {
        SCOPED_TRACE(installed);
        OperationScenario s;
        Scoped<VersionOperation> version = s.Operation<VersionOperation>(kUid, AGENTOP_VERSION);
        s.Resource(kUid)->GetGameData()->GetServerData()->installed = installed; // the update method stays unknown
        EXPECT_EQ(s.Turn(), 1);
        version->Start();
        EXPECT_EQ(s.Turn(), 0) << "a check not started yet is not made due again";
        EXPECT_EQ(s.TakeRequests(), Texts{});
        EXPECT_EQ(version->GetState(), OPSTATE_START);
    }
}
} // namespace
