#pragma once
// Reads one file whole out of a game data archive. The archive library lies below the
// bootstrap application; until it reads archived files this answers false, so the
// archive method of the locale search finds nothing.

#include <string>

namespace Bootstrapper
{
[[nodiscard]] bool LoadGameArchiveFile(const std::string& archivePath, const char* name, std::string& content);
} // namespace Bootstrapper
