/*
 * Answers the bootstrap application's questions about the system, mostly by calling the platform
 * layer and turning its failures into empty strings or false. Preferences are read and written
 * through the same key builder, so both sides agree on the path. The UUID functions build on each
 * other: sixteen bytes are generated, turned into text, and that text is hashed or stored. No
 * result is kept between calls.
 */
#include "bootstrap/platform/PlatformHelpers.h"

#include "bootstrap/platform/MainBundle.h"
#include "bootstrap/platform/ScanNumber.h"

#include "core/file/AppPaths.h"
#include "core/hash/HashFNV.h"
#include "platform/Bundle.h"
#include "platform/BundleResources.h"
#include "platform/Preferences.h"
#include "platform/SpecialFolders.h"

#include <uuid/uuid.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace Bootstrapper::Platform
{
using Halvorne::Platform::PlistValue;

namespace
{
// A folder below home, or empty.
std::string HomeFolder(const char* name)
{
    // Only joins the names; whether the folder exists is not checked.
    std::string home;
    return Halvorne::Platform::GetHomeFolder(&home) ? home + "/" + name : std::string();
}
} // namespace

bool GetBundleFileVersion(const char* path, unsigned version[4])
{
    // Zeroed before the path is checked, so a null path or an unreadable bundle still leaves a
    // defined version.
    for (int i = 0; i < 4; ++i)
    {
        version[i] = 0;
    }
    PlistValue info;
    if (!path || !Halvorne::Platform::ReadBundleInfo(path, &info))
    {
        return false;
    }
    int parts[4] = {};
    const PlistValue* own = info.Find("HalvorneFileVersion");
    // All four numbers are required here: "1.2.3" scans as 3 and falls through to CFBundleVersion.
    if (own && own->GetIfString() && ScanDottedNumbers(own->Text().c_str(), parts, 4) == 4)
    {
        for (int i = 0; i < 4; ++i)
        {
            version[i] = static_cast<unsigned>(parts[i]);
        }
        return true;
    }
    const PlistValue* bundle = info.Find("CFBundleVersion");
    if (bundle && bundle->GetIfString())
    {
        const int read = ScanDottedNumbers(bundle->Text().c_str(), parts, 4);
        for (int i = 0; i < read; ++i)
        {
            version[i] = static_cast<unsigned>(parts[i]);
        }
        return read > 0;
    }
    return false;
}

const char* GetPlatformName()
{
    return "Mac";
}

const char* GetAppExtension()
{
    return "app";
}

const char* GetPlatformTag()
{
    return "x86_64-Linux";
}

const char* GetOsName()
{
    return "Linux";
}

const char* GetCpuName()
{
    return "x86_64";
}

std::string GetBundleResourcePath(const std::string& bundlePath, const std::string& name)
{
    std::string path;
    return Halvorne::Platform::GetBundleResourcePath(bundlePath, name, "", &path) ? path : std::string();
}

std::string GetMainBundleResourcePath(const std::string& name)
{
    return GetBundleResourcePath(Bundle::MainBundlePath(), name);
}

bool IsAdmin()
{
    return Halvorne::Process::IsRoot();
}

bool NeedsElevation()
{
    return !IsAdmin();
}

bool CanElevate()
{
    return true;
}

bool HasSecondaryLogon()
{
    return true;
}

bool ImageOptionsOk()
{
    return true;
}

void GetSpecialFolder(int kind, std::string& out)
{
    std::string folder;
    switch (kind)
    {
    // The one kind with a fixed path, and it ends in a slash; the paths joined here for kinds 2, 3
    // and 6 do not, so callers cannot append a name the same way to all.
    case 1:
        out = "/opt/";
        return;
    case 2:
        out = HomeFolder("Desktop");
        return;
    case 4:
        out = Halvorne::Process::GetPreferencesFolder();
        return;
    case 5:
    {
        // The text is copied into out before this local buffer goes away.
        char buffer[Halvorne::Process::kFolderBufferSize];
        out = Halvorne::Process::GetSharedUserDataFolder(buffer, sizeof buffer) ? buffer : "";
        return;
    }
    case 6:
        out = Halvorne::Platform::GetDataHome(&folder) ? folder + "/fonts" : std::string();
        return;
    // Kind 3 has no case of its own and is answered here.
    default:
        out = HomeFolder("Documents");
        return;
    }
}

std::string MakePreferenceKey(const std::string& application, const std::string& key)
{
    std::string text;
    if (application.empty())
    {
        // No separator is put in front, so the key does not start with a slash.
        text = key;
    }
    else if (application.back() == '\\' || application.back() == '/')
    {
        text = application + key;
    }
    else
    {
        text = application + "\\" + key;
    }
    // Runs over the joined text, so backslashes inside key change too. Repeated separators are not
    // merged: "Ostrel\" with "\Locale" becomes "Ostrel//Locale".
    for (char& c : text)
    {
        if (c == '\\')
        {
            c = '/';
        }
    }
    return text;
}

void SetPreference(const std::string& application, const std::string& key, const std::string& value)
{
    (void)Halvorne::Platform::WritePreference(kPreferencesDomain, MakePreferenceKey(application, key),
                                              PlistValue::String(value));
}

bool GetPreference(const std::string& application, const std::string& key, std::string& value)
{
    PlistValue stored;
    if (!Halvorne::Platform::ReadPreference(kPreferencesDomain, MakePreferenceKey(application, key), &stored) ||
        !stored.GetIfString())
    {
        return false;
    }
    value = stored.Text();
    return true;
}

std::string GetUserUUID()
{
    const std::string folder = Halvorne::Process::GetPreferencesFolder();
    const std::string path = folder.empty() ? std::string() : folder + "/" + kUserIdFile;
    PlistValue root;
    std::string error;
    // A missing file, one that does not parse and one with another kind of root all count as no
    // dictionary. The new UUID is then returned without being stored, and the next call makes a
    // different one.
    const bool haveDictionary = !path.empty() && Halvorne::Platform::ReadPropertyListFile(path, root, error) &&
                                root.GetKind() == PlistValue::KIND_DICTIONARY;
    if (haveDictionary)
    {
        const PlistValue* stored = root.Find("UserUUID");
        // An empty stored string counts as none and is replaced below.
        if (stored && stored->GetIfString() && !stored->Text().empty())
        {
            return stored->Text();
        }
    }
    // 36 characters of UUID text and the terminating null.
    char text[37];
    (void)GenerateUuidText(text, sizeof text);
    if (haveDictionary)
    {
        // Set in the dictionary just read, so its other entries are written back along with the
        // new one.
        root.Set("UserUUID", PlistValue::String(text));
        (void)Halvorne::Platform::WritePropertyListFile(path, root);
    }
    return text;
}

std::string GetCurrentUserIdText()
{
    // The real user id, not the effective one.
    return std::to_string(getuid());
}

Halvorne::u64 NewUuidHash()
{
    char text[37];
    (void)GenerateUuidText(text, sizeof text);
    // The hash covers the text form, not the sixteen raw bytes.
    return Halvorne::Hash::FNV1a64Upper(text);
}

void MakeSessionHash(char* buffer, unsigned size)
{
    if (buffer && size > 0)
    {
        // A 64-bit number can take 20 digits, so a buffer below 21 bytes may receive only the
        // leading ones.
        std::snprintf(buffer, size, "%llu", static_cast<unsigned long long>(NewUuidHash()));
    }
}

std::string GetEmbeddedData()
{
    std::string text;
    return Halvorne::Platform::ReadBundleResource(Bundle::MainBundlePath(), "embeddeddata", "", &text) ? text : std::string();
}

void GenerateUuid(unsigned char uuid[16])
{
    uuid_generate(uuid);
}

bool GenerateUuidText(char* buffer, unsigned size)
{
    unsigned char uuid[16];
    uuid_generate(uuid);
    return UuidToText(buffer, size, uuid);
}

bool UuidToText(char* buffer, unsigned size, const unsigned char uuid[16])
{
    // uuid_unparse_upper takes no size and writes 37 bytes, so this check is what bounds it; on
    // false the buffer is untouched.
    if (!buffer || size < 37)
    {
        return false;
    }
    uuid_unparse_upper(uuid, buffer);
    return true;
}

bool ParseUuid(unsigned char uuid[16], const char* text)
{
    // uuid_parse answers 0 for success.
    return text && uuid_parse(text, uuid) == 0;
}
} // namespace Bootstrapper::Platform
