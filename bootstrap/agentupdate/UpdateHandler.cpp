#include "bootstrap/agentupdate/UpdateHandler.h"

#include "bootstrap/agentupdate/PackageAccess.h"
#include "bootstrap/entry/CrashReporterHookup.h"
#include "bootstrap/extractor/Extractor.h"
#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/platform/ProxyFailureLog.h"
#include "bootstrap/versionquery/AgentVersionQuery.h"

#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "streaming/api/Streaming.h"
#include "streaming/storage/StorageService.h"

#include <algorithm>
#include <atomic>

namespace Bootstrapper
{
namespace
{
wynd::log::Source& UpdateSource()
{
    static wynd::log::Source source("UpdateHandler", 1);
    return source;
}

// The first code outside the Agent's zone, the second inside it.
[[noreturn]] void ThrowForZone(int zone, int otherCode, int agentCode)
{
    throw BootstrapperException(zone == ZONE_INSTALLAGENT ? agentCode : otherCode);
}

// A download that failed as the content servers went silent says so in the log, and
// one that failed at the user's proxy names the proxy.
void LogIfServersSilent()
{
    Platform::LogProxyFailure(UpdateSource());
    if (Halvorne::Streaming::IsStreamingSilent())
    {
        WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR)
            << "The content servers sent nothing for " << kPackageSilenceMs / 1000 << " s; giving up";
    }
}

// The disk the package goes to is full (the last error of the failed open or fetch): the
// user is told so, not sent to look at the network.
void ThrowIfDiskFull(const std::string& packagePath)
{
    if (Halvorne::Debug::GetLastError() != Halvorne::Storage::kWriteErrorDiskFull)
    {
        return;
    }
    WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR) << "Not enough disk space for package: " << packagePath;
    Analytics().ReportError(2, 12, packagePath);
    throw BootstrapperException(12);
}

// Ends an attempt whichever way it leaves: the package closed, streaming stopped, the
// package file removed. While it lasts the user's quit stops streaming's downloads
// (the one under way within about a second), so a quit never waits for their retries,
// and so does silence of the content servers for kPackageSilenceMs.
class AttemptGuard
{
public:
    AttemptGuard(std::string packagePath, const std::atomic<bool>& quit) : m_packagePath(std::move(packagePath))
    {
        Halvorne::Streaming::SetStreamingStopFlag(&quit);
        Halvorne::Streaming::SetStreamingSilenceLimit(kPackageSilenceMs);
    }
    ~AttemptGuard()
    {
        package.reset();
        // Still under the stop flag: the queue's worker may be in a download.
        Halvorne::Streaming::ShutdownStreaming();
        Halvorne::Streaming::SetStreamingStopFlag(nullptr);
        Halvorne::Streaming::SetStreamingSilenceLimit(0);
        (void)Halvorne::File::Delete(m_packagePath.c_str());
    }
    AttemptGuard(const AttemptGuard&) = delete;
    AttemptGuard& operator=(const AttemptGuard&) = delete;

    std::unique_ptr<PackageFile> package;

private:
    std::string m_packagePath;
};
} // namespace

UpdateHandler::UpdateHandler(GuiInterface* gui, std::shared_ptr<Locator> locator)
    : m_gui(gui), m_locator(std::move(locator))
{
}

UpdateHandler::~UpdateHandler()
{
    Halvorne::Streaming::ShutdownStreaming();
}

void UpdateHandler::QueryVersions(const std::string& setupManifest, std::int32_t setupBuild)
{
    if (m_queried)
    {
        return;
    }
    m_setupBuild = setupBuild;
    m_setupManifest = setupManifest;
    if (setupBuild == 0)
    {
        AgentVersionQuery query(m_locator->GetPatchUrl("patch"));
        if (!QueryAgentVersion(query, m_agentManifest, m_agentVersion))
        {
            return; // the user quit: not queried, and no error
        }
    }
    m_queried = true;
}

bool UpdateHandler::AgentMissing()
{
    unsigned version[4] = {};
    if (!Platform::GetBundleFileVersion(m_locator->GetAgentAppPath().c_str(), version))
    {
        return true;
    }
    return m_locator->GetInstalledAgentVersion(-1) == 0;
}

bool UpdateHandler::AgentOutdated()
{
    QueryVersions("", 0);
    if (!m_queried)
    {
        return false; // the user quit: nothing to compare with
    }
    const int installed = m_locator->GetInstalledAgentVersion(1);
    WYND_LOG(UpdateSource(), wynd::log::LEVEL_DEBUG)
        << "Installed Agent is version " << installed << ", remote Agent is version " << m_agentVersion;
    return installed < m_agentVersion;
}

bool UpdateHandler::InstallAgent(bool verify)
{
    Analytics().ReportInstall("install-agent", "install/agent", m_locator->GetInstalledAgentVersion(1),
                              m_locator->GetInstalledAgentVersion(2));
    const std::string& agentFolder = m_locator->GetAgentFolder();
    if (!DownloadAndExtractArchive(m_agentManifest, agentFolder, m_locator->GetAgentArchivePath(), agentFolder,
                                   ZONE_INSTALLAGENT, verify))
    {
        return false;
    }
    (void)InstallCrashReporter(agentFolder, Locator::GetBuildNumber());
    return true;
}

std::int32_t UpdateHandler::GetCurrentBuild() const
{
    return Locator::GetBuildNumber();
}

std::int32_t UpdateHandler::GetInstalledSetupBuild()
{
    return m_locator->GetSetupAppBuild();
}

bool UpdateHandler::IsNewerSetupKnown()
{
    return std::max(GetInstalledSetupBuild(), m_setupBuild) > GetCurrentBuild();
}

