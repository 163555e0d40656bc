#pragma once
// The Execute operation (/gamesession): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
class ExecuteOperation : public KindOperation
{
public:
    static constexpr Halvorne::u32 kPollIntervalMs = 5000;

    ExecuteOperation(const std::string& uid, bool fresh)
        : KindOperation(uid, nullptr, fresh, true)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_EXECUTE; }
    [[nodiscard]] const char* GetName() const override { return "Execute"; }
    [[nodiscard]] std::string GetPath() const override { return "/gamesession"; }

    void SetArguments(const std::vector<std::string>& arguments, const std::string& path)
    {
        m_arguments = arguments;
        m_launchPath = path;
    }
    void Start() { StartOver(); }

    [[nodiscard]] const std::vector<std::string>& GetArguments() const { return m_arguments; }
    [[nodiscard]] const std::string& GetLaunchPath() const { return m_launchPath; }

private:
    std::vector<std::string> m_arguments;
    std::string m_launchPath;
};
} // namespace Agent
