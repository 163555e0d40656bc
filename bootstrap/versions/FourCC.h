#pragma once
// A four-character code naming a product or a component ("Agnt", "Mac", "cdn"). Missing
// characters of a shorter code are 0; codes order as big-endian numbers.

#include <cstdint>
#include <string>
#include <string_view>

namespace Bootstrapper
{
class FourCC
{
public:
    // The first four characters of text; missing ones are 0.
    explicit FourCC(std::string_view text);
    FourCC(char c0, char c1, char c2, char c3) : m_chars{c0, c1, c2, c3, '\0'} {}

    void Assign(const FourCC& other);
    [[nodiscard]] std::uint32_t ToUInt32() const;
    // The characters without their zeros ("cdn").
    [[nodiscard]] std::string ToString() const;
    // False for a text longer than 4; otherwise equal up to the code's first 0, so "cdn"
    // equals both "cdn" and "cdnx".
    [[nodiscard]] bool EqualsText(const char* text) const;

    friend bool operator==(const FourCC& a, const FourCC& b) { return a.ToUInt32() == b.ToUInt32(); }
    friend bool operator<(const FourCC& a, const FourCC& b) { return a.ToUInt32() < b.ToUInt32(); }

private:
    char m_chars[5];
};
} // namespace Bootstrapper
