#pragma once
// The analytics subsystem's log channels: "Analytics" and "Analytics_MP" (the
// measurement-protocol sink).

#include "core/log/LogSource.h"

namespace qva::analytics
{
[[nodiscard]] wynd::log::Source& AnalyticsLog();
[[nodiscard]] wynd::log::Source& MeasurementProtocolLog();
} // namespace qva::analytics
