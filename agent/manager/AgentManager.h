#pragma once
// What the bootstrapper calls to drive the local Agent. Calls that drive operations or
// requests do their work on the manager's "Policy Handler Thread": made there they run
// at once, made elsewhere they are queued there and return at once.

#include "agent/manager/AgentListener.h"
#include "agent/manager/InstallContext.h"
#include "agent/manager/ListenerRegistry.h"
#include "agent/operations/GameResource.h"
#include "agent/records/LaunchTicket.h"
#include "agent/records/LocalRequestInfo.h"
#include "agent/wire/ParsedData.h"

#include <functional>
#include <string>
#include <vector>

namespace Agent
{
class AgentManager : public ListenerRegistry<AgentListener>
{
public:
    using ResultCallback = std::function<void(int)>;

    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void RefreshGameList() = 0;
    virtual void UpdateAgent() = 0;
    virtual void StartInstall(const std::string& uid, bool cancelOthers) = 0;
    virtual void PauseInstall(const std::string& uid) = 0;
    virtual void CancelInstall(const std::string& uid) = 0;
    virtual void LaunchGame(const std::string& uid) = 0;
    // The launch's ticket tells the caller its fate and lets it withdraw the launch while
    // no exchange of it is under way.
    virtual Scoped<LaunchTicket> LaunchGameWithArguments(const std::string& uid, const std::string& path,
                                                         const std::vector<std::string>& arguments) = 0;
    virtual void StartBackfill(const std::string& uid, bool backgroundDownload) = 0;
    virtual void PauseBackfill(const std::string& uid) = 0;
    virtual void CancelBackfill(const std::string& uid) = 0;
    virtual void CheckVersion(const std::string& uid) = 0;
    virtual void Uninstall(const std::string& uid) = 0;
    virtual void StartRepair(const std::string& uid, bool cancelOthers) = 0;
    virtual void PauseRepair(const std::string& uid) = 0;
    virtual void CancelRepair(const std::string& uid) = 0;
    virtual void CreateShortcut(const std::string& uid, const std::string& title) = 0;
    virtual void CancelAllOperations(const std::string& uid) = 0;
    virtual void ModifyLocalRequest(const std::string& uid, const ParsedData& answers) = 0;
    virtual void SetLocalRequestInfo(const std::string& uid, const Scoped<LocalRequestInfo>& info) = 0;
    virtual void SetBetaOptIn(bool optIn) = 0;
    virtual void RegisterGame(const std::string& product, const std::string& patchUrl, const std::string& localeHint,
                              const std::string& regionHint, const std::string& installFolder,
                              const std::string& uid) = 0;
    virtual void RegisterGameWithData(const std::string& uid, const std::string& instructions) = 0;
    virtual bool AddInstallContext(InstallContext* context) = 0;
    virtual void RemoveInstallContext(InstallContext* context) = 0;
    virtual void InstallGame(const std::string& uid, const std::string& patchUrl, const std::string& product,
                             const std::string& locale, const std::string& region, InstallType type) = 0;
    virtual Scoped<GameResource> GetOrCreateGameResource(const std::string& uid) = 0;
    virtual Scoped<GameResource> FindGameResource(const std::string& uid) = 0;
    virtual std::string GetAgentVersion() = 0;
    virtual std::string GetAgentSession() = 0;
    virtual std::string GetAgentUserId() = 0;
    virtual void SetPollingDisabled(bool disabled) = 0;
    virtual void SendRawMessage(const std::string& uri, const std::string& body, ResultCallback callback) = 0;
    virtual void SetWatchedGames(const std::vector<std::string>& uids) = 0;
    virtual void CheckWatchedGamesReady() = 0;
    virtual void MarkGameReady(const std::string& uid) = 0;
    // Whether the handler thread waits on the Agent's reply to a request just now: a
    // wait of the caller's own leaves that time to the exchange's own bound.
    [[nodiscard]] virtual bool IsExchangeUnderWay() const = 0;
};
} // namespace Agent
