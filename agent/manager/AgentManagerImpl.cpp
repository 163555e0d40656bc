/*
 * Drives the local Agent from one handler thread that alternates between queued jobs and due
 * policies. Calls that drive operations wrap their work in a job, which runs at once on the
 * handler thread and is otherwise queued. Such a job finds the game's resource, takes one of its
 * operations and starts, pauses or cancels it; messages are run from a due policy or straight from
 * a job. Separate locks guard the resources, the server reference and the install contexts, which
 * other threads reach too. Queued work waits for Start, and Stop ends the thread before it shuts
 * the server down.
 */
#include "agent/manager/AgentManagerImpl.h"

#include "agent/messages/SimpleMessage.h"
#include "agent/operations/BackfillOperation.h"
#include "agent/operations/CreateShortcutOperation.h"
#include "agent/operations/ExecuteOperation.h"
#include "agent/operations/InstallOperation.h"
#include "agent/operations/OperationMessage.h"
#include "agent/operations/RegisterOperation.h"
#include "agent/operations/RepairOperation.h"
#include "agent/operations/UninstallOperation.h"
#include "agent/operations/VersionOperation.h"
#include "agent/wire/RequestBodies.h"

#include "core/hash/HashFNV.h"
#include "core/log/LogMessage.h"

#include <algorithm>

