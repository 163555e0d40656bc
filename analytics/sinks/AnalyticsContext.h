#pragma once
// The process-wide analytics context: the request processor, the sink-type registry and
// the settings that every event's logger draws on. It points to what the manager owns.
// One at a time: a second one is a programming error that stops the process.

#include "analytics/sinks/SinkRegistry.h"

namespace qva::analytics
{
class Analytics
{
public:
    Analytics(RequestProcessor* processor, SinkRegistry* registry, const SinkSettings& settings);
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // The current context, or null.
    [[nodiscard]] static Analytics* Current();

    RequestProcessor* processor;
    SinkRegistry* registry;
    SinkSettings settings;
};
} // namespace qva::analytics
