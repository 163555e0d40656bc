// Layout fragments read into layers: the element rule, every type's keys, defaults for
// keys that are missing or of another kind, and selector links.
#include "gui/layout/ScreenBuilder.h"

#include "gui/widgets/Button.h"
#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/Progress.h"

#include "tests/gui/support/LayoutFixture.h"

#include <gtest/gtest.h>

namespace
{
// Feeds small JSON texts to ui::BuildScreen and compares the resulting layers field by field.
// Build wraps the given elements into a "screen" array and expects success, so most tests hold
// just elements, while texts that must fail go to BuildScreen directly. Layers are then found by
// id through Get, or by position through Layers() when the element has no usable id. Pointers
// taken from a screen belong to it, so the screen stays in a local for as long as they are read.
// The column arithmetic at the end is a free function and needs no fixture.
class ScreenBuilder : public TestSupport::LayoutFixture
{
protected:
    // A screen of the elements (the text inside the "screen" array).
    std::unique_ptr<ui::Screen> Build(const std::string& elements)
    {
        auto screen = std::make_unique<ui::Screen>("screen.test");
        // An ASSERT_ macro cannot stand here, because it returns nothing from a function that has
        // to return a screen. A failure is recorded with the offending elements and the caller
        // carries on with the screen as it is.
        EXPECT_TRUE(ui::BuildScreen(*screen, "{\"screen\": [" + elements + "]}")) << elements;
        return screen;
    }
};
} // namespace

TEST_F(ScreenBuilder, RectanglesAsWritten)
{
    struct Case
    {
        const char* bounds;
        ui::Rect expected;
    };
    // Numbers fill x, y, w and h in the order they appear. A skipped entry leaves no gap: in [1,
    // "x", 2, true, 3, null, 4] the 2 becomes y, not w. Missing numbers leave 0, and a value that
    // is no array leaves the whole rectangle at 0.
    const Case cases[] = {
        {"[10, 20, 30, 40]", {10, 20, 30, 40}},
        {"[10, 20]", {10, 20, 0, 0}},            // w and h stay 0
        {"[1, 2, 3, 4, 5, 6]", {1, 2, 3, 4}},    // numbers beyond the fourth are ignored
        {"[1, \"x\", 2, true, 3, null, 4]", {1, 2, 3, 4}}, // non-numbers are skipped
        {"[1, 1e300, 2, 3, 4]", {1, 2, 3, 4}},   // beyond a float: skipped
        {"[]", {0, 0, 0, 0}},
        {"\"10 20 30 40\"", {0, 0, 0, 0}},       // no array: absent
        {"{\"x\": 1}", {0, 0, 0, 0}},
        {"[-5.5, 3e38, 0.25, -0]", {-5.5f, 3e38f, 0.25f, 0}},
    };
    for (const Case& c : cases)
    {
        const auto screen = Build(std::string("{\"layer\": {\"bounds\": ") + c.bounds + "}}");
        // The layer has no id and is fetched by position, so the test must stop here if the
        // element made no layer.
        ASSERT_EQ(screen->Layers().size(), 1u) << c.bounds;
        EXPECT_EQ(screen->Layers()[0]->bounds, c.expected) << c.bounds;
    }
}

TEST_F(ScreenBuilder, OnlyTheFirstMemberOfAKnownTypeMakesALayer)
{
    // Three layers are expected. The first element makes label "a", and its image is ignored. In
    // the second the first member is unknown, and the label behind it is not tried. Strings,
    // numbers, null, arrays and empty objects make nothing. The image whose value is a string
    // still becomes a layer with default properties, and the selector is the third.
    const auto screen = Build(R"(
        {"label": {"id": "a"}, "image": {"id": "b"}},
        {"unknown": {"id": "c"}, "label": {"id": "d"}},
        "label", 42, null, [{"label": {}}], {},
        {"image": "not an object"},
        {"selector": {"id": "s", "multiselect": true}}
    )");
    ASSERT_EQ(screen->Layers().size(), 3u);
    EXPECT_NE(screen->Get<ui::Label>("a"), nullptr);
    // Asking for the base class finds a layer of whatever kind, so null means that no element with
    // this id was built at all.
    EXPECT_EQ(screen->Get<ui::Layer>("b"), nullptr);
    EXPECT_EQ(screen->Get<ui::Layer>("d"), nullptr);
    EXPECT_NE(dynamic_cast<ui::Image*>(screen->Layers()[1].get()), nullptr); // properties that are no object
    EXPECT_TRUE(screen->Get<ui::Selector>("s")->multiselect);
}

