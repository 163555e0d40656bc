// The handlers of the states, in state order, and their small operations. Each runs on
// the "Bootstrapper" thread, does one piece of work and requests the next state; a
// failure leaves as a BootstrapperException for the exception handler.

#include "bootstrap/statemachine/Bootstrap.h"

#include "bootstrap/locator/LocatorText.h"
#include "bootstrap/neighbours/ProgressZone.h"
#include "bootstrap/permissions/PermissionRepair.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "bootstrap/settings/Settings.h"
#include "bootstrap/settings/SettingsData.h"

#include "core/hash/HashFNV.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "core/process/ProcessLaunch.h"
#include "core/process/ProcessQuery.h"
#include "core/text/PathText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace Bootstrapper
{
namespace
{
#define MAINLOG(level) WYND_LOG(wynd::log::MainSource(), (level))

constexpr unsigned kJoinBytes = 1025;

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The lock file of the copies of the program of this bundle name on the install base.
std::string InstanceLockPath(const std::string& base, const std::string& ownName)
{
    char name[64];
    std::snprintf(name, sizeof name, ".setup-instance-%016llx.lock",
                  static_cast<unsigned long long>(Halvorne::Hash::FNV1a64Upper(ownName.c_str())));
    return CheckedJoin(base, name, kJoinBytes);
}

// Counts as Bootstrap::CountOtherInstance does, passing over processes of this very
// program: with the lock claimed, no other run of it holds the lock, so each of them
// lost its claim or has yet to make or share one.
void CountOtherProgram(const char* bundlePath, int pid, void* count)
{
    if (!Halvorne::Process::RunsOwnExecutable(pid))
    {
        Bootstrap::CountOtherInstance(bundlePath, pid, count);
    }
}

// Sets the GUI's requested UI state on the GUI thread, then (when given) runs next there.
void PostUiState(GuiInterface& gui, int uiState, std::function<void()> next = {})
{
    gui.PostTask([&gui, uiState, next] {
        gui.Flags().requestedUiState.store(uiState);
        if (next)
        {
            gui.PostTask(next);
        }
    });
}
} // namespace

void Bootstrap::CountOtherInstance(const char*, int pid, void* count)
{
    // Never itself, nor a child of its own (one between its fork and its exec still runs
    // this program).
    const int own = Halvorne::Process::GetCurrentProcessId();
    if (pid != own && Halvorne::Process::GetParentProcessId(pid) != own)
    {
        ++*static_cast<int*>(count);
    }
}

void Bootstrap::CheckEnvironment()
{
    const bool processPathGiven = m_locator->IsProcessPathGiven();
    const std::string lockPath = InstanceLockPath(m_locator->GetInstallBase(), m_locator->GetOwnName());
    if (!processPathGiven && m_setup && !m_options.elevated && !GetSettingsData().gameMapUsed)
    {
        // The copies of this program on the install base settle it by the lock: of two
        // that claim it at once one gets it, and a claim fails while any run holds it. The
        // holder's scan then passes over every process of this very program (those take
        // part in the lock) and counts the other processes of the bundle's name.
        // A check made again (after the language screen) keeps the lock it took.
        const Halvorne::Process::InstanceLockResult lock = m_instanceLock.Held()
                                                               ? Halvorne::Process::INSTANCE_LOCK_TAKEN
                                                               : m_instanceLock.Claim(lockPath.c_str(), true);
        int count = lock == Halvorne::Process::INSTANCE_LOCK_HELD_ELSEWHERE ? 1 : 0;
        if (count == 0 &&
            !Halvorne::Process::EnumerateProcessesByBundle(
                m_locator->GetOwnName().c_str(),
                lock == Halvorne::Process::INSTANCE_LOCK_TAKEN ? &CountOtherProgram : &Bootstrap::CountOtherInstance,
                &count))
        {
            MAINLOG(wynd::log::LEVEL_ERROR)
                << "Failed to check if another instance of bootstrapper is running. Shutting down...";
            RequestState(STATE_EXITING);
            return;
        }
        if (count > 0)
        {
            MAINLOG(wynd::log::LEVEL_WARNING) << "Another instance of bootstrapper is running. Shutting down...";
            RequestState(STATE_EXITING);
            if (!m_locator->IsLocalInstallBase())
            {
                throw BootstrapperException(11);
            }
            return;
        }
    }
    else if (!m_instanceLock.Held())
    {
        // A run that skips the check shares the lock, so that a copy that checks later
        // still finds it.
        (void)m_instanceLock.Share(lockPath.c_str(), true);
    }
    bool needsElevation = false;
    for (const PermissionCheckPath& entry : m_locator->GetPermissionCheckPaths())
    {
        MAINLOG(wynd::log::LEVEL_DEBUG) << "Checking permissions on path: " << entry.path << " depth=" << entry.depth;
        needsElevation = CheckPermissions(entry.path, entry.depth);
        if (needsElevation)
        {
            break;
        }
    }
    // A run that gave its rights up already never asks for them again.
    if (!processPathGiven && m_setup && !m_rightsGivenUp)
    {
        if (!Platform::IsAdmin())
        {
            TriggerRestart(RESTART_ELEVATE);
            return;
        }
        MAINLOG(wynd::log::LEVEL_DEBUG) << "Elevation is unnecessary. The current user is an administrator.";
    }
    if (needsElevation)
    {
        TriggerRestart(RESTART_ELEVATE);
    }
    else
    {
        GiveUpElevatedRights();
        RequestState(STATE_RUN_AS_TEMPORARY);
    }
}

bool Bootstrap::MayAskForElevation() const
{
    // A run that gave its rights up already never asks for them again.
    return !Platform::IsAdmin() && Platform::CanElevate() && !m_options.elevated && !m_rightsGivenUp;
}

bool Bootstrap::CheckPermissions(const std::string& path, int depth)
{
    if (RepairPermissions(path, depth, m_options.elevated))
    {
        return false;
    }
    if (MayAskForElevation())
    {
        MAINLOG(wynd::log::LEVEL_WARNING) << "Permissions problem detected for path and elevation is required. path="
                                          << path;
        return true;
    }
    MAINLOG(wynd::log::LEVEL_WARNING) << "Failed to repair file/folder permissions: path=" << path;
    return false;
}

void Bootstrap::RunAsTemporary()
{
    RequestState(STATE_EXTRACT_AGENT);
}

void Bootstrap::ExtractAgent()
{
    bool download = false;
    if (m_updateHandler->AgentMissing())
    {
        MAINLOG(wynd::log::LEVEL_INFO) << "Agent is missing. Will download Agent.";
        download = true;
    }
    else if (m_setup && m_updateHandler->AgentOutdated())
    {
        MAINLOG(wynd::log::LEVEL_INFO)
            << "The installed agent is older than the one remotely available. Will download Agent.";
        download = true;
    }
    if (download)
    {
        MAINLOG(wynd::log::LEVEL_DEBUG) << "Checking patch service for agent updates.";
        m_updateHandler->QueryVersions(m_options.mfilurl, m_options.latestversion);
        m_flags.agentReady = m_updateHandler->InstallAgent(m_flags.forceReextract);
        m_flags.agentUpdatePending = true;
    }
    else
    {
        m_flags.agentReady = true;
    }
    RequestState(STATE_START_AGENT);
}

void Bootstrap::StartAgent()
{
    m_agentManager->StartAgent(m_options.transport, m_sessionHash);
    RequestState(STATE_CHECK_AGENT);
}

void Bootstrap::CheckAgent()
{
    RequestState(STATE_UPDATE_AGENT);
    const std::string agentUser = m_agentManager->GetAgentUserId();
    const std::string ownUser = Platform::GetCurrentUserIdText();
    if (!agentUser.empty() && agentUser != ownUser)
    {
        MAINLOG(wynd::log::LEVEL_WARNING)
            << "Agent is running as another user. We can't safely perform work with agent. Shutting down...";
        RequestState(STATE_EXITING);
        if (!m_locator->IsLocalInstallBase())
        {
            throw BootstrapperException(10);
        }
    }
}

void Bootstrap::UpdateAgent()
{
    if (m_flags.agentUpdatePending && !m_agentUpdateDone)
    {
        m_agentUpdateDone = true;
        m_agentManager->UpdateAgent(*m_gui);
    }
    RequestState(STATE_CHECK_CLIENT);
}

void Bootstrap::CheckPreExistingClient()
{
    if (m_agentManager->IsClientInstalled(*m_gui))
    {
        if (m_agentManager->IsClientUpToDate(*m_gui))
        {
            GuiInterface& gui = *m_gui;
            PostUiState(gui, kUiStateRunningInstallProgress, [&gui] { gui.SetProgressZone(12, 1.0f); });
            RequestState(STATE_LAUNCH_CLIENT);
        }
        else
        {
            m_showUpdateOptions = true;
            RequestState(STATE_UPDATE_CLIENT);
        }
        return;
    }
    if (m_registrationDone)
    {
        m_showUpdateOptions = true;
        RequestState(STATE_INSTALL_CLIENT);
    }
    else
    {
        RequestState(STATE_CHECK_UNREGISTERED_CLIENT);
    }
}

void Bootstrap::UpdateClient()
{
    SaveLocaleAndRegion();
    if (m_showUpdateOptions && !m_eulaAccepted.load())
    {
        GuiInterface& gui = *m_gui;
        gui.PostTask([&gui] { gui.ShowUpdateOptions(); });
        MAINLOG(wynd::log::LEVEL_DEBUG) << "Waiting for user to finish update configuration.";
        while (!m_updateConfigured.load() && !QuitRequested())
        {
            WaitForChange(kIdleWaitMsForUser);
        }
    }
    PostUiState(*m_gui, kUiStateRunningInstallProgress);
    bool done = true;
    if (!m_flags.clientUpdateDone)
    {
        m_flags.clientUpdateDone = true;
        done = m_agentManager->UpdateClient(*m_gui);
    }
    else
    {
        MAINLOG(wynd::log::LEVEL_DEBUG) << "Already updated client. Skipping update";
    }
    // An update the quit cut short is not complete, and the screen must not say it is.
    if (done)
    {
        m_gui->SetProgressZone(12, 0.0f);
    }
    RequestState(STATE_LAUNCH_CLIENT);
}

void Bootstrap::LaunchClient()
{
    if (m_options.launch == 0)
    {
        RequestState(STATE_EXITING);
        return;
    }
    for (;;)
    {
        const bool quit = QuitRequested();
        if (m_updateAgain.exchange(false))
        {
            GuiInterface& gui = *m_gui;
            PostUiState(gui, kUiStateRunningInstallProgress,
                        [&gui] { gui.SetProgressZone(ZONE_UPDATECLIENT, 0.0f); });
            m_agentManager->UpdateClientAgain(*m_gui);
            RequestState(STATE_UPDATE_CLIENT);
            return;
        }
        if (m_launchNow.load())
        {
            break;
        }
        if (quit)
        {
            return;
        }
        WaitForChange(kIdleWaitMsForUser);
    }
    m_gui->SetProgressZone(ZONE_DONE, 0.0f);
    m_agentManager->Launch(m_setup && !GetSettingsData().gameMapUsed, TakeLaunchOption());
    m_gui->SetProgressZone(ZONE_DONE, 1.0f);
    RequestState(STATE_EXITING);
}

void Bootstrap::CheckUnregisteredClient()
{
    std::string folder;
    if (!m_setup)
    {
        if (m_locator->IsLocalInstallBase())
        {
            folder = m_options.clientdir;
            if (folder.empty())
            {
                // A base that does not leave room for the name gives no folder (nothing cut).
                char joined[kJoinBytes];
                if (Halvorne::File::JoinPathChecked(joined, sizeof joined, m_locator->GetInstallBase().c_str(),
                                                    "Wyndmoor.app/Contents"))
                {
                    folder = joined;
                }
            }
        }
        else if (Settings::Instance()->IsSolvaneTool())
        {
            folder = m_locator->IsProcessPathGiven() ? FolderOf(m_locator->GetProcessPath()) : m_locator->GetOwnFolder();
        }
    }
    if (!folder.empty())
    {
        m_agentManager->RegisterClient(*m_gui, folder);
    }
    else
    {
        m_agentManager->RequestInstructions(*m_gui);
    }
    m_registrationDone = true;
    RequestState(STATE_CHECK_CLIENT);
}

void Bootstrap::InstallClient()
{
    const std::string locale = m_locator->GetLocale();
    std::string region = m_locator->GetRegion();
    std::transform(region.begin(), region.end(), region.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    SaveLocaleAndRegion();
    std::string setupArchive;
    if (m_locator->HasSetupArchive())
    {
        setupArchive = m_locator->GetOpenedSetupArchivePath();
    }
    const bool done = m_agentManager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), locale, region,
                                                    m_locator->IsLocalInstallBase(), setupArchive);
    // An install the quit cut short is not complete, and the screen must not say it is.
    if (done)
    {
        m_gui->SetProgressZone(12, 0.0f);
    }
    RequestState(STATE_LAUNCH_CLIENT);
}

void Bootstrap::SelectLanguage()
{
    m_gui->Flags().requestedUiState.store(kUiStateLanguage);
}

void Bootstrap::SaveLocaleAndRegion()
{
    const std::string uid = m_locator->GetUid();
    const std::string application = uid.empty() ? std::string("Ostrel") : "Ostrel\\" + uid;
    Platform::SetPreference(application, "Locale", m_locator->GetLocale());
    Platform::SetPreference(application, "Region", m_locator->GetRegion());
}
} // namespace Bootstrapper
