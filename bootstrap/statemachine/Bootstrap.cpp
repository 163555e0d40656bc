/*
 * Runs the worker thread as a loop over two atomics, the requested and the current state: a
 * difference between them makes the loop run the handler of the requested state. A handler's
 * BootstrapperException is judged together with the flags of earlier failures and either becomes a
 * request for another state or is thrown on, out of the loop, to be posted to the GUI. Create has
 * to finish before Start, because Construct builds the managers the handlers use and picks the
 * first state.
 */
#include "bootstrap/statemachine/Bootstrap.h"

#include "bootstrap/catalogues/ErrorCatalogs.h"
#include "bootstrap/catalogues/ErrorCodeText.h"
#include "bootstrap/entry/CrashReporterHookup.h"
#include "bootstrap/installcontext/InstallFormSummary.h"
#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"

#include "core/file/FileApi.h"
#include "core/log/LogMessage.h"
#include "core/log/LogRegistry.h"
#include "core/log/LogSource.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace Bootstrapper
{
namespace
{
#define MAINLOG(level) WYND_LOG(wynd::log::MainSource(), (level))

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ExceptionText(const BootstrapperException& error)
{
    std::ostringstream text;
    WriteException(text, error);
    return text.str();
}

// How long a wait for a change sleeps at most before it looks again.
constexpr unsigned kIdleWaitMs = 100;
} // namespace

std::shared_ptr<Bootstrap> Bootstrap::Create(GuiInterface& gui)
{
    return Create(gui, std::make_shared<Locator>(), InstallerCommandLine::GetValues());
}

std::shared_ptr<Bootstrap> Bootstrap::Create(GuiInterface& gui, std::shared_ptr<Locator> locator,
                                             const InstallerCommandLine::Values& options)
{
    // The constructor is private, which std::make_shared could not reach, so the object is made
    // with plain new.
    std::shared_ptr<Bootstrap> bootstrap(new Bootstrap(gui, std::move(locator), options));
    bootstrap->Construct();
    return bootstrap;
}

Bootstrap::Bootstrap(GuiInterface& gui, std::shared_ptr<Locator> locator, const InstallerCommandLine::Values& options)
    : m_locator(std::move(locator)), m_gui(&gui), m_options(options)
{
}

void Bootstrap::Construct()
{
    m_updateHandler = std::make_unique<UpdateHandler>(m_gui, m_locator);
    m_agentManager = std::make_unique<AgentManager>(m_locator);

    // The first source that applies decides the mode: the option, then the process name, then the
    // settings. Any option text other than "launcher", in either case, means setup; a process name
    // means setup when it contains "setup", so "My-Setup" does and "My-App" does not.
    if (!m_options.mode.empty())
    {
        m_setup = Lower(m_options.mode) != "launcher";
    }
    else if (m_locator->IsProcessPathGiven())
    {
        std::string name = m_locator->GetProcessName();
        if (name.empty())
        {
            name = m_locator->GetOwnName();
        }
        m_setup = Lower(name).find("setup") != std::string::npos;
    }
    else
    {
        m_setup = !GetSettingsData().IsLauncher;
    }
    m_flags.agentUpdatePending = m_setup;

    LoadErrorCatalogs();
    (void)InstallCrashReporter(m_locator->GetAgentFolder(), Locator::GetBuildNumber());

    const std::string detected = m_locator->GetDetectedLocale();
    if (!detected.empty())
    {
        m_gui->SetCurrentLanguage(detected.c_str());
        m_locator->SetLocale(detected);
        SetErrorCatalogLanguage(detected);
    }
    // A detected locale normally skips the question. The selectlang option brings it back only
    // when no process path was given and cmdver is 0.
    const bool askLanguage =
        detected.empty() || (m_options.selectlang && !m_locator->IsProcessPathGiven() && m_options.cmdver == 0);
    m_requestedState.store(askLanguage ? STATE_SELECT_LANGUAGE : STATE_CHECK_ENVIRONMENT);
}

Bootstrap::~Bootstrap()
{
    // The worker reaches the members through a raw pointer, so it must have ended before they are
    // released. Join only waits and asks for no stop: a run that has not been told to end keeps
    // the destructor blocked here.
    Join();
    m_agentManager.reset();
    Settings::DestroyInstance();
    // Logged here because the next steps shut the log down.
    MAINLOG(wynd::log::LEVEL_INFO) << "Bootstrapper work completed. Shutting down.";
    FreeErrorCatalogs();
    wynd::log::Shutdown();
    m_updateHandler.reset();
    m_locator.reset();
}

void Bootstrap::Join()
{
    // The handle is cleared after its release, so the destructor's call after an explicit Join
    // does nothing.
    if (m_thread != nullptr)
    {
        (void)Halvorne::Thread::Join(m_thread);
        Halvorne::Thread::Release(m_thread);
        m_thread = nullptr;
    }
}

bool Bootstrap::Start()
{
    // The thread gets a bare this and holds no share of the object; the join in the destructor
    // keeps the object alive until the thread body returns.
    return Halvorne::Thread::Create(&Bootstrap::ThreadMain, this, &m_thread, "Bootstrapper", 0, 0);
}

int Bootstrap::ThreadMain(void* self)
{
    static_cast<Bootstrap*>(self)->Run();
    return 0;
}

bool Bootstrap::Stop()
{
    // This does not wait: a handler already running finishes first, so the caller may have to ask
    // again before it gets true.
    RequestState(STATE_EXITING);
    return !m_running.load();
}

bool Bootstrap::IsRunning() const
{
    return Halvorne::Thread::IsAlive(m_thread);
}

void Bootstrap::Quit()
{
    m_gui->Flags().quit.store(true);
    Wake();
}

void Bootstrap::OnLanguageSelected()
{
    const std::string language = m_gui->GetCurrentLanguage();
    // Locale and catalogue language are set before the request, since the request lets the worker
    // go on to states that may use them.
    m_locator->SetLocale(language);
    SetErrorCatalogLanguage(language);
    RequestState(STATE_CHECK_ENVIRONMENT);
}

void Bootstrap::SetEulaAccepted(bool accepted)
{
    m_eulaAccepted.store(accepted);
    Wake();
}

void Bootstrap::SetLaunchNow(bool launchNow)
{
    m_launchNow.store(launchNow);
    Wake();
}

void Bootstrap::RequestUpdateAgain()
{
    m_updateAgain.store(true);
    Wake();
}

void Bootstrap::FinishUpdateConfiguration()
{
    m_updateConfigured.store(true);
    Wake();
}

void Bootstrap::SetLaunchOption(const std::string& option)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_launchOption = option;
}

