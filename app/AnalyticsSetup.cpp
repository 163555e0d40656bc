#include "app/AnalyticsSetup.h"

#include "analytics/events/AnalyticsManager.h"
#include "analytics/events/BootstrapperAnalytics.h"

#include "bootstrap/neighbours/AnalyticsInterface.h"

namespace App
{
AnalyticsRun::AnalyticsRun() : m_manager(std::make_unique<qva::analytics::AnalyticsManager>())
{
    Bootstrapper::SetAnalytics(std::make_shared<qva::analytics::BootstrapperAnalytics>());
}

AnalyticsRun::~AnalyticsRun()
{
    // The window goes away with the run: its last step goes out before the thread stops.
    // The interface stays installed (a thread still holding it must not lose it): once
    // the manager is gone its events are built and go nowhere.
    Bootstrapper::Analytics().StopSession();
    m_manager.reset();
}

std::unique_ptr<AnalyticsRun> StartAnalytics()
{
    return std::make_unique<AnalyticsRun>();
}
} // namespace App
