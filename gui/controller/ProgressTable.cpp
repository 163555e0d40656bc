/*
 * Turns a zone and its fraction into overall progress, and picks the zone's status key, from two
 * constant tables; no state is kept between calls.
 */
#include "gui/controller/ProgressTable.h"

namespace Bootstrapper
{
namespace
{
constexpr float kZoneStart[16] = {0.0f, 0.0f, 0.05f, 0.25f, 0.45f, 0.65f, 1.0f, 0.0f,
                                  0.2f, 1.0f, 0.0f,  0.9f,  1.0f,  1.0f,  1.0f, 0.0f};

constexpr const char* kStatusKeys[14] = {
    "",                  "Launching_Client",  "Downloading_Setup", "Updating_Agent", "Updating_Agent",
    "Updating_Client",   "",                  "Installing_Client", "Updating_Client", "",
    "Installing_Client", "Updating_Client",   "Update_Complete",   "Launching_Client",
};
} // namespace

bool ZoneProgress(int zone, float fraction, float& progress)
{
    if (zone < 0 || zone > 14)
    {
        return false;
    }
    progress = kZoneStart[zone] + (kZoneStart[zone + 1] - kZoneStart[zone]) * fraction;
    return true;
}

const char* ZoneStatusKey(int zone)
{
    return zone >= 0 && zone <= 13 ? kStatusKeys[zone] : nullptr;
}
} // namespace Bootstrapper
