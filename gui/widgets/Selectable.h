#pragma once
// Widgets that can be selected (check boxes, radio buttons, list items) and the selector
// that groups them: a selector keeps at most one selected member unless it is a
// multiselect one, and its change callback sees every change of a member, selections
// and deselections alike.

#include "gui/widgets/Label.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui
{
class Selector;

class Selectable : public Layer
{
public:
    using ChangeCallback = std::function<void(Selectable*)>;

    // Background, the selected image when selected, then the label.
    void Draw(DrawingBackEnd& context) const override;
    void Localize() override;
    // Its bounds, image bounds and label.
    void FlipY(int height) override;

    // When v differs: selected = v, then the change callback, then the selector's
    // OnItemChanged.
    virtual void SetSelected(bool v);
    // Stores a different selector and joins it (Selector::Add).
    void SetSelector(Selector* selector);
    // The image bounds and the label, relative to the selectable's origin, become
    // window coordinates; the selectable grows to cover them (its origin stays).
    void LayoutChildren();

    std::string value;
    std::string selectorId;
    Rect imageBounds;
    ChangeCallback onChange;
    Selector* selector = nullptr;
    ImageHandle background;
    ImageHandle selectedImage;
    std::unique_ptr<Label> label;
    bool selected = false;
};

// A selectable whose label takes a colour per selection state; a click selects it.
class ListItem : public Selectable
{
public:
    void OnClick() override;
    void SetSelected(bool v) override;

    Color normalColour;
    Color selectedColour;
};

// A click toggles it.
class Checkbox : public Selectable
{
public:
    void OnClick() override;
};

// A click selects it.
class RadioButton : public Selectable
{
public:
    void OnClick() override;
};

class Selector : public Layer
{
public:
    // Joins item (once), then OnItemChanged(item).
    void Add(Selectable* item);
    // Keeps the selected list in step with item and tells the change callback.
    void OnItemChanged(Selectable* item);

    Selectable::ChangeCallback onChange;
    bool multiselect = false;
    std::vector<Selectable*> members;
    std::vector<Selectable*> selectedItems; // in order of selection
};
} // namespace ui
