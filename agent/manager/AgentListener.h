#pragma once
// What a client of the manager hears about the Agent. Every call comes on the manager's
// handler thread (except the start failures of GetAgentVersion and GetAgentSession,
// which come on the calling thread).

#include "agent/messages/AgentErrorData.h"
#include "agent/messages/AgentTypes.h"
#include "agent/records/GameData.h"
#include "agent/records/InstallProgressInfo.h"
#include "agent/records/Scoped.h"

#include <string>
#include <vector>

namespace Agent
{
class AgentListener
{
public:
    virtual ~AgentListener() = default;

    virtual void OnWatchedGamesReady() {}
    virtual void OnOperationStatusCode(const std::string& /*uid*/, int /*code*/) {}
    virtual void OnAgentError(const AgentErrorData& /*error*/) {}
    virtual void OnErrorCleared(const std::string& /*uid*/, int /*previousCode*/) {}
    virtual void OnInstallStarted(const std::string& /*uid*/) {}
    virtual void OnOperationProgress(const std::string& /*uid*/, AgentOpType /*type*/,
                                     const Scoped<InstallProgressInfo>& /*progress*/)
    {
    }
    virtual void OnOperationStatus(const std::string& /*uid*/, AgentOpType /*type*/, OperationStatus /*status*/) {}
    virtual void OnGameList(const std::vector<std::string>& /*uids*/) {}
    virtual void OnGameDataChanged(const std::string& /*uid*/, const Scoped<GameData>& /*data*/) {}
    virtual void OnUninstallComplete(const std::string& /*uid*/) {}
    virtual void OnGameVersion(const std::string& /*uid*/, const std::string& /*version*/) {}
    virtual void OnTransferStarted(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnUpdateComplete(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallFailed(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnDownloadStarted(const std::string& /*uid*/) {}
    virtual void OnDownloadStopped(const std::string& /*uid*/) {}
    virtual void OnBackfillStarted(const std::string& /*uid*/) {}
    virtual void OnBackfillStopped(const std::string& /*uid*/) {}
    virtual void OnPlayable(const std::string& /*uid*/) {}
    virtual void OnAgentUpdateComplete(const std::string& /*uid*/, const std::string& /*version*/) {}
    virtual void OnReserved() {} // nothing raises it; it keeps its place
    virtual void OnRepairStarted(const std::string& /*uid*/) {}
    virtual void OnRepairComplete(const std::string& /*uid*/, bool /*success*/) {}
    virtual void OnRepairFailed(const std::string& /*uid*/) {}
};
} // namespace Agent
