#pragma once
// The backfill operation (/backfill): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
class BackfillOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;

    BackfillOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, true)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_BACKFILL; }
    [[nodiscard]] const char* GetName() const override { return "backfill"; }
    [[nodiscard]] std::string GetPath() const override { return "/backfill"; }

    void Start(bool backgroundDownload)
    {
        m_backgroundDownload = backgroundDownload;
        StartOver();
    }
    void BuildFirstRequest(AgentRequest& request) override
    {
        m_requestBody = BuildBackfillBody(GetUid(), m_backgroundDownload);
        request.method = "POST";
        request.path = GetUri();
        request.body = m_requestBody;
    }

private:
    bool m_backgroundDownload = true;
};
} // namespace Agent