namespace Agent
{
using Halvorne::Lock::ScopedLock;

AgentManagerImpl::AgentManagerImpl(Scoped<AgentServer> server)
    : m_server(std::move(server)), m_policyHandler(MakeRef<PolicyHandler>())
{
    Halvorne::Lock::Mutex::Init(&m_resourceMutex);
    Halvorne::Lock::Mutex::Init(&m_serverMutex);
    Halvorne::Lock::Mutex::Init(&m_contextMutex);
    Halvorne::Lock::Mutex::Init(&m_contextCallMutex);
    // Stop ends a transfer under way.
    m_request.abort = &m_stopping;
    // The first job of the handler thread; nothing is sent before Start.
    SetBetaOptIn(true);
}

AgentManagerImpl::~AgentManagerImpl()
{
    // The handler thread must be gone before anything below is taken apart, since its jobs and
    // policies use these members without asking whether they still exist. After an earlier Stop
    // this call finds no thread and no server and does nothing more.
    Stop();
    // Policies hold messages that hold resources and operations, which hold the
    // handler again: letting go of every policy ends those cycles.
    std::deque<Job> jobs;
    // Jobs still queued are dropped without being run. Their captured messages, tickets and infos
    // are let go here, while the manager's locks and policy handler still exist.
    m_jobs.Swap(jobs);
    jobs.clear();
    {
        ScopedLock lock(&m_resourceMutex);
        m_resources.clear();
    }
    m_agentUpdate = nullptr;
    m_policyHandler->Clear();
    m_policyHandler = nullptr;
    Halvorne::Lock::Mutex::Destroy(&m_contextCallMutex);
    Halvorne::Lock::Mutex::Destroy(&m_contextMutex);
    Halvorne::Lock::Mutex::Destroy(&m_serverMutex);
    Halvorne::Lock::Mutex::Destroy(&m_resourceMutex);
}

// The push comes before the wake, so the woken thread finds the job. Without the wake the job
// would lie there until the handler's wait ran out for some other reason.
void AgentManagerImpl::PostJob(Job job)
{
    m_jobs.Push(job);
    m_policyHandler->Wake();
}

// With no handler thread recorded, the answer is false for whoever asks. Work handed over before
// Start or after Stop is therefore queued and never run on the calling thread.
bool AgentManagerImpl::IsHandlerThread() const
{
    Halvorne::Thread::ThreadRecord* handler = m_handlerThread.load(std::memory_order_acquire);
    return handler != nullptr && handler == Halvorne::Thread::GetCurrent();
}

// The work may run long after the caller has returned, so callers must capture their arguments by
// value. Run at once, it is finished when this returns; queued, nothing can be said yet about its
// outcome.
void AgentManagerImpl::OnHandlerThread(Job work)
{
    if (IsHandlerThread())
    {
        work();
    }
    else
    {
        PostJob(std::move(work));
    }
}

int AgentManagerImpl::ThreadEntry(void* manager)
{
    static_cast<AgentManagerImpl*>(manager)->ThreadMain();
    return 0;
}

void AgentManagerImpl::RunJobs()
{
    // The swap takes the whole queue in one step and leaves the empty list of the last round in
    // its place. A job posted by a running job therefore lands in the next round and cannot keep
    // this loop going forever.
    m_jobs.Swap(m_runningJobs);
    for (Job& job : m_runningJobs)
    {
        // Checked before each job, so once Stop has set the flag the rest of the list is thrown
        // away unrun.
        if (job && !m_stopping.load(std::memory_order_acquire))
        {
            job();
        }
    }
    m_runningJobs.clear();
}

void AgentManagerImpl::RunPolicy(const Scoped<Policy>& policy)
{
    // True means the message lost its turn. Such a policy is passed on to RetryIfNoRepeat, so that
    // a message which does not repeat by itself gets another chance after kLostTurnRetryMs.
    const bool turnLost = RunMessage(policy->GetMessage());
    m_policyHandler->MarkRun(policy);
    if (turnLost)
    {
        m_policyHandler->RetryIfNoRepeat(policy, kLostTurnRetryMs);
    }
}

void AgentManagerImpl::ThreadMain()
{
    while (!m_stopping.load(std::memory_order_acquire))
    {
        // Jobs go first because they add policies and bring others forward; the collection that
        // follows then sees those changes in the same round.
        RunJobs();
        // The list holds references of its own, so a policy dropped by the message of an earlier
        // one stays alive until the round is over.
        std::vector<Scoped<Policy>> due;
        m_policyHandler->CollectDuePolicies(due);
        for (const Scoped<Policy>& policy : due)
        {
            if (m_stopping.load(std::memory_order_acquire))
            {
                break;
            }
            RunPolicy(policy);
        }
        // The break above only leaves the inner loop. This check keeps a stopping thread from
        // going into the wait once more.
        if (m_stopping.load(std::memory_order_acquire))
        {
            break;
        }
        (void)Halvorne::Lock::Event::TimedWait(m_policyHandler->GetWait(), &m_policyHandler->GetEvent());
    }
}

void AgentManagerImpl::Start()
{
    if (!m_pollingDisabled)
    {
        // Added before the thread is created, so the first round already finds it.
        m_policyHandler->AddPolicy(m_gameListKey,
                                   MakeRef<Policy>(MakeRef<GameListMessage>(*this), kGameListIntervalMs));
    }
    // A second Start makes no second thread. If creation fails the pointer stays null: queued jobs
    // are kept, and a later Start tries again.
    if (m_handlerThread.load() == nullptr)
    {
        Halvorne::Thread::ThreadRecord* record = nullptr;
        if (Halvorne::Thread::Create(&ThreadEntry, this, &record, "Policy Handler Thread"))
        {
            m_handlerThread.store(record, std::memory_order_release);
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Policy Handler Thread could not start";
        }
    }
}

// Must be called from a thread other than the handler thread, as it joins that thread. The stop
// flag is not cleared again, so a thread created by a later Start would leave its loop at once.
void AgentManagerImpl::Stop()
{
    if (Halvorne::Thread::ThreadRecord* record = m_handlerThread.load())
    {
        // Set before the cancel and the wake, so that the thread sees the flag as soon as either
        // of them gets it moving.
        m_stopping.store(true, std::memory_order_release);
        // A status query or an Agent start under way ends as well.
        {
            ScopedLock lock(&m_serverMutex);
            if (m_server)
            {
                m_server->StatusCheck().Cancel();
            }
        }
        m_policyHandler->Wake();
        (void)Halvorne::Thread::Join(record);
        Halvorne::Thread::Release(record);
        // Cleared only after the join, so a repeated Stop, such as the destructor's, does not join
        // or release the record twice.
        m_handlerThread.store(nullptr, std::memory_order_release);
    }
    m_stopping.store(true, std::memory_order_release);
    Scoped<AgentServer> server;
    {
        ScopedLock lock(&m_serverMutex);
        // Taken out under the lock but shut down after it is released, so a slow shutdown holds up
        // nobody who asks for the server. From here on the getters find no server and return empty
        // strings.
        server = std::move(m_server);
        m_server = nullptr;
    }
    if (server)
    {
        server->Shutdown();
    }
}

void AgentManagerImpl::RefreshGameList()
{
    OnHandlerThread([this] { m_policyHandler->RunIfOlderThan(m_gameListKey, 100); });
}

void AgentManagerImpl::UpdateAgent()
{
    OnHandlerThread([this] {
        // The operation and its policy are made by the first call and reused by later ones, which
        // only bring the policy forward. Outside the destructor m_agentUpdate is touched in this
        // job alone, so it needs no lock.
        if (!m_agentUpdate)
        {
            m_agentUpdate = MakeRef<AgentUpdateOperation>();
            m_agentUpdate->SetPolicyHandler(m_policyHandler);
            m_policyHandler->AddPolicy(m_agentUpdate->GetPolicyKey(),
                                       MakeRef<Policy>(MakeRef<OperationMessage>(m_agentUpdate),
                                                       AgentUpdateOperation::kRepeatIntervalMs));
        }
        m_policyHandler->RunNow(m_agentUpdate->GetPolicyKey());
    });
}

template <typename Kind>
Scoped<Kind> AgentManagerImpl::GetOperation(const std::string& uid, AgentOpType type)
{
    Scoped<Operation> operation = GetOrCreateGameResource(uid)->GetOrCreateOperation(type);
    // The cast is unchecked: Kind must be the class that GetOrCreateOperation makes for this type,
    // so the two must be changed together at each call.
    return Scoped<Kind>(static_cast<Kind*>(operation.Get()));
}

std::vector<Scoped<GameResource>> AgentManagerImpl::GetOtherGames()
{
    // The references are copied under the lock and used after it, so cancelling operations never
    // happens with m_resourceMutex held.
    std::vector<Scoped<GameResource>> resources;
    {
        ScopedLock lock(&m_resourceMutex);
        for (auto& [hash, entry] : m_resources)
        {
            resources.push_back(entry.second);
        }
    }
    // Only games accepted by IsPrimaryProduct are left out. The caller's own uid is not asked for,
    // so a game about to be started is in the list too when it is not a primary one.
    std::erase_if(resources, [](const Scoped<GameResource>& resource) { return IsPrimaryProduct(resource->GetUid()); });
    return resources;
}

void AgentManagerImpl::CancelOtherGames()
{
    for (const Scoped<GameResource>& resource : GetOtherGames())
    {
        resource->CancelAllOperations();
    }
}

void AgentManagerImpl::PauseConflicts(AgentOpType type)
{
    for (const Scoped<GameResource>& resource : GetOtherGames())
    {
        resource->CancelConflictingOperations(type);
    }
}

void AgentManagerImpl::StartInstall(const std::string& uid, bool cancelOthers)
{
    OnHandlerThread([this, uid, cancelOthers] {
        if (cancelOthers)
        {
            CancelOtherGames();
        }
        else
        {
            PauseConflicts(AGENTOP_INSTALL);
        }
        // Has to come after the cancel or pause above: the list used there can hold this very
        // game, and the other order could end the install just started.
        GetOperation<InstallOperation>(uid, AGENTOP_INSTALL)->Start();
    });
}

namespace
{
// The policy is brought forward only when Pause returns true; otherwise it keeps its own time.
// CancelAndRun follows the same rule.
void PauseAndRun(const Scoped<Operation>& operation)
{
    if (operation->Pause())
    {
        operation->RunPolicyNow();
    }
}

void CancelAndRun(const Scoped<Operation>& operation)
{
    if (operation->Cancel())
    {
        operation->RunPolicyNow();
    }
}
} // namespace

void AgentManagerImpl::PauseInstall(const std::string& uid)
{
    OnHandlerThread([this, uid] { PauseAndRun(GetOrCreateGameResource(uid)->GetOrCreateOperation(AGENTOP_INSTALL)); });
}

void AgentManagerImpl::CancelInstall(const std::string& uid)
{
    OnHandlerThread(
        [this, uid] { CancelAndRun(GetOrCreateGameResource(uid)->GetOrCreateOperation(AGENTOP_INSTALL)); });
}

void AgentManagerImpl::LaunchGame(const std::string& uid) { (void)LaunchGameWithArguments(uid, std::string(), {}); }

Scoped<LaunchTicket> AgentManagerImpl::LaunchGameWithArguments(const std::string& uid, const std::string& path,
                                                               const std::vector<std::string>& arguments)
{
    // Made on the calling thread and shared with the job, so the caller has the ticket in hand
    // even while the launch is still queued.
    Scoped<LaunchTicket> ticket = MakeRef<LaunchTicket>();
    OnHandlerThread([this, uid, path, arguments, ticket] {
        PauseConflicts(AGENTOP_EXECUTE);
        Scoped<ExecuteOperation> launch = GetOperation<ExecuteOperation>(uid, AGENTOP_EXECUTE);
        launch->SetArguments(arguments, path, false, ticket);
        launch->Start();
        GetOperation<VersionOperation>(uid, AGENTOP_VERSION)->Start();
    });
    return ticket;
}

void AgentManagerImpl::StartBackfill(const std::string& uid, bool backgroundDownload)
{
    OnHandlerThread(
        [this, uid, backgroundDownload] { GetOperation<BackfillOperation>(uid, AGENTOP_BACKFILL)->Start(backgroundDownload); });
}

void AgentManagerImpl::PauseBackfill(const std::string& uid)
{
    OnHandlerThread(
        [this, uid] { PauseAndRun(GetOrCreateGameResource(uid)->GetOrCreateOperation(AGENTOP_BACKFILL)); });
}

void AgentManagerImpl::CancelBackfill(const std::string& uid)
{
    OnHandlerThread(
        [this, uid] { CancelAndRun(GetOrCreateGameResource(uid)->GetOrCreateOperation(AGENTOP_BACKFILL)); });
}

void AgentManagerImpl::CheckVersion(const std::string& uid)
{
    OnHandlerThread([this, uid] { GetOperation<VersionOperation>(uid, AGENTOP_VERSION)->Start(); });
}

void AgentManagerImpl::Uninstall(const std::string& uid)
{
    OnHandlerThread([this, uid] {
        GetOperation<UninstallOperation>(uid, AGENTOP_UNINSTALL)->Start();
        // With polling disabled the follow-up for the install resource is not brought forward; the
        // uninstall itself starts either way.
        if (!m_pollingDisabled)
        {
            GetOrCreateGameResource(uid)->GetOrCreateOperation(AGENTOP_DELETE_INSTALL_RESOURCE)->RunPolicyNow();
        }
    });
}

void AgentManagerImpl::StartRepair(const std::string& uid, bool cancelOthers)
{
    OnHandlerThread([this, uid, cancelOthers] {
        if (cancelOthers)
        {
            CancelOtherGames();
        }
        else
        {
            PauseConflicts(AGENTOP_REPAIR);
        }
        GetOperation<RepairOperation>(uid, AGENTOP_REPAIR)->Start();
    });
}

void AgentManagerImpl::PauseRepair(const std::string& uid)
{
    OnHandlerThread([this, uid] { PauseAndRun(GetOrCreateGameResource(uid)->GetOrCreateOperation(AGENTOP_REPAIR)); });
}

void AgentManagerImpl::CancelRepair(const std::string& uid)
{
    OnHandlerThread(
        [this, uid] { CancelAndRun(GetOrCreateGameResource(uid)->GetOrCreateOperation(AGENTOP_REPAIR)); });
}

void AgentManagerImpl::CreateShortcut(const std::string& uid, const std::string& title)
{
    OnHandlerThread([this, uid, title] {
        Scoped<CreateShortcutOperation> shortcut = GetOperation<CreateShortcutOperation>(uid, AGENTOP_CREATE_SHORTCUT);
        // The title goes in before the policy is brought forward, so the message made from the
        // operation can carry it.
        shortcut->SetTitle(title);
        shortcut->RunPolicyNow();
    });
}

void AgentManagerImpl::CancelAllOperations(const std::string& uid)
{
    OnHandlerThread([this, uid] { GetOrCreateGameResource(uid)->CancelAllOperations(); });
}

void AgentManagerImpl::ModifyLocalRequest(const std::string& uid, const ParsedData& answers)
{
    OnHandlerThread([this, uid, answers] { GetOrCreateGameResource(uid)->ModifyLocalRequest(answers); });
}

void AgentManagerImpl::SetLocalRequestInfo(const std::string& uid, const Scoped<LocalRequestInfo>& info)
{
    // Queued even when called on the handler thread, unlike its neighbours. The info is then set
    // in the next round and not in the middle of the work that supplied it.
    PostJob([this, uid, info] { GetOrCreateGameResource(uid)->SetLocalRequestInfo(info); });
}

void AgentManagerImpl::SetBetaOptIn(bool optIn)
{
    // Once a request has succeeded, later calls send nothing, whatever their argument. A failed
    // one leaves the flag clear, so the next call tries again.
    if (m_betaOptInDone.load())
    {
        return;
    }
    SendRawMessage("/agent", BuildOptInBody(optIn), [this](int result) {
        if (result != 0)
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Agent beta optin failed: " << result;
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Agent opted into beta successfully";
            m_betaOptInDone.store(true);
        }
    });
}

