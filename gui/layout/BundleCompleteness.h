#pragma once
// What a bundle must hold, whole, for the GUI to show every screen a run may come to:
// the layouts of the splash, language, bootstrap, install and error screens and the
// string table. The interstitial is the one screen a bundle may leave out (the
// controller skips it), but when it is there it must be whole too. A run whose bundle
// lacks any of them, or holds one that is damaged, would draw empty screens or raw keys
// and could not show its own errors, so the program refuses to start with it.
//
// A layout is whole when it parses as JSON and its "screen" array starts with the
// window's frame, whose bounds give the window a size; the string table when it passes
// the table's own check (gui/strings/StringsFile.h). The check reads each file once, as
// the GUI reads it.

#include <functional>
#include <string>
#include <vector>

namespace ui
{
// The bytes of the resource "<name>.<type>"; false when they cannot be had, with fault
// left empty when the bundle does not hold the resource, else saying what stands in the
// way ("it cannot be read (Permission denied)"): a file that is there but cannot be read
// is damaged, not missing.
using BundleResourceReader = std::function<bool(const std::string& name, const std::string& type, std::string& bytes,
                                                std::string& fault)>;

struct DamagedResource
{
    std::string name;   // "Strings.bin"
    std::string reason; // "the header is cut short"
};

struct BundleCheck
{
    std::vector<std::string> missing; // "screen.install.json", "Strings.bin", in the order above
    std::vector<DamagedResource> damaged;

    [[nodiscard]] bool Whole() const { return missing.empty() && damaged.empty(); }
};

[[nodiscard]] BundleCheck CheckBundleResources(const BundleResourceReader& read);
// The same for a bundle folder "<Name>.app", and for the running program's bundle.
[[nodiscard]] BundleCheck CheckBundleResourcesOf(const std::string& bundle);
[[nodiscard]] BundleCheck CheckBundleResources();

// Whether a layout's text makes a screen; false with the reason when it does not.
[[nodiscard]] bool CheckLayoutText(const std::string& text, std::string& reason);
} // namespace ui
