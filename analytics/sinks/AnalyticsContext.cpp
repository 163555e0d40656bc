/*
 * Keeps the one current Analytics in an atomic pointer, which the constructor claims and the
 * destructor gives up.
 */
#include "analytics/sinks/AnalyticsContext.h"

#include "analytics/sinks/LogSources.h"

#include "core/log/LogMessage.h"

#include <atomic>
#include <cstdlib>

namespace qva::analytics
{
namespace
{
std::atomic<Analytics*> g_current{nullptr};
} // namespace

Analytics::Analytics(RequestProcessor* processor, SinkRegistry* registry, const SinkSettings& settings)
    : processor(processor), registry(registry), settings(settings)
{
    Analytics* none = nullptr;
    // The exchange succeeds only while the pointer is null, so checking and claiming are one step
    // even when two threads construct at once.
    if (!g_current.compare_exchange_strong(none, this))
    {
        WYND_LOG(AnalyticsLog(), wynd::log::LEVEL_FATAL) << "An Analytics instance already exists";
        std::abort();
    }
}

Analytics::~Analytics()
{
    Analytics* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

Analytics* Analytics::Current()
{
    return g_current.load();
}
} // namespace qva::analytics
