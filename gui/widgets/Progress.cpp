#include "gui/widgets/Progress.h"

#include "gui/drawing/DrawingPrimitives.h"

#include <algorithm>
#include <limits>

namespace ui
{
namespace
{
// The filled width, computed in double (percent comes from outside) and brought back
// into the bar's width and a float's range.
float FilledWidth(double percent, const Rect& barRange, float width)
{
    const double fill = percent * barRange.w + barRange.x;
    if (!(fill <= width))
    {
        return width;
    }
    const double lowest = std::numeric_limits<float>::lowest();
    return static_cast<float>(fill < lowest ? lowest : fill);
}
} // namespace

void Progress::Draw(DrawingBackEnd& context) const
{
    DrawImage(context, empty, bounds);
    if (!(percent > 0))
    {
        return;
    }
    const float fill = FilledWidth(percent, barRange, bounds.w);
    DrawImagePart(context, full, Rect{bounds.x, bounds.y, fill, bounds.h}, Rect{0, 0, fill, bounds.h});
    if (percent < 1.0)
    {
        // The lead image is cut on its left where it would start before the bar.
        const float start = std::max(barRange.x, fill + leadBox.x);
        const float width = leadBox.x + leadBox.w + fill - start;
        DrawImagePart(context, lead, Rect{start + bounds.x, bounds.y + leadBox.y + barRange.y, width, leadBox.h},
                      Rect{leadBox.w - width, 0, width, leadBox.h});
    }
}
} // namespace ui
