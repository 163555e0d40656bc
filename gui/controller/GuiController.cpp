/*
 * Drives the installer window by polling: worker threads leave values, flags and tasks behind, and
 * Tick on the main thread picks them up, moves the state machine, runs the tasks and refreshes the
 * screen. SetUIState is where a state gets its screen and its analytics step, and SetScreen
 * prepares, localizes and presents that screen. Progress travels from SetProgressZone through
 * atomic words to RefreshInstallScreen. Closing takes several ticks: RequestQuit sets a flag, the
 * state moves to shutdown, and Terminate follows once the worker's Stop gives true.
 */
#include "gui/controller/GuiController.h"

#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/time/Time.h"
#include "gui/controller/ProgressTable.h"
#include "gui/controller/WorkerBootstrap.h"
#include "gui/screens/ActionTable.h"
#include "gui/screens/ScreenSetup.h"
#include "gui/screens/StringResolver.h"
#include "gui/strings/PositionalFormat.h"
#include "gui/strings/StringTable.h"
#include "gui/widgets/Button.h"
#include "gui/widgets/Progress.h"
#include "gui/widgets/RadioButtonPanel.h"
#include "gui/widgets/Resolvers.h"

#include <algorithm>

namespace Bootstrapper
{
namespace
{
// The launcher stays invisible this long after construction, so a run that finishes sooner ends
// without showing a screen. Setup mode uses 0 instead.
constexpr Halvorne::u32 kLauncherSplashDelayMs = 1500;
// Keeps the bootstrap screen up after a quit request, while the status line reads Close_Waiting. A
// quit at 5000 ms lets a tick at 5990 pass and shuts down on the first tick at 6000 or later.
constexpr Halvorne::u32 kBootstrapQuitDelayMs = 1000;

void SetShown(ui::Layer* layer, bool visible)
{
    if (layer)
    {
        layer->visible = visible;
    }
}
} // namespace

// Without a Settings instance the tool and interstitial flags keep their false defaults.
// reportScreens is not read here and stays true, so a caller that wants silent screens must clear
// it.
GuiSettings ReadGuiSettings()
{
    GuiSettings settings;
    if (const Settings* facade = Settings::Instance())
    {
        settings.tool = facade->IsSolvaneTool();
        settings.hasInterstitial = facade->HasInterstitial();
    }
    settings.fromGameMap = GetSettingsData().gameMapUsed;
    return settings;
}

GuiEnvironment DefaultGuiEnvironment()
{
    GuiEnvironment environment;
    environment.makeBootstrap = MakeWorkerBootstrap;
    environment.clock = [] { return Halvorne::Time::GetTickMilliseconds(); };
    environment.screens = ui::DefaultScreenSources();
    // Read once and copied, so settings that change later do not reach the controller.
    environment.settings = ReadGuiSettings();
    return environment;
}

GuiController::GuiController(GuiEnvironment environment)
    : m_screens(std::move(environment.screens)), m_clock(std::move(environment.clock)),
      m_settings(environment.settings)
{
    m_startTime = m_clock();
    // Must come before makeBootstrap: the worker is handed this controller, and calls such as
    // SetError lock the mutex.
    Halvorne::Lock::Mutex::Init(&m_guiMutex);
    m_bootstrap = environment.makeBootstrap(*this);
    ui::SetTextResolver(ResolveString);
    ui::SetImageResolver(ResolveString);
    ui::ReloadFonts();
    m_splashDelay = m_bootstrap->IsSetup() ? 0 : kLauncherSplashDelayMs;
    m_statusText = GetLocalizedString("Initializing");
}

GuiController::~GuiController()
{
    // The worker may call back until it has ended.
    m_bootstrap.reset();
    Halvorne::Lock::Mutex::Destroy(&m_guiMutex);
}

// Kept apart from the constructor, during which calls to the shell's overrides would not reach the
// derived class. The worker thread starts once the shell is fully built.
void GuiController::Start()
{
    m_bootstrap->Start();
}

void GuiController::Tick()
{
    // -1 stands for no request. Of several requests between two ticks the last one counts. Tasks
    // run at the end of the tick, so a state that a task requests is applied on the next one.
    const int requested = m_flags.requestedUiState.exchange(-1);
    if (requested != -1)
    {
        SetUIState(requested);
    }
    const Halvorne::u32 now = m_clock();
    const bool quit = m_flags.quit.load();
    switch (m_uiState)
    {
    case UISTATE_RUNNING_INVISIBLE:
        // Finished is read before the error: the worker sets its error first, so a run
        // seen finished shows the error it ended with, never a plain end.
        if (const bool finished = m_flags.finished.load(); HasError())
        {
            SetUIState(UISTATE_RUNNING_ERROR);
        }
        else if (finished)
        {
            SetUIState(UISTATE_SHUTDOWN);
        }
        else if (!m_flags.restartElevated.load() && now - m_startTime >= m_splashDelay)
        {
            // The elapsed time is an unsigned difference, which stays right when the tick counter
            // wraps: start 0xFFFFFF00 and now 0x00000100 give 512 ms. With restartElevated set
            // this step is held back, and the window stays invisible until the run finishes or
            // fails.
            SetUIState(UISTATE_RUNNING_BOOTSTRAP);
        }
        break;
    case UISTATE_RUNNING_BOOTSTRAP:
        // On the bootstrap screen a quit ends the window only once its delay has passed.
        LeaveRunningState(quit && now - m_quitTime.load() >= kBootstrapQuitDelayMs, true);
        break;
    case UISTATE_RUNNING_INSTALL_PROGRESS:
        LeaveRunningState(quit, true);
        break;
    case UISTATE_RUNNING_ERROR:
        if (quit)
        {
            SetUIState(UISTATE_SHUTDOWN);
        }
        break;
    case UISTATE_SHUTDOWN:
        ShutdownIfReady();
        break;
    default:
        // The remaining states wait for the user, so a finished worker does not close the window
        // here; a quit or an error still leaves the state.
        LeaveRunningState(quit, false);
        break;
    }
    ProcessTasks();
}

void GuiController::LeaveRunningState(bool quitting, bool endsWhenFinished)
{
    // Finished before the error, as in the invisible state.
    const bool finished = m_flags.finished.load();
    if (quitting)
    {
        SetUIState(UISTATE_SHUTDOWN);
    }
    else if (HasError())
    {
        SetUIState(UISTATE_RUNNING_ERROR);
    }
    else if (endsWhenFinished && finished)
    {
        SetUIState(UISTATE_SHUTDOWN);
    }
}

// Main thread only; other threads go through RequestUIState. Asking for the current state does
// nothing, so a repeated install progress request neither resets the progress nor reports the step
// again. Shutdown is final: no state follows it.
void GuiController::SetUIState(int state)
{
    if (state == m_uiState)
    {
        return;
    }
    if (m_uiState == UISTATE_SHUTDOWN)
    {
        // The run has ended: a request that comes late (a task the worker posted before it
        // finished) shows nothing and reports nothing.
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG)
            << "UI State request after shutdown dropped: " << UIStateName(state);
        return;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "UI State changed to: " << UIStateName(state);
    // Set before the screen changes, since the shell may ask for the state in OnScreenChanged and
    // ReportUIStateAnalytics switches on it.
    m_uiState = state;
    switch (state)
    {
    case UISTATE_RUNNING_LANGUAGE:
        SetScreen("language");
        break;
    case UISTATE_RUNNING_BOOTSTRAP:
        SetScreen("bootstrap");
        break;
    case UISTATE_RUNNING_INTERSTITIAL:
        SetScreen("interstitial");
        break;
    case UISTATE_RUNNING_INSTALL_INIT:
    case UISTATE_RUNNING_UPDATE_INIT:
        SetScreen("splash");
        break;
    case UISTATE_RUNNING_INSTALL_PROGRESS:
        // Reset first, so that the screen does not open with the figures of an earlier run.
        ResetProgress();
        SetScreen("install");
        break;
    case UISTATE_RUNNING_ERROR:
        ShowErrorScreen();
        break;
    default:
        break; // the invisible and shutdown states keep the screen
    }
    ReportUIStateAnalytics();
}

// Runs once per real state change, as SetUIState returns early on a repeat. An interstitial
// reached with fromGameMap set sends two steps, the conversion one first.
void GuiController::ReportUIStateAnalytics()
{
    AnalyticsInterface& analytics = Analytics();
    if (!m_settings.reportScreens && m_uiState != UISTATE_SHUTDOWN)
    {
        return;
    }
    switch (m_uiState)
    {
    case UISTATE_RUNNING_INTERSTITIAL:
        if (m_settings.fromGameMap)
        {
            analytics.ReportInstall("install-conversion-interstitial", "install/conversion/interstitial", -1, -1);
        }
        analytics.ReportInstall("install-wynd", "install/wynd", -1, -1);
        break;
    case UISTATE_RUNNING_INSTALL_INIT:
    case UISTATE_RUNNING_UPDATE_INIT:
        analytics.ReportInstall("install-landing", "install/landing", m_bootstrap->GetInstalledAgentVersion(1),
                                m_bootstrap->GetInstalledAgentVersion(2));
        break;
    case UISTATE_RUNNING_INSTALL_PROGRESS:
        analytics.ReportInstall("install-wynd", "install/wynd", -1, -1);
        break;
    case UISTATE_RUNNING_ERROR:
        analytics.ReportErrorString(0, GetErrorCodeText(), "");
        break;
    case UISTATE_SHUTDOWN:
        analytics.StopSession();
        break;
    default:
        break;
    }
}

void GuiController::ShowErrorScreen()
{
    SetScreen("error");
    bool asDialog = false;
    {
        // The lock covers just the copy of the flag. The dialog is modal, and holding the mutex
        // while it is open would block a worker thread in SetError.
        Halvorne::Lock::ScopedLock lock(&m_guiMutex);
        asDialog = m_errorAsDialog;
    }
    if (asDialog)
    {
        ShowErrorDialog();
        CloseWindow();
    }
}

void GuiController::ResetProgress()
{
    m_zone.store(ZONE_VERSIONCHECK);
    m_fraction.store(0.0f);
    m_progress.store(0.0f);
}

// Turns a zone and its fraction into the overall progress: clamp, keep the larger fraction within
// the zone, then let ZoneProgress map the pair. Entering another zone takes the new fraction as it
// comes, so 0.9 in one zone can be followed by 0.1 in the next.
void GuiController::SetProgressZone(int zone, float fraction)
{
    // What the Agent reports is taken as it is: a fraction outside 0..1 (or not a
    // number) is clamped, and within one zone the fraction never goes back.
    if (!(fraction >= 0.0f))
    {
        // The negated comparison also catches NaN, for which both >= and < are false; a plain test
        // for less than zero would let it through.
        fraction = 0.0f;
    }
    fraction = std::min(fraction, 1.0f);
    const bool changed = m_zone.exchange(zone) != zone;
    if (changed)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
            << "Progress zone changed to: " << ProgressZoneName(zone);
        if (zone == ZONE_INSTALLCLIENT_WEB || zone == ZONE_INSTALLCLIENT_DISC)
        {
            // Stays set from here on, ResetProgress included, so that the end reads
            // Install_Complete instead of Update_Complete even after other zones have followed.
            m_freshInstall.store(true);
        }
        m_fraction.store(fraction);
    }
    else
    {
        float last = m_fraction.load();
        // Raises the stored fraction without a lock. With 0.6 stored, a report of 0.4 skips the
        // loop and the max below gives 0.6. A report of 0.8 is stored; if another thread puts 0.7
        // there first, the failed exchange reloads last and the loop tries again.
        while (fraction > last && !m_fraction.compare_exchange_weak(last, fraction))
        {
        }
        fraction = std::max(fraction, last);
    }
    float progress = 0;
    if (ZoneProgress(zone, fraction, progress))
    {
        // Where ZoneProgress gives false, the progress keeps its last value.
        m_progress.store(progress);
    }
}

