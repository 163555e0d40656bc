#pragma once
// The repair operation (/repair): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
class RepairOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 500;

    RepairOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, true)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_REPAIR; }
    [[nodiscard]] const char* GetName() const override { return "repair"; }
    [[nodiscard]] std::string GetPath() const override { return "/repair"; }

    void Start() { StartOver(); }
    // The same request as the base's first one.
    virtual void BuildRepairRequest(AgentRequest& request) { Operation::BuildFirstRequest(request); }
    void BuildFirstRequest(AgentRequest& request) override { BuildRepairRequest(request); }
};
} // namespace Agent