TEST_F(ScreenBuilder, BaseKeysAndWrongKinds)
{
    // In "wrong" each value has another kind than its key needs and is treated as if the key were
    // absent. No conversion takes place: "visible": 0 is a number, not false, so that layer stays
    // visible. The last layer's id is a number, which leaves its id empty and makes position the
    // way to reach it.
    const auto screen = Build(R"(
        {"layer": {"id": "plain"}},
        {"layer": {"id": "set", "action": "install", "visible": false, "bounds": [1, 2, 3, 4]}},
        {"layer": {"id": "wrong", "action": 7, "visible": 0, "bounds": 5}},
        {"layer": {"id": 12}}
    )");
    const auto* plain = screen->Get<ui::Layer>("plain");
    EXPECT_TRUE(plain->visible);
    EXPECT_TRUE(plain->action.empty());
    const auto* set = screen->Get<ui::Layer>("set");
    EXPECT_EQ(set->action, "install");
    EXPECT_FALSE(set->visible);
    const auto* wrong = screen->Get<ui::Layer>("wrong");
    EXPECT_TRUE(wrong->visible);
    EXPECT_TRUE(wrong->action.empty());
    EXPECT_TRUE(screen->Layers()[3]->id.empty());
}

TEST_F(ScreenBuilder, LabelsStatusesAndLinks)
{
    const auto screen = Build(R"(
        {"label": {"id": "l", "text": "{Title}", "color": [1, 0.5, 0, 1], "face": "Serif", "size": 14,
                   "layout": [true, false, 1, true]}},
        {"status": {"id": "s", "color": [0, 0, 0], "alt_color": [1, 0, 0, 1], "image": "warning.png",
                    "image_box": [0, 2, 12, 12], "size": 1e300}},
        {"link": {"id": "k", "hilight_color": [0, 0, 1, 1], "down_color": [0, 1, 0, 1],
                  "visited_color": [1, 0, 1, 1], "state": 4, "visited": true, "image": "missing.png",
                  "image_box": [1, 2, 3, 4], "url": "{HelpUrl}"}},
        {"link": {"id": "d", "state": 1e12}}
    )");
    const auto* label = screen->Get<ui::Label>("l");
    EXPECT_EQ(label->textSource, "{Title}");
    EXPECT_TRUE(label->text.empty()); // resolved when the screen is localised
    EXPECT_EQ(label->colour, (ui::Color{1, 0.5f, 0, 1}));
    EXPECT_EQ(label->faceSource, "Serif");
    EXPECT_EQ(label->size, 14);
    // The 1 is skipped and takes no place, so the last true becomes the third flag rather than the
    // fourth.
    EXPECT_EQ(label->layout, (ui::LayoutFlags{true, false, true})); // non-booleans skipped

    const auto* status = screen->Get<ui::Status>("s");
    // A colour is all or nothing, unlike a rectangle, which accepts [10, 20] and leaves the rest
    // at 0. With three numbers the key is dropped and the default, opaque black, remains.
    EXPECT_EQ(status->colour, (ui::Color{0, 0, 0, 1})); // three numbers: absent
    EXPECT_EQ(status->alertColour, (ui::Color{1, 0, 0, 1}));
    // NameOf gives the name without its extension, here for "warning.png".
    EXPECT_EQ(NameOf(status->icon), "warning");
    EXPECT_EQ(status->iconBox, (ui::Rect{0, 2, 12, 12}));
    EXPECT_EQ(status->size, 0); // beyond a float: absent

    const auto* link = screen->Get<ui::Link>("k");
    EXPECT_EQ(link->state, ui::LINK_HOVER);
    EXPECT_TRUE(link->visited);
    // An image that cannot be found leaves a null icon and costs nothing else: the link is still
    // built and keeps its icon box. Code that draws icons has to expect null.
    EXPECT_EQ(link->icon, nullptr);
    EXPECT_EQ(link->iconBox, (ui::Rect{1, 2, 3, 4}));
    EXPECT_EQ(link->urlSource, "{HelpUrl}");
    EXPECT_EQ(link->highlightColour, (ui::Color{0, 0, 1, 1}));
    // 1e12 fits a float but not an int, so an integer key has its own, narrower range check.
    EXPECT_EQ(screen->Get<ui::Link>("d")->state, ui::LINK_NORMAL); // beyond an int: absent
}

