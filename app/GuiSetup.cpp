#include "app/GuiSetup.h"

#include "app/MainLoopQuit.h"
#include "app/QuitSignals.h"

#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/platform/MainBundle.h"
#include "gui/draw/BundleFonts.h"
#include "gui/drawing/ImageCache.h"
#include "gui/shell/ShellController.h"
#include "gui/shell/gtk/GtkShell.h"

#include <cstdio>
#include <memory>

namespace App
{
bool RunWindowedSetup(int& status)
{
    if (!ui::GtkShell::OpenDisplay())
    {
        return false;
    }
    const std::string bundle = Bootstrapper::Bundle::MainBundlePath();
    ui::GtkShellOptions options;
    options.fontConfig = ui::BundleFontConfig(bundle);
    ui::GtkShell shell(options);
    ui::SetImageCache(std::make_shared<ui::ImageCache>(shell.BackEnd(), bundle));
    auto gui = std::make_shared<ui::ShellController>(Bootstrapper::DefaultGuiEnvironment(), shell);
    Bootstrapper::SetGui(gui);
    shell.SetClient(gui->Client());
    // SIGTERM, SIGINT and SIGHUP quit as the desktop's quit command does, also while an
    // alert or the folder chooser is open.
    MainLoopQuit quit(shell);
    QuitSignals signals([&quit](int) { quit.Post(); });
    if (!signals.Start())
    {
        std::fprintf(stderr, "%s are not watched in this run\n", QuitSignals::kNames);
    }
    gui->Start();
    status = FinishInWindow(shell, gui);
    ui::SetImageCache(nullptr);
    return true;
}

int FinishInWindow(ui::GtkShell& shell, std::shared_ptr<ui::ShellController>& gui)
{
    // Ends once the worker has stopped and the controller has terminated the run.
    shell.Run();
    shell.SetClient(nullptr);
    // The controller (and the bootstrapper it owns) goes here, not among the static
    // objects at exit, which it still uses as it ends: the logging stand-in takes over.
    Bootstrapper::SetGui(std::make_shared<Bootstrapper::LoggingGui>());
    const std::string code = gui->GetErrorCodeText();
    if (!code.empty())
    {
        std::fprintf(stderr, "%s ended with error %s: %s\n", gui->IsSetupMode() ? "Setup" : "Launcher", code.c_str(),
                     gui->GetErrorMessage().c_str());
    }
    gui.reset();
    return code.empty() ? 0 : 1;
}
} // namespace App
