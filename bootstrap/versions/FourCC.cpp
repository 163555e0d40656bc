/*
 * Holds a code as four bytes padded with zeros, and turns it into a number for comparing and
 * ordering or into text.
 */
#include "bootstrap/versions/FourCC.h"

#include <cstring>

namespace Bootstrapper
{
FourCC::FourCC(std::string_view text) : m_chars{}
{
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i)
    {
        m_chars[i] = text[i];
    }
}

void FourCC::Assign(const FourCC& other)
{
    std::memcpy(m_chars, other.m_chars, 4);
}

std::uint32_t FourCC::ToUInt32() const
{
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // its neighbours. "cdn" gives 0x63646E00.
    const auto byte = [this](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(m_chars[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

std::string FourCC::ToString() const
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        if (m_chars[i] != '\0')
        {
            text += m_chars[i];
        }
    }
    return text;
}

bool FourCC::EqualsText(const char* text) const
{
    if (!text || std::strlen(text) > 4)
    {
        return false;
    }
    for (int i = 0; i < 4; ++i)
    {
        if (m_chars[i] == '\0')
        {
            return true;
        }
        // A shorter text differs at its terminator, so nothing past it is read: code "cdn" against
        // "cd" ends at i = 2.
        if (m_chars[i] != text[i])
        {
            return false;
        }
    }
    return true;
}
} // namespace Bootstrapper
