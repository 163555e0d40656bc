#include "app/ElevatedSetup.h"

#include "app/AnalyticsSetup.h"
#include "app/GuiSetup.h"
#include "app/HeadlessSetup.h"
#include "app/LoggedClient.h"
#include "app/MainLoopQuit.h"
#include "app/QuitSignals.h"

#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/platform/MainBundle.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "gui/controller/UIState.h"
#include "gui/draw/BundleFonts.h"
#include "gui/drawing/ImageCache.h"
#include "gui/shell/ShellController.h"
#include "gui/shell/gtk/GtkShell.h"
#include "gui/shell/headless/HeadlessShell.h"
#include "platform/RightsDrop.h"
#include "platform/UserEnvironment.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace App
{
namespace
{
constexpr const char* kStillRoot = "The run went on past its environment check as root. Stopping.";

// Whether the invoking user's environment names the variable: while the run is root it
// is set aside (platform/UserEnvironment.h), and back once the rights are given up.
bool Named(const char* variable)
{
    const char* value = Halvorne::Platform::GetUserVariable(variable);
    return value != nullptr && *value != '\0';
}

bool DisplayNamed()
{
    return Named("DISPLAY") || Named("WAYLAND_DISPLAY");
}

// The controller's ticks while the process is root, and no tick once it is not: the
// screen shown when the rights go stays the one the next shell starts from (whatever the
// worker asks for after the drop is shown there, where its script or its user sees it
// come).
class TicksWhileRoot final : public ui::ShellClient
{
public:
    explicit TicksWhileRoot(ui::ShellClient& client) : m_client(client) {}

    ui::Screen* CurrentScreen() override { return m_client.CurrentScreen(); }
    void Tick() override
    {
        if (!Halvorne::Platform::HasDroppedRights())
        {
            m_client.Tick();
        }
    }
    void OnKeyDown() override { m_client.OnKeyDown(); }
    void RequestQuit() override { m_client.RequestQuit(); }
    [[nodiscard]] bool IsWorkerRunning() const override { return m_client.IsWorkerRunning(); }

private:
    ui::ShellClient& m_client;
};

// How the worker starts the run's analytics at its drop of rights, for this run alone.
class AnalyticsAtTheDrop
{
public:
    explicit AnalyticsAtTheDrop(std::unique_ptr<AnalyticsRun>& run)
    {
        Bootstrapper::SetAnalyticsStart([&run] { run = StartAnalytics(); });
    }
    ~AnalyticsAtTheDrop() { Bootstrapper::SetAnalyticsStart({}); }
    AnalyticsAtTheDrop(const AnalyticsAtTheDrop&) = delete;
    AnalyticsAtTheDrop& operator=(const AnalyticsAtTheDrop&) = delete;
};

// Where a quit signal goes: to the headless shell until the window takes the run over.
class QuitRoute
{
public:
    explicit QuitRoute(ui::HeadlessShell& shell) : m_shell(shell) {}

    // The watch's thread.
    void Take(int signal)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stoppedBy.store(signal);
        if (m_window)
        {
            m_window->Post();
        }
        else
        {
            m_shell.RequestQuit();
        }
    }
    // From now on a signal quits the window; false, changing nothing, when one came
    // already (the headless shell is ending the run).
    [[nodiscard]] bool ToWindow(MainLoopQuit& window)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_stoppedBy.load() != 0)
        {
            return false;
        }
        m_window = &window;
        return true;
    }
    [[nodiscard]] const std::atomic<int>& StoppedBy() const { return m_stoppedBy; }

private:
    ui::HeadlessShell& m_shell;
    std::mutex m_lock;
    MainLoopQuit* m_window = nullptr;
    std::atomic<int> m_stoppedBy{0};
};

