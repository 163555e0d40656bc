/*
 * Sends a game's install instructions to the Agent and follows the registration to its result.
 * SetInstructions stores the text and makes the policy due, and NextStep tests the body before the
 * first request is built. The first reply either names a job to poll or is itself the result.
 * TakeResult ends the job and, when a usable result URI came with it, has the game list and the
 * game's data read again.
 */
#include "agent/operations/RegisterOperation.h"

#include "agent/messages/BaseMessage.h"
#include "agent/operations/GameResource.h"
#include "agent/records/InstallProgressInfo.h"
#include "agent/wire/ReplyReaders.h"
#include "agent/wire/RequestBodies.h"

#include "core/log/LogMessage.h"

namespace Agent
{
void RegisterOperation::SetInstructions(InstructionsDataType type, const std::string& text)
{
    const int state = GetState();
    if (state != OPSTATE_START && state != OPSTATE_DONE)
    {
        return;
    }
    if (state == OPSTATE_DONE)
    {
        // A new registration drops both old sources, so a URL from the last run is not sent along
        // with a new document. In START the other source is kept.
        m_instructionsUrl.clear();
        m_instructionsJson.clear();
        m_resultUri.clear();
        SetState(OPSTATE_START);
    }
    (type == INSTRUCTIONS_PATCH_URL ? m_instructionsUrl : m_instructionsJson) = text;
    RunPolicyNow();
}

bool RegisterOperation::BuildBody()
{
    return BuildRegisterBody(m_instructionsUrl, m_instructionsJson, m_sendUid ? GetUid() : std::string(),
                             m_requestBody);
}

int RegisterOperation::NextStep()
{
    // Instructions that are no JSON object cannot be sent: the registration ends idle
    // instead of asking the Agent with a body it cannot read.
    if (GetState() == OPSTATE_START && !BuildBody())
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "The registration of " << GetUid() << " has instructions that are no JSON object";
        // Finish comes before the report because ReportEvents reads the state: DONE gives the idle
        // event, while START would give active.
        Finish();
        return MSG_REPORT;
    }
    return Operation::NextStep();
}

void RegisterOperation::BuildFirstRequest(AgentRequest& request)
{
    (void)BuildBody();
    request.method = "POST";
    request.path = GetUri();
    request.body = m_requestBody;
}

void RegisterOperation::OnFirstResponse(int, const ParsedData& reply)
{
    std::string uri;
    if (GetRequestPath(reply, "response_uri", uri))
    {
        SetResponseUri(uri);
        SetState(OPSTATE_POLL);
        ReschedulePolicy(kPollIntervalMs);
    }
    else
    {
        // A reply without a usable URI leaves nothing to poll, so it is taken as the final answer.
        TakeResult(reply);
    }
    m_changes = CHANGE_PROGRESS;
}

void RegisterOperation::OnPollResponse(int, const ParsedData& reply)
{
    int status = 0;
    if (!reply.GetInt("status", status))
    {
        // No flag is set, so HandleResponse reports nothing and the state stays POLL.
        return;
    }
    if (status == PROGRESS_STATE_REGISTER_WAITING)
    {
        m_registerStatus = PROGRESS_STATE_REGISTER_WAITING;
        m_changes = CHANGE_REPORT;
    }
    else if (status == PROGRESS_STATE_REGISTER_DONE)
    {
        TakeResult(reply);
        ReschedulePolicy(GetRepeatInterval());
        m_changes = CHANGE_PROGRESS;
    }
}

void RegisterOperation::TakeResult(const ParsedData& reply)
{
    SetState(OPSTATE_DONE);
    if (!GetRequestPath(reply, "result_uri", m_resultUri))
    {
        return;
    }
    // The game's data is stale until it is read again.
    WithData([](GameData& data) { data.GetServerData()->hasData = false; });
    if (GetPolicyHandler())
    {
        GetPolicyHandler()->RunNow(PolicyKey(kGameListPolicyName));
    }
    RunDataPolicyNow();
}

void RegisterOperation::ReportEvents(AgentEvents& events)
{
    if (GetState() == OPSTATE_DONE)
    {
        // Raised at every report in this state, without the base's check for a changed status.
        events.OnOperationStatus(GetUid(), AGENTOP_REGISTER, OPSTATUS_IDLE);
        return;
    }
    if (m_registerStatus == PROGRESS_STATE_REGISTER_WAITING)
    {
        events.OnOperationStatusCode(GetUid(), PROGRESS_STATE_REGISTER_WAITING);
    }
    events.OnOperationStatus(GetUid(), AGENTOP_REGISTER, OPSTATUS_ACTIVE);
}

bool RegisterOperation::HandleError(AgentEvents& events, const ParsedData&, int)
{
    // Called here because returning true makes HandleAgentError skip its own Finish, along with
    // OnAgentError.
    Finish();
    events.OnOperationStatus(GetUid(), AGENTOP_REGISTER, OPSTATUS_IDLE);
    return true;
}
} // namespace Agent
