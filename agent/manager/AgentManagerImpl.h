#pragma once
// The Agent client's engine: the connection to the local Agent, the policy handler, one
// game resource per game, the install contexts, and the "Policy Handler Thread" on which
// every request, operation step and event runs. Public calls made on other threads queue
// a bound call for that thread and return.

#include "agent/connection/AgentServer.h"
#include "agent/manager/AgentManager.h"
#include "agent/messages/AgentEvents.h"
#include "agent/messages/GameListMessage.h"
#include "agent/operations/AgentUpdateOperation.h"
#include "agent/policy/PolicyHandler.h"
#include "agent/records/PolicyKey.h"

#include "core/sync/Lock.h"
#include "core/thread/Thread.h"
#include "core/thread/ThreadSafeQueue.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace Agent
{
constexpr Halvorne::u32 kGameListIntervalMs = 300000;
// Failed sends (or stale authorizations) in a row one run of a message tries before it
// gives up until its policy's next turn; each waits a little longer first.
constexpr int kMaxRetriedFailures = 4;
constexpr unsigned kFailureBackoffMs = 100;
// How long one message may go without a usable reply from the Agent (failed sends,
// refused statuses, bodies that are no JSON) before the Agent counts as giving it none:
// error 2400 for the message's subject. As long as one exchange may take, so a short
// bad spell only costs the message its turns. A reply too large ends at once.
constexpr Halvorne::u32 kDefaultNoUsableReplyLimitMs = static_cast<Halvorne::u32>(kHttpTotalTimeoutMs);
// A message whose policy does not repeat, and whose run lost its turn to an unusable
// reply, runs again after this long: it has no next turn of its own, so it would never
// be sent again, nor its spell reach the bound.
constexpr Halvorne::u32 kLostTurnRetryMs = 1000;

class AgentManagerImpl : public AgentManager, public AgentEvents, public GameLinkSink
{
public:
    using Job = std::function<void()>;

    explicit AgentManagerImpl(Scoped<AgentServer> server);
    ~AgentManagerImpl() override;

    // AgentManager
    void Start() override;
    void Stop() override;
    void RefreshGameList() override;
    void UpdateAgent() override;
    void StartInstall(const std::string& uid, bool cancelOthers) override;
    void PauseInstall(const std::string& uid) override;
    void CancelInstall(const std::string& uid) override;
    void LaunchGame(const std::string& uid) override;
    Scoped<LaunchTicket> LaunchGameWithArguments(const std::string& uid, const std::string& path,
                                                 const std::vector<std::string>& arguments) override;
    void StartBackfill(const std::string& uid, bool backgroundDownload) override;
    void PauseBackfill(const std::string& uid) override;
    void CancelBackfill(const std::string& uid) override;
    void CheckVersion(const std::string& uid) override;
    void Uninstall(const std::string& uid) override;
    void StartRepair(const std::string& uid, bool cancelOthers) override;
    void PauseRepair(const std::string& uid) override;
    void CancelRepair(const std::string& uid) override;
    void CreateShortcut(const std::string& uid, const std::string& title) override;
    void CancelAllOperations(const std::string& uid) override;
    void ModifyLocalRequest(const std::string& uid, const ParsedData& answers) override;
    void SetLocalRequestInfo(const std::string& uid, const Scoped<LocalRequestInfo>& info) override;
    void SetBetaOptIn(bool optIn) override;
    void RegisterGame(const std::string& product, const std::string& patchUrl, const std::string& localeHint,
                      const std::string& regionHint, const std::string& installFolder,
                      const std::string& uid) override;
    void RegisterGameWithData(const std::string& uid, const std::string& instructions) override;
    bool AddInstallContext(InstallContext* context) override;
    void RemoveInstallContext(InstallContext* context) override;
    void InstallGame(const std::string& uid, const std::string& patchUrl, const std::string& product,
                     const std::string& locale, const std::string& region, InstallType type) override;
    Scoped<GameResource> GetOrCreateGameResource(const std::string& uid) override;
    Scoped<GameResource> FindGameResource(const std::string& uid) override;
    std::string GetAgentVersion() override;
    std::string GetAgentSession() override;
    std::string GetAgentUserId() override;
    void SetPollingDisabled(bool disabled) override;
    void SendRawMessage(const std::string& uri, const std::string& body, ResultCallback callback) override;
    void SetWatchedGames(const std::vector<std::string>& uids) override;
    void CheckWatchedGamesReady() override;
    void MarkGameReady(const std::string& uid) override;
    [[nodiscard]] bool IsExchangeUnderWay() const override { return m_exchangeUnderWay.load(std::memory_order_acquire); }

    // AgentEvents
    void OnAgentError(const AgentErrorData& error) override;
    void OnOperationStatusCode(const std::string& uid, int code) override;
    void OnErrorCleared(const std::string& uid, int previousCode) override;
    void OnOperationProgress(const std::string& uid, AgentOpType type,
                             const Scoped<InstallProgressInfo>& progress) override;
    void OnGameDataChanged(const std::string& uid, const Scoped<GameData>& data) override;
    void OnPlayable(const std::string& uid) override;
    void OnGameVersion(const std::string& uid, const std::string& version) override;
    void OnInstallStarted(const std::string& uid) override;
    void OnOperationStatus(const std::string& uid, AgentOpType type, OperationStatus status) override;
    void OnTransferStarted(const std::string& uid, bool newInstall) override;
    void OnUpdateComplete(const std::string& uid, const std::string& version, bool newInstall) override;
    void OnInstallFailed(const std::string& uid, bool newInstall) override;
    void OnDownloadStarted(const std::string& uid) override;
    void OnDownloadStopped(const std::string& uid) override;
    void OnBackfillStarted(const std::string& uid) override;
    void OnBackfillStopped(const std::string& uid) override;
    void OnInstallFormRequest(const std::string& uid, const Scoped<InstallForm>& form) override;
    void OnInstallRequestPending(const std::string& uid) override;
    void OnUninstallComplete(const std::string& uid) override;
    void OnGameList(const std::vector<std::string>& uids) override;
    void OnGameReady(const std::string& uid) override;
    void OnRepairStarted(const std::string& uid) override;
    void OnRepairComplete(const std::string& uid, bool success) override;
    void OnRepairFailed(const std::string& uid) override;

    // GameLinkSink: the game list's link of a game, given to its resource.
    void SetGameLink(const std::string& uid, const std::string& link) override;

    // Queues job for the handler thread and wakes it.
    void PostJob(Job job);
    // The request cycle: runs message until it is finished, the manager stops or the
    // Agent cannot be started. True when the run lost the message's turn to a reply of
    // no use (it is to be sent again).
    bool RunMessage(const Scoped<BaseMessage>& message);
    // One turn of a due policy: its message runs and the run is marked; a turn lost to
    // a reply of no use is tried again soon when the policy has no next turn.
    void RunPolicy(const Scoped<Policy>& policy);
    // One step; true only when the step found the message finished.
    bool StepMessage(BaseMessage& message);

    [[nodiscard]] bool IsHandlerThread() const;
    // The whole time of one request's exchange over HTTP (0: the transport's own cap),
    // which is also how long a message may go without a usable reply. Set before Start.
    void SetRequestTimeLimit(unsigned milliseconds)
    {
        m_request.totalTimeoutMs = static_cast<long>(milliseconds);
        m_noUsableReplyLimitMs = milliseconds != 0 ? milliseconds : kDefaultNoUsableReplyLimitMs;
    }
    [[nodiscard]] const Scoped<PolicyHandler>& GetPolicyHandler() const { return m_policyHandler; }
    [[nodiscard]] bool IsBetaOptInDone() const { return m_betaOptInDone.load(); }

private:
    static int ThreadEntry(void* manager);
    void ThreadMain();
    // Runs work now on the handler thread, or queues it there.
    void OnHandlerThread(Job work);
    void RunJobs();

    void SendRequest(BaseMessage& message);
    void HandleHttpStatus(BaseMessage& message);
    void HandleBadRequest(BaseMessage& message);
    void ReportMessage(BaseMessage& message);
    void RouteReply(BaseMessage& message);
    // A failed send or a stale authorization: reconnect and send again, up to the bound.
    void RetryAfterFailure(BaseMessage& message, bool toggleTransport);
    // The Agent could not be started: error "agent" with code 1 or 2 and "filename".
    void ReportLaunchFailure(const AgentLaunchException& failure);
    // Notes an exchange without a usable reply; true (and the message ended with error
    // 2400 for its subject) once its spell has lasted the bound.
    [[nodiscard]] bool NoUsableReply(BaseMessage& message, const std::string& what);
    // Notes the exchange just made as one without a usable reply, leaving out of the
    // message's spell the time this program stood still in it; the spell's length.
    Halvorne::u32 NoteUnusableExchange(BaseMessage& message);
    void EndWithoutUsableReply(BaseMessage& message, const std::string& what, const std::string& target);
    // The run ends without a usable reply, before the spell's bound: the message waits
    // for its next turn.
    void LoseTurn(BaseMessage& message);
    // "GET /game" for the log.
    [[nodiscard]] std::string RequestName() const;
    // The server (null after Stop), reconnected first; a failed launch is reported, not thrown.
    [[nodiscard]] Scoped<AgentServer> GetReconnectedServer();

    // The game resources other than the primary product's, taken under the resource lock.
    [[nodiscard]] std::vector<Scoped<GameResource>> GetOtherGames();
    void CancelOtherGames();
    void PauseConflicts(AgentOpType type);
    template <typename Kind>
    [[nodiscard]] Scoped<Kind> GetOperation(const std::string& uid, AgentOpType type);
    [[nodiscard]] InstallContext* FindInstallContext(const std::string& uid);
    void WithInstallContext(const std::string& uid, const std::function<void(InstallContext&)>& call);

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_exchangeUnderWay{false};
    std::map<Halvorne::u64, std::pair<std::string, Scoped<GameResource>>> m_resources;
    Halvorne::Lock::Mutex m_resourceMutex;
    Scoped<AgentServer> m_server;
    Halvorne::Lock::Mutex m_serverMutex; // guards the m_server pointer, not the server
    Scoped<PolicyHandler> m_policyHandler;
    std::atomic<Halvorne::Thread::ThreadRecord*> m_handlerThread{nullptr};
    Scoped<AgentUpdateOperation> m_agentUpdate;
    std::map<std::string, InstallContext*> m_installContexts;
    Halvorne::Lock::Mutex m_contextMutex;
    Halvorne::Lock::RMutex m_contextCallMutex; // held while a context is called
    Halvorne::Util::ThreadSafeQueue<Job> m_jobs;
    std::deque<Job> m_runningJobs;
    bool m_watchedSet = false;
    bool m_watchedReady = false;
    std::map<std::string, bool> m_watched;
    bool m_pollingDisabled = false;
    std::atomic<bool> m_betaOptInDone{false};
    PolicyKey m_gameListKey{kGameListPolicyName};

    // The request cycle's work objects, used on the handler thread only (and by
    // SendRawMessage made there).
    AgentRequest m_request;
    AgentResponse m_response;
    ParsedData m_reply;
    int m_failures = 0; // failed sends or stale authorizations of the running message
    bool m_turnLost = false; // the running message's run ended by LoseTurn
    bool m_wakePending = false; // the back-off took a wake-up meant for the handler loop
    Halvorne::u32 m_sendStartMs = 0; // when the exchange under way began
    Halvorne::u32 m_noUsableReplyLimitMs = kDefaultNoUsableReplyLimitMs;
};
} // namespace Agent
