#pragma once
// The summary of an Agent install form that the install context hands to the GUI.

#include <cstdint>
#include <string>

namespace Bootstrapper
{
struct InstallFormInfo
{
    std::string installFolder;
    std::string displayedFolder;
    std::string gameFolderName;
    std::uint64_t requiredBytes = 0;
    std::uint64_t freeBytes = 0;
    int folderErrorCode = 0;
};
} // namespace Bootstrapper
