// The bundle, the special folders and the data folders.
#include "core/file/AppPaths.h"

#include "core/file/FileApi.h"
#include "core/file/Permissions.h"
#include "core/text/String.h"
#include "platform/Bundle.h"
#include "platform/RightsDrop.h"
#include "platform/SpecialFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace Halvorne::Process
{
namespace
{
// The whole text with its terminator into the buffer, or false (nothing cut).
bool CopyWhole(const std::string& text, char* buffer, u32 size)
{
    if (!buffer || size == 0 || text.size() >= size)
    {
        return false;
    }
    String::Copy(buffer, text.c_str(), size);
    return true;
}

// A folder that must exist: made with its parents when missing. Root never makes the
// folder an environment variable names (the invoking user may have set it): an elevated
// run is given the path as it is, and what it makes there it makes after the drop.
bool ExistingFolder(const std::string& folder)
{
    return !folder.empty() && (File::IsDirectory(folder.c_str()) || Platform::IsElevatedRun() ||
                               File::CreateDirectoryKeepUmask(folder.c_str(), true));
}

template <typename Query>
std::string Folder(Query query)
{
    try
    {
        std::string folder;
        return query(&folder) ? folder : std::string();
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace

bool GetBundlePath(char* buffer, int size)
{
    if (!buffer || size < 1)
    {
        return false;
    }
    const std::string bundle = Folder(Platform::GetRunningBundlePath);
    return !bundle.empty() && CopyWhole(bundle, buffer, static_cast<u32>(size));
}

bool GetAppDirectory(char* buffer, u32 size)
{
    std::string bundle = Folder(Platform::GetRunningBundlePath);
    if (bundle.empty() || !buffer || size == 0)
    {
        return false;
    }
    // The folder part through its last separator (shortened in place: no allocation).
    const std::size_t slash = bundle.rfind('/');
    if (slash == std::string::npos)
    {
        return false;
    }
    bundle.resize(slash + 1);
    return CopyWhole(bundle, buffer, size);
}

bool GetSharedUserDataFolder(char* buffer, u32 size)
{
    if (size < kFolderBufferSize)
    {
        return false;
    }
    const std::string folder = Folder(Platform::GetSharedUserDataFolder);
    return ExistingFolder(folder) && CopyWhole(folder, buffer, size);
}

bool GetUserLibraryFolder(char* buffer)
{
    const std::string folder = Folder(Platform::GetDataHome);
    return !folder.empty() && CopyWhole(folder, buffer, kFolderBufferSize);
}

bool GetTemporaryItemsFolder(char* buffer, u32 size)
{
    if (size < kFolderBufferSize)
    {
        return false;
    }
    const std::string folder = Folder(Platform::GetTemporaryFolder);
    return ExistingFolder(folder) && CopyWhole(folder, buffer, size);
}

std::string GetPreferencesFolder()
{
    std::string folder = Folder(Platform::GetConfigHome);
    return ExistingFolder(folder) ? folder : std::string();
}

std::string GetSharedDataFolder()
{
    return Folder(Platform::GetMakerSharedFolder);
}

std::string GetDataFolder(bool preferences)
{
    return preferences ? GetPreferencesFolder() : GetSharedDataFolder();
}

bool EnsureDataFolder(bool preferences)
{
    const std::string folder = GetDataFolder(preferences);
    if (folder.empty())
    {
        return false;
    }
    if (File::IsDirectory(folder.c_str()))
    {
        return File::SetTreePermissions(folder.c_str(), true);
    }
    return preferences ? File::CreateDirectoryKeepUmask(folder.c_str(), true)
                       : File::CreateDirectory(folder.c_str(), true, true);
}

bool IsDataFolderReadable(bool preferences)
{
    const std::string folder = GetDataFolder(preferences);
    struct stat info;
    return !folder.empty() && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & S_IRUSR);
}

bool IsRoot()
{
    return geteuid() == 0;
}
} // namespace Halvorne::Process
