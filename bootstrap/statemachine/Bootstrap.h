#pragma once
// The worker of the bootstrap application. The GUI creates one at start-up, shares it
// and starts it; from then on it runs its state machine on its own thread named
// "Bootstrapper": the run's start-up steps, then one handler per state (check the
// environment, bring the Agent up to date, check, update, install or launch the client,
// restart), each requesting the next state. Failures travel as BootstrapperExceptions;
// the exception handler retries some through another state and hands the rest to the
// GUI as the run's final error.
//
// Threads: the GUI thread constructs, calls the operations of the first block and
// destroys; the "Bootstrapper" thread runs everything else. What the GUI writes (the
// requested state, the user's flags, the launch option) is atomic or under m_mutex, and
// every such write wakes the main loop, which otherwise sleeps on its condition.
// Handlers that wait for the user sleep on the same condition.

#include "bootstrap/agentmanager/AgentManager.h"
#include "bootstrap/agentupdate/UpdateHandler.h"
#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/locator/Locator.h"
#include "bootstrap/neighbours/GuiInterface.h"
#include "bootstrap/statemachine/ExceptionRules.h"
#include "bootstrap/statemachine/States.h"

#include "core/process/InstanceLock.h"
#include "core/thread/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Bootstrapper
{
// The embedded data of the bundle, as the start-up read it.
struct EmbeddedData
{
    bool expired = false;
    std::string text;
    bool parsed = false;
    std::map<std::string, std::string> strings; // the object's string members
};

// How long a handler waiting for the user sleeps at most before it looks again.
constexpr unsigned kIdleWaitMsForUser = 100;

class Bootstrap : public std::enable_shared_from_this<Bootstrap>
{
public:
    // The run's own Locator (from the command line and the running bundle).
    [[nodiscard]] static std::shared_ptr<Bootstrap> Create(GuiInterface& gui);
    // A given Locator and options (tests, other front ends).
    [[nodiscard]] static std::shared_ptr<Bootstrap> Create(GuiInterface& gui, std::shared_ptr<Locator> locator,
                                                           const InstallerCommandLine::Values& options);
    ~Bootstrap();
    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    // The GUI's operations.
    [[nodiscard]] bool Start();
    // Requests STATE_EXITING; true once the thread body has ended.
    [[nodiscard]] bool Stop();
    [[nodiscard]] bool IsRunning() const;
    // Sets the GUI's quit flag and wakes the worker at once.
    void Quit();
    void OnLanguageSelected();
    void SetEulaAccepted(bool accepted);
    void SetLaunchNow(bool launchNow);
    void RequestUpdateAgain();
    void FinishUpdateConfiguration();
    void SetLaunchOption(const std::string& option);
    void FinishInstallConfiguration();
    void SetInstallLocation(const std::string& folder);
    void SetCreateShortcuts(bool create);
    // Joins the thread; the destructor does it too.
    void Join();

    [[nodiscard]] const std::shared_ptr<Locator>& GetLocator() const { return m_locator; }
    [[nodiscard]] bool IsSetup() const { return m_setup; }
    [[nodiscard]] int GetRequestedState() const { return m_requestedState.load(); }
    [[nodiscard]] int GetCurrentState() const { return m_currentState.load(); }
    [[nodiscard]] int GetRestartReason() const { return m_restartReason.load(); }
    [[nodiscard]] const std::string& GetSessionHash() const { return m_sessionHash; }
    [[nodiscard]] const std::string& GetEmbeddedData() const { return m_embeddedData; }
    [[nodiscard]] ExceptionFlags GetExceptionFlags() const { return m_flags; }
    [[nodiscard]] AgentManager& GetAgentManager() { return *m_agentManager; }
    [[nodiscard]] UpdateHandler& GetUpdateHandler() { return *m_updateHandler; }

    // Used inside the application (the "Bootstrapper" thread).
    void TriggerRestart(RestartReason reason);
    void PostException(const BootstrapperException& error);
    void RequestState(int state);

    // The thread body and its parts.
    void Run();
    void RunStartup();
    // The start-up's session steps: the embedded data, the session hash and the analytics
    // session. An elevated run takes them once it has given its rights up.
    void StartRunSession();
    void MainLoop();
    void HandleException(const BootstrapperException& error);

    // The state handlers.
    void CheckEnvironment();
    void RunAsTemporary();
    void ExtractAgent();
    void StartAgent();
    void CheckAgent();
    void UpdateAgent();
    void CheckPreExistingClient();
    void UpdateClient();
    void LaunchClient();
    void CheckUnregisteredClient();
    void InstallClient();
    void SelectLanguage();
    void Restart();
    [[nodiscard]] bool Respawn(const std::string& path, const InstallerCommandLine& arguments, bool elevate);
    // The argument list a relaunch for reason passes, and its program and elevation;
    // throws 35 or 36 for an elevation that cannot be asked for.
    [[nodiscard]] std::unique_ptr<InstallerCommandLine> BuildRestartCommandLine(RestartReason reason,
                                                                               std::string& path, bool& elevate);

    // Small operations of the handlers and the start-up.
    [[nodiscard]] bool CheckPermissions(const std::string& path, int depth);
    // Not an administrator, the platform can elevate, and the run neither runs elevated
    // nor gave its rights up already.
    [[nodiscard]] bool MayAskForElevation() const;
    // In an elevated run, once the folders are made and repaired: becomes the invoking
    // user for good (throws 100 when that fails), then does what waited for it (the log,
    // the analytics and the run's session). Once given up, later calls do nothing.
    void GiveUpElevatedRights();
    // A root run whose invoking user cannot be told (PKEXEC_UID or SUDO_UID naming no
    // usable user, or neither in the elevated relaunch) ends with error 19 at once.
    void RequireKnownInvokingUser() const;
    // In an elevated run: pins the install base (ElevatedBase.h), or gives the rights up
    // at once when the run's places lie elsewhere.
    void PinElevatedBaseOrGiveUp();
    void SaveLocaleAndRegion();
    static void CountOtherInstance(const char* bundlePath, int pid, void* count);
    [[nodiscard]] bool EnsureInstallBase();
    void SetupLogging();
    // Removes the older logs of both modes from the folder.
    static void CleanupLogFolder(const std::string& folder);
    [[nodiscard]] static bool IsWritableFolder(const std::string& folder);
    // The log folder under the user's data folder; empty when it cannot be placed.
    [[nodiscard]] static std::string GetUserLogFolder();
    [[nodiscard]] std::string GetLogFolder();
    [[nodiscard]] bool CreateFolder(const std::string& path, bool failOnLowDisk);
    [[nodiscard]] static std::string GetEmbeddedValue(const EmbeddedData& data, const std::string& key);
    [[nodiscard]] static EmbeddedData ReadEmbeddedData(const std::string& text, std::int64_t nowMicroseconds);
    void InitSessionHash(const std::string& embeddedSession, bool& generated);
    static void StartDebugCrashThread(int delaySeconds);

private:
    Bootstrap(GuiInterface& gui, std::shared_ptr<Locator> locator, const InstallerCommandLine::Values& options);
    void Construct();
    static int ThreadMain(void* self);
    // Sleeps until woken (or for at most milliseconds).
    void WaitForChange(unsigned milliseconds);
    void Wake();
    [[nodiscard]] bool QuitRequested() const;
    [[nodiscard]] std::string TakeLaunchOption();

    std::shared_ptr<Locator> m_locator;
    std::unique_ptr<UpdateHandler> m_updateHandler;
    std::unique_ptr<AgentManager> m_agentManager;
    GuiInterface* m_gui;
    InstallerCommandLine::Values m_options;
    std::atomic<int> m_currentState{STATE_INVALID_PROGRESS_STATE};
    std::atomic<int> m_requestedState{STATE_INVALID_PROGRESS_STATE};
    std::atomic<int> m_restartReason{RESTART_RUN_SETUP};
    bool m_showUpdateOptions = false;
    std::atomic<bool> m_eulaAccepted{false};
    std::atomic<bool> m_updateConfigured{false};
    std::atomic<bool> m_updateAgain{false};
    std::atomic<bool> m_launchNow{false};
    ExceptionFlags m_flags;  // the handlers' and the exception handler's flags
    bool m_registrationDone = false;
    bool m_agentUpdateDone = false;
    std::string m_logFolder;
    // The log folder whose clean-up an elevated run leaves until it has given up its rights.
    std::string m_pendingLogCleanup;
    // The log an elevated run could not open in its base, opened once it has given up its
    // rights; the lines logged meanwhile are kept for it.
    bool m_pendingLogSetup = false;
    // The session steps an elevated run leaves until it has given up its rights.
    bool m_pendingSessionStart = false;
    bool m_rightsGivenUp = false;
    std::string m_sessionHash;
    std::string m_embeddedData;
    Halvorne::Thread::ThreadRecord* m_thread = nullptr;
    std::atomic<bool> m_running{false};
    bool m_setup = true;
    // Held from the environment check on: marks this run for other copies (StateHandlers.cpp).
    Halvorne::Process::InstanceLock m_instanceLock;

    std::mutex m_mutex; // the launch option and the wake-up
    std::condition_variable m_wake;
    bool m_woken = false;
    std::string m_launchOption;
};
} // namespace Bootstrapper