void AgentManagerImpl::RegisterGame(const std::string& product, const std::string& patchUrl,
                                    const std::string& localeHint, const std::string& regionHint,
                                    const std::string& installFolder, const std::string& uid)
{
    if (patchUrl.empty())
    {
        return;
    }
    // Built on the calling thread, so the job needs to carry only the finished text and the uid.
    const std::string instructions =
        BuildRegisterInstructions(patchUrl, product, localeHint, regionHint, installFolder);
    OnHandlerThread([this, uid, instructions] {
        Scoped<RegisterOperation> registration = GetOperation<RegisterOperation>(uid, AGENTOP_REGISTER);
        registration->SetSendUid(false);
        registration->SetInstructions(INSTRUCTIONS_JSON, instructions);
    });
}

void AgentManagerImpl::RegisterGameWithData(const std::string& uid, const std::string& instructions)
{
    OnHandlerThread([this, uid, instructions] {
        Scoped<RegisterOperation> registration = GetOperation<RegisterOperation>(uid, AGENTOP_REGISTER);
        registration->SetSendUid(true);
        registration->SetInstructions(INSTRUCTIONS_JSON, instructions);
    });
}

// Returns false, and starts nothing, when the uid already has a context or its game is installed.
// An unknown game counts as not installed, and FindGameResource creates no resource just for the
// question.
bool AgentManagerImpl::AddInstallContext(InstallContext* context)
{
    const std::string uid = context->GetUid();
    bool registered = false;
    {
        // Held from the search to the insertion, so two callers with one uid cannot both register.
        // m_resourceMutex is taken inside it; code holding that one must not ask for
        // m_contextMutex.
        ScopedLock lock(&m_contextMutex);
        if (m_installContexts.find(uid) == m_installContexts.end())
        {
            Scoped<GameResource> resource = FindGameResource(uid);
            bool present = false;
            if (resource)
            {
                resource->WithGameData([&](const GameData& data) { present = data.GetServerData()->installed; });
            }
            if (!present)
            {
                m_installContexts[uid] = context;
                registered = true;
            }
        }
    }
    if (!registered)
    {
        return false;
    }
    // Called with m_contextMutex released and before the install is handed over, so the context
    // hears of the request first. Its values are then copied into InstallGame's job, which never
    // touches the context itself.
    context->OnInstallRequested();
    InstallGame(uid, context->GetPatchUrl(), context->GetProduct(), context->GetLocale(), context->GetRegion(),
                context->GetInstallType());
    return true;
}

