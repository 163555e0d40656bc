/*
 * Checks a game resource and its operations by calling them directly, with no request sent:
 * replies are parsed from literals and handed in, and requests are built only to be compared. A
 * resource gets its operations from a factory or from the operations list of a game reply, and
 * schedules their messages as policies on the handler it shares with the fixture. The tests follow
 * an operation's state through start, poll, cancel and finish, and see which reports come out
 * through an event adapter. Many of them create the resource with polling disabled, so that no
 * policy or operation exists until the test itself brings one about.
 */
#include "agent/operations/GameResource.h"

#include "agent/operations/AgentUpdateOperation.h"

#include "agent/operations/GameMessage.h"
#include "agent/operations/InstallOperation.h"
#include "agent/operations/OperationMessage.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/operations/VersionOperation.h"

#include "tests/agent/support/FakePolicyClock.h"
#include "tests/agent/support/RecordingListener.h"

#include <gtest/gtest.h>

namespace
{
using namespace Agent;

// A text that does not parse marks the test as failed but does not stop it, since EXPECT_TRUE is
// not fatal; the caller then goes on with whatever data holds. The text is printed to tell which
// literal was at fault.
ParsedData Parse(const std::string& json)
{
    ParsedData data;
    EXPECT_TRUE(ParseJson(json, data)) << json;
    return data;
}

// Events straight to a recording listener, for the reports of messages and operations.
class EventsToListener : public AgentEvents
{
public:
    explicit EventsToListener(AgentListener& listener) : m_listener(listener) {}
    void OnAgentError(const AgentErrorData& error) override { m_listener.OnAgentError(error); }
    // Reports with an empty body leave no trace, so an exact comparison of the listener's texts
    // says nothing about them. A test that needs one has to forward it here first.
    void OnOperationStatusCode(const std::string&, int) override {}
    void OnErrorCleared(const std::string&, int) override {}
    void OnOperationProgress(const std::string&, AgentOpType, const Scoped<InstallProgressInfo>&) override {}
    void OnGameDataChanged(const std::string& uid, const Scoped<GameData>& data) override
    {
        m_listener.OnGameDataChanged(uid, data);
    }
    void OnPlayable(const std::string& uid) override { m_listener.OnPlayable(uid); }
    void OnGameVersion(const std::string&, const std::string&) override {}
    void OnInstallStarted(const std::string&) override {}
    void OnOperationStatus(const std::string&, AgentOpType, OperationStatus) override {}
    void OnTransferStarted(const std::string&, bool) override {}
    void OnUpdateComplete(const std::string&, const std::string&, bool) override {}
    void OnInstallFailed(const std::string&, bool) override {}
    void OnDownloadStarted(const std::string&) override {}
    void OnDownloadStopped(const std::string&) override {}
    void OnBackfillStarted(const std::string&) override {}
    void OnBackfillStopped(const std::string&) override {}
    void OnInstallFormRequest(const std::string&, const Scoped<InstallForm>&) override {}
    void OnInstallRequestPending(const std::string&) override {}
    void OnUninstallComplete(const std::string& uid) override { m_listener.OnUninstallComplete(uid); }
    void OnGameList(const std::vector<std::string>&) override {}
    void OnGameReady(const std::string& uid) override { ready.push_back(uid); }
    void OnRepairStarted(const std::string&) override {}
    void OnRepairComplete(const std::string&, bool) override {}
    void OnRepairFailed(const std::string&) override {}

    // Uids of the ready reports in order of arrival. They are kept here and not passed to the
    // listener, so a test can count them and see that a second report did not come.
    std::vector<std::string> ready;

private:
    // Held by reference: the listener must outlive this object, which is why the tests declare it
    // first.
    AgentListener& m_listener;
};

class GameResourceTest : public ::testing::Test
{
protected:
    // Policies hold the resources' messages: letting go of them ends the cycles.
    void TearDown() override { m_handler->Clear(); }

    // With polling left on, creating the resource already adds policies to m_handler; pass true
    // when a test needs to start from an empty handler.
    Scoped<GameResource> Make(const std::string& uid, bool pollingDisabled = false)
    {
        return GameResource::Create(uid, m_handler, pollingDisabled);
    }
    // Counts the policies due now and marks each one as run. The count therefore changes what it
    // measures: a second call does not see the same policies again until something makes them due.
    std::size_t DueCount()
    {
        std::vector<Scoped<Policy>> due;
        m_handler->CollectDuePolicies(due);
        for (const Scoped<Policy>& policy : due)
        {
            m_handler->MarkRun(policy);
        }
        return due.size();
    }