std::string Bootstrap::TakeLaunchOption()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_launchOption;
}

void Bootstrap::FinishInstallConfiguration()
{
    m_agentManager->FinishInstallConfiguration();
}

void Bootstrap::SetInstallLocation(const std::string& folder)
{
    m_agentManager->SetInstallLocation(folder);
}

void Bootstrap::SetCreateShortcuts(bool create)
{
    m_agentManager->SetCreateShortcuts(create);
}

void Bootstrap::Wake()
{
    {
        // Setting the flag under the mutex closes the gap between the waiter's check and its
        // sleep; without it a wake in that gap would be lost until the timeout.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

void Bootstrap::WaitForChange(unsigned milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A wake that came before the wait makes it return at once, and several wakes count as one.
    // The return says nothing about what changed, so callers check their own condition again.
    m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_woken; });
    m_woken = false;
}

bool Bootstrap::QuitRequested() const
{
    return m_gui->Flags().quit.load();
}

void Bootstrap::RequestState(int state)
{
    // Only the latest request is kept: two made before the loop looks again run just the second
    // one's handler. Requesting the state that is already current starts nothing, as the loop acts
    // on a difference.
    m_requestedState.store(state);
    Wake();
}

void Bootstrap::TriggerRestart(RestartReason reason)
{
    MAINLOG(wynd::log::LEVEL_DEBUG) << "Restart triggered with reason: " << RestartReasonName(reason);
    // The reason is stored before the state, so it is in place when the restart handler runs. The
    // call returns normally, and the caller's remaining steps still run.
    m_restartReason.store(reason);
    RequestState(STATE_TRIGGER_RESTART);
}

void Bootstrap::Run()
{
    m_running.exchange(true);
    try
    {
        RunStartup();
        MainLoop();
    }
    catch (const BootstrapperException& error)
    {
        // Reached by failures of the start-up as well as by errors the main loop does not retry.
        PostException(error);
    }
    catch (const std::exception& error)
    {
        const char* what = error.what();
        PostException(BootstrapperException(2000, {{"message", what != nullptr ? what : ""}}));
    }
    m_running.exchange(false);
    MAINLOG(wynd::log::LEVEL_DEBUG) << "Bootstrapper thread completed";
    // Set last, after any error has been posted, so a GUI that sees the flag also finds the error.
    m_gui->Flags().finished.exchange(true);
}