// All three fields change under one lock, so once HasError gives true the message and the dialog
// flag are in place too. A later call replaces the earlier error, and an empty code text counts as
// no error.
void GuiController::SetError(const std::string& codeText, const std::string& message, bool showAsDialog)
{
    Halvorne::Lock::ScopedLock lock(&m_guiMutex);
    m_errorCodeText = codeText;
    m_errorMessage = message;
    m_errorAsDialog = showAsDialog;
}

bool GuiController::HasError() const
{
    Halvorne::Lock::ScopedLock lock(&m_guiMutex);
    return !m_errorCodeText.empty();
}

std::string GuiController::GetErrorCodeText() const
{
    Halvorne::Lock::ScopedLock lock(&m_guiMutex);
    return m_errorCodeText;
}

std::string GuiController::GetErrorMessage() const
{
    Halvorne::Lock::ScopedLock lock(&m_guiMutex);
    return m_errorMessage;
}

void GuiController::PostTask(std::function<void()> task)
{
    m_tasks.Push(std::move(task));
}

// Tasks come first, then the status line, then the screen, so that what a task changes is shown in
// the same tick.
void GuiController::ProcessTasks()
{
    // The tasks run from m_drain, so one that posts another adds to m_tasks and not to the deque
    // being walked; the new one runs on the next tick.
    m_tasks.Swap(m_drain);
    for (Task& task : m_drain)
    {
        // Calling an empty std::function throws, so such a task is passed over.
        if (task)
        {
            task();
        }
    }
    m_drain.clear();
    UpdateStatusText();
    UpdateScreen();
}

