// The bootstrap screen's dots and bar, and the error screen's link rebuilt only when
// the error changes.
#include "gui/shell/ScreenUpdates.h"

#include "bootstrap/catalogues/ErrorPageUrl.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"

#include <gtest/gtest.h>

namespace
{
// Runs the two screen updates on small hand-built screens, without a shell or layouts, and reads
// the results straight from the layers. AddLayer hands the layer to the screen and returns a plain
// pointer, valid only while the screen keeps it. The ids given here must be those the updates look
// up.
template <typename T>
T* AddLayer(ui::Screen& screen, const std::string& id)
{
    auto layer = std::make_unique<T>();
    layer->id = id;
    return static_cast<T*>(screen.Add(std::move(layer)));
}

TEST(ScreenUpdates, BootstrapTextShowsZeroToThreeDotsChangingEveryHalfSecond)
{
    ui::Screen screen("screen.bootstrap");
    auto* text = AddLayer<ui::Label>(screen, "bootstrap_text");
    auto* bar = AddLayer<ui::Progress>(screen, "bootstrap_progress");
    const struct
    {
        unsigned long long tick;
        const char* status;
        const char* shown;
    } cases[] = {
        {0, "Updating", "Updating"},
        {499, "Updating", "Updating"},
        {500, "Updating", "Updating."},
        {1000, "Updating", "Updating.."},
        {1999, "Updating", "Updating..."},
        {2000, "Updating", "Updating"}, // round again
        {2500, "Updating", "Updating."},
        {5330, "Updating", "Updating.."},
        {18446744073709551615ull, "Updating", "Updating..."}, // the clock's last millisecond
        {1500, "", "..."},
    };
    // The dots are the tick divided by 500, modulo 4: 5330 gives 10 and so two dots, and the
    // largest tick gives 36893488147419103 and so three. An empty status still gets its dots.
    for (const auto& c : cases)
    {
        ui::UpdateBootstrapScreen(screen, c.status, c.tick, 0.25);
        EXPECT_EQ(text->text, c.shown) << c.tick;
    }
    EXPECT_DOUBLE_EQ(bar->percent, 0.25);

    // A screen without those layers is left alone.
    ui::Screen other("screen.splash");
    // There is nothing to compare here: the call only has to return when it finds neither layer.
    ui::UpdateBootstrapScreen(other, "Updating", 500, 1);
}

TEST(ScreenUpdates, TheErrorLinkIsRebuiltOnlyWhenTheCodeChanges)
{
    ui::Screen screen("screen.error");
    auto* link = AddLayer<ui::Link>(screen, "error_link");
    auto* text = AddLayer<ui::Label>(screen, "error_text");
    int lookups = 0;
    ui::ErrorScreenUpdate update(
        [&lookups](const std::string& key)
        {
            ++lookups;
            // Other keys come back unchanged, so looking up the wrong one would show in the link's
            // text.
            return key == "Error_Link_Label" ? std::string("Error code") : key;
        });
    EXPECT_TRUE(update.Update(screen, "BTS-1001", "The disk is full.", "enUS"));
    EXPECT_EQ(link->text, "Error code: BTS-1001");
    // GetErrorPageUrl takes the language first, while Update takes the code first.
    EXPECT_EQ(link->url, Bootstrapper::GetErrorPageUrl("enUS", "BTS-1001"));
    EXPECT_EQ(text->text, "The disk is full.");
    EXPECT_EQ(update.LastShownCode(), "BTS-1001");

    // The same code again: nothing is rebuilt, not even a changed message.
    link->text = "kept";
    // The marker would be overwritten by a rebuild, and the lookup count staying at 1 shows that
    // the label is not even fetched again.
    EXPECT_FALSE(update.Update(screen, "BTS-1001", "Another message", "enUS"));
    EXPECT_EQ(link->text, "kept");
    EXPECT_EQ(text->text, "The disk is full.");
    EXPECT_EQ(lookups, 1);

    // A code holding format directives stays text.
    EXPECT_TRUE(update.Update(screen, "%s%n", "Broken", "deDE"));
    EXPECT_EQ(link->text, "Error code: %s%n");
    EXPECT_EQ(text->text, "Broken");
}
} // namespace
