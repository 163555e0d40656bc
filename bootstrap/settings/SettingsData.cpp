/*
 * Loads the product's settings from JSON into one process-wide instance and hands out references
 * to it. GetSettingsData loads under a mutex until a load succeeds; from then on readers see the
 * initialised flag and skip the lock. Load turns parse errors and rejected content into a log line
 * and a stored reason, while ParseSettingsAt does the reading, first descending through a
 * "game_map" to the chosen product's object. An optional member that is absent leaves its field as
 * an earlier load set it, until ResetSettingsData clears it.
 */
#include "bootstrap/settings/SettingsData.h"

#include "bootstrap/commandline/InstallerCommandLine.h"
#include "bootstrap/platform/MainBundle.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "platform/JsonReader.h"

#include <mutex>

namespace Bootstrapper
{
namespace
{
SettingsData& Instance()
{
    static SettingsData data;
    return data;
}

// Load expects its caller to hold this and must not lock it itself, since std::mutex is not
// recursive.
std::mutex g_loadMutex;

// A game map inside a game map is read by the same rules; nesting is bounded.
constexpr int kMaxGameMapDepth = 8;

// ParseSettings, with why it failed in failure.
bool ParseSettingsAt(const json::Object& object, int depth, std::string& failure);

void ReadBool(const json::Object& object, const char* key, bool& out)
{
    const json::UnknownElement* member = object.Find(key);
    if (member && member->GetIfBoolean())
    {
        out = *member->GetIfBoolean();
    }
}

// The result tells a member that was read from one that is missing or no text, which the check of
// the required fields depends on; out keeps its value on false.
bool ReadString(const json::Object& object, const char* key, std::string& out)
{
    const json::UnknownElement* member = object.Find(key);
    if (member && member->GetIfString())
    {
        out = *member->GetIfString();
        return true;
    }
    return false;
}

// The members of "AgentWaits" that are whole seconds within bounds; others keep their
// default and are logged.
void ReadAgentWaits(const json::Object& object, AgentWaitLimits& limits)
{
    const json::UnknownElement* member = object.Find("AgentWaits");
    if (!member || !member->IsObject())
    {
        return;
    }
    // Keys are in seconds, the fields in milliseconds: 45 becomes 45000, while 0, 1.5 and 90000
    // are refused. The largest, 86400, gives 86400000 and still fits a 32-bit unsigned.
    const std::pair<const char*, unsigned*> fields[] = {
        {"StartSeconds", &limits.startMs},   {"RequestSeconds", &limits.requestMs},
        {"StallSeconds", &limits.stallMs},   {"ClientCheckSeconds", &limits.clientCheckMs},
        {"LaunchSeconds", &limits.launchMs},
    };
    const json::Object& waits = member->AsObject();
    for (const auto& [key, field] : fields)
    {
        const json::UnknownElement* value = waits.Find(key);
        if (!value)
        {
            continue;
        }
        const double* seconds = value->GetIfNumber();
        // Compared before the cast: a value out of range (or not a number) never reaches it.
        if (seconds && *seconds >= 1 && *seconds <= 86400 &&
            *seconds == static_cast<double>(static_cast<unsigned>(*seconds)))
        {
            *field = static_cast<unsigned>(*seconds) * 1000u;
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
                << "Setting ignored: AgentWaits." << key << " is no whole number of seconds from 1 to 86400";
        }
    }
}

// A value that is no text ends the load (the JSON library's own mismatch would too),
// named for the reason the load gives.
template <typename Map>
void ReadStringMap(const json::Object& object, const char* key, Map& out)
{
    const json::UnknownElement* member = object.Find(key);
    // A missing map or a member of another type is ignored; only a non-text value inside a real
    // map throws, and entries copied before it stay in out.
    if (!member || !member->IsObject())
    {
        return;
    }
    for (const auto& entry : member->AsObject())
    {
        const json::String* value = entry.element.GetIfString();
        if (!value)
        {
            throw json::Exception("its \"" + std::string(key) + "\" value for \"" + entry.name.str() +
                                  "\" is no text");
        }
        out[entry.name] = *value;
    }
}

// Why the last load failed; empty once one succeeded. Under g_loadMutex.
std::string g_failure;

void Load(const std::string& text, bool haveText)
{
    SettingsData& data = Instance();
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Initializing settings";
    // Stands when there is no text at all; the other failure paths replace it.
    std::string failure = "it cannot be read";
    try
    {
        if (haveText && ParseSettingsAt(json::ReadObject(text), 0, failure))
        {
            // Stored after the parse, with release order, so a thread that sees true without
            // taking the lock also sees the fields written before it.
            data.initialised.store(true, std::memory_order_release);
            g_failure.clear();
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Successfully initialized settings";
            return;
        }
    }
    catch (const json::ParseException& error)
    {
        failure = "it does not parse as JSON (" + error.Reason() + " at byte " +
                  std::to_string(error.Offset()) + ")";
    }
    catch (const json::Exception& error)
    {
        failure = error.what();
    }
    g_failure = failure;
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Failed to parse settings";
}
} // namespace

// Unlike Load, this neither marks the instance as initialised nor keeps the reason for a failure,
// so a following GetSettingsData still loads from the bundle if no load has succeeded yet.
bool ParseSettings(const json::Object& object)
{
    std::string failure;
    return ParseSettingsAt(object, 0, failure);
}

namespace
{
// With a "game_map" present the other members of that level are not read: the result is wholly
// that of the chosen entry, parsed by the same rules.
bool ParseSettingsAt(const json::Object& object, int depth, std::string& failure)
{
    SettingsData& data = Instance();
    const json::UnknownElement* gameMap = object.Find("game_map");
    // A game map of any other type ends the load as a member of the wrong type does.
    if (gameMap && !gameMap->IsObject())
    {
        failure = "its \"game_map\" is no object";
        return false;
    }
    if (gameMap)
    {
        data.gameMapUsed = true;
        std::string uid = InstallerCommandLine::GetValues().game;
        // Only the part from the last underscore on is dropped: abc_d_e looks up abc_d.
        const std::size_t cut = uid.rfind('_');
        if (cut != std::string::npos)
        {
            uid.erase(cut);
        }
        const json::Object& games = gameMap->AsObject();
        // With no product on the command line the load goes on with the map's first entry, and the
        // error is only logged.
        if (InstallerCommandLine::GetValues().game.empty())
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "No required UID specified for settings";
            uid = games.Empty() ? std::string() : games.begin()->name.str();
        }
        const json::UnknownElement* game = games.Find(uid);
        if (!game || !game->IsObject())
        {
            failure = "its \"game_map\" has no product \"" + uid + "\"";
            return false;
        }
        // The outermost object has depth 0, so depths 0 to 7 may descend and a game map met at
        // depth 8 is refused.
        if (depth >= kMaxGameMapDepth)
        {
            failure = "its \"game_map\" entries are nested too deep";
            return false;
        }
        return ParseSettingsAt(game->AsObject(), depth + 1, failure);
    }

