/*
 * Builds a screen's widgets from its JSON layout and fills radio button panels at run time.
 * BuildScreen parses the text, finds a maker for each element by its type name and hands the
 * finished widget to the screen. Checkboxes and radio buttons name their selector by id, so the
 * makers collect them in Links and a second pass connects them. FillRadioButtonPanel works later,
 * from the button template that the panel kept, and sets its buttons out in a grid.
 */
#include "gui/layout/ScreenBuilder.h"

#include "core/json/JsonUtil.h"
#include "core/log/LogMessage.h"
#include "gui/layout/LayoutKeys.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Progress.h"
#include "platform/JsonReader.h"

#include <cmath>
#include <functional>
#include <string_view>

namespace ui
{
namespace
{
// What the builder remembers until every element is read: selectors by id, and the
// checkboxes and radio buttons that may name one.
struct Links
{
    // The pointers do not own; the widgets belong to the screen. When two selectors share an id,
    // the later one replaces the earlier.
    std::map<std::string, Selector*> selectors;
    std::vector<Selectable*> selectables;
};

// Has no keys of its own; MakeElement adds the base keys.
std::unique_ptr<Layer> MakeLayer(const json::Object&, Links&)
{
    return std::make_unique<Layer>();
}

std::unique_ptr<Layer> MakeImage(const json::Object& props, Links&)
{
    auto image = std::make_unique<Image>();
    ReadImage(props, "asset", image->asset);
    return image;
}

std::unique_ptr<Layer> MakeFrame(const json::Object& props, Links&)
{
    auto frame = std::make_unique<Frame>();
    ReadImage(props, "asset", frame->asset);
    ReadRect(props, "box", frame->box);
    return frame;
}

std::unique_ptr<Layer> MakeLabel(const json::Object& props, Links&)
{
    auto label = std::make_unique<Label>();
    ReadLabelKeys(props, *label);
    return label;
}

// A label with an icon and a second colour, so the label keys are read first and its own keys
// after them.
std::unique_ptr<Layer> MakeStatus(const json::Object& props, Links&)
{
    auto status = std::make_unique<Status>();
    ReadLabelKeys(props, *status);
    ReadColour(props, "alt_color", status->alertColour);
    ReadImage(props, "image", status->icon);
    ReadRect(props, "image_box", status->iconBox);
    return status;
}

std::unique_ptr<Layer> MakeLink(const json::Object& props, Links&)
{
    auto link = std::make_unique<Link>();
    ReadLabelKeys(props, *link);
    ReadColour(props, "hilight_color", link->highlightColour);
    ReadColour(props, "down_color", link->downColour);
    ReadColour(props, "visited_color", link->visitedColour);
    JsonUtil::GetInt(props, "state", link->state);
    JsonUtil::GetBool(props, "visited", link->visited);
    ReadImage(props, "image", link->icon);
    ReadRect(props, "image_box", link->iconBox);
    JsonUtil::GetString(props, "url", link->urlSource);
    return link;
}

// Each of the four states has its own image and text colour; a state the layout leaves out keeps
// the widget's default.
std::unique_ptr<Layer> MakeButton(const json::Object& props, Links&)
{
    auto button = std::make_unique<Button>();
    ReadImage(props, "image_disabled", button->imageDisabled);
    ReadImage(props, "image_up", button->imageUp);
    ReadImage(props, "image_down", button->imageDown);
    ReadImage(props, "image_hover", button->imageHover);
    JsonUtil::GetInt(props, "state", button->state);
    JsonUtil::GetString(props, "text", button->textSource);
    JsonUtil::GetString(props, "face", button->faceSource);
    JsonUtil::GetFloat(props, "size", button->size);
    ReadColour(props, "text_color_disabled", button->textColourDisabled);
    ReadColour(props, "text_color_up", button->textColourUp);
    ReadColour(props, "text_color_down", button->textColourDown);
    ReadColour(props, "text_color_hover", button->textColourHover);
    return button;
}

std::unique_ptr<Layer> MakeProgress(const json::Object& props, Links&)
{
    auto progress = std::make_unique<Progress>();
    ReadImage(props, "image_progress_empty", progress->empty);
    ReadImage(props, "image_progress_full", progress->full);
    ReadImage(props, "image_progress_lead", progress->lead);
    JsonUtil::GetDouble(props, "percent", progress->percent);
    ReadRect(props, "lead_box", progress->leadBox);
    ReadRect(props, "bar_range", progress->barRange);
    return progress;
}

std::unique_ptr<Layer> MakeCheckbox(const json::Object& props, Links& links)
{
    auto checkbox = std::make_unique<Checkbox>();
    ReadSelectableKeys(props, *checkbox);
    bool checked = false;
    JsonUtil::GetBool(props, "checked", checked);
    // Overrides the "selected" that ReadSelectableKeys applied: the state follows "checked" alone,
    // and without that key the box starts unselected.
    checkbox->SetSelected(checked);
    // The address stays good when the unique_ptr moves into the screen, because the widget itself
    // does not move.
    links.selectables.push_back(checkbox.get());
    return checkbox;
}

std::unique_ptr<Layer> MakeRadioButton(const json::Object& props, Links& links)
{
    auto button = std::make_unique<RadioButton>();
    ReadSelectableKeys(props, *button);
    links.selectables.push_back(button.get());
    return button;
}

std::unique_ptr<Layer> MakeListItem(const json::Object& props, Links&)
{
    auto item = std::make_unique<ListItem>();
    // The label's colour as the layout gives it is the normal one: take it before a
    // selected item's SetSelected recolours the label.
    if (const json::UnknownElement* label = props.Find("label"); label && label->IsObject())
    {
        ReadColour(label->AsObject(), "color", item->normalColour);
    }
    ReadSelectableKeys(props, *item);
    ReadColour(props, "selected_color", item->selectedColour);
    // "selected_color" was read after SetSelected had run, so the label's colour is set again from
    // the final pair of colours.
    if (item->label)
    {
        item->label->colour = item->selected ? item->selectedColour : item->normalColour;
    }
    return item;
}

// The id is not known yet here, as MakeElement reads the base keys afterwards; BuildScreen
// therefore registers the selector, not this maker.
std::unique_ptr<Layer> MakeSelector(const json::Object& props, Links&)
{
    auto selector = std::make_unique<Selector>();
    JsonUtil::GetBool(props, "multiselect", selector->multiselect);
    return selector;
}

// Takes both numbers or neither: a single entry leaves the panel's padding unchanged, and entries
// after the second are ignored.
bool ReadPadding(const json::Object& props, RadioButtonPanel& panel)
{
    std::vector<float> numbers;
    if (!JsonUtil::GetFloatArray(props, "padding", numbers) || numbers.size() < 2)
    {
        return false;
    }
    panel.paddingX = numbers[0];
    panel.paddingY = numbers[1];
    return true;
}

std::unique_ptr<Layer> MakeRadioButtonPanel(const json::Object& props, Links&)
{
    auto panel = std::make_unique<RadioButtonPanel>();
    ReadPadding(props, *panel);
    if (const json::UnknownElement* found = props.Find("radiobutton"))
    {
        if (const json::Object* buttonTemplate = found->GetIfObject())
        {
            // The panel keeps the template for FillRadioButtonPanel, since the parsed document is
            // gone once BuildScreen returns.
            panel->buttonTemplate = *buttonTemplate;
        }
    }
    return panel;
}

using Maker = std::unique_ptr<Layer> (*)(const json::Object&, Links&);

struct ElementType
{
    std::string_view name;
    Maker make;
    bool readsBaseKeys; // selectables read them in their own order
};

// Names match exactly, case included. A new element type needs a maker and a row here;
// readsBaseKeys is false where the maker calls ReadSelectableKeys, which already reads those keys.
constexpr ElementType kElementTypes[] = {
    {"layer", MakeLayer, true},
    {"image", MakeImage, true},
    {"frame", MakeFrame, true},
    {"label", MakeLabel, true},
    {"status", MakeStatus, true},
    {"link", MakeLink, true},
    {"button", MakeButton, true},
    {"progress", MakeProgress, true},
    {"checkbox", MakeCheckbox, false},
    {"radiobutton", MakeRadioButton, false},
    {"listitem", MakeListItem, false},
    {"selector", MakeSelector, true},
    {"radiobuttonpanel", MakeRadioButtonPanel, true},
};

// Null for an unknown name, which makes BuildScreen pass over the element.
const ElementType* FindElementType(std::string_view name)
{
    for (const ElementType& type : kElementTypes)
    {
        if (type.name == name)
        {
            return &type;
        }
    }
    return nullptr;
}

// Every type but the selectables (which read them in their own order) reads the base
// keys besides its own.
std::unique_ptr<Layer> MakeElement(const ElementType& type, const json::Object& props, Links& links)
{
    std::unique_ptr<Layer> layer = type.make(props, links);
    if (type.readsBaseKeys)
    {
        ReadBaseKeys(props, *layer);
    }
    return layer;
}

// Turns the parser's exceptions into a logged warning and false, so that BuildScreen does not
// throw on malformed text.
bool ParseLayout(const std::string& text, json::UnknownElement& root)
{
    try
    {
        root = json::Read(text);
        return true;
    }
    catch (const json::ParseException& error)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
            << "Screen layout does not parse: " << error.Reason() << " at byte " << error.Offset();
        return false;
    }
    catch (const json::Exception& error)
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING) << "Screen layout does not parse: " << error.what();
        return false;
    }
}
} // namespace

