#include "app/HeadlessGui.h"

#include "bootstrap/neighbours/ProgressZone.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

#include <cmath>

namespace App
{
void HeadlessGui::SetProgressZone(int zone, float fraction)
{
    m_gui.SetProgressZone(zone, fraction);
    // NaN and infinity count as 0, as lround has no defined result for them.
    const int percent = std::isfinite(fraction) ? static_cast<int>(std::lround(fraction * 100.0f)) : 0;
    std::lock_guard<std::mutex> guard(m_progressMutex);
    // Whole division makes the steps: after 5 per cent, 9 is still step 1 and 10 logs again.
    if (zone != m_loggedZone || percent / 5 != m_loggedPercent / 5)
    {
        m_loggedZone = zone;
        m_loggedPercent = percent;
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_INFO)
            << "Progress: " << Bootstrapper::ProgressZoneName(zone) << " " << percent << "%";
    }
}

void HeadlessGui::ShowUpdateOptions()
{
    m_gui.ShowUpdateOptions();
    m_updateOptions.store(true);
}

void HeadlessGui::SetError(const std::string& codeText, const std::string& message, bool showAsDialog)
{
    m_gui.SetError(codeText, message, showAsDialog);
    m_error.store(true);
}

void HeadlessGui::DisplayInterstitial(const Bootstrapper::InstallFormInfo& info)
{
    m_gui.DisplayInterstitial(info);
    m_interstitial.store(true);
}
} // namespace App
