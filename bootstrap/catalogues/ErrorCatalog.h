#pragma once
// One compiled message catalogue: texts per message id and locale, read in place from
// its read-only blob (layout in tools/catalogue-gen/CatalogueSource.h). The blob is
// checked once when the catalogue is made: a blob whose tables or texts do not lie
// inside it counts as holding no locale, so every lookup then answers null.
//
// Beside the blob, a catalogue may have a table of stand-ins: per locale and placeholder
// key, the words shown where an error lacks that placeholder's value (layout in
// tools/catalogue-gen/CatalogueSource.h). A table that runs past its end holds none.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Bootstrapper
{
class ErrorCatalog
{
public:
    // Selects the enUS block when the blob has one.
    ErrorCatalog(const unsigned char* blob, std::size_t size, const unsigned char* standIns = nullptr,
                 std::size_t standInsSize = 0);

    // Makes the locale's block current; false (and the current block kept) when the
    // catalogue has no such locale.
    bool SetLocale(const char* code);
    // The block of the first locale whose 4 characters equal code's first 4; null when
    // there is none (a shorter code never matches).
    [[nodiscard]] const unsigned char* FindLocale(const char* code) const;
    // The text of id in the locale's block, or in the current block for a null locale;
    // null when the id or the block is unknown.
    [[nodiscard]] const char* GetMessage(std::uint32_t id, const char* locale = nullptr) const;
    // The words standing in for the placeholder key in the current locale; null when the
    // catalogue has none.
    [[nodiscard]] const char* GetStandIn(const std::string& key) const;

private:
    [[nodiscard]] bool Validate();
    void ReadStandIns(const unsigned char* table, std::size_t size);

    std::unordered_map<std::uint32_t, std::uint32_t> m_index;
    const unsigned char* m_blob;
    std::size_t m_size;
    const unsigned char* m_current = nullptr;
    std::string m_currentLocale; // the code that selected m_current
    // locale code -> key -> words
    std::map<std::string, std::map<std::string, std::string>> m_standIns;
    const unsigned char* m_locales = nullptr;
    std::uint32_t m_localeCount = 0;
    std::uint32_t m_idCount = 0;
};
} // namespace Bootstrapper
