#pragma once
// What a bundle must hold for the GUI to show every screen a run may come to: the layouts
// of the splash, language, bootstrap, install and error screens and the string table. The
// interstitial is the one screen a bundle may leave out (the controller skips it). A run
// whose bundle lacks any of the rest would draw empty screens and could not show its own
// errors, so the program refuses to start with it.

#include "gui/layout/ScreenLoader.h"

#include <functional>
#include <string>
#include <vector>

namespace ui
{
// The resources missing from what sources read ("screen.install.json", "Strings.bin"),
// in the order above; empty when the bundle is whole. stringTable gives the string
// table's bytes (empty when there is none).
[[nodiscard]] std::vector<std::string> MissingBundleResources(const ScreenSources& sources,
                                                              const std::function<std::string()>& stringTable);
// The same for the running program's bundle.
[[nodiscard]] std::vector<std::string> MissingBundleResources();
} // namespace ui
