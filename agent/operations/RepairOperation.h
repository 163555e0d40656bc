#pragma once
// The repair of an installed game ("/repair"): started, polled until the Agent reports it
// done, and reported with its status, progress and whether it broke a playable game.

#include "agent/operations/KindOperation.h"
#include "agent/records/InstallProgressInfo.h"

#include <string>

namespace Agent
{
class RepairOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;

    RepairOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, true), m_progress(MakeRef<InstallProgressInfo>())
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_REPAIR; }
    [[nodiscard]] const char* GetName() const override { return "repair"; }
    [[nodiscard]] std::string GetPath() const override { return "/repair"; }

    bool HandleError(AgentEvents& events, const ParsedData& reply, int code) override;
    void OnFirstResponse(int status, const ParsedData& reply) override;
    void OnPollResponse(int status, const ParsedData& reply) override;
    void OnCancelResponse(int status, const ParsedData& reply) override;
    void BuildFirstRequest(AgentRequest& request) override { BuildRepairRequest(request); }
    int NextStep() override;
    void ReportEvents(AgentEvents& events) override;
    void Finish() override;
    // The same request as the base's first one.
    virtual void BuildRepairRequest(AgentRequest& request) { Operation::BuildFirstRequest(request); }

    // Unpauses and notes whether the game is playable now; a finished repair starts over.
    void Start();

    [[nodiscard]] const Scoped<InstallProgressInfo>& GetProgress() const { return m_progress; }

private:
    Scoped<InstallProgressInfo> m_progress;
    bool m_wasPlayable = false;
};
} // namespace Agent