// A quit outranks the updating wait, which outranks the zone. A null key leaves the previous text
// standing, while an empty key clears it.
void GuiController::UpdateStatusText()
{
    if (m_flags.quit.load())
    {
        m_statusText = GetLocalizedString("Close_Waiting");
    }
    else if (m_updatingWait.load())
    {
        m_statusText = GetLocalizedString("Updating_Wait");
    }
    else if (const char* key = ZoneStatusKey(m_zone.load()))
    {
        m_statusText = *key ? GetLocalizedString(key) : std::string();
    }
}

void GuiController::UpdateScreen()
{
    // Never waits: a screen edit elsewhere only postpones the refresh by one tick.
    if (!Halvorne::Lock::TimedLock(0, &m_guiMutex))
    {
        return;
    }
    // The first two branches go by screen name because shutdown keeps the last screen. The error
    // screen goes by state, so its refresh ends with that state.
    if (m_currentScreenName == "bootstrap")
    {
        UpdateBootstrapScreen();
    }
    else if (m_currentScreenName == "install")
    {
        // Also once the run has ended: the window's last picture shows how it ended, not
        // the tick before.
        RefreshInstallScreen();
    }
    else if (m_uiState == UISTATE_RUNNING_ERROR)
    {
        UpdateErrorScreen();
    }
    Redraw();
    Halvorne::Lock::Mutex::Unlock(&m_guiMutex);
}

