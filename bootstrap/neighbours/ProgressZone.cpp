/*
 * Maps a zone number to its constant's name through one switch, which the stream form also uses,
 * so both spell a zone alike.
 */
#include "bootstrap/neighbours/ProgressZone.h"

namespace Bootstrapper
{
const char* ProgressZoneName(int zone)
{
    // The names are string literals, so the returned pointer stays valid for the whole run and
    // must not be freed.
    switch (zone)
    {
    case ZONE_NONE:
        return "ZONE_NONE";
    case ZONE_VERSIONCHECK:
        return "ZONE_VERSIONCHECK";
    case ZONE_REPLACESETUP:
        return "ZONE_REPLACESETUP";
    case ZONE_INSTALLAGENT:
        return "ZONE_INSTALLAGENT";
    case ZONE_UPDATEAGENT:
        return "ZONE_UPDATEAGENT";
    case ZONE_UPDATECLIENT:
        return "ZONE_UPDATECLIENT";
    case ZONE_INSTALLCLIENT_DISC_START:
        return "ZONE_INSTALLCLIENT_DISC_START";
    case ZONE_INSTALLCLIENT_DISC:
        return "ZONE_INSTALLCLIENT_DISC";
    case ZONE_UPDATECLIENT_DISC:
        return "ZONE_UPDATECLIENT_DISC";
    case ZONE_INSTALLCLIENT_WEB_START:
        return "ZONE_INSTALLCLIENT_WEB_START";
    case ZONE_INSTALLCLIENT_WEB:
        return "ZONE_INSTALLCLIENT_WEB";
    case ZONE_UPDATECLIENT_WEB:
        return "ZONE_UPDATECLIENT_WEB";
    case ZONE_DONE:
        return "ZONE_DONE";
    // Negative numbers and those above 13 end here as well, so a newly added zone reads "Unknown"
    // until it gets its own case.
    default:
        return "Unknown";
    }
}
} // namespace Bootstrapper

namespace Bootstrapper
{
std::ostream& WriteProgressZoneName(std::ostream& out, int zone)
{
    return out << ProgressZoneName(zone);
}
} // namespace Bootstrapper
