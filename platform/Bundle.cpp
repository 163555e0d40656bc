// The running bundle from /proc/self/exe, and the executable of a bundle folder.
#include "platform/Bundle.h"

#include "platform/ProcessList.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Halvorne::Platform
{
namespace
{
// The leading slash makes the suffix match a whole folder name, so "/XContents/MacOS" does not
// pass.
constexpr std::string_view kExecutableFolder = "/Contents/MacOS";
constexpr std::string_view kBundleSuffix = ".app";

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size test must come first: the sizes are unsigned, and a longer suffix would make the
    // subtraction wrap.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view LastComponent(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view FolderOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
    {
        return {};
    }
    // A file directly under the root keeps the slash as its folder; cutting it off would leave an
    // empty path, which means no folder at all.
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info;
    // stat follows links, so a link to a program counts. One execute bit for owner, group or
    // others is enough, whether or not this process may run the file.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}
} // namespace

bool ReadSelfExecutable(std::string* out)
{
    return ReadProcessExecutableLink("/proc/self/exe", out);
}

bool IsBundlePath(std::string_view folder)
{
    while (folder.size() > 1 && folder.back() == '/')
    {
        folder.remove_suffix(1);
    }
    const std::string_view name = LastComponent(folder);
    // The strict comparison refuses a folder called just ".app", which has no name before the
    // suffix.
    return name.size() > kBundleSuffix.size() && EndsWith(name, kBundleSuffix);
}

std::size_t EnclosingBundleLength(std::string_view executable)
{
    const std::string_view folder = FolderOf(executable);
    if (!EndsWith(folder, kExecutableFolder))
    {
        return 0;
    }
    // For "/opt/Foo.app/Contents/MacOS/foo" the folder has 27 characters; taking off the 15 of the
    // suffix leaves "/opt/Foo.app", so the result is 12.
    const std::string_view bundle = folder.substr(0, folder.size() - kExecutableFolder.size());
    return IsBundlePath(bundle) ? bundle.size() : 0;
}

bool EnclosingBundle(std::string_view executable, std::string* out)
{
    const std::size_t length = EnclosingBundleLength(executable);
    if (length == 0)
    {
        return false;
    }
    out->assign(executable.substr(0, length));
    return true;
}

std::string BundlePathForExecutable(std::string_view executable)
{
    std::string bundle;
    return EnclosingBundle(executable, &bundle) ? bundle : std::string(FolderOf(executable));
}

bool GetRunningBundlePath(std::string* out)
{
    std::string executable;
    if (!ReadSelfExecutable(&executable))
    {
        return false;
    }
    *out = BundlePathForExecutable(executable);
    // An executable path without any slash gives an empty folder, which is reported as failure.
    return !out->empty();
}

bool FindBundleExecutable(std::string_view bundle, std::string* out)
{
    while (bundle.size() > 1 && bundle.back() == '/')
    {
        bundle.remove_suffix(1);
    }
    const std::string folder = std::string(bundle) + std::string(kExecutableFolder);
    std::string_view name = LastComponent(bundle);
    // The name rule goes first, so "Foo.app" with an executable "Foo" is settled here however many
    // other executables lie beside it. When the rule does not apply or finds nothing, the folder
    // is scanned.
    if (EndsWith(name, kBundleSuffix))
    {
        name.remove_suffix(kBundleSuffix.size());
        const std::string named = folder + "/" + std::string(name);
        if (!name.empty() && IsExecutableFile(named))
        {
            *out = named;
            return true;
        }
    }
    // Closed on every way out, also when a name cannot be built.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    if (!listing)
    {
        return false;
    }
    std::string found;
    int count = 0;
    while (const dirent* entry = readdir(listing.get()))
    {
        // This view points into the directory entry, which the next readdir may overwrite;
        // candidate takes its own copy.
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
        {
            continue;
        }
        std::string candidate = folder + "/" + std::string(entryName);
        if (IsExecutableFile(candidate))
        {
            found = std::move(candidate);
            // The scan goes on after a match, because a second executable must turn the result
            // into a failure rather than let the listing order choose.
            ++count;
        }
    }
    if (count != 1)
    {
        return false;
    }
    *out = std::move(found);
    return true;
}
} // namespace Halvorne::Platform
