#pragma once
// The message that drives one operation through the request cycle: every slot is
// answered by the operation. A 404 that sends the operation back to its first request is
// followed once per run: when the first request meets a 404 as well, the run ends as a
// failed send does, instead of asking the Agent again at once for ever. An operation
// whose next request goes to the job the Agent runs for it, while the Agent never named
// that job (no usable "response_uri"), cannot go on: it ends as if the Agent had replied
// with error 2400, so whoever waits for it hears that at once. A cancel of such a job is
// done here instead.

#include "agent/messages/BaseMessage.h"
#include "agent/operations/Operation.h"

#include <utility>

namespace Agent
{
class OperationMessage : public BaseMessage
{
public:
    explicit OperationMessage(Scoped<Operation> operation) : m_operation(std::move(operation)) {}

    std::string GetUri() override { return m_operation->GetUri(); }
    void BuildRequest(AgentRequest& request) override { m_operation->BuildRequest(request); }
    void HandleResponse(int httpStatus, const ParsedData& reply) override;
    void HandleError(AgentEvents& events, const ParsedData& reply) override
    {
        m_operation->HandleAgentError(events, reply);
    }
    int GetKind() override { return MSG_KIND_EVENTS; }
    std::string GetSubject() override { return m_operation->GetUid(); }
    void Continue() override;
    void ReportEvents(AgentEvents& events) override;
    void OnNotFound() override
    {
        const int next = m_operation->Reset();
        if (next == MSG_START && std::exchange(m_startedOver, true))
        {
            (void)OnSendFailed();
            return;
        }
        SetState(next);
    }
    void Restart() override
    {
        m_startedOver = false;
        BaseMessage::Restart();
    }
    bool ShouldResend() override { return m_operation->Retry(); }
    void OnTurnLost() override { m_operation->OnTurnLost(); }
    bool OnSendFailed() override
    {
        SetState(MSG_FINISHED);
        return m_operation->RescheduleAndFinish();
    }

    [[nodiscard]] const Scoped<Operation>& GetOperation() const { return m_operation; }

private:
    // The report of an operation that cannot go on without its job: error 2400.
    void ReportNoJob(AgentEvents& events);

    Scoped<Operation> m_operation;
    bool m_startedOver = false; // this run already started over after a 404
    bool m_noJob = false;       // the report due is that of a job never named
};
} // namespace Agent
