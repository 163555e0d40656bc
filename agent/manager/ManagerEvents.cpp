// What the manager does with each report of its operations and messages: listener calls,
// install-context calls and the watched games, all on the handler thread.

#include "agent/manager/AgentManagerImpl.h"

namespace Agent
{
// Passes the reports made through AgentEvents on to whoever must hear them. The usual route is
// NotifyListeners with a lambda that holds copies of the arguments, so a listener's call does not
// depend on the caller's references staying valid. Install form reports go to the install context
// of the uid instead, and an install start goes to both. The game list and the ready reports feed
// the watched games. The request cycle calls OnAgentError and OnGameList directly, so listeners
// run in the middle of a message's step and a slow one holds up the handler thread.
void AgentManagerImpl::OnAgentError(const AgentErrorData& error)
{
    // When a message ends without a usable reply, this runs before the message is finished, so
    // listeners hear the error ahead of what its own ReportEvents brings.
    NotifyListeners([error](AgentListener* listener) { listener->OnAgentError(error); });
}

void AgentManagerImpl::OnOperationStatusCode(const std::string& uid, int code)
{
    NotifyListeners([uid, code](AgentListener* listener) { listener->OnOperationStatusCode(uid, code); });
}

void AgentManagerImpl::OnErrorCleared(const std::string& uid, int previousCode)
{
    NotifyListeners([uid, previousCode](AgentListener* listener) { listener->OnErrorCleared(uid, previousCode); });
}

void AgentManagerImpl::OnOperationProgress(const std::string& uid, AgentOpType type,
                                           const Scoped<InstallProgressInfo>& progress)
{
    NotifyListeners(
        [uid, type, progress](AgentListener* listener) { listener->OnOperationProgress(uid, type, progress); });
}

void AgentManagerImpl::OnGameDataChanged(const std::string& uid, const Scoped<GameData>& data)
{
    NotifyListeners([uid, data](AgentListener* listener) { listener->OnGameDataChanged(uid, data); });
}

void AgentManagerImpl::OnPlayable(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnPlayable(uid); });
}

void AgentManagerImpl::OnGameVersion(const std::string& uid, const std::string& version)
{
    NotifyListeners([uid, version](AgentListener* listener) { listener->OnGameVersion(uid, version); });
}

void AgentManagerImpl::OnInstallStarted(const std::string& uid)
{
    // The context is told first, so by the time a listener reacts to the start, the context's call
    // has been made.
    WithInstallContext(uid, [](InstallContext& context) { context.OnInstallStarted(); });
    NotifyListeners([uid](AgentListener* listener) { listener->OnInstallStarted(uid); });
}

void AgentManagerImpl::OnOperationStatus(const std::string& uid, AgentOpType type, OperationStatus status)
{
    NotifyListeners([uid, type, status](AgentListener* listener) { listener->OnOperationStatus(uid, type, status); });
}

void AgentManagerImpl::OnTransferStarted(const std::string& uid, bool newInstall)
{
    NotifyListeners([uid, newInstall](AgentListener* listener) { listener->OnTransferStarted(uid, newInstall); });
}

void AgentManagerImpl::OnUpdateComplete(const std::string& uid, const std::string& version, bool newInstall)
{
    // Two uids are singled out. "voidrunner" at version "1.2" gives OnAgentUpdateComplete with
    // that version and drops newInstall; "client" gives no listener call at all; any other uid
    // gives OnUpdateComplete with newInstall and drops the version.
    if (uid == "voidrunner")
    {
        NotifyListeners([uid, version](AgentListener* listener) { listener->OnAgentUpdateComplete(uid, version); });
    }
    else if (uid != "client")
    {
        NotifyListeners([uid, newInstall](AgentListener* listener) { listener->OnUpdateComplete(uid, newInstall); });
    }
}

void AgentManagerImpl::OnInstallFailed(const std::string& uid, bool newInstall)
{
    NotifyListeners([uid, newInstall](AgentListener* listener) { listener->OnInstallFailed(uid, newInstall); });
}

void AgentManagerImpl::OnDownloadStarted(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnDownloadStarted(uid); });
}

void AgentManagerImpl::OnDownloadStopped(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnDownloadStopped(uid); });
}

void AgentManagerImpl::OnBackfillStarted(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnBackfillStarted(uid); });
}

void AgentManagerImpl::OnBackfillStopped(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnBackfillStopped(uid); });
}

void AgentManagerImpl::OnInstallFormRequest(const std::string& uid, const Scoped<InstallForm>& form)
{
    // Listeners get no call for a form: answering it is the business of the uid's context alone.
    WithInstallContext(uid, [form](InstallContext& context) { context.OnInstallFormRequest(form); });
}

void AgentManagerImpl::OnInstallRequestPending(const std::string& uid)
{
    WithInstallContext(uid, [](InstallContext& context) { context.OnInstallRequestPending(); });
}

void AgentManagerImpl::OnUninstallComplete(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnUninstallComplete(uid); });
}

void AgentManagerImpl::OnGameList(const std::vector<std::string>& uids)
{
    // The watched games are set before listeners hear of the list, and the readiness check comes
    // last, so whatever it reports follows OnGameList.
    SetWatchedGames(uids);
    NotifyListeners([uids](AgentListener* listener) { listener->OnGameList(uids); });
    CheckWatchedGamesReady();
}

// Not passed to listeners from here: the report only marks the uid among the watched games.
void AgentManagerImpl::OnGameReady(const std::string& uid) { MarkGameReady(uid); }

void AgentManagerImpl::OnRepairStarted(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnRepairStarted(uid); });
}

void AgentManagerImpl::OnRepairComplete(const std::string& uid, bool success)
{
    // A false success is passed on as it is, and is not turned into OnRepairFailed, so a listener
    // must look at the flag.
    NotifyListeners([uid, success](AgentListener* listener) { listener->OnRepairComplete(uid, success); });
}

void AgentManagerImpl::OnRepairFailed(const std::string& uid)
{
    NotifyListeners([uid](AgentListener* listener) { listener->OnRepairFailed(uid); });
}
} // namespace Agent