void GuiController::RefreshInstallScreen()
{
    if (!m_currentScreen)
    {
        return;
    }
    ui::Screen& screen = *m_currentScreen;
    // Each word is read once, so that all widgets of this refresh go by the same values even if a
    // worker reports meanwhile.
    const float progress = m_progress.load();
    const int zone = m_zone.load();
    const bool quitting = m_flags.quit.load();
    const bool done = zone == ZONE_UPDATE_COMPLETE || zone == ZONE_DONE;
    auto* bar = screen.Get<ui::Progress>("install_progress");
    if (bar)
    {
        // Takes the progress as it is, before the times 100 that the text below applies.
        bar->percent = progress;
    }
    auto* zoneText = screen.Get<ui::Label>("install_zone_text");
    auto* progressText = screen.Get<ui::Label>("install_progress_text");
    auto* cancel = screen.Get<ui::Button>("cancel_button");
    const char* shown = nullptr; // the key of what the progress text says
    // Tested before quitting, so a quit that comes after the work is complete still shows the
    // completion and not Install_Stopped.
    if (done)
    {
        if (zoneText)
        {
            zoneText->text.clear();
        }
        SetShown(bar, false);
        shown = zone == ZONE_DONE ? "Launching_Client" : m_freshInstall.load() ? "Install_Complete" : "Update_Complete";
        // Nothing is left to cancel once the work is done.
        SetShown(cancel, false);
    }
    else
    {
        SetShown(bar, true);
        // Work runs: it can be cancelled (the screen is kept from an earlier showing that
        // may have ended complete).
        SetShown(cancel, true);
        if (zoneText)
        {
            // Until the install has reported: no status of another step.
            const bool unreported = zone == ZONE_NONE || zone == ZONE_VERSIONCHECK;
            // While quitting, the status text is let through even without a report, so that
            // Close_Waiting is seen.
            zoneText->text = unreported && !quitting ? GetLocalizedString("Initializing") : m_statusText;
        }
        if (quitting)
        {
            // The work was stopped before its end: the screen says so, never complete.
            shown = "Install_Stopped";
        }
        else if (zone == ZONE_NONE || zone == ZONE_VERSIONCHECK)
        {
            // No figure yet; the title names what is being installed.
            shown = "Install_Header";
        }
    }
    if (progressText)
    {
        if (shown)
        {
            progressText->text = GetLocalizedString(shown);
        }
        else
        {
            // The cast cuts off the decimals: 0.427 gives 42 and 0.999 gives 99, so 100 does not
            // appear early.
            const int percent = static_cast<int>(progress * 100);
            progressText->text = FormatLocalizedPositional("Installing_App", {std::to_string(percent)});
        }
    }
    // shown is null while a percentage is displayed. The fixed key takes its place, so that phase
    // is logged once and not at every percent.
    const std::string shownKey = shown ? shown : "Installing_App";
    if (shownKey != m_installScreenKey)
    {
        m_installScreenKey = shownKey;
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Install screen shows: " << shownKey;
    }
    if (cancel && quitting)
    {
        // A quit is under way: there is nothing more to cancel.
        cancel->state = ui::BUTTON_DISABLED;
    }
    for (const char* id : {"launch_button", "repair_button"})
    {
        auto* button = screen.Get<ui::Button>(id);
        if (!button)
        {
            continue;
        }
        // Only a disabled button is raised, since this runs on each tick and would otherwise
        // overwrite the state a button has at that moment. Zones that match neither branch leave
        // it alone.
        if (zone == ZONE_UPDATE_COMPLETE && button->state == ui::BUTTON_DISABLED)
        {
            button->state = ui::BUTTON_UP;
        }
        else if (zone >= 0 && zone <= ZONE_UPDATECLIENT_WEB)
        {
            button->state = ui::BUTTON_DISABLED;
        }
    }
}

