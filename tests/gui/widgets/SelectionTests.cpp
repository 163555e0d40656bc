// Selectables and selectors: one selection per selector unless multiselect, every change
// seen by the callbacks in order, list item colours, child layout and the flip.
#include "gui/widgets/Selectable.h"

#include <gtest/gtest.h>

namespace
{
// Records "+value" for a selection and "-value" for a deselection.
struct ChangeLog
{
    std::vector<std::string> seen;
    // The sign is read from the item when the callback runs, so the log shows the state after the
    // change. The callback keeps the log's address but its own copy of the prefix.
    ui::Selectable::ChangeCallback Callback(const std::string& prefix = "")
    {
        return [this, prefix](ui::Selectable* item) {
            seen.push_back(prefix + (item->selected ? "+" : "-") + item->value);
        };
    }
};

// The items are held by pointer, so their addresses stay the same when the vector grows or is
// returned. Selectors keep plain pointers to them and depend on that.
template <typename T>
std::vector<std::unique_ptr<T>> Make(std::initializer_list<const char*> values)
{
    std::vector<std::unique_ptr<T>> items;
    for (const char* value : values)
    {
        items.push_back(std::make_unique<T>());
        items.back()->value = value;
    }
    return items;
}
} // namespace

TEST(Selection, RadioButtonsKeepOneSelection)
{
    ui::Selector selector;
    ChangeLog log;
    selector.onChange = log.Callback();
    auto buttons = Make<ui::RadioButton>({"a", "b", "c"});
    for (auto& button : buttons)
    {
        button->SetSelector(&selector);
        button->SetSelector(&selector); // joins once
    }
    // Six calls give three members and three log entries: a repeated join neither adds the button
    // again nor calls back.
    EXPECT_EQ(selector.members.size(), 3u);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"-a", "-b", "-c"})); // each join is a change

    log.seen.clear();
    buttons[0]->OnClick();
    buttons[1]->OnClick();
    // The first's deselection comes before the second's selection reaches the callback.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"+a", "-a", "+b"}));
    EXPECT_FALSE(buttons[0]->selected);
    EXPECT_EQ(selector.selectedItems, std::vector<ui::Selectable*>{buttons[1].get()});

    // Clicking the selected one changes nothing.
    log.seen.clear();
    // A radio button cannot be switched off by clicking it; it is deselected here only when
    // another one is chosen.
    buttons[1]->OnClick();
    EXPECT_TRUE(log.seen.empty());
    EXPECT_TRUE(buttons[1]->selected);
}

TEST(Selection, OwnCallbackRunsBeforeTheSelectors)
{
    ui::Selector selector;
    ChangeLog log;
    selector.onChange = log.Callback("selector");
    auto buttons = Make<ui::RadioButton>({"a", "b"});
    for (auto& button : buttons)
    {
        button->onChange = log.Callback("own");
        // Only the pointer is set, so members stays empty. The group still keeps one selection,
        // because the selector finds the item to drop in selectedItems and not among its members.
        button->selector = &selector; // grouped without joining, as a panel does
    }
    buttons[0]->SetSelected(true);
    buttons[1]->SetSelected(true);
    // The selector does its work between the two callbacks of b. First b's own callback runs, then
    // the selector deselects a, which sends both of a's callbacks, and only then does the selector
    // report b. Code in an item's own callback must not assume that the previous item has already
    // been told.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"own+a", "selector+a", "own+b", "own-a", "selector-a",
                                                  "selector+b"}));
    EXPECT_TRUE(selector.members.empty());
    EXPECT_EQ(selector.selectedItems, std::vector<ui::Selectable*>{buttons[1].get()});
}

TEST(Selection, CheckboxesToggleAndMultiselectKeepsSeveral)
{
    auto boxes = Make<ui::Checkbox>({"a", "b"});
    // Without a selector a checkbox simply toggles. Two clicks leave it unselected, so both boxes
    // enter the selector below in the same state.
    boxes[0]->OnClick();
    EXPECT_TRUE(boxes[0]->selected);
    boxes[0]->OnClick();
    EXPECT_FALSE(boxes[0]->selected);

    ui::Selector selector;
    selector.multiselect = true;
    for (auto& box : boxes)
    {
        box->SetSelector(&selector);
        box->OnClick();
    }
    EXPECT_TRUE(boxes[0]->selected);
    EXPECT_TRUE(boxes[1]->selected);
    EXPECT_EQ(selector.selectedItems.size(), 2u);
    // With multiselect, a click on a selected box takes out that box alone and leaves the other
    // selected.
    boxes[0]->OnClick();
    EXPECT_EQ(selector.selectedItems, std::vector<ui::Selectable*>{boxes[1].get()});
}

