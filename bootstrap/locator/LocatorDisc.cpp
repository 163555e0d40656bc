// The Locator's disc-install answers and the setup archive.
#include "bootstrap/locator/Locator.h"

#include "bootstrap/locator/LocatorText.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/platform/RegexPattern.h"

#include "core/file/FileApi.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/text/PathText.h"

#include <cstdlib>
#include <strings.h>

namespace Bootstrapper
{
namespace
{
// The size counts the terminating zero, so a joined path can have at most 1024 characters; a
// longer one comes back from CheckedJoin as an empty text.
constexpr unsigned kJoinBytes = 1025;
constexpr unsigned kNameBytes = 1025;

// An empty path counts as no file, so callers can pass a CheckedJoin result straight in: a join
// that did not fit reads the same as an archive that is not there.
bool IsFile(const std::string& path)
{
    return !path.empty() && Halvorne::File::GetPathKind(path.c_str()) == 1;
}

// The second group of the first "expansion = value" or "majorinstallver = value" line.
std::string MatchMajorInstallVersion(const char* text, std::size_t length)
{
    // Group 1 is the key and group 2 the value, so "expansion = 3" leaves "expansion" in groups[0]
    // and "3" in groups[1]. The text is matched by its length and needs no terminating zero.
    RegexPattern pattern("(expansion|majorinstallver)\\s*=\\s*(.*)", true);
    std::string groups[2];
    bool present[2] = {};
    return pattern.Match(std::string_view(text, length), groups, present, 2) && present[1] ? groups[1]
                                                                                          : std::string();
}
} // namespace

// The encrypted name is tried first, so it wins when both archives lie in the folder. path is
// cleared before folder is read, so the two must not be the same string. kind is written on every
// return, also when nothing is found.
bool Locator::FindCodrelArchive(std::string& path, const std::string& folder, int& kind)
{
    path.clear();
    const std::string encrypted = CheckedJoin(folder, kEncryptedDiscArchiveName, kJoinBytes);
    if (IsFile(encrypted))
    {
        path = encrypted;
        kind = DISC_ENCRYPTED;
        return true;
    }
    const std::string plain = CheckedJoin(folder, kDiscArchiveName, kJoinBytes);
    if (IsFile(plain))
    {
        path = plain;
        kind = DISC_PLAIN;
        return true;
    }
    kind = DISC_NONE;
    return false;
}

// Works the answers out once, from the first source that applies: the disc marker in the media
// folder, then a Codrel path already set, then a search of the media folder. The last step stores
// the path it finds in m_codrelPath, or leaves that empty and the kind at DISC_NONE.
void Locator::LoadDiscInstallInfo()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_discInfoLoaded)
    {
        return;
    }
    m_discKind = DISC_PLAIN;
    m_webInstall = true;
    if (m_mediaFolder.empty())
    {
        m_mediaFolder = GetBaseFolder();
    }
    // With the marker present no archive is looked for: the kind stays DISC_PLAIN and m_codrelPath
    // keeps what it had.
    if (IsFile(CheckedJoin(m_mediaFolder, kDiscMarkerName, kJoinBytes)))
    {
        m_webInstall = false;
        m_discIdFound = true;
    }
    else if (!m_codrelPath.empty())
    {
        // A path that was set but is no file does not fall through to the search: the run stays a
        // web install with kind DISC_PLAIN.
        if (IsFile(m_codrelPath))
        {
            m_webInstall = false;
            const char* name = Halvorne::File::GetFileNamePart(m_codrelPath.c_str());
            // The kind comes from the file name alone, ignoring case, so "installer codrel 1.vnqe"
            // counts as encrypted and any other name as plain.
            m_discKind = strcasecmp(name, kEncryptedDiscArchiveName) == 0 ? DISC_ENCRYPTED : DISC_PLAIN;
        }
    }
    else if (FindCodrelArchive(m_codrelPath, m_mediaFolder, m_discKind))
    {
        m_webInstall = false;
    }
    m_discInfoLoaded = true;
}

int Locator::GetDiscKind()
{
    LoadDiscInstallInfo();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_discKind;
}

bool Locator::IsWebInstall()
{
    LoadDiscInstallInfo();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_webInstall;
}

bool Locator::HasDiscId()
{
    LoadDiscInstallInfo();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_discIdFound;
}

// A path already set is returned without checking that the file exists; only an empty one leads to
// the search. The nested call locks the mutex again, which works because it is recursive.
std::string Locator::GetCodrelArchivePath()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return !m_codrelPath.empty() ? m_codrelPath : DetectCodrelArchive();
}

// Prefers m_codrelPath when it is a file, else searches the base folder, not the media folder.
// Only a hit is cached: after a miss m_codrelArchive is still empty, so the next call looks again.
// The kind found here is dropped and m_discKind stays untouched.
std::string Locator::DetectCodrelArchive()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_codrelArchive.empty())
    {
        if (IsFile(m_codrelPath))
        {
            m_codrelArchive = m_codrelPath;
        }
        else
        {
            int kind = DISC_NONE;
            (void)FindCodrelArchive(m_codrelArchive, GetBaseFolder(), kind);
        }
    }
    return m_codrelArchive;
}

std::string Locator::GetMediaFolder()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_mediaFolder;
}

