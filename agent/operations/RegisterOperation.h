#pragma once
// The Register operation (/register): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
class RegisterOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;

    RegisterOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, false)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_REGISTER; }
    [[nodiscard]] const char* GetName() const override { return "Register"; }
    [[nodiscard]] std::string GetPath() const override { return "/register"; }

    // Taken only while the registration has not started (state 0) or has finished
    // (state 5, which starts a new one); then the policy is made due.
    void SetInstructions(InstructionsDataType type, const std::string& text)
    {
        const int state = GetState();
        if (state != OPSTATE_START && state != OPSTATE_DONE)
        {
            return;
        }
        if (state == OPSTATE_DONE)
        {
            m_instructionsUrl.clear();
            m_instructionsJson.clear();
            SetResponseUri(std::string());
            SetState(OPSTATE_START);
        }
        (type == INSTRUCTIONS_PATCH_URL ? m_instructionsUrl : m_instructionsJson) = text;
        RunPolicyNow();
    }
    void SetSendUid(bool sendUid) { m_sendUid = sendUid; }
    void BuildFirstRequest(AgentRequest& request) override
    {
        m_requestBody.clear();
        if (!BuildRegisterBody(m_instructionsUrl, m_instructionsJson, m_sendUid ? GetUid() : std::string(), m_requestBody))
        {
            m_requestBody = BuildUidBody(GetUid());
        }
        request.method = "POST";
        request.path = GetUri();
        request.body = m_requestBody;
    }

    [[nodiscard]] bool GetSendUid() const { return m_sendUid; }
    [[nodiscard]] const std::string& GetInstructionsJson() const { return m_instructionsJson; }
    [[nodiscard]] const std::string& GetInstructionsUrl() const { return m_instructionsUrl; }

private:
    std::string m_instructionsUrl;
    std::string m_instructionsJson;
    bool m_sendUid = false;
};
} // namespace Agent
