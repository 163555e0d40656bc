/*
 * Converts between raw bytes and base64 text, three bytes to four characters at a time, through a
 * 24-bit integer. The encoder accepts any bytes. The decoder is strict: each accepted text is
 * exactly what the encoder would produce for the returned bytes, so a round trip in either
 * direction changes nothing.
 */
#pragma once
// Standard base64 (RFC 4648, with padding) for bodies in the peer's JSON control
// interface. Header only: the test-side client uses it too.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace HttpPeer
{
inline std::string EncodeBase64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; bytes.size() - i >= 3; i += 3)
    {
        // The casts to unsigned char matter where char is signed: a byte such as 0xFF would
        // otherwise sign-extend and overwrite its neighbours' bits.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    if (bytes.size() - i == 1)
    {
        // One byte fills two characters: "M" is 0x4D, so v is 0x4D0000, the indices are 19 and 16,
        // and the text is "TQ==".
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += "==";
    }
    else if (bytes.size() - i == 2)
    {
        const unsigned v =
            static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

// Nothing when the text is not canonical padded base64.
inline std::optional<std::string> DecodeBase64(std::string_view text)
{
    auto value = [](char c) -> int
    {
        if (c >= 'A' && c <= 'Z')
        {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z')
        {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9')
        {
            return c - '0' + 52;
        }
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    // Empty text passes this test and decodes to an empty string, which differs from the failure
    // result.
    if (text.size() % 4 != 0)
    {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4)
    {
        const bool last = i + 4 == text.size();
        // Only the final group may be padded. Elsewhere the count stays 0, so an '=' reaches
        // value(), which returns -1, and the text is refused.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=')
        {
            return std::nullopt; // "x=y=" style
        }
        unsigned v = 0;
        for (std::size_t k = 0; k < 4 - padding; ++k)
        {
            const int d = value(text[i + k]);
            if (d < 0)
            {
                return std::nullopt;
            }
            v = v << 6 | static_cast<unsigned>(d);
        }
        // Moves the digits to where the encoder had them: "TQ==" gives 0x4D0, shifted by 12 to
        // 0x4D0000. "TR==" would give 0x4D1000, whose leftover bit fails the next test.
        v <<= 6 * padding;
        // Bits below the last whole byte must be zero, or two texts would decode alike.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0))
        {
            return std::nullopt;
        }
        bytes += static_cast<char>(v >> 16);
        if (padding < 2)
        {
            bytes += static_cast<char>((v >> 8) & 0xFF);
        }
        if (padding < 1)
        {
            bytes += static_cast<char>(v & 0xFF);
        }
    }
    return bytes;
}
} // namespace HttpPeer
