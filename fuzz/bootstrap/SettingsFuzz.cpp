// Settings files: any text loads or fails cleanly (a JSON library failure is caught
// inside the load, never escapes), and a load that fails says why while one that
// succeeds leaves no reason. The model: a text that is no JSON object, or whose
// "game_map" is there but no object, never loads.
#include "bootstrap/settings/SettingsData.h"
#include "platform/JsonReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// False where the model knows the load must fail.
bool MayLoad(const std::string& text)
{
    try
    {
        const json::Object object = json::ReadObject(text);
        const json::UnknownElement* gameMap = object.Find("game_map");
        return gameMap == nullptr || gameMap->IsObject();
    }
    catch (const json::Exception&)
    {
        return false;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Bootstrapper::ResetSettingsData();
    Bootstrapper::LoadSettingsFromText(text);
    const bool loaded = Bootstrapper::GetSettingsData().initialised.load();
    if (loaded == !Bootstrapper::SettingsLoadFailure().empty() || (loaded && !MayLoad(text)))
    {
        std::abort();
    }
    // A load that fails is tried again from the bundle: that must not crash either.
    (void)Bootstrapper::GetSettingsData();
    return 0;
}
