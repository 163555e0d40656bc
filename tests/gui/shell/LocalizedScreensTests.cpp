// The shipped language and install screens in Korean and in Simplified and Traditional
// Chinese, drawn headless in the bundle's fonts with the real string table set to that
// language, against their golden pictures. The texts must draw: none of them may lay out
// with a missing glyph (the empty boxes of a font without Hangul or Chinese characters).
#include "gui/draw/FontMap.h"
#include "gui/drawing/ImageCache.h"
#include "gui/layout/ScreenLoader.h"
#include "gui/shell/ShownScreen.h"
#include "gui/strings/PositionalFormat.h"
#include "gui/strings/StringTable.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Progress.h"
#include "gui/widgets/RadioButtonPanel.h"
#include "gui/widgets/Resolvers.h"

#include "tests/gui/support/ShellFixture.h"
#include "tests/support/TempDir.h"
#include "tools/strings-gen/StringsSource.h"

#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <filesystem>

using namespace Bootstrapper;

namespace
{
// Compiles the real string source into a table, sets it to the language the test is parameterised
// with, and compares the shipped screens with one golden picture per language. SetUp has to finish
// before ExpectScreen runs, because loading a screen reads m_sources, whose callbacks reach
// m_table and m_families. ExpectScreen then loads the screen, lets the test alter it, localizes
// it, counts missing glyphs and renders it. The text resolver, font family and image cache are set
// outside the fixture's own members, so their order against the objects they use matters.
const std::string kSources = HALVORNE_GUI_BUNDLE_SOURCES;

using ui::ShownScreen;

std::string ReadSource(const std::string& path)
{
    return TestSupport::ReadFile(path);
}

// The missing glyphs of every label's text laid out in its face under the bundle's fonts.
int UnknownGlyphs(const ui::Screen& screen, std::string& texts)
{
    PangoFontMap* map = ui::CreateFontMap(HALVORNE_FONT_CONFIG);
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    int unknown = 0;
    for (const auto& layer : screen.Layers())
    {
        const auto* label = dynamic_cast<const ui::Label*>(layer.get());
        // For a selectable the text to check is the one on its own label, and that pointer may be
        // null, which the test below catches.
        if (const auto* selectable = dynamic_cast<const ui::Selectable*>(layer.get()))
        {
            label = selectable->label.get(); // a language's name on its button
        }
        if (!label || label->text.empty())
        {
            continue;
        }
        // Whether a glyph is missing depends on what the face covers, not on the size, so one size
        // serves every label.
        PangoFontDescription* font = pango_font_description_from_string((label->face + " 14").c_str());
        pango_layout_set_font_description(layout, font);
        // One layout is reused for all labels: font and text are both replaced before each count.
        // The -1 tells Pango that the text ends at its zero byte.
        pango_layout_set_text(layout, label->text.c_str(), -1);
        unknown += pango_layout_get_unknown_glyphs_count(layout);
        texts += label->text + " | ";
        pango_font_description_free(font);
    }
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    return unknown;
}

class LocalizedScreens : public TestSupport::ShellFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        StringsGen::StringsSource source;
        std::string error;
        ASSERT_TRUE(StringsGen::ParseSource(ReadSource(kSources + "/strings/Strings.txt"), source, error)) << error;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(StringsGen::BuildTable(source, bytes, error)) << error;
        // The iterator pair keeps zero bytes inside the table, where building the string from a
        // plain char pointer would stop at the first.
        m_table = std::make_unique<StringTable>(std::string(bytes.begin(), bytes.end()), std::vector<std::string>{"en_US"});
        m_table->SetLanguage(GetParam());
        StringTable* table = m_table.get();
        ui::SetTextResolver([table](const std::string& text) {
            // The first callback answers false and so never supplies a text, which leaves the
            // string table as the only source.
            return ui::ResolveReference(text, [](std::string&) { return false; },
                                        [table](const std::string& key) { return table->GetString(key); });
        });
        // Each language's own family, as the string table's font list names it.
        for (const auto& [code, families] : source.fonts)
        {
            // Only the first family of a language is kept, and front() needs the list to hold at
            // least one.
            m_families[code] = families.front();
        }
        // This has to follow the loop above: with m_families still empty, Family would return an
        // empty name.
        ui::SetCurrentFontFamily(Family(GetParam()));
        m_sources.readLayout = [](const std::string& resource, std::string& text) {
            text = ReadSource(kSources + "/layouts/" + resource + ".json");
            // An empty layout is reported as a failed read.
            return !text.empty();
        };
        // These callbacks hold the raw table pointer or this, so m_table must not be replaced once
        // they are set.
        m_sources.languages = [table] { return table->LanguageList(); };
        m_sources.languageNames = [table] { return table->DisplayNames(); };
        m_sources.languageFontFamily = [this](const std::string& code) { return Family(code); };
        m_sources.launchOptions = [] { return std::map<std::string, std::string>{}; };
        m_sources.localize = [table](const std::string& key) { return table->GetString(key); };
        const std::string resources = m_dir / "Bundle.app/Contents/Resources";
        std::filesystem::create_directories(resources);
        for (const auto& entry : std::filesystem::directory_iterator(kSources + "/images"))
        {
            // Without an overwrite option copy_file throws if the target exists, so m_dir has to
            // start without these pictures.
            std::filesystem::copy_file(entry.path(), resources + "/" + entry.path().filename().string());
        }
    }
    void TearDown() override
    {
        // Clears the family so that this language's font does not carry over into a later test in
        // the same process.
        ui::SetCurrentFontFamily("");
        ShellFixture::TearDown();
    }

    std::string Family(const std::string& code) const
    {
        const auto found = m_families.find(code);
        return found == m_families.end() ? std::string() : found->second;
    }

    // The screen shown as the controller shows it, compared with golden/<screen>.<code>.png.
    void ExpectScreen(const std::string& name, const std::function<void(ui::Screen&)>& prepare)
    {
        ui::HeadlessOptions options;
        options.fontConfig = HALVORNE_FONT_CONFIG;
        ui::HeadlessShell shell(options);
        // The cache draws with this shell's back end, so it is made after the shell and dropped at
        // the end of this method, before the shell is destroyed.
        ui::SetImageCache(std::make_shared<ui::ImageCache>(shell.BackEnd(), m_dir / "Bundle.app"));
        ShownScreen shown;
        shown.screen = ui::LoadScreen(name, m_sources);
        // Runs before Localize, so that whatever the test writes into the screen passes through
        // localization as well.
        prepare(*shown.screen);
        shown.screen->Localize();
        std::string texts;
        // Counted after Localize so that the final texts are checked. The collected texts are
        // printed on failure to show which label to look at.
        EXPECT_EQ(UnknownGlyphs(*shown.screen, texts), 0) << texts;
        shell.SetClient(&shown);
        shell.OnScreenChanged();
        shell.Render();
        ExpectGolden(shell, name + "." + GetParam());
        KeepScreenshot(shell, name + "." + GetParam());
        ui::SetImageCache(nullptr);
    }

    std::unique_ptr<StringTable> m_table;
    std::map<std::string, std::string> m_families;
    ui::ScreenSources m_sources;
};
} // namespace

