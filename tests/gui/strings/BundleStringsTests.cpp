// The string table the bundle ships: every language gives every key in its own section
// (the enUS text is only the fall-back for a key a language lacks, and none may lack
// one), with the enUS text's placeholders, and every text draws without a missing glyph
// in the bundle's fonts and its language's family.
#include "gui/draw/FontMap.h"

#include "tools/strings-gen/StringsSource.h"

#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace
{
std::string ReadSource(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The printf-style and positional placeholders in order: "%s", "%1%", "%%".
std::vector<std::string> Placeholders(const std::string& text)
{
    static const std::regex pattern("%(\\d+%|%|s)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    {
        found.push_back(it->str());
    }
    std::sort(found.begin(), found.end());
    return found;
}

class BundleStrings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(StringsGen::ParseSource(ReadSource(std::string(HALVORNE_GUI_BUNDLE_SOURCES) + "/strings/Strings.txt"),
                                            m_source, error))
            << error;
    }
    StringsGen::StringsSource m_source;
};
} // namespace

TEST_F(BundleStrings, EveryLanguageGivesEveryKeyWithTheEnglishPlaceholders)
{
    ASSERT_EQ(m_source.languages.size(), 14u);
    const auto& english = m_source.texts.at("enUS");
    for (const StringsGen::Language& language : m_source.languages)
    {
        SCOPED_TRACE(language.code);
        ASSERT_EQ(m_source.texts.count(language.code), 1u) << "no section";
        const auto& texts = m_source.texts.at(language.code);
        for (const std::string& key : m_source.keys)
        {
            const auto found = texts.find(key);
            ASSERT_NE(found, texts.end()) << key << " falls back to English";
            EXPECT_EQ(Placeholders(found->second), Placeholders(english.at(key))) << key << ": " << found->second;
            // The language filter is read in the current language: none may hide languages.
            EXPECT_EQ(found->second.empty(), key == "Filtered_Languages") << key;
        }
        EXPECT_EQ(texts.size(), m_source.keys.size());
    }
}

TEST_F(BundleStrings, EveryTextDrawsWithoutAMissingGlyph)
{
    PangoFontMap* map = ui::CreateFontMap(HALVORNE_FONT_CONFIG);
    PangoContext* context = pango_font_map_create_context(map);
    std::map<std::string, std::string> families;
    for (const auto& [code, list] : m_source.fonts)
    {
        families[code] = list.front();
    }
    for (const StringsGen::Language& language : m_source.languages)
    {
        SCOPED_TRACE(language.code);
        const std::string family = families.count(language.code) ? families[language.code] : "Halvorne";
        PangoFontDescription* font = pango_font_description_from_string((family + " 14").c_str());
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        std::vector<std::string> texts = {language.displayName};
        for (const auto& [key, text] : m_source.texts.at(language.code))
        {
            texts.push_back(text);
        }
        for (const std::string& text : texts)
        {
            pango_layout_set_text(layout, text.c_str(), -1);
            EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << text;
        }
        g_object_unref(layout);
        pango_font_description_free(font);
    }
    g_object_unref(context);
    g_object_unref(map);
}
