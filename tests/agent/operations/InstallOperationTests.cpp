// The install operation (and the Agent's own update) against the Agent peer: the whole
// road of a first install with its form and polled progress, an update, the Agent's
// replies that end it early, cancel and pause, and replies that are wrong or cut short.

#include "agent/operations/AgentUpdateOperation.h"
#include "agent/operations/InstallOperation.h"
#include "agent/operations/OperationMessage.h"

#include "tests/agent/support/OperationScenario.h"

#include <gtest/gtest.h>

using namespace Agent;
using namespace AgentTest;

namespace
{
const char* const kInstallBody = R"({"uid":"voidrunner","instructions_patch_url":"http://patch.example/vr",)"
                                 R"("instructions_product":"vr","instructions_dataset":["torrent","mac","voidrunner","enUS"]})";

// A fresh install of the uninstalled game with its instructions, as the manager's
// InstallGame leaves it.
Scoped<InstallOperation> Prepare(OperationScenario& s)
{
    Scoped<InstallOperation> install = s.Operation<InstallOperation>(kUid, AGENTOP_INSTALL);
    install->SetInstructions(INSTRUCTIONS_PATCH_URL, "http://patch.example/vr", "vr");
    install->SetLocaleHint("enUS");
    install->SetRegionHint("EU");
    install->SetInstallType(INSTALL_TYPE_TORRENT);
    install->Start();
    return install;
}

Scoped<LocalRequestInfo> Answers()
{
    Scoped<LocalRequestInfo> info = MakeRef<LocalRequestInfo>();
    info->gameFolder = "/tmp/Games/Voidrunner";
    info->eulaAccepted = true;
    info->primaryLanguage = "enUS";
    return info;
}

TEST(InstallOperationTest, AFirstInstallGoesFromPendingThroughItsFormAndProgressToComplete)
{
    OperationScenario s;
    s.Watch(GameData::MakeKey(kUid));
    Scoped<InstallOperation> install = s.Operation<InstallOperation>(kUid, AGENTOP_INSTALL);

    // Without instructions nothing is sent: the request is pending.
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{});
    EXPECT_EQ(s.TakeEvents(), Texts{"OnInstallRequestPending voidrunner"});

    install->SetInstructions(INSTRUCTIONS_PATCH_URL, "http://patch.example/vr", "vr");
    install->SetLocaleHint("enUS");
    install->Start(); // a request not yet sent: nothing more
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{std::string("POST /install ") + kInstallBody});
    EXPECT_EQ(s.TakeEvents(), Texts{"OnInstallFormRequest voidrunner /tmp/Games/Voidrunner"});
    EXPECT_EQ(install->GetState(), OPSTATE_FORM);
    EXPECT_EQ(install->GetResponseUri(), "/install/voidrunner");
    EXPECT_EQ(install->GetForm()->language.availableLanguages, (Texts{"enUS", "deDE", "frFR"}));

    // The form waits for its answer, however long.
    EXPECT_EQ(s.After(3600000), 0);

    s.Resource(kUid)->SetLocalRequestInfo(Answers());
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(),
              Texts{R"(POST /install/voidrunner {"game_dir":"/tmp/Games/Voidrunner","eula":true,"language":["enUS"],)"
                    R"("codrel_torrent":""})"});
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnInstallFormRequest voidrunner /tmp/Games/Voidrunner", "OnInstallStarted voidrunner"}));
    EXPECT_EQ(install->GetState(), OPSTATE_FORM) << "polling starts at the next step";

    // Polls every 500 ms: not before.
    EXPECT_EQ(s.After(400), 0);
    EXPECT_EQ(s.After(100), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 1 1001 0", "OnOperationStatus voidrunner 1 1",
                                     "OnTransferStarted voidrunner new"}));
    EXPECT_EQ(s.After(500), 1);
    // The impediment rides in the details; the game is not known yet, so no download.
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationProgress voidrunner 1 1002 0"});
    EXPECT_TRUE(install->GetProgress()->paused);
    EXPECT_EQ(install->GetProgress()->errorDetails.at("impediment"), "another install is running");
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationProgress voidrunner 1 1002 0.5"});
    EXPECT_FALSE(s.TakeDue(GameData::MakeKey(kUid)));
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 1 1200 1", "OnGameDataChanged voidrunner",
                                     "OnPlayable voidrunner", "OnUpdateComplete voidrunner 0 new",
                                     "OnOperationStatus voidrunner 1 0"}));
    EXPECT_TRUE(s.TakeDue(GameData::MakeKey(kUid))) << "the game is read again";
    EXPECT_EQ(install->GetState(), OPSTATE_DONE);
    EXPECT_EQ(install->GetProgress()->state, PROGRESS_STATE_FINISHED_BY_CLIENT);
    EXPECT_EQ(s.TakeRequests(), Texts(4, "GET /install/voidrunner"));

    // Finished: nothing more is sent.
    EXPECT_EQ(s.After(3600000), 0);
    EXPECT_EQ(s.TakeRequests(), Texts{});
}

