#include "analytics/sinks/LogSources.h"

namespace qva::analytics
{
wynd::log::Source& AnalyticsLog()
{
    static wynd::log::Source source("Analytics", wynd::log::LEVEL_INFO, 0);
    return source;
}

wynd::log::Source& MeasurementProtocolLog()
{
    static wynd::log::Source source("Analytics_MP", wynd::log::LEVEL_INFO, 0);
    return source;
}

wynd::log::Source& EventProcessorLog()
{
    static wynd::log::Source source("AnalyticsEventProcessor", wynd::log::LEVEL_DEBUG, 0);
    return source;
}

namespace
{
// Every source exists from start-up, as the static objects of their components do, even
// one no line goes through yet.
[[maybe_unused]] const bool g_sourcesBuilt =
    AnalyticsLog().Name() && MeasurementProtocolLog().Name() && EventProcessorLog().Name();
} // namespace
} // namespace qva::analytics
