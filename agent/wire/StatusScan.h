#pragma once
// The text scan that reads the Agent's status reply (GET "/agent") without parsing it.
//
// A key is found as its first occurrence in double quotes anywhere in the body. The
// opening quote of its text value is searched from the third character after the key's
// closing quote (the two right after it, a colon and a blank in the Agent's layout, are
// skipped), and the value ends at the next double quote that does not follow a
// backslash; escapes are not decoded. So a compact reply ("key":"value") yields wrong
// values: each is taken from just after its own closing quote up to the next quote. A
// body that ends before the value is whole (within two characters of the key, or
// without a closing quote) has no such key: the scan never reads past the body.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace Agent
{
// The value's characters between its quotes; false when the key or a whole value is
// not there.
[[nodiscard]] bool FindJsonValue(std::string_view body, std::string_view key, std::string_view& value);

// The value copied into out with a terminator when both fit; otherwise false and out
// is left alone.
template <std::size_t N>
[[nodiscard]] bool ExtractJsonString(std::string_view body, std::string_view key, char (&out)[N])
{
    std::string_view value;
    if (!FindJsonValue(body, key, value) || value.size() + 1 > N)
    {
        return false;
    }
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

// A number after the quoted key: characters are skipped up to the first digit, '-' or
// '.'; then an optional '-' and the digits. False when the key is absent, nothing was
// taken, or the number does not fit an int.
[[nodiscard]] bool FindJsonInt(std::string_view body, std::string_view key, int& out);
} // namespace Agent
