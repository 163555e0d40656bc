#pragma once
// The creation of a game's shortcut: a POST of the uid and title to "/createshortcut" at
// every run of its policy. Replies change nothing and it reports nothing.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>

namespace Agent
{
class CreateShortcutOperation : public KindOperation
{
public:
    CreateShortcutOperation(const std::string& uid, bool fresh) : KindOperation(uid, nullptr, fresh, true) {}

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_CREATE_SHORTCUT; }
    [[nodiscard]] const char* GetName() const override { return "CreateShortcut"; }
    [[nodiscard]] std::string GetPath() const override { return "/createshortcut"; }

    // The title goes out with the next run; the caller makes the policy due.
    void SetTitle(const std::string& title) { m_title = title; }
    void BuildFirstRequest(AgentRequest& request) override
    {
        m_requestBody = BuildShortcutBody(GetUid(), m_title);
        request.method = "POST";
        request.path = GetUri();
        request.body = m_requestBody;
    }
    // Every run posts again.
    int NextStep() override { return NextStepWhen(true); }
    void ReportEvents(AgentEvents&) override {}

    [[nodiscard]] const std::string& GetTitle() const { return m_title; }

private:
    std::string m_title;
};
} // namespace Agent
