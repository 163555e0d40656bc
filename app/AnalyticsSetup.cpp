#include "app/AnalyticsSetup.h"

#include "analytics/events/AnalyticsManager.h"
#include "analytics/events/BootstrapperAnalytics.h"

#include "bootstrap/neighbours/LoggingAnalytics.h"

namespace App
{
AnalyticsRun::AnalyticsRun() : m_manager(std::make_unique<qva::analytics::AnalyticsManager>())
{
    Bootstrapper::SetAnalytics(std::make_shared<qva::analytics::BootstrapperAnalytics>());
}

AnalyticsRun::~AnalyticsRun()
{
    // The window goes away with the run: its last step goes out before the thread stops.
    Bootstrapper::Analytics().StopSession();
    Bootstrapper::SetAnalytics(std::make_shared<Bootstrapper::LoggingAnalytics>());
    m_manager.reset();
}

std::unique_ptr<AnalyticsRun> StartAnalytics()
{
    return std::make_unique<AnalyticsRun>();
}
} // namespace App