TEST(InstallOperationTest, AnInstalledGameIsUpdatedWithItsUidAloneAndDownloadsAreReported)
{
    OperationScenario s;
    s.MarkInstalled(kUid);
    ASSERT_TRUE(s.Control().Script("POST", "/update", {Reply(200, R"({"response_uri": "/update/voidrunner"})")}));
    ASSERT_TRUE(s.Control().Script(
        "GET", "/update/voidrunner",
        {Reply(200, R"({"state": 1002, "progress": 0.25, "current_version": 7})"),
         Reply(200, R"({"state": 1005, "progress": 0.75})"), Reply(200, R"({"state": 1004, "progress": 1.0})")}));
    Scoped<InstallOperation> install = s.Operation<InstallOperation>(kUid, AGENTOP_INSTALL);
    EXPECT_FALSE(install->IsNewInstall());

    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /update {"uid":"voidrunner"})"});
    // Still at its first step, without a patch URL: the report says pending (the install
    // context only exists for games not installed, so nobody acts on it).
    EXPECT_EQ(s.TakeEvents(), Texts{"OnInstallRequestPending voidrunner"});
    EXPECT_EQ(install->GetState(), OPSTATE_START) << "no poll in the run of the first reply";

    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(),
              (Texts{"OnOperationProgress voidrunner 1 1002 0.25", "OnGameDataChanged voidrunner",
                     "OnDownloadStarted voidrunner", "OnOperationStatus voidrunner 1 1", "OnTransferStarted voidrunner old"}));
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 1 1005 0.75", "OnDownloadStopped voidrunner"}));
    // 1004 completes an update as 1200 does.
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 1 1004 1", "OnUpdateComplete voidrunner 7 old",
                                     "OnOperationStatus voidrunner 1 0"}));
    EXPECT_EQ(s.TakeRequests(), Texts(3, "GET /update/voidrunner"));
}

