/*
 * Stops an elevated run from using a folder reached through a symbolic link or owned by someone
 * other than root or the invoking user. RequireElevatedFolder throws on a bad verdict from
 * CheckElevatedFolder, which looks at the paths from the top downwards and names the first
 * offender.
 */
#include "bootstrap/permissions/ElevatedFolders.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/platform/PlatformHelpers.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "platform/Elevation.h"

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Bootstrapper
{
namespace
{
std::string WithoutTrailingSlashes(std::string path)
{
    // The size test keeps "/" from shrinking to an empty string.
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path;
}

// The paths to look at, top first: top, then each deeper folder down to folder; or
// folder alone when it does not lie under top.
std::vector<std::string> PathsFromTop(const std::string& top, const std::string& folder)
{
    const std::string base = WithoutTrailingSlashes(top);
    const std::string target = WithoutTrailingSlashes(folder);
    // The character after the shared prefix must be a slash, so "/a/bc" does not count as lying
    // under "/a/b". For "/" the prefix already ends in that slash.
    if (base.empty() || target.size() <= base.size() || target.compare(0, base.size(), base) != 0 ||
        (target[base.size()] != '/' && base != "/"))
    {
        return {target.empty() ? base : target};
    }
    std::vector<std::string> paths = {base};
    std::size_t at = base.size();
    while (at < target.size())
    {
        const std::size_t next = target.find('/', at + 1);
        const std::size_t end = next == std::string::npos ? target.size() : next;
        // A doubled slash yields no path of its own: from "/a", the target "/a/b//c" gives "/a",
        // "/a/b" and "/a/b//c".
        if (end > at + 1)
        {
            paths.push_back(target.substr(0, end));
        }
        at = end;
    }
    return paths;
}
} // namespace

ElevatedFolderVerdict CheckElevatedFolder(const std::string& top, const std::string& folder,
                                          std::string& offending)
{
    uid_t invoking = 0;
    const bool hasInvoking = Halvorne::Platform::GetInvokingUser(&invoking);
    for (const std::string& path : PathsFromTop(top, folder))
    {
        struct stat info{};
        // lstat describes the link itself, where stat would follow it and the link test below
        // could not succeed.
        if (lstat(path.c_str(), &info) != 0)
        {
            // Missing: nothing below it exists either, and what the run makes is its own.
            // Any other failure leaves the folder to the operation that uses it.
            break;
        }
        if (S_ISLNK(info.st_mode))
        {
            offending = path;
            return ELEVATEDFOLDER_LINK;
        }
        // When no invoking user is found, only folders owned by root pass.
        if (info.st_uid != 0 && !(hasInvoking && info.st_uid == invoking))
        {
            offending = path;
            return ELEVATEDFOLDER_FOREIGN;
        }
    }
    offending.clear();
    return ELEVATEDFOLDER_SOUND;
}

void RequireElevatedFolder(const std::string& top, const std::string& folder)
{
    // Without administrator rights nothing is checked, so links and other users' folders raise no
    // error in an ordinary run.
    if (folder.empty() || !Platform::IsAdmin())
    {
        return;
    }
    std::string offending;
    // The sound verdict returns and the other two throw, so the caller goes on only with a folder
    // that passed.
    switch (CheckElevatedFolder(top, folder, offending))
    {
    case ELEVATEDFOLDER_SOUND:
        return;
    case ELEVATEDFOLDER_LINK:
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "Refusing a symbolic link in an elevated run: " << offending;
        throw BootstrapperException(kElevatedFolderIsLinkCode, {{"directory", offending}});
    case ELEVATEDFOLDER_FOREIGN:
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "Refusing a folder of another user in an elevated run: " << offending;
        throw BootstrapperException(kElevatedFolderForeignCode, {{"directory", offending}});
    }
}
} // namespace Bootstrapper
