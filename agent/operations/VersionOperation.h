#pragma once
// The version check of an installed game ("/version"): polled until the Agent reports
// it done, then repeated hourly while the game is installed and its update method known.
// A check whose post went without an answer after it may have reached the Agent is not
// started again by a caller (the launch starts one): only its hourly turn sends it anew.

#include "agent/operations/KindOperation.h"

#include <string>

namespace Agent
{
// The version check's error that ends it without any report.
constexpr int kVersionErrorSwallowed = 2426;

class VersionOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 200;
    static constexpr Halvorne::u32 kRepeatIntervalMs = 3600000;

    VersionOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, true)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_VERSION; }
    [[nodiscard]] const char* GetName() const override { return "Version"; }
    [[nodiscard]] std::string GetPath() const override { return "/version"; }
    [[nodiscard]] Halvorne::u32 GetRepeatInterval() const override { return kRepeatIntervalMs; }

    bool HandleError(AgentEvents& events, const ParsedData& reply, int code) override;
    bool RescheduleAndFinish() override;
    void OnFirstResponse(int status, const ParsedData& reply) override;
    void OnPollResponse(int status, const ParsedData& reply) override;
    int NextStep() override;
    void ReportEvents(AgentEvents& events) override;

    // Restarts a finished check; the policy is made due unless the check has not started.
    // Nothing after a check that went without an answer.
    void Start()
    {
        if (!m_unanswered)
        {
            RestartIfFinished();
        }
    }

private:
    bool m_unanswered = false; // the last check's post went without an answer
};
} // namespace Agent
