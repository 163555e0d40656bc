// Whole screens: the vertical flip, the language and launch option panels with their
// grid, missing layouts, and the screen resource names.
#include "gui/layout/ScreenLoader.h"

#include "gui/widgets/ImageLayers.h"
#include "gui/widgets/RadioButtonPanel.h"

#include "tests/gui/support/LayoutFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Loads whole screens through ui::LoadScreen with every source replaced by a callback into this
// fixture. The callbacks read the members at the moment they are called, so a test fills
// m_layouts, m_languages or m_options first, calls Load afterwards, and may change them between
// loads. Layout files count y downwards from the top while loaded screens count it upwards from
// the bottom, so an expected y is the window height minus the written y minus the rectangle's
// height. Panels add their buttons to the screen as further layers, which can then be found by
// language code or option key.
class ScreenLoader : public TestSupport::LayoutFixture
{
protected:
    void SetUp() override
    {
        // An override replaces the base version, so the base set-up runs only because it is called
        // here.
        LayoutFixture::SetUp();
        m_sources.readLayout = [this](const std::string& resource, std::string& text) {
            // Recorded before the lookup, so requests for layouts that do not exist are logged
            // too.
            m_read.push_back(resource);
            const auto found = m_layouts.find(resource);
            if (found == m_layouts.end())
            {
                // False is how a source reports a missing layout, and the text is left untouched.
                return false;
            }
            text = found->second;
            return true;
        };
        m_sources.languages = [this] { return m_languages; };
        // deDE has no entry, so its button has to fall back to the language code.
        m_sources.languageNames = [] {
            return std::map<std::string, std::string>{{"enUS", "English (US)"}, {"koKR", "한국어"}};
        };
        m_sources.languageFontFamily = [](const std::string& code) {
            return code == "koKR" ? std::string("Noto Sans CJK KR") : std::string();
        };
        m_sources.launchOptions = [this] { return m_options; };
        // Wraps the key visibly, so an expected text shows whether it went through localization,
        // and exactly once.
        m_sources.localize = [](const std::string& key) { return "T(" + key + ")"; };
    }

    std::unique_ptr<ui::Screen> Load(const std::string& name) { return ui::LoadScreen(name, m_sources); }

    ui::ScreenSources m_sources;
    // Keyed by the full resource name, such as "screen.splash", not by the short name given to
    // Load.
    std::map<std::string, std::string> m_layouts;
    std::vector<std::string> m_read;
    // The order here is the order of the buttons in the language panel.
    std::vector<std::string> m_languages = {"enUS", "deDE", "koKR"};
    std::map<std::string, std::string> m_options;
};

// A 400-high window with a radio button panel: buttons 90 wide (16 of image, a label of
// 70 at x 20) and 20 high, 10 apart across and 5 down.
const char* const kPanelLayout = R"({"screen": [
    {"frame": {"bounds": [0, 0, 600, 400], "box": [0, 0, 600, 40]}},
    {"label": {"id": "title", "bounds": [10, 10, 300, 20]}},
    {"radiobuttonpanel": {"id": "panel", "bounds": [50, 100, 300, 200], "padding": [10, 5],
        "radiobutton": {"bounds": [0, 0, 10, 10], "image_bounds": [0, 2, 16, 16], "image_bg": "box.png",
                        "label": {"bounds": [20, 0, 70, 20], "text": "unused", "face": "Serif"}}}}
]})";
} // namespace

