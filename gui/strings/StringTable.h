#pragma once
// The GUI's localised string table: one text per key and language from the bundle's
// "Strings.bin", the language the user's system prefers, language aliases, a filter
// that hides languages (redirecting them to enUS), default regions, decimal commas and
// font families. A missing, damaged or enUS-less table works as a table without
// languages: the code is "enUS" and every key comes back as "{key}".
//
// Built once (Instance) before the GUI starts; lookups may come from the GUI thread and
// the "Bootstrapper" thread while the GUI thread changes the language, so the current
// language is kept under a lock and texts are returned as copies.

#include "gui/strings/StringsFile.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Bootstrapper
{
// Language codes compare without regard to letter case.
struct CodeHash
{
    std::size_t operator()(const std::string& code) const;
};
struct CodeEqual
{
    bool operator()(const std::string& a, const std::string& b) const;
};

class StringTable
{
public:
    // bytes: the file's contents; preferredLocales: the system's preferred locales, best
    // first ("pt_BR"), as PreferredLocales() reads them.
    StringTable(std::string bytes, std::vector<std::string> preferredLocales);

    // The table of the running bundle, made on first use.
    [[nodiscard]] static StringTable& Instance();

    [[nodiscard]] std::string GetString(const std::string& key) const;
    // The record serving code: enUS for a filtered code; the code's own; its alias's;
    // the preferred language's; enUS. Null only for a table without languages.
    [[nodiscard]] const LanguageRecord* FindLanguage(const std::string& code) const;
    // The code of the language whose localization names hold the system's best locale.
    [[nodiscard]] std::string GetPreferredLanguages() const;
    void SelectPreferredLanguage();
    void SetLanguage(const std::string& code);
    void ApplyLanguageFilter();
    // The first installed family of the code's font list; empty when none.
    [[nodiscard]] std::string GetFontFamily(const std::string& code) const;
    [[nodiscard]] std::string GetLanguageCode(const std::string& code) const;
    [[nodiscard]] std::string GetDefaultRegion(const std::string& code) const;

    [[nodiscard]] std::string CurrentLanguage() const;
    [[nodiscard]] bool CurrentDecimalComma() const;
    [[nodiscard]] std::string PreferredLanguage() const;
    // The language codes in record order, the filtered ones removed.
    [[nodiscard]] std::vector<std::string> LanguageList() const;
    [[nodiscard]] std::map<std::string, std::string> DisplayNames() const;

private:
    [[nodiscard]] std::string TextAt(const LanguageRecord& record, std::size_t index) const;
    void MakeCurrent(const LanguageRecord* record);

    std::string m_bytes;
    StringsFile m_file;
    std::vector<std::string> m_preferredLocales;
    std::map<std::string, std::size_t> m_keyIndex;
    std::unordered_map<std::string, std::string, CodeHash, CodeEqual> m_aliases;
    std::unordered_map<std::string, std::vector<std::string>, CodeHash, CodeEqual> m_fonts;
    std::unordered_map<std::string, std::size_t, CodeHash, CodeEqual> m_languages; // index into m_file.languages
    std::set<std::string> m_filtered;
    std::vector<std::string> m_languageList;
    std::map<std::string, std::string> m_displayNames;

    mutable std::mutex m_mutex;
    const LanguageRecord* m_current = nullptr;
    std::string m_currentCode = "enUS";
    std::string m_preferredCode;
};

// The system's preferred locales on Linux: LANGUAGE (colon-separated), then LC_ALL,
// LC_MESSAGES and LANG, each normalised ("pt_BR.UTF-8@euro" is "pt_BR"; "C" and "POSIX"
// are skipped).
[[nodiscard]] std::vector<std::string> PreferredLocales();

// The localised text of key with each "%s" replaced by the next argument and "%%" by
// "%"; nothing else is read as a directive, so a text can never reach past its
// arguments. Cut at 1023 bytes, never inside a character.
[[nodiscard]] std::string FormatLocalized(const std::string& key, const std::vector<std::string>& arguments);
[[nodiscard]] std::string FormatLocalizedText(const std::string& format, const std::vector<std::string>& arguments);
// "1.50 MB" and the like, in the current language's units and decimal mark; "--" for 0
// when dashForZero.
[[nodiscard]] std::string FormatByteSize(unsigned long long bytes, bool dashForZero);
// The same over a table of the caller's.
[[nodiscard]] std::string FormatByteSizeIn(const StringTable& table, unsigned long long bytes, bool dashForZero);
[[nodiscard]] std::string GetLocalizedString(const std::string& key);
// The running bundle's table: its language codes in record order (the filtered ones
// removed), the display name of every language, and the language the user's system
// prefers (it stays when the current language changes). A bundle without a usable
// table gives no languages and no preferred one.
[[nodiscard]] std::vector<std::string> GetLanguageList();
[[nodiscard]] std::map<std::string, std::string> GetLanguageNames();
[[nodiscard]] std::string GetPreferredLanguage();
} // namespace Bootstrapper