// How the Agent's first reply to a prepared install ends the run, and where it leaves
// the operation.
TEST(InstallOperationTest, TheFirstReplyDecidesTheNextStep)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> replies;
        Texts events;
        int state;
        std::size_t requests;
    } cases[] = {
        {"accepted", {Reply(200, R"({"response_uri": "/install/job"})")}, {}, OPSTATE_START, 1},
        {"an error of the Agent",
         {Reply(200, R"({"error": 2200, "error_details": {"file": "Data/x"}})")},
         {"OnInstallFailed voidrunner new", "OnOperationStatus voidrunner 1 0", "OnOperationProgress voidrunner 1 1000 0",
          "OnAgentError voidrunner 2200 file=Data/x"},
         OPSTATE_DONE,
         1},
        {"an error with its message",
         {Reply(200, R"({"error": 2600, "error_message": "  disk full \n"})")},
         {"OnInstallFailed voidrunner new", "OnOperationStatus voidrunner 1 0", "OnOperationProgress voidrunner 1 1000 0",
          "OnAgentError voidrunner 2600 error_message=disk full message=disk full"},
         OPSTATE_DONE,
         1},
        // Two refusals are sent again; the third finishes the install.
        {"refused", {Reply(400, "{}")}, {"OnAgentError agent 2300"}, OPSTATE_DONE, 3},
        {"refused once", {Reply(405, "{}"), Reply(200, R"({"response_uri": "/install/job"})")}, {}, OPSTATE_START, 2},
        // A 404 starts over once; a second one in the same run ends it.
        {"not found", {Reply(404, "{}")}, {}, OPSTATE_DONE, 2},
        {"not found once", {Reply(404, "{}"), Reply(201, R"({"form": {}, "response_uri": "/install/job"})")},
         {"OnInstallFormRequest voidrunner "}, OPSTATE_FORM, 2},
        // Replies of no use only end the run: the install goes again on its next turn.
        {"server error", {Reply(500, "{}")}, {}, OPSTATE_START, 1},
        // The reply is lost after the request reached the Agent, which may be installing:
        // the install is not asked for again, and ends as one without a usable reply.
        {"dropped", {R"({"status": 200, "drop": true})"}, {"OnAgentError voidrunner 2400"}, OPSTATE_DONE, 1},
        {"cut short", {Reply(200, R"({"response_uri": "/install/jo)")}, {}, OPSTATE_START, 1},
        {"no object", {Reply(200, R"(["response_uri"])")}, {}, OPSTATE_START, 1},
        {"a form that is no object", {Reply(201, R"({"form": 7, "response_uri": "/install/job"})")},
         {"OnInstallFormRequest voidrunner "}, OPSTATE_FORM, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        ASSERT_TRUE(s.Control().Script("POST", "/install", c.replies));
        Scoped<InstallOperation> install = Prepare(s);
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(install->GetState(), c.state);
        if (c.requests != 0)
        {
            EXPECT_EQ(s.TakeRequests().size(), c.requests);
        }
    }
}

TEST(InstallOperationTest, ARefusedFormAnswerBringsANewFormAndWaitsForTheNextAnswer)
{
    OperationScenario s;
    ASSERT_TRUE(s.Control().Script(
        "POST", "/install/voidrunner",
        {Reply(202, R"({"form": {"game_dir": {"required_space": 5, "game_dir": "/elsewhere", "error": 3}}})"),
         Reply(200, "{}")}));
    Scoped<InstallOperation> install = Prepare(s);
    EXPECT_EQ(s.Turn(), 1);
    s.Resource(kUid)->SetLocalRequestInfo(Answers());
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnInstallFormRequest voidrunner /tmp/Games/Voidrunner",
                                     "OnInstallFormRequest voidrunner /elsewhere"}));
    EXPECT_TRUE(install->GetForm()->HasErrors());
    EXPECT_EQ(s.After(3600000), 0) << "no answer is repeated by itself";
    install->Start(); // a pending answer goes out again
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnInstallFormRequest voidrunner /elsewhere", "OnInstallStarted voidrunner"}));
    EXPECT_EQ(s.TakeRequests().size(), 3u); // the install, the answer twice
}

TEST(InstallOperationTest, PollRepliesReportErrorsAndTheirClearingAndAnAgentErrorEndsTheInstall)
{
    OperationScenario s;
    ASSERT_TRUE(s.Control().Script("POST", "/install", {Reply(200, R"({"response_uri": "/install/job"})")}));
    ASSERT_TRUE(s.Control().Script(
        "GET", "/install/job",
        {Reply(200, R"({"state": 1002, "error": 3100, "error_details": {"path": "/g"}, "error_message": " no space "})"),
         Reply(200, R"({"state": 1002, "error": 0})"), Reply(200, R"({"state": 1002, "progress": "half"})"),
         Reply(200, R"({"error": 2101})")}));
    Scoped<InstallOperation> install = Prepare(s);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(),
              (Texts{"OnOperationProgress voidrunner 1 1002 0", "OnAgentError voidrunner 3100 path=/g message=no space unknown",
                     "OnOperationStatus voidrunner 1 1", "OnTransferStarted voidrunner new"}));
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 1 1002 0", "OnErrorCleared voidrunner 3100"}));
    // A member of the wrong type leaves the progress as it was: nothing to report.
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{});
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnInstallFailed voidrunner new", "OnOperationStatus voidrunner 1 0",
                                     "OnOperationProgress voidrunner 1 1000 0", "OnAgentError voidrunner 2101"}));
    EXPECT_EQ(install->GetState(), OPSTATE_DONE);
    EXPECT_EQ(s.After(500), 0);
}

