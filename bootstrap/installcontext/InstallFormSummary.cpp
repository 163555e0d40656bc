/*
 * Turns the Agent's install form into display values. Backslashes become forward slashes in both
 * the folder and the game's folder name first, since the displayed folder comes from searching one
 * for the other. Free space is then measured from the converted folder, without creating anything
 * on disk.
 */
#include "bootstrap/installcontext/InstallFormSummary.h"

#include "core/file/FileApi.h"
#include "core/text/PathText.h"

#include <algorithm>
#include <cstring>

namespace Bootstrapper
{
namespace
{
std::string ForwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}
} // namespace

std::string MakeDisplayedFolder(const std::string& installFolder, const std::string& gameFolderName)
{
    const std::size_t at = installFolder.find(gameFolderName);
    // An empty game folder name is found at 0, so the install folder comes back whole.
    if (at == std::string::npos || at == 0)
    {
        return installFolder;
    }
    // Drops the separator too: "/Games/Foo" with "Foo" has at = 7 and gives "/Games". For "/Foo",
    // at is 1 and the minimum length of 1 keeps "/".
    return installFolder.substr(0, std::max<std::size_t>(at - 1, 1));
}

std::uint64_t GetAvailableSpace(const std::string& installFolder)
{
    char buffer[1024] = {};
    const std::size_t length = std::min<std::size_t>(installFolder.size(), sizeof buffer - 1);
    std::memcpy(buffer, installFolder.data(), length);
    buffer[length] = '\0';
    // The install folder may not exist yet, so this climbs to the nearest existing parent; if none
    // is found, "/" is measured.
    while (buffer[0] != '\0' && !Halvorne::File::IsDirectory(buffer))
    {
        char folder[1024] = {};
        char name[1024] = {};
        Halvorne::File::SplitPath(buffer, folder, sizeof folder, name, sizeof name);
        if (std::strcmp(folder, buffer) == 0)
        {
            break; // no shorter parent
        }
        std::memcpy(buffer, folder, sizeof buffer);
        Halvorne::File::RemoveTrailingSeparator(buffer);
    }
    if (buffer[0] == '\0' || !Halvorne::File::IsDirectory(buffer))
    {
        std::strcpy(buffer, "/");
    }
    Halvorne::File::AddTrailingSeparator(buffer, sizeof buffer, 0);
    return Halvorne::File::GetFreeSpace(buffer);
}

InstallFormInfo MakeInstallFormInfo(const Agent::InstallForm& form)
{
    InstallFormInfo info;
    info.installFolder = ForwardSlashes(form.gameFolder.gameFolder);
    info.gameFolderName = ForwardSlashes(form.gameFolder.folderName);
    info.displayedFolder = MakeDisplayedFolder(info.installFolder, info.gameFolderName);
    // A negative size would turn huge when cast to unsigned, so it becomes 0.
    info.requiredBytes = form.gameFolder.requiredSpace > 0 ? static_cast<std::uint64_t>(form.gameFolder.requiredSpace) : 0;
    info.folderErrorCode = form.gameFolder.error;
    info.freeBytes = GetAvailableSpace(info.installFolder);
    return info;
}
} // namespace Bootstrapper
