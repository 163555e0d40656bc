#pragma once
// Reading the keys of a layout element into a widget. Layouts are outside input: a key
// that is missing or of another kind counts as absent (the widget keeps its default),
// numbers a float cannot hold are skipped, and nothing here throws on the document.

#include "gui/widgets/Button.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Selectable.h"
#include "platform/Json.h"

#include <string>

namespace ui
{
// Up to four numbers x, y, w, h; missing entries keep 0. False (rect untouched) when
// the member is missing or no array.
bool ReadRect(const json::Object& object, const std::string& name, Rect& rect);
// Exactly four numbers (more are ignored); a shorter array counts as absent.
bool ReadColour(const json::Object& object, const std::string& name, Color& colour);
// The name through the image resolver, then from the image cache; a missing key leaves
// image as it was.
bool ReadImage(const json::Object& object, const std::string& name, ImageHandle& image);

// "bounds", "id", "action", "visible".
void ReadBaseKeys(const json::Object& object, Layer& layer);
// "text", "color", "face", "size", "layout".
void ReadLabelKeys(const json::Object& object, Label& label);
// The selectable keys in their order, ending with SetSelected of "selected".
void ReadSelectableKeys(const json::Object& object, Selectable& selectable);
} // namespace ui
