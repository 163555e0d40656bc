/*
 * Turns a Range header and a resource size into a start and length, and formats the matching
 * Content-Range values. ResolveRange splits the value at its first dash and has ParsePosition read
 * both sides. It then clamps the result to the resource, so a partial outcome has at least one
 * byte, all of it inside the resource.
 */
#include "tools/httppeer/ByteRange.h"

#include "tools/httppeer/AsciiCase.h"

#include <limits>
#include <optional>

namespace HttpPeer
{
namespace
{
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Decimal digits, saturating at the largest value: a position past any resource stays
// past it. Nothing when the text is empty or holds anything but digits.
std::optional<std::uint64_t> ParsePosition(std::string_view text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        const unsigned digit = static_cast<unsigned>(c - '0');
        // The comparison comes before the multiplication, so nothing wraps. Once value is kMax,
        // further digits keep it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

bool StartsWithUnit(std::string_view header)
{
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size())
    {
        return false;
    }
    return EqualsIgnoringAsciiCase(header.substr(0, kUnit.size()), kUnit);
}
} // namespace

// range is written only for RANGE_PARTIAL; with the other outcomes the caller's values stay as
// they were.
RangeOutcome ResolveRange(std::string_view header, std::uint64_t total, ByteRange& range)
{
    if (!StartsWithUnit(header))
    {
        return RANGE_WHOLE;
    }
    // 6 is the length of "bytes=", which StartsWithUnit has just matched.
    const std::string_view spec = header.substr(6);
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
    {
        return RANGE_WHOLE;
    }
    const std::string_view firstText = spec.substr(0, dash);
    const std::string_view lastText = spec.substr(dash + 1);
    const std::optional<std::uint64_t> last = ParsePosition(lastText);
    if (firstText.empty())
    {
        // "-n": the final n bytes.
        if (!last)
        {
            return RANGE_WHOLE;
        }
        if (*last == 0 || total == 0)
        {
            return RANGE_UNSATISFIABLE;
        }
        // Asking for more than there is yields everything: "-500" of 200 bytes gives first 0 and
        // length 200.
        range.length = *last < total ? *last : total;
        range.first = total - range.length;
        return RANGE_PARTIAL;
    }
    const std::optional<std::uint64_t> first = ParsePosition(firstText);
    // A reversed range such as "5-2" counts as malformed, not as unsatisfiable.
    if (!first || (!lastText.empty() && (!last || *last < *first)))
    {
        return RANGE_WHOLE;
    }
    // This also catches total == 0, so total - 1 below cannot wrap.
    if (*first >= total)
    {
        return RANGE_UNSATISFIABLE;
    }
    // "0-99" of 50 bytes ends at 49, so the length is 50.
    const std::uint64_t end = last && *last < total - 1 ? *last : total - 1; // inclusive
    range.first = *first;
    range.length = end - *first + 1;
    return RANGE_PARTIAL;
}

std::string ContentRangeValue(const ByteRange& range, std::uint64_t total)
{
    // The last position is inclusive: first 100 and length 50 of 1000 give "bytes 100-149/1000".
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) +
           "/" + std::to_string(total);
}

std::string UnsatisfiedRangeValue(std::uint64_t total)
{
    return "bytes */" + std::to_string(total);
}
} // namespace HttpPeer
