/*
 * Maps a domain and key to one entry of that domain's property list file, and reads or changes the
 * entry there. Reads and writes both take their path from GetPreferencesFile, which refuses an
 * unfit domain before any file is touched. A write holds one mutex from making the folders to the
 * final rename; without it two threads could read the same old dictionary and the later rename
 * would drop the other's key.
 */
#include "platform/Preferences.h"

#include "platform/SpecialFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace Halvorne::Platform
{
namespace
{
std::mutex g_writeMutex;

// A domain names one file in the folder: no separators, no "." or "..".
bool ValidDomain(const std::string& domain)
{
    return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string::npos &&
           domain.find('\0') == std::string::npos;
}

bool MakeFolders(const std::string& folder)
{
    // Makes each parent before its child: "/home/a/.config" gives "/home", "/home/a", then the
    // whole path. Starting at 1 keeps the leading slash from yielding an empty first part.
    for (std::size_t at = 1; at <= folder.size(); ++at)
    {
        if (at == folder.size() || folder[at] == '/')
        {
            const std::string part = folder.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            {
                return false;
            }
        }
    }
    // EEXIST is also what mkdir says of a plain file, so the end result must be checked to be a
    // directory.
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

bool GetPreferencesFile(const std::string& domain, std::string* out)
{
    std::string folder;
    if (!out || !ValidDomain(domain) || !GetConfigHome(&folder))
    {
        return false;
    }
    *out = (folder == "/" ? std::string() : folder) + "/" + domain + ".plist";
    return true;
}

bool ReadPreference(const std::string& domain, const std::string& key, PlistValue* out)
{
    std::string path;
    std::string error;
    PlistValue root;
    if (!out || !GetPreferencesFile(domain, &path) || !ReadPropertyListFile(path, root, error) ||
        root.GetKind() != PlistValue::KIND_DICTIONARY)
    {
        return false;
    }
    const PlistValue* value = root.Find(key);
    if (!value)
    {
        return false;
    }
    *out = *value;
    return true;
}

bool WritePreference(const std::string& domain, const std::string& key, const PlistValue& value)
{
    std::string path;
    if (!GetPreferencesFile(domain, &path))
    {
        return false;
    }
    std::lock_guard lock(g_writeMutex);
    if (!MakeFolders(path.substr(0, path.rfind('/'))))
    {
        return false;
    }
    PlistValue root;
    std::string error;
    if (!ReadPropertyListFile(path, root, error) || root.GetKind() != PlistValue::KIND_DICTIONARY)
    {
        root = PlistValue::Dictionary();
    }
    root.Set(key, value);
    return WritePropertyListFile(path, root);
}
} // namespace Halvorne::Platform
