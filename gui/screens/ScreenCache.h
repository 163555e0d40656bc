#pragma once
// The screens of a run: each loaded from its layout on first use, prepared once by the
// caller (selector callbacks, actions) and kept, with the widgets' state, until the
// cache goes. Lookups hold one process-wide recursive mutex, so a screen is loaded once
// even when two callers ask for it together.

#include "gui/layout/ScreenLoader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Bootstrapper
{
class ScreenCache
{
public:
    using OnLoad = std::function<void(const std::string& name, ui::Screen& screen)>;

    // sources: what the loader reads (the bundle's layouts unless a test gives others).
    explicit ScreenCache(ui::ScreenSources sources);

    // The cached screen of that plain name ("splash"); on a miss it is loaded, cached
    // and handed to onLoad. Never null: a missing layout gives a screen without layers.
    [[nodiscard]] ui::Screen* Get(const std::string& name, const OnLoad& onLoad);
    // The cached screen, or null when it was not loaded yet.
    [[nodiscard]] ui::Screen* Find(const std::string& name) const;

private:
    ui::ScreenSources m_sources;
    std::unordered_map<std::string, std::unique_ptr<ui::Screen>> m_screens;
};

// The mutex every screen cache holds around its lookups.
[[nodiscard]] std::recursive_mutex& ScreenCacheMutex();
} // namespace Bootstrapper
