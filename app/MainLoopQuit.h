#pragma once
// The quit a signal asks for, taken on the GTK main loop as the desktop's quit command is
// (closing an alert or the folder chooser first): the signals' watch attaches it from
// its own thread, which GLib allows. Whatever is left of it goes with the run.

#include <glib.h>

namespace ui
{
class GtkShell;
}

namespace App
{
class MainLoopQuit
{
public:
    explicit MainLoopQuit(ui::GtkShell& shell) : m_shell(shell) {}
    ~MainLoopQuit();
    MainLoopQuit(const MainLoopQuit&) = delete;
    MainLoopQuit& operator=(const MainLoopQuit&) = delete;

    // The watch's thread, once; the watch has stopped before this goes.
    void Post();

private:
    ui::GtkShell& m_shell;
    GSource* m_source = nullptr;
};
} // namespace App
