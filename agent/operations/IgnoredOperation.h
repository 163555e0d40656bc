#pragma once
// An operation of a kind this client does not run (move, modify, any unknown name):
// created finished, it sends and reports nothing and only keeps the game's list of
// operations complete.

#include "agent/operations/KindOperation.h"

namespace Agent
{
class IgnoredOperation : public KindOperation
{
public:
    explicit IgnoredOperation(const std::string& uid) : KindOperation(uid, nullptr, false, true)
    {
        SetState(OPSTATE_DONE);
    }

    [[nodiscard]] const char* GetName() const override { return "Ignored"; }
    [[nodiscard]] std::string GetPath() const override { return std::string(); }
    void ReportEvents(AgentEvents&) override {}
};
} // namespace Agent
