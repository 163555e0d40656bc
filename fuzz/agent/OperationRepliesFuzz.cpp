// The operation kinds fed any sequence of the Agent's replies, 404s, refusals, cancels,
// pauses and starts, as the request cycle would hand them over. Whatever the replies
// hold, an operation stays in one of its states, answers the cycle with a state it knows,
// builds only requests with a safe path (or none) and a JSON object body (or none), keeps
// only a safe response URI, and reports events with sound arguments.
#include "agent/operations/AgentUpdateOperation.h"
#include "agent/operations/BackfillOperation.h"
#include "agent/operations/CreateShortcutOperation.h"
#include "agent/operations/DeleteInstallResourceOperation.h"
#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/InstallOperation.h"
#include "agent/operations/OperationMessage.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/operations/RepairOperation.h"
#include "agent/operations/UninstallOperation.h"
#include "agent/operations/VersionOperation.h"
#include "agent/wire/RequestPath.h"

#include "fuzz/FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
using namespace Agent;

// Goes into the game data and into each kind that MakeKind builds except AgentUpdateOperation,
// which takes no uid. OnOperationStatusCode compares against it, so a kind built with another uid
// would fail there.
constexpr const char* kUid = "voidrunner";

// Checks what every event carries.
class CheckingEvents : public AgentEvents
{
public:
    // Asks only for a non-empty uid, not for kUid, because the AgentUpdateOperation kind is never
    // given kUid.
    void OnAgentError(const AgentErrorData& error) override { FUZZ_CHECK(!error.uid.empty()); }
    void OnOperationStatusCode(const std::string& uid, int code) override
    {
        // One code alone may be reported this way; any other value fails, even for the right uid.
        FUZZ_CHECK(uid == kUid && code == PROGRESS_STATE_REGISTER_WAITING);
    }
    void OnErrorCleared(const std::string&, int previousCode) override { FUZZ_CHECK(previousCode != 0); }
    void OnOperationProgress(const std::string&, AgentOpType type, const Scoped<InstallProgressInfo>& progress) override
    {
        // Progress must come with an object, and only from the install, repair and backfill types;
        // a progress event from, say, an uninstall is a failure.
        FUZZ_CHECK(progress && (type == AGENTOP_INSTALL || type == AGENTOP_REPAIR || type == AGENTOP_BACKFILL));
    }
    void OnGameDataChanged(const std::string&, const Scoped<GameData>& data) override { FUZZ_CHECK(data); }
    void OnPlayable(const std::string&) override {}
    void OnGameVersion(const std::string&, const std::string& version) override { FUZZ_CHECK(!version.empty()); }
    void OnInstallStarted(const std::string&) override {}
    void OnOperationStatus(const std::string&, AgentOpType, OperationStatus status) override
    {
        FUZZ_CHECK(status == OPSTATUS_IDLE || status == OPSTATUS_ACTIVE || status == OPSTATUS_PAUSED);
    }
    // The increment is part of the check: the first call makes 1 and passes, a second makes 2 and
    // fails. One CheckingEvents lives as long as one operation, so the limit also holds across
    // resets and repeated starts.
    void OnTransferStarted(const std::string&, bool) override { FUZZ_CHECK(++transfers == 1); }
    void OnUpdateComplete(const std::string&, const std::string& version, bool) override
    {
        FUZZ_CHECK(!version.empty());
    }
    void OnInstallFailed(const std::string&, bool) override {}
    void OnDownloadStarted(const std::string&) override {}
    void OnDownloadStopped(const std::string&) override {}
    void OnBackfillStarted(const std::string&) override {}
    void OnBackfillStopped(const std::string&) override {}
    void OnInstallFormRequest(const std::string&, const Scoped<InstallForm>& form) override { FUZZ_CHECK(form); }
    void OnInstallRequestPending(const std::string&) override {}
    void OnUninstallComplete(const std::string&) override {}
    // None of the kinds built here may report a game list or, below, a ready game, so the call
    // itself is the failure whatever its arguments.
    void OnGameList(const std::vector<std::string>&) override { FUZZ_CHECK(false); }
    void OnGameReady(const std::string&) override { FUZZ_CHECK(false); }
    void OnRepairStarted(const std::string&) override {}
    void OnRepairComplete(const std::string&, bool) override {}
    void OnRepairFailed(const std::string&) override {}

    int transfers = 0; // at most one in an operation's life
};

