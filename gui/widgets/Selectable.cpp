/*
 * Every change of selection, from a click or from code, runs through SetSelected, which stores the
 * new state and then tells the item's own callback and its selector. In single mode the selector
 * deselects the other items through that same SetSelected, so OnItemChanged is entered again from
 * within itself; the return on an unchanged value keeps this finite. LayoutChildren adds the
 * item's origin to its parts on each call, so it must run once per item.
 */
#include "gui/widgets/Selectable.h"

#include "gui/drawing/DrawingPrimitives.h"

#include <algorithm>

namespace ui
{
void Selectable::Draw(DrawingBackEnd& context) const
{
    DrawImage(context, background, imageBounds);
    if (selected)
    {
        DrawImage(context, selectedImage, imageBounds);
    }
    if (label)
    {
        label->Draw(context);
    }
}

void Selectable::Localize()
{
    if (label)
    {
        label->Localize();
    }
}

void Selectable::FlipY(int height)
{
    Layer::FlipY(height);
    FlipRect(imageBounds, static_cast<float>(height));
    if (label)
    {
        label->FlipY(height);
    }
}

void Selectable::SetSelected(bool v)
{
    if (v == selected)
    {
        return;
    }
    // Stored before the callbacks, so they read the new state and a nested call with the same
    // value returns at once.
    selected = v;
    if (onChange)
    {
        onChange(this);
    }
    if (selector)
    {
        selector->OnItemChanged(this);
    }
}

void Selectable::SetSelector(Selector* s)
{
    if (s == selector)
    {
        return;
    }
    selector = s;
    if (s)
    {
        s->Add(this);
    }
}

void Selectable::LayoutChildren()
{
    imageBounds.x += bounds.x;
    imageBounds.y += bounds.y;
    // With bounds x 100, w 50 and an image at 5, w 60, the image moves to 105, right becomes
    // max(150, 165) and the width grows to 65.
    float right = std::max(bounds.x + bounds.w, imageBounds.x + imageBounds.w);
    float bottom = std::max(bounds.y + bounds.h, imageBounds.y + imageBounds.h);
    if (label)
    {
        label->bounds.x += bounds.x;
        label->bounds.y += bounds.y;
        right = std::max(right, label->bounds.x + label->bounds.w);
        bottom = std::max(bottom, label->bounds.y + label->bounds.h);
    }
    bounds.w = right - bounds.x;
    bounds.h = bottom - bounds.y;
}

void ListItem::OnClick()
{
    if (!selected)
    {
        SetSelected(true);
    }
}

void ListItem::SetSelected(bool v)
{
    if (v == selected)
    {
        return;
    }
    Selectable::SetSelected(v);
    if (label)
    {
        label->colour = v ? selectedColour : normalColour;
    }
}

void Checkbox::OnClick()
{
    SetSelected(!selected);
}

void RadioButton::OnClick()
{
    if (!selected)
    {
        SetSelected(true);
    }
}

void Selector::Add(Selectable* item)
{
    if (!item || std::find(members.begin(), members.end(), item) != members.end())
    {
        return;
    }
    members.push_back(item);
    // An item that joins already selected displaces the current selection in single mode; the
    // callback runs for an unselected one too.
    OnItemChanged(item);
}

void Selector::OnItemChanged(Selectable* item)
{
    if (item->selected)
    {
        // With A selected and B clicked, A is popped and deselected first, so the callback sees A
        // while the list is empty, then B once it is listed.
        if (!multiselect)
        {
            // Each deselection reaches this selector again (and its callback) while the
            // list no longer holds that item. The item itself is kept selected.
            while (!selectedItems.empty())
            {
                Selectable* previous = selectedItems.back();
                selectedItems.pop_back();
                if (previous != item)
                {
                    previous->SetSelected(false);
                }
            }
        }
        if (std::find(selectedItems.begin(), selectedItems.end(), item) == selectedItems.end())
        {
            selectedItems.push_back(item);
        }
    }
    else
    {
        std::erase(selectedItems, item);
    }
    if (onChange)
    {
        onChange(item);
    }
}
} // namespace ui
