// pkexec on PATH and the invoking user of an elevated run.
#include "platform/Elevation.h"

#include "platform/TextFields.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace Halvorne::Platform
{
namespace
{
bool ReadUserVariable(const char* name, uid_t* out)
{
    const char* value = std::getenv(name);
    unsigned long long id = 0;
    if (!value || !Detail::ParseWhole(std::string_view(value), &id) || id >= static_cast<uid_t>(-1))
    {
        return false;
    }
    *out = static_cast<uid_t>(id);
    return true;
}
} // namespace

bool FindProgramOnPath(const char* name, std::string* out)
{
    if (!name || !*name || std::strchr(name, '/'))
    {
        return false;
    }
    const char* variable = std::getenv("PATH");
    std::string_view path = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    while (!path.empty())
    {
        const std::size_t colon = path.find(':');
        const std::string_view folder = path.substr(0, colon);
        path.remove_prefix(colon == std::string_view::npos ? path.size() : colon + 1);
        if (folder.empty() || folder[0] != '/')
        {
            continue;
        }
        std::string candidate(folder);
        if (candidate.back() != '/')
        {
            candidate += '/';
        }
        candidate += name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
        {
            *out = std::move(candidate);
            return true;
        }
    }
    return false;
}

bool GetInvokingUser(uid_t* out)
{
    return geteuid() == 0 && (ReadUserVariable("PKEXEC_UID", out) || ReadUserVariable("SUDO_UID", out));
}
} // namespace Halvorne::Platform
