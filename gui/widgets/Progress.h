#pragma once
// A progress bar: the empty image, the full image cut at the filled width, and a lead
// image that follows the end of the filled part.

#include "gui/widgets/Layer.h"

namespace ui
{
class Progress : public Layer
{
public:
    void Draw(DrawingBackEnd& context) const override;

    double percent = 0; // 0..1
    Rect leadBox;
    Rect barRange;
    ImageHandle empty;
    ImageHandle full;
    ImageHandle lead;
};
} // namespace ui
