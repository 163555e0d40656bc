#include "tools/catalogue-gen/CatalogueSource.h"

#include "bootstrap/catalogues/MessagePlaceholders.h"

#include "tools/translation-marks/EnglishMark.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace CatalogueGen
{
const char* const kLocales[16] = {"deDE", "enGB", "enUS", "esES", "esMX", "frFR", "itIT", "jaJP",
                                  "koKR", "plPL", "ptBR", "ptPT", "ruRU", "thTH", "zhCN", "zhTW"};

const char* BlockLocale(const std::string& code)
{
    if (code == "enGB")
    {
        return "enUS";
    }
    if (code == "ptPT")
    {
        return "ptBR";
    }
    for (const char* locale : kLocales)
    {
        if (code == locale)
        {
            return locale;
        }
    }
    return nullptr;
}

namespace
{
bool Fail(std::string& error, int line, const std::string& reason)
{
    error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

bool ParseId(const std::string& text, std::uint32_t& out)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        return false;
    }
    out = static_cast<std::uint32_t>(std::stoul(text));
    return true;
}

void PutU32(std::vector<std::uint8_t>& blob, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        blob[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void AppendU32(std::vector<std::uint8_t>& blob, std::uint32_t value)
{
    blob.resize(blob.size() + 4);
    PutU32(blob, blob.size() - 4, value);
}

void AppendText(std::vector<std::uint8_t>& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

bool IsKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "{key} words": the key, and the rest after the blank.
bool SplitStandIn(const std::string& line, std::string& key, std::string& rest)
{
    const std::size_t close = line.find('}');
    if (close == std::string::npos || close < 2 || close + 1 >= line.size() || line[close + 1] != ' ' ||
        !std::all_of(line.begin() + 1, line.begin() + static_cast<std::ptrdiff_t>(close), IsKeyCharacter))
    {
        return false;
    }
    key = line.substr(1, close - 1);
    rest = line.substr(close + 2);
    return true;
}

// Every placeholder key of every text has its enUS stand-in, and every stand-in a key.
bool CheckStandIns(const CatalogueSource& source, std::string& error)
{
    static const std::map<std::string, std::string> kNone;
    const auto found = source.standIns.find("enUS");
    const auto& english = found == source.standIns.end() ? kNone : found->second;
    std::set<std::string> used;
    for (const auto& [locale, texts] : source.texts)
    {
        for (const auto& [id, text] : texts)
        {
            for (const std::string& key : Bootstrapper::PlaceholderKeys(text))
            {
                if (!english.count(key))
                {
                    error = locale + " " + std::to_string(id) + " has {" + key +
                            "}, but enUS gives no words to stand in for it: add a line {" + key + "} <words>";
                    return false;
                }
                used.insert(key);
            }
        }
    }
    for (const auto& [key, words] : english)
    {
        if (!used.count(key))
        {
            error = "{" + key + "} stands in for a placeholder no text has";
            return false;
        }
    }
    return true;
}
} // namespace


bool ParseSource(const std::string& text, CatalogueSource& out, std::string& error)
{
    out = CatalogueSource{};
    std::istringstream lines(text);
    std::string line;
    std::string locale;
    int number = 0;
    while (std::getline(lines, line))
    {
        ++number;
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#')
        {
            continue;
        }
        if (line.rfind("catalogue ", 0) == 0)
        {
            out.prefix = line.substr(10);
            if (out.prefix.size() != 3)
            {
                return Fail(error, number, "a catalogue prefix has 3 characters");
            }
            continue;
        }
        if (line[0] == '[')
        {
            if (line.size() != 6 || line[5] != ']')
            {
                return Fail(error, number, "a section is [xxYY]");
            }
            locale = line.substr(1, 4);
            const char* block = BlockLocale(locale);
            if (!block)
            {
                return Fail(error, number, "unknown locale " + locale);
            }
            if (locale != block)
            {
                return Fail(error, number, locale + " shares the block of " + block);
            }
            if (out.texts.count(locale))
            {
                return Fail(error, number, "a second section for " + locale);
            }
            if (locale != "enUS" && !out.texts.count("enUS"))
            {
                return Fail(error, number, "the enUS section comes first");
            }
            out.texts[locale];
            continue;
        }
        if (locale.empty())
        {
            return Fail(error, number, "a text before any section");
        }
        if (line[0] == '{')
        {
            std::string key, words;
            if (!SplitStandIn(line, key, words))
            {
                return Fail(error, number, "a stand-in line is {<key>} <words>");
            }
            auto& standIns = out.standIns[locale];
            if (standIns.count(key))
            {
                return Fail(error, number, "{" + key + "} twice");
            }
            if (locale != "enUS")
            {
                const auto english = out.standIns["enUS"].find(key);
                if (english == out.standIns["enUS"].end())
                {
                    return Fail(error, number, "{" + key + "} has no enUS words");
                }
                std::string translated, reason;
                if (!TranslationMarks::ReadMarkedTranslation(locale + " {" + key + "}", words, english->second,
                                                             translated, reason))
                {
                    return Fail(error, number, reason);
                }
                words = translated;
            }
            if (words.empty())
            {
                return Fail(error, number, "{" + key + "} stands for no words");
            }
            standIns[key] = words;
            continue;
        }
        const std::size_t blank = line.find(' ');
        std::uint32_t id = 0;
        if (blank == std::string::npos || !ParseId(line.substr(0, blank), id))
        {
            return Fail(error, number, "a text line is <id> <text>");
        }
        auto& texts = out.texts[locale];
        if (texts.count(id))
        {
            return Fail(error, number, "id " + std::to_string(id) + " twice");
        }
        if (locale == "enUS")
        {
            if (!out.ids.empty() && id <= out.ids.back())
            {
                return Fail(error, number, "enUS ids ascend");
            }
            out.ids.push_back(id);
        }
        else if (!std::binary_search(out.ids.begin(), out.ids.end(), id))
        {
            return Fail(error, number, "id " + std::to_string(id) + " has no enUS text");
        }
        std::string text = line.substr(blank + 1);
        if (locale != "enUS")
        {
            std::string translated, reason;
            if (!TranslationMarks::ReadMarkedTranslation(locale + " " + std::to_string(id), text,
                                                         out.texts["enUS"].at(id), translated, reason))
            {
                return Fail(error, number, reason);
            }
            text = translated;
        }
        texts[id] = text;
    }
    if (out.prefix.empty())
    {
        return Fail(error, number, "no catalogue line");
    }
    if (out.ids.empty())
    {
        return Fail(error, number, "no enUS texts");
    }
    return CheckStandIns(out, error);
}

std::vector<std::uint8_t> BuildBlob(const CatalogueSource& source)
{
    std::vector<std::uint8_t> blob(4, 0);
    std::memcpy(blob.data(), source.prefix.data(), 3);
    const std::uint32_t count = static_cast<std::uint32_t>(source.ids.size());
    AppendU32(blob, 16);
    AppendU32(blob, count);
    for (std::uint32_t id : source.ids)
    {
        AppendU32(blob, id);
    }
    const std::size_t table = blob.size();
    blob.resize(table + 16 * 8);

    const auto& fallback = source.texts.at("enUS");
    std::map<std::string, std::uint32_t> blockAt;
    for (int i = 0; i < 16; ++i)
    {
        const std::string block = BlockLocale(kLocales[i]);
        if (!blockAt.count(block))
        {
            const std::size_t start = blob.size();
            blockAt[block] = static_cast<std::uint32_t>(start);
            blob.resize(start + 4 * count);
            const auto found = source.texts.find(block);
            for (std::uint32_t n = 0; n < count; ++n)
            {
                PutU32(blob, start + 4 * n, static_cast<std::uint32_t>(blob.size() - start));
                const std::uint32_t id = source.ids[n];
                const std::string* text = &fallback.at(id);
                if (found != source.texts.end())
                {
                    const auto own = found->second.find(id);
                    if (own != found->second.end())
                    {
                        text = &own->second;
                    }
                }
                blob.insert(blob.end(), text->begin(), text->end());
                blob.push_back(0);
            }
        }
        std::memcpy(blob.data() + table + 8 * i, kLocales[i], 4);
        PutU32(blob, table + 8 * i + 4, blockAt[block]);
    }
    return blob;
}

std::vector<std::uint8_t> BuildStandIns(const CatalogueSource& source)
{
    std::vector<std::uint8_t> table;
    const auto english = source.standIns.find("enUS");
    if (english == source.standIns.end())
    {
        table.push_back(0);
        return table;
    }
    for (const char* locale : kLocales)
    {
        const auto own = source.standIns.find(BlockLocale(locale));
        for (const auto& [key, words] : english->second)
        {
            const std::string* chosen = &words;
            if (own != source.standIns.end())
            {
                const auto found = own->second.find(key);
                if (found != own->second.end())
                {
                    chosen = &found->second;
                }
            }
            AppendText(table, locale);
            AppendText(table, key);
            AppendText(table, *chosen);
        }
    }
    table.push_back(0);
    return table;
}

namespace
{
void WriteBytes(std::string& out, const std::vector<std::uint8_t>& bytes, const std::string& symbol)
{
    out += "extern const unsigned char " + symbol + "[];\n";
    out += "extern const std::size_t " + symbol + "Size;\n";
    out += "alignas(4) const unsigned char " + symbol + "[] = {";
    char number[8];
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (i % 16 == 0)
        {
            out += "\n   ";
        }
        std::snprintf(number, sizeof number, " %u,", static_cast<unsigned>(bytes[i]));
        out += number;
    }
    out += "\n};\n";
    out += "const std::size_t " + symbol + "Size = sizeof " + symbol + ";\n";
}
} // namespace

std::string WriteCppSource(const std::vector<std::uint8_t>& blob, const std::vector<std::uint8_t>& standIns,
                           const std::string& symbol)
{
    std::string out = "// Generated by catalogue-gen from the catalogue's text source; do not edit.\n"
                      "#include <cstddef>\n\n"
                      "namespace Bootstrapper::Catalogues\n{\n";
    WriteBytes(out, blob, symbol);
    WriteBytes(out, standIns, symbol + "StandIns");
    out += "} // namespace Bootstrapper::Catalogues\n";
    return out;
}
} // namespace CatalogueGen