void AgentManagerImpl::RemoveInstallContext(InstallContext* context)
{
    // Waits for a call of the context on the handler thread to end.
    ScopedLock calls(&m_contextCallMutex);
    // WithInstallContext takes the two locks in this same order; reversing it in one place could
    // leave both threads waiting on each other.
    ScopedLock lock(&m_contextMutex);
    for (auto entry = m_installContexts.begin(); entry != m_installContexts.end(); ++entry)
    {
        if (entry->second == context)
        {
            m_installContexts.erase(entry);
            return;
        }
    }
}

void AgentManagerImpl::WithInstallContext(const std::string& uid, const std::function<void(InstallContext&)>& call)
{
    ScopedLock calls(&m_contextCallMutex);
    InstallContext* context = nullptr;
    {
        // The map lock covers only the lookup, so other threads can add contexts during the call.
        // The call lock stays held to the end and keeps the pointer registered until then.
        ScopedLock lock(&m_contextMutex);
        auto found = m_installContexts.find(uid);
        context = found != m_installContexts.end() ? found->second : nullptr;
    }
    if (context != nullptr)
    {
        call(*context);
    }
}

void AgentManagerImpl::InstallGame(const std::string& uid, const std::string& patchUrl, const std::string& product,
                                   const std::string& locale, const std::string& region, InstallType type)
{
    OnHandlerThread([this, uid, patchUrl, product, locale, region, type] {
        Scoped<InstallOperation> install = GetOperation<InstallOperation>(uid, AGENTOP_INSTALL);
        // An empty text leaves its setter uncalled, so the operation keeps what it already holds.
        // All settings go in before Start, which is the last step.
        if (!patchUrl.empty())
        {
            install->SetInstructions(INSTRUCTIONS_PATCH_URL, patchUrl, product);
        }
        if (!locale.empty())
        {
            install->SetLocaleHint(locale);
        }
        if (!region.empty())
        {
            install->SetRegionHint(region);
        }
        install->SetInstallType(type);
        PauseConflicts(AGENTOP_INSTALL);
        install->Start();
    });
}