    // Declared before the handler, so it is constructed first and destroyed last.
    AgentTest::FakePolicyClock m_clock;
    Scoped<PolicyHandler> m_handler = MakeRef<PolicyHandler>();
};

TEST_F(GameResourceTest, ANewResourceSchedulesItsVersionCheckAndItsDataRead)
{
    Scoped<GameResource> resource = Make("wyndmoor");
    EXPECT_EQ(resource->GetLink(), "/game/wyndmoor");
    Scoped<Operation> version = resource->FindOperation(AGENTOP_VERSION);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->GetState(), OPSTATE_START);
    // An operation's key is the uid followed by the operation's name, while the data read puts the
    // uid last. The two must differ, as both policies live in one handler.
    Scoped<Policy> versionPolicy = m_handler->FindPolicy(PolicyKey("wyndmoor Version"));
    ASSERT_TRUE(versionPolicy);
    // The version check repeats sixty times less often than the data read below: 3600000000 /
    // 60000000 = 60.
    EXPECT_EQ(versionPolicy->GetInterval(), 3600000000ull);
    Scoped<Policy> dataPolicy = m_handler->FindPolicy(PolicyKey("game data wyndmoor"));
    ASSERT_TRUE(dataPolicy);
    EXPECT_EQ(dataPolicy->GetInterval(), 60000000ull);
    // Both are due at once, without the clock being moved, and nothing else was scheduled beside
    // them.
    EXPECT_EQ(DueCount(), 2u);
}

TEST_F(GameResourceTest, WithPollingDisabledNothingIsScheduledAndOperationsListsAreIgnored)
{
    Scoped<GameResource> resource = Make("wyndmoor", true);
    EXPECT_EQ(m_handler->GetEntryCount(), 0u);
    EXPECT_TRUE(resource->GetOperations().empty());
    Scoped<ServerData> data = MakeRef<ServerData>();
    // Differs from the default on purpose: had the list's server data been taken over, the version
    // read back below would be this one and not 0.0.0.0.
    data->localVersion = "9.9.9.9";
    EXPECT_FALSE(resource->ApplyOperations(data, {{"install", "/install/wyndmoor"}}));
    EXPECT_EQ(resource->GetGameData()->GetServerData()->localVersion, "0.0.0.0");
    EXPECT_TRUE(resource->GetOperations().empty());
}

TEST_F(GameResourceTest, TheFactoryMakesEachKindAndUnknownKindsAsOneFinishedIgnoredOperation)
{
    // Polling is disabled so that the resource starts without operations; otherwise its own
    // version operation would exist before the loop asks for it.
    Scoped<GameResource> resource = Make("wyndmoor", true);
    struct Case
    {
        AgentOpType type;
        const char* name;
        const char* path;
        // False only for Update and Register, the two kinds that cancelling everything reaches.
        bool cancelExempt;
    } cases[] = {
        {AGENTOP_INSTALL, "Update", "/install", false},       {AGENTOP_VERSION, "Version", "/version", true},
        {AGENTOP_EXECUTE, "Execute", "/gamesession", true},   {AGENTOP_REPAIR, "repair", "/repair", true},
        {AGENTOP_UNINSTALL, "Uninstall", "/game", true},      {AGENTOP_DELETE_INSTALL_RESOURCE, "delinstallres", "/install", true},
        {AGENTOP_BACKFILL, "backfill", "/backfill", true},    {AGENTOP_REGISTER, "Register", "/register", false},
        {AGENTOP_CREATE_SHORTCUT, "CreateShortcut", "/createshortcut", true},
    };
    for (const Case& c : cases)
    {
        Scoped<Operation> operation = resource->GetOrCreateOperation(c.type);
        EXPECT_EQ(operation->GetType(), c.type);
        EXPECT_STREQ(operation->GetName(), c.name);
        EXPECT_EQ(operation->GetPath(), c.path);
        EXPECT_EQ(operation->IsCancelExempt(), c.cancelExempt) << c.name;
        EXPECT_EQ(resource->GetOrCreateOperation(c.type), operation) << "one of each kind";
    }
    Scoped<Operation> move = resource->GetOrCreateOperation(AGENTOP_MOVE);
    EXPECT_EQ(move->GetType(), AGENTOP_IGNORED);
    EXPECT_EQ(move->GetState(), OPSTATE_DONE);
    // A number outside the known kinds yields the very object made for the move: such kinds share
    // one ignored operation and do not add one each.
    EXPECT_EQ(resource->GetOrCreateOperation(static_cast<AgentOpType>(42)), move);
    // Nine kinds from the table plus the one shared ignored operation.
    EXPECT_EQ(resource->GetOperations().size(), 10u);
}