// False only when the text does not parse or has no "screen" array, and then nothing has been
// added to the screen. Unusable elements are skipped and unknown selector ids logged, and the
// result is still true.
bool BuildScreen(Screen& screen, const std::string& text)
{
    json::UnknownElement root;
    if (!ParseLayout(text, root))
    {
        return false;
    }
    const json::Object* document = root.GetIfObject();
    const json::UnknownElement* elements = document ? document->Find("screen") : nullptr;
    if (!elements || !elements->IsArray())
    {
        WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_WARNING)
            << "Screen layout has no \"screen\" array: " << screen.Name();
        return false;
    }
    // Stands in for properties that are no object: {"layer": null} still makes a layer, with its
    // defaults.
    static const json::Object kNoProperties;
    Links links;
    for (const json::UnknownElement& element : elements->AsArray())
    {
        const json::Object* object = element.GetIfObject();
        if (!object || object->Empty())
        {
            continue;
        }
        // The first member alone decides the type and holds the properties; further members of the
        // element are not looked at.
        const json::Member& first = *object->begin();
        const ElementType* type = FindElementType(first.name);
        if (!type)
        {
            continue;
        }
        const json::Object* props = first.element.GetIfObject();
        std::unique_ptr<Layer> layer = MakeElement(*type, props ? *props : kNoProperties, links);
        // The screen takes ownership here, so the code below works with the plain pointer it
        // returns.
        Layer* added = screen.Add(std::move(layer));
        if (auto* selector = dynamic_cast<Selector*>(added); selector && !selector->id.empty())
        {
            links.selectors[selector->id] = selector;
        }
    }
    // Waits until all elements are read, so a checkbox may stand before the selector it names.
    for (Selectable* selectable : links.selectables)
    {
        if (selectable->selectorId.empty())
        {
            continue;
        }
        if (const auto found = links.selectors.find(selectable->selectorId); found != links.selectors.end())
        {
            selectable->SetSelector(found->second);
        }
        else
        {
            // The widget stays on the screen, just without a selector from this pass.
            WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
                << "Reference to undefined selector id: " << selectable->selectorId;
        }
    }
    return true;
}

