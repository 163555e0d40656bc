// The launch operation against the Agent peer: launches sent one at a time, the game
// sessions polled while any lives, the Agent's errors and 404, and an adopted launch.

#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/OperationMessage.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
// Checks how game launches are queued, sent, polled and ended, by comparing requests, events,
// operation state and the launch's ticket after each turn. SetArguments queues a launch, Start
// sets the operation going, and the next Turn posts it; once the Agent accepts it, the operation
// reads the session's URI every 5 seconds until no live session is left. The ticket is shared
// between caller and operation: it tells how far the launch has come and decides whether it may
// still be withdrawn or sent. Launch does the queueing and starting in one call, and calling it
// again on the same scenario adds a later launch to the same game.
Scoped<ExecuteOperation> Launch(OperationScenario& s, const std::vector<std::string>& arguments = {},
                                const std::string& binaryType = "", const Scoped<LaunchTicket>& ticket = nullptr)
{
    Scoped<ExecuteOperation> launch = s.Operation<ExecuteOperation>(kUid, AGENTOP_EXECUTE);
    launch->SetArguments(arguments, binaryType, false, ticket);
    launch->Start();
    return launch;
}

TEST(ExecuteOperationTest, ALaunchIsPolledEveryFiveSecondsUntilItsLastSessionEnds)
{
    OperationScenario s;
    Scoped<ExecuteOperation> launch = s.Operation<ExecuteOperation>(kUid, AGENTOP_EXECUTE);
    launch->SetArguments({"-windowed", "a \"b\""}, "/Apps/Voidrunner.app", true);
    launch->Start();
    EXPECT_EQ(s.Turn(), 1);
    // The raw string shows the body as it is sent: the quotes inside the second argument reach the
    // Agent escaped as JSON.
    EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /gamesession {"uid":"voidrunner","launch_arguments":["-windowed","a \"b\""],)"
                                      R"("binary_type":"/Apps/Voidrunner.app","run64bit":true})"});
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationStatus voidrunner 3 1"});
    EXPECT_EQ(launch->GetState(), OPSTATE_POLL);
    // An accepted launch leaves the queue, so a later start cannot send it again.
    EXPECT_EQ(launch->GetQueuedLaunchCount(), 0u);

    // The first look at the session comes 5000 ms after the POST: nothing at 4999 ms, one message
    // a millisecond later.
    EXPECT_EQ(s.After(4999), 0);
    EXPECT_EQ(s.After(1), 1);
    // The session the peer started lives: nothing to report.
    EXPECT_EQ(s.TakeEvents(), Texts{});
    ASSERT_EQ(launch->GetSessions().size(), 1u);
    EXPECT_GT(launch->GetSessions()[0]->pid, 0);
    EXPECT_EQ(launch->GetSessions()[0]->launchArguments, Texts{""});

    // None of the four entries counts as a live session: pid 0, a negative pid, an entry without a
    // pid, and one that is not an object.
    ASSERT_TRUE(s.Control().Script("GET", "/gamesession/1",
                                   {Reply(200, R"({"a": {"pid": 0}, "b": {"pid": -3}, "c": {"launch_path": "/x"}, "d": 5})")}));
    EXPECT_EQ(s.After(5000), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationStatus voidrunner 3 0"}) << "no session with a pid above 0 is left";
    EXPECT_EQ(launch->GetState(), OPSTATE_DONE);
    EXPECT_TRUE(launch->GetSessions().empty());
    // The message still takes its turn after the end, hence the 1, but the request list below
    // shows that it sends nothing: the two GETs are the polls at 5 and 10 seconds.
    EXPECT_EQ(s.After(5000), 1);
    EXPECT_EQ(s.TakeRequests(), Texts(2, "GET /gamesession/1")) << "a finished launch sends nothing more";
}

TEST(ExecuteOperationTest, ASecondLaunchQueuedBeforeTheFirstReplyGoesOutAtTheNextRun)
{
    OperationScenario s;
    Scoped<ExecuteOperation> launch = s.Operation<ExecuteOperation>(kUid, AGENTOP_EXECUTE);
    // Each call queues a launch of its own and does not replace the one before. The first has no
    // binary type and the second no arguments, and the bodies below leave out those keys.
    launch->SetArguments({"-one"}, "");
    launch->SetArguments({}, "/other");
    launch->Start();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(launch->GetState(), OPSTATE_START) << "the queued launch is next";
    EXPECT_EQ(s.Turn(), 0) << "made due during the run: the run's end took that back";
    // Launches go one per run: this run posts the second launch, and the next one, 5 seconds
    // later, is the first poll.
    EXPECT_EQ(s.After(5000), 1);
    EXPECT_EQ(s.After(5000), 1);
    EXPECT_EQ(s.TakeRequests(), (Texts{R"(POST /gamesession {"uid":"voidrunner","launch_arguments":["-one"]})",
                                       R"(POST /gamesession {"uid":"voidrunner","binary_type":"/other"})",
                                       "GET /gamesession/1"}));
    // Each accepted launch reports status 1 for itself, even though the operation was already
    // running.
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 3 1", "OnOperationStatus voidrunner 3 1"}));
    EXPECT_EQ(launch->GetState(), OPSTATE_POLL);
}