TEST_F(GameResourceTest, OperationNamesMapToKindsExactly)
{
    // The match is case-sensitive, so "Install" is ignored. "register" is ignored too although the
    // factory can make that kind, so an operations list cannot bring a registration about by name.
    // "install" and "update" name the same kind.
    const std::pair<const char*, AgentOpType> cases[] = {
        {"install", AGENTOP_INSTALL},   {"update", AGENTOP_INSTALL},        {"version", AGENTOP_VERSION},
        {"gamesession", AGENTOP_EXECUTE}, {"repair", AGENTOP_REPAIR},       {"uninstall", AGENTOP_UNINSTALL},
        {"delinstallres", AGENTOP_DELETE_INSTALL_RESOURCE},                 {"backfill", AGENTOP_BACKFILL},
        {"move", AGENTOP_MOVE},         {"modify", AGENTOP_MODIFY},         {"createshortcut", AGENTOP_CREATE_SHORTCUT},
        {"Install", AGENTOP_IGNORED},   {"register", AGENTOP_IGNORED},      {"", AGENTOP_IGNORED},
    };
    for (const auto& [name, type] : cases)
    {
        EXPECT_EQ(OperationTypeFromName(name), type) << name;
    }
}

TEST_F(GameResourceTest, AdoptedOperationsStartByQueryingAndTheLaterUriWins)
{
    Scoped<GameResource> resource = Make("wyndmoor");
    // The first two entries are one kind and so meet in one operation: it gets /install/a, then
    // /update/b, and keeps the latter.
    const std::vector<OperationLink> list = {{"install", "/install/a"}, {"update", "/update/b"}, {"move", "/move/c"}};
    EXPECT_TRUE(resource->ApplyOperations(MakeRef<ServerData>(), list));
    Scoped<Operation> install = resource->FindOperation(AGENTOP_INSTALL);
    ASSERT_TRUE(install);
    // An operation made on request begins at OPSTATE_START; one taken from a list already has a
    // job on the Agent, so it reads that job before anything else.
    EXPECT_EQ(install->GetState(), OPSTATE_QUERY);
    EXPECT_EQ(install->GetResponseUri(), "/update/b");
    EXPECT_EQ(install->GetUri(), "/update/b");
    // Each reply flips the install's URI twice: a change every time.
    EXPECT_TRUE(resource->ApplyOperations(MakeRef<ServerData>(), list));
    const std::size_t count = resource->GetOperations().size();
    // A list without the install neither counts as a change nor removes the install, as the
    // unchanged count below shows.
    EXPECT_TRUE(resource->ApplyOperations(MakeRef<ServerData>(), {{"move", "/move/c"}}) == false);
    EXPECT_EQ(resource->GetOperations().size(), count);
}

// A job begun anew awaits its URI; the game's operations list naming it, even with the
// last job's URI, names it.
TEST_F(GameResourceTest, TheOperationsListNamesTheJobOfAnOperationBegunAnew)
{
    Scoped<GameResource> resource = Make("wyndmoor");
    const std::vector<OperationLink> list = {{"update", "/update/wyndmoor"}};
    (void)resource->ApplyOperations(MakeRef<ServerData>(), list);
    Scoped<Operation> operation = resource->FindOperation(AGENTOP_INSTALL);
    ASSERT_TRUE(operation);
    EXPECT_FALSE(operation->AwaitsJobUri());
    // The cast is unchecked and relies on the factory making an InstallOperation for
    // AGENTOP_INSTALL.
    Scoped<InstallOperation> install(static_cast<InstallOperation*>(operation.Get()));
    // Start has to follow Finish to begin a new job; on an operation that is still under way it
    // would not discard the old job's URI.
    install->Finish();
    install->Start();
    install->SetState(OPSTATE_POLL); // as a reply that named no job would leave it
    EXPECT_TRUE(install->AwaitsJobUri()) << "the last job's URI is not this job's";
    // False only means that no data or URI changed. The call still has an effect: it confirms the
    // URI for the new job, which ends the waiting checked next.
    EXPECT_FALSE(resource->ApplyOperations(resource->GetGameData()->GetServerData(), list)) << "the same URI";
    EXPECT_FALSE(install->AwaitsJobUri());
}