TEST_F(ScreenBuilder, ImagesButtonsAndProgress)
{
    // The images that exist are logo, button_up and bar, which gives the load count of three at
    // the end. The logo is used by the frame and by an image, and bar.png is both the empty and
    // the full picture of the progress bar, yet each file is loaded once.
    const auto screen = Build(R"(
        {"frame": {"id": "f", "bounds": [0, 0, 600, 400], "box": [0, 0, 600, 40], "asset": "{Logo}"}},
        {"image": {"id": "i", "asset": "logo.png"}},
        {"image": {"id": "none", "asset": 5}},
        {"button": {"id": "b", "image_up": "button_up.png", "image_down": "gone.png", "state": 2,
                    "text": "{Install}", "face": "Sans", "size": 13, "text_color_up": [1, 1, 1, 1]}},
        {"button": {"id": "default"}},
        {"progress": {"id": "p", "image_progress_empty": "bar.png", "image_progress_full": "bar.png",
                      "percent": 0.25, "lead_box": [-6, 0, 10], "bar_range": [4, 1, 192, 8]}}
    )");
    const auto* frame = screen->Get<ui::Frame>("f");
    EXPECT_EQ(frame->box, (ui::Rect{0, 0, 600, 40}));
    EXPECT_EQ(NameOf(frame->asset), "logo"); // through the image resolver
    EXPECT_EQ(NameOf(screen->Get<ui::Image>("i")->asset), "logo");
    // The number 5 is no image name, so the asset stays null while the layer itself is made.
    EXPECT_EQ(screen->Get<ui::Image>("none")->asset, nullptr);

    const auto* button = screen->Get<ui::Button>("b");
    EXPECT_EQ(button->state, ui::BUTTON_UP);
    EXPECT_EQ(NameOf(button->imageUp), "button_up");
    EXPECT_EQ(button->imageDown, nullptr);
    EXPECT_EQ(button->textSource, "{Install}");
    EXPECT_EQ(button->faceSource, "Sans");
    EXPECT_EQ(button->size, 13);
    EXPECT_EQ(button->textColourUp, (ui::Color{1, 1, 1, 1}));
    // A button without a "state" key starts disabled. A layout that wants a button to be clickable
    // from the start has to say so, as "b" does with state 2.
    EXPECT_EQ(screen->Get<ui::Button>("default")->state, ui::BUTTON_DISABLED);

    const auto* progress = screen->Get<ui::Progress>("p");
    // 0.25 has an exact binary form, which is why plain equality works here.
    EXPECT_EQ(progress->percent, 0.25);
    // Three numbers fill x, y and w, and h stays 0.
    EXPECT_EQ(progress->leadBox, (ui::Rect{-6, 0, 10, 0}));
    EXPECT_EQ(progress->barRange, (ui::Rect{4, 1, 192, 8}));
    EXPECT_EQ(NameOf(progress->full), "bar");
    EXPECT_EQ(progress->lead, nullptr);
    // Each image file was loaded once; the missing ones were looked for once.
    EXPECT_EQ(m_backEnd.loaded.size(), 3u);
}

