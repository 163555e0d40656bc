/*
 * Copies the members of a layout's JSON objects into widget fields. The small readers leave their
 * target alone when a key is absent, so the widget's defaults survive, and the larger ones are
 * built from them. The order matters for selectables, whose layout and selection steps use what
 * was read before.
 */
#include "gui/layout/LayoutKeys.h"

#include "core/json/JsonUtil.h"
#include "gui/drawing/ImageCache.h"
#include "gui/widgets/Resolvers.h"

#include <vector>

namespace ui
{
bool ReadRect(const json::Object& object, const std::string& name, Rect& rect)
{
    std::vector<float> numbers;
    if (!JsonUtil::GetFloatArray(object, name, numbers))
    {
        return false;
    }
    // Fills up with zeros or cuts to four: [10, 20] becomes 10, 20, 0, 0.
    numbers.resize(4, 0.0f);
    rect = Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
    return true;
}

bool ReadColour(const json::Object& object, const std::string& name, Color& colour)
{
    std::vector<float> numbers;
    // Unlike a rectangle, a colour is not filled up: three numbers leave the old colour in place.
    if (!JsonUtil::GetFloatArray(object, name, numbers) || numbers.size() < 4)
    {
        return false;
    }
    colour = Color{numbers[0], numbers[1], numbers[2], numbers[3]};
    return true;
}

bool ReadImage(const json::Object& object, const std::string& name, ImageHandle& image)
{
    std::string source;
    if (!JsonUtil::GetString(object, name, source))
    {
        return false;
    }
    // A name without an image still replaces the old handle, with null, and counts as read.
    image = GetImage(ResolveImageName(source));
    return true;
}

void ReadBaseKeys(const json::Object& object, Layer& layer)
{
    ReadRect(object, "bounds", layer.bounds);
    JsonUtil::GetString(object, "id", layer.id);
    JsonUtil::GetString(object, "action", layer.action);
    JsonUtil::GetBool(object, "visible", layer.visible);
}

void ReadLabelKeys(const json::Object& object, Label& label)
{
    JsonUtil::GetString(object, "text", label.textSource);
    ReadColour(object, "color", label.colour);
    JsonUtil::GetString(object, "face", label.faceSource);
    JsonUtil::GetFloat(object, "size", label.size);
    JsonUtil::GetBoolArray(object, "layout", label.layout);
}

void ReadSelectableKeys(const json::Object& object, Selectable& selectable)
{
    ReadBaseKeys(object, selectable);
    // Without a "label" object the selectable's label stays as it was, so users of it test for
    // null.
    if (const json::UnknownElement* found = object.Find("label"))
    {
        if (const json::Object* labelObject = found->GetIfObject())
        {
            selectable.label = std::make_unique<Label>();
            ReadBaseKeys(*labelObject, *selectable.label);
            ReadLabelKeys(*labelObject, *selectable.label);
        }
    }
    ReadRect(object, "image_bounds", selectable.imageBounds);
    // Runs after the bounds, the label and the image box have been read, since these are what
    // there is to lay out.
    selectable.LayoutChildren();
    ReadImage(object, "image_bg", selectable.background);
    ReadImage(object, "image_selected", selectable.selectedImage);
    bool selected = false;
    JsonUtil::GetBool(object, "selected", selected);
    // Only the id is stored here; BuildScreen turns it into a pointer once all the elements exist.
    JsonUtil::GetString(object, "selector", selectable.selectorId);
    JsonUtil::GetString(object, "value", selectable.value);
    // Last, so that the images, label and value are in place when the selection is applied.
    selectable.SetSelected(selected);
}
} // namespace ui
