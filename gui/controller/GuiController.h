#pragma once
// The heart of the installer window: it owns the bootstrap application's worker and
// starts it, keeps the UI state machine that decides which screen the window shows,
// turns the worker's progress zones into one progress value and a status line, holds
// the error that ends a run and shows it, runs the tasks other threads post for the GUI
// and sends the window's analytics steps. A shell derives from it, gives it the window
// operations (the pure virtual block) and calls Tick every 330 ms on the main thread.
//
// Threads: the worker threads call SetProgressZone, SetError, SetUpdatingWait,
// PostTask, RequestUIState, SetFinished, SetRestarting and IsQuitRequested (and set the
// flags of Flags()); everything else runs on the main thread. Zone, progress, the
// requested state and the flags are atomic words; the error fields are under the GUI
// mutex; the task queue has its own lock. A requested state is taken from its word by
// exchange, so a request from another thread is never overwritten by the tick applying
// an earlier one.

#include "bootstrap/neighbours/GuiInterface.h"
#include "core/base/Types.h"
#include "core/sync/Lock.h"
#include "core/thread/ThreadSafeQueue.h"
#include "gui/controller/BootstrapControl.h"
#include "gui/controller/UIState.h"
#include "gui/screens/ScreenActions.h"
#include "gui/screens/ScreenCache.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace Bootstrapper
{
// The settings the window reads, once.
struct GuiSettings
{
    bool tool = false;            // the product is the desktop client's tool
    bool hasInterstitial = false; // the bundle has the "interstitial" layout
    bool fromGameMap = false;     // the settings came from the game map's entry for the uid
    // The screens' own analytics (page views, install steps, error impressions). Off
    // when nobody sees the screens (the unattended run without a display): they would
    // report what no person saw. The session's end is sent either way.
    bool reportScreens = true;
};
[[nodiscard]] GuiSettings ReadGuiSettings();

// What the controller is built over. DefaultGuiEnvironment gives the program's: the
// real worker, the tick clock, the bundle's layouts and the bundle's settings.
struct GuiEnvironment
{
    BootstrapFactory makeBootstrap;
    std::function<Halvorne::u32()> clock;
    ui::ScreenSources screens;
    GuiSettings settings;
};
[[nodiscard]] GuiEnvironment DefaultGuiEnvironment();

class GuiController : public GuiInterface,
                      public ScreenActions,
                      public std::enable_shared_from_this<GuiController>
{
public:
    using Task = std::function<void()>;

    explicit GuiController(GuiEnvironment environment);
    ~GuiController() override;
    GuiController(const GuiController&) = delete;
    GuiController& operator=(const GuiController&) = delete;

    // The shell's calls (main thread).
    void Start();
    void Tick();
    // Gives the previous value of the quit flag.
    bool RequestQuit();
    // Return or Enter.
    void OnKeyDown();

    // The bootstrap application's calls (any thread unless said).
    GuiFlags& Flags() override { return m_flags; }
    void PostTask(std::function<void()> task) override;
    void SetProgressZone(int zone, float fraction) override;
    [[nodiscard]] int GetProgressZone() const override { return m_zone.load(); }
    void SetError(const std::string& codeText, const std::string& message, bool showAsDialog) override;
    void SetUpdatingWait(bool waiting) override { m_updatingWait.store(waiting); }
    void RequestUIState(int state) { m_flags.requestedUiState.store(state); }
    void SetFinished() { m_flags.finished.store(true); }
    void SetRestarting() { m_flags.restartElevated.store(true); }
    [[nodiscard]] bool IsQuitRequested() const { return m_flags.quit.load(); }
    // Main thread (posted as tasks).
    void ShowUpdateOptions() override;
    void DisplayInterstitial(const InstallFormInfo& info) override;
    void UpdateInstallStatus(const InstallFormInfo& info);

    // The string table's language.
    [[nodiscard]] std::string GetCurrentLanguage() const override;
    void SetCurrentLanguage(const char* code) override;
    [[nodiscard]] std::string GetLanguageCode(const char* code) const override;
    [[nodiscard]] std::string GetLanguageDefaultRegion(const char* code) const override;

    // Screens (main thread).
    [[nodiscard]] ui::Screen* GetScreen(const std::string& name);
    void SetScreen(const std::string& name);
    [[nodiscard]] ui::Screen* CurrentScreen() const { return m_currentScreen; }
    [[nodiscard]] const std::string& CurrentScreenName() const { return m_currentScreenName; }

    // What the shell shows and the tests look at (main thread).
    [[nodiscard]] int GetUIState() const { return m_uiState; }
    [[nodiscard]] float GetProgress() const { return m_progress.load(); }
    [[nodiscard]] const std::string& GetStatusText() const { return m_statusText; }
    [[nodiscard]] std::string GetErrorCodeText() const;
    [[nodiscard]] std::string GetErrorMessage() const;
    [[nodiscard]] bool IsSetupMode() const { return m_bootstrap->IsSetup(); }
    [[nodiscard]] bool IsWorkerRunning() const { return m_bootstrap->IsRunning(); }
    [[nodiscard]] BootstrapControl& GetBootstrap() { return *m_bootstrap; }
    [[nodiscard]] Halvorne::u32 Now() const { return m_clock(); }

    // The action handlers.
    void ChangeInstallLocation() override;
    void OnLanguageSelected(ui::Selectable* item) override;
    void OnLaunchOptionSelected(ui::Selectable* item);
    void UpdateAgain() override;
    void OpenAppPage() override;
    void ContinueAfterInterstitial() override;
    void OnEulaCheckboxChanged() override;
    void ConfirmLanguage() override;
    void OpenEula() override;
    void ConfirmInstall() override;
    void OpenErrorLink() override;
    void LaunchNow() override;

    // The window operations a shell gives (main thread). CloseWindow, DragWindow and
    // MinimizeWindow come from ScreenActions.
    // Present the newly current screen (window size, mouse tracking, in front).
    virtual void OnScreenChanged() = 0;
    // Let the user choose a folder starting at path; on success path = the chosen
    // folder joined with subfolder.
    [[nodiscard]] virtual bool BrowseForFolder(std::string& path, const std::string& subfolder) = 0;
    // Refresh the "bootstrap" screen's status and progress.
    virtual void UpdateBootstrapScreen() = 0;
    // Refresh the "error" screen's link and text when the error changed.
    virtual void UpdateErrorScreen() = 0;
    virtual void Redraw() = 0;
    // The error message as a modal alert.
    virtual void ShowErrorDialog() = 0;
    // End the application (the worker has stopped).
    virtual void Terminate() = 0;
    virtual void UpdateWindowTitle() = 0;

protected:
    void SetUIState(int state);

private:
    void ProcessTasks();
    void UpdateStatusText();
    void UpdateScreen();
    void RefreshInstallScreen();
    void ShutdownIfReady();
    // A running state's way out, tried in this order: a quit ends the window, an error
    // shows the error screen, and (where endsWhenFinished) a finished worker ends the window.
    void LeaveRunningState(bool quitting, bool endsWhenFinished);
    void ShowErrorScreen();
    void ResetProgress();
    void ReportUIStateAnalytics();
    void PrepareLoadedScreen(const std::string& name, ui::Screen& screen);
    [[nodiscard]] bool HasError() const;

    GuiFlags m_flags;
    std::atomic<int> m_zone{1};
    std::atomic<float> m_progress{0.0f};
    std::atomic<float> m_fraction{0.0f}; // within the current zone, never going back
    std::atomic<bool> m_freshInstall{false}; // an install zone was entered: the end is no update
    std::string m_errorCodeText;
    std::string m_errorMessage;
    int m_formWarning = 0;
    bool m_errorAsDialog = false;
    std::string m_statusText;
    std::string m_installScreenKey; // what the install screen's progress text says, logged on change
    std::atomic<bool> m_updatingWait{false};
    std::string m_gameFolderName;
    ScreenCache m_screens;
    ui::Screen* m_currentScreen = nullptr;
    std::string m_currentScreenName;
    int m_uiState = UISTATE_RUNNING_INVISIBLE;
    std::function<Halvorne::u32()> m_clock;
    Halvorne::u32 m_startTime = 0;
    std::atomic<Halvorne::u32> m_quitTime{0};
    mutable Halvorne::Lock::Mutex m_guiMutex;
    Halvorne::Util::ThreadSafeQueue<Task> m_tasks;
    std::deque<Task> m_drain;
    Task m_pendingInstallForm;
    bool m_interstitialDone = false;
    Halvorne::u32 m_splashDelay = 0;
    GuiSettings m_settings;
    // Last: made after everything the worker may call, and gone before it.
    std::unique_ptr<BootstrapControl> m_bootstrap;
};
} // namespace Bootstrapper
