#include "agent/operations/OperationMessage.h"

#include "core/log/LogMessage.h"

namespace Agent
{
void OperationMessage::HandleResponse(int httpStatus, const ParsedData& reply)
{
    SetState(m_operation->HandleResponse(httpStatus, reply));
    if (m_operation->AwaitsJobUri())
    {
        m_noJob = true;
        SetState(MSG_REPORT);
    }
}

void OperationMessage::Continue()
{
    const int next = m_operation->NextStep();
    if (next != MSG_BUILD || !m_operation->GetUri().empty())
    {
        SetState(next);
        return;
    }
    if (m_operation->GetState() == OPSTATE_CANCEL)
    {
        // Nothing the Agent knows of to delete: the cancel is answered here.
        SetState(m_operation->HandleResponse(200, ParsedData()));
        return;
    }
    m_noJob = true;
    SetState(MSG_REPORT);
}

void OperationMessage::ReportEvents(AgentEvents& events)
{
    if (std::exchange(m_noJob, false))
    {
        ReportNoJob(events);
        return;
    }
    m_operation->ReportEvents(events);
}

void OperationMessage::ReportNoJob(AgentEvents& events)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
        << "The Agent named no job for " << m_operation->GetPolicyKey().Name() << ": nothing to ask, error "
        << AGENT_ERROR_NO_REPLY;
    ParsedData reply;
    reply.SetInt("error", AGENT_ERROR_NO_REPLY);
    m_operation->HandleAgentError(events, reply);
    // Not again before the operation is started anew (a kind that repeats waits its
    // repeat interval).
    (void)m_operation->RescheduleAndFinish();
}
} // namespace Agent
