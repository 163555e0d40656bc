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

std::mutex g_loadMutex;

void ReadBool(const json::Object& object, const char* key, bool& out)
{
    const json::UnknownElement* member = object.Find(key);
    if (member && member->GetIfBoolean())
    {
        out = *member->GetIfBoolean();
    }
}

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

template <typename Map>
void ReadStringMap(const json::Object& object, const char* key, Map& out)
{
    const json::UnknownElement* member = object.Find(key);
    if (!member || !member->IsObject())
    {
        return;
    }
    for (const auto& entry : member->AsObject())
    {
        out[entry.name] = entry.element.AsString();
    }
}

void Load(const std::string& text, bool haveText)
{
    SettingsData& data = Instance();
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Initializing settings";
    try
    {
        if (haveText && ParseSettings(json::ReadObject(text)))
        {
            data.initialised.store(true, std::memory_order_release);
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Successfully initialized settings";
            return;
        }
    }
    catch (const json::Exception&)
    {
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "Failed to parse settings";
}
} // namespace

namespace
{
// A game map inside a game map is read by the same rules; nesting is bounded.
constexpr int kMaxGameMapDepth = 8;

bool ParseSettingsAt(const json::Object& object, int depth);
} // namespace

bool ParseSettings(const json::Object& object)
{
    return ParseSettingsAt(object, 0);
}

namespace
{
bool ParseSettingsAt(const json::Object& object, int depth)
{
    SettingsData& data = Instance();
    const json::UnknownElement* gameMap = object.Find("game_map");
    if (gameMap && gameMap->IsObject())
    {
        data.gameMapUsed = true;
        std::string uid = InstallerCommandLine::GetValues().game;
        const std::size_t cut = uid.rfind('_');
        if (cut != std::string::npos)
        {
            uid.erase(cut);
        }
        const json::Object& games = gameMap->AsObject();
        if (InstallerCommandLine::GetValues().game.empty())
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR) << "No required UID specified for settings";
            uid = games.Empty() ? std::string() : games.begin()->name.str();
        }
        const json::UnknownElement* game = games.Find(uid);
        return game && game->IsObject() && depth < kMaxGameMapDepth && ParseSettingsAt(game->AsObject(), depth + 1);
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
    for (const auto& [key, field] : required)
    {
        if (!ReadString(object, key, *field))
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO) << "Missing Setting: " << key;
            ok = false;
        }
    }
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
    if (!data.initialised.load(std::memory_order_acquire))
    {
        std::string text;
        const bool haveText = Bundle::ReadSettingsJson(text);
        Load(text, haveText);
    }
    return data;
}

void LoadSettingsFromText(const std::string& text)
{
    std::lock_guard lock(g_loadMutex);
    Load(text, true);
}

void ResetSettingsData()
{
    std::lock_guard lock(g_loadMutex);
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
    data.resourceMap.clear();
    data.agentWaits = AgentWaitLimits{};
    data.launchOptions.clear();
}
} // namespace Bootstrapper