    bool ok = true;
    ReadBool(object, "HasLocaleSpecificUid", data.HasLocaleSpecificUid);
    ReadBool(object, "IsSolvaneTool", data.IsSolvaneTool);
    ReadBool(object, "IsLauncher", data.IsLauncher);
    ReadString(object, "DefaultLocale", data.DefaultLocale);
    ReadString(object, "DefaultRegion", data.DefaultRegion);
    ReadString(object, "DetermineLocaleType", data.DetermineLocaleType);
    ReadString(object, "ArchiveSignatureModulus", data.ArchiveSignatureModulus);
    ReadString(object, "ArchiveSignatureExponent", data.ArchiveSignatureExponent);
    const std::pair<const char*, std::string*> required[] = {
        {"BaseSetupName", &data.BaseSetupName},
        {"ProductUid", &data.ProductUid},
        {"SetupProductCode", &data.SetupProductCode},
        {"ClientProductCode", &data.ClientProductCode},
    };
    std::string missing;
    // The loop goes on after a miss so that the reason names all that are missing, as in "it lacks
    // ProductUid, SetupProductCode".
    for (const auto& [key, field] : required)
    {
        if (!ReadString(object, key, *field))
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Missing Setting: " << key;
            ok = false;
            missing += (missing.empty() ? "" : ", ") + std::string(key);
        }
    }
    if (!ok)
    {
        failure = "it lacks " + missing;
    }
    // Read even when a required text is missing, because readers get the instance loaded or not. A
    // bad map value throws from here, and Load then reports that instead of the missing names.
    ReadStringMap(object, "resource_map", data.resourceMap);
    ReadStringMap(object, "launch_options", data.launchOptions);
    ReadAgentWaits(object, data.agentWaits);
    data.hasInterstitial = Bundle::HasJsonResource("screen.interstitial");
    return ok;
}
} // namespace

SettingsData& GetSettingsData()
{
    SettingsData& data = Instance();
    if (data.initialised.load(std::memory_order_acquire))
    {
        return data;
    }
    std::lock_guard lock(g_loadMutex);
    // Another thread may have finished the load while this one waited for the lock, so the flag is
    // tested again.
    if (!data.initialised.load(std::memory_order_acquire))
    {
        std::string text;
        const bool haveText = Bundle::ReadSettingsJson(text);
        Load(text, haveText);
    }
    return data;
}

std::string SettingsLoadFailure()
{
    std::lock_guard lock(g_loadMutex);
    return g_failure;
}

// Loads even when the settings are already initialised, laying the new values over the old ones.
void LoadSettingsFromText(const std::string& text)
{
    std::lock_guard lock(g_loadMutex);
    Load(text, true);
}

void ResetSettingsData()
{
    std::lock_guard lock(g_loadMutex);
    // Cleared field by field because the atomic member makes SettingsData unassignable; a field
    // added to the struct needs its own reset here.
    SettingsData& data = Instance();
    data.DefaultLocale.clear();
    data.DefaultRegion.clear();
    data.BaseSetupName.clear();
    data.ProductUid.clear();
    data.SetupProductCode.clear();
    data.ClientProductCode.clear();
    data.DetermineLocaleType.clear();
    data.ArchiveSignatureModulus.clear();
    data.ArchiveSignatureExponent.clear();
    data.HasLocaleSpecificUid = data.hasInterstitial = data.IsSolvaneTool = data.gameMapUsed = data.IsLauncher = false;
    data.initialised.store(false);
    g_failure.clear();
    data.resourceMap.clear();
    data.agentWaits = AgentWaitLimits{};
    data.launchOptions.clear();
}
} // namespace Bootstrapper
