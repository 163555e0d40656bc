#pragma once
// The GUI's summary of an Agent install form: the folder the form proposes, the folder
// shown to the user (the proposal without its game folder name), the game folder name,
// the bytes needed and the form's folder error, and the free space where the install
// would go.

#include "bootstrap/neighbours/InstallFormInfo.h"

#include "agent/records/InstallForm.h"

#include <cstdint>
#include <string>

namespace Bootstrapper
{
// The summary of form; freeBytes is measured too (GetAvailableSpace).
[[nodiscard]] InstallFormInfo MakeInstallFormInfo(const Agent::InstallForm& form);
// installFolder cut before the first occurrence of gameFolderName, the separator before
// it cut too (at least one character kept); the whole folder when the name is not found,
// is empty or starts it.
[[nodiscard]] std::string MakeDisplayedFolder(const std::string& installFolder, const std::string& gameFolderName);
// The free bytes of the volume of installFolder's nearest existing ancestor ("/" when
// none exists); 0 when unknown.
[[nodiscard]] std::uint64_t GetAvailableSpace(const std::string& installFolder);
} // namespace Bootstrapper
