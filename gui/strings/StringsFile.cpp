/*
 * Parses a little-endian table of localized texts from one byte string and refuses it whole when a
 * check fails. Read takes the counts from the header, walks the language records, aliases and key
 * names that follow from byte 28, then the three text runs the header points to. It fills a local
 * object and moves it into place at the end. Value texts are checked but not stored: ValueText
 * fetches them from the same bytes through the block offset in a record.
 */
#include "gui/strings/StringsFile.h"

#include <cstring>
#include <set>

namespace Bootstrapper
{
namespace
{
// Refers to the string without copying it, so the string has to outlive the reader. A read that
// fails leaves its outputs untouched.
class Reader
{
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}

    bool U16(std::size_t at, std::uint32_t& out) const
    {
        // Subtracting after the first test avoids at + 2, which could wrap for a huge position.
        // With 10 bytes, 8 passes and 9 fails.
        if (at > m_bytes.size() || m_bytes.size() - at < 2)
        {
            return false;
        }
        out = Byte(at) | Byte(at + 1) << 8;
        return true;
    }
    bool U32(std::size_t at, std::uint32_t& out) const
    {
        if (at > m_bytes.size() || m_bytes.size() - at < 4)
        {
            return false;
        }
        out = Byte(at) | Byte(at + 1) << 8 | Byte(at + 2) << 16 | Byte(at + 3) << 24;
        return true;
    }
    // The NUL-terminated text at, and the position after its terminator.
    bool Text(std::size_t at, std::string& out, std::size_t* next = nullptr) const
    {
        if (at >= m_bytes.size())
        {
            return false;
        }
        const void* end = std::memchr(m_bytes.data() + at, 0, m_bytes.size() - at);
        if (!end)
        {
            return false;
        }
        const std::size_t length = static_cast<const char*>(end) - (m_bytes.data() + at);
        out.assign(m_bytes.data() + at, length);
        if (next)
        {
            *next = at + length + 1;
        }
        return true;
    }
    // Exactly width bytes, cut at a NUL inside them.
    bool Fixed(std::size_t at, std::size_t width, std::string& out) const
    {
        if (at > m_bytes.size() || m_bytes.size() - at < width)
        {
            return false;
        }
        out.assign(m_bytes.data() + at, width);
        // Stops at the string's own terminator when the field holds no NUL, so a completely filled
        // field is valid.
        out.resize(std::strlen(out.c_str()));
        return true;
    }
    [[nodiscard]] std::size_t Size() const { return m_bytes.size(); }

private:
    // Without the unsigned cast a byte such as 0xFF could sign-extend and overwrite the higher
    // bits in U16 and U32.
    std::uint32_t Byte(std::size_t at) const { return static_cast<unsigned char>(m_bytes[at]); }
    const std::string& m_bytes;
};

bool Fail(std::string& error, const char* reason)
{
    error = reason;
    return false;
}
} // namespace

bool ValueText(const std::string& bytes, const LanguageRecord& record, std::size_t index, std::string& text)
{
    const Reader reader(bytes);
    std::uint32_t offset = 0;
    // The block starts with 16-bit offsets counted from the block itself, so a text begins at most
    // 65535 bytes past it. The index is not compared with the key count; the caller has to keep it
    // below that.
    return reader.U16(record.block + 2 * index, offset) &&
           reader.Text(static_cast<std::size_t>(record.block) + offset, text);
}

