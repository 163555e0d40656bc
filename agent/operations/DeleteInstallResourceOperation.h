#pragma once
// The delinstallres operation (/install): its kind, name, path and intervals, and the entry points
// the manager calls. The reply handling of the kind builds on the base's.

#include "agent/operations/KindOperation.h"
#include "agent/wire/RequestBodies.h"

#include <string>
#include <vector>

namespace Agent
{
class DeleteInstallResourceOperation : public KindOperation
{
public:

    DeleteInstallResourceOperation(const std::string& uid, bool fresh)
        : KindOperation(uid, nullptr, fresh, true)
    {
    }

    [[nodiscard]] AgentOpType GetType() const override { return AGENTOP_DELETE_INSTALL_RESOURCE; }
    [[nodiscard]] const char* GetName() const override { return "delinstallres"; }
    [[nodiscard]] std::string GetPath() const override { return "/install"; }

    void Start() { StartOver(); }
    // The request goes to "/install/" and the uid.
    void BuildFirstRequest(AgentRequest& request) override
    {
        request.method = "DELETE";
        request.path = GetPath() + "/" + GetUid();
        request.body.clear();
    }
};
} // namespace Agent
