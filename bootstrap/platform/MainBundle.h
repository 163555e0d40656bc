#pragma once
// The running program's bundle resources that the bootstrap application reads: the
// "Settings" of type "json" and the JSON screen layouts the GUI ships.

#include <string>

namespace Bootstrapper::Bundle
{
// The UTF-8 text of the main bundle's resource "Settings.json"; false when missing.
[[nodiscard]] bool ReadSettingsJson(std::string& out);
// Whether the main bundle has the resource "<name>.json".
[[nodiscard]] bool HasJsonResource(const char* name);
// The main bundle's path; empty when the program has none.
[[nodiscard]] std::string MainBundlePath();
} // namespace Bootstrapper::Bundle