bool StringsFile::Read(const std::string& bytes, std::string& error)
{
    *this = StringsFile{};
    StringsFile file;
    const Reader reader(bytes);
    std::uint32_t namesAt = 0, displayAt = 0, fontsAt = 0, keyCount = 0, languageCount = 0, aliasCount = 0;
    if (!reader.U32(8, namesAt) || !reader.U32(12, displayAt) || !reader.U32(16, fontsAt) ||
        !reader.U32(20, keyCount) || !reader.U16(24, languageCount) || !reader.U16(26, aliasCount))
    {
        return Fail(error, "the header is cut short");
    }
    // The sums are 64-bit because a keyCount of 0x80000000, doubled in 32 bits, would wrap to 0
    // and pass. Two languages and one alias put the keys at 28 + 32 + 8 = 68; ten keys then need
    // 88 bytes. The check also covers the direct byte reads in the language loop.
    const std::uint64_t keysAt = 28 + 16ull * languageCount + 8ull * aliasCount;
    if (keysAt + 2ull * keyCount > reader.Size())
    {
        return Fail(error, "the records do not fit the file");
    }
    std::size_t nameCount = 0;
    for (std::uint32_t l = 0; l < languageCount; ++l)
    {
        const std::size_t at = 28 + 16 * static_cast<std::size_t>(l);
        LanguageRecord record;
        std::uint32_t value = 0;
        if (!reader.U32(at, record.block) || !reader.Fixed(at + 4, 5, record.code) ||
            !reader.Fixed(at + 9, 3, record.region) || !reader.U16(at + 12, value))
        {
            return Fail(error, "a language record is cut short");
        }
        record.decimalComma = bytes[at + 12] != 0;
        record.firstName = static_cast<std::uint8_t>(bytes[at + 13]);
        record.nameCount = static_cast<std::uint8_t>(bytes[at + 14]);
        if (record.code.size() != 4)
        {
            return Fail(error, "a language code is not four letters");
        }
        // Every key's offset in the block, and its text, lie inside the file.
        if (static_cast<std::uint64_t>(record.block) + 2ull * keyCount > reader.Size())
        {
            return Fail(error, "a value block lies outside the file");
        }
        for (std::uint32_t k = 0; k < keyCount; ++k)
        {
            std::string text;
            // The text is dropped; reading it here proves that later ValueText calls on the same
            // bytes succeed for every key index.
            if (!ValueText(bytes, record, k, text))
            {
                return Fail(error, "a text lies outside the file");
            }
        }
        // Records share one name list, which must reach the furthest range: first 2 with count 3
        // needs five names.
        nameCount = std::max<std::size_t>(nameCount, static_cast<std::size_t>(record.firstName) + record.nameCount);
        file.languages.push_back(std::move(record));
    }
    for (std::uint32_t a = 0; a < aliasCount; ++a)
    {
        std::string from, to;
        const std::size_t at = 28 + 16 * static_cast<std::size_t>(languageCount) + 8 * static_cast<std::size_t>(a);
        if (!reader.Fixed(at, 4, from) || !reader.Fixed(at + 4, 4, to))
        {
            return Fail(error, "an alias is cut short");
        }
        file.aliases.emplace_back(from, to);
    }
    for (std::uint32_t k = 0; k < keyCount; ++k)
    {
        std::uint32_t offset = 0;
        std::string key;
        // Key name offsets count from the start of the file, unlike value offsets.
        if (!reader.U16(keysAt + 2 * static_cast<std::size_t>(k), offset) || !reader.Text(offset, key))
        {
            return Fail(error, "a key name lies outside the file");
        }
        file.keys.push_back(std::move(key));
    }
    std::size_t at = namesAt;
    for (std::size_t n = 0; n < nameCount; ++n)
    {
        std::string name;
        if (!reader.Text(at, name, &at))
        {
            return Fail(error, "a localization name lies outside the file");
        }
        file.localizationNames.push_back(std::move(name));
    }
    at = displayAt;
    for (LanguageRecord& record : file.languages)
    {
        if (!reader.Text(at, record.displayName, &at))
        {
            return Fail(error, "a display name lies outside the file");
        }
    }
    at = fontsAt;
    // An entry is a code, its families and an empty text; an empty code ends the list. The texts
    // "koKR", "A", "B", "", "" give one entry with two families. Each read advances at least one
    // byte, so the loop cannot run forever.
    for (;;)
    {
        std::string code;
        if (!reader.Text(at, code, &at))
        {
            return Fail(error, "the font lists run past the file");
        }
        if (code.empty())
        {
            break;
        }
        std::vector<std::string> families;
        for (;;)
        {
            std::string family;
            if (!reader.Text(at, family, &at))
            {
                return Fail(error, "the font lists run past the file");
            }
            if (family.empty())
            {
                break;
            }
            families.push_back(std::move(family));
        }
        file.fonts.emplace_back(std::move(code), std::move(families));
    }
    std::set<std::string> codes;
    for (const LanguageRecord& record : file.languages)
    {
        codes.insert(record.code);
    }
    if (!codes.count("enUS"))
    {
        return Fail(error, "the table has no enUS");
    }
    // Only language codes count as targets, so an alias to another alias fails unless that name is
    // also a language.
    for (const auto& alias : file.aliases)
    {
        if (!codes.count(alias.second))
        {
            return Fail(error, "an alias leads to no language");
        }
    }
    *this = std::move(file);
    return true;
}
} // namespace Bootstrapper
