// Bundles and their Info.plist at crash time.
#include "diagnostics/inspection/Bundles.h"

#include "diagnostics/inspection/Modules.h"
#include "diagnostics/inspection/ProcessMaps.h"
#include "diagnostics/inspection/ProcessNames.h"
#include "diagnostics/inspection/TextBuffer.h"
#include "platform/Bundle.h"
#include "platform/PlistScan.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace Halvorne::Crash
{
namespace
{
using Platform::PlistField;

// The order is the preference: GetModuleVersion asks for all these keys in one scan and then takes
// the first usable result in this order, wherever the keys stand in the file.
constexpr const char* kVersionKeys[] = {
    "HalvorneFileVersion",           "CFBundleShortVersion", "CFBundleShortVersionString",
    "Bundle versions string, short", "CFBundleVersion",      "Bundle version",
};

// The Info.plist of a bundle folder; false when its path does not fit.
bool InfoPath(const char* folder, char* buffer, u32 size)
{
    const std::size_t length = std::strlen(folder);
    const bool slash = length > 0 && folder[length - 1] == '/';
    // The text counts as complete only when the returned length equals the full expected one. For
    // "/a/B.app" that is 8 + 1 for the added slash + 19 = 28.
    return BoundedFormat(buffer, size, "%s%sContents/Info.plist", folder, slash ? "" : "/") ==
           length + (slash ? 0 : 1) + std::strlen("Contents/Info.plist");
}

bool IsFolder(const char* path)
{
    // stat may overwrite errno, so the caller's value is put back on success and on failure.
    const int saved = errno;
    struct stat status
    {
    };
    const bool folder = stat(path, &status) == 0 && S_ISDIR(status.st_mode);
    errno = saved;
    return folder;
}

// The Info.plist to read: the bundle's, or that of the folder path names; false when
// there is none to read.
bool ChooseInfo(const Bundle* bundle, const char* path, char* buffer, u32 size)
{
    // A given bundle decides alone; path is not tried even when the bundle's Info.plist cannot be
    // read.
    if (bundle != nullptr)
    {
        return InfoPath(bundle->path, buffer, size);
    }
    // The null test must come before the stat. A path to a plain file ends here, which sends
    // GetBundleName and GetModuleVersion to the file name instead.
    return path != nullptr && IsFolder(path) && InfoPath(path, buffer, size);
}
} // namespace

bool FindBundleOf(const char* executable, Bundle* out)
{
    if (executable == nullptr)
    {
        return false;
    }
    const std::size_t length = Platform::EnclosingBundleLength(executable);
    // Length 1024 is refused too, because the terminator needs the last byte of out->path; 1023
    // characters is the longest that fits.
    if (length == 0 || length >= sizeof out->path)
    {
        return false;
    }
    std::memcpy(out->path, executable, length);
    out->path[length] = '\0';
    return true;
}

bool FindLoadedBundle(const char* path, Bundle* out)
{
    if (path == nullptr || *path == '\0')
    {
        return false;
    }
    const std::size_t length = std::strlen(path);
    const u32 count = MappingCount();
    for (u32 i = 0; i < count; ++i)
    {
        Mapping mapping;
        // Offset 0 selects the mapping that starts the file. A mapping's path is not terminated,
        // so the lengths must agree before a comparison bounded by length.
        if (GetMapping(i, &mapping) && mapping.offset == 0 && mapping.pathLength == length &&
            strncasecmp(mapping.path, path, length) == 0)
        {
            // The module's own path names the bundle, as the loader knows it.
            char module[sizeof out->path];
            if (length >= sizeof module)
            {
                return false;
            }
            std::memcpy(module, mapping.path, length);
            module[length] = '\0';
            // The first match gives the answer, even when it lies in no bundle; later mappings are
            // not tried.
            return FindBundleOf(module, out);
        }
    }
    return false;
}

void GetBundleName(const Bundle* bundle, const char* path, char* buffer, u32 size)
{
    if (size == 0)
    {
        return;
    }
    buffer[0] = '\0';
    // The longest bundle path needs 1023 + 1 + 19 characters and a terminator, 1044 bytes, which
    // the 32 extra bytes cover.
    char info[sizeof Bundle::path + 32];
    PlistField identifier;
    identifier.key = "CFBundleIdentifier";
    if (ChooseInfo(bundle, path, info, sizeof info) && Platform::ScanPlistFile(info, &identifier, 1) &&
        identifier.kind == Platform::PLISTFIELD_STRING && identifier.text[0] != '\0')
    {
        BoundedFormat(buffer, size, "%s", identifier.text);
        return;
    }
    BoundedFormat(buffer, size, "%s", path ? FileNameOf(path) : "");
}

void GetModuleVersion(const Bundle* bundle, const char* path, char* buffer, u32 size)
{
    if (size == 0)
    {
        return;
    }
    buffer[0] = '\0';
    char info[sizeof Bundle::path + 32];
    // All keys are filled by a single pass over the file, so it is not read again for each key.
    PlistField fields[std::size(kVersionKeys)];
    for (std::size_t i = 0; i < std::size(kVersionKeys); ++i)
    {
        fields[i].key = kVersionKeys[i];
    }
    if (ChooseInfo(bundle, path, info, sizeof info) &&
        Platform::ScanPlistFile(info, fields, std::size(fields)))
    {
        for (const PlistField& field : fields)
        {
            long long number = 0;
            // A text wins even when it is empty, unlike the identifier in GetBundleName.
            if (field.kind == Platform::PLISTFIELD_STRING)
            {
                BoundedFormat(buffer, size, "%s", field.text);
                return;
            }
            if (field.kind == Platform::PLISTFIELD_INTEGER &&
                Platform::ReadPlistIntegerText(field.text, &number))
            {
                // The cast keeps the low 32 bits. 66051 is 0x010203 and gives "1.2.3"; the first
                // part is not masked, so it can reach 65535.
                const auto v = static_cast<unsigned>(number);
                BoundedFormat(buffer, size, "%u.%u.%u", v >> 16, (v >> 8) & 255, v & 255);
                return;
            }
        }
    }
    if (bundle != nullptr)
    {
        BoundedFormat(buffer, size, "%u.%u.%u", 0u, 0u, 0u);
        return;
    }
    // A null path becomes an empty name, which has no ".so." and so leaves the buffer empty.
    VersionFromFileName(path ? FileNameOf(path) : "", buffer, size);
}
} // namespace Halvorne::Crash
