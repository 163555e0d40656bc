#include "app/HeadlessSetup.h"

#include "app/QuitSignals.h"

#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "bootstrap/platform/MainBundle.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "gui/draw/BundleFonts.h"
#include "gui/drawing/ImageCache.h"
#include "gui/shell/ShellController.h"
#include "gui/shell/headless/HeadlessScript.h"
#include "gui/shell/headless/UnattendedScript.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <signal.h>

namespace App
{
namespace
{
// Where the shell keeps a picture of each screen it shows, when set.
constexpr const char* kScreenshotVariable = "HALVORNE_SCREENSHOT_DIR";

// The controller as the shell sees it, with the run's progress written to the log in
// steps of 5 per cent, so a run without a window still shows how far it got.
class LoggedClient final : public ui::ShellClient
{
public:
    explicit LoggedClient(ui::ShellController& gui) : m_gui(gui), m_client(*gui.Client()) {}

    ui::Screen* CurrentScreen() override { return m_client.CurrentScreen(); }
    void Tick() override
    {
        m_client.Tick();
        const int zone = m_gui.GetProgressZone();
        const float progress = m_gui.GetProgress();
        const int percent = std::isfinite(progress) ? static_cast<int>(std::lround(progress * 100.0f)) : 0;
        if (zone != m_zone || percent / 5 != m_percent / 5)
        {
            m_zone = zone;
            m_percent = percent;
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
                << "Progress: " << Bootstrapper::ProgressZoneName(zone) << " " << percent << "%";
        }
    }
    void OnKeyDown() override { m_client.OnKeyDown(); }
    void RequestQuit() override { m_client.RequestQuit(); }
    [[nodiscard]] bool IsWorkerRunning() const override { return m_client.IsWorkerRunning(); }

private:
    ui::ShellController& m_gui;
    ui::ShellClient& m_client;
    int m_zone = -1;
    int m_percent = -1;
};

const char* SignalName(int signal)
{
    return signal == SIGINT    ? "SIGINT"
           : signal == SIGTERM ? "SIGTERM"
           : signal == SIGHUP  ? "SIGHUP"
                               : "a signal";
}

bool RunScript(ui::HeadlessShell& shell, const char* text, std::string& error)
{
    std::vector<ui::ScriptStep> steps;
    return ui::ParseHeadlessScript(text, steps, error) && ui::RunHeadlessScript(shell, steps, error);
}
} // namespace

int RunHeadlessSetup()
{
    const std::string bundle = Bootstrapper::Bundle::MainBundlePath();
    ui::HeadlessOptions options;
    options.fontConfig = ui::BundleFontConfig(bundle);
    options.realTime = true;
    if (const char* folder = std::getenv(kScreenshotVariable))
    {
        options.screenshotFolder = folder;
    }
    ui::HeadlessShell shell(options);
    ui::SetImageCache(std::make_shared<ui::ImageCache>(shell.BackEnd(), bundle));
    Bootstrapper::GuiEnvironment environment = Bootstrapper::DefaultGuiEnvironment();
    environment.settings.reportScreens = false;
    auto gui = std::make_shared<ui::ShellController>(std::move(environment), shell);
    Bootstrapper::SetGui(gui);
    LoggedClient client(*gui);
    shell.SetClient(&client);
    // SIGTERM, SIGINT and SIGHUP quit as the desktop's quit command would: the script's
    // wait goes on until the worker has stopped and the controller has ended the run.
    std::atomic<int> stoppedBy{0};
    QuitSignals signals([&shell, &stoppedBy](int signal) {
        stoppedBy.store(signal);
        shell.RequestQuit();
    });
    if (!signals.Start())
    {
        std::fprintf(stderr, "%s are not watched in this run\n", QuitSignals::kNames);
    }
    // Nobody is there to press Launch once the install is done.
    gui->LaunchNow();
    gui->Start();

    std::string error;
    const bool followed = RunScript(shell, ui::kUnattendedScript, error);
    if (!followed)
    {
        std::fprintf(stderr, "The unattended run stopped: %s\n", error.c_str());
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "The unattended run stopped: " << error;
        if (!RunScript(shell, ui::kUnattendedQuitScript, error))
        {
            std::fprintf(stderr, "The run did not stop: %s\n", error.c_str());
        }
    }
    // Only a signal that came before the run's end stopped it.
    const int signal = stoppedBy.load();
    shell.SetClient(nullptr);
    if (!shell.ScreenshotError().empty())
    {
        std::fprintf(stderr, "No more screenshots: %s\n", shell.ScreenshotError().c_str());
    }
    // The run names its own mode.
    const char* mode = gui->IsSetupMode() ? "Setup" : "Launcher";
    const std::string code = gui->GetErrorCodeText();
    if (!code.empty())
    {
        std::fprintf(stderr, "%s ended with error %s: %s\n", mode, code.c_str(), gui->GetErrorMessage().c_str());
    }
    // A run cut short without an error is no success for whoever started it unattended.
    if (signal != 0)
    {
        std::fprintf(stderr, "%s was stopped by %s\n", mode, SignalName(signal));
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << mode << " was stopped by " << SignalName(signal);
    }
    // The controller goes now, with the worker it owns, while the shell and everything
    // the worker used are still there: the logging stand-in answers any late caller.
    Bootstrapper::SetGui(std::make_shared<Bootstrapper::LoggingGui>());
    gui.reset();
    ui::SetImageCache(nullptr);
    return followed && code.empty() && signal == 0 ? 0 : 1;
}
} // namespace App
