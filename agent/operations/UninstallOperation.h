#pragma once
// The Uninstall operation (/game): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
class UninstallOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 1000;

    UninstallOperation(const std::string& uid, Scoped<GameData> gameData, bool fresh)
        : KindOperation(uid, std::move(gameData), fresh, true)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_UNINSTALL; }
    [[nodiscard]] const char* GetName() const override { return "Uninstall"; }
    [[nodiscard]] std::string GetPath() const override { return "/game"; }

    void Start() { StartOver(); }
    // The request goes to "/game/" and the uid.
    void BuildFirstRequest(AgentRequest& request) override
    {
        request.method = "DELETE";
        request.path = GetPath() + "/" + GetUid();
        request.body.clear();
    }
};
} // namespace Agent
