/*
 * Checks the name, the default level and the level in force of three analytics log channels, row
 * by row.
 */
#include "analytics/sinks/LogSources.h"

#include <gtest/gtest.h>

#include <string>

TEST(AnalyticsLogSources, TheSubsystemsChannelsWithTheirDefaultLevels)
{
    const struct
    {
        wynd::log::Source& source;
        const char* name;
        int defaultLevel;
    } sources[] = {
        {qva::analytics::AnalyticsLog(), "Analytics", wynd::log::LEVEL_INFO},
        {qva::analytics::MeasurementProtocolLog(), "Analytics_MP", wynd::log::LEVEL_INFO},
        {qva::analytics::EventProcessorLog(), "AnalyticsEventProcessor", wynd::log::LEVEL_DEBUG},
    };
    for (const auto& entry : sources)
    {
        EXPECT_EQ(std::string(entry.source.Name()), entry.name);
        // The default level is reported but not in force: Analytics gives LEVEL_INFO here, while
        // the check after this one finds LEVEL_DEBUG.
        EXPECT_EQ(entry.source.DefaultLevel(), entry.defaultLevel) << entry.name;
        // The level store keeps nothing: every source writes from level 1 on.
        EXPECT_EQ(entry.source.GetLevel(), wynd::log::LEVEL_DEBUG) << entry.name;
    }
}