TEST(InstallOperationTest, CancelKeepsTheFiguresAndStartResumesPollingWithoutASecondTransferReport)
{
    OperationScenario s;
    ASSERT_TRUE(s.Control().Script("POST", "/install", {Reply(200, R"({"response_uri": "/install/job"})")}));
    ASSERT_TRUE(s.Control().Script("GET", "/install/job",
                                   {Reply(200, R"({"state": 1002, "progress": 0.5, "playable_progress": 0.25})")}));
    Scoped<InstallOperation> install = Prepare(s);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.After(500), 1);
    (void)s.TakeEvents();

    // The manager's pause: the flag, a cancel, the policy made due.
    EXPECT_TRUE(install->Pause());
    install->RunPolicyNow();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), (Texts{"POST /install " + std::string(kInstallBody), "GET /install/job",
                                       "DELETE /install/job"}));
    EXPECT_EQ(s.TakeEvents(), Texts{"OnOperationStatus voidrunner 1 2"});
    EXPECT_EQ(install->GetState(), OPSTATE_DONE);
    EXPECT_DOUBLE_EQ(install->GetProgress()->progress, 0.5);
    EXPECT_DOUBLE_EQ(install->GetProgress()->playableProgress, 0.25);
    EXPECT_EQ(install->GetProgress()->state, PROGRESS_STATE_FINISHED_BY_CLIENT);
    // Cancelling a finished install changes nothing; pausing it only sets the flag.
    EXPECT_FALSE(install->Cancel());
    EXPECT_FALSE(install->Pause());
    EXPECT_TRUE(install->IsPaused());
    EXPECT_EQ(install->GetState(), OPSTATE_DONE);

    // Start again: a game not installed begins from nothing, its instructions included.
    install->Start();
    EXPECT_FALSE(install->IsPaused());
    EXPECT_EQ(install->GetState(), OPSTATE_START);
    EXPECT_TRUE(install->GetPatchUrl().empty());
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnInstallRequestPending voidrunner"});
    install->SetInstructions(INSTRUCTIONS_PATCH_URL, "http://patch.example/vr", "vr");
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.After(500), 1);
    // The transfer was reported in the operation's first life already.
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress voidrunner 1 1002 0.5", "OnOperationStatus voidrunner 1 1"}));

    // A cancel still pending is taken back by Start: polling goes on.
    EXPECT_TRUE(install->Cancel());
    install->Start();
    EXPECT_EQ(install->GetState(), OPSTATE_POLL);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{}) << "the same progress again reports nothing";
    EXPECT_EQ(s.TakeRequests(), (Texts{"POST /install " + std::string(kInstallBody), "GET /install/job",
                                       "GET /install/job"}));
}

TEST(InstallOperationTest, AJobTheAgentNeverNamedIsNeitherPolledNorDeleted)
{
    // Cancelled before any reply: nothing on the Agent to delete, the cancel is done here.
    OperationScenario s;
    Scoped<InstallOperation> install = Prepare(s);
    EXPECT_TRUE(install->Cancel());
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{});
    EXPECT_EQ(s.TakeEvents(), Texts{});
    EXPECT_EQ(install->GetState(), OPSTATE_DONE);
}

// An install the Agent takes or asks a form for without naming the job (no
// "response_uri" that is a request path) can neither be answered nor polled: it fails at
// once with error 2400, and nothing more is sent for it.
TEST(InstallOperationTest, AnInstallWhoseJobTheAgentNeverNamesFailsAtOnce)
{
    const std::string form = R"("form": {"game_dir": {"required_space": 5, "game_dir": "/g"}, "language": {"list": []}})";
    const struct
    {
        const char* name;
        std::string reply;
    } replies[] = {
        {"a form asked, empty", Reply(201, "{}")},
        {"taken, empty", Reply(200, "{}")},
        {"a form without its job", Reply(201, "{" + form + "}")},
        {"a job that is a number", Reply(201, "{" + form + R"(, "response_uri": 17})")},
        {"a job that is no request path", Reply(201, "{" + form + R"(, "response_uri": "install job"})")},
        {"taken with an empty job", Reply(200, R"({"response_uri": ""})")},
    };
    for (const auto& reply : replies)
    {
        SCOPED_TRACE(reply.name);
        OperationScenario s;
        ASSERT_TRUE(s.Control().Script("POST", "/install", {reply.reply}));
        Scoped<InstallOperation> install = Prepare(s);
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeEvents(), (Texts{"OnInstallFailed voidrunner new", "OnOperationStatus voidrunner 1 0",
                                         "OnOperationProgress voidrunner 1 1000 0", "OnAgentError voidrunner 2400"}));
        EXPECT_EQ(install->GetState(), OPSTATE_DONE);
        // Answers handed over and later turns send nothing more.
        s.Resource(kUid)->SetLocalRequestInfo(Answers());
        EXPECT_LE(s.After(500), 1);
        EXPECT_EQ(s.TakeRequests(), Texts{std::string("POST /install ") + kInstallBody});
        EXPECT_EQ(s.TakeEvents(), Texts{});
    }
}

