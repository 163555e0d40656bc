/*
 * Finds images by resource name, loads each through the back end and remembers the result,
 * failures included. One mutex guards the installed cache pointer and another, inside the cache,
 * its map.
 */
#include "gui/drawing/ImageCache.h"

#include "platform/BundleResources.h"

namespace ui
{
namespace
{
std::mutex& InstalledCacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers hold InstalledCacheMutex while they use the reference.
std::shared_ptr<ImageCache>& InstalledCache()
{
    static std::shared_ptr<ImageCache> cache;
    return cache;
}
} // namespace

ImageCache::ImageCache(DrawingBackEnd& backEnd, std::string bundle) : m_backEnd(backEnd), m_bundle(std::move(bundle))
{
}

ImageHandle ImageCache::Get(const std::string& name)
{
    // Held during the load too, so threads that ask for the same new name load it once.
    std::lock_guard lock(m_mutex);
    if (const auto found = m_images.find(name); found != m_images.end())
    {
        return found->second;
    }
    // "logo.png" is the resource "logo" of type "png"; a name without a dot has no type.
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string type = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    ImageHandle image;
    std::string path;
    if (!base.empty() && Halvorne::Platform::GetBundleResourcePath(m_bundle, base, type, &path) &&
        Halvorne::Platform::HasBundleResource(m_bundle, base, type))
    {
        image = m_backEnd.LoadImageFile(path);
    }
    // A null image is stored as well, which spares later calls the search.
    m_images.emplace(name, image);
    return image;
}

void SetImageCache(std::shared_ptr<ImageCache> cache)
{
    std::lock_guard lock(InstalledCacheMutex());
    InstalledCache() = std::move(cache);
}

ImageHandle GetImage(const std::string& name)
{
    std::shared_ptr<ImageCache> cache;
    {
        std::lock_guard lock(InstalledCacheMutex());
        // The copy keeps the cache alive if another thread replaces it, and lets the load run
        // without the installation lock.
        cache = InstalledCache();
    }
    return cache ? cache->Get(name) : nullptr;
}
} // namespace ui
