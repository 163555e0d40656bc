// The create-shortcut operation and the ignored kind against the Agent peer.

#include "agent/operations/CreateShortcutOperation.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
const char* const kPost = R"(POST /createshortcut {"uid":"voidrunner","title":"Void \"Runner\""})";

TEST(ShortcutOperationTest, EveryRunPostsTheTitleAndNothingIsReported)
{
    OperationScenario s;
    Scoped<CreateShortcutOperation> shortcut = s.Operation<CreateShortcutOperation>(kUid, AGENTOP_CREATE_SHORTCUT);
    shortcut->SetTitle("Void \"Runner\"");
    EXPECT_EQ(s.Turn(), 1);
    shortcut->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts(2, kPost));
    EXPECT_EQ(s.TakeEvents(), Texts{});
    EXPECT_EQ(s.After(3600000), 0) << "no repeat of its own";

    // Errors of the Agent are reported as any other; a finished shortcut posts again.
    ASSERT_TRUE(s.Control().Script("POST", "/createshortcut",
                                   {Reply(200, R"({"error": 2800})"), Reply(404, "{}"), Reply(200, "{\"tit")}));
    for (int run = 0; run < 3; ++run)
    {
        shortcut->RunPolicyNow();
        EXPECT_EQ(s.Turn(), 1);
    }
    EXPECT_EQ(s.TakeEvents(), Texts{"OnAgentError voidrunner 2800"});
    // The 404 started over in the same run (and met the cut-short reply, which ends a run
    // without anything).
    EXPECT_EQ(s.TakeRequests().size(), 4u);
}

TEST(IgnoredOperationTest, AKindTheClientDoesNotRunSendsAndReportsNothing)
{
    OperationScenario s;
    Scoped<Operation> move = s.Resource(kUid)->GetOrCreateOperation(AGENTOP_MOVE);
    EXPECT_EQ(move->GetType(), AGENTOP_IGNORED);
    EXPECT_EQ(s.Resource(kUid)->GetOrCreateOperation(AGENTOP_MODIFY), move);
    EXPECT_EQ(move->GetState(), OPSTATE_DONE);
    EXPECT_EQ(s.Turn(), 1);
    move->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{});
    EXPECT_EQ(s.TakeEvents(), Texts{});
}
} // namespace
