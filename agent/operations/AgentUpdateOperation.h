#pragma once
// The Agent's own update: an install operation on "/agent" that starts by reading the
// Agent's state and repeats every five minutes. Its game data is its own, shared with no
// game resource.

#include "agent/operations/InstallOperation.h"

namespace Agent
{
constexpr const char* kAgentUpdateUid = "halvorne_update_agent";

class AgentUpdateOperation : public InstallOperation
{
public:
    static constexpr Halvorne::u32 kRepeatIntervalMs = 300000;

    // It starts by reading the Agent's state: "/agent" is also its response URI.
    AgentUpdateOperation() : InstallOperation(kAgentUpdateUid, MakeRef<GameData>(kAgentUpdateUid), false)
    {
        SetResponseUri(GetPath());
    }

    [[nodiscard]] std::string GetPath() const override { return "/agent"; }
    [[nodiscard]] Halvorne::u32 GetRepeatInterval() const override { return kRepeatIntervalMs; }
    // Its job is the Agent's state, at "/agent" whether or not a reply names it.
    [[nodiscard]] bool AwaitsJobUri() const override { return false; }
};
} // namespace Agent
