// Localising widgets through the installed resolvers, the font family, and references
// that lead back to themselves.
#include "gui/widgets/Button.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Resolvers.h"
#include "gui/widgets/Screen.h"
#include "gui/widgets/Selectable.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// The resolver wraps its input in L(...), so a result shows both that a text was resolved and what
// was passed in; resolving twice would show as L(L(...)). Resolver and font family are shared by
// the whole process, hence the reset after each test.
class Resolvers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::SetTextResolver([](const std::string& text) { return "L(" + text + ")"; });
        // An empty family stands for no choice: widgets then take the default family.
        ui::SetCurrentFontFamily("");
    }
    void TearDown() override
    {
        ui::SetTextResolver(nullptr);
        ui::SetCurrentFontFamily("");
    }
};
} // namespace

TEST_F(Resolvers, LocalizeResolvesSourcesAndFaces)
{
    ui::Screen screen("screen.test");
    auto label = std::make_unique<ui::Label>();
    label->textSource = "{Title}";
    auto* title = static_cast<ui::Label*>(screen.Add(std::move(label)));
    auto kept = std::make_unique<ui::Label>();
    // There is no textSource here, so Localize has to leave the text alone. A text set at run time
    // would otherwise be lost at every change of language.
    kept->text = "set by the controller";
    // A face named by the widget wins over the current family, before and after the family
    // changes.
    kept->faceSource = "Serif";
    auto* fixed = static_cast<ui::Label*>(screen.Add(std::move(kept)));
    auto link = std::make_unique<ui::Link>();
    link->textSource = "{Help}";
    link->urlSource = "{HelpUrl}";
    auto* help = static_cast<ui::Link*>(screen.Add(std::move(link)));
    auto button = std::make_unique<ui::Button>();
    button->textSource = "{Install}";
    auto* install = static_cast<ui::Button*>(screen.Add(std::move(button)));
    auto box = std::make_unique<ui::Checkbox>();
    // This label is never added to the screen itself; it is localised only because the checkbox
    // passes the call on to it.
    box->label = std::make_unique<ui::Label>();
    box->label->textSource = "{Eula}";
    auto* eula = static_cast<ui::Checkbox*>(screen.Add(std::move(box)));

    screen.Localize();
    EXPECT_EQ(title->text, "L({Title})");
    EXPECT_EQ(title->face, "Halvorne");
    EXPECT_EQ(fixed->text, "set by the controller");
    EXPECT_EQ(fixed->face, "Serif");
    EXPECT_EQ(help->text, "L({Help})");
    EXPECT_EQ(help->url, "L({HelpUrl})");
    EXPECT_EQ(install->text, "L({Install})");
    EXPECT_EQ(install->face, "Halvorne");
    EXPECT_EQ(eula->label->text, "L({Eula})");

    // A language with an installed family changes the face at the next localisation.
    ui::SetCurrentFontFamily("Noto Sans CJK KR");
    screen.Localize();
    EXPECT_EQ(title->face, "Noto Sans CJK KR");
    EXPECT_EQ(fixed->face, "Serif");
    // Choosing a current family does not alter the default one, which stays available to fall back
    // on.
    EXPECT_EQ(ui::DefaultFontFamily(), "Halvorne");
}

TEST_F(Resolvers, ReloadFontsFallsBackToTheDefaultFamily)
{
    // The test program's string table is empty: no language names an installed family.
    ui::SetCurrentFontFamily("Serif");
    EXPECT_EQ(ui::CurrentFontFamily(), "Serif");
    ui::ReloadFonts();
    EXPECT_EQ(ui::CurrentFontFamily(), "Halvorne");
}

TEST_F(Resolvers, WithoutAResolverLocalizingIsAProgrammingError)
{
    ui::SetTextResolver(nullptr);
    ui::Label label;
    label.textSource = "{Title}";
    // The resolver is a std::function, and calling an empty one throws this exception. Nothing
    // catches it on the way, so a forgotten SetTextResolver shows at once.
    EXPECT_THROW(label.Localize(), std::bad_function_call);
    label.textSource.clear();
    // An empty source never reaches the resolver, so this call must not throw.
    label.Localize(); // nothing to resolve
    EXPECT_THROW((void)ui::ResolveImageName("logo.png"), std::bad_function_call);
}

TEST(ResolveReference, MapsLocalizesAndStopsOnCycles)
{
    const std::map<std::string, std::string> resourceMap = {
        {"Logo", "{LogoKR}"}, {"LogoKR", "logo_kr.png"}, {"Loop", "{Loop}"},
        {"Ping", "{Pong}"},   {"Pong", "{Ping}"},        {"Deep", "{Title}"},
    };
    // The lookup reports a hit by returning true and replacing the key with its value in place. On
    // a miss it leaves the key as it was, ready to be localised.
    const auto lookup = [&resourceMap](std::string& key) {
        const auto found = resourceMap.find(key);
        if (found == resourceMap.end())
        {
            return false;
        }
        key = found->second;
        return true;
    };
    // An unknown key comes back in its braces, which is why {Missing} ends as it began.
    const auto localize = [](const std::string& key) { return key == "Title" ? "Setup" : "{" + key + "}"; };
    // {Logo} leads to {LogoKR} and on to logo_kr.png, which has no braces and ends the chain.
    // {Deep} leads to {Title}, which the map lacks, so it is localised to Setup. An empty or
    // unclosed reference is plain text. {Ping} goes to {Pong} and back, and a cycle like this must
    // yield the starting text instead of running forever.
    const std::pair<const char*, const char*> cases[] = {
        {"{Logo}", "logo_kr.png"}, {"{Title}", "Setup"}, {"{Deep}", "Setup"}, {"{Missing}", "{Missing}"},
        {"{}", "{}"},              {"plain", "plain"},   {"{x", "{x"},        {"", ""},
        {"{Loop}", "{Loop}"},      {"{Ping}", "{Ping}"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(ui::ResolveReference(text, lookup, localize), expected) << text;
    }
}