TEST_P(LocalizedScreens, TheLanguageScreenDrawsEveryLanguageInItsOwnScript)
{
    ExpectScreen("language", [](ui::Screen& screen) {
        // A failed ASSERT leaves only this lambda, which avoids the null dereference below, while
        // ExpectScreen still goes on to render. GetParam is static, so no capture is needed.
        ASSERT_NE(screen.Get<ui::Selectable>(GetParam()), nullptr);
        screen.Get<ui::Selectable>(GetParam())->SetSelected(true);
    });
}

TEST_P(LocalizedScreens, TheInstallScreenDrawsItsProgressInTheLanguage)
{
    StringTable* table = m_table.get();
    ExpectScreen("install", [table](ui::Screen& screen) {
        // What the controller writes while installing.
        screen.Get<ui::Label>("install_zone_text")->text = table->GetString("Installing_Client");
        // The text takes whole per cent and the bar a fraction, so "45" here and 0.45 below
        // describe the same progress.
        screen.Get<ui::Label>("install_progress_text")->text =
            FormatPositional(table->GetString("Installing_App"), {"45"});
        screen.Get<ui::Progress>("install_progress")->percent = 0.45;
    });
}

// Three codes and two tests make six cases, each with a golden picture of its own, such as
// install.zhTW. A new code needs both of its pictures.
INSTANTIATE_TEST_SUITE_P(CjkLanguages, LocalizedScreens, ::testing::Values("koKR", "zhCN", "zhTW"));