Scoped<GameResource> AgentManagerImpl::GetOrCreateGameResource(const std::string& uid)
{
    const Halvorne::u64 key = Halvorne::Hash::FNV1a64Upper(uid.c_str());
    // Held across lookup and creation, so two threads asking for a new uid get the same resource.
    // FindGameResource must use the same hash, because a match is decided by the key alone.
    ScopedLock lock(&m_resourceMutex);
    auto found = m_resources.find(key);
    if (found != m_resources.end())
    {
        return found->second.second;
    }
    Scoped<GameResource> resource = GameResource::Create(uid, m_policyHandler, m_pollingDisabled);
    m_resources.emplace(key, std::make_pair(uid, resource));
    return resource;
}

Scoped<GameResource> AgentManagerImpl::FindGameResource(const std::string& uid)
{
    const Halvorne::u64 key = Halvorne::Hash::FNV1a64Upper(uid.c_str());
    ScopedLock lock(&m_resourceMutex);
    auto found = m_resources.find(key);
    return found != m_resources.end() ? found->second.second : nullptr;
}

Scoped<AgentServer> AgentManagerImpl::GetReconnectedServer()
{
    Scoped<AgentServer> server;
    {
        ScopedLock lock(&m_serverMutex);
        // Only the reference is taken under the lock. Reconnect can take long, and Stop needs
        // m_serverMutex to cancel a status query under way.
        server = m_server;
    }
    if (!server)
    {
        return nullptr;
    }
    try
    {
        server->Reconnect();
    }
    catch (const AgentLaunchException& failure)
    {
        // The failure is reported and the server returned all the same, so the caller reads
        // whatever version or session it still holds.
        ReportLaunchFailure(failure);
    }
    return server;
}

