/*
 * Finds an installed game's locale by probing its folder or its saved preference. The folder
 * methods build paths in fixed buffers, where a path that does not fit counts as not found, and
 * what they report is spelled as in one of the two tables. Scanning configuration files takes
 * three steps: collect the matching names, sort them if asked, then open them one by one until one
 * yields a known locale. The folder methods write the result only on success, so a caller can
 * chain them as fallbacks.
 */
#include "bootstrap/settings/InstalledLocale.h"

#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/platform/RegexPattern.h"
#include "bootstrap/settings/GameArchiveFile.h"

#include "core/file/FileApi.h"
#include "core/text/PathText.h"
#include "core/text/String.h"
#include "core/text/TextEncoding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Bootstrapper
{
// Order matters as well as content: FindVr2AssetsLocale probes from the front, so with assets for
// both enGB and enUS present the answer is enGB.
const char* const kLocaleTableA[15] = {"enGB", "enUS", "koKR", "zhCN", "zhTW", "deDE", "enSG", "esES",
                                       "esMX", "frFR", "itIT", "plPL", "ptBR", "ptPT", "ruRU"};
// Differs from table A by having enCN and enTW but neither enSG nor plPL, and is likewise probed
// from the front by FindDataLocaleFolder.
const char* const kLocaleTableB[15] = {"enGB", "enUS", "koKR", "zhCN", "zhTW", "deDE", "enCN", "enTW",
                                       "esES", "esMX", "frFR", "itIT", "ptBR", "ptPT", "ruRU"};

namespace
{
using Halvorne::u16;
using Halvorne::u32;

// Joins into a path buffer of size bytes; false when the result would not fit.
bool Join(char* out, u32 size, const std::string& base, const char* relative)
{
    return Halvorne::File::JoinPathChecked(out, size, base.c_str(), relative);
}

struct QcfListing
{
    const char* pattern;
    std::vector<std::string> names;
};

bool CollectQcf(Halvorne::File::DirEntry* entry)
{
    auto* listing = static_cast<QcfListing*>(entry->context);
    if (!entry->isDirectory && Halvorne::File::WildcardMatch(entry->name, listing->pattern))
    {
        listing->names.emplace_back(entry->name);
    }
    return true;
}

// Position in kRanked, 0 being the most preferred, or -1 for a name not listed there:
// "RunOnce-QXW.qcf" is lowered and gives 1. Only A to Z are folded, whatever the C locale.
int RunOnceRank(const std::string& name)
{
    static const char* const kRanked[] = {"runonce-qxe.qcf", "runonce-qxw.qcf", "runonce-launcher.qcf",
                                          "runonce-installer.qcf", "runonce.qcf"};
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (int rank = 0; rank < 5; ++rank)
    {
        if (lower == kRanked[rank])
        {
            return rank;
        }
    }
    return -1;
}

// The first group of the locale line, or empty.
std::string MatchLocaleLine(const char* text, std::size_t length)
{
    RegexPattern pattern("SET\\s+locale\\s+\"([a-z]{2}[A-Z]{2})\"", true);
    std::string group;
    bool present = false;
    return pattern.Match(std::string_view(text, length), &group, &present, 1) && present ? group : std::string();
}
} // namespace

bool LookupLocale(const std::string& text, const char* const (&table)[15], std::string& out)
{
    for (const char* entry : table)
    {
        if (Halvorne::String::EqualNoCase(text.c_str(), entry))
        {
            out = entry;
            return true;
        }
    }
    return false;
}

std::string ProductLocaleText(const unsigned char* content, std::size_t size)
{
    if (!content)
    {
        return {};
    }
    if (size >= 2 && content[0] == 0xFF && content[1] == 0xFE)
    {
        // The mark and four characters at most: five units into a 10-byte buffer.
        u16 units[5];
        const std::size_t count = std::min<std::size_t>(size / 2, 5);
        for (std::size_t i = 0; i < count; ++i)
        {
            // Units are little-endian: bytes 64 00 make 0x0064, the letter d. An odd last byte was
            // already dropped by size / 2.
            units[i] = static_cast<u16>(content[2 * i] | content[2 * i + 1] << 8);
        }
        char text[10] = {};
        u32 written = 0;
        (void)Halvorne::String::ConvertUTF16ToUTF8(text, sizeof text - 1, units, static_cast<int>(count), &written,
                                                   nullptr);
        text[std::min<u32>(written, sizeof text - 1)] = '\0';
        // The mark U+FEFF takes three bytes in UTF-8 (EF BB BF), hence the skip of 3: FF FE
        // followed by deDE converts to 7 bytes, of which the last 4 are returned. A mark with
        // nothing after it gives an empty string.
        const std::size_t length = std::strlen(text);
        return length > 3 ? std::string(text + 3, std::min<std::size_t>(length - 3, 4)) : std::string();
    }
    // Without a mark the bytes are taken as they are, up to a zero byte or four of them; size 0
    // gives an empty string.
    const std::size_t take = std::min<std::size_t>(size, 4);
    const void* zero = std::memchr(content, 0, take);
    const std::size_t length = zero ? static_cast<const unsigned char*>(zero) - content : take;
    return std::string(reinterpret_cast<const char*>(content), length);
}

bool ReadVr2ProductLocale(const std::string& installFolder, std::string& locale)
{
    char path[1025];
    std::string content;
    if (!Join(path, sizeof path, installFolder, "Mods/Core.VR2Mod/Base.VR2Data") ||
        Halvorne::File::GetPathKind(path) != 1 || !LoadGameArchiveFile(path, "ProductLocale.txt", content))
    {
        return false;
    }
    const std::string text =
        ProductLocaleText(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    return !text.empty() && LookupLocale(text, kLocaleTableA, locale);
}

// Goes by file names alone and opens nothing: deDE.VR2Assets in the mod folder is enough to answer
// deDE, unless an earlier table entry has its file there too.
bool FindVr2AssetsLocale(const std::string& installFolder, std::string& locale)
{
    char mod[1024];
    if (!Join(mod, sizeof mod, installFolder, "Mods/Core.VR2Mod"))
    {
        return false;
    }
    for (const char* entry : kLocaleTableA)
    {
        char path[1024];
        const std::string name = std::string(entry) + ".VR2Assets";
        if (Join(path, sizeof path, mod, name.c_str()) && Halvorne::File::GetPathKind(path) == 1)
        {
            locale = entry;
            return true;
        }
    }
    return false;
}

bool CompareRunOnceFiles(const std::string& a, const std::string& b)
{
    // Two unranked names compare false both ways and so count as equal, which keeps this a valid
    // ordering for std::stable_sort and leaves them in their listed order. Ranks 1 and 4 put a
    // first; -1 and 4 put b first.
    const int rankA = RunOnceRank(a);
    const int rankB = RunOnceRank(b);
    return rankA >= 0 && (rankB < 0 || rankA < rankB);
}

bool ReadQcfLocale(const std::string& folder, const std::string& name, std::string& locale)
{
    char path[1024];
    if (!Join(path, sizeof path, folder, name.c_str()))
    {
        return false;
    }
    Halvorne::File::File* file = nullptr;
    if (!Halvorne::File::Open(path, Halvorne::File::OPEN_READ, &file))
    {
        return false;
    }
    char* text = nullptr;
    u32 length = 0;
    const bool read = Halvorne::File::ReadWholeFile(file, &text, &length);
    Halvorne::File::Close(file);
    if (!read)
    {
        return false;
    }
    const std::string group = MatchLocaleLine(text, length);
    std::free(text);
    return !group.empty() && LookupLocale(group, kLocaleTableB, locale);
}

bool ScanQcfFiles(const std::string& installFolder, const char* pattern, std::string& locale, bool runOnceOrder)
{
    char folder[1024];
    if (!Join(folder, sizeof folder, installFolder, "QCF"))
    {
        return false;
    }
    QcfListing listing{pattern, {}};
    if (!Halvorne::File::ProcessDir(folder, &listing, CollectQcf, true))
    {
        return false;
    }
    if (runOnceOrder)
    {
        std::stable_sort(listing.names.begin(), listing.names.end(), CompareRunOnceFiles);
    }
    // A file that cannot be read or names no known locale is passed over. Without runOnceOrder the
    // names keep the order in which the directory walk reported them.
    for (const std::string& name : listing.names)
    {
        if (ReadQcfLocale(folder, name, locale))
        {
            return true;
        }
    }
    return false;
}

bool FindDataLocaleFolder(const std::string& installFolder, std::string& locale)
{
    char data[1024];
    if (!Join(data, sizeof data, installFolder, "Data"))
    {
        return false;
    }
    for (const char* entry : kLocaleTableB)
    {
        char path[1024];
        if (Join(path, sizeof path, data, entry) && Halvorne::File::IsDirectory(path))
        {
            locale = entry;
            return true;
        }
    }
    return false;
}

bool ReadGamePreferenceLocale(const std::string& application, std::string& locale)
{
    std::string value;
    // Only the length is checked here, not a table, so the preference keeps its own spelling. On
    // failure any earlier content of locale is lost, unlike in the folder methods.
    if (Platform::GetPreference(application, "Locale", value) && value.size() == 4)
    {
        locale = value;
        return true;
    }
    locale.clear();
    return false;
}
} // namespace Bootstrapper