bool UpdateHandler::IsSetupUpdateAvailable()
{
    QueryVersions("", 0);
    return std::max(GetInstalledSetupBuild(), GetCurrentBuild()) < m_setupBuild;
}

bool UpdateHandler::DownloadSetupArchive()
{
    // A copy: the attempt's QueryVersions may still store a new setup manifest.
    const std::string manifest = m_setupManifest;
    const std::string packagePath = m_locator->GetSetupArchivePath();
    const std::string destination = m_locator->GetSetupProductPath();
    if (packagePath.empty() || destination.empty())
    {
        // The setup product folder does not fit a path: nothing may be placed or extracted.
        WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR)
            << "Failed to open file or preallocate space for package: " << packagePath;
        ThrowForZone(ZONE_REPLACESETUP, 71, 78);
    }
    return DownloadAndExtractArchive(manifest, m_locator->GetInstallBase(), packagePath, destination,
                                     ZONE_REPLACESETUP, false);
}

bool UpdateHandler::RunAttempt(const std::string& manifest, const std::string& workingFolder,
                               const std::string& packagePath, const std::string& destination, int zone,
                               bool verify, int attempt, bool& ok)
{
    const GuiFlags& flags = m_gui->Flags();
    AttemptGuard guard(packagePath, flags.quit);
    QueryVersions("", 0);
    if (flags.quit.load())
    {
        return false;
    }
    WYND_LOG(UpdateSource(), wynd::log::LEVEL_DEBUG)
        << "Downloading and extracting archive. mfil=" << manifest << " path=" << workingFolder;
    Extractor::CreateParentDirectory(packagePath);
    if (!Halvorne::Streaming::InitializeStreaming(manifest.c_str(), workingFolder.c_str(), nullptr, nullptr))
    {
        if (flags.quit.load())
        {
            return false; // the quit stopped the manifest's download
        }
        LogIfServersSilent();
        WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR) << "Failed to initialize streaming from manifest: " << manifest;
        ThrowForZone(zone, 70, 82);
    }
    Halvorne::Debug::SetLastError(0);
    guard.package = Packages().OpenPackage(packagePath);
    if (!guard.package)
    {
        if (flags.quit.load())
        {
            return false;
        }
        ThrowIfDiskFull(packagePath);
        WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR)
            << "Failed to open file or preallocate space for package: " << packagePath;
        ThrowForZone(zone, 71, 78);
    }
    PackageFile& package = *guard.package;
    const std::uint64_t total = package.GetSize();
    std::uint64_t chunk = static_cast<std::uint64_t>(std::max(1, Halvorne::Streaming::GetStreamingChunkSize()));
    std::uint64_t offset = 0;
    while (offset != total && !flags.quit.load())
    {
        const std::uint64_t length = total - offset <= chunk ? total - offset : chunk;
        chunk = length;
        Halvorne::Debug::SetLastError(0);
        if (!package.EnsureRangeLocal(offset, length))
        {
            if (flags.quit.load())
            {
                return false; // the quit stopped the range's download
            }
            ThrowIfDiskFull(packagePath);
            LogIfServersSilent();
            WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR) << "Failed to download archive from mfil: " << manifest;
            ThrowForZone(zone, 72, 79);
        }
        offset += length;
        m_gui->SetProgressZone(m_gui->GetProgressZone(),
                               static_cast<float>(static_cast<double>(offset) / static_cast<double>(total)));
    }
    if (offset != total)
    {
        return false; // the user quit
    }
    WYND_LOG(UpdateSource(), wynd::log::LEVEL_INFO) << "Extracting from archive: " << packagePath;
    m_gui->SetProgressZone(zone, 0.0f);
    const ArchiveOpenResult opened = package.OpenAuthenticatedArchive();
    if (opened.failure != ARCHIVEOPEN_OK)
    {
        const std::string name = package.GetName();
        if (opened.failure == ARCHIVEOPEN_SIGNATURE)
        {
            // Told apart from a file that is no archive at all: this one was tampered
            // with or signed with another key.
            WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR)
                << "Package signature check failed. file=" << name << " result=" << opened.signatureResult
                << (opened.errorCode != 0 ? " error=" + std::to_string(opened.errorCode) : std::string());
        }
        WYND_LOG(UpdateSource(), wynd::log::LEVEL_ERROR) << "Failed to open file as archive. file=" << name;
        Analytics().ReportErrorString(2, "Open Archive Failure", name);
        ThrowForZone(zone, 73, 80);
    }
    if (package.ExtractAll(destination) == 0)
    {
        ThrowForZone(zone, 76, 81);
    }
    ok = true;
    if (verify)
    {
        ok = package.VerifyAll(destination);
        if (!ok)
        {
            WYND_LOG(UpdateSource(), wynd::log::LEVEL_WARNING)
                << "Agent verification failed. Retrying Agent download/extract. retryCount=" << attempt + 1;
        }
    }
    m_gui->SetProgressZone(zone, 1.0f);
    return true;
}

bool UpdateHandler::DownloadAndExtractArchive(const std::string& manifest, const std::string& workingFolder,
                                              const std::string& packagePath, const std::string& destination,
                                              int zone, bool verify)
{
    for (int attempt = 0; attempt < kAgentInstallAttempts; ++attempt)
    {
        if (m_gui->Flags().quit.load())
        {
            return false;
        }
        bool ok = false;
        if (!RunAttempt(manifest, workingFolder, packagePath, destination, zone, verify, attempt, ok))
        {
            return false;
        }
        if (ok)
        {
            return true;
        }
    }
    WYND_LOG(UpdateSource(), wynd::log::LEVEL_WARNING)
        << "Agent verification failed. Could not verify that the Agent download/extraction was successful.";
    // An Agent that never verified is not started: the run ends with the install failure.
    ThrowForZone(zone, 76, 81);
}
} // namespace Bootstrapper
