#pragma once
// The Range requests the peer honours: one "bytes=" range of a resource whose size is
// known ("a-b", "a-", "-n"). Several ranges, other units and malformed values are
// ignored and the whole resource is served, as HTTP allows.

#include <cstdint>
#include <string>
#include <string_view>

namespace HttpPeer
{
struct ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

enum RangeOutcome
{
    RANGE_WHOLE,         // no usable Range: 200 with the whole resource
    RANGE_PARTIAL,       // 206 with `range`
    RANGE_UNSATISFIABLE, // 416
};

// header is the Range value as received, empty when there was none.
[[nodiscard]] RangeOutcome ResolveRange(std::string_view header, std::uint64_t total, ByteRange& range);

// "bytes a-b/total" for a 206 reply; range.length must not be 0.
std::string ContentRangeValue(const ByteRange& range, std::uint64_t total);
// "bytes */total" for a 416 reply.
std::string UnsatisfiedRangeValue(std::uint64_t total);
} // namespace HttpPeer
