// The end of an elevated run's root work: STATE_CHECK_ENVIRONMENT has made the folders
// and repaired their permissions, the only things the run elevated for. From here on it
// is the invoking user, so the download, the extraction and the Agent it starts are that
// user's, and nothing that user can change is ever run or written through by root.

#include "bootstrap/statemachine/Bootstrap.h"

#include "bootstrap/neighbours/AnalyticsInterface.h"

#include "core/file/PinnedBase.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "platform/RightsDrop.h"

#include <unistd.h>

namespace Bootstrapper
{
void Bootstrap::GiveUpElevatedRights()
{
    if (m_rightsGivenUp)
    {
        return;
    }
    std::string failure;
    switch (Halvorne::Platform::DropToInvokingUser(&failure))
    {
    case Halvorne::Platform::RIGHTSDROP_NOT_ELEVATED:
        return;
    case Halvorne::Platform::RIGHTSDROP_FAILED:
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
            << "Failed to give up administrator rights. Stopping. reason=" << failure;
        throw BootstrapperException(100);
    case Halvorne::Platform::RIGHTSDROP_DROPPED:
        break;
    }
    m_rightsGivenUp = true;
    // The base was held for root's work; the user reaches it as any other folder.
    Halvorne::File::UnpinBase();
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
        << "Administrator work done. Continuing as the invoking user: uid=" << ::getuid() << " gid=" << ::getgid();
    if (m_pendingLogSetup)
    {
        m_pendingLogSetup = false;
        SetupLogging();
    }
    if (!m_pendingLogCleanup.empty())
    {
        CleanupLogFolder(m_pendingLogCleanup);
        m_pendingLogCleanup.clear();
    }
    // Analytics read the user's preferences and send as the user: they start now.
    StartAnalyticsAsUser();
    if (m_pendingSessionStart)
    {
        m_pendingSessionStart = false;
        StartRunSession();
    }
}
} // namespace Bootstrapper
