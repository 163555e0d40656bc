#pragma once
// One compiled message catalogue: texts per message id and locale, read in place from
// its read-only blob (layout in tools/catalogue-gen/CatalogueSource.h). The blob is
// checked once when the catalogue is made: a blob whose tables or texts do not lie
// inside it counts as holding no locale, so every lookup then answers null.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace Bootstrapper
{
class ErrorCatalog
{
public:
    // Selects the enUS block when the blob has one.
    ErrorCatalog(const unsigned char* blob, std::size_t size);

    // Makes the locale's block current; false (and the current block kept) when the
    // catalogue has no such locale.
    bool SetLocale(const char* code);
    // The block of the first locale whose 4 characters equal code's first 4; null when
    // there is none (a shorter code never matches).
    [[nodiscard]] const unsigned char* FindLocale(const char* code) const;
    // The text of id in the locale's block, or in the current block for a null locale;
    // null when the id or the block is unknown.
    [[nodiscard]] const char* GetMessage(std::uint32_t id, const char* locale = nullptr) const;

private:
    [[nodiscard]] bool Validate();

    std::unordered_map<std::uint32_t, std::uint32_t> m_index;
    const unsigned char* m_blob;
    std::size_t m_size;
    const unsigned char* m_current = nullptr;
    const unsigned char* m_locales = nullptr;
    std::uint32_t m_localeCount = 0;
    std::uint32_t m_idCount = 0;
};
} // namespace Bootstrapper