bool GuiController::RequestQuit()
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "The user has asked bootstrapper to quit";
    // The time is stored before the flag, so a tick that sees the quit also has its time; a
    // leftover 0 would make the delay look long past. The wake comes last, so the worker finds the
    // flag set. A second request restarts the delay.
    m_quitTime.store(m_clock());
    const bool before = m_flags.quit.exchange(true);
    m_bootstrap->WakeForQuit();
    return before;
}

// Called on each tick of the shutdown state, so the wait for the worker is spread over ticks until
// Stop gives true.
void GuiController::ShutdownIfReady()
{
    if (m_bootstrap->Stop())
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Bootstrapper is now ready to shutdown";
        Terminate();
    }
}

std::string GuiController::GetCurrentLanguage() const
{
    return StringTable::Instance().CurrentLanguage();
}

void GuiController::SetCurrentLanguage(const char* code)
{
    StringTable::Instance().SetLanguage(code ? code : "");
}

std::string GuiController::GetLanguageCode(const char* code) const
{
    return StringTable::Instance().GetLanguageCode(code ? code : "");
}

std::string GuiController::GetLanguageDefaultRegion(const char* code) const
{
    return StringTable::Instance().GetDefaultRegion(code ? code : "");
}

ui::Screen* GuiController::GetScreen(const std::string& name)
{
    // Handlers are hooked in the callback the cache gets, not on each lookup. Callers use the
    // result directly, so the name must be one the cache can give.
    return m_screens.Get(name, [this](const std::string& loaded, ui::Screen& screen) {
        PrepareLoadedScreen(loaded, screen);
    });
}

void GuiController::PrepareLoadedScreen(const std::string& name, ui::Screen& screen)
{
    // The loader's own first selection in a panel has happened already and reaches no handler.
    if (auto* panel = screen.Get<ui::RadioButtonPanel>("panel"))
    {
        // Both layouts call their panel "panel", so the screen's name decides which handler it
        // gets.
        if (name == "language")
        {
            panel->selector.onChange = [this](ui::Selectable* item) { OnLanguageSelected(item); };
        }
        else if (name == "install")
        {
            panel->selector.onChange = [this](ui::Selectable* item) { OnLaunchOptionSelected(item); };
        }
    }
    BindActions(screen, *this);
}

void GuiController::SetScreen(const std::string& name)
{
    ui::Screen* screen = GetScreen(name);
    if (name == "language")
    {
        // The entries' ids are language codes. A layout without the current language keeps its
        // selection.
        if (auto* item = screen->Get<ui::Selectable>(GetCurrentLanguage()))
        {
            item->SetSelected(true);
        }
    }
    PrepareScreen(*screen, name, ScreenFacts{m_settings.tool, GetCurrentLanguage()}, GetLocalizedString);
    // Needed at each showing: OnLanguageSelected relocalizes just the current screen, so a kept
    // one may still hold texts of an earlier language.
    screen->Localize();
    m_currentScreenName = name;
    m_currentScreen = screen;
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Active screen changed: " << name;
    if (name == "language" && m_settings.reportScreens)
    {
        Analytics().ReportPageView("/install/language-selection/");
    }
    // Last, so that the shell finds the new screen and its name already current.
    OnScreenChanged();
}
} // namespace Bootstrapper
