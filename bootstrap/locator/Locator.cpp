/*
 * Works out where the bootstrapper's files lie and which locale and region it starts with.
 * Construct runs once and its order matters: the bundle and process paths give the base folder,
 * from which the install base is sought, and the Agent and Setup folders are then derived from
 * that base unless options name them. Paths inside the Setup folder, the Agent archive path and
 * the setup app's build are worked out on first request and cached under m_mutex. Since Construct
 * and the destructor both use Archives, the archive access has to be installed before a Locator is
 * built.
 */
#include "bootstrap/locator/Locator.h"

#include "bootstrap/entry/CrashReporterHookup.h"
#include "bootstrap/locator/LocatorText.h"
#include "bootstrap/neighbours/GuiInterface.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"
#include "bootstrap/versions/VersionedFolderScan.h"

#include "core/file/AppPaths.h"
#include "core/file/FileApi.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/text/PathText.h"

#include <algorithm>
#include <strings.h>

namespace Bootstrapper
{
namespace
{
constexpr unsigned kPathBytes = 1024;
constexpr unsigned kJoinBytes = 1025;
constexpr unsigned kLongPathBytes = 2048;

std::string PosixSeparators(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The folder part (through the last separator) and the name part; false when path does
// not fit buffers of size bytes.
bool Split(const std::string& path, unsigned size, std::string& folder, std::string& name)
{
    // The size includes the terminator: with 1024 a path of 1023 bytes is split and one of 1024 is
    // refused, leaving folder and name untouched.
    if (path.size() >= size)
    {
        return false;
    }
    std::vector<char> folderBuffer(size);
    std::vector<char> nameBuffer(size);
    Halvorne::File::SplitPath(path.c_str(), folderBuffer.data(), static_cast<int>(size), nameBuffer.data(), size);
    folder = folderBuffer.data();
    name = nameBuffer.data();
    return true;
}

// The last occurrence of segment in text, ignoring case.
std::size_t FindLastNoCase(const std::string& text, const char* segment)
{
    const std::size_t length = std::char_traits<char>::length(segment);
    if (text.size() < length)
    {
        return std::string::npos;
    }
    // Starts one past the last possible position because the test decrements first. For "abcabc"
    // and "abc" it starts at 4, compares at 3 and returns 3.
    for (std::size_t at = text.size() - length + 1; at-- > 0;)
    {
        if (strncasecmp(text.c_str() + at, segment, length) == 0)
        {
            return at;
        }
    }
    return std::string::npos;
}
} // namespace

// The empty bundle path makes Construct ask the platform for it.
Locator::Locator() : Locator(InstallerCommandLine::GetValues(), "")
{
}

Locator::Locator(const InstallerCommandLine::Values& options, const std::string& bundlePath) : m_options(options)
{
    Construct(bundlePath);
}

Locator::~Locator()
{
    // Both archives are closed through Archives(), so the access that opened them must still be
    // the installed one.
    CloseDiscSetupArchive(m_discSetupArchive);
    if (m_setupArchive != 0)
    {
        Archives().CloseArchive(m_setupArchive);
        m_setupArchive = 0;
    }
}

void Locator::Construct(const std::string& givenBundlePath)
{
    std::string raw = givenBundlePath;
    if (raw.empty())
    {
        char buffer[kPathBytes] = {};
        if (Halvorne::Process::GetBundlePath(buffer, sizeof buffer))
        {
            raw = buffer;
        }
    }
    m_bundlePath = PosixSeparators(raw);
    if (Split(raw, kPathBytes, m_ownFolder, m_ownName))
    {
        // Trims trailing blanks and backslashes only; a trailing '/' stays.
        while (!m_ownFolder.empty() &&
               (m_ownFolder.back() == ' ' || m_ownFolder.back() == '\t' || m_ownFolder.back() == '\\'))
        {
            m_ownFolder.pop_back();
        }
    }

    m_codrelPath = m_options.codrelpath;
    m_mediaFolder = m_options.mediadir;
    m_patchUrlOption = m_options.patchurl;
    if (!m_options.processpath.empty())
    {
        if (Split(m_options.processpath, kLongPathBytes, m_processFolder, m_processName))
        {
            // Set only after a successful split, so a path that is too long leaves GetBaseFolder
            // on the program's own folder.
            m_processPath = m_options.processpath;
            m_processPathGiven = true;
        }
        else
        {
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
                << "The process path is too long and is not used: " << m_options.processpath.size() << " bytes";
        }
    }

    // The wynddir option wins, then an install base found from the base folder, then the platform
    // folder under the shared user data. FindInstallBase writes its result only on success, so the
    // base is still empty when the last choice is tried.
    m_installBase = m_options.wynddir;
    if (m_installBase.empty())
    {
        m_localInstallBase = FindInstallBase(m_installBase);
        if (!m_localInstallBase)
        {
            char shared[Halvorne::Process::kFolderBufferSize] = {};
            if (Halvorne::Process::GetSharedUserDataFolder(shared, sizeof shared))
            {
                m_installBase = CheckedJoin(shared, kPlatformFolderName, kPathBytes);
            }
        }
    }
    m_agentFolder = !m_options.agentdir.empty() ? m_options.agentdir : CheckedJoin(m_installBase, "Agent", kJoinBytes);
    m_setupFolder = !m_options.setupdir.empty() ? m_options.setupdir : CheckedJoin(m_installBase, "Setup", kJoinBytes);

    (void)InstallCrashReporter(m_agentFolder, kBootstrapperBuild);

    const std::string agentApp = std::string("Agent.") + Platform::GetAppExtension();
    m_agentAppPath = CheckedJoin(m_agentFolder, agentApp.c_str(), kJoinBytes);

    Archives().DisableRepair(true);

    const std::string detected = DetectLocale();
    if (!detected.empty())
    {
        // A detected "enUS" passes the first test, and a code translated to another language
        // passes the second. An unknown "xx" comes back as "enUS", fails both, and
        // m_detectedLocale is not set.
        const std::string code = GetLanguageCode(detected.c_str());
        // The string table answers enUS for a code it does not know: that is no detection.
        if (code == detected || code != "enUS")
        {
            m_detectedLocale = code;
        }
    }
    m_initialRegion = ComputeInitialRegion();
    m_region = m_initialRegion;
}

const std::string& Locator::GetBaseFolder() const
{
    return m_processPathGiven ? m_processFolder : m_ownFolder;
}

bool Locator::FindInstallBase(std::string& out) const
{
    if (GetBaseFolder().size() >= kLongPathBytes)
    {
        return false;
    }
    std::string text = PosixSeparators(GetBaseFolder());
    // The last occurrence is taken, so with nested folders the innermost one counts. It is
    // accepted only when the marker lies beside it, in the folder that holds the segment;
    // otherwise a folder of that name is looked for below.
    const std::size_t at = FindLastNoCase(text, kInstallBaseSegment);
    if (at != std::string::npos)
    {
        text.erase(at + std::char_traits<char>::length(kInstallBaseSegment));
        const std::string marker = text.substr(0, at) + "/" + kInstallBaseMarker;
        if (Halvorne::File::GetPathKind(marker.c_str()) == 1)
        {
            out = text;
            return true;
        }
    }
    text = CheckedJoin(text, kInstallBaseSegment, kLongPathBytes);
    if (!text.empty() && Halvorne::File::GetPathKind(text.c_str()) == 2)
    {
        out = text;
        return true;
    }
    return false;
}

std::string Locator::GetSetupProductPath()
{
    // The mutex is recursive because GetSetupAppPath and GetSetupArchivePath call this while
    // holding it. An empty cache means not worked out yet, so an empty result is tried again next
    // time, while a path once found stays even if the settings behind the uid change.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_setupProductPath.empty())
    {
        const std::string uid = GetSettingsData().gameMapUsed ? kSuperstrapperUid : Settings::Instance()->GetProductUid();
        m_setupProductPath = CheckedJoin(m_setupFolder, LowerAscii(uid).c_str(), kJoinBytes);
    }
    return m_setupProductPath;
}

std::string Locator::GetSetupAppPath()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_setupAppPath.empty())
    {
        m_setupAppPath = CheckedJoin(GetSetupProductPath(), Settings::Instance()->GetSetupAppName().c_str(), kJoinBytes);
    }
    return m_setupAppPath;
}

