// The Content-Range value of an HTTP reply: "bytes first-last/total" (any case of
// "bytes", blanks around the value and its numbers, total "*" for unknown) gives the
// three numbers when first <= last < total and each fits 63 bits, anything else all -1;
// compared with a model that splits the text as a string and reads the digits in 128 bits.
#include "core/net/UrlTransfer.h"
#include "fuzz/FuzzInput.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace Halvorne;

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
    {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1]))
    {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Blanks around decimal digits that fit 63 bits: the number; anything else -1.
i64 ModelNumber(const std::string& text)
{
    const std::string digits = Trimmed(text);
    if (digits.empty())
    {
        return -1;
    }
    unsigned __int128 value = 0;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
        {
            return -1;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > static_cast<unsigned __int128>(INT64_MAX))
        {
            return -1;
        }
    }
    return static_cast<i64>(value);
}

URL::Detail::ContentRange Model(const std::string& given)
{
    constexpr URL::Detail::ContentRange kInvalid{-1, -1, -1};
    const std::string text = Trimmed(given);
    if (text.size() < 6)
    {
        return kInvalid;
    }
    std::string unit = text.substr(0, 6);
    for (char& c : unit)
    {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (unit != "bytes ")
    {
        return kInvalid;
    }
    const std::string rest = text.substr(6);
    const std::size_t dash = rest.find('-');
    const std::size_t slash = dash == std::string::npos ? std::string::npos : rest.find('/', dash);
    if (slash == std::string::npos)
    {
        return kInvalid;
    }
    const std::string totalText = rest.substr(slash + 1);
    const URL::Detail::ContentRange range{ModelNumber(rest.substr(0, dash)),
                                          ModelNumber(rest.substr(dash + 1, slash - dash - 1)),
                                          totalText == "*" ? -1 : ModelNumber(totalText)};
    if (range.first < 0 || range.last < range.first || (totalText != "*" && range.total <= range.last))
    {
        return kInvalid;
    }
    return range;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the bytes given: the parser must not look past end.
    auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
    for (std::size_t i = 0; i < size; ++i)
    {
        copy[i] = static_cast<char>(data[i]);
    }
    const URL::Detail::ContentRange parsed = URL::Detail::ParseContentRange(copy.get(), copy.get() + size);
    const URL::Detail::ContentRange expected = Model(std::string(copy.get(), size));
    FUZZ_CHECK(parsed.first == expected.first);
    FUZZ_CHECK(parsed.last == expected.last);
    FUZZ_CHECK(parsed.total == expected.total);
    return 0;
}
