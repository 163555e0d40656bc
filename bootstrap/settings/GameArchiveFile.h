#pragma once
// Reads one file whole out of a game data archive: opens it (priority 0, no flags),
// loads the named file and closes it again. False when either step fails.

#include <string>

namespace Bootstrapper
{
[[nodiscard]] bool LoadGameArchiveFile(const std::string& archivePath, const char* name, std::string& content);
} // namespace Bootstrapper