TEST_F(GameResourceTest, SetInstalledAndSetPlayableAnswerOnlyAChangeToTrue)
{
    Scoped<GameResource> resource = Make("wyndmoor", true);
    EXPECT_TRUE(resource->SetInstalled(true));
    EXPECT_FALSE(resource->SetInstalled(true));
    // False although the flag does change, as the next check shows: going from true to false is
    // stored but not announced. A caller cannot use the answer to learn whether the value was
    // altered.
    EXPECT_FALSE(resource->SetInstalled(false));
    EXPECT_FALSE(resource->IsInstalled());
    EXPECT_TRUE(resource->SetPlayable(true));
    EXPECT_FALSE(resource->SetPlayable(false));
    // Unlike the two flags, the link answers true for a change to a different value.
    EXPECT_TRUE(resource->SetLink("/game/x"));
    EXPECT_FALSE(resource->SetLink("/game/x"));
}

TEST_F(GameResourceTest, LocalRequestAnswersMakeTheInstallDueOnlyWhenTheyNeedIt)
{
    Scoped<GameResource> resource = Make("wyndmoor", true);
    struct Case
    {
        const char* answers;
        // The rows run in order on one resource and their answers add up, so a row's result
        // depends on those before it. Adding deDE is news once and its repeat is not; removing
        // frFR, which is not in the list, changes nothing, while removing deDE does. Reordering
        // rows changes the expectations.
        bool installDue;
    } cases[] = {
        {R"({"expansionLevel": 3})", false},
        {R"({"game_dir": "/Games/Wyndmoor"})", true},
        {R"({"game_dir": "/Games/Wyndmoor"})", false},
        {R"({"codrel_path": "/media/disc"})", true},
        {R"({"codrel_path": "/media/disc"})", false},
        {R"({"codrel_torrent": "/media/disc"})", true},
        {R"({"add_language": "deDE"})", true},
        {R"({"add_language": "deDE"})", false},
        {R"({"remove_language": "frFR"})", false},
        {R"({"remove_language": "deDE"})", true},
        {R"({"eula": "yes"})", false},
        {R"({"force_interrupt": false})", false},
        {R"({"force_interrupt": true})", true},
    };
    for (const Case& c : cases)
    {
        resource->ModifyLocalRequest(Parse(c.answers));
        Scoped<Policy> install = m_handler->FindPolicy(PolicyKey("wyndmoor Update"));
        // The policy may not exist yet, in which case the count is skipped. DueCount takes in
        // every due policy, not just the install's, hence the disabled polling. Its marking as run
        // also gives the next row a fresh start.
        const bool due = install && DueCount() > 0;
        EXPECT_EQ(due, c.installDue) << c.answers;
    }
    const Scoped<LocalRequestInfo>& info = resource->GetGameData()->GetLocalRequest();
    EXPECT_EQ(info->expansionLevel, 3);
    EXPECT_EQ(info->gameFolder, "/Games/Wyndmoor");
    // The torrent answer came after the one for the disc path and gave the same folder, yet it
    // made the install due, because it changes the install type.
    EXPECT_EQ(info->installType, INSTALL_TYPE_TORRENT);
    EXPECT_TRUE(info->languages.empty());
}

TEST_F(GameResourceTest, CancelAllCancelsOnlyInstallAndRegisterAndConflictsCancelBackfills)
{
    Scoped<GameResource> resource = Make("wyndmoor", true);
    Scoped<Operation> install = resource->GetOrCreateOperation(AGENTOP_INSTALL);
    Scoped<Operation> registration = resource->GetOrCreateOperation(AGENTOP_REGISTER);
    Scoped<Operation> backfill = resource->GetOrCreateOperation(AGENTOP_BACKFILL);
    resource->CancelAllOperations();
    EXPECT_EQ(install->GetState(), OPSTATE_CANCEL);
    EXPECT_EQ(registration->GetState(), OPSTATE_CANCEL);
    // A backfill is exempt from the general cancel and stays where it was.
    EXPECT_EQ(backfill->GetState(), OPSTATE_START);
    resource->CancelConflictingOperations(AGENTOP_REPAIR);
    EXPECT_EQ(backfill->GetState(), OPSTATE_START);
    // The exemption does not protect against a conflict: starting the game cancels the backfill,
    // whereas a repair left it alone.
    resource->CancelConflictingOperations(AGENTOP_EXECUTE);
    EXPECT_EQ(backfill->GetState(), OPSTATE_CANCEL);
}

