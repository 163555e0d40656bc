#pragma once
// The uninstall of a game: a DELETE of "/game/<uid>", then its response URI polled until
// the Agent says the uninstall is complete or no longer knows the game.

#include "agent/operations/KindOperation.h"

#include <string>

namespace Agent
{
class UninstallOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 1000;

    UninstallOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh);

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_UNINSTALL; }
    [[nodiscard]] const char* GetName() const override { return "Uninstall"; }
    [[nodiscard]] std::string GetPath() const override { return "/game"; }

    int Reset() override;
    void OnFirstResponse(int status, const ParsedData& reply) override;
    void OnPollResponse(int status, const ParsedData& reply) override;
    void BuildFirstRequest(AgentRequest& request) override;
    void ReportEvents(AgentEvents& events) override;

    // A finished uninstall starts over, made due; otherwise nothing.
    void Start();
    // "/game/" and the uid.
    [[nodiscard]] const std::string& GetResourcePath() const { return m_resourcePath; }

private:
    // The game counts as not installed: fresh server data and local answers.
    void ForgetGame();

    std::string m_resourcePath;
};
} // namespace Agent