// A second update in the same run reuses the operation: a job the Agent does not name
// for it is not the last job, whose URI and completion must not be taken for it.
TEST(InstallOperationTest, ASecondJobTheAgentDoesNotNameFailsInsteadOfPollingTheFirst)
{
    OperationScenario s;
    s.MarkInstalled(kUid);
    ASSERT_TRUE(s.Control().Script("POST", "/update",
                                   {Reply(200, R"({"response_uri": "/update/voidrunner"})"), Reply(200, "{}")}));
    ASSERT_TRUE(s.Control().Script("GET", "/update/voidrunner", {Reply(200, R"({"state": 1004, "progress": 1.0})")}));
    Scoped<InstallOperation> install = s.Operation<InstallOperation>(kUid, AGENTOP_INSTALL);
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.After(500), 1);
    ASSERT_EQ(install->GetState(), OPSTATE_DONE);
    (void)s.TakeEvents();
    EXPECT_EQ(s.TakeRequests(), (Texts{R"(POST /update {"uid":"voidrunner"})", "GET /update/voidrunner"}));

    install->Start();
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnInstallFailed voidrunner old", "OnOperationStatus voidrunner 1 0",
                                     "OnOperationProgress voidrunner 1 1000 0", "OnAgentError voidrunner 2400"}));
    EXPECT_EQ(install->GetState(), OPSTATE_DONE);
    EXPECT_LE(s.After(500), 1);
    EXPECT_EQ(s.TakeRequests(), Texts{R"(POST /update {"uid":"voidrunner"})"}) << "the first job was polled again";
    EXPECT_EQ(s.TakeEvents(), Texts{});
}

TEST(InstallOperationTest, InstructionsOfAnotherTypeAreIgnoredAndHintsMakeThePolicyDue)
{
    OperationScenario s;
    Scoped<InstallOperation> install = s.Operation<InstallOperation>(kUid, AGENTOP_INSTALL);
    EXPECT_EQ(s.Turn(), 1);
    (void)s.TakeEvents();
    install->SetInstructions(INSTRUCTIONS_JSON, "http://patch.example/vr", "vr");
    EXPECT_TRUE(install->GetPatchUrl().empty());
    EXPECT_EQ(s.Turn(), 0) << "nothing was made due";
    install->SetRegionHint("EU");
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{"OnInstallRequestPending voidrunner"});
    EXPECT_EQ(install->GetRegionHint(), "EU");

    // Without a locale hint the fourth tag is an empty text.
    install->SetInstructions(INSTRUCTIONS_PATCH_URL, "http://patch.example/vr", "vr");
    install->SetInstallType(INSTALL_TYPE_DISK);
    EXPECT_EQ(s.Turn(), 1);
    const Texts requests = s.TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find(R"("instructions_dataset":["disk","mac","voidrunner",""])"), std::string::npos)
        << requests[0];
}

