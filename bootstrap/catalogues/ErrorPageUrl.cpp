/*
 * Builds error page links from a host shared by the whole process, which starts as the default and
 * can be replaced at run time.
 */
#include "bootstrap/catalogues/ErrorPageUrl.h"

#include <mutex>

namespace Bootstrapper
{
namespace
{
std::mutex g_hostMutex;
std::string& Host()
{
    static std::string host = kDefaultRedirectServiceHost;
    return host;
}
} // namespace

void SetRedirectServiceHost(const std::string& host)
{
    std::lock_guard lock(g_hostMutex);
    Host() = host;
}

// Returns a copy made under the lock, so no caller holds a reference into the shared string.
std::string GetRedirectServiceHost()
{
    std::lock_guard lock(g_hostMutex);
    return Host();
}

std::string GetErrorPageUrl(const std::string& locale, const std::string& codeText)
{
    return "http://" + GetRedirectServiceHost() + "/App/" + locale + "/setup/error/" + codeText;
}
} // namespace Bootstrapper
