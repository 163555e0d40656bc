/*
 * Converts option values between text and typed fields for strings, integers and flags. Parse
 * trims first and writes the field only when it succeeds, so a refused value leaves the old one in
 * place; Format replaces whatever its output string held.
 */
#include "bootstrap/commandline/ArgumentFormatter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Bootstrapper
{
std::string ArgumentFormatterBase::Trimmed(const std::string& value) const
{
    const std::size_t first = value.find_first_not_of(m_trimCharacters);
    if (first == std::string::npos)
    {
        return {};
    }
    const std::size_t last = value.find_last_not_of(m_trimCharacters);
    return value.substr(first, last - first + 1);
}

template <>
bool ArgumentFormatter<std::string>::Parse(const std::string& value)
{
    std::string text = Trimmed(value);
    if (text.empty())
    {
        return false;
    }
    *m_field = std::move(text);
    return true;
}

template <>
void ArgumentFormatter<std::string>::Format(std::string& out) const
{
    out = "--" + Name() + "=" + *m_field;
}

template <>
bool ArgumentFormatter<int>::Parse(const std::string& value)
{
    const std::string text = Trimmed(value);
    // Index of the first digit, behind an optional sign. Empty text and a lone "-" both have no
    // digit left and are refused.
    std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digits == text.size())
    {
        return false;
    }
    // strtoll would stop at the first other character and take "12x" as 12, so all characters are
    // checked beforehand.
    for (std::size_t i = digits; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return false;
        }
    }
    // strtoll sets errno on overflow but does not clear it on success.
    errno = 0;
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX)
    {
        return false;
    }
    *m_field = static_cast<int>(number);
    return true;
}

template <>
void ArgumentFormatter<int>::Format(std::string& out) const
{
    out = "--" + Name() + "=" + std::to_string(*m_field);
}

template <>
bool ArgumentFormatter<bool>::Parse(const std::string& value)
{
    // A flag takes no value, so Parse can set it but not clear it.
    if (!Trimmed(value).empty())
    {
        return false;
    }
    *m_field = true;
    return true;
}

template <>
void ArgumentFormatter<bool>::Format(std::string& out) const
{
    // A flag that is off yields an empty string, not an option.
    out = *m_field ? "--" + Name() : std::string();
}
} // namespace Bootstrapper
