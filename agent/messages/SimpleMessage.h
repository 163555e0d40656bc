#pragma once
// A single request of the manager's users (raw requests, the beta opt-in). Its callback
// gets 0 for a reply without error, the reply's "error" for one with it, and 2400 when
// the exchange ended without a usable reply.

#include "agent/messages/BaseMessage.h"

#include <functional>

namespace Agent
{
class SimpleMessage : public BaseMessage
{
public:
    using Callback = std::function<void(int)>;

    SimpleMessage(std::string uri, std::string method, std::string body, Callback callback);

    std::string GetUri() override { return m_uri; }
    void BuildRequest(AgentRequest& request) override;
    void HandleResponse(int httpStatus, const ParsedData& reply) override;
    void HandleError(AgentEvents& events, const ParsedData& reply) override;
    int GetKind() override { return MSG_KIND_EVENTS; }
    void ReportEvents(AgentEvents&) override {}
    void Restart() override { SetState(MSG_FINISHED); }
    void OnNotFound() override { SetState(MSG_FINISHED); }
    bool OnSendFailed() override;
    void OnFinished() override;

    [[nodiscard]] int GetResult() const { return m_result; }

private:
    std::string m_uri;
    std::string m_method;
    std::string m_body;
    int m_result = AGENT_ERROR_NO_REPLY;
    Callback m_callback;
};
} // namespace Agent
