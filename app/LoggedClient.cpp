/*
 * Passes each tick to the controller's client first, then logs the progress it finds if the zone
 * or the step has changed since the last entry.
 */
#include "app/LoggedClient.h"

#include "bootstrap/neighbours/ProgressZone.h"
#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"
#include "gui/shell/ShellController.h"

#include <cmath>

namespace App
{
LoggedClient::LoggedClient(ui::ShellController& gui) : m_gui(gui), m_client(*gui.Client())
{
}

void LoggedClient::Tick()
{
    m_client.Tick();
    const int zone = m_gui.GetProgressZone();
    const float progress = m_gui.GetProgress();
    const int percent = std::isfinite(progress) ? static_cast<int>(std::lround(progress * 100.0f)) : 0;
    // 52 and 54 per cent both divide to 10, so only 55 logs again.
    if (zone != m_zone || percent / 5 != m_percent / 5)
    {
        m_zone = zone;
        m_percent = percent;
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
            << "Progress: " << Bootstrapper::ProgressZoneName(zone) << " " << percent << "%";
    }
}
} // namespace App
