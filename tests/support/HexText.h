#pragma once
// Lower-case hexadecimal text of bytes, for comparing digests and cipher output
// with published vectors.

#include <cstddef>
#include <cstdint>
#include <string>

namespace TestSupport
{
inline std::string ToHex(const void* data, std::size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string text;
    text.reserve(2 * length);
    for (std::size_t n = 0; n < length; ++n)
    {
        text += kDigits[p[n] >> 4];
        text += kDigits[p[n] & 15];
    }
    return text;
}
} // namespace TestSupport
