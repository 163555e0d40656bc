#pragma once
// The background download of an installed game ("/backfill"): started, resumed after an
// error, polled until the Agent reports it done, and reported with its status and progress.

#include "agent/operations/KindOperation.h"
#include "agent/records/InstallProgressInfo.h"

#include <string>

namespace Agent
{
class BackfillOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;

    BackfillOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, true), m_progress(MakeRef<InstallProgressInfo>())
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_BACKFILL; }
    [[nodiscard]] const char* GetName() const override { return "backfill"; }
    [[nodiscard]] std::string GetPath() const override { return "/backfill"; }

    bool HandleError(AgentEvents& events, const ParsedData& reply, int code) override;
    void OnFirstResponse(int status, const ParsedData& reply) override;
    void OnPollResponse(int status, const ParsedData& reply) override;
    void BuildFirstRequest(AgentRequest& request) override;
    int NextStep() override;
    void ReportEvents(AgentEvents& events) override;
    void Finish() override;

    // Unpauses and keeps the flag; a finished download starts over.
    void Start(bool backgroundDownload);

    [[nodiscard]] const Scoped<InstallProgressInfo>& GetProgress() const { return m_progress; }
    [[nodiscard]] bool IsBackgroundDownload() const { return m_backgroundDownload; }

private:
    Scoped<InstallProgressInfo> m_progress;
    bool m_backgroundDownload = true;
};
} // namespace Agent
