#include "app/GuiSetup.h"

#include "app/QuitSignals.h"

#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/platform/MainBundle.h"
#include "gui/draw/BundleFonts.h"
#include "gui/drawing/ImageCache.h"
#include "gui/shell/ShellController.h"
#include "gui/shell/gtk/GtkShell.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace App
{
namespace
{
// The quit a signal asks for, taken on the main loop as the desktop's quit command is
// (closing an alert or the folder chooser first): the signals' watch attaches it from
// its own thread, which GLib allows. Whatever is left of it goes with the run.
class MainLoopQuit
{
public:
    explicit MainLoopQuit(ui::GtkShell& shell) : m_shell(shell) {}
    ~MainLoopQuit()
    {
        if (m_source)
        {
            g_source_destroy(m_source);
            g_source_unref(m_source);
        }
    }
    MainLoopQuit(const MainLoopQuit&) = delete;
    MainLoopQuit& operator=(const MainLoopQuit&) = delete;

    // The watch's thread, once; the watch has stopped before this goes.
    void Post()
    {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer shell) -> gboolean {
                auto& window = *static_cast<ui::GtkShell*>(shell);
                window.DismissDialog();
                window.Quit();
                return G_SOURCE_REMOVE;
            },
            &m_shell, nullptr);
        m_source = source;
        (void)g_source_attach(source, nullptr);
    }

private:
    ui::GtkShell& m_shell;
    GSource* m_source = nullptr;
};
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
    status = code.empty() ? 0 : 1;
    ui::SetImageCache(nullptr);
    return true;
}
} // namespace App
