#include "bootstrap/catalogues/ErrorCatalog.h"

#include <cstring>

namespace Bootstrapper
{
namespace
{
// Built byte by byte, so neither alignment nor the host's byte order matters: bytes 10 02 00 00
// (hexadecimal) give 0x210, which is 528.
std::uint32_t ReadU32(const unsigned char* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
} // namespace

ErrorCatalog::ErrorCatalog(const unsigned char* blob, std::size_t size, const unsigned char* standIns,
                           std::size_t standInsSize)
    : m_blob(blob), m_size(size)
{
    ReadStandIns(standIns, standInsSize);
    if (!Validate())
    {
        // With a locale count of 0 FindLocale matches nothing, so m_current stays null and the
        // half-read header is never followed.
        m_index.clear();
        m_locales = nullptr;
        m_localeCount = 0;
        return;
    }
    for (std::uint32_t i = 0; i < m_idCount; ++i)
    {
        // A repeated id keeps its last index.
        m_index[ReadU32(m_blob + 12 + 4 * static_cast<std::size_t>(i))] = i;
    }
    (void)SetLocale("enUS");
}

void ErrorCatalog::ReadStandIns(const unsigned char* table, std::size_t size)
{
    std::size_t at = 0;
    const auto next = [&](std::string& out) {
        const void* end = at < size ? std::memchr(table + at, 0, size - at) : nullptr;
        if (!end)
        {
            return false;
        }
        const std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - (table + at));
        out.assign(reinterpret_cast<const char*>(table + at), length);
        at += length + 1;
        return true;
    };
    // Filled locally and moved to the member only at the end mark, so a table that breaks off
    // leaves m_standIns empty instead of partly filled.
    std::map<std::string, std::map<std::string, std::string>> standIns;
    std::string locale, key, words;
    while (table && next(locale))
    {
        // Entries are locale, key and words, each zero-terminated; an empty locale is the end
        // mark.
        if (locale.empty())
        {
            m_standIns = std::move(standIns);
            return;
        }
        if (!next(key) || !next(words))
        {
            return;
        }
        // Cut to four characters because SetLocale stores the current code cut the same way; a
        // repeated key takes the later words.
        standIns[locale.substr(0, 4)][key] = words;
    }
}

bool ErrorCatalog::Validate()
{
    if (!m_blob || m_size < 12)
    {
        return false;
    }
    m_localeCount = ReadU32(m_blob + 4);
    m_idCount = ReadU32(m_blob + 8);
    // Computed in 64 bits, since four times a large 32-bit count would wrap and pass the size
    // check. With 3 ids and 2 locales, idsEnd is 24 and tableEnd is 40.
    const std::uint64_t idsEnd = 12 + 4 * static_cast<std::uint64_t>(m_idCount);
    const std::uint64_t tableEnd = idsEnd + 8 * static_cast<std::uint64_t>(m_localeCount);
    if (tableEnd > m_size)
    {
        return false;
    }
    m_locales = m_blob + idsEnd;
    // Every block's offsets, and every text up to its terminator, lie inside the blob.
    for (std::uint32_t l = 0; l < m_localeCount; ++l)
    {
        const std::uint64_t block = ReadU32(m_locales + 8 * static_cast<std::size_t>(l) + 4);
        if (block + 4 * static_cast<std::uint64_t>(m_idCount) > m_size)
        {
            return false;
        }
        for (std::uint32_t i = 0; i < m_idCount; ++i)
        {
            const std::uint64_t text = block + ReadU32(m_blob + block + 4 * static_cast<std::size_t>(i));
            // Text offsets count from the block's start, not the blob's. The comparison comes
            // first so that m_size - text cannot wrap.
            if (text >= m_size || !std::memchr(m_blob + text, 0, m_size - text))
            {
                return false;
            }
        }
    }
    return true;
}

const unsigned char* ErrorCatalog::FindLocale(const char* code) const
{
    if (!code || std::strlen(code) < 4)
    {
        return nullptr;
    }
    for (std::uint32_t l = 0; l < m_localeCount; ++l)
    {
        const unsigned char* entry = m_locales + 8 * static_cast<std::size_t>(l);
        if (std::memcmp(entry, code, 4) == 0)
        {
            return m_blob + ReadU32(entry + 4);
        }
    }
    return nullptr;
}

bool ErrorCatalog::SetLocale(const char* code)
{
    const unsigned char* block = FindLocale(code);
    if (!block)
    {
        return false;
    }
    m_current = block;
    m_currentLocale.assign(code, 4);
    return true;
}

const char* ErrorCatalog::GetStandIn(const std::string& key) const
{
    const auto locale = m_standIns.find(m_currentLocale);
    if (locale == m_standIns.end())
    {
        return nullptr;
    }
    const auto found = locale->second.find(key);
    return found == locale->second.end() ? nullptr : found->second.c_str();
}

const char* ErrorCatalog::GetMessage(std::uint32_t id, const char* locale) const
{
    const unsigned char* block = locale ? FindLocale(locale) : m_current;
    if (!block)
    {
        return nullptr;
    }
    const auto found = m_index.find(id);
    if (found == m_index.end())
    {
        return nullptr;
    }
    // One id has the same position in every locale's offset table, which is why a single index
    // serves all blocks.
    return reinterpret_cast<const char*>(block + ReadU32(block + 4 * static_cast<std::size_t>(found->second)));
}
} // namespace Bootstrapper