TEST_F(GameResourceTest, OperationBasics)
{
    Scoped<GameResource> resource = Make("Wyndmoor", true);
    Scoped<Operation> version = resource->GetOrCreateOperation(AGENTOP_VERSION);
    // Policy keys compare without regard to case: the uid here is "Wyndmoor" and the name
    // "Version". The uid itself keeps its case in request bodies, as the repair below shows.
    EXPECT_EQ(version->GetPolicyKey(), PolicyKey("WYNDMOOR version"));

    // Retry: the first two refusals are resent, the third finishes the operation.
    EXPECT_TRUE(version->Retry());
    EXPECT_TRUE(version->Retry());
    EXPECT_FALSE(version->Retry());
    EXPECT_EQ(version->GetState(), OPSTATE_DONE);
    EXPECT_FALSE(version->IsRunning());

    // Finished: cancel changes nothing, pause only sets the flag.
    EXPECT_FALSE(version->Cancel());
    EXPECT_FALSE(version->Pause());
    EXPECT_TRUE(version->IsPaused());
    EXPECT_EQ(version->GetState(), OPSTATE_DONE);

    AgentRequest request;
    // Values no operation would set, so that the checks below can tell an untouched request from
    // one that was filled in. A finished operation must leave it as it is.
    request.method = "PUT";
    request.path = "/left/alone";
    version->BuildRequest(request);
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.path, "/left/alone");

    // A reply that flags nothing finishes the message without a report.
    Scoped<Operation> removal = resource->GetOrCreateOperation(AGENTOP_DELETE_INSTALL_RESOURCE);
    EXPECT_EQ(removal->HandleResponse(200, Parse("{}")), MSG_FINISHED);
    Scoped<Operation> repair = resource->GetOrCreateOperation(AGENTOP_REPAIR);
    repair->BuildRequest(request);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/repair");
    EXPECT_EQ(request.body, R"({"uid":"Wyndmoor"})");
    EXPECT_TRUE(repair->Cancel());
    // The cancel is sent as a DELETE of the job's own URI, so the job has to be named before the
    // request is built.
    repair->SetResponseUri("/repair/1");
    repair->BuildRequest(request);
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.path, "/repair/1");
    // The same empty reply that merely finished the removal's message is reported here, since it
    // completes a cancel.
    EXPECT_EQ(repair->HandleResponse(200, Parse("{}")), MSG_REPORT);
    EXPECT_EQ(repair->GetState(), OPSTATE_DONE);
}

TEST_F(GameResourceTest, AnAgentErrorOfAnOperationReportsItsUidAndTheTrimmedMessage)
{
    Scoped<GameResource> resource = Make("wyndmoor", true);
    Scoped<Operation> repair = resource->GetOrCreateOperation(AGENTOP_REPAIR);
    AgentTest::RecordingListener listener;
    EventsToListener events(listener);
    repair->HandleAgentError(
        events, Parse(R"({"error": 2600, "error_message": "  disk full \n", "error_details": {"path": "/g"}})"));
    // The details are flattened into the report, and the message, stripped of its outer blanks and
    // line break, appears both among them and as the report's own text.
    EXPECT_EQ(listener.Texts(),
              std::vector<std::string>{"OnAgentError wyndmoor 2600 error_message=disk full path=/g message=disk full"});
    EXPECT_EQ(repair->GetState(), OPSTATE_DONE);
    // Without this the first error would still be listed and hide whether the second reply, which
    // has no "error" member, reports anything.
    listener.Clear();
    repair->HandleAgentError(events, Parse(R"({"result": 1})"));
    EXPECT_TRUE(listener.Texts().empty());
}

