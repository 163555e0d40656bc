#pragma once
// A panel the loader fills with radio buttons made from a template (the languages, the
// launch options), laid out in a grid and grouped by the panel's own selector. The panel
// itself draws nothing and takes no mouse.

#include "gui/widgets/Selectable.h"
#include "platform/Json.h"

namespace ui
{
class RadioButtonPanel : public Layer
{
public:
    [[nodiscard]] bool IsInteractive() const override { return false; }

    json::Object buttonTemplate; // the layout's "radiobutton" object
    Selector selector;
    float paddingX = 0;
    float paddingY = 0;
};
} // namespace ui