TEST(InstallOperationTest, AnAdoptedInstallReadsItsJobFirst)
{
    struct Case
    {
        const char* name;
        std::string reply;
        Texts events;
        int state;
    } cases[] = {
        {"running", Reply(200, R"({"state": 1002, "progress": 0.5})"),
         {"OnOperationProgress voidrunner 1 1002 0.5", "OnOperationStatus voidrunner 1 1", "OnTransferStarted voidrunner new"},
         OPSTATE_POLL},
        {"waiting for its form", Reply(201, R"({"form": {"eula": {"url": "/e", "eula": false}}})"),
         {"OnInstallFormRequest voidrunner "}, OPSTATE_FORM},
        {"already done", Reply(200, R"({"state": 1200})"),
         {"OnOperationProgress voidrunner 1 1200 0", "OnUpdateComplete voidrunner 0 new"}, OPSTATE_DONE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OperationScenario s;
        ASSERT_TRUE(s.Control().Script("GET", "/install/adopted", {c.reply}));
        // What a game reply's operations list makes of a running install.
        Scoped<GameResource> resource = s.Resource(kUid);
        Scoped<Operation> adopted = resource->CreateOperation(AGENTOP_INSTALL, false);
        adopted->SetPolicyHandler(s.Handler());
        adopted->SetResponseUri("/install/adopted");
        s.Handler()->AddPolicy(adopted->GetPolicyKey(), MakeRef<Policy>(MakeRef<OperationMessage>(adopted), kNoRepeatMs));
        EXPECT_EQ(s.Turn(), 1);
        EXPECT_EQ(s.TakeRequests(), Texts{"GET /install/adopted"});
        EXPECT_EQ(s.TakeEvents(), c.events);
        EXPECT_EQ(adopted->GetState(), c.state);
    }
}

TEST(AgentUpdateOperationTest, TheAgentsUpdateReadsItsStateFinishesAndSendsNothingWhenItComesDueAgain)
{
    OperationScenario s;
    Scoped<AgentUpdateOperation> update = MakeRef<AgentUpdateOperation>();
    update->SetPolicyHandler(s.Handler());
    s.Handler()->AddPolicy(update->GetPolicyKey(), MakeRef<Policy>(MakeRef<OperationMessage>(update),
                                                                   AgentUpdateOperation::kRepeatIntervalMs));
    EXPECT_EQ(update->GetPolicyKey().Name(), "halvorne_update_agent Update");
    EXPECT_EQ(update->GetState(), OPSTATE_QUERY);
    EXPECT_EQ(s.Turn(), 1);
    // The peer's status reply says 1004: the update is complete at once.
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress halvorne_update_agent 1 1004 0",
                                     "OnUpdateComplete halvorne_update_agent 0 new"}));
    EXPECT_EQ(update->GetState(), OPSTATE_DONE);
    EXPECT_EQ(s.After(AgentUpdateOperation::kRepeatIntervalMs), 1);
    EXPECT_EQ(s.TakeEvents(), Texts{});
    EXPECT_EQ(s.TakeRequests(), Texts{}) << "only reads of the Agent's state";
}

TEST(AgentUpdateOperationTest, AnAgentUpdateInProgressIsPolledOnTheAgentsPath)
{
    OperationScenario s;
    (void)s.Manager().GetAgentVersion(); // connected first: the script then answers only the update
    ASSERT_TRUE(s.Control().Script("GET", "/agent",
                                   {Reply(200, R"({"state": 1002, "progress": 0.5, "authorization": "peer-token-0123456789abcdef"})"),
                                    Reply(200, R"({"state": 1200, "progress": 1.0})")}));
    Scoped<AgentUpdateOperation> update = MakeRef<AgentUpdateOperation>();
    update->SetPolicyHandler(s.Handler());
    s.Handler()->AddPolicy(update->GetPolicyKey(), MakeRef<Policy>(MakeRef<OperationMessage>(update),
                                                                   AgentUpdateOperation::kRepeatIntervalMs));
    EXPECT_EQ(s.Turn(), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress halvorne_update_agent 1 1002 0.5",
                                     "OnOperationStatus halvorne_update_agent 1 1",
                                     "OnTransferStarted halvorne_update_agent new"}));
    EXPECT_EQ(s.After(500), 1);
    EXPECT_EQ(s.TakeEvents(), (Texts{"OnOperationProgress halvorne_update_agent 1 1200 1",
                                     "OnUpdateComplete halvorne_update_agent 0 new",
                                     "OnOperationStatus halvorne_update_agent 1 0"}));
}
} // namespace
