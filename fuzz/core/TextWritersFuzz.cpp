// The bounded text writers into buffers of exactly the size they are told (0 included):
// nothing may be written past it, the text is always terminated, and what is kept is the
// model's result cut to the size (copy, append, format, replace, fill) or, for the
// middle-shortening, whole characters of the model's shortened text.
#include "core/text/String.h"
#include "core/text/TextEncoding.h"
#include "fuzz/FuzzInput.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
// A buffer of exactly size bytes (at least one, for the pointer), filled with a marker.
std::unique_ptr<char[]> Buffer(u32 size)
{
    auto buffer = std::make_unique<char[]>(size == 0 ? 1 : size);
    std::memset(buffer.get(), '#', size == 0 ? 1 : size);
    return buffer;
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsWordChar(char c)
{
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool MatchAt(const std::string& text, std::size_t at, const std::string& find, bool caseSensitive)
{
    if (at + find.size() > text.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < find.size(); ++i)
    {
        const char a = text[at + i];
        const char b = find[i];
        if (caseSensitive ? a != b : Upper(a) != Upper(b))
        {
            return false;
        }
    }
    return true;
}

void CheckCut(const char* out, const std::string& whole, u32 size)
{
    const std::size_t kept = std::min<std::size_t>(whole.size(), size - 1);
    FUZZ_CHECK(std::strlen(out) == kept && std::memcmp(out, whole.data(), kept) == 0);
}

void FuzzCopyAppend(Fuzz::Input& input)
{
    const u32 size = input.Below(64);
    const std::string first = input.Field();
    const std::string second = input.Field();
    auto out = Buffer(size);
    const u32 copied = String::Copy(size == 0 ? nullptr : out.get(), first.c_str(), size);
    if (size == 0)
    {
        FUZZ_CHECK(copied == 0);
        return;
    }
    FUZZ_CHECK(copied == std::min<std::size_t>(first.size(), size - 1));
    CheckCut(out.get(), first, size);
    const u32 appended = String::Append(out.get(), second.c_str(), size);
    const std::string whole = first.substr(0, size - 1) + second;
    FUZZ_CHECK(appended == std::min<std::size_t>(whole.size(), size - 1));
    CheckCut(out.get(), whole, size);

    // Formatting gives the whole length and keeps a cut prefix.
    auto formatted = Buffer(size);
    const int length = String::Format(formatted.get(), size, "%s|%d|%s", first.c_str(), static_cast<int>(size), second.c_str());
    const std::string expected = first + "|" + std::to_string(size) + "|" + second;
    FUZZ_CHECK(length == static_cast<int>(expected.size()));
    CheckCut(formatted.get(), expected, size);

    // A buffer without a terminator is left alone by Append.
    auto full = Buffer(size);
    FUZZ_CHECK(String::Append(full.get(), "x", size) == size);
}

void FuzzReplace(Fuzz::Input& input)
{
    const u32 size = input.Below(80);
    const u8 flags = input.Byte();
    const bool caseSensitive = (flags & 1) != 0;
    const bool wholeWord = (flags & 2) != 0;
    const std::string find = input.Field();
    const std::string with = input.Field();
    const std::string text = input.Field();

    // The model: occurrences left to right, never overlapping, each word-bounded in the
    // whole text when asked.
    std::string whole;
    std::vector<std::size_t> starts; // where each replacement starts in whole
    std::size_t at = 0;
    std::size_t copiedTo = 0;
    while (!find.empty() && at + find.size() <= text.size())
    {
        const bool found = MatchAt(text, at, find, caseSensitive) &&
                           (!wholeWord || ((at == 0 || !IsWordChar(text[at - 1])) &&
                                           (at + find.size() == text.size() || !IsWordChar(text[at + find.size()]))));
        if (!found)
        {
            ++at;
            continue;
        }
        whole += text.substr(copiedTo, at - copiedTo);
        starts.push_back(whole.size());
        whole += with;
        at += find.size();
        copiedTo = at;
    }
    whole += text.substr(copiedTo);

    auto out = Buffer(size);
    const char* result = String::Replace(text.c_str(), size == 0 ? nullptr : out.get(), size, find.c_str(), with.c_str(),
                                         caseSensitive, wholeWord);
    if (size == 0)
    {
        FUZZ_CHECK(result == text.c_str());
        return;
    }
    CheckCut(out.get(), whole, size);
    // Out is given when a replacement got in: whole, or at least one byte of it.
    const std::size_t room = size - 1;
    bool replaced = false;
    for (const std::size_t start : starts)
    {
        replaced = replaced || start + with.size() <= room || start < room;
    }
    FUZZ_CHECK(result == (replaced ? out.get() : text.c_str()));
}

void FuzzFill(Fuzz::Input& input)
{
    const int size = static_cast<int>(input.Below(100)) - 2;
    const std::string pattern = input.Rest();
    auto out = Buffer(size > 0 ? static_cast<u32>(size) : 0);
    void* end = String::FillPattern(out.get(), size, pattern.data(), static_cast<u32>(pattern.size()));
    if (size < 1 || pattern.empty())
    {
        FUZZ_CHECK(end == out.get());
        return;
    }
    FUZZ_CHECK(end == out.get() + size);
    for (int i = 0; i < size; ++i)
    {
        FUZZ_CHECK(out[static_cast<std::size_t>(i)] == pattern[static_cast<std::size_t>(i) % pattern.size()]);
    }
}

// Characters of structural UTF-8 (one to four bytes); false when the text is not.
bool SplitCharacters(const std::string& text, std::vector<std::string>& characters)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const auto lead = static_cast<u8>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || at + length > text.size())
        {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k)
        {
            if ((static_cast<u8>(text[at + k]) & 0xC0) != 0x80)
            {
                return false;
            }
        }
        characters.push_back(text.substr(at, length));
        at += length;
    }
    return true;
}