std::string AgentManagerImpl::GetAgentVersion()
{
    Scoped<AgentServer> server = GetReconnectedServer();
    return server ? server->GetVersion() : std::string();
}

std::string AgentManagerImpl::GetAgentSession()
{
    Scoped<AgentServer> server = GetReconnectedServer();
    return server ? server->GetSession() : std::string();
}

// Does not reconnect, unlike the version and the session: it returns the id the server holds now,
// or nothing once the server is gone.
std::string AgentManagerImpl::GetAgentUserId()
{
    ScopedLock lock(&m_serverMutex);
    return m_server ? m_server->GetUserId() : std::string();
}

// Start reads the flag when it decides on the game list policy, and new resources are given it on
// creation, so it should be set before either.
void AgentManagerImpl::SetPollingDisabled(bool disabled) { m_pollingDisabled = disabled; }

void AgentManagerImpl::SendRawMessage(const std::string& uri, const std::string& body, ResultCallback callback)
{
    Scoped<BaseMessage> message =
        MakeRef<SimpleMessage>(uri, body.empty() ? "GET" : "POST", body, std::move(callback));
    // The result of RunMessage is dropped here, so a raw message that loses its turn is not
    // retried as a policy's would be.
    OnHandlerThread([this, message] { RunMessage(message); });
}

