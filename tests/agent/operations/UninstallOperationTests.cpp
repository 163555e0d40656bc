// The uninstall and delete-install-resource operations against the Agent peer: the
// DELETE, the polls up to completion, a game the Agent no longer knows, errors, and the
// restart of a finished uninstall.

#include "agent/operations/DeleteInstallResourceOperation.h"
#include "agent/operations/UninstallOperation.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
TEST(UninstallOperationTest, AnUninstallIsPolledUntilCompleteAndTheGameIsForgotten)
{
    OperationScenario s;
    s.MarkInstalled(kUid);
    s.Resource(kUid)->GetGameData()->GetLocalRequest()->gameFolder = "/Games/Voidrunner";
    Scoped<UninstallOperation> uninstall = s.Operation<UninstallOperation>(kUid, AGENTOP_UNINSTALL);
    EXPECT_EQ(uninstall->GetResourcePath(), "/game/voidrunner");
    uninstall->Start(); // not finished: nothing more
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{"DELETE /game/voidrunner"});
    EXPECT_EQ(s.TakeEvents(), Texts{});
    EXPECT_EQ(uninstall->GetState(), OPSTATE_POLL);

    EXPECT_EQ(s.After(999), 0);
    EXPECT_EQ(s.After(1), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{"GET /uninstall/voidrunner"});
    EXPECT_EQ(s.TakeEvents(), Texts{"OnUninstallComplete voidrunner"});
    EXPECT_EQ(uninstall->GetState(), OPSTATE_DONE);
    EXPECT_FALSE(s.Resource(kUid)->IsInstalled());
    EXPECT_TRUE(s.Resource(kUid)->GetGameData()->GetLocalRequest()->gameFolder.empty());
    EXPECT_EQ(s.After(3600000), 0);

    // A finished uninstall starts over.
    uninstall->Start();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{"DELETE /game/voidrunner"});
}

TEST(UninstallOperationTest, RepliesOfTheAgent)
{
    struct Case
    {
        const char* name;
        std::string first;
        std::vector<std::string> polls; // empty: the default script
        Texts events;                   // of the first run and two polls
        int state;
        bool installed;
    } cases[] = {
        // Done at once: the Agent did not say so of the game, which stays installed here.
        {"done without a job", Reply(200, "{}"), {}, {}, OPSTATE_DONE, true},
        {"not known", Reply(404, "{}"), {}, {"OnAgentError voidrunner 2421"}, OPSTATE_REMOVED, false},
        {"an error", Reply(200, R"({"error": 2430, "error_details": {"pid": "12"}})"), {},
         {"OnAgentError voidrunner 2430 pid=12"}, OPSTATE_DONE, true},
        {"not complete yet", Reply(200, R"({"response_uri": "/uninstall/9"})"),
         {Reply(200, R"({"uninstall_complete": false})"), Reply(200, R"({"uninstall_complete": true})")},
         {"OnUninstallComplete voidrunner"}, OPSTATE_DONE, false},
        {"polls saying nothing", Reply(200, R"({"response_uri": "/uninstall/9"})"),
         {Reply(200, R"({"uninstall_complete": "yes"})"), Reply(200, "{}")}, {}, OPSTATE_POLL, true},
        {"gone while polling", Reply(200, R"({"response_uri": "/uninstall/9"})"), {Reply(404, "{}")},
         {"OnAgentError voidrunner 2421"}, OPSTATE_REMOVED, false},
        {"a poll cut short", Reply(200, R"({"response_uri": "/uninstall/9"})"), {Reply(200, R"({"uninstall_comp)")}, {},
         OPSTATE_POLL, true},
        {"a job path that is unsafe", Reply(200, R"({"response_uri": "/x @y"})"), {}, {}, OPSTATE_DONE, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        s.MarkInstalled(kUid);
        ASSERT_TRUE(s.Control().Script("DELETE", "/game/voidrunner", {c.first}));
        if (!c.polls.empty())
        {
            ASSERT_TRUE(s.Control().Script("GET", "/uninstall/9", c.polls));
        }
        Scoped<UninstallOperation> uninstall = s.Operation<UninstallOperation>(kUid, AGENTOP_UNINSTALL);
        EXPECT_EQ(s.Turn(), 1);
        (void)s.After(1000);
        (void)s.After(1000);
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(uninstall->GetState(), c.state);
        EXPECT_EQ(s.Resource(kUid)->IsInstalled(), c.installed);
        // A game the Agent no longer knows is not uninstalled again.
        uninstall->Start();
        EXPECT_EQ(uninstall->GetState(), c.state == OPSTATE_DONE ? OPSTATE_START : c.state);
    }
}

TEST(DeleteInstallResourceOperationTest, EveryRunDeletesTheResourceAndNothingIsReported)
{
    OperationScenario s;
    Scoped<DeleteInstallResourceOperation> removal =
        s.Operation<DeleteInstallResourceOperation>(kUid, AGENTOP_DELETE_INSTALL_RESOURCE);
    EXPECT_EQ(s.Turn(), 1);
    removal->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(removal->GetState(), OPSTATE_START);
    EXPECT_EQ(s.TakeRequests(), Texts(2, "DELETE /install/voidrunner"));

    // A 404 only ends the run; an error of the Agent is reported as any other.
    ASSERT_TRUE(s.Control().Script("DELETE", "/install/voidrunner", {Reply(404, "{}"), Reply(200, R"({"error": 2222})")}));
    removal->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{"DELETE /install/voidrunner"});
    EXPECT_EQ(s.TakeEvents(), Texts{});
    removal->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnAgentError voidrunner 2222"});
    EXPECT_EQ(s.After(3600000), 0) << "no repeat of its own";
}
} // namespace
