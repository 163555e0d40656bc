// The background download against the Agent peer: started, polled up to its end, its
// status and progress, errors while paused and their clearing, the resume after an
// error, pause and cancel, and the Agent's errors.

#include "agent/operations/BackfillOperation.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
// Drives the background download of one game against the Agent peer and compares the requests sent
// and the events reported step by step. Backfill marks the game installed, creates the operation
// and starts it, yet the request leaves at the scenario's next Turn. Turn and After give the
// number of messages that ran, which is how the tests pin the 500 ms between polls. TakeEvents and
// TakeRequests hand over what has gathered since the last take, so a skipped take leaves older
// entries for the next one. Scripted replies must be in place before the turn that is to receive
// them.
Scoped<BackfillOperation> Backfill(OperationScenario& s, bool background = true)
{
    s.MarkInstalled(kUid);
    Scoped<BackfillOperation> backfill = s.Operation<BackfillOperation>(kUid, AGENTOP_BACKFILL);
    backfill->Start(background);
    return backfill;
}

TEST(BackfillOperationTest, ADownloadStartsReportsItsProgressAndEndsOnTheAgentsWord)
{
    struct Case
    {
        const char* name;
        std::string end;
        Texts events; // of the poll that ends it
        // Whether the end of the download also makes the game's data message due, so that the game
        // is read again.
        bool reread;
    } cases[] = {
        {"finished", Reply(200, R"({"state": 1100, "progress": 1.0})"),
         {"OnOperationStatus voidrunner 7 0", "OnBackfillStopped voidrunner", "OnOperationProgress voidrunner 7 1100 1"},
         false},
        {"registered again", Reply(200, R"({"state": 1009, "background_download_complete": true})"),
         {"OnOperationStatus voidrunner 7 0", "OnBackfillStopped voidrunner", "OnOperationProgress voidrunner 7 1009 0.5",
          "OnGameDataChanged voidrunner"},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        // Watching the game data key beforehand lets TakeDue tell at the end whether a reread was
        // asked for.
        s.Watch(GameData::MakeKey(kUid));
        // The first poll gets the 0.5 reply and the second the row's ending. The 1009 reply
        // carries no progress, so its event repeats the 0.5 kept from the poll before.
        ASSERT_TRUE(s.Control().Script("GET", "/backfill/voidrunner",
                                       {Reply(200, R"({"state": 1002, "progress": 0.5})"), c.end}));
        Scoped<BackfillOperation> backfill = Backfill(s, false);
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /backfill {"uid":"voidrunner","background_download":false})"});
        EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 7 1", "OnBackfillStarted voidrunner"}));
        // The poll is due 500 ms after the start: nothing runs at 499 ms, one message at 500 ms.
        EXPECT_EQ(s.After(499), 0);
        EXPECT_EQ(s.After(1), 1);
        EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationProgress voidrunner 7 1002 0.5"});
        EXPECT_EQ(s.After(500), 1);
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(backfill->GetState(), OPSTATE_DONE);
        EXPECT_EQ(s.TakeDue(GameData::MakeKey(kUid)), c.reread);
        // The count constructor gives two equal entries, one for each poll; the POST was already
        // taken above.
        EXPECT_EQ(s.TakeRequests(), Texts(2, "GET /backfill/voidrunner"));
        // Ended, it waits for the next start instead of posting again at the next run.
        EXPECT_EQ(s.After(3600000), 0);
        backfill->Start(true);
        EXPECT_EQ(s.Turn(), 1);
        // The restart posts a new job to /backfill with the new background flag, not to the URI of
        // the job that ended.
        EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /backfill {"uid":"voidrunner","background_download":true})"});
    }
}

TEST(BackfillOperationTest, ThePollAfterAnInstallsEndFinishesTheDownload)
{
    // Nothing is scripted here, so the peer's own replies serve the POST and the polls; they
    // report state 1200 with progress 1.
    OperationScenario s;
    Scoped<BackfillOperation> backfill = Backfill(s);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 7 1", "OnBackfillStarted voidrunner",
                                     "OnOperationProgress voidrunner 7 1200 1"}));
    // The first 1200 does not finish the operation: it reports the progress and polls once more.
    EXPECT_EQ(backfill->GetState(), OPSTATE_POLL);
    // The same reply after a 1200 finishes it; it changed nothing, so nothing is reported.
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{});
    EXPECT_EQ(backfill->GetState(), OPSTATE_DONE);
    EXPECT_EQ(s.After(500), 0);
}

