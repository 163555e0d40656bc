/*
 * Turns the text source into the binary string table in two steps. ParseSource reads line by line
 * into a StringsSource, checking keys, marks and references between lines. BuildTable then
 * reserves the fixed part of the file and appends the variable areas behind it, writing each
 * offset back once the position is known. It relies on what ParseSource has checked: codes of four
 * characters, regions of two, and an enUS text for every key. Both return false and set a reason
 * on failure.
 */
#include "tools/strings-gen/StringsSource.h"

#include "tools/translation-marks/EnglishMark.h"

#include <set>
#include <sstream>

namespace StringsGen
{
namespace
{
// Always returns false, so a caller can set the message and leave in one statement.
bool Fail(std::string& error, int line, const std::string& reason)
{
    error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

// Runs of whitespace count as one separator, so no word is empty.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
    {
        words.push_back(word);
    }
    return words;
}

// Empty parts are kept: "a,,b" gives three parts, and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
        {
            return parts;
        }
        start = end + 1;
    }
}

// Overwrites two bytes that must already exist, low byte first: 0x1234 is stored as 34 12. Higher
// bits are dropped, so callers check the range beforehand.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The closing zero marks the end of the text; an empty text adds just that zero, which also serves
// as the end of a list.
void AppendText(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
} // namespace

// Declarations must come before the sections that use them, and enUS before the other sections,
// since translations are checked against its texts at once. On failure out holds what was read up
// to that point.
bool ParseSource(const std::string& text, StringsSource& out, std::string& error)
{
    out = StringsSource{};
    std::istringstream lines(text);
    std::string line;
    std::string section;
    std::set<std::string> codes;
    int number = 0;
    while (std::getline(lines, line))
    {
        ++number;
        // Lines are split at the line feed, so a file with CRLF line ends would otherwise leave
        // the carriage return in the last field or text.
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#')
        {
            continue;
        }
        const std::vector<std::string> words = Words(line);
        // The declaration prefixes are tested inside sections too, so a line that starts with one
        // is never read as a text.
        if (line.rfind("language ", 0) == 0)
        {
            if (words.size() != 6 || words[1].size() != 4 || words[2].size() != 2 || (words[3] != "0" && words[3] != "1"))
            {
                return Fail(error, number, "language <code> <region> <0|1> <display> <names,...>");
            }
            Language language{words[1], words[2], words[3] == "1", words[4], Split(words[5], ',')};
            for (char& c : language.displayName)
            {
                c = c == '_' ? ' ' : c;
            }
            if (!codes.insert(language.code).second)
            {
                return Fail(error, number, "language " + language.code + " twice");
            }
            out.languages.push_back(std::move(language));
            continue;
        }
        if (line.rfind("alias ", 0) == 0)
        {
            if (words.size() != 3 || words[1].size() != 4 || words[2].size() != 4)
            {
                return Fail(error, number, "alias <from> <to>");
            }
            out.aliases.emplace_back(words[1], words[2]);
            continue;
        }
        if (line.rfind("fonts ", 0) == 0)
        {
            if (words.size() < 3)
            {
                return Fail(error, number, "fonts <code> <family>|<family>...");
            }
            // The rest of the line is taken unsplit because family names contain blanks. For
            // "fonts zhCN Noto Sans" the code is found at 6, and 6 + 4 + 1 gives 11, where the
            // first family starts. Searching from 6 skips the word "fonts" itself.
            out.fonts.emplace_back(words[1], Split(line.substr(line.find(words[1], 6) + words[1].size() + 1), '|'));
            continue;
        }
        if (line[0] == '[')
        {
            if (line.size() != 6 || line[5] != ']')
            {
                return Fail(error, number, "a section is [xxYY]");
            }
            section = line.substr(1, 4);
            if (!codes.count(section))
            {
                return Fail(error, number, "a section for an undeclared language " + section);
            }
            if (section != "enUS" && !out.texts.count("enUS"))
            {
                return Fail(error, number, "the enUS section comes first");
            }
            // Creates the entry even if no text follows, so the checks for enUS see an empty
            // section. Naming a section again continues it.
            out.texts[section];
            continue;
        }
        if (section.empty())
        {
            return Fail(error, number, "a text before any section");
        }
        // Only the first blank separates; further blanks belong to the text. A line without a
        // blank is a key with an empty text, and a line that starts with one has an empty key and
        // is refused.
        const std::size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        auto& texts = out.texts[section];
        if (key.empty() || texts.count(key))
        {
            return Fail(error, number, "a key is given once per section");
        }
        if (section == "enUS")
        {
            // The map sorts its keys, so the source order is kept separately; it becomes the key
            // order in the table.
            out.keys.push_back(key);
        }
        else if (!out.texts["enUS"].count(key))
        {
            return Fail(error, number, "key " + key + " has no enUS text");
        }
        else
        {
            std::string translated, reason;
            // The mark is checked and removed here, so the stored text is the bare translation.
            if (!TranslationMarks::ReadMarkedTranslation(section + " " + key, value, out.texts["enUS"].at(key),
                                                         translated, reason))
            {
                return Fail(error, number, reason);
            }
            value = translated;
        }
        texts[key] = value;
    }
    if (!codes.count("enUS") || !out.texts.count("enUS"))
    {
        return Fail(error, number, "the table needs enUS and its texts");
    }
    // Checked after the last line, so an alias may stand above the language it leads to. Being the
    // name of another alias is not enough for a target.
    for (const auto& [from, to] : out.aliases)
    {
        if (!codes.count(to))
        {
            return Fail(error, number, "alias " + from + " leads to an undeclared language");
        }
    }
    return true;
}

