/*
 * Sets up the analytics pipeline and takes it down in the opposite order. The constructor reads
 * the user's opt-out once, creates the registries, the processor and the context that links them,
 * then registers one factory per sink type. A later change to the preference therefore has no
 * effect on a manager that already exists.
 */
#include "analytics/events/AnalyticsManager.h"

#include "analytics/geoip/GeoIp.h"
#include "analytics/messages/ProtobufSink.h"
#include "analytics/sinks/SinkBI.h"
#include "analytics/sinks/SinkMP.h"

#include "core/file/AppPaths.h"
#include "platform/PropertyList.h"


namespace qva::analytics
{
bool IsAnalyticsEnabled()
{
    const std::string folder = Halvorne::Process::GetPreferencesFolder();
    if (folder.empty())
    {
        return true;
    }
    Halvorne::Platform::PlistValue root;
    std::string error;
    if (!Halvorne::Platform::ReadPropertyListFile(folder + "/net.wyndmoor.plist", root, error) ||
        root.GetKind() != Halvorne::Platform::PlistValue::KIND_DICTIONARY)
    {
        return true;
    }
    const Halvorne::Platform::PlistValue* value = root.Find("AnalyticsEnabled");
    if (!value)
    {
        return true;
    }
    bool enabled = true;
    // A value that cannot be read as a boolean leaves analytics on, as do an unreadable file and a
    // root that is no dictionary.
    return Halvorne::Platform::ReadPlistBoolean(*value, &enabled) ? enabled : true;
}

AnalyticsManager::AnalyticsManager(const AnalyticsEndpoints& endpoints, std::chrono::milliseconds shutdownGrace)
    : m_endpoints(endpoints)
{
    const SinkSettings settings{IsAnalyticsEnabled(), false, false};
    m_sinkTypes = std::make_unique<SinkRegistry>();
    m_messageTypes = std::make_shared<SinkRegistry>();
    m_processor = std::make_unique<AnalyticsEventProcessor>(shutdownGrace);
    m_context = std::make_unique<Analytics>(m_processor.get(), m_sinkTypes.get(), settings);
    SetGeoIpHost(m_endpoints.geoIpHost);
    InitializeBI();
    InitializeGA();
}

AnalyticsManager::~AnalyticsManager()
{
    StopGeoIpLookup();
    // The context was given plain pointers to the processor and the sink types, so it has to go
    // before both.
    m_context.reset();
    m_processor.reset();
    m_messageTypes.reset();
    m_sinkTypes.reset();
}

void AnalyticsManager::InitializeBI()
{
    InitializeProtobufSinkRegistry(m_endpoints.CollectionUrl(), m_messageTypes);
    // The factory holds its own reference through this copy, so it does not depend on the
    // manager's pointer.
    std::shared_ptr<SinkRegistry> messages = m_messageTypes;
    m_sinkTypes->Register("BI", [messages]() -> std::shared_ptr<Sink> { return std::make_shared<SinkBI>(messages); });
}

void AnalyticsManager::InitializeGA()
{
    const MeasurementProtocolSettings settings{m_endpoints.CollectUrl(), m_endpoints.trackingId,
                                               m_endpoints.documentHost, "/APP/bootstrapper"};
    m_sinkTypes->Register("GA", [settings]() -> std::shared_ptr<Sink> { return std::make_shared<SinkMP>(settings); });
}
} // namespace qva::analytics
