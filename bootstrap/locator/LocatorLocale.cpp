// The Locator's identity answers: the uid, the locale found at start, the region and
// the patch service's address.
#include "bootstrap/locator/Locator.h"

#include "bootstrap/locator/LocatorText.h"
#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/neighbours/GuiInterface.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"

#include "core/file/FileApi.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Bootstrapper
{
namespace
{
constexpr unsigned kJoinBytes = 1025;

// Compares plain ranges instead of calling isalpha, so the result does not depend on the C locale
// and bytes above 127 never count as letters.
bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

bool IsUsableRegion(const std::string& region)
{
    return region.size() >= 2 && region.size() <= kMaxRegionLength &&
           std::all_of(region.begin(), region.end(), IsAsciiLetter);
}

std::string Locator::ReadLocaleFromDb(const std::string& path)
{
    if (path.empty() || Halvorne::File::GetPathKind(path.c_str()) != 1)
    {
        return {};
    }
    Halvorne::File::File* file = nullptr;
    if (!Halvorne::File::Open(path.c_str(), Halvorne::File::OPEN_READ, &file))
    {
        return {};
    }
    char* content = nullptr;
    Halvorne::u32 length = 0;
    const bool read = Halvorne::File::ReadWholeFile(file, &content, &length);
    Halvorne::File::Close(file);
    std::string locale;
    // The length must be exactly 4: "enUS" is accepted, while "enUS" followed by a line break is 5
    // bytes and gives an empty text.
    if (read && length == 4)
    {
        locale.assign(content, length);
    }
    std::free(content);
    return locale;
}

// Asks the sources in a fixed order and returns the first non-empty answer: the option, the
// Launcher.db files, the setup archive, the default setting, the installed game and last the
// stored preference. It takes no lock itself, and it may open the setup archive, which then stays
// open for later calls.
std::string Locator::DetectLocale()
{
    if (!m_options.locale.empty())
    {
        return m_options.locale;
    }
    std::string found;
    // Without a game path there is no game folder: a bare "Launcher.db" would be read
    // from wherever the process happens to run.
    if (GetSettingsData().gameMapUsed && !m_options.gamepath.empty())
    {
        found = ReadLocaleFromDb(CheckedJoin(m_options.gamepath, kLauncherDbName, kJoinBytes));
        if (!found.empty())
        {
            return found;
        }
    }
    found = ReadLocaleFromDb(GetLauncherDbPath());
    if (!found.empty())
    {
        return found;
    }
    const ArchiveHandle archive = OpenSetupArchive();
    std::string content;
    if (archive != 0 && Archives().LoadFile(archive, kLauncherDbName, content))
    {
        // The text is cut at its first zero byte, so "enUS" padded with zeros still reads as
        // "enUS". Unlike for the files on disk, the length need not be 4.
        found.assign(content.c_str(), strnlen(content.c_str(), content.size()));
        if (!found.empty())
        {
            return found;
        }
    }
    found = GetSettingsData().DefaultLocale;
    if (!found.empty())
    {
        return found;
    }
    const std::string installFolder = !m_options.gamepath.empty() ? m_options.gamepath : GetBaseFolder();
    if (Settings::Instance()->DetectInstalledLocale(installFolder, found) && !found.empty())
    {
        return found;
    }
    // A locale-specific uid is built here from m_locale as it stands, before this detection has a
    // result. SetLocale drops that cached uid once a different locale is set.
    const std::string uid = GetUid();
    const std::string application = uid.empty() ? std::string("Ostrel") : "Ostrel\\" + uid;
    std::string preference;
    if (Platform::GetPreference(application, "Locale", preference) && preference.size() == 4)
    {
        return preference;
    }
    return {};
}

// The caller must hold m_mutex. A separate flag marks the cache as filled, so an empty uid is
// remembered too. With a locale-specific uid, "Abc" and "enUS" become "abc_enus".
std::string Locator::UidLocked()
{
    if (!m_uidCached)
    {
        std::string uid = Settings::Instance()->GetProductUid();
        if (Settings::Instance()->HasLocaleSpecificUid())
        {
            uid += "_" + m_locale;
        }
        m_uid = LowerAscii(uid);
        m_uidCached = true;
    }
    return m_uid;
}

std::string Locator::GetUid()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return UidLocked();
}

std::string Locator::GetLocale()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_locale;
}

void Locator::SetLocale(const std::string& locale)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only a real change drops the caches. The uid may contain the locale and is rebuilt on the
    // next request, as is the patch base; the region and the detected locale stay.
    if (locale != m_locale)
    {
        m_locale = locale;
        m_patchUrlBase.clear();
        m_uid.clear();
        m_uidCached = false;
    }
}

std::string Locator::GetDetectedLocale()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_detectedLocale;
}

std::string Locator::ComputeInitialRegion() const
{
    // Each source is taken only when it holds a usable region; otherwise the next one is
    // asked, and in the end the geo-IP lookup (GetRegion).
    if (IsUsableRegion(m_options.region))
    {
        return m_options.region;
    }
    const std::string& defaultRegion = GetSettingsData().DefaultRegion;
    if (IsUsableRegion(defaultRegion))
    {
        return defaultRegion;
    }
    // The language decides only when a locale option and a process path were both given and cmdver
    // is below 1; with cmdver 1 this source is skipped.
    if (!m_options.locale.empty() && m_processPathGiven && m_options.cmdver < 1)
    {
        const std::string languageRegion = GetLanguageDefaultRegion(m_options.locale.c_str());
        if (IsUsableRegion(languageRegion))
        {
            return languageRegion;
        }
    }
    return {};
}

std::string Locator::GetInitialRegion()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_initialRegion;
}

// Must be called without holding m_mutex: the mutex is recursive, so a caller's lock would stay
// held during the lookup in spite of the inner scope.
std::string Locator::GetRegion()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!m_region.empty())
        {
            return m_region;
        }
    }
    // The lookup may wait on the network: the GUI thread must not wait for it on the lock.
    std::string region = Analytics().GetGeoIpInfo().first;
    if (!IsUsableRegion(region))
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
            << "The geo-IP lookup gave no usable region; using US";
        region = "US";
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Two threads may both have done the lookup. The first to get here stores its region and the
    // other returns that one, so all callers see the same value.
    if (m_region.empty())
    {
        m_region = region;
    }
    return m_region;
}

// An option wins over the built base and is used as given. The slash is added here, so path should
// come without a leading one.
std::string Locator::GetPatchUrl(const std::string& path)
{
    std::string base;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        base = !m_patchUrlOption.empty() ? m_patchUrlOption : m_patchUrlBase;
    }
    if (base.empty())
    {
        // Built outside the lock because GetRegion may do the lookup. The region is put in lower
        // case as the first part of the host name, so "EU" becomes "eu".
        base = "http://" + LowerAscii(GetRegion()) + "." + kPatchServiceHost + ":" + std::to_string(kPatchServicePort);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_patchUrlBase = base;
    }
    return base + "/" + path;
}
} // namespace Bootstrapper
