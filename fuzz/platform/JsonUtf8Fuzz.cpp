// The JSON reader's UTF-8 check against an independent decoder: the input becomes the
// content of a string (bytes JSON forbids there, controls, quotes and backslashes,
// turned into 'x'), which must read back byte for byte exactly when every sequence
// decodes to a code point in its shortest form, outside the surrogates and at most
// U+10FFFF, and must fail otherwise.

#include "platform/JsonReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
bool DecodesCleanly(const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size())
    {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length;
        std::uint32_t point;
        if (lead < 0x80)
        {
            ++at;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            point = lead & 0x1F;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            point = lead & 0x0F;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            point = lead & 0x07;
        }
        else
        {
            return false;
        }
        if (bytes.size() - at < length)
        {
            return false;
        }
        for (std::size_t n = 1; n < length; ++n)
        {
            const auto next = static_cast<unsigned char>(bytes[at + n]);
            if ((next & 0xC0) != 0x80)
            {
                return false;
            }
            point = (point << 6) | (next & 0x3F);
        }
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < shortest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        {
            return false;
        }
        at += length;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string content(reinterpret_cast<const char*>(data), size);
    for (char& c : content)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')
        {
            c = 'x';
        }
    }
    const bool clean = DecodesCleanly(content);
    try
    {
        const json::UnknownElement document = json::Read("[\"" + content + "\"]");
        if (!clean || document.AsArray().Size() != 1 || document[0].AsString() != content)
        {
            __builtin_trap();
        }
    }
    catch (const json::ParseException&)
    {
        if (clean)
        {
            __builtin_trap();
        }
    }
    return 0;
}
