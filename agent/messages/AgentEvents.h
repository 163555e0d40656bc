/*
 * A one-way outlet for results: no call returns a value, so a message or operation that reports
 * here learns nothing back. Calls about a game name it by uid, while an error report carries its
 * uid inside and may name a target that is no game. Progress, game data and install forms are
 * passed as handles, not as plain values.
 */
#pragma once
// What operations and messages report about the Agent. The manager implements it and
// turns every report into listener or install-context calls on its handler thread.

#include "agent/messages/AgentErrorData.h"
#include "agent/messages/AgentTypes.h"
#include "agent/records/GameData.h"
#include "agent/records/InstallForm.h"
#include "agent/records/InstallProgressInfo.h"
#include "agent/records/Scoped.h"

#include <string>
#include <vector>

namespace Agent
{
class AgentEvents
{
public:
    virtual ~AgentEvents() = default;

    // The uid inside error is the system target when the report comes from the default error
    // handling of a message.
    virtual void OnAgentError(const AgentErrorData& error) = 0;
    virtual void OnOperationStatusCode(const std::string& uid, int code) = 0;
    virtual void OnErrorCleared(const std::string& uid, int previousCode) = 0;
    // The handle can be the operation's own record: the backfill passes the one it parses later
    // polls into, so a kept handle shows later values.
    virtual void OnOperationProgress(const std::string& uid, AgentOpType type,
                                     const Scoped<InstallProgressInfo>& progress) = 0;
    virtual void OnGameDataChanged(const std::string& uid, const Scoped<GameData>& data) = 0;
    // Carries no value. A game's message sends it when the playable flag changed either way, after
    // the data report that holds the new flag.
    virtual void OnPlayable(const std::string& uid) = 0;
    virtual void OnGameVersion(const std::string& uid, const std::string& version) = 0;
    virtual void OnInstallStarted(const std::string& uid) = 0;
    // The same status may come repeatedly: a launch operation sends its status at each report
    // without comparing it with the last.
    virtual void OnOperationStatus(const std::string& uid, AgentOpType type, OperationStatus status) = 0;
    virtual void OnTransferStarted(const std::string& uid, bool newInstall) = 0;
    virtual void OnUpdateComplete(const std::string& uid, const std::string& version, bool newInstall) = 0;
    virtual void OnInstallFailed(const std::string& uid, bool newInstall) = 0;
    virtual void OnDownloadStarted(const std::string& uid) = 0;
    virtual void OnDownloadStopped(const std::string& uid) = 0;
    virtual void OnBackfillStarted(const std::string& uid) = 0;
    virtual void OnBackfillStopped(const std::string& uid) = 0;
    virtual void OnInstallFormRequest(const std::string& uid, const Scoped<InstallForm>& form) = 0;
    virtual void OnInstallRequestPending(const std::string& uid) = 0;
    virtual void OnUninstallComplete(const std::string& uid) = 0;
    virtual void OnGameList(const std::vector<std::string>& uids) = 0;
    // Can also follow a 404 for the game, so it does not mean that the game is installed.
    virtual void OnGameReady(const std::string& uid) = 0;
    virtual void OnRepairStarted(const std::string& uid) = 0;
    virtual void OnRepairComplete(const std::string& uid, bool success) = 0;
    virtual void OnRepairFailed(const std::string& uid) = 0;
};
} // namespace Agent
