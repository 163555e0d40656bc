/*
 * Answers text, language and font lookups from one parsed strings file and formats the texts it
 * holds. The constructor indexes the records, picks the preferred language, makes it current and
 * then applies the filter, which may choose both anew. Lookups by language code mostly go through
 * FindLanguage, which yields a record inside m_file.languages, while GetString reads from the
 * current record. m_mutex guards the current record, its code and the preferred code; it is not
 * recursive, so GetString and FindLanguage, which lock it themselves, must not be called with it
 * held.
 */
#include "gui/strings/StringTable.h"

#include "gui/resources/GuiResources.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <strings.h>

namespace Bootstrapper
{
// Folds each character to upper case first, because an unordered map needs codes that CodeEqual
// calls equal, such as "enus" and "enUS", to hash alike.
std::size_t CodeHash::operator()(const std::string& code) const
{
    std::size_t seed = 0;
    for (char c : code)
    {
        seed ^= static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(c))) + 0x9E3779B9u + (seed << 6) +
                (seed >> 2);
    }
    return seed;
}

bool CodeEqual::operator()(const std::string& a, const std::string& b) const
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

StringTable::StringTable(std::string bytes, std::vector<std::string> preferredLocales)
    : m_bytes(std::move(bytes)), m_preferredLocales(std::move(preferredLocales))
{
    std::string error;
    if (!m_bytes.empty() && m_file.Read(m_bytes, error))
    {
        for (std::size_t l = 0; l < m_file.languages.size(); ++l)
        {
            const LanguageRecord& record = m_file.languages[l];
            // emplace keeps the first record of a repeated code, whereas the display name below is
            // taken from the last.
            m_languages.emplace(record.code, l);
            m_languageList.push_back(record.code);
            m_displayNames[record.code] = record.displayName;
        }
        for (const auto& [from, to] : m_file.aliases)
        {
            m_aliases.emplace(from, to);
        }
        for (std::size_t k = 0; k < m_file.keys.size(); ++k)
        {
            m_keyIndex.emplace(m_file.keys[k], k);
        }
        for (const auto& [code, families] : m_file.fonts)
        {
            m_fonts.emplace(code, families);
        }
    }
    // The order matters: the filter's list is itself a text read with GetString, which needs a
    // current language.
    SelectPreferredLanguage();
    MakeCurrent(FindLanguage(m_preferredCode));
    ApplyLanguageFilter();
}

StringTable& StringTable::Instance()
{
    // A local static is initialised once even when several threads arrive together, and the
    // bundle's bytes and the locales are read only then.
    static StringTable table(GetStringsData(), PreferredLocales());
    return table;
}

std::string StringTable::TextAt(const LanguageRecord& record, std::size_t index) const
{
    // The file was checked whole when it was read: every offset and text lies inside it.
    std::string text;
    (void)ValueText(m_bytes, record, index, text);
    return text;
}

std::string StringTable::GetString(const std::string& key) const
{
    // The key index is filled only in the constructor, so it can be searched before the lock is
    // taken.
    const auto found = m_keyIndex.find(key);
    std::lock_guard lock(m_mutex);
    if (found == m_keyIndex.end() || !m_current)
    {
        return "{" + key + "}";
    }
    return TextAt(*m_current, found->second);
}

const LanguageRecord* StringTable::FindLanguage(const std::string& code) const
{
    const auto record = [this](const std::string& wanted) -> const LanguageRecord* {
        const auto found = m_languages.find(wanted);
        return found == m_languages.end() ? nullptr : &m_file.languages[found->second];
    };
    // Tested first, because a filtered language keeps its record in m_languages and would
    // otherwise be found under its own code.
    if (m_filtered.count(code))
    {
        return record("enUS");
    }
    if (const LanguageRecord* own = record(code))
    {
        return own;
    }
    const auto alias = m_aliases.find(code);
    if (alias != m_aliases.end())
    {
        if (const LanguageRecord* target = record(alias->second))
        {
            return target;
        }
    }
    std::string preferred;
    {
        std::lock_guard lock(m_mutex);
        preferred = m_preferredCode;
    }
    // A code equal to the preferred one has already failed as a record above, so looking it up
    // again would gain nothing.
    if (!preferred.empty() && !CodeEqual()(preferred, code))
    {
        if (const LanguageRecord* best = record(preferred))
        {
            return best;
        }
    }
    return record("enUS");
}

