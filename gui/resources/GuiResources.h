#pragma once
// The bundle resources and system facts the GUI reads: the string table's bytes, the
// screen layouts, and whether a font family is installed.

#include <string>

namespace Bootstrapper
{
// The main bundle's "Strings.bin"; empty when it has none.
[[nodiscard]] std::string GetStringsData();
// The main bundle's "<name>.json" as text; false when missing.
[[nodiscard]] bool ReadJsonResource(const std::string& name, std::string& out);
// Whether fontconfig knows an installed font of that family (compared as fontconfig does,
// without regard to case).
[[nodiscard]] bool IsFontFamilyAvailable(const std::string& family);
} // namespace Bootstrapper
