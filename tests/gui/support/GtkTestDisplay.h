#pragma once
// The display a desktop-shell test runs on: the virtual display started, and GTK opened on
// it without a session bus or a settings store (the accessibility bridge and the settings
// would look for a bus the test does not have), keeping what the folder chooser remembers
// in the test's own data folder.

#include "gui/shell/gtk/GtkShell.h"
#include "tests/gui/support/VirtualDisplay.h"

#include <cstdlib>
#include <string>

namespace TestSupport
{
// False, with the reason, when the test has to skip.
inline bool OpenGtkTestDisplay(VirtualDisplay& display, const std::string& dataFolder, std::string& why)
{
    if (!display.Start(why))
    {
        return false;
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
    if (!ui::GtkShell::OpenDisplay())
    {
        why = "GTK cannot open the display";
        return false;
    }
    return true;
}
} // namespace TestSupport