bool BuildTable(const StringsSource& source, std::vector<std::uint8_t>& out, std::string& error)
{
    const std::size_t languages = source.languages.size();
    const std::size_t keys = source.keys.size();
    if (languages > 0xFFFF || source.aliases.size() > 0xFFFF)
    {
        error = "too many languages or aliases";
        return false;
    }
    // Header, language records, aliases and key offsets get their final size at once, filled with
    // zeros. Two languages, one alias and three keys take 28 + 32 + 8 + 6 = 74 bytes, so the first
    // key name starts at 74.
    out.assign(28 + 16 * languages + 8 * source.aliases.size() + 2 * keys, 0);
    Put32(out, 20, static_cast<std::uint32_t>(keys));
    Put16(out, 24, static_cast<std::uint32_t>(languages));
    Put16(out, 26, static_cast<std::uint32_t>(source.aliases.size()));
    const std::size_t aliasAt = 28 + 16 * languages;
    for (std::size_t a = 0; a < source.aliases.size(); ++a)
    {
        std::copy(source.aliases[a].first.begin(), source.aliases[a].first.end(), out.begin() + aliasAt + 8 * a);
        std::copy(source.aliases[a].second.begin(), source.aliases[a].second.end(), out.begin() + aliasAt + 8 * a + 4);
    }
    const std::size_t keyOffsetsAt = aliasAt + 8 * source.aliases.size();
    for (std::size_t k = 0; k < keys; ++k)
    {
        // Tests where the name starts, before the offset is narrowed to 16 bits; the last name may
        // run past the limit.
        if (out.size() > 0xFFFF)
        {
            error = "the key names do not fit 16-bit offsets";
            return false;
        }
        Put16(out, keyOffsetsAt + 2 * k, static_cast<std::uint32_t>(out.size()));
        AppendText(out, source.keys[k]);
    }
    Put32(out, 8, static_cast<std::uint32_t>(out.size()));
    std::size_t firstName = 0;
    for (std::size_t l = 0; l < languages; ++l)
    {
        const Language& language = source.languages[l];
        const std::size_t record = 28 + 16 * l;
        // Four characters go into a five-byte field, and two into the three-byte region below; the
        // zero left over ends each text.
        std::copy(language.code.begin(), language.code.end(), out.begin() + record + 4);
        std::copy(language.region.begin(), language.region.end(), out.begin() + record + 9);
        out[record + 12] = language.decimalComma ? 1 : 0;
        // firstName is a running index over all languages' names, not a byte offset. If the first
        // language has two names and the second three, they store 0 and 2, then 2 and 3. Index and
        // count each have one byte, hence the limit.
        if (firstName > 0xFF || language.localizationNames.size() > 0xFF)
        {
            error = "too many localization names";
            return false;
        }
        out[record + 13] = static_cast<std::uint8_t>(firstName);
        out[record + 14] = static_cast<std::uint8_t>(language.localizationNames.size());
        for (const std::string& name : language.localizationNames)
        {
            AppendText(out, name);
        }
        firstName += language.localizationNames.size();
    }
    Put32(out, 12, static_cast<std::uint32_t>(out.size()));
    // Just the start of this area is stored, so the names must follow the order of the language
    // records.
    for (const Language& language : source.languages)
    {
        AppendText(out, language.displayName);
    }
    Put32(out, 16, static_cast<std::uint32_t>(out.size()));
    for (const auto& [code, families] : source.fonts)
    {
        AppendText(out, code);
        for (const std::string& family : families)
        {
            AppendText(out, family);
        }
        // An empty text ends this code's families, and the one after the loop ends the whole area.
        // Without fonts the area is a single zero byte.
        AppendText(out, "");
    }
    AppendText(out, "");
    const auto& fallback = source.texts.at("enUS");
    for (std::size_t l = 0; l < languages; ++l)
    {
        const std::size_t block = out.size();
        Put32(out, 28 + 16 * l, static_cast<std::uint32_t>(block));
        // The offset slots must exist before the first text is appended, because the texts follow
        // them directly. With three keys the first text has offset 6; if it is "Install", eight
        // bytes with its zero, the next has 14.
        out.resize(block + 2 * keys);
        const auto own = source.texts.find(source.languages[l].code);
        for (std::size_t k = 0; k < keys; ++k)
        {
            if (out.size() - block > 0xFFFF)
            {
                error = "the texts of " + source.languages[l].code + " do not fit 16-bit offsets";
                return false;
            }
            Put16(out, block + 2 * k, static_cast<std::uint32_t>(out.size() - block));
            // The enUS text is copied in wherever the language has none, so each block is
            // complete. A language without a section gets the enUS texts throughout.
            const std::string* text = &fallback.at(source.keys[k]);
            if (own != source.texts.end())
            {
                const auto found = own->second.find(source.keys[k]);
                if (found != own->second.end())
                {
                    text = &found->second;
                }
            }
            AppendText(out, *text);
        }
    }
    return true;
}
} // namespace StringsGen
