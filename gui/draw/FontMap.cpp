/*
 * Builds the pango font map, applying a separate fontconfig configuration when a file is given. A
 * configuration that fails to load leaves the map on its defaults, so drawing can go on.
 */
#include "gui/draw/FontMap.h"

#include "core/log/LogMessage.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace ui
{
namespace
{
FcConfig* LoadConfig(const std::string& configFile)
{
    FcConfig* config = FcConfigCreate();
    if (config == nullptr)
    {
        return nullptr;
    }
    const auto* name = reinterpret_cast<const FcChar8*>(configFile.c_str());
    // With FcTrue a missing file counts as a failure. The half-built configuration is destroyed on
    // either failure, so the caller gets a complete one or null.
    if (!FcConfigParseAndLoad(config, name, FcTrue) || !FcConfigBuildFonts(config))
    {
        FcConfigDestroy(config);
        return nullptr;
    }
    return config;
}
} // namespace

PangoFontMap* CreateFontMap(const std::string& configFile)
{
    // The FreeType kind is requested because the PANGO_FC_FONT_MAP cast below needs a
    // fontconfig-based map. If cairo lacks it, the default map is returned and configFile goes
    // unused.
    PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (map == nullptr)
    {
        return pango_cairo_font_map_new();
    }
    if (configFile.empty())
    {
        return map;
    }
    FcConfig* config = LoadConfig(configFile);
    if (config == nullptr)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
            << "Font configuration does not load, drawing with the system's fonts: " << configFile;
        return map;
    }
    // The font map keeps its own reference.
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
    FcConfigDestroy(config);
    return map;
}
} // namespace ui
