#include "app/GuiSetup.h"

#include "app/DisplayLoss.h"
#include "app/MainLoopQuit.h"
#include "app/QuitSignals.h"
#include "app/WindowedEnd.h"

#include "bootstrap/platform/MainBundle.h"
#include "gui/draw/BundleFonts.h"
#include "gui/drawing/ImageCache.h"
#include "gui/shell/ShellController.h"
#include "gui/shell/gtk/GtkShell.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace App
{
namespace
{
// A display that goes away ends the run from inside the display library, where no tick
// comes any more: the worker gets as long to stop as a quit takes in any state, and the
// whole end, the Agent's goodbye included, a little more.
constexpr auto kStopWithoutDisplay = std::chrono::milliseconds(3000);
constexpr auto kEndWithoutDisplay = std::chrono::milliseconds(5000);
} // namespace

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
    WindowedEnd end(gui);
    shell.SetClient(&end.Client());
    DisplayLoss loss([&end](const std::string& display)
                     { return end.FinishWithoutDisplay(display, kStopWithoutDisplay); },
                     kEndWithoutDisplay);
    (void)loss.Start();
    // Ends once the worker has stopped and the controller has terminated the run.
    shell.Run();
    shell.SetClient(nullptr);
    return end.Finish(QuitSignals::Received());
}
} // namespace App
