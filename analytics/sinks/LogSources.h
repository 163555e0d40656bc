#pragma once
// The analytics subsystem's log channels: "Analytics", "Analytics_MP" (the
// measurement-protocol sink) and "AnalyticsEventProcessor" (the request processor's;
// nothing logs through it). Each is built on first use, and all of them at start-up.

#include "core/log/LogSource.h"

namespace qva::analytics
{
[[nodiscard]] wynd::log::Source& AnalyticsLog();
[[nodiscard]] wynd::log::Source& MeasurementProtocolLog();
[[nodiscard]] wynd::log::Source& EventProcessorLog();
} // namespace qva::analytics