bool IsKnownState(int state)
{
    return state == OPSTATE_START || state == OPSTATE_QUERY || state == OPSTATE_FORM || state == OPSTATE_POLL ||
           state == OPSTATE_DONE || state == OPSTATE_REMOVED || state == OPSTATE_CANCEL;
}

// Decides whether a reply with an "error" member goes to HandleAgentError or to HandleResponse.
// Both ends of the range count: 2100 and 3003 are routed, while 2099 and 3004 are handled as
// ordinary replies.
bool IsRoutedError(int code) { return code == 1 || code == 2 || (code >= 2100 && code <= 3003); }

// Kinds 1 and 2 ignore fresh, and only kinds 0, 2, 4, 7, 8 and 9 share the caller's game data. The
// default stands for 9, the last value the caller draws; a new kind needs its own case and a
// larger bound in that draw.
Scoped<Operation> MakeKind(std::uint32_t kind, const Scoped<GameData>& data, bool fresh)
{
    switch (kind)
    {
    case 0: return MakeRef<InstallOperation>(kUid, data, fresh);
    case 1: return MakeRef<AgentUpdateOperation>();
    case 2: return MakeRef<RegisterOperation>(kUid, data);
    case 3: return MakeRef<ExecuteOperation>(kUid, fresh);
    case 4: return MakeRef<UninstallOperation>(kUid, data, fresh);
    case 5: return MakeRef<DeleteInstallResourceOperation>(kUid, fresh);
    case 6: return MakeRef<CreateShortcutOperation>(kUid, fresh);
    case 7: return MakeRef<VersionOperation>(kUid, data, fresh);
    case 8: return MakeRef<BackfillOperation>(kUid, data, fresh);
    default: return MakeRef<RepairOperation>(kUid, data, fresh);
    }
}

// What the manager calls on a kind to start it, with input-chosen arguments. The texts
// are printable ASCII: the JSON writer passes bytes through as they are, so only well
// formed text comes back as well formed JSON (texts from replies are, the parser checks).
void StartKind(Operation& operation, Halvorne::Fuzz::Input& input)
{
    std::string text = input.Text(24);
    for (char& c : text)
    {
        // Maps any byte into 32 to 126: 0 becomes a blank, 200 gives 200 % 95 = 10 and so '*'. The
        // unsigned cast keeps the remainder from going negative. Quotes and backslashes are still
        // possible, so the writer's escaping gets exercised.
        c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    }
    // The casts below are unchecked, so each depends on GetType naming the class that MakeKind
    // really built. This step can come up again at any time, so setters and Start also hit
    // operations that are already under way or done.
    switch (operation.GetType())
    {
    case AGENTOP_INSTALL:
    {
        auto& install = static_cast<InstallOperation&>(operation);
        install.SetInstructions(input.Bool() ? INSTRUCTIONS_PATCH_URL : INSTRUCTIONS_JSON, text, "vr");
        install.SetLocaleHint(text);
        install.Start();
        break;
    }
    case AGENTOP_REGISTER:
    {
        auto& registration = static_cast<RegisterOperation&>(operation);
        registration.SetSendUid(input.Bool());
        registration.SetInstructions(input.Bool() ? INSTRUCTIONS_PATCH_URL : INSTRUCTIONS_JSON, text);
        break;
    }
    case AGENTOP_EXECUTE:
    {
        auto& launch = static_cast<ExecuteOperation&>(operation);
        launch.SetArguments({text}, text, input.Bool());
        launch.Start();
        break;
    }
    case AGENTOP_UNINSTALL: static_cast<UninstallOperation&>(operation).Start(); break;
    case AGENTOP_CREATE_SHORTCUT: static_cast<CreateShortcutOperation&>(operation).SetTitle(text); break;
    case AGENTOP_VERSION: static_cast<VersionOperation&>(operation).Start(); break;
    case AGENTOP_BACKFILL: static_cast<BackfillOperation&>(operation).Start(input.Bool()); break;
    case AGENTOP_REPAIR: static_cast<RepairOperation&>(operation).Start(); break;
    // Types without a case get no call, though the text above has already been taken from the
    // input.
    default: break;
    }
}