TEST(Selection, JoiningWhileSelectedTakesOverTheSelection)
{
    ui::Selector selector;
    auto buttons = Make<ui::RadioButton>({"a", "b"});
    buttons[0]->SetSelector(&selector);
    buttons[0]->SetSelected(true);
    // This button has no selector yet, so both are selected for the moment. Its join is what
    // settles the conflict, in favour of the newcomer.
    buttons[1]->SetSelected(true);
    buttons[1]->SetSelector(&selector);
    EXPECT_FALSE(buttons[0]->selected);
    EXPECT_EQ(selector.selectedItems, std::vector<ui::Selectable*>{buttons[1].get()});

    // A panel's button selected before it joins is not deselected by its own join.
    ui::Selector panel;
    auto item = std::make_unique<ui::RadioButton>();
    item->selector = &panel;
    item->SetSelected(true);
    // Clearing the pointer leaves the item in the panel's selectedItems. The join that follows
    // therefore finds the item itself as the current selection, and must neither drop it nor list
    // it twice.
    item->selector = nullptr;
    item->SetSelector(&panel);
    EXPECT_TRUE(item->selected);
    EXPECT_EQ(panel.selectedItems, std::vector<ui::Selectable*>{item.get()});
}

TEST(Selection, ListItemLabelTakesTheColourOfItsState)
{
    ui::ListItem item;
    item.label = std::make_unique<ui::Label>();
    item.normalColour = {0, 0, 0, 1};
    item.selectedColour = {1, 1, 1, 1};
    // The label takes its colour when the selection changes, not when the colours are set, so the
    // starting colour is given by hand.
    item.label->colour = item.normalColour;
    item.OnClick();
    EXPECT_TRUE(item.selected);
    EXPECT_EQ(item.label->colour, item.selectedColour);
    // A colour that belongs to neither state acts as a marker: a second click that repainted the
    // label would overwrite it.
    item.label->colour = {0.5f, 0, 0, 1};
    item.OnClick(); // already selected: nothing
    EXPECT_EQ(item.label->colour, (ui::Color{0.5f, 0, 0, 1}));
    item.SetSelected(false);
    EXPECT_EQ(item.label->colour, item.normalColour);

    ui::ListItem bare; // without a label
    bare.OnClick();
    EXPECT_TRUE(bare.selected);
}

TEST(Selection, LayoutChildrenMovesChildrenAndCoversThem)
{
    ui::Checkbox box;
    box.bounds = {100, 50, 10, 10};
    box.imageBounds = {0, 2, 16, 16};
    box.label = std::make_unique<ui::Label>();
    box.label->bounds = {20, 0, 200, 20};
    // The children start out relative to the box and are moved by its origin: the image from (0,
    // 2) to (100, 52), the label from (20, 0) to (120, 50). The bounds then grow to cover both.
    // The label's right edge is 320 and its bottom 70, which gives a width of 220 and a height of
    // 20.
    box.LayoutChildren();
    EXPECT_EQ(box.imageBounds, (ui::Rect{100, 52, 16, 16}));
    EXPECT_EQ(box.label->bounds, (ui::Rect{120, 50, 200, 20}));
    EXPECT_EQ(box.bounds, (ui::Rect{100, 50, 220, 20}));

    ui::RadioButton big; // already covering its children: unchanged size
    big.bounds = {0, 0, 500, 100};
    // This image ends at (26, 26), well inside the bounds, and bounds that already cover the
    // children are not shrunk to fit. There is no label either, which the layout must allow.
    big.imageBounds = {10, 10, 16, 16};
    big.LayoutChildren();
    EXPECT_EQ(big.bounds, (ui::Rect{0, 0, 500, 100}));
}

TEST(Selection, FlipMovesBoundsImageAndLabel)
{
    ui::Checkbox box;
    box.bounds = {100, 50, 220, 20};
    box.imageBounds = {100, 52, 16, 16};
    box.label = std::make_unique<ui::Label>();
    box.label->bounds = {120, 50, 200, 20};
    // Each rectangle is mirrored within the height of 400: the new y is 400 minus the old y minus
    // the rectangle's own height. The bounds give 400 - 50 - 20 = 330 and the image 400 - 52 - 16
    // = 332.
    box.FlipY(400);
    EXPECT_EQ(box.bounds, (ui::Rect{100, 330, 220, 20}));
    EXPECT_EQ(box.imageBounds, (ui::Rect{100, 332, 16, 16}));
    EXPECT_EQ(box.label->bounds, (ui::Rect{120, 330, 200, 20}));

    ui::Link link;
    link.bounds = {10, 10, 100, 20};
    link.iconBox = {90, 2, 8, 6};
    // The icon box is mirrored within the link's height of 20 and not within 400: 20 - 2 - 6 = 12.
    // The link itself moves to 400 - 10 - 20 = 370.
    link.FlipY(400);
    EXPECT_EQ(link.bounds, (ui::Rect{10, 370, 100, 20}));
    EXPECT_EQ(link.iconBox, (ui::Rect{90, 12, 8, 6})); // still relative to the link
}