TEST_F(ScreenLoader, FlipsToWindowCoordinates)
{
    m_layouts["screen.splash"] = R"({"screen": [
        {"frame": {"bounds": [0, 0, 600, 400], "box": [0, 0, 600, 40]}},
        {"layer": {"id": "a", "bounds": [5, 10, 50, 20]}},
        {"link": {"id": "k", "bounds": [5, 100, 50, 20], "image_box": [50, 2, 8, 6]}},
        {"frame": {"id": "inner", "bounds": [0, 0, 10, 10], "box": [0, 0, 10, 10]}}
    ]})";
    const auto screen = Load("splash");
    // The short name gets the "screen." prefix, and the layout is read a single time.
    EXPECT_EQ(m_read, std::vector<std::string>{"screen.splash"});
    EXPECT_EQ(screen->Name(), "screen.splash");
    const auto* frame = dynamic_cast<ui::Frame*>(screen->Layers()[0].get());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->bounds, (ui::Rect{0, 0, 600, 400}));
    // 400 - 0 - 40 = 360. The 400 is the height of the first frame, which stands for the window.
    EXPECT_EQ(frame->box, (ui::Rect{0, 360, 600, 40})); // the top strip drags the window
    // 400 - 10 - 20 = 370. Only y changes; x, width and height stay as written.
    EXPECT_EQ(screen->Get<ui::Layer>("a")->bounds, (ui::Rect{5, 370, 50, 20}));
    const auto* link = screen->Get<ui::Link>("k");
    EXPECT_EQ(link->bounds, (ui::Rect{5, 280, 50, 20}));
    // The icon box is relative to its link, so it is flipped within the link's height of 20 and
    // not the window's: 20 - 2 - 6 = 12.
    EXPECT_EQ(link->iconBox, (ui::Rect{50, 12, 8, 6}));
    // Only the window's frame has its box flipped.
    const auto* inner = screen->Get<ui::Frame>("inner");
    // Its bounds are flipped like those of other layers: 400 - 0 - 10 = 390.
    EXPECT_EQ(inner->bounds, (ui::Rect{0, 390, 10, 10}));
    EXPECT_EQ(inner->box, (ui::Rect{0, 0, 10, 10}));
}

TEST_F(ScreenLoader, HeightsAreTruncatedAndClamped)
{
    // Fractions are cut towards zero, so -3.5 gives -3 and not -4. Converting a float outside the
    // range of int, or NaN, is undefined in C++, so these values have to be caught before the
    // conversion: the large ones clamp to the nearest limit and NaN becomes 0.
    EXPECT_EQ(ui::ScreenHeight(400.9f), 400);
    EXPECT_EQ(ui::ScreenHeight(-3.5f), -3);
    EXPECT_EQ(ui::ScreenHeight(3e38f), std::numeric_limits<int>::max());
    EXPECT_EQ(ui::ScreenHeight(-3e38f), std::numeric_limits<int>::min());
    EXPECT_EQ(ui::ScreenHeight(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(ui::ScreenHeight(std::numeric_limits<float>::infinity()), std::numeric_limits<int>::max());

    m_layouts["screen.error"] = R"({"screen": [
        {"frame": {"bounds": [0, 0, 600, 3e38]}},
        {"layer": {"id": "a", "bounds": [0, 3e38, 10, 3e38]}}
    ]})";
    const auto screen = Load("error");
    EXPECT_EQ(screen->Layers().size(), 2u); // flipped without overflowing an int
}

TEST_F(ScreenLoader, MissingOrBrokenLayoutsGiveEmptyScreens)
{
    // Nothing is stored under this name yet. A failed load still returns a screen, so callers can
    // use the result without testing for null.
    EXPECT_TRUE(Load("bootstrap")->Layers().empty());
    m_layouts["screen.bootstrap"] = "{\"screen\": [";
    EXPECT_TRUE(Load("bootstrap")->Layers().empty());
    m_layouts["screen.bootstrap"] = "{\"screen\": []}";
    const auto screen = Load("bootstrap");
    EXPECT_TRUE(screen->Layers().empty());
    // The screen carries its resource name even when the layout holds no layers.
    EXPECT_EQ(screen->Name(), "screen.bootstrap");
    // The language and install screens without a panel.
    m_layouts["screen.language"] = "{\"screen\": [{\"frame\": {\"bounds\": [0, 0, 600, 400]}}]}";
    m_layouts["screen.install"] = m_layouts["screen.language"];
    // Two options would normally fill the install panel. Without a panel in the layout they are
    // dropped and the frame stays the only layer.
    m_options = {{"a", "A"}, {"b", "B"}};
    EXPECT_EQ(Load("language")->Layers().size(), 1u);
    EXPECT_EQ(Load("install")->Layers().size(), 1u);
}

