#pragma once
// The message that drives one operation through the request cycle: every slot is
// answered by the operation.

#include "agent/messages/BaseMessage.h"
#include "agent/operations/Operation.h"

namespace Agent
{
class OperationMessage : public BaseMessage
{
public:
    explicit OperationMessage(Scoped<Operation> operation) : m_operation(std::move(operation)) {}

    std::string GetUri() override { return m_operation->GetUri(); }
    void BuildRequest(AgentRequest& request) override { m_operation->BuildRequest(request); }
    void HandleResponse(int httpStatus, const ParsedData& reply) override
    {
        SetState(m_operation->HandleResponse(httpStatus, reply));
    }
    void HandleError(AgentEvents& events, const ParsedData& reply) override
    {
        m_operation->HandleAgentError(events, reply);
    }
    int GetKind() override { return MSG_KIND_EVENTS; }
    void Continue() override { SetState(m_operation->NextStep()); }
    void ReportEvents(AgentEvents& events) override { m_operation->ReportEvents(events); }
    void OnNotFound() override { SetState(m_operation->Reset()); }
    bool ShouldResend() override { return m_operation->Retry(); }
    bool OnSendFailed() override
    {
        SetState(MSG_FINISHED);
        return m_operation->RescheduleAndFinish();
    }

    [[nodiscard]] const Scoped<Operation>& GetOperation() const { return m_operation; }

private:
    Scoped<Operation> m_operation;
};
} // namespace Agent
