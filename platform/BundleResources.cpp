#include "platform/BundleResources.h"

#include "platform/RegularOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Halvorne::Platform
{
namespace
{
bool ValidName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The whole file, opened as only a regular file is (RegularOpen.h); out is left as it
// was when that fails.
bool ReadResourceFile(const std::string& path, std::string* out)
{
    std::string text;
    if (!ReadRegularFile(path.c_str(), &text, kMaxResourceBytes))
    {
        return false;
    }
    *out = std::move(text);
    return true;
}
} // namespace

bool GetBundleResourcePath(const std::string& bundle, const std::string& name, const std::string& type,
                           std::string* out)
{
    if (!out || bundle.empty() || !ValidName(name) || (!type.empty() && !ValidName(type)))
    {
        return false;
    }
    std::string path = bundle;
    if (path.back() != '/')
    {
        path += '/';
    }
    path += "Contents/Resources/" + name;
    if (!type.empty())
    {
        path += "." + type;
    }
    *out = std::move(path);
    return true;
}

bool HasBundleResource(const std::string& bundle, const std::string& name, const std::string& type)
{
    std::string path;
    struct stat info;
    return GetBundleResourcePath(bundle, name, type, &path) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadBundleResource(const std::string& bundle, const std::string& name, const std::string& type, std::string* out)
{
    std::string path;
    return out && GetBundleResourcePath(bundle, name, type, &path) && ReadResourceFile(path, out);
}

std::string BundleResourceFault(const std::string& bundle, const std::string& name, const std::string& type)
{
    std::string path;
    struct stat info;
    if (!GetBundleResourcePath(bundle, name, type, &path))
    {
        return {};
    }
    if (stat(path.c_str(), &info) != 0)
    {
        return errno == ENOENT || errno == ENOTDIR ? std::string()
                                                   : std::string("it cannot be looked at (") + std::strerror(errno) + ")";
    }
    if (!S_ISREG(info.st_mode))
    {
        return "it is no regular file";
    }
    if (static_cast<std::size_t>(info.st_size) > kMaxResourceBytes)
    {
        return "it is larger than " + std::to_string(kMaxResourceBytes >> 20) + " MiB";
    }
    // Asked, not opened: what is looked at here is never opened by another way than the
    // read's own (RegularOpen.h).
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
    {
        return std::string("it cannot be read (") + std::strerror(errno) + ")";
    }
    // Readable by its mode: the read refused it (a name the run may not trust as root) or
    // it changed under the read.
    return "it cannot be read whole";
}

bool ReadBundleInfo(const std::string& bundle, PlistValue* out)
{
    if (!out || bundle.empty())
    {
        return false;
    }
    std::string xml;
    std::string error;
    PlistValue info;
    if (!ReadResourceFile(bundle + (bundle.back() == '/' ? "" : "/") + "Contents/Info.plist", &xml) ||
        !ReadPropertyList(xml, info, error) || info.GetKind() != PlistValue::KIND_DICTIONARY)
    {
        return false;
    }
    *out = std::move(info);
    return true;
}
} // namespace Halvorne::Platform
