/*
 * Keeps the process's sinks in one list and calls them one after another under a single lock.
 * Dispatch holds that lock for the whole round, so lines from different threads reach the sinks
 * one at a time, and no sink is deleted by DestroyRegistry during a call. The lock is not
 * recursive: a sink that logs, or adds or removes sinks, from within Log would wait for itself.
 */
#include "core/log/LogRegistry.h"

#include "core/log/LogMutex.h"
#include "core/log/LogNoDestroy.h"
#include "core/log/LogThreadState.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace wynd::log
{
struct Registry
{
    LogMutex lock;
    std::vector<Sink*> sinks;
    // Changed only under the lock; read without it by messages, which only decide
    // whether to carry the thread state.
    std::atomic<bool> enabled{false};
};

namespace
{
constinit Detail::NoDestroy<Registry> g_registry;
} // namespace

Registry* GetRegistry()
{
    return &g_registry.value;
}

void AddSink(Sink* sink)
{
    if (sink == nullptr)
    {
        return;
    }
    Registry* registry = GetRegistry();
    sink->Attach();
    MutexGuard guard(registry->lock);
    if (std::find(registry->sinks.begin(), registry->sinks.end(), sink) != registry->sinks.end())
    {
        return;
    }
    try
    {
        // Room is made first, so push_back cannot throw after the earlier sinks have handed over
        // their lines.
        registry->sinks.reserve(registry->sinks.size() + 1);
        if (sink->TakesEarlierLines())
        {
            for (Sink* earlier : registry->sinks)
            {
                earlier->HandOver(*sink);
            }
        }
        registry->sinks.push_back(sink);
    }
    catch (const std::bad_alloc&)
    {
        // The registry owns the sink from the call on, listed or not.
        sink->Detach();
        delete sink;
    }
}

void RemoveSink(Sink* sink)
{
    Registry* registry = GetRegistry();
    MutexGuard guard(registry->lock);
    auto& sinks = registry->sinks;
    const auto found = std::find(sinks.begin(), sinks.end(), sink);
    if (found == sinks.end())
    {
        return;
    }
    // The last sink fills the gap instead of the rest moving up: removing A from A, B, C leaves C,
    // B.
    sink->Detach();
    *found = sinks.back();
    sinks.pop_back();
}

void Dispatch(Registry* registry, const Entry& entry)
{
    MutexGuard guard(registry->lock);
    for (Sink* sink : registry->sinks)
    {
        sink->Log(entry);
    }
}

void Enable()
{
    Registry* registry = GetRegistry();
    MutexGuard guard(registry->lock);
    registry->enabled.store(true, std::memory_order_relaxed);
}

bool IsEnabled()
{
    return GetRegistry()->enabled.load(std::memory_order_relaxed);
}

void DestroyRegistry()
{
    Registry* registry = GetRegistry();
    MutexGuard guard(registry->lock);
    // The flag also marks whether there is anything to tear down: a second call returns here, and
    // so does a call when sinks were added but Enable never ran.
    if (!registry->enabled.load(std::memory_order_relaxed))
    {
        return;
    }
    registry->enabled.store(false, std::memory_order_relaxed);
    for (Sink* sink : registry->sinks)
    {
        sink->Detach();
        delete sink;
    }
    registry->sinks.clear();
    // The registry is never destroyed, so no destructor would give the list's storage back.
    registry->sinks.shrink_to_fit();
}

void Shutdown()
{
    DestroyRegistry();
    ReleaseThreadState();
}
} // namespace wynd::log
