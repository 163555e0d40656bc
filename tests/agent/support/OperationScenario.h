#pragma once
// Operation scenarios against the Agent peer without the handler thread: a manager whose
// every event is written down as one line, the policy clock moved by hand, and turns of
// the handler loop run on the test's thread, so every step comes in a known order and no
// test waits for a poll interval to pass.

#include "agent/manager/AgentManagerImpl.h"
#include "agent/operations/GameResource.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/agent/support/CountingMessage.h"
#include "tests/agent/support/FakePolicyClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace AgentTest
{
// The game the scenarios work on (the peer's default script knows it), and the lines
// TakeRequests and TakeEvents give.
constexpr const char* kUid = "voidrunner";
using Texts = std::vector<std::string>;

// A manager that writes down each event it gets (instead of passing it on).
class RecordingManager : public Agent::AgentManagerImpl
{
public:
    using AgentManagerImpl::AgentManagerImpl;

    void OnAgentError(const Agent::AgentErrorData& error) override
    {
        std::string text = "OnAgentError " + error.uid + " " + std::to_string(error.code);
        for (const auto& [key, value] : error.details)
        {
            text += " " + key + "=" + value;
        }
        if (!error.message.empty())
        {
            text += " message=" + error.message;
        }
        Record(text + (error.gameKnown ? "" : " unknown"));
    }
    void OnOperationStatusCode(const std::string& uid, int code) override
    {
        Record("OnOperationStatusCode " + uid + " " + std::to_string(code));
    }
    void OnErrorCleared(const std::string& uid, int previousCode) override
    {
        Record("OnErrorCleared " + uid + " " + std::to_string(previousCode));
    }
    void OnOperationProgress(const std::string& uid, Agent::AgentOpType type,
                             const Agent::Scoped<Agent::InstallProgressInfo>& progress) override
    {
        std::ostringstream text;
        text << "OnOperationProgress " << uid << " " << type << " " << progress->state << " " << progress->progress;
        Record(text.str());
    }
    void OnGameDataChanged(const std::string& uid, const Agent::Scoped<Agent::GameData>&) override
    {
        Record("OnGameDataChanged " + uid);
    }
    void OnPlayable(const std::string& uid) override { Record("OnPlayable " + uid); }
    void OnGameVersion(const std::string& uid, const std::string& version) override
    {
        Record("OnGameVersion " + uid + " " + version);
    }
    void OnInstallStarted(const std::string& uid) override { Record("OnInstallStarted " + uid); }
    void OnOperationStatus(const std::string& uid, Agent::AgentOpType type, Agent::OperationStatus status) override
    {
        Record("OnOperationStatus " + uid + " " + std::to_string(type) + " " + std::to_string(status));
    }
    void OnTransferStarted(const std::string& uid, bool newInstall) override
    {
        Record("OnTransferStarted " + uid + (newInstall ? " new" : " old"));
    }
    void OnUpdateComplete(const std::string& uid, const std::string& version, bool newInstall) override
    {
        Record("OnUpdateComplete " + uid + " " + version + (newInstall ? " new" : " old"));
    }
    void OnInstallFailed(const std::string& uid, bool newInstall) override
    {
        Record("OnInstallFailed " + uid + (newInstall ? " new" : " old"));
    }
    void OnDownloadStarted(const std::string& uid) override { Record("OnDownloadStarted " + uid); }
    void OnDownloadStopped(const std::string& uid) override { Record("OnDownloadStopped " + uid); }
    void OnBackfillStarted(const std::string& uid) override { Record("OnBackfillStarted " + uid); }
    void OnBackfillStopped(const std::string& uid) override { Record("OnBackfillStopped " + uid); }
    void OnInstallFormRequest(const std::string& uid, const Agent::Scoped<Agent::InstallForm>& form) override
    {
        Record("OnInstallFormRequest " + uid + " " + form->gameFolder.gameFolder);
    }
    void OnInstallRequestPending(const std::string& uid) override { Record("OnInstallRequestPending " + uid); }
    void OnUninstallComplete(const std::string& uid) override { Record("OnUninstallComplete " + uid); }
    void OnGameList(const std::vector<std::string>& uids) override
    {
        std::string text = "OnGameList";
        for (const std::string& uid : uids)
        {
            text += " " + uid;
        }
        Record(text);
    }
    void OnGameReady(const std::string& uid) override { Record("OnGameReady " + uid); }
    void OnRepairStarted(const std::string& uid) override { Record("OnRepairStarted " + uid); }
    void OnRepairComplete(const std::string& uid, bool success) override
    {
        Record("OnRepairComplete " + uid + (success ? " true" : " false"));
    }
    void OnRepairFailed(const std::string& uid) override { Record("OnRepairFailed " + uid); }

    // The events since the last take, oldest first.
    std::vector<std::string> TakeEvents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_events, {});
    }
    [[nodiscard]] bool HasEvent(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_events.begin(), m_events.end(), text) != m_events.end();
    }