// The headless shell's ticks while the process is root: until the worker has given the
// rights up (process-wide, so this thread is the invoking user then too, and the user's
// environment is back) or the run has ended. An error meanwhile ends the run: no drop
// follows it, and only the text of the run's end may show it. Any screen but the
// bootstrap one comes only after the environment check, where the rights are given up:
// a run that shows one as root is stopped, nothing shown (false then).
bool RunWhileRoot(ui::HeadlessShell& shell, ui::ShellController& gui)
{
    bool quitting = false;
    bool refused = false;
    while (!shell.Terminated() && !Halvorne::Platform::HasDroppedRights())
    {
        const int state = gui.GetUIState();
        if (!quitting && state != Bootstrapper::UISTATE_RUNNING_INVISIBLE &&
            state != Bootstrapper::UISTATE_RUNNING_BOOTSTRAP)
        {
            if (state != Bootstrapper::UISTATE_RUNNING_ERROR && state != Bootstrapper::UISTATE_SHUTDOWN)
            {
                refused = true;
                std::fprintf(stderr, "%s\n", kStillRoot);
                WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << kStillRoot;
            }
            quitting = true;
            (void)shell.Quit();
        }
        shell.Advance(ui::kTickMilliseconds);
    }
    return !refused;
}
} // namespace

bool IsRootForAnotherUser()
{
    return ::geteuid() == 0 && (std::getenv("PKEXEC_UID") != nullptr || std::getenv("SUDO_UID") != nullptr ||
                                Bootstrapper::InstallerCommandLine::GetValues().elevated);
}

int RunElevatedSetup()
{
    // Made by the worker once it is the invoking user, and gone after the controller.
    std::unique_ptr<AnalyticsRun> analytics;
    const AnalyticsAtTheDrop start(analytics);
    const std::string bundle = Bootstrapper::Bundle::MainBundlePath();
    ui::HeadlessOptions options;
    options.fontConfig = ui::BundleFontConfig(bundle);
    options.realTime = true;
    // Its fonts are loaded on its first text, which comes once the run is the user.
    ui::HeadlessShell headless(options);
    ui::SetImageCache(std::make_shared<ui::ImageCache>(headless.BackEnd(), bundle));
    Bootstrapper::GuiEnvironment environment = Bootstrapper::DefaultGuiEnvironment();
    // The screens are someone's to see only where a window is to show them.
    environment.settings.reportScreens = DisplayNamed();
    auto gui = std::make_shared<ui::ShellController>(std::move(environment), headless);
    Bootstrapper::SetGui(gui);
    LoggedClient client(*gui);
    TicksWhileRoot rootClient(client);
    headless.SetClient(&rootClient);
    QuitRoute route(headless);
    QuitSignals signals([&route](int signal) { route.Take(signal); });
    if (!signals.Start())
    {
        std::fprintf(stderr, "%s are not watched in this run\n", QuitSignals::kNames);
    }
    gui->Start();
    const bool rightsGiven = RunWhileRoot(headless, *gui);

    if (!headless.Terminated() && Halvorne::Platform::HasDroppedRights() && DisplayNamed() &&
        route.StoppedBy().load() == 0 && ui::GtkShell::OpenDisplay())
    {
        ui::GtkShellOptions windowOptions;
        windowOptions.fontConfig = options.fontConfig;
        ui::GtkShell window(windowOptions);
        MainLoopQuit quit(window);
        if (route.ToWindow(quit))
        {
            headless.SetClient(nullptr);
            window.SetClient(gui->Client());
            gui->HandOverTo(window);
            const int status = FinishInWindow(window, gui);
            // Before the window's quit goes: the watch may still post it.
            signals.Stop();
            ui::SetImageCache(nullptr);
            return status;
        }
    }
    // Unattended from here on, the invoking user's pictures included.
    headless.SetClient(&client);
    if (Halvorne::Platform::HasDroppedRights())
    {
        headless.KeepScreenshotsIn(ScreenshotFolder());
    }
    // An error shown already is not shown anew: the script's step for it comes now.
    if (gui->GetUIState() == Bootstrapper::UISTATE_RUNNING_ERROR)
    {
        (void)headless.Quit();
    }
    gui->LaunchNow();
    const int status = FinishUnattended(headless, gui, route.StoppedBy());
    return rightsGiven ? status : 1;
}
} // namespace App
