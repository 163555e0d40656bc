#include "app/HeadlessSetup.h"

#include "app/LoggedClient.h"
#include "app/QuitSignals.h"

#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/platform/MainBundle.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "gui/draw/BundleFonts.h"
#include "gui/drawing/ImageCache.h"
#include "gui/shell/ShellController.h"
#include "gui/shell/headless/HeadlessScript.h"
#include "gui/shell/headless/UnattendedScript.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace App
{
namespace
{
// Where the shell keeps a picture of each screen it shows, when set.
constexpr const char* kScreenshotVariable = "HALVORNE_SCREENSHOT_DIR";

bool RunScript(ui::HeadlessShell& shell, const char* text, std::string& error)
{
    std::vector<ui::ScriptStep> steps;
    return ui::ParseHeadlessScript(text, steps, error) && ui::RunHeadlessScript(shell, steps, error);
}
} // namespace

std::string ScreenshotFolder()
{
    const char* folder = std::getenv(kScreenshotVariable);
    return folder ? folder : "";
}

int RunHeadlessSetup()
{
    const std::string bundle = Bootstrapper::Bundle::MainBundlePath();
    ui::HeadlessOptions options;
    options.fontConfig = ui::BundleFontConfig(bundle);
    options.realTime = true;
    options.screenshotFolder = ScreenshotFolder();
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
    return FinishUnattended(shell, gui, stoppedBy);
}

int FinishUnattended(ui::HeadlessShell& shell, std::shared_ptr<ui::ShellController>& gui,
                     const std::atomic<int>& stoppedBy)
{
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
        std::fprintf(stderr, "%s was stopped by %s\n", mode, QuitSignals::Name(signal));
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
            << mode << " was stopped by " << QuitSignals::Name(signal);
    }
    // The controller goes now, with the worker it owns, while the shell and everything
    // the worker used are still there: the logging stand-in answers any late caller.
    Bootstrapper::SetGui(std::make_shared<Bootstrapper::LoggingGui>());
    gui.reset();
    ui::SetImageCache(nullptr);
    return followed && code.empty() && signal == 0 ? 0 : 1;
}
} // namespace App