void CheckRequest(const AgentRequest& request)
{
    FUZZ_CHECK(request.path.empty() || IsSafeRequestPath(request.path));
    if (!request.body.empty())
    {
        ParsedData body;
        // Request bodies go through the same parser as the replies, so a quote or backslash from
        // StartKind that was written unescaped shows up here.
        FUZZ_CHECK(ParseJson(request.body, body));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every choice below is drawn from this one input in turn. Adding, removing or moving a draw
    // changes what the later bytes of a saved input mean.
    Halvorne::Fuzz::Input input(data, size);
    Scoped<GameData> game = MakeRef<GameData>(kUid);
    // Set before the kind is made, so a constructor that looks at the shared game data already
    // finds the chosen values.
    game->GetServerData()->installed = input.Bool();
    game->GetServerData()->playable = input.Bool();
    game->GetServerData()->updateMethod = input.Bool() ? UPDATE_METHOD_KLVS : UPDATE_METHOD_UNKNOWN;
    Scoped<PolicyHandler> handler = MakeRef<PolicyHandler>();
    Scoped<Operation> operation = MakeKind(input.Below(10), game, input.Bool());
    operation->SetPolicyHandler(handler);
    Scoped<OperationMessage> message = MakeRef<OperationMessage>(operation);
    // From here the references form a ring from the operation through its handler, policy and
    // message back to itself. A return added below this line would have to call handler->Clear()
    // first, or the ring would outlive the input.
    handler->AddPolicy(operation->GetPolicyKey(), MakeRef<Policy>(message, kNoRepeatMs));
    CheckingEvents events;

    // Ends at 64 steps or when the input runs out, whichever comes first, which bounds the time
    // one input can take.
    for (int step = 0; step < 64 && !input.Empty(); ++step)
    {
        switch (input.Below(8))
        {
        case 0:
        {
            // The answer is checked but not obeyed: BuildRequest runs even after MSG_REPORT or
            // MSG_FINISHED, so it must cope with states that have nothing to send. The request is
            // new each time, so nothing carries over from an earlier build.
            const int next = operation->NextStep();
            FUZZ_CHECK(next == MSG_BUILD || next == MSG_REPORT || next == MSG_FINISHED);
            AgentRequest request;
            operation->BuildRequest(request);
            CheckRequest(request);
            break;
        }
        // Two of the eight values lead here, so replies come up twice as often as any other step.
        case 1:
        case 2:
        {
            static const int kStatuses[] = {200, 201, 202, 204, 299};
            const int status = kStatuses[input.Below(5)];
            ParsedData reply;
            if (!ParseJson(input.Field(), reply))
            {
                break; // the cycle drops a body that is no JSON object
            }
            int code = 0;
            // A routed code bypasses HandleResponse and the status entirely: {"error":2100} goes
            // to HandleAgentError, {"error":2099} is passed on as a normal reply.
            if (reply.GetInt("error", code) && IsRoutedError(code))
            {
                operation->HandleAgentError(events, reply);
                break;
            }
            const int next = operation->HandleResponse(status, reply);
            // A handled reply may only ask for a report or end the operation; asking to build or
            // start from here is a failure.
            FUZZ_CHECK(next == MSG_REPORT || next == MSG_FINISHED);
            if (next == MSG_REPORT)
            {
                operation->ReportEvents(events);
            }
            break;
        }
        case 3:
        {
            const int next = operation->Reset();
            // Unlike HandleResponse, a reset may also answer MSG_START. Nothing is started for it
            // here; the next input byte decides what follows.
            FUZZ_CHECK(next == MSG_START || next == MSG_REPORT || next == MSG_FINISHED);
            if (next == MSG_REPORT)
            {
                operation->ReportEvents(events);
            }
            break;
        }
        case 4: (void)(input.Bool() ? operation->Pause() : operation->Cancel()); break;
        case 5: StartKind(*operation, input); break;
        case 6: (void)operation->Retry(); break;
        // Reports without having been asked by MSG_REPORT, possibly several times in a row, so a
        // repeated report must not raise the transfer start again.
        default: operation->ReportEvents(events); break;
        }
        // A break inside a case leaves only the switch, so these checks run after every step, also
        // after a dropped body or a routed error.
        FUZZ_CHECK(IsKnownState(operation->GetState()));
        const std::string& uri = operation->GetResponseUri();
        FUZZ_CHECK(uri.empty() || IsSafeRequestPath(uri) || uri == "/agent");
    }
    // The policy holds the message, which holds the operation: let go of the cycle.
    handler->Clear();
    return 0;
}