void AgentManagerImpl::SetGameLink(const std::string& uid, const std::string& link)
{
    (void)GetOrCreateGameResource(uid)->SetLink(link);
}

void AgentManagerImpl::SetWatchedGames(const std::vector<std::string>& uids)
{
    // The first list is final; later calls change nothing.
    if (m_watchedSet)
    {
        return;
    }
    m_watchedSet = true;
    for (const std::string& uid : uids)
    {
        // A game marked ready before the list arrived is already in the map as true and must not
        // be reset. Nothing is announced here even if all are ready; that takes
        // CheckWatchedGamesReady or a further MarkGameReady.
        if (!IsExcludedGame(uid) && m_watched.find(uid) == m_watched.end())
        {
            m_watched.emplace(uid, false);
        }
    }
}

void AgentManagerImpl::CheckWatchedGamesReady()
{
    if (!m_watchedSet || m_watchedReady)
    {
        return;
    }
    // An empty map passes this loop, so a watch list without games counts as ready at the first
    // check.
    for (const auto& [uid, ready] : m_watched)
    {
        if (!ready)
        {
            return;
        }
    }
    // Set before the listeners are told, so one that calls back into this method does not raise
    // the event a second time.
    m_watchedReady = true;
    NotifyListeners([](AgentListener* listener) { listener->OnWatchedGamesReady(); });
}

void AgentManagerImpl::MarkGameReady(const std::string& uid)
{
    if (IsExcludedGame(uid) || m_watchedReady)
    {
        return;
    }
    // A uid that is not on the list is added as ready, which can never hold up the check. Until
    // the list is set, marks are only collected.
    m_watched[uid] = true;
    if (m_watchedSet)
    {
        CheckWatchedGamesReady();
    }
}
} // namespace Agent
