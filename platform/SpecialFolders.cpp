// XDG base directories and the shared folders, from the environment or their defaults.
#include "platform/SpecialFolders.h"

#include "platform/RightsDrop.h"
#include "platform/TextFields.h"

#include <unistd.h>

#include <cstdlib>

namespace Halvorne::Platform
{
namespace
{
// The variable's value when it is an absolute path, without trailing separators.
bool ReadAbsoluteVariable(const char* name, std::string* out)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
    {
        return false;
    }
    *out = Detail::WithoutTrailingSlashes(value);
    return true;
}

bool HomeFromPasswordDatabase(std::string* out)
{
    const UserRecord user = LookUpUser(geteuid());
    if (!user.found || user.home.empty() || user.home[0] != '/')
    {
        return false;
    }
    *out = Detail::WithoutTrailingSlashes(user.home);
    return true;
}

bool UnderHome(const char* relative, std::string* out)
{
    std::string home;
    if (!GetHomeFolder(&home))
    {
        return false;
    }
    *out = (home == "/" ? std::string() : home) + relative;
    return true;
}
} // namespace

bool GetHomeFolder(std::string* out)
{
    // After an elevated run gave up its rights, root's home is not the user's.
    return GetDroppedHomeFolder(out) || ReadAbsoluteVariable("HOME", out) || HomeFromPasswordDatabase(out);
}

bool GetConfigHome(std::string* out)
{
    return ReadAbsoluteVariable("XDG_CONFIG_HOME", out) || UnderHome("/.config", out);
}

bool GetDataHome(std::string* out)
{
    return ReadAbsoluteVariable("XDG_DATA_HOME", out) || UnderHome("/.local/share", out);
}

bool GetTemporaryFolder(std::string* out)
{
    if (!ReadAbsoluteVariable("TMPDIR", out))
    {
        *out = "/tmp";
    }
    return true;
}

bool GetSharedUserDataFolder(std::string* out)
{
    if (!ReadAbsoluteVariable(kSharedDataVariable, out))
    {
        *out = kDefaultSharedData;
    }
    return true;
}

bool GetMakerSharedFolder(std::string* out)
{
    if (ReadAbsoluteVariable(kSharedFolderVariable, out))
    {
        return true;
    }
    std::string shared;
    if (!GetSharedUserDataFolder(&shared))
    {
        return false;
    }
    *out = (shared == "/" ? std::string() : shared) + "/" + kMakerFolderName;
    return true;
}
} // namespace Halvorne::Platform
