// The status reply's text scan: the first input byte picks a key, the rest is the body,
// held in a buffer of exactly its size so a read past it is a finding. Results are
// checked against a plain re-statement of the rule.
#include "agent/wire/StatusScan.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace
{
const char* const kKeys[] = {"version", "pid", "user_id", "authorization", "session", ""};

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}

// The rule, by positions: after the key's quotes skip two characters, take the next
// quote as the opening one, end at the next quote not preceded by a backslash.
bool ModelValue(const std::string& body, const std::string& key, std::string& value)
{
    const std::string quoted = "\"" + key + "\"";
    std::size_t at = body.find(quoted);
    if (at == std::string::npos)
    {
        return false;
    }
    at += quoted.size() + 2;
    if (at >= body.size())
    {
        return false;
    }
    std::size_t open = at;
    while (open < body.size() && body[open] != '"')
    {
        ++open;
    }
    if (open == body.size())
    {
        return false;
    }
    for (std::size_t close = open + 1; close < body.size(); ++close)
    {
        if (body[close] == '"' && body[close - 1] != '\\')
        {
            value = body.substr(open + 1, close - open - 1);
            return true;
        }
    }
    return false;
}

// The number rule: skip to the first digit, '-' or '.'; an optional '-', then every
// digit there is; at most 10 digits and within int.
bool ModelInt(const std::string& body, const std::string& key, int& out)
{
    const std::string quoted = "\"" + key + "\"";
    std::size_t at = body.find(quoted);
    if (at == std::string::npos)
    {
        return false;
    }
    at += quoted.size();
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (at < body.size() && !isDigit(body[at]) && body[at] != '-' && body[at] != '.')
    {
        ++at;
    }
    const bool negative = at < body.size() && body[at] == '-';
    at += negative ? 1 : 0;
    std::string digits;
    while (at < body.size() && isDigit(body[at]))
    {
        digits += body[at++];
    }
    if (!negative && digits.empty())
    {
        return false;
    }
    const std::size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "" : digits.substr(first);
    if (significant.size() > 10)
    {
        return false;
    }
    const long long magnitude = significant.empty() ? 0 : std::stoll(significant);
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX || value < INT_MIN)
    {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const std::string key = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
    const std::size_t length = size - 1;
    const std::unique_ptr<char[]> exact(new char[length == 0 ? 1 : length]);
    std::memcpy(exact.get(), data + 1, length);
    const std::string_view body(exact.get(), length);
    const std::string copy(body);

    std::string_view value;
    std::string expected;
    const bool found = Agent::FindJsonValue(body, key, value);
    Check(found == ModelValue(copy, key, expected));
    if (found)
    {
        Check(value == expected);
        Check(value.data() >= body.data() && value.data() + value.size() <= body.data() + body.size());
    }
    char small[8] = "keep";
    if (!Agent::ExtractJsonString(body, key, small))
    {
        Check(std::strcmp(small, "keep") == 0);
    }
    int number = 7;
    int modelNumber = 7;
    const bool numberFound = Agent::FindJsonInt(body, key, number);
    Check(numberFound == ModelInt(copy, key, modelNumber));
    Check(!numberFound || number == modelNumber);
    return 0;
}
