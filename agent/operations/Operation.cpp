/*
 * Runs a long job as a state machine in which the current state picks both the request to build
 * and the handler for its reply. NextStep decides whether there is anything to send, and
 * HandleResponse passes the reply to a handler that may move the state and set change flags. An
 * answered cancel, used-up retries and an agent error the kind does not handle itself lead to
 * Finish. The policy, keyed by uid and kind name, is rescheduled along the way.
 */
#include "agent/operations/Operation.h"

#include "agent/messages/BaseMessage.h"
#include "agent/wire/RequestBodies.h"

#include "core/text/String.h"

namespace Agent
{
// An operation that is not fresh starts in QUERY, where GetUri gives the response URI. That is
// still empty here, so SetResponseUri must come before the first request, or the message reports
// that no job was named.
Operation::Operation(std::string uid, bool fresh, bool cancelExempt)
    : m_state(fresh ? OPSTATE_START : OPSTATE_QUERY), m_uid(std::move(uid)), m_cancelExempt(cancelExempt)
{
}

int Operation::Reset()
{
    SetState(OPSTATE_START);
    return MSG_START;
}

bool Operation::HandleError(AgentEvents&, const ParsedData&, int) { return false; }
void Operation::OnFirstResponse(int, const ParsedData&) {}
void Operation::OnFormResponse(int, const ParsedData&) {}
void Operation::OnFormAnswerResponse(int, const ParsedData&) {}
void Operation::OnPollResponse(int, const ParsedData&) {}

void Operation::OnCancelResponse(int, const ParsedData&)
{
    (void)RescheduleAndFinish();
    // A flag has to be set, or HandleResponse returns MSG_FINISHED and the cancel goes unreported.
    m_changes = CHANGE_REPORT;
}

bool Operation::RescheduleAndFinish()
{
    ReschedulePolicy(GetRepeatInterval());
    Finish();
    return true;
}

void Operation::BuildFirstRequest(AgentRequest& request)
{
    m_requestBody = BuildUidBody(m_uid);
    request.method = "POST";
    request.path = GetUri();
    request.body = m_requestBody;
}

void Operation::BuildFormRequest(AgentRequest& request) { BuildPollRequest(request); }
void Operation::BuildFormAnswerRequest(AgentRequest&) {}

void Operation::BuildPollRequest(AgentRequest& request)
{
    request.method = "GET";
    request.path = GetUri();
    request.body.clear();
}

void Operation::BuildCancelRequest(AgentRequest& request)
{
    request.method = "DELETE";
    request.path = GetUri();
    request.body.clear();
}

int Operation::NextStep()
{
    // Done, removed (and the unused state) have no request to send: sending would put an
    // empty request on the wire.
    const int state = GetState();
    return state == OPSTATE_DONE || state == OPSTATE_REMOVED || state == OPSTATE_UNUSED ? MSG_FINISHED : MSG_BUILD;
}

bool Operation::Pause()
{
    // Kept even when Cancel returns false, so a done operation that is paused has the status
    // paused, not idle.
    m_paused = true;
    return Cancel();
}

bool Operation::Cancel()
{
    if (GetState() == OPSTATE_DONE)
    {
        return false;
    }
    SetState(OPSTATE_CANCEL);
    return true;
}

bool Operation::Retry()
{
    // With the limit at 1, the count before each call runs 0, 1, 2: the first two calls allow
    // another send and the third ends the job.
    const int before = m_retryCount++;
    if (before <= m_retryLimit)
    {
        return true;
    }
    ReschedulePolicy(GetRepeatInterval());
    Finish();
    return false;
}

void Operation::Finish() { SetState(OPSTATE_DONE); }

void Operation::BuildRequest(AgentRequest& request)
{
    switch (GetState())
    {
    case OPSTATE_START: BuildFirstRequest(request); break;
    case OPSTATE_QUERY: BuildFormRequest(request); break;
    case OPSTATE_FORM: BuildFormAnswerRequest(request); break;
    case OPSTATE_POLL: BuildPollRequest(request); break;
    case OPSTATE_CANCEL: BuildCancelRequest(request); break;
    default: break;
    }
}

int Operation::HandleResponse(int status, const ParsedData& reply)
{
    // Cleared first so that the flags describe this reply alone; some handlers add to them with
    // |=.
    m_changes = 0;
    switch (GetState())
    {
    case OPSTATE_START: OnFirstResponse(status, reply); break;
    case OPSTATE_QUERY: OnFormResponse(status, reply); break;
    case OPSTATE_FORM: OnFormAnswerResponse(status, reply); break;
    case OPSTATE_POLL: OnPollResponse(status, reply); break;
    case OPSTATE_CANCEL: OnCancelResponse(status, reply); break;
    default: break;
    }
    return m_changes != 0 ? MSG_REPORT : MSG_FINISHED;
}

void Operation::HandleAgentError(AgentEvents& events, const ParsedData& reply)
{
    int code = 0;
    if (!reply.GetInt("error", code))
    {
        return;
    }
    // A kind that returns true has to finish the operation itself, as the report and Finish below
    // are skipped.
    if (HandleError(events, reply, code))
    {
        return;
    }
    AgentErrorData error;
    (void)ReadAgentError(reply, m_uid, error);
    events.OnAgentError(error);
    Finish();
}

const PolicyKey& Operation::GetPolicyKey()
{
    // A hash of 0 marks a key not built yet. It is not built in the constructor because GetName is
    // pure virtual there.
    if (m_policyKey.Hash() == 0)
    {
        char text[1024];
        (void)Halvorne::String::FormatFixed(text, "%s %s", m_uid.c_str(), GetName());
        m_policyKey = PolicyKey(text);
    }
    return m_policyKey;
}

std::string Operation::GetUri() const { return GetState() == OPSTATE_START ? GetPath() : m_responseUri; }

bool Operation::AwaitsJobUri() const
{
    const int state = GetState();
    return !IsJobNamed() && (state == OPSTATE_QUERY || state == OPSTATE_FORM || state == OPSTATE_POLL);
}

void Operation::RunPolicyNow()
{
    if (m_policyHandler)
    {
        m_policyHandler->RunNow(GetPolicyKey());
    }
}

void Operation::ReschedulePolicy(Halvorne::u32 intervalMs)
{
    if (m_policyHandler)
    {
        m_policyHandler->Reschedule(GetPolicyKey(), intervalMs);
    }
}

OperationStatus Operation::ComputeStatus() const
{
    const int state = GetState();
    if (state != OPSTATE_DONE && state != OPSTATE_CANCEL)
    {
        return OPSTATUS_ACTIVE;
    }
    return m_paused ? OPSTATUS_PAUSED : OPSTATUS_IDLE;
}

bool Operation::ReportStatus(AgentEvents& events)
{
    const OperationStatus status = ComputeStatus();
    // The last reported status starts as idle, so an operation raises no event until it first
    // turns active or paused.
    if (status == m_reportedStatus)
    {
        return false;
    }
    m_reportedStatus = status;
    events.OnOperationStatus(m_uid, GetType(), status);
    return true;
}
} // namespace Agent
