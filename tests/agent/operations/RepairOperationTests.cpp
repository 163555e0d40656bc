// The repair against the Agent peer: started, polled up to its end with its status and
// progress, its completion against the game's playable flag at the start, cancel and
// pause, and the Agent's errors.

#include "agent/operations/RepairOperation.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
// The game is marked installed before the start, because a repair of a game that is not installed
// sends nothing. The playable flag also has to be set by then, as the completion is judged against
// it.
Scoped<RepairOperation> Repair(OperationScenario& s, bool playable = true)
{
    s.MarkInstalled(kUid, playable);
    Scoped<RepairOperation> repair = s.Operation<RepairOperation>(kUid, AGENTOP_REPAIR);
    repair->Start();
    return repair;
}

TEST(RepairOperationTest, ARepairIsPolledToItsEndAndReportsHowItEnded)
{
    // OnRepairComplete says true in the row where the game was playable at the start and the last
    // reply says it no longer is. OnGameDataChanged comes in the two rows whose reply changes the
    // playable flag. A reply without "progress" keeps the 0.5 of the poll before, as in "4 1004
    // 0.5".
    struct Case
    {
        const char* name;
        bool playable; // at the start
        std::string end;
        Texts events; // of the poll that ends it
        // Whether the game's data was made due: the end states 1004 and 1009 do it, 1100 does not.
        bool reread;
    } cases[] = {
        {"finished", true, Reply(200, R"({"state": 1100, "progress": 1.0})"),
         {"OnOperationProgress voidrunner 4 1100 1", "OnOperationStatus voidrunner 4 0"}, false},
        {"done, no longer playable", true, Reply(200, R"({"state": 1004, "progress": 1.0, "playable": false})"),
         {"OnOperationProgress voidrunner 4 1004 1", "OnGameDataChanged voidrunner", "OnRepairComplete voidrunner true",
          "OnOperationStatus voidrunner 4 0"},
         true},
        {"done, playable again", false, Reply(200, R"({"state": 1004, "playable": true})"),
         {"OnOperationProgress voidrunner 4 1004 0.5", "OnGameDataChanged voidrunner", "OnRepairComplete voidrunner false",
          "OnOperationStatus voidrunner 4 0"},
         true},
        {"registered again", true, Reply(200, R"({"state": 1009})"),
         {"OnOperationProgress voidrunner 4 1009 0.5", "OnRepairComplete voidrunner false",
          "OnOperationStatus voidrunner 4 0"},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        s.Watch(GameData::MakeKey(kUid));
        // The replies are used up in order: the first poll gets state 1005 at 0.5, the second the
        // reply that ends the repair.
        ASSERT_TRUE(s.Control().Script("GET", "/repair/voidrunner", {Reply(200, R"({"state": 1005, "progress": 0.5})"), c.end}));
        Scoped<RepairOperation> repair = Repair(s, c.playable);
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /repair {"uid":"voidrunner"})"});
        EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 4 1", "OnRepairStarted voidrunner"}));
        // Polls are 500 apart: nothing runs at 499, the first poll runs at 500 and the ending one
        // at 1000.
        EXPECT_EQ(s.After(499), 0);
        EXPECT_EQ(s.After(1), 1);
        EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationProgress voidrunner 4 1005 0.5"});
        EXPECT_EQ(s.After(500), 1);
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(repair->GetState(), OPSTATE_DONE);
        EXPECT_EQ(repair->GetProgress()->state, PROGRESS_STATE_FINISHED_BY_CLIENT) << "put back when it finished";
        EXPECT_EQ(s.TakeDue(GameData::MakeKey(kUid)), c.reread);
        EXPECT_EQ(s.After(3600000), 0) << "finished: it waits for the next start";
        // The same operation object is used again. Start takes it out of its finished state, and
        // the next turn sends a new POST.
        repair->Start();
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeRequests().back(), R"(POST /repair {"uid":"voidrunner"})");
    }
}