// Counts the buttons that fit in one row. A row of n needs n widths and n - 1 paddings, so adding
// one padding to the panel's width lets whole steps be counted: panel 320, button 100 and padding
// 10 give 330 / 110 = 3.
std::size_t PanelColumns(float panelWidth, float buttonWidth, float padding, std::size_t count)
{
    const double step = static_cast<double>(buttonWidth) + padding;
    // Zero-sized buttons without padding, or a padding that cancels the width, would divide by
    // zero.
    if (step == 0)
    {
        return 0;
    }
    const double columns = std::floor((static_cast<double>(padding) + panelWidth) / step);
    // A NaN, infinite, zero or negative quotient gives 0, which the panel's loop treats as one
    // button a row.
    if (!std::isfinite(columns) || !(columns > 0))
    {
        return 0;
    }
    // Limited to count before the cast, so a tiny step with a huge quotient never reaches the
    // conversion to size_t.
    return columns >= static_cast<double>(count) ? count : static_cast<std::size_t>(columns);
}

// Makes one button for each value, in the order given, and returns them as pointers into the
// screen, which owns them. The first loop creates and registers the buttons; the second places
// them, because the number of columns depends on the size read from the template.
std::vector<RadioButton*> FillRadioButtonPanel(Screen& screen, RadioButtonPanel& panel,
                                               const std::vector<std::string>& values,
                                               const std::map<std::string, std::string>& names)
{
    std::vector<RadioButton*> buttons;
    for (const std::string& value : values)
    {
        auto button = std::make_unique<RadioButton>();
        ReadSelectableKeys(panel.buttonTemplate, *button);
        // Grouped by the panel's selector without becoming one of its members.
        button->selector = &panel.selector;
        // Set after the template was read, so it replaces any "value" given there.
        button->value = value;
        if (button->label)
        {
            const auto name = names.find(value);
            // A value without a display name shows itself as the text.
            button->label->textSource = name != names.end() ? name->second : value;
        }
        // Taken before the move, which leaves the unique_ptr empty.
        RadioButton* added = button.get();
        screen.Append(std::move(button));
        screen.Register(value, added);
        buttons.push_back(added);
    }
    if (buttons.empty())
    {
        return buttons;
    }
    // All buttons come from the same template, so the first one's size serves for the whole grid.
    const float w = buttons.front()->bounds.w;
    const float h = buttons.front()->bounds.h;
    const std::size_t columns = PanelColumns(panel.bounds.w, w, panel.paddingX, buttons.size());
    float x = panel.bounds.x;
    float y = panel.bounds.y;
    std::size_t i = 0;
    for (RadioButton* button : buttons)
    {
        button->bounds.x = x;
        button->bounds.y = y;
        // The template was laid out at its own position, so the children must follow the button to
        // its new one.
        button->LayoutChildren();
        ++i;
        // With 3 columns, width 100, padding 10 and the panel at x 0, the buttons stand at 0, 110
        // and 220, and the fourth starts the next row at 0. With 0 columns this is never true, so
        // each button gets its own row.
        if (i < columns)
        {
            x = x + panel.paddingX + w;
        }
        else
        {
            i = 0;
            // Window coordinates grow upwards, so a positive sum puts the next row above this one
            // and a negative sum below it.
            y = y + panel.paddingY + h;
            x = panel.bounds.x;
        }
    }
    return buttons;
}
} // namespace ui