std::string Locator::GetSetupArchivePath()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_setupArchiveFile.empty())
    {
        m_setupArchiveFile = CheckedJoin(GetSetupProductPath(), kSetupArchiveName, kJoinBytes);
    }
    return m_setupArchiveFile;
}

std::string Locator::GetAgentArchivePath()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_agentArchivePath.empty())
    {
        m_agentArchivePath = CheckedJoin(m_agentFolder, kSetupArchiveName, kJoinBytes);
    }
    return m_agentArchivePath;
}

std::string Locator::GetLauncherDbPath() const
{
    // Joined anew on each call, so there is no cache to lock.
    return CheckedJoin(GetBaseFolder(), kLauncherDbName, kJoinBytes);
}

std::vector<PermissionCheckPath> Locator::GetPermissionCheckPaths() const
{
    std::vector<PermissionCheckPath> paths{{m_installBase, -1}};
    char shared[Halvorne::Process::kFolderBufferSize] = {};
    if (Halvorne::Process::GetSharedUserDataFolder(shared, sizeof shared))
    {
        const std::string maker = CheckedJoin(shared, "Halvorne", kJoinBytes);
        if (!maker.empty())
        {
            // Added only when the shared folder is known and the join gave a path, so the list has
            // one or two entries.
            paths.push_back({maker, 2});
        }
    }
    return paths;
}

int Locator::GetSetupAppBuild()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_setupAppBuild < 0)
    {
        unsigned version[4] = {};
        const std::string path = GetSetupAppPath();
        const bool read = !path.empty() && Platform::GetBundleFileVersion(path.c_str(), version);
        // The fourth number is the build: 1.2.3.4567 gives 4567. An unreadable version, or one too
        // large for an int, gives 0, which is cached too, so an app that appears later is not
        // noticed.
        m_setupAppBuild = read && version[3] <= 0x7FFFFFFFu ? static_cast<int>(version[3]) : 0;
    }
    return m_setupAppBuild;
}

// Gives -1 when there is no Agent app at the path, 0 when there is one but the scan finds no
// version, and otherwise the number found. Nothing is cached, so an Agent installed meanwhile
// shows up on the next call.
int Locator::GetInstalledAgentVersion(int kind) const
{
    if (m_agentAppPath.empty() || Halvorne::File::GetPathKind(m_agentAppPath.c_str()) == 0)
    {
        return -1;
    }
    VersionedFolderScan scan(kind);
    scan.Scan(m_agentAppPath.c_str());
    return scan.Found() ? scan.GetNumber() : 0;
}

std::string Locator::GetClientProductCode() const
{
    return GetSettingsData().ClientProductCode;
}

std::string Locator::GetEmbeddedData()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The copy is made under the lock, so a later SetEmbeddedData does not alter what the caller
    // holds.
    return m_embeddedData;
}

void Locator::SetEmbeddedData(const std::string& data)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_embeddedData = data;
}
} // namespace Bootstrapper
