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
constexpr uid_t kNoUser = static_cast<uid_t>(-1);
}

bool FindProgramOnPath(const char* name, std::string* out)
{
    if (!name || !*name || std::strchr(name, '/'))
    {
        return false;
    }
    const char* variable = std::getenv("PATH");
    // The default list serves only an unset PATH; one that is set but empty gives no folders and
    // the search fails.
    std::string_view path = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    while (!path.empty())
    {
        const std::size_t colon = path.find(':');
        const std::string_view folder = path.substr(0, colon);
        // The entry is taken off before it is judged, so a skipped one still moves the loop on.
        // "bin::/usr/bin" skips "bin" and the empty entry, then tries "/usr/bin".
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
        // Folders often carry execute permission too, so the regular file test is needed besides
        // access.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
        {
            *out = std::move(candidate);
            return true;
        }
    }
    return false;
}

InvokingUserState ReadInvokingUser(uid_t* uid, std::string* problem)
{
    if (geteuid() != 0)
    {
        return INVOKINGUSER_NONE;
    }
    const char* name = "PKEXEC_UID";
    const char* value = std::getenv(name);
    // Only an absent variable leads to SUDO_UID: an empty PKEXEC_UID beside SUDO_UID=1000 ends as
    // unusable, not as 1000.
    if (value == nullptr)
    {
        name = "SUDO_UID";
        value = std::getenv(name);
    }
    if (value == nullptr)
    {
        return INVOKINGUSER_NONE;
    }
    unsigned long long id = 0;
    // The range is checked in the wider type before the cast; with a 32-bit uid_t, 4294968296
    // would otherwise turn into user 1000.
    if (Detail::ParseWhole(std::string_view(value), &id) && id != 0 && id < kNoUser)
    {
        if (uid != nullptr)
        {
            *uid = static_cast<uid_t>(id);
        }
        return INVOKINGUSER_KNOWN;
    }
    // The value is parsed again to choose the wording, because id starts at 0 and so cannot by
    // itself tell a written 0 from text that is no number.
    if (problem != nullptr)
    {
        *problem = std::string(name) + "=\"" + value + "\" " +
                   (Detail::ParseWhole(std::string_view(value), &id) && id == 0
                        ? "names root, not the user who asked for administrator rights"
                        : "names no user (a user id is a whole number from 1 to 4294967294)");
    }
    return INVOKINGUSER_UNUSABLE;
}

bool GetInvokingUser(uid_t* out)
{
    return ReadInvokingUser(out, nullptr) == INVOKINGUSER_KNOWN;
}

bool GetInvokingUserProblem(std::string* problem)
{
    return ReadInvokingUser(nullptr, problem) == INVOKINGUSER_UNUSABLE;
}
} // namespace Halvorne::Platform
