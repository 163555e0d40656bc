#pragma once
// The fonts the back end draws with. With the installer's own fontconfig file (the
// bundle's "fonts.conf") every text comes from the fonts that file pins, so a screen
// looks the same wherever it is drawn; without it the system's fonts are used.

#include <pango/pango.h>

#include <string>

namespace ui
{
// A new font map (the caller owns the reference): over the configuration file when
// configFile names one that loads, else over the system's configuration (the reason
// is logged when a named file does not load).
[[nodiscard]] PangoFontMap* CreateFontMap(const std::string& configFile);
} // namespace ui