private:
    void Record(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(text);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A scripted reply of the peer: {"status": ..., "body": ...} and any extra members.
inline std::string Reply(int status, const std::string& body, const std::string& extra = "")
{
    return "{\"status\": " + std::to_string(status) + ", \"body\": " + Quote(body) + extra + "}";
}

// One Agent peer, one manager in passive mode (no game list, no version checks or game
// reads made by themselves) and the turns of its handler loop.
class OperationScenario
{
public:
    OperationScenario()
    {
        m_port = m_tree.Start();
        EXPECT_GT(m_port, 0);
        m_manager = std::make_unique<RecordingManager>(
            Agent::MakeRef<Agent::AgentServer>(m_tree.BasePath(), "enUS", "default", Agent::TRANSPORT_HTTP, ""));
        m_manager->SetPollingDisabled(true);
    }
    ~OperationScenario()
    {
        m_manager.reset();
        m_tree.StopAll();
    }
    OperationScenario(const OperationScenario&) = delete;
    OperationScenario& operator=(const OperationScenario&) = delete;

    RecordingManager& Manager() { return *m_manager; }
    PeerControl Control() const { return PeerControl(m_port); }
    FakePolicyClock& Clock() { return m_clock; }
    const Agent::Scoped<Agent::PolicyHandler>& Handler() const { return m_manager->GetPolicyHandler(); }

    Agent::Scoped<Agent::GameResource> Resource(const std::string& uid) { return m_manager->GetOrCreateGameResource(uid); }
    // The game's operation of that kind, created fresh on demand as the manager does.
    template <typename Kind>
    Agent::Scoped<Kind> Operation(const std::string& uid, Agent::AgentOpType type)
    {
        Agent::Scoped<Agent::Operation> operation = Resource(uid)->GetOrCreateOperation(type);
        return Agent::Scoped<Kind>(static_cast<Kind*>(operation.Get()));
    }
    // The game counts as installed, with a known update method.
    void MarkInstalled(const std::string& uid, bool playable = true)
    {
        Agent::Scoped<Agent::GameData> data = Resource(uid)->GetGameData();
        data->GetServerData()->installed = true;
        data->GetServerData()->playable = playable;
        data->GetServerData()->updateMethod = Agent::UPDATE_METHOD_KLVS;
    }

    // A stand-in policy under key, so a test sees when the code under test makes it due.
    void Watch(const Agent::PolicyKey& key)
    {
        Agent::Scoped<Agent::Policy> policy =
            Agent::MakeRef<Agent::Policy>(Agent::MakeRef<CountingMessage>(), Agent::kNoRepeatMs);
        Handler()->AddPolicy(key, policy);
        Handler()->MarkRun(policy);
        m_watched.push_back(policy);
    }
    // Whether the watched policy was made due since the last look (and takes that).
    bool TakeDue(const Agent::PolicyKey& key)
    {
        Agent::Scoped<Agent::Policy> policy = Handler()->FindPolicy(key);
        if (!policy || !policy->IsTriggered())
        {
            return false;
        }
        Handler()->MarkRun(policy);
        return true;
    }

    // One turn of the handler loop: every due policy runs, in due order (the watched
    // ones are only looked at). The number of policies that ran.
    int Turn()
    {
        std::vector<Agent::Scoped<Agent::Policy>> due;
        Handler()->CollectDuePolicies(due);
        int ran = 0;
        for (const Agent::Scoped<Agent::Policy>& policy : due)
        {
            if (std::find(m_watched.begin(), m_watched.end(), policy) != m_watched.end())
            {
                continue;
            }
            m_manager->RunPolicy(policy);
            ++ran;
        }
        return ran;
    }
    // The clock moves past ms, then one turn.
    int After(Halvorne::u32 ms)
    {
        m_clock.Advance(static_cast<Halvorne::u64>(ms) * 1000u + 1u);
        return Turn();
    }

    // The requests the peer received since the last take, as "METHOD path body" (the
    // status reads of "/agent" left out).
    std::vector<std::string> TakeRequests()
    {
        std::vector<std::string> texts;
        const std::vector<PeerRequest> all = Control().Requests();
        for (std::size_t i = m_requestsSeen; i < all.size(); ++i)
        {
            if (all[i].method == "GET" && all[i].path == "/agent")
            {
                continue;
            }
            texts.push_back(all[i].method + " " + all[i].path + (all[i].body.empty() ? "" : " " + all[i].body));
        }
        m_requestsSeen = all.size();
        return texts;
    }
    std::vector<std::string> TakeEvents() { return m_manager->TakeEvents(); }

private:
    FakePolicyClock m_clock;
    AgentTree m_tree;
    int m_port = 0;
    std::unique_ptr<RecordingManager> m_manager;
    std::vector<Agent::Scoped<Agent::Policy>> m_watched;
    std::size_t m_requestsSeen = 0;
};
} // namespace AgentTest
