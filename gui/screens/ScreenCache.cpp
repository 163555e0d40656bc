/*
 * Keeps loaded screens in a map that owns them through unique_ptr, so a pointer handed out stays
 * good for the cache's life even when the map rehashes.
 */
#include "gui/screens/ScreenCache.h"

namespace Bootstrapper
{
std::recursive_mutex& ScreenCacheMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

ScreenCache::ScreenCache(ui::ScreenSources sources) : m_sources(std::move(sources))
{
    m_screens.max_load_factor(1.0f);
}

ui::Screen* ScreenCache::Get(const std::string& name, const OnLoad& onLoad)
{
    std::lock_guard lock(ScreenCacheMutex());
    const auto found = m_screens.find(name);
    if (found != m_screens.end())
    {
        return found->second.get();
    }
    // Stored before onLoad runs, so a callback that asks for this name again gets this screen
    // instead of loading another.
    ui::Screen* screen = m_screens.emplace(name, ui::LoadScreen(name, m_sources)).first->second.get();
    if (onLoad)
    {
        onLoad(name, *screen);
    }
    return screen;
}

ui::Screen* ScreenCache::Find(const std::string& name) const
{
    std::lock_guard lock(ScreenCacheMutex());
    const auto found = m_screens.find(name);
    return found == m_screens.end() ? nullptr : found->second.get();
}
} // namespace Bootstrapper
