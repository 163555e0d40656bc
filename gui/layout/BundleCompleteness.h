#pragma once
// What a bundle must hold for the GUI to show every screen a run may come to: the layouts
// of the splash, language, bootstrap, install and error screens and the string table. The
// interstitial is the one screen a bundle may leave out (the controller skips it). A run
// whose bundle lacks any of the rest would draw empty screens and could not show its own
// errors, so the program refuses to start with it. Only the files' presence is checked:
// the GUI reads them once, when it needs them.

#include <functional>
#include <string>
#include <vector>

namespace ui
{
// Whether the bundle holds the resource "<name>.<type>".
using BundleResourceCheck = std::function<bool(const std::string& name, const std::string& type)>;

// The resources missing ("screen.install.json", "Strings.bin"), in the order above; empty
// when the bundle is whole.
[[nodiscard]] std::vector<std::string> MissingBundleResources(const BundleResourceCheck& has);
// The same for the running program's bundle.
[[nodiscard]] std::vector<std::string> MissingBundleResources();
} // namespace ui
