#pragma once
// The progress zones: stretches of the overall progress bar that the GUI maps a zone's
// own fraction into. Shared by the bootstrap application and the GUI.

#include <ostream>

namespace Bootstrapper
{
enum ProgressZone : int
{
    ZONE_NONE = 0,
    ZONE_VERSIONCHECK = 1,
    ZONE_REPLACESETUP = 2,
    ZONE_INSTALLAGENT = 3,
    ZONE_UPDATEAGENT = 4,
    ZONE_UPDATECLIENT = 5,
    ZONE_INSTALLCLIENT_DISC_START = 6,
    ZONE_INSTALLCLIENT_DISC = 7,
    ZONE_UPDATECLIENT_DISC = 8,
    ZONE_INSTALLCLIENT_WEB_START = 9,
    ZONE_INSTALLCLIENT_WEB = 10,
    ZONE_UPDATECLIENT_WEB = 11,
    ZONE_UPDATE_COMPLETE = 12, // written "Unknown" in the logs
    ZONE_DONE = 13,
};

// The zone's name ("ZONE_VERSIONCHECK"); "Unknown" for any other value, 12 included.
std::ostream& WriteProgressZoneName(std::ostream& out, int zone);
[[nodiscard]] const char* ProgressZoneName(int zone);
} // namespace Bootstrapper
