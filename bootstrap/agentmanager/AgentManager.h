#pragma once
// The bootstrapper's side of the Agent client. The state machine calls it on the
// "Bootstrapper" thread for every step that needs the local Agent (start it, learn its
// user, let it update itself, find out whether the client is installed and current,
// register or give install instructions, install, update, repair and launch the client);
// each step is an asynchronous Agent client operation that this class turns into a
// blocking call. As an Agent listener it hears the handler thread's reports and stores
// them in one of two wait records (the client's, the Agent self-update's), whose event
// the blocking call waits on in 100 ms steps, mirroring progress into the GUI and
// turning errors into AgentExceptions. Logs through "BSAgentManager".
//
// Every wait on the Agent ends on the GUI's quit flag and within a bound of its own (the
// settings' AgentWaitLimits): an install, update or repair whose progress goes no further
// for the stall limit (an answer alone, or progress that only goes back, is not
// progress), an install the Agent does not start within the stall limit of its own, the
// Agent's answer about the client, the launch, the version check and the registration;
// one that runs out ends with the Agent error kWaitTimedOut (the launch with 93). The
// launch's and the version check's bounds leave out the time a request is in flight,
// which the exchange's own bound covers: neither gives up on a request the Agent may
// still answer, and a launch given up is withdrawn first. So an
// Agent that never answers, trickles, starts over or asks what nobody answers cannot keep
// the "Bootstrapper" thread for ever.

#include "bootstrap/agentmanager/AgentOperationWait.h"
#include "bootstrap/installcontext/SimpleInstallContext.h"
#include "bootstrap/locator/Locator.h"
#include "bootstrap/neighbours/GuiInterface.h"
#include "bootstrap/settings/SettingsData.h"