TEST_F(ScreenLoader, LanguagePanelHoldsOneButtonPerLanguage)
{
    m_layouts["screen.language"] = kPanelLayout;
    const auto screen = Load("language");
    auto* panel = screen->Get<ui::RadioButtonPanel>("panel");
    ASSERT_NE(panel, nullptr);
    // The three layers of the layout come first, then one per language.
    ASSERT_EQ(screen->Layers().size(), 3u + 3u);
    // Three buttons of 90 in a row of 300 with 10 between: 3 columns ((10 + 300) / 100).
    const std::pair<const char*, ui::Rect> expected[] = {
        {"enUS", {50, 280, 90, 20}}, {"deDE", {150, 280, 90, 20}}, {"koKR", {250, 280, 90, 20}}};
    for (const auto& [code, bounds] : expected)
    {
        auto* button = screen->Get<ui::RadioButton>(code);
        ASSERT_NE(button, nullptr) << code;
        EXPECT_EQ(button->value, code);
        EXPECT_EQ(button->bounds, bounds) << code;
        // The selector is a member of the panel and the buttons keep its address, so the panel
        // must stay alive and in place as long as they do.
        EXPECT_EQ(button->selector, &panel->selector);
        // The image keeps its offset of 2 after the flip because 16 of the 20 in height leave 2
        // both above and below it.
        EXPECT_EQ(button->imageBounds, (ui::Rect{bounds.x, bounds.y + 2, 16, 16})) << code;
        EXPECT_EQ(button->label->bounds, (ui::Rect{bounds.x + 20, bounds.y, 70, 20})) << code;
        EXPECT_EQ(NameOf(button->background), "box");
    }
    // The display name replaces the template's "unused" text.
    EXPECT_EQ(screen->Get<ui::RadioButton>("enUS")->label->textSource, "English (US)");
    EXPECT_EQ(screen->Get<ui::RadioButton>("deDE")->label->textSource, "deDE"); // no display name
    EXPECT_EQ(screen->Get<ui::RadioButton>("koKR")->label->faceSource, "Noto Sans CJK KR");
    // A language with an empty font family does not keep the template's "Serif" but gets this name
    // instead.
    EXPECT_EQ(screen->Get<ui::RadioButton>("enUS")->label->faceSource, "Halvorne");
    // Unlike radio buttons linked by a layout's "selector" key, these are not listed as members.
    // The grouping below works all the same, through each button's selector pointer.
    EXPECT_TRUE(panel->selector.members.empty());

    // The panel's selector groups them: the controller's callback sees each change.
    std::vector<std::string> seen;
    // The callback runs after the item's flag has changed, so reading selected tells which way it
    // went.
    panel->selector.onChange = [&seen](ui::Selectable* item) {
        seen.push_back((item->selected ? "+" : "-") + item->value);
    };
    screen->Get<ui::RadioButton>("deDE")->OnClick();
    screen->Get<ui::RadioButton>("koKR")->OnClick();
    // Nothing is selected at first, so the first click reports one change. The second reports two,
    // and the old button is deselected before the new one is selected.
    EXPECT_EQ(seen, (std::vector<std::string>{"+deDE", "-deDE", "+koKR"}));
}

TEST_F(ScreenLoader, PanelRowsWrap)
{
    m_layouts["screen.language"] = kPanelLayout;
    // Three columns fit, so the fourth and fifth button start a second row at x 50 and x 150.
    // Their flipped y is 400 - 125 - 20 = 255.
    m_languages = {"enUS", "deDE", "frFR", "esES", "itIT"};
    const auto screen = Load("language");
    // Layout rows at y 100 and 125 (20 high, 5 apart), flipped in a 400-high window.
    EXPECT_EQ(screen->Get<ui::RadioButton>("frFR")->bounds, (ui::Rect{250, 280, 90, 20}));
    EXPECT_EQ(screen->Get<ui::RadioButton>("esES")->bounds, (ui::Rect{50, 255, 90, 20}));
    EXPECT_EQ(screen->Get<ui::RadioButton>("itIT")->bounds, (ui::Rect{150, 255, 90, 20}));
}

