#pragma once
// The analytics machinery of the process, built once at start-up: the sink types "BI"
// (protocol-buffers messages to the collection endpoint) and "GA" (measurement-protocol
// hits), the request processor with its "Analytics" thread, and the process-wide
// context the event functions draw on. Destruction ends a geo-IP lookup still under
// way, clears the context (later events are built but go nowhere), then lets the
// processor send what was queued, up to its shutdown deadline.

#include "analytics/events/AnalyticsEndpoints.h"
#include "analytics/sinks/AnalyticsContext.h"
#include "analytics/transport/AnalyticsEventProcessor.h"

#include <memory>

namespace qva::analytics
{
// The user's opt-out: "AnalyticsEnabled" of "net.wyndmoor.plist" in the preferences
// folder; true when the file or the key is missing.
[[nodiscard]] bool IsAnalyticsEnabled();

class AnalyticsManager
{
public:
    explicit AnalyticsManager(const AnalyticsEndpoints& endpoints = AnalyticsEndpoints::FromEnvironment(),
                              std::chrono::milliseconds shutdownGrace = kShutdownGrace);
    ~AnalyticsManager();
    AnalyticsManager(const AnalyticsManager&) = delete;
    AnalyticsManager& operator=(const AnalyticsManager&) = delete;

    void InitializeBI();
    void InitializeGA();

    [[nodiscard]] SinkRegistry& SinkTypes() { return *m_sinkTypes; }

private:
    AnalyticsEndpoints m_endpoints;
    std::unique_ptr<SinkRegistry> m_sinkTypes;
    std::shared_ptr<SinkRegistry> m_messageTypes;
    std::unique_ptr<AnalyticsEventProcessor> m_processor;
    std::unique_ptr<Analytics> m_context;
};
} // namespace qva::analytics
