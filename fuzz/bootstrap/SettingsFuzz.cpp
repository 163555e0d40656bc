// Settings files: any text loads or fails cleanly (a JSON library failure is caught
// inside the load, never escapes).
#include "bootstrap/settings/SettingsData.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bootstrapper::ResetSettingsData();
    Bootstrapper::LoadSettingsFromText(std::string(reinterpret_cast<const char*>(data), size));
    // A load that fails is tried again from the bundle: that must not crash either.
    (void)Bootstrapper::GetSettingsData();
    return 0;
}