void Bootstrap::MainLoop()
{
    MAINLOG(wynd::log::LEVEL_DEBUG) << "Entering main loop.";
    // A quit that arrived during the start-up ends the run before any state handler is called.
    if (QuitRequested())
    {
        return;
    }
    for (;;)
    {
        // Read once per round, so the comparison, the log and the switch agree even if the GUI
        // requests another state meanwhile; that request is taken up in the next round.
        const int requested = m_requestedState.load();
        if (requested == m_currentState.load())
        {
            if (QuitRequested())
            {
                return;
            }
            // Nothing changed: sleep until the GUI requests a state or quits.
            WaitForChange(kIdleWaitMs);
            continue;
        }
        // Stored before the handler runs, so a request the handler makes differs from it and a
        // failure is judged against the state that raised it.
        m_currentState.store(requested);
        Analytics().SetBootstrapperState(StateName(requested));
        MAINLOG(wynd::log::LEVEL_INFO) << "Bootstrapper State: " << StateName(requested);
        try
        {
            switch (static_cast<unsigned>(requested))
            {
            case STATE_CHECK_ENVIRONMENT: CheckEnvironment(); break;
            case STATE_RUN_AS_TEMPORARY: RunAsTemporary(); break;
            case STATE_EXTRACT_AGENT: ExtractAgent(); break;
            case STATE_START_AGENT: StartAgent(); break;
            case STATE_CHECK_AGENT: CheckAgent(); break;
            case STATE_UPDATE_AGENT: UpdateAgent(); break;
            case STATE_CHECK_CLIENT: CheckPreExistingClient(); break;
            case STATE_UPDATE_CLIENT: UpdateClient(); break;
            case STATE_LAUNCH_CLIENT: LaunchClient(); break;
            case STATE_CHECK_UNREGISTERED_CLIENT: CheckUnregisteredClient(); break;
            case STATE_INSTALL_CLIENT: InstallClient(); break;
            case STATE_SELECT_LANGUAGE: SelectLanguage(); break;
            case STATE_TRIGGER_RESTART: Restart(); break;
            // Leaves the whole loop, not just the switch.
            case STATE_EXITING: return;
            default:
                // A std::runtime_error is not caught below, so it ends the loop and Run posts it
                // with code 2000.
                throw std::runtime_error(std::string("Invalid transition to state: ") + StateName(requested));
            }
        }
        catch (const BootstrapperException& error)
        {
            // May throw again; being outside the try block by then, that error goes straight to
            // Run.
            HandleException(error);
        }
        if (QuitRequested())
        {
            return;
        }
    }
}

void Bootstrap::HandleException(const BootstrapperException& error)
{
    const int state = m_currentState.load();
    MAINLOG(wynd::log::LEVEL_ERROR) << "Handling exception in state " << StateName(state) << ": "
                                    << ExceptionText(error);
    // Measured where the base is or would be made: a base that could not be made (a
    // read-only or missing parent) is no sign of a full disk.
    const std::uint64_t freeBytes = GetAvailableSpace(m_locator->GetInstallBase());
    const ExceptionVerdict verdict = JudgeException(error, state, m_flags, freeBytes);
    // Kept for both outcomes, retry or end, so that the next judgement knows what earlier failures
    // have already used up.
    m_flags = verdict.flags;
    if (verdict.reportExceeded)
    {
        Analytics().ReportErrorString(2, "Exceeded maximum exception count", GetErrorCodeText(error.GetCode()));
    }
    // A conversion that keeps the code is not logged.
    if (verdict.converted && verdict.convertedError.GetCode() != error.GetCode())
    {
        MAINLOG(wynd::log::LEVEL_WARNING) << "Exception converted to: " << ExceptionText(verdict.convertedError);
    }
    if (verdict.passedAgentUpdate)
    {
        MAINLOG(wynd::log::LEVEL_WARNING) << "Failed to update agent. Continuing on.";
    }
    if (verdict.resetAgentWait)
    {
        m_agentManager->ResetAgentWait();
    }
    if (verdict.action == VERDICT_RETRY)
    {
        RequestState(verdict.nextState);
        return;
    }
    if (verdict.endedWithFirstCause)
    {
        MAINLOG(wynd::log::LEVEL_WARNING) << "The client update tried after the launch failed did not succeed either; "
                                          << "the run ends with the launch's failure: " << ExceptionText(verdict.error);
    }
    // The verdict's error is thrown, not the one passed in, because the rules may have replaced it
    // with a converted error or with the first cause.
    throw verdict.error;
}

void Bootstrap::PostException(const BootstrapperException& error)
{
    MAINLOG(wynd::log::LEVEL_ERROR) << "Posting exception to controller: " << ExceptionText(error);
    std::string codeText;
    std::string message;
    // The Agent's own code gives the more precise text, but only when there is one; with an Agent
    // code of 0 the general catalogue is used.
    if (error.GetCode() == kAgentErrorCode && error.GetAgentCode() != 0)
    {
        codeText = GetAgentErrorCodeText(error.GetAgentCode());
        message = GetAgentErrorMessage(error.GetAgentCode(), error.GetDetails());
    }
    else
    {
        codeText = GetErrorCodeText(error.GetCode());
        message = GetErrorMessage(error.GetCode(), error.GetDetails());
    }
    // The screen shows the code in hexadecimal; the log keeps it in decimal as well.
    MAINLOG(wynd::log::LEVEL_ERROR) << "Error shown: " << codeText << " (error " << error.GetCode()
                                    << (error.GetAgentCode() != 0 ? ", Agent error " + std::to_string(error.GetAgentCode())
                                                                  : std::string())
                                    << "): " << message;
    m_gui->SetError(codeText, message, error.ShowAsDialog());
}
} // namespace Bootstrapper
