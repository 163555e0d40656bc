#pragma once
// The process-wide image cache: images by file name ("logo.png") from the bundle's
// resources, loaded through the drawing back end on first use and kept until the
// process ends. A missing image is remembered as none, so it is looked for once.
//
// The shell installs the cache of its back end at start-up; until then GetImage gives
// no image. Lookups may come from any thread (the cache holds its own recursive lock).

#include "gui/drawing/DrawingBackEnd.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ui
{
class ImageCache
{
public:
    // bundle: the "<Name>.app" folder whose "Contents/Resources/" holds the images. The
    // back end must outlive the cache.
    ImageCache(DrawingBackEnd& backEnd, std::string bundle);

    // The image of that resource file name; null when there is none. A name holding a
    // separator or naming "." or ".." is never looked for.
    [[nodiscard]] ImageHandle Get(const std::string& name);

private:
    DrawingBackEnd& m_backEnd;
    std::string m_bundle;
    std::recursive_mutex m_mutex;
    std::map<std::string, ImageHandle> m_images;
};

// Installs the cache GetImage uses (null removes it).
void SetImageCache(std::shared_ptr<ImageCache> cache);
// The installed cache's image; null without a cache.
[[nodiscard]] ImageHandle GetImage(const std::string& name);
} // namespace ui