TEST(ExecuteOperationTest, RepliesThatEndOrStallALaunch)
{
    struct Case
    {
        const char* name;
        std::string reply;
        Texts events;
        int state;
        // Stays 1 in each row: a launch that was not accepted is still counted after its turn,
        // even when the operation is done. Whether it may go again is told by its phase, not by
        // this count.
        std::size_t queued;
        LaunchPhase phase; // the launch's fate as its ticket tells it
    } cases[] = {
        {"the client could not start", Reply(200, R"({"error": 2500, "error_message": "the client could not be started"})"),
         {"OnAgentError voidrunner 2500"}, OPSTATE_DONE, 1, LAUNCH_ANSWERED},
        {"a message with its code", Reply(200, R"({"error": 2600, "error_message": "\tno client "})"),
         {"OnAgentError voidrunner 2600 error_message=no client message=no client"}, OPSTATE_DONE, 1,
         LAUNCH_ANSWERED},
        {"not found", Reply(404, "{}"), {"OnOperationStatus voidrunner 3 0"}, OPSTATE_DONE, 1, LAUNCH_ANSWERED},
        // Refused for now: it goes again at its next turn, unless withdrawn before.
        {"server error", Reply(503, "{}"), {}, OPSTATE_START, 1, LAUNCH_REFUSED},
        {"cut short", Reply(200, R"({"response_uri": "/games)"), {}, OPSTATE_START, 1, LAUNCH_REFUSED},
        {"refused", Reply(400, "{}"), {"OnAgentError agent 2300"}, OPSTATE_DONE, 1, LAUNCH_ANSWERED},
        // The reply was lost after the request may have reached the Agent.
        {"dropped", R"({"drop": true})", {"OnAgentError voidrunner 2400", "OnOperationStatus voidrunner 3 0"},
         OPSTATE_DONE, 1, LAUNCH_UNANSWERED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        ASSERT_TRUE(s.Control().Script("POST", "/gamesession", {c.reply}));
        // Kept by the test as well as the operation, so the phase can be read after the turn.
        const Scoped<LaunchTicket> ticket = MakeRef<LaunchTicket>();
        Scoped<ExecuteOperation> launch = Launch(s, {}, "", ticket);
        EXPECT_EQ(s.Turn(), 1);
        // Error 2500 is reported by its code alone, although the reply has a message. With 2600
        // the message is passed on under two keys, stripped of the tab and the space around it.
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(launch->GetState(), c.state);
        EXPECT_EQ(launch->GetQueuedLaunchCount(), c.queued);
        EXPECT_EQ(ticket->Phase(), c.phase);
        // Only a launch no exchange is under way for can be withdrawn; one refused for
        // now can, and then never goes again.
        EXPECT_EQ(ticket->Withdraw(), c.phase == LAUNCH_REFUSED);
    }
}

// A launch withdrawn before its turn is never sent, and one the Agent answered (with an
// error) or that went without an answer is not sent again when a later launch starts the
// operation anew: only the later launch goes out.
TEST(ExecuteOperationTest, AWithdrawnOrEndedLaunchIsNeverSentAgain)
{
    // A 400 is tried three times within one turn before the launch is given up, so its row needs
    // three of these replies.
    const std::string refused = Reply(400, "{}");
    struct Case
    {
        const char* name;
        std::vector<std::string> replies; // to the first launch's tries; none: withdrawn before its turn
    } cases[] = {
        {"withdrawn", {}},
        {"answered with an error", {Reply(200, R"({"error": 2500})")}},
        {"refused for good", {refused, refused, refused}},
        {"without an answer", {R"({"drop": true})"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        const Scoped<LaunchTicket> first = MakeRef<LaunchTicket>();
        // An empty list marks the row whose ticket is withdrawn before the operation ever sees it.
        if (c.replies.empty())
        {
            ASSERT_TRUE(first->Withdraw());
        }
        std::vector<std::string> replies = c.replies;
        // Puts the peer back on its own reply after the scripted ones. The last scripted reply
        // would otherwise go on being served, and the second launch would meet the first one's
        // failure.
        replies.push_back(R"({"default": true})");
        ASSERT_TRUE(s.Control().Script("POST", "/gamesession", replies));
        (void)Launch(s, {"-first"}, "", first);
        (void)s.Turn();
        (void)s.TakeEvents();
        // One request for each scripted reply: none when withdrawn, one for the error or the drop,
        // three for the 400.
        EXPECT_EQ(s.TakeRequests().size(), c.replies.size());
        // A withdrawn or ended ticket refuses a new exchange, so a launch still in the queue
        // cannot go out with the next start.
        EXPECT_FALSE(first->BeginExchange());
        const Scoped<LaunchTicket> second = MakeRef<LaunchTicket>();
        (void)Launch(s, {"-second"}, "", second);
        EXPECT_EQ(s.Turn(), 1);
        // The operation was started anew with the first launch's arguments once queued, yet a
        // single POST leaves, and it is the second's.
        EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /gamesession {"uid":"voidrunner","launch_arguments":["-second"]})"});
        EXPECT_EQ(second->Phase(), LAUNCH_ANSWERED);
    }
}

TEST(ExecuteOperationTest, ALaunchWhoseSessionTheAgentNoLongerKnowsEnds)
{
    OperationScenario s;
    Scoped<ExecuteOperation> launch = Launch(s);
    EXPECT_EQ(s.Turn(), 1);
    (void)s.TakeEvents();
    // The launch has already been accepted, so this reply meets the first poll of its session.
    ASSERT_TRUE(s.Control().Script("GET", "/gamesession/1", {Reply(404, "{}")}));
    EXPECT_EQ(s.After(5000), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationStatus voidrunner 3 0"});
    EXPECT_EQ(launch->GetState(), OPSTATE_DONE);
    // The two requests are the POST and one GET.
    EXPECT_EQ(s.TakeRequests().size(), 2u) << "a 404 of a launch is not sent again";
}

TEST(ExecuteOperationTest, AnAdoptedLaunchPollsOnlyWhenTheAgentReportsALiveSession)
{
    for (const bool live : {false, true})
    {
        SCOPED_TRACE(live);
        OperationScenario s;
        if (live)
        {
            ASSERT_TRUE(s.Control().Script(
                "GET", "/gamesession/7",
                {Reply(200, R"({"s": {"pid": 4242, "launch_path": "/Apps/V.app", "launch_arguments": "-x"}})")}));
        }
        else
        {
            // The Agent still knows this session, but pid 0 means that nothing of it is running.
            ASSERT_TRUE(s.Control().Script("GET", "/gamesession/7", {Reply(200, R"({"s": {"pid": 0}})")}));
        }
        // Set up by hand, without SetArguments or Start: no launch is queued, and the URI of an
        // existing session is given instead. That is why the first request is a GET and not a
        // POST.
        Scoped<Operation> adopted = s.Resource(kUid)->CreateOperation(AGENTOP_EXECUTE, false);
        adopted->SetPolicyHandler(s.Handler());
        adopted->SetResponseUri("/gamesession/7");
        // Added without a repeat, so the message runs once. Finding a live session is what brings
        // it back every 5 seconds; without one, After(5000) runs nothing.
        s.Handler()->AddPolicy(adopted->GetPolicyKey(), MakeRef<Policy>(MakeRef<OperationMessage>(adopted), kNoRepeatMs));
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeRequests(), Texts{"GET /gamesession/7"});
        EXPECT_EQ(s.TakeEvents(), live ? Texts{"OnOperationStatus voidrunner 3 1"} : Texts{});
        // Without a live session the operation stays in its query state and reports no end, since
        // it never reported a start.
        EXPECT_EQ(adopted->GetState(), live ? OPSTATE_POLL : OPSTATE_QUERY);
        EXPECT_EQ(s.After(5000), live ? 1 : 0);
        if (live)
        {
            // CreateOperation returns the base type; the cast relies on AGENTOP_EXECUTE having
            // made an ExecuteOperation.
            const auto& sessions = static_cast<ExecuteOperation*>(adopted.Get())->GetSessions();
            ASSERT_EQ(sessions.size(), 1u);
            EXPECT_EQ(sessions[0]->launchPath, "/Apps/V.app");
            // The Agent gives the arguments as one string, while the session holds them as a list,
            // here with the single entry -x.
            EXPECT_EQ(sessions[0]->launchArguments, Texts{"-x"});
        }
    }
}

TEST(ExecuteOperationTest, ALaunchWithNothingQueuedStartsNothing)
{
    OperationScenario s;
    Scoped<ExecuteOperation> launch = s.Operation<ExecuteOperation>(kUid, AGENTOP_EXECUTE);
    launch->Start();
    // The message does run, but finds the queue empty and goes straight to done without a request
    // or an event.
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{});
    EXPECT_EQ(s.TakeEvents(), Texts{});
    EXPECT_EQ(launch->GetState(), OPSTATE_DONE);
}
} // namespace