TEST_F(GameResourceTest, TheGameMessageReportsReadyOnceAndAGameThatWentAway)
{
    Scoped<GameResource> resource = Make("wyndmoor", true);
    Scoped<GameMessage> message = MakeRef<GameMessage>(resource);
    AgentTest::RecordingListener listener;
    EventsToListener events(listener);

    // First a 404 for a game never installed: only the ready report.
    message->OnNotFound();
    EXPECT_EQ(message->GetReportFlags(), GAME_REPORT_READY);
    message->ReportEvents(events);
    EXPECT_EQ(events.ready, std::vector<std::string>{"wyndmoor"});

    message->HandleResponse(200, Parse(R"({"playable": true, "operations": ["install", {"install": "/install/w"}]})"));
    // The ready flag is missing because it was already raised by the first answer, even though
    // that was a 404.
    EXPECT_EQ(message->GetReportFlags(), GAME_REPORT_DATA | GAME_REPORT_PLAYABLE);
    EXPECT_TRUE(resource->IsInstalled());
    ASSERT_TRUE(resource->FindOperation(AGENTOP_INSTALL) == nullptr) << "polling disabled adopts nothing";

    message->OnNotFound();
    // This 404 means something else than the first, because the reply in between marked the game
    // installed. The data and playable flags of that reply were not reported, yet they are
    // replaced here and not carried along.
    EXPECT_EQ(message->GetReportFlags(), GAME_REPORT_GONE);
    message->ReportEvents(events);
    EXPECT_TRUE(listener.Has("OnUninstallComplete wyndmoor"));
    EXPECT_EQ(events.ready.size(), 1u);
    // Asking uses the answer up: the second call says false. A caller must ask once and act on
    // what it got.
    EXPECT_TRUE(message->ShouldResend());
    EXPECT_FALSE(message->ShouldResend());
}

TEST_F(GameResourceTest, RegistrationTakesInstructionsOnlyBeforeItRunsOrAfterItFinished)
{
    Scoped<GameResource> resource = Make("wyndmoor", true);
    Scoped<Operation> operation = resource->GetOrCreateOperation(AGENTOP_REGISTER);
    auto* registration = static_cast<RegisterOperation*>(operation.Get());
    registration->SetInstructions(INSTRUCTIONS_JSON, R"({"instructions_patch_url": "http://p/x"})");
    AgentRequest request;
    registration->BuildRequest(request);
    // The body is written anew from the parsed instructions, so the blank after the colon is gone;
    // the stored text keeps it, as the check after the refused change shows.
    EXPECT_EQ(request.body, R"({"instructions_patch_url":"http://p/x"})");
    // Puts the registration in the middle of its run, where new instructions must not replace
    // those already sent.
    registration->SetState(OPSTATE_POLL);
    registration->SetInstructions(INSTRUCTIONS_JSON, R"({"instructions_patch_url": "http://p/y"})");
    EXPECT_EQ(registration->GetInstructionsJson(), R"({"instructions_patch_url": "http://p/x"})");
    registration->Finish();
    registration->SetSendUid(true);
    // On a finished registration this does two things: it takes the new text and sets the state
    // back to start, so no separate Start is needed.
    registration->SetInstructions(INSTRUCTIONS_JSON, R"({"instructions_patch_url": "http://p/y"})");
    EXPECT_EQ(registration->GetState(), OPSTATE_START);
    registration->BuildRequest(request);
    EXPECT_EQ(request.body, R"({"instructions_patch_url":"http://p/y","uid":"wyndmoor"})");

    Scoped<Operation> install = resource->GetOrCreateOperation(AGENTOP_INSTALL);
    // An install takes its instructions as a patch URL only; the JSON type is ignored and the URL
    // stays empty.
    static_cast<InstallOperation*>(install.Get())->SetInstructions(INSTRUCTIONS_JSON, "http://p", "wdm");
    EXPECT_TRUE(static_cast<InstallOperation*>(install.Get())->GetPatchUrl().empty());
}

TEST(AgentUpdateOperationTest, StartsByReadingTheAgentsStateAndRepeatsEveryFiveMinutes)
{
    Scoped<AgentUpdateOperation> update = MakeRef<AgentUpdateOperation>();
    // Begins with a read, not with a request for an update, so its first request is the GET
    // checked below.
    EXPECT_EQ(update->GetState(), OPSTATE_QUERY);
    EXPECT_EQ(update->GetType(), AGENTOP_INSTALL);
    EXPECT_EQ(update->GetPolicyKey(), PolicyKey("halvorne_update_agent update"));
    // In milliseconds: 5 * 60 * 1000 = 300000.
    EXPECT_EQ(update->GetRepeatInterval(), 300000u);
    AgentRequest request;
    update->BuildRequest(request);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/agent");
    EXPECT_FALSE(update->IsCancelExempt());
}
} // namespace
