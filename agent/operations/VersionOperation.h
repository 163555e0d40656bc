#pragma once
// The Version operation (/version): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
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

    // Restarts a finished check and makes the policy due.
    void Start() { StartOver(); }
    // A finished check starts over when its policy comes due again.
    int NextStep() override
    {
        if (GetState() == OPSTATE_DONE)
        {
            SetState(OPSTATE_START);
        }
        return Operation::NextStep();
    }
};
} // namespace Agent