std::string StringTable::GetPreferredLanguages() const
{
    const auto languageOf = [this](const std::string& name) -> std::string {
        for (const LanguageRecord& record : m_file.languages)
        {
            // A record owns a run of localizationNames: with firstName 4 and nameCount 2 it owns
            // entries 4 and 5. The inner bound keeps a run that passes the end of the list from
            // being read there.
            for (std::size_t n = record.firstName; n < static_cast<std::size_t>(record.firstName) + record.nameCount; ++n)
            {
                if (n < m_file.localizationNames.size() && m_file.localizationNames[n] == name)
                {
                    return record.code;
                }
            }
        }
        return {};
    };
    const auto languagePart = [](const std::string& locale) { return locale.substr(0, locale.find('_')); };
    // Each locale is tried whole and then by its language part before the next one gets a turn.
    // With "pt_PT" ahead of "de_DE" and only "pt_BR" and "de_DE" in the table, "pt_BR" wins
    // although the second locale matches exactly.
    for (const std::string& locale : m_preferredLocales)
    {
        for (const std::string& name : m_file.localizationNames)
        {
            if (name == locale)
            {
                return languageOf(name);
            }
        }
        for (const std::string& name : m_file.localizationNames)
        {
            if (languagePart(name) == languagePart(locale))
            {
                return languageOf(name);
            }
        }
    }
    return {};
}

void StringTable::SelectPreferredLanguage()
{
    const std::string wanted = GetPreferredLanguages();
    {
        std::lock_guard lock(m_mutex);
        m_preferredCode.clear(); // no fall-back to an earlier choice while choosing anew
    }
    // Called between the two locked sections, since FindLanguage takes the same lock to read the
    // preferred code.
    const LanguageRecord* record = FindLanguage(wanted);
    std::lock_guard lock(m_mutex);
    m_preferredCode = record ? record->code : std::string();
}

// Keeps the pointer, not a copy, so record must be null or lie in m_file.languages, which is not
// changed after the constructor has read it. Code and record are set under one lock so that
// readers see them agree.
void StringTable::MakeCurrent(const LanguageRecord* record)
{
    std::lock_guard lock(m_mutex);
    m_current = record;
    m_currentCode = record ? record->code : "enUS";
}

void StringTable::SetLanguage(const std::string& code)
{
    MakeCurrent(FindLanguage(code));
}

void StringTable::ApplyLanguageFilter()
{
    // Without this test a missing key would come back as "{Filtered_Languages}" and be taken for a
    // language code.
    if (!m_keyIndex.count("Filtered_Languages"))
    {
        return;
    }
    const std::string text = GetString("Filtered_Languages");
    m_filtered.clear();
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find('|', start);
        // For "deDE|frFR" the first turn takes 4 characters and moves start to 5; the second finds
        // no bar and takes the rest.
        m_filtered.insert(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
        {
            break;
        }
        start = end + 1;
    }
    std::vector<std::string> kept;
    for (const std::string& code : m_languageList)
    {
        if (!m_filtered.count(code))
        {
            kept.push_back(code);
        }
    }
    m_languageList = std::move(kept);
    // The preferred language was chosen before the filter was known. Choosing again finds the same
    // code from the locales, but FindLanguage now redirects it to enUS, which also becomes
    // current.
    if (m_filtered.count(PreferredLanguage()))
    {
        SelectPreferredLanguage();
        MakeCurrent(FindLanguage(PreferredLanguage()));
    }
}

std::string StringTable::GetFontFamily(const std::string& code) const
{
    // The code is looked up as given, without the aliases and fall-backs of FindLanguage.
    const auto found = m_fonts.find(code);
    if (found == m_fonts.end())
    {
        return {};
    }
    for (const std::string& family : found->second)
    {
        if (IsFontFamilyAvailable(family))
        {
            return family;
        }
    }
    return {};
}

std::string StringTable::GetLanguageCode(const std::string& code) const
{
    const LanguageRecord* record = FindLanguage(code);
    return record ? record->code : "enUS";
}

std::string StringTable::GetDefaultRegion(const std::string& code) const
{
    const LanguageRecord* record = FindLanguage(code);
    return record ? record->region : std::string();
}

