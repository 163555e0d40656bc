#pragma once
// The CreateShortcut operation (/createshortcut): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
class CreateShortcutOperation : public KindOperation
{
public:

    CreateShortcutOperation(const std::string& uid, bool fresh)
        : KindOperation(uid, nullptr, fresh, true)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_CREATE_SHORTCUT; }
    [[nodiscard]] const char* GetName() const override { return "CreateShortcut"; }
    [[nodiscard]] std::string GetPath() const override { return "/createshortcut"; }

    void SetTitle(const std::string& title)
    {
        m_title = title;
        if (GetState() == OPSTATE_DONE)
        {
            SetState(OPSTATE_START);
        }
    }
    void BuildFirstRequest(AgentRequest& request) override
    {
        m_requestBody = BuildShortcutBody(GetUid(), m_title);
        request.method = "POST";
        request.path = GetUri();
        request.body = m_requestBody;
    }

private:
    std::string m_title;
};
} // namespace Agent