std::string Locator::GetMajorInstallVersion()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // An empty media folder ends the call here, so the answer depends on that folder having been
    // set, which LoadDiscInstallInfo does when it is empty. An empty result is not remembered, so
    // the file is read again next time.
    if (!m_majorInstallVersion.empty() || m_mediaFolder.empty())
    {
        return m_majorInstallVersion;
    }
    const std::string path = CheckedJoin(m_mediaFolder, kSetupDbName, kJoinBytes);
    Halvorne::File::File* file = nullptr;
    if (path.empty() || !Halvorne::File::Open(path.c_str(), Halvorne::File::OPEN_READ, &file))
    {
        return {};
    }
    char* text = nullptr;
    Halvorne::u32 length = 0;
    const bool read = Halvorne::File::ReadWholeFile(file, &text, &length);
    Halvorne::File::Close(file);
    if (read)
    {
        m_majorInstallVersion = MatchMajorInstallVersion(text, length);
    }
    // Reached after a failed read too; text starts as null, and free accepts null.
    std::free(text);
    return m_majorInstallVersion;
}

// Success needs both a true result and a handle other than 0. On failure out is reset to 0 and
// openedPath keeps its old value, so a path is recorded only for an archive that did open.
bool Locator::OpenArchiveAt(ArchiveHandle& out, const std::string& path, std::string& openedPath)
{
    if (path.empty() || !Archives().OpenArchive(path.c_str(), kSetupArchivePriority, kSetupArchiveFlags, &out) ||
        out == 0)
    {
        out = 0;
        return false;
    }
    openedPath = path;
    return true;
}

// Tries the archive beside path, then in the resources of the bundle at path; the first that opens
// becomes m_setupArchive. For "/a/Tool.app" the first candidate is "/a/SetupOSX.vnq".
ArchiveHandle Locator::OpenSetupArchiveFile(const std::string& path)
{
    std::string folder;
    // A path too long for the buffers skips the split; folder then stays empty, and so does the
    // first candidate, which OpenArchiveAt refuses.
    if (path.size() < kNameBytes)
    {
        char folderBuffer[kNameBytes] = {};
        char name[kNameBytes] = {};
        Halvorne::File::SplitPath(path.c_str(), folderBuffer, sizeof folderBuffer, name, sizeof name);
        folder = folderBuffer;
    }
    const std::string candidates[] = {
        folder.empty() ? std::string() : CheckedJoin(folder, kSetupArchiveName, kJoinBytes),
        Platform::GetBundleResourcePath(path, kSetupArchiveName),
    };
    for (const std::string& candidate : candidates)
    {
        if (OpenArchiveAt(m_setupArchive, candidate, m_setupArchivePath))
        {
            return m_setupArchive;
        }
    }
    return 0;
}

ArchiveHandle Locator::OpenSetupArchive()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The handle is reused only together with its path. A handle without one is closed below
    // before a new search could overwrite and lose it.
    if (!m_setupArchivePath.empty() && m_setupArchive != 0)
    {
        return m_setupArchive;
    }
    if (m_setupArchive != 0)
    {
        Archives().CloseArchive(m_setupArchive);
        m_setupArchive = 0;
    }
    // The setup archive found inside the disc archive is kept open with what it reads
    // through, and handed out again on every later call.
    if (m_discSetupArchive.inner != 0)
    {
        return m_discSetupArchive.inner;
    }
    ArchiveHandle handle = 0;
    if (m_processPathGiven)
    {
        handle = OpenSetupArchiveFile(m_processPath);
        // The disc archive is asked only when nothing opened for the starting program, and only
        // under its plain name. m_setupArchive and its path stay empty in that case, which is why
        // GetOpenedSetupArchivePath reports nothing for it.
        if (handle == 0)
        {
            const std::string disc = CheckedJoin(m_processFolder, kDiscArchiveName, kJoinBytes);
            if (!disc.empty() && OpenSetupVNQFromInstallerCodrel(disc, m_discSetupArchive))
            {
                WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
                    << "Setup archive (" << kSetupArchiveName << ") opened from within " << disc;
                return m_discSetupArchive.inner;
            }
        }
    }
    if (handle == 0)
    {
        handle = OpenSetupArchiveFile(m_bundlePath);
        if (handle == 0)
        {
            return 0;
        }
    }
    if (!m_setupArchivePath.empty())
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
            << "Setup archive (" << kSetupArchiveName << ") opened at " << m_setupArchivePath;
    }
    return handle;
}

std::string Locator::GetOpenedSetupArchivePath()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_setupArchive != 0 ? m_setupArchivePath : std::string();
}

bool Locator::HasSetupArchive()
{
    const ArchiveHandle archive = OpenSetupArchive();
    if (archive == 0)
    {
        return false;
    }
    std::unique_ptr<ArchiveEnumerator> enumerator =
        Archives().OpenEnumerator(archive, kPlatformFolderName, kSetupCheckEnumerateFlags);
    if (!enumerator)
    {
        return false;
    }
    int result = ENUMERATE_DONE;
    // One entry is enough to decide, so the loop repeats only while the enumerator asks for a
    // retry. An empty folder ends with ENUMERATE_DONE and gives false.
    do
    {
        char name[kNameBytes] = {};
        result = enumerator->Next(name, sizeof name);
    } while (result == ENUMERATE_RETRY);
    return result == ENUMERATE_FILE || result == ENUMERATE_FOLDER;
}
} // namespace Bootstrapper