TEST_F(ScreenBuilder, SelectablesReadTheirChildrenRelativeToThemselves)
{
    // Inside a checkbox the image and label rectangles are written relative to the checkbox's own
    // corner at (100, 50). Reading adds that corner, so all rectangles of the built widget share
    // one coordinate system.
    const auto screen = Build(R"(
        {"checkbox": {"id": "c", "bounds": [100, 50, 10, 10], "image_bounds": [0, 2, 16, 16],
                      "image_bg": "box.png", "image_selected": "tick.png", "value": "yes",
                      "label": {"bounds": [20, 0, 200, 20], "text": "{Eula}", "color": [0, 0, 0, 1], "id": "inner"}}}
    )");
    const auto* box = screen->Get<ui::Checkbox>("c");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->label, nullptr);
    // The bounds grow beyond the written 10 by 10 to take in the label. It reaches from x 120 to
    // 320 and from y 50 to 70, so the box spans 100 to 320 and 50 to 70, which is 220 by 20. The
    // image, from (100, 52) to (116, 68), already lies inside.
    EXPECT_EQ(box->bounds, (ui::Rect{100, 50, 220, 20}));
    EXPECT_EQ(box->imageBounds, (ui::Rect{100, 52, 16, 16}));
    EXPECT_EQ(box->label->bounds, (ui::Rect{120, 50, 200, 20}));
    EXPECT_EQ(box->label->textSource, "{Eula}");
    EXPECT_EQ(box->value, "yes");
    EXPECT_EQ(NameOf(box->background), "box");
    EXPECT_EQ(NameOf(box->selectedImage), "tick");
    EXPECT_EQ(screen->Get<ui::Layer>("inner"), nullptr); // the label belongs to the checkbox
    EXPECT_EQ(screen->Layers().size(), 1u);
}

TEST_F(ScreenBuilder, CheckedWinsOverSelectedAndSelectorsAreFoundAfterwards)
{
    // The selector "group" comes after the buttons that name it, so links can only be made once
    // all elements have been read. Linking while reading would leave r1 and r2 without a selector.
    const auto screen = Build(R"(
        {"checkbox": {"id": "c1", "selected": true, "checked": false}},
        {"checkbox": {"id": "c2", "checked": true}},
        {"radiobutton": {"id": "r1", "selector": "group", "selected": true}},
        {"radiobutton": {"id": "r2", "selector": "group", "selected": true}},
        {"radiobutton": {"id": "r3", "selector": "nowhere"}},
        {"listitem": {"id": "li", "selector": "group"}},
        {"selector": {"id": "group"}}
    )");
    // A "checked" key decides even when it is false: the "selected": true beside it has no effect.
    EXPECT_FALSE(screen->Get<ui::Checkbox>("c1")->selected);
    EXPECT_TRUE(screen->Get<ui::Checkbox>("c2")->selected);
    auto* group = screen->Get<ui::Selector>("group");
    auto* r1 = screen->Get<ui::RadioButton>("r1");
    auto* r2 = screen->Get<ui::RadioButton>("r2");
    // Joined in document order: the second selected button takes the selection over.
    EXPECT_EQ(group->members, (std::vector<ui::Selectable*>{r1, r2}));
    // The group is not multiselect, so when r2 joins as selected, r1 is deselected although its
    // own element says otherwise.
    EXPECT_FALSE(r1->selected);
    EXPECT_TRUE(r2->selected);
    EXPECT_EQ(group->selectedItems, std::vector<ui::Selectable*>{r2});
    // An undefined selector is logged; the button works alone. List items never join.
    auto* r3 = screen->Get<ui::RadioButton>("r3");
    EXPECT_EQ(r3->selector, nullptr);
    // With a null selector a click must still select the button itself instead of going through a
    // group.
    r3->OnClick();
    EXPECT_TRUE(r3->selected);
    EXPECT_EQ(screen->Get<ui::ListItem>("li")->selector, nullptr);
}

