#pragma once
// Small checked readers for the key/value texts of /proc, /sys and /etc (internal to
// platform). Numbers never overflow: a value out of range is a failure.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace Halvorne::Platform::Detail
{
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back()))
    {
        text.remove_suffix(1);
    }
    return text;
}

// Takes the next line (without its '\n') off the front of the text.
inline std::string_view NextLine(std::string_view* text)
{
    const std::size_t end = text->find('\n');
    const std::string_view line = text->substr(0, end);
    text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
    return line;
}

// The whole text as a decimal number.
template <typename Number>
bool ParseWhole(std::string_view text, Number* out)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
    {
        return false;
    }
    *out = value;
    return true;
}

// A path without the separators at its end ("/" stays "/").
inline std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path;
}
} // namespace Halvorne::Platform::Detail
