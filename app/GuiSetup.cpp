#include "app/GuiSetup.h"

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
    // SIGTERM and SIGINT quit as the desktop's quit command does, also while an alert or
    // the folder chooser is open.
    QuitSignals signals([&shell] {
        shell.DismissDialog();
        shell.Quit();
    });
    if (!signals.Start())
    {
        std::fprintf(stderr, "SIGTERM and SIGINT are not watched in this run\n");
    }
    gui->Start();
    // Ends once the worker has stopped and the controller has terminated the run.
    shell.Run();
    shell.SetClient(nullptr);
    // The controller (and the bootstrapper it owns) goes here, not among the static
    // objects at exit, which it still uses as it ends: the logging stand-in takes over.
    Bootstrapper::SetGui(std::make_shared<Bootstrapper::LoggingGui>());
    const std::string code = gui->GetErrorCodeText();
    if (!code.empty())
    {
        std::fprintf(stderr, "Setup ended with error %s: %s\n", code.c_str(), gui->GetErrorMessage().c_str());
    }
    status = code.empty() ? 0 : 1;
    ui::SetImageCache(nullptr);
    return true;
}
} // namespace App