TEST(RepairOperationTest, CancelAndPauseEndTheRepairWithItsProgressReported)
{
    // Pause ends the repair just as cancel does, with a DELETE and the done state. The two differ
    // only in the last status, 2 for a pause and 0 for a cancel.
    for (const bool pause : {false, true})
    {
        SCOPED_TRACE(pause);
        OperationScenario s;
        Scoped<RepairOperation> repair = Repair(s);
        EXPECT_EQ(s.Turn(), 1);
        (void)s.TakeEvents();
        // Either call returns true for a running repair but only notes the wish. The DELETE goes
        // out in the turn that RunPolicyNow makes due.
        EXPECT_TRUE(pause ? repair->Pause() : repair->Cancel());
        repair->RunPolicyNow();
        EXPECT_EQ(s.Turn(), 1);
        // The progress is "1000 0" because no poll had brought any yet.
        EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 4 1000 0", "OnGameDataChanged voidrunner",
                                         pause ? "OnOperationStatus voidrunner 4 2" : "OnOperationStatus voidrunner 4 0"}));
        EXPECT_EQ(repair->GetState(), OPSTATE_DONE);
        EXPECT_EQ(s.TakeRequests().back(), "DELETE /repair/voidrunner");
    }
}

TEST(RepairOperationTest, AnAgentErrorFailsTheRepair)
{
    struct Case
    {
        const char* name;
        const char* method;
        const char* path;
        std::string reply;
        // All events from the start through one poll. A failure raises OnRepairFailed, the
        // progress and the closing status before OnAgentError, which adds the details as "file=a".
        // Failing at the start, the repair never reports OnRepairStarted.
        Texts events;
    } cases[] = {
        {"at its start", "POST", "/repair", Reply(200, R"({"error": 2250, "error_details": {"file": "a"}})"),
         {"OnRepairFailed voidrunner", "OnOperationProgress voidrunner 4 1000 0", "OnOperationStatus voidrunner 4 0",
          "OnAgentError voidrunner 2250 file=a"}},
        {"while polling", "GET", "/repair/voidrunner", Reply(200, R"({"error": 1})"),
         {"OnOperationStatus voidrunner 4 1", "OnRepairStarted voidrunner", "OnRepairFailed voidrunner",
          "OnOperationProgress voidrunner 4 1000 0", "OnOperationStatus voidrunner 4 0", "OnAgentError voidrunner 1"}},
        // A progress error while paused is reported and the repair goes on.
        {"impeded", "GET", "/repair/voidrunner", Reply(200, R"({"state": 1002, "error": 9, "paused": true})"),
         {"OnOperationStatus voidrunner 4 1", "OnRepairStarted voidrunner", "OnOperationProgress voidrunner 4 1002 0",
          "OnAgentError voidrunner 9"}},
        {"a poll cut short", "GET", "/repair/voidrunner", Reply(200, R"({"state": 11)"),
         {"OnOperationStatus voidrunner 4 1", "OnRepairStarted voidrunner"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        // Only the path of the case is scripted. When that is the poll, the peer's default script
        // answers the POST, so the repair gets as far as polling.
        ASSERT_TRUE(s.Control().Script(c.method, c.path, {c.reply}));
        Scoped<RepairOperation> repair = Repair(s);
        EXPECT_EQ(s.Turn(), 1);
        (void)s.After(500);
        EXPECT_EQ(s.TakeEvents(), c.events);
    }
}

TEST(RepairOperationTest, NothingIsRepairedForAGameNotInstalled)
{
    OperationScenario s;
    // Made directly and not through Repair, which would mark the game installed.
    Scoped<RepairOperation> repair = s.Operation<RepairOperation>(kUid, AGENTOP_REPAIR);
    repair->Start();
    // The policy does run, hence the 1, but it finds nothing to do: it sends no request and raises
    // no event, not even a closing status.
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{});
    EXPECT_EQ(s.TakeEvents(), Texts{});
}
} // namespace