#include "agent/connection/AgentServer.h"
#include "agent/manager/AgentListener.h"
#include "agent/manager/AgentManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Bootstrapper
{
constexpr const char* kAgentUpdateUid = "halvorne_update_agent";
constexpr const char* kUndeterminedUid = "qva_undetermined_";
constexpr unsigned kAgentWaitStepMs = 100;
// The longest wait for the client's version check to finish.
constexpr unsigned kVersionWaitLimitMs = 120000;
// The Agent error a wait that ran out of time ends with ("The request timed out.").
constexpr int kWaitTimedOut = 2312;

class AgentManager final : public Agent::AgentListener
{
public:
    explicit AgentManager(std::shared_ptr<Locator> locator);
    // The Agent client is stopped (its handler thread joined) first, so no listener call
    // can arrive while the listener and the install context go away.
    ~AgentManager() override;
    AgentManager(const AgentManager&) = delete;
    AgentManager& operator=(const AgentManager&) = delete;

    // The state machine's operations ("Bootstrapper" thread).
    void StartAgent(int transportMode, const std::string& session);
    void ResetAgentWait();
    [[nodiscard]] std::string GetAgentUserId() const;
    [[nodiscard]] std::string GetAgentSession() const;
    void UpdateAgent(GuiInterface& gui);
    [[nodiscard]] bool IsClientInstalled(GuiInterface& gui);
    [[nodiscard]] bool IsClientUpToDate(GuiInterface& gui);
    // These three answer true when the work completed, false when the quit ended the wait.
    bool UpdateClient(GuiInterface& gui);
    bool UpdateClientAgain(GuiInterface& gui);
    void RegisterClient(GuiInterface& gui, const std::string& folder);
    void RequestInstructions(GuiInterface& gui);
    bool InstallClient(GuiInterface& gui, const std::string& patchUrl, const std::string& locale,
                       const std::string& region, bool preset, const std::string& setupArchivePath);
    // forInstall: the install launch (a Setup without a game map), else the play launch.
    void Launch(bool forInstall, const std::string& launchOption);
    // Whether the client's launch session runs (its launch operation exists and is not
    // finished), and likewise its install operation.
    [[nodiscard]] bool IsLaunchSessionRunning() const;
    [[nodiscard]] bool IsInstallRunning() const;

    // The GUI's operations (GUI thread); nothing while no install context exists.
    void FinishInstallConfiguration();
    void SetInstallLocation(const std::string& folder);
    void SetCreateShortcuts(bool create);

    // Agent::AgentListener (the Agent client's handler thread).
    void OnOperationStatusCode(const std::string& uid, int code) override;
    void OnAgentError(const Agent::AgentErrorData& error) override;
    void OnErrorCleared(const std::string& uid, int previousCode) override;
    void OnOperationProgress(const std::string& uid, Agent::AgentOpType type,
                             const Agent::Scoped<Agent::InstallProgressInfo>& progress) override;
    void OnOperationStatus(const std::string& uid, Agent::AgentOpType type, Agent::OperationStatus status) override;
    void OnGameDataChanged(const std::string& uid, const Agent::Scoped<Agent::GameData>& data) override;
    void OnUninstallComplete(const std::string& uid) override;
    void OnUpdateComplete(const std::string& uid, bool newInstall) override;
    void OnRepairComplete(const std::string& uid, bool success) override;
    void OnAgentUpdateComplete(const std::string& uid, const std::string& version) override;

    // For tests and the state machine: the records as they stand.
    [[nodiscard]] AgentWaitState GetClientWait() const { return m_clientWait.Get(); }
    [[nodiscard]] AgentWaitState GetAgentWait() const { return m_agentWait.Get(); }
    [[nodiscard]] bool HasInstallContext() const;
    [[nodiscard]] int GetInstallKind() const { return m_installKind; }
    // The bounds of the waits; StartAgent takes them from the settings (tests may set
    // them afterwards).
    void SetWaitLimits(const AgentWaitLimits& limits) { m_limits = limits; }
    [[nodiscard]] const AgentWaitLimits& GetWaitLimits() const { return m_limits; }
    // The Agent client, once StartAgent made it; null before.
    [[nodiscard]] Agent::AgentManager* GetAgentClient() const { return m_agentManager.get(); }

private:
    [[nodiscard]] bool IsClientUid(const std::string& uid) const;
    // Follows the stream's progress into the GUI until it completed (true) or the quit
    // flag ended the wait (false). Throws the stream's errors, kWaitTimedOut once its
    // progress went no further for the stall limit, and whatever check throws (asked
    // every step).
    bool TrackProgress(GuiInterface& gui, int zone, AgentOperationWait& wait, const std::atomic<double>& progress,
                       const std::function<void()>& check = {});
    // Throws when the client's install operation waits for a form answer that nothing in
    // this run can give (there is no install context).
    void ThrowIfFormUnanswerable() const;
    // A registration that reported nothing for the stall limit: kWaitTimedOut into the
    // client's record, for the next reading call to throw.
    void EndQuietRegistration();
    [[nodiscard]] bool IsClientOperationRunning(Agent::AgentOpType type) const;
    void LaunchThroughAgent(const std::vector<std::string>& arguments, const std::string& launchOption);
    [[nodiscard]] SimpleInstallContext* Context() const;

    std::mutex m_mutex; // held by StartAgent
    std::string m_clientUid;
    mutable std::mutex m_agentTextMutex; // guards the two texts below
    std::string m_agentSession;
    std::string m_agentUserId;
    std::atomic<double> m_agentProgress{0};
    std::atomic<double> m_clientProgress{0};
    AgentOperationWait m_clientWait;
    AgentOperationWait m_agentWait;
    int m_installKind = 0;
    AgentWaitLimits m_limits;
    std::shared_ptr<Locator> m_locator;
    std::unique_ptr<Agent::AgentManager> m_agentManager;
    Agent::Scoped<Agent::AgentServer> m_server; // the Agent client's connection, shared
    std::atomic<SimpleInstallContext*> m_contextPointer{nullptr};
    std::unique_ptr<SimpleInstallContext> m_installContext;
};

// Impediments: codes the Agent reports while it waits for something.
[[nodiscard]] bool IsImpediment(int code);
// Throws AgentException with the record's code and details when its code is not 0.
void ThrowIfFailed(const AgentWaitState& state);
// Impediments are logged once per code and waited through; anything else: ThrowIfFailed.
void HandleImpediment(const AgentWaitState& state);
// Forgets the remembered impediment (tests).
void ResetImpedimentMemory();
} // namespace Bootstrapper
