#pragma once
// The run's analytics: the manager (its sinks, its "Analytics" thread, the user's
// opt-out) and the bootstrap application's interface over it, handed to the state
// machine before the run starts. Destroying it sends the session's end and lets the
// thread send what is queued, up to its shutdown deadline, so a collector that does not
// answer never holds up the exit.

#include <memory>

namespace qva::analytics
{
class AnalyticsManager;
}

namespace App
{
class AnalyticsRun
{
public:
    AnalyticsRun();
    ~AnalyticsRun();
    AnalyticsRun(const AnalyticsRun&) = delete;
    AnalyticsRun& operator=(const AnalyticsRun&) = delete;

private:
    std::unique_ptr<qva::analytics::AnalyticsManager> m_manager;
};

// Built once, early, before the Bootstrap object.
[[nodiscard]] std::unique_ptr<AnalyticsRun> StartAnalytics();
} // namespace App
