#include "analytics/sinks/LogSources.h"

namespace qva::analytics
{
wynd::log::Source& AnalyticsLog()
{
    static wynd::log::Source source("Analytics", wynd::log::LEVEL_NONE, 0);
    return source;
}

wynd::log::Source& MeasurementProtocolLog()
{
    static wynd::log::Source source("Analytics_MP", wynd::log::LEVEL_NONE, 0);
    return source;
}
} // namespace qva::analytics
