/*
 * Finds the folder two levels above an application bundle, and keeps the answer for the running
 * program's own bundle.
 */
#include "agent/connection/InstallRoot.h"

#include "core/file/AppPaths.h"

namespace Agent
{
namespace
{
// Drops trailing separators, then the last component; "/" stays "/".
std::string Parent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
} // namespace

std::string InstallRootOf(const std::string& bundlePath)
{
    std::string posix = bundlePath;
    for (char& c : posix)
    {
        c = c == '\\' ? '/' : c;
    }
    // A path with too few parts ends up empty: "b/X.app" gives "b", then "" because no slash is
    // left to cut at.
    return Parent(Parent(posix));
}

const std::string& GetInstallRoot()
{
    static const std::string root = [] {
        char bundle[1024];
        return Halvorne::Process::GetBundlePath(bundle, sizeof bundle) ? InstallRootOf(bundle) : std::string();
    }();
    return root;
}
} // namespace Agent
