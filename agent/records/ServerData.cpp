/*
 * Turns the Agent's update method text into an enum and compares two game records field by field.
 * Text must match exactly: "KLVS" gives UPDATE_METHOD_UNKNOWN, which is also a fresh record's
 * value.
 */
#include "agent/records/ServerData.h"

namespace Agent
{
UpdateMethod UpdateMethodFromText(const std::string& text)
{
    if (text == "patch on demand")
    {
        return UPDATE_METHOD_PATCH_ON_DEMAND;
    }
    if (text == "klvs")
    {
        return UPDATE_METHOD_KLVS;
    }
    if (text == "containerless klvs")
    {
        return UPDATE_METHOD_CONTAINERLESS_KLVS;
    }
    if (text == "client update")
    {
        return UPDATE_METHOD_CLIENT_UPDATE;
    }
    return UPDATE_METHOD_UNKNOWN;
}

bool ServerData::Equals(const ServerData& other) const
{
    // Flags and numbers come first, so a difference there ends the chain before any string or list
    // is compared. Locale lists compare in order: the same locales rearranged count as different.
    // A field added to the record must be added here too, or its changes go unnoticed.
    return installed == other.installed && playable == other.playable &&
           downloadComplete == other.downloadComplete &&
           patchApplicationComplete == other.patchApplicationComplete &&
           backgroundDownloadComplete == other.backgroundDownloadComplete &&
           backgroundDownloadAvailable == other.backgroundDownloadAvailable && needsRebase == other.needsRebase &&
           updateMethod == other.updateMethod && updateProgress == other.updateProgress &&
           supportsMultibox == other.supportsMultibox && lastPlayed == other.lastPlayed &&
           currentVersion == other.currentVersion && installFolder == other.installFolder &&
           localVersion == other.localVersion && selectedLocale == other.selectedLocale &&
           displayLocales == other.displayLocales && installedLocales == other.installedLocales;
}
} // namespace Agent