void FuzzTruncateMiddle(Fuzz::Input& input)
{
    const u32 size = input.Below(48);
    const u32 maxChars = input.Below(40);
    const std::string text = input.Field();
    auto out = Buffer(size);
    char* result = String::TruncateMiddleUTF8(text.c_str(), size == 0 ? nullptr : out.get(), size, maxChars);
    std::vector<std::string> characters;
    const bool valid = SplitCharacters(text, characters);
    if (text.empty() || size == 0 || size < maxChars || maxChars < 3 || !valid)
    {
        FUZZ_CHECK(result == nullptr);
        return;
    }
    FUZZ_CHECK(result == out.get());
    // The model: start and end around "..." (the start gets the smaller half), then as
    // many whole characters of that as fit.
    std::vector<std::string> shortened;
    if (characters.size() <= maxChars)
    {
        shortened = characters;
    }
    else
    {
        const std::size_t head = (maxChars - 3) / 2;
        const std::size_t tail = (maxChars - 3) - head;
        shortened.assign(characters.begin(), characters.begin() + static_cast<std::ptrdiff_t>(head));
        shortened.insert(shortened.end(), 3, ".");
        shortened.insert(shortened.end(), characters.end() - static_cast<std::ptrdiff_t>(tail), characters.end());
    }
    std::string expected;
    for (const std::string& character : shortened)
    {
        if (expected.size() + character.size() > size - 1)
        {
            break;
        }
        expected += character;
    }
    FUZZ_CHECK(std::string(result) == expected);
}

void FuzzDigestHex(Fuzz::Input& input)
{
    const int size = static_cast<int>(input.Below(40)) - 2;
    u8 digest[16];
    for (u8& byte : digest)
    {
        byte = input.Byte();
    }
    auto out = Buffer(size > 0 ? static_cast<u32>(size) : 0);
    const bool written = String::DigestToHex(digest, out.get(), size);
    FUZZ_CHECK(written == (size >= 33));
    if (!written)
    {
        FUZZ_CHECK(out[0] == '#');
        return;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i)
    {
        FUZZ_CHECK(out[static_cast<std::size_t>(2 * i)] == kDigits[digest[i] >> 4]);
        FUZZ_CHECK(out[static_cast<std::size_t>(2 * i + 1)] == kDigits[digest[i] & 15]);
    }
    FUZZ_CHECK(out[32] == '\0');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    switch (input.Byte() % 5)
    {
    case 0:
        FuzzCopyAppend(input);
        break;
    case 1:
        FuzzReplace(input);
        break;
    case 2:
        FuzzFill(input);
        break;
    case 3:
        FuzzTruncateMiddle(input);
        break;
    default:
        FuzzDigestHex(input);
        break;
    }
    return 0;
}