std::string StringTable::CurrentLanguage() const
{
    std::lock_guard lock(m_mutex);
    return m_currentCode;
}

bool StringTable::CurrentDecimalComma() const
{
    std::lock_guard lock(m_mutex);
    return m_current && m_current->decimalComma;
}

std::string StringTable::PreferredLanguage() const
{
    std::lock_guard lock(m_mutex);
    return m_preferredCode;
}

std::vector<std::string> StringTable::LanguageList() const
{
    return m_languageList;
}

// The filter trims only m_languageList, so the names of filtered languages are still here.
std::map<std::string, std::string> StringTable::DisplayNames() const
{
    return m_displayNames;
}

std::vector<std::string> PreferredLocales()
{
    std::vector<std::string> locales;
    const auto add = [&locales](std::string locale) {
        // Cut before the comparison, so that "C.UTF-8" is skipped as "C" too.
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (!locale.empty() && locale != "C" && locale != "POSIX")
        {
            locales.push_back(locale);
        }
    };
    if (const char* list = std::getenv("LANGUAGE"))
    {
        std::string text = list;
        std::size_t start = 0;
        for (;;)
        {
            const std::size_t end = text.find(':', start);
            add(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
            {
                break;
            }
            start = end + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(name);
        if (value && *value)
        {
            add(value);
        }
    }
    return locales;
}

std::string FormatLocalizedText(const std::string& format, const std::vector<std::string>& arguments)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%')
        {
            out += '%';
            ++i;
        }
        else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's')
        {
            // A "%s" beyond the last argument is dropped from the text and nothing takes its
            // place.
            if (next < arguments.size())
            {
                out += arguments[next];
            }
            ++next;
            ++i;
        }
        else
        {
            out += format[i];
        }
    }
    if (out.size() > 1023)
    {
        std::size_t cut = 1023;
        // out[cut] is the first byte to go. While it is a UTF-8 continuation byte the cut moves
        // back to the character's lead byte: a three-byte character at 1021 to 1023 is dropped
        // whole and 1021 bytes remain.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
        {
            --cut;
        }
        out.resize(cut);
    }
    return out;
}

std::string FormatLocalized(const std::string& key, const std::vector<std::string>& arguments)
{
    return FormatLocalizedText(StringTable::Instance().GetString(key), arguments);
}

std::string FormatByteSizeIn(const StringTable& table, unsigned long long bytes, bool dashForZero)
{
    if (bytes == 0 && dashForZero)
    {
        return "--";
    }
    // These are keys of the table; each one's text is the format that takes the number in place of
    // its "%s".
    static const char* const kUnits[] = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes", "Terabytes"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    if (bytes >= 1000)
    {
        // The unit is chosen before printing, so 999 999 bytes stay kilobytes (as "1000").
        while (unit <= 3 && value >= 1000)
        {
            value /= 1000;
            ++unit;
        }
    }
    char number[16];
    std::snprintf(number, sizeof number, "%.2f", value);
    const std::size_t length = std::strlen(number);
    // Digits are cut after printing, not rounded again: 12 345 678 bytes print as "12.35", length
    // 5, and the terminator at 5 - 2 + 1 = 4 leaves "12.3". For "123.45" it lands at 3, on the
    // point itself, and leaves "123".
    if (length >= 5)
    {
        // Three significant digits below 1000 (1.23, 12.3, 123), the whole part above.
        number[length - 2 * std::min<std::size_t>(length - 4, 2) + 1] = '\0';
    }
    std::string text = FormatLocalizedText(table.GetString(kUnits[unit]), {number});
    if (table.CurrentDecimalComma())
    {
        for (char& c : text)
        {
            c = c == '.' ? ',' : c;
        }
    }
    return text;
}

std::string FormatByteSize(unsigned long long bytes, bool dashForZero)
{
    return FormatByteSizeIn(StringTable::Instance(), bytes, dashForZero);
}

std::string GetLocalizedString(const std::string& key)
{
    return StringTable::Instance().GetString(key);
}

std::vector<std::string> GetLanguageList()
{
    return StringTable::Instance().LanguageList();
}

std::map<std::string, std::string> GetLanguageNames()
{
    return StringTable::Instance().DisplayNames();
}

std::string GetPreferredLanguage()
{
    return StringTable::Instance().PreferredLanguage();
}
} // namespace Bootstrapper