TEST(BackfillOperationTest, ErrorsAreReportedWhilePausedClearedWhenGoneAndAResumeFollows)
{
    OperationScenario s;
    // Four polls walk through an error's life: 5 while paused, 5 while running, none, then 7 while
    // running. A reply without progress leaves the last value standing, which is why the third and
    // fourth events still show 0.5.
    ASSERT_TRUE(s.Control().Script("GET", "/backfill/voidrunner",
                                   {Reply(200, R"({"state": 1002, "error": 5, "paused": true})"),
                                    Reply(200, R"({"state": 1002, "error": 5, "paused": false, "progress": 0.5})"),
                                    Reply(200, R"({"state": 1002, "error": 0})"),
                                    Reply(200, R"({"state": 1002, "error": 7, "paused": false})")}));
    Scoped<BackfillOperation> backfill = Backfill(s);
    EXPECT_EQ(s.Turn(), 1);
    (void)s.TakeEvents();
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 7 1002 0", "OnAgentError voidrunner 5"}));
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationProgress voidrunner 7 1002 0.5"}) << "not paused: no error";
    EXPECT_EQ(s.After(500), 1);
    // The change from error 5 to 0 is what raises OnErrorCleared, with the old code; the poll
    // before, with 5 still there but not paused, cleared nothing.
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 7 1002 0.5", "OnErrorCleared voidrunner 5"}));
    EXPECT_EQ(s.After(500), 1);
    // Error 7 is not reported because the job is not paused, yet it stays with the operation and
    // decides how the next start goes out.
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationProgress voidrunner 7 1002 0.5"});

    // Cancelled with an error standing: the next start resumes at the job's URI.
    EXPECT_TRUE(backfill->Cancel());
    // Makes the message due at once, so the DELETE goes out at the next Turn and not after the 500
    // ms poll interval.
    backfill->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 7 0", "OnBackfillStopped voidrunner"}));
    backfill->Start(true);
    EXPECT_EQ(s.Turn(), 1);
    const Texts requests = s.TakeRequests();
    // The first POST and the polls were never taken, so the list holds them too and the last two
    // entries are the ones that matter. The size check must end the test early, since size() - 2
    // is unsigned and would wrap on a shorter list.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2], "DELETE /backfill/voidrunner");
    EXPECT_EQ(requests.back(), R"(POST /backfill/voidrunner {"paused":false})");
}

TEST(BackfillOperationTest, PauseStopsTheDownloadAsPausedAndStartResumesIt)
{
    OperationScenario s;
    Scoped<BackfillOperation> backfill = Backfill(s);
    EXPECT_EQ(s.Turn(), 1);
    (void)s.TakeEvents();
    EXPECT_TRUE(backfill->Pause());
    backfill->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    // A pause sends the same DELETE as a cancel; the status differs, 2 here against 0 after a
    // cancel.
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 7 2", "OnBackfillStopped voidrunner"}));
    // With the download already paused there is nothing under way to cancel, so the call is turned
    // down.
    EXPECT_FALSE(backfill->Cancel());
    backfill->Start(true);
    // Start drops the paused mark itself, before the message has run.
    EXPECT_FALSE(backfill->IsPaused());
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationStatus voidrunner 7 1", "OnBackfillStarted voidrunner"}));
    // Without an error standing, the resume is a fresh POST to /backfill, unlike the start after
    // an error, which posts to the job's own URI.
    EXPECT_EQ(s.TakeRequests(), (Texts{R"(POST /backfill {"uid":"voidrunner","background_download":true})",
                                       "DELETE /backfill/voidrunner",
                                       R"(POST /backfill {"uid":"voidrunner","background_download":true})"}));
}

TEST(BackfillOperationTest, FirstRepliesAndAGameNotInstalled)
{
    struct Case
    {
        const char* name;
        std::string reply;
        Texts events;
        // The state after a single turn: OPSTATE_DONE has ended, while OPSTATE_START is still at
        // its first request.
        int state;
    } cases[] = {
        {"an error of the Agent", Reply(200, R"({"error": 2310})"),
         {"OnOperationStatus voidrunner 7 0", "OnOperationProgress voidrunner 7 0 0", "OnAgentError voidrunner 2310"},
         OPSTATE_DONE},
        // Not yet polling, yet not idle either.
        {"accepted without a job", Reply(202, "{}"), {"OnOperationStatus voidrunner 7 1", "OnBackfillStarted voidrunner"},
         OPSTATE_START},
        {"refused", Reply(405, "{}"), {"OnAgentError agent 2300"}, OPSTATE_DONE},
        {"cut short", Reply(200, R"({"resp)"), {}, OPSTATE_START},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        ASSERT_TRUE(s.Control().Script("POST", "/backfill", {c.reply}));
        Scoped<BackfillOperation> backfill = Backfill(s);
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(backfill->GetState(), c.state);
    }

    // Built without the helper, which would mark the game installed. The message still runs, as
    // the count of 1 shows, but sends nothing.
    OperationScenario s;
    Scoped<BackfillOperation> backfill = s.Operation<BackfillOperation>(kUid, AGENTOP_BACKFILL);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{}) << "nothing to download for a game not installed";
}
} // namespace
