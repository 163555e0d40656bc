/*
 * Finds single values in a reply by plain text search. Both lookups start from FindQuotedKey,
 * which gives the offset just past the quoted key, and scan forward from there. They write their
 * result only on success.
 */
#include "agent/wire/StatusScan.h"

#include <climits>
#include <string>

namespace Agent
{
namespace
{
// Offset just past the closing quote of the first quoted occurrence of key, or npos.
std::size_t FindQuotedKey(std::string_view body, std::string_view key)
{
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted.append(key);
    quoted += '"';
    const std::size_t at = body.find(quoted);
    return at == std::string_view::npos ? at : at + quoted.size();
}
} // namespace

// The view in value points into body, so it holds only as long as the caller keeps that text
// alive.
bool FindJsonValue(std::string_view body, std::string_view key, std::string_view& value)
{
    const std::size_t afterKey = FindQuotedKey(body, key);
    if (afterKey == std::string_view::npos || body.size() - afterKey <= 2)
    {
        return false;
    }
    const std::size_t open = body.find('"', afterKey + 2);
    if (open == std::string_view::npos)
    {
        return false;
    }
    for (std::size_t at = open + 1; at < body.size(); ++at)
    {
        // For an empty text the character before the closing quote is the opening quote, so the
        // match succeeds with an empty view.
        if (body[at] == '"' && body[at - 1] != '\\')
        {
            value = body.substr(open + 1, at - open - 1);
            return true;
        }
    }
    return false;
}

bool FindJsonInt(std::string_view body, std::string_view key, int& out)
{
    std::size_t at = FindQuotedKey(body, key);
    if (at == std::string_view::npos)
    {
        return false;
    }
    while (at < body.size() && !(body[at] >= '0' && body[at] <= '9') && body[at] != '-' && body[at] != '.')
    {
        ++at;
    }
    bool negative = false;
    bool taken = false;
    if (at < body.size() && body[at] == '-')
    {
        negative = true;
        taken = true;
        ++at;
    }
    long long value = 0;
    while (at < body.size() && body[at] >= '0' && body[at] <= '9')
    {
        value = value * 10 + (body[at] - '0');
        // One more than INT_MAX is let through so that -2147483648 can be read; the test below
        // turns down 2147483648 without a sign. Leaving here also keeps a long run of digits from
        // overflowing value.
        if (value > static_cast<long long>(INT_MAX) + 1)
        {
            return false;
        }
        taken = true;
        ++at;
    }
    if (negative)
    {
        value = -value;
    }
    if (!taken || value > INT_MAX || value < INT_MIN)
    {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}
} // namespace Agent
