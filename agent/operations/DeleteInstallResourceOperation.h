#pragma once
// The removal of a game's install resource: a DELETE of "/install/<uid>" at every run of
// its policy. Replies change nothing and it reports nothing.

#include "agent/operations/KindOperation.h"

#include <string>

namespace Agent
{
class DeleteInstallResourceOperation : public KindOperation
{
public:
    DeleteInstallResourceOperation(const std::string& uid, bool fresh)
        : KindOperation(uid, nullptr, fresh, true), m_resourcePath(JoinResourcePath("/install", uid))
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_DELETE_INSTALL_RESOURCE; }
    [[nodiscard]] const char* GetName() const override { return "delinstallres"; }
    [[nodiscard]] std::string GetPath() const override { return "/install"; }

    // A 404 only ends the message.
    int Reset() override { return MSG_FINISHED; }
    void BuildFirstRequest(AgentRequest& request) override
    {
        request.method = "DELETE";
        request.path = m_resourcePath;
        request.body.clear();
    }
    void ReportEvents(AgentEvents&) override {}

    [[nodiscard]] const std::string& GetResourcePath() const { return m_resourcePath; }

private:
    std::string m_resourcePath;
};
} // namespace Agent
