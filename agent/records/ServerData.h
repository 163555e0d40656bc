#pragma once
// What the Agent reported about one game.

#include "core/memory/RefCounted.h"

#include <string>
#include <vector>

namespace Agent
{
enum UpdateMethod : int
{
    UPDATE_METHOD_PATCH_ON_DEMAND = 1,
    UPDATE_METHOD_KLVS = 2,
    UPDATE_METHOD_CONTAINERLESS_KLVS = 3,
    UPDATE_METHOD_CLIENT_UPDATE = 4,
    UPDATE_METHOD_UNKNOWN = 5, // no text seen yet, or one not listed
};

// The method a reply's "update_method" text names; UPDATE_METHOD_UNKNOWN for any other.
[[nodiscard]] UpdateMethod UpdateMethodFromText(const std::string& text);

class ServerData : public Halvorne::Lock::RefCounted
{
public:
    // Every field but hasData compares; a NaN progress never equals.
    [[nodiscard]] bool Equals(const ServerData& other) const;

    bool installed = false; // set by the client once a game data reply arrived
    bool playable = false;
    bool downloadComplete = false;
    bool patchApplicationComplete = false;
    bool backgroundDownloadComplete = false;
    bool backgroundDownloadAvailable = false;
    bool needsRebase = false;
    UpdateMethod updateMethod = UPDATE_METHOD_UNKNOWN;
    double updateProgress = 0;
    std::string installFolder;
    std::string localVersion = "0.0.0.0";
    int currentVersion = 0;
    bool supportsMultibox = false;
    std::string selectedLocale;
    std::vector<std::string> displayLocales;
    std::vector<std::string> installedLocales;
    long long lastPlayed = 0;
    bool hasData = false; // the record is the game's current data
};
} // namespace Agent
