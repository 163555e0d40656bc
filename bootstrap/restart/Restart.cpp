// The relaunch of the program: the handler of STATE_TRIGGER_RESTART builds the new
// process's command line from this process's own (plus the options a relaunched run is
// recognised by) and starts it, elevated when that is the reason; then the run ends.

#include "bootstrap/statemachine/Bootstrap.h"

#include "bootstrap/agentmanager/ArgumentListLog.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/settings/Settings.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/process/ProcessLaunch.h"

#include <sstream>

namespace Bootstrapper
{
namespace
{
// How long the run that relaunched itself elevated waits for the new run's share of the lock.
constexpr unsigned kLockHandOverMs = 15000;
constexpr unsigned kLockHandOverStepMs = 20;
} // namespace

std::unique_ptr<InstallerCommandLine> Bootstrap::BuildRestartCommandLine(RestartReason reason, std::string& path,
                                                                        bool& elevate)
{
    auto copy = std::make_unique<InstallerCommandLine>(InstallerCommandLine::Instance());
    copy->SetArgument(copy->cmdver, 1);
    if (!m_locator->IsWebInstall())
    {
        const std::string codrel = m_locator->GetCodrelArchivePath();
        if (!codrel.empty())
        {
            copy->SetArgument(copy->codrelpath, codrel);
        }
        const std::string media = m_locator->GetMediaFolder();
        if (!media.empty())
        {
            copy->SetArgument(copy->mediadir, media);
        }
    }
    if (!m_sessionHash.empty())
    {
        copy->SetArgument(copy->session, m_sessionHash);
    }
    if (!m_embeddedData.empty())
    {
        copy->SetArgument(copy->metadata, m_embeddedData);
    }
    copy->SetArgument(copy->mode, std::string(m_setup ? "setup" : "launcher"));
    const std::string locale = m_locator->GetLocale();
    if (!locale.empty())
    {
        copy->SetArgument(copy->locale, locale);
    }
    const std::string region = m_locator->GetInitialRegion();
    if (!region.empty())
    {
        copy->SetArgument(copy->region, region);
    }
    path.clear();
    elevate = false;
    switch (reason)
    {
    case RESTART_ELEVATE:
        if (m_options.elevated || !Platform::CanElevate())
        {
            throw BootstrapperException(Settings::Instance()->IsSolvaneTool() ? 36 : 35);
        }
        copy->SetArgument(copy->elevated, true);
        m_gui->Flags().restartElevated.store(true);
        path = m_locator->GetBundlePath();
        elevate = true;
        break;
    case RESTART_RUN_ORIGINAL:
        path = m_locator->IsProcessPathGiven() ? m_locator->GetProcessPath() : m_locator->GetBundlePath();
        copy->SetArgument(copy->mfilurl, m_updateHandler->GetAgentManifest());
        copy->SetArgument(copy->latestversion, static_cast<int>(m_updateHandler->GetAgentVersion()));
        break;
    case RESTART_RUN_SETUP:
        path = m_locator->GetSetupAppPath();
        copy->SetArgument(copy->processpath, m_locator->IsProcessPathGiven() ? m_locator->GetProcessPath()
                                                                              : m_locator->GetBundlePath());
        break;
    default:
        break;
    }
    return copy;
}

void Bootstrap::Restart()
{
    std::string path;
    bool elevate = false;
    const std::unique_ptr<InstallerCommandLine> copy =
        BuildRestartCommandLine(static_cast<RestartReason>(m_restartReason.load()), path, elevate);
    if (!Respawn(path, *copy, elevate))
    {
        throw BootstrapperException(91);
    }
    // The elevated run takes part in the instance lock once it has started; until then
    // this run keeps its own, so that no copy started meanwhile finds the lock free.
    for (unsigned waited = 0; elevate && m_instanceLock.Held() && !m_instanceLock.SharedElsewhere() &&
                              waited < kLockHandOverMs && !QuitRequested();
         waited += kLockHandOverStepMs)
    {
        (void)Halvorne::Thread::Sleep(kLockHandOverStepMs);
    }
    RequestState(STATE_EXITING);
}

bool Bootstrap::Respawn(const std::string& path, const InstallerCommandLine& arguments, bool elevate)
{
    std::vector<std::string> list;
    arguments.GetArguments(list);
    std::ostringstream text;
    LogStringVector(text, list);
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
        << "Respawning bootstrapper: path=" << path << " elevate=" << (elevate ? 1 : 0) << " arguments=" << text.str();
    if (path.empty())
    {
        return false;
    }
    Halvorne::Process::LaunchParams params;
    params.arguments = std::move(list);
    if (elevate)
    {
        params.elevation = Halvorne::Process::ELEVATION_ALWAYS;
    }
    return Halvorne::Process::LaunchProcess(path.c_str(), &params, nullptr);
}
} // namespace Bootstrapper
