/*
 * Carries a quit from another thread to the main loop in a one-shot source.
 */
#include "app/MainLoopQuit.h"

#include "gui/shell/gtk/GtkShell.h"

namespace App
{
MainLoopQuit::~MainLoopQuit()
{
    if (m_source)
    {
        // A source still pending must not call a shell that has gone; one that has run is kept
        // valid by Post's reference.
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
}

void MainLoopQuit::Post()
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
} // namespace App
