#pragma once
// The registration of a game's install instructions ("/register"): the request built
// from an instructions URL or document, the polled status, and the result, which makes
// the game list and the game's data read again.

#include "agent/operations/KindOperation.h"

#include <string>

namespace Agent
{
class RegisterOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;

    // Always fresh: a registration starts with its request.
    RegisterOperation(const std::string& uid, Scoped<GameData> gameData)
        : KindOperation(uid, std::move(gameData), true, false)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_REGISTER; }
    [[nodiscard]] const char* GetName() const override { return "Register"; }
    [[nodiscard]] std::string GetPath() const override { return "/register"; }

    bool HandleError(AgentEvents& events, const ParsedData& reply, int code) override;
    void OnFirstResponse(int status, const ParsedData& reply) override;
    void OnPollResponse(int status, const ParsedData& reply) override;
    void BuildFirstRequest(AgentRequest& request) override;
    int NextStep() override;
    void ReportEvents(AgentEvents& events) override;

    // Taken only while the registration has not started (state 0) or has finished
    // (state 5, which starts a new one); then the policy is made due.
    void SetInstructions(InstructionsDataType type, const std::string& text);
    // Whether the request carries the uid; set before SetInstructions.
    void SetSendUid(bool sendUid) { m_sendUid = sendUid; }

    [[nodiscard]] bool GetSendUid() const { return m_sendUid; }
    [[nodiscard]] const std::string& GetInstructionsJson() const { return m_instructionsJson; }
    [[nodiscard]] const std::string& GetInstructionsUrl() const { return m_instructionsUrl; }
    [[nodiscard]] const std::string& GetResultUri() const { return m_resultUri; }
    [[nodiscard]] int GetRegisterStatus() const { return m_registerStatus; }

private:
    // The register body into m_requestBody; false when the instructions document is no
    // JSON object.
    bool BuildBody();
    void TakeResult(const ParsedData& reply);

    std::string m_instructionsUrl;
    std::string m_instructionsJson;
    std::string m_resultUri;
    bool m_sendUid = false;
    int m_registerStatus = 0;
};
} // namespace Agent