TEST_F(ScreenLoader, ZeroWidthTemplateStacksTheButtons)
{
    // The template has no size, label or padding, so the column step is 0. No column can be
    // counted and each button gets its own row.
    m_layouts["screen.language"] = R"({"screen": [
        {"frame": {"bounds": [0, 0, 600, 400]}},
        {"radiobuttonpanel": {"id": "panel", "bounds": [50, 100, 300, 200], "radiobutton": {}}}
    ]})";
    const auto screen = Load("language");
    ASSERT_EQ(screen->Layers().size(), 2u + 3u);
    for (const char* code : {"enUS", "deDE", "koKR"})
    {
        // Rows are 0 high and 0 apart, so all the buttons share one spot: y is 400 - 100 - 0 =
        // 300.
        EXPECT_EQ(screen->Get<ui::RadioButton>(code)->bounds, (ui::Rect{50, 300, 0, 0})) << code;
        EXPECT_EQ(screen->Get<ui::RadioButton>(code)->label, nullptr);
    }
}

TEST_F(ScreenLoader, InstallPanelShowsLaunchOptionsInKeyOrder)
{
    m_layouts["screen.install"] = kPanelLayout;
    // The options are a std::map, so they come out sorted by key, whatever the order written here.
    // The digit in front of each key therefore sets its place in the panel.
    m_options = {{"3_classic", "{Option_Classic}"}, {"1_live", "{Option_Live}"}, {"2_ptr", "{Option_Ptr}"}};
    const auto screen = Load("install");
    auto* panel = screen->Get<ui::RadioButtonPanel>("panel");
    EXPECT_TRUE(panel->visible);
    auto* first = screen->Get<ui::RadioButton>("1_live");
    ASSERT_NE(first, nullptr);
    // The first option is selected in advance, so a choice exists before the user has clicked.
    EXPECT_TRUE(first->selected);
    EXPECT_EQ(first->bounds.x, 50);
    // Option texts pass through localize, whereas the language names above are shown as they are
    // given.
    EXPECT_EQ(first->label->textSource, "T({Option_Live})");
    EXPECT_EQ(screen->Get<ui::RadioButton>("2_ptr")->bounds.x, 150);
    EXPECT_FALSE(screen->Get<ui::RadioButton>("3_classic")->selected);
    // The advance selection is known to the selector as well as to the button. Otherwise the next
    // click would not know which button to deselect.
    EXPECT_EQ(panel->selector.selectedItems, std::vector<ui::Selectable*>{first});

    for (const auto& options :
         {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"only", "Only"}}})
    {
        m_options = options;
        const auto single = Load("install");
        // With no option or just one there is nothing to choose, so the panel is hidden and gets
        // no buttons. The layers stay at the layout's three.
        EXPECT_FALSE(single->Get<ui::RadioButtonPanel>("panel")->visible);
        EXPECT_EQ(single->Layers().size(), 3u);
    }
}

TEST(ScreenResourceName, KnownNamesAndTheErrorScreen)
{
    // The match is exact, so "Splash" with a capital leads to the error screen. So does
    // "language", although LoadScreen reads "screen.language" for that name in the tests above, so
    // the two ways of naming a resource are not interchangeable.
    const std::pair<const char*, const char*> cases[] = {
        {"bootstrap", "screen.bootstrap"},       {"install", "screen.install"}, {"splash", "screen.splash"},
        {"interstitial", "screen.interstitial"}, {"options", "screen.options"}, {"language", "screen.error"},
        {"", "screen.error"},                    {"Splash", "screen.error"},
    };
    for (const auto& [name, resource] : cases)
    {
        EXPECT_EQ(Bootstrapper::Bundle::GetScreenResourceName(name), resource) << name;
    }
}
