#pragma once
// Where a bundle keeps the installer's fontconfig file: the resource "fonts.conf".

#include <string>

namespace ui
{
// The path of the bundle's "fonts.conf"; empty when the bundle has none (the shells
// then draw with the system's fonts).
[[nodiscard]] std::string BundleFontConfig(const std::string& bundle);
} // namespace ui