TEST_F(ScreenBuilder, ListItemColours)
{
    const auto screen = Build(R"(
        {"listitem": {"id": "plain", "label": {"color": [0, 0, 0, 1]}, "selected_color": [1, 1, 1, 1]}},
        {"listitem": {"id": "chosen", "selected": true, "label": {"color": [0, 0, 0, 1]},
                      "selected_color": [1, 1, 1, 1]}}
    )");
    auto* plain = screen->Get<ui::ListItem>("plain");
    // The label's colour is also kept in normalColour. While an item is selected label->colour
    // holds the selected colour, so without this copy there would be nothing to go back to.
    EXPECT_EQ(plain->normalColour, (ui::Color{0, 0, 0, 1}));
    EXPECT_EQ(plain->label->colour, (ui::Color{0, 0, 0, 1}));
    // Selected in the layout: shown in the selected colour, normal again once deselected.
    auto* chosen = screen->Get<ui::ListItem>("chosen");
    EXPECT_EQ(chosen->label->colour, (ui::Color{1, 1, 1, 1}));
    chosen->SetSelected(false);
    EXPECT_EQ(chosen->label->colour, (ui::Color{0, 0, 0, 1}));
}

TEST_F(ScreenBuilder, TextsThatAreNoLayoutGiveNoLayers)
{
    // Besides broken JSON, the list has well-formed texts of the wrong shape: a root that is no
    // object, a missing "screen", and a "screen" that is no array. Text after the closing brace
    // also fails. In the last one a lone surrogate escape is no valid text, and it fails the whole
    // layout, not just its label.
    const char* texts[] = {
        "", "not json", "{\"screen\": [", "[]", "{}", "{\"screen\": {}}", "{\"screen\": \"x\"}",
        "{\"screen\": [] } trailing", "{\"screen\": [{\"label\": {\"text\": \"\\ud800\"}}]}",
    };
    for (const char* text : texts)
    {
        // Each text gets a fresh screen, so the check for no layers cannot be blurred by an
        // earlier text.
        ui::Screen screen("screen.test");
        EXPECT_FALSE(ui::BuildScreen(screen, text)) << text;
        EXPECT_TRUE(screen.Layers().empty()) << text;
    }
    ui::Screen empty("screen.test");
    // An empty array is a valid layout. The return value is what tells it from a broken one, since
    // both leave no layers.
    EXPECT_TRUE(ui::BuildScreen(empty, "{\"screen\": []}"));
    EXPECT_TRUE(empty.Layers().empty());
    // Deep nesting within the reader's bound is only data.
    ui::Screen deep("screen.test");
    // The nested arrays are the value of a key that layers do not know. It is parsed and then
    // ignored, and the layer is still made.
    EXPECT_TRUE(ui::BuildScreen(deep, "{\"screen\": [{\"layer\": {\"x\": " + std::string(400, '[') +
                                          std::string(400, ']') + "}}]}"));
    EXPECT_EQ(deep.Layers().size(), 1u);
}

TEST(PanelColumns, TemplatesOfNoWidthNeverDivideByZero)
{
    struct Case
    {
        float panel, button, padding;
        std::size_t count, expected;
    };
    // The count is (padding + panel) / (button + padding), rounded down and limited by the number
    // of buttons. A result of 0 is no error but means one button to a row. In the last case the
    // quotient is about 3e76, far beyond an integer, so it has to be limited to the 5 buttons
    // before it is converted.
    const Case cases[] = {
        {300, 90, 10, 8, 3},  // (10 + 300) / 100
        {300, 90, 10, 2, 2},  // no more columns than buttons
        {50, 90, 10, 4, 0},   // too narrow: a row each
        {300, 0, 0, 4, 0},    // a zero-width template
        {0, 0, 0, 4, 0},      // 0 / 0
        {300, -10, 10, 4, 0}, // w + padding is 0
        {300, -20, 10, 4, 0}, // a negative step: no positive count
        {3e38f, 1e-38f, 0, 5, 5},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ui::PanelColumns(c.panel, c.button, c.padding, c.count), c.expected)
            << c.panel << " " << c.button << " " << c.padding;
    }
}
