#include "tools/httppeer/ByteRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace HttpPeer;

namespace
{
struct RangeCase
{
    const char* header;
    std::uint64_t total;
    RangeOutcome outcome;
    std::uint64_t first;
    std::uint64_t length;
};

constexpr std::uint64_t kMax = UINT64_MAX;

// first/length matter only for RANGE_PARTIAL.
constexpr RangeCase kCases[] = {
    {"", 100, RANGE_WHOLE, 0, 0},
    {"bytes=0-1023", 5000, RANGE_PARTIAL, 0, 1024},
    {"bytes=10-19", 100, RANGE_PARTIAL, 10, 10},
    {"bytes=99-99", 100, RANGE_PARTIAL, 99, 1},
    {"bytes=90-500", 100, RANGE_PARTIAL, 90, 10}, // the end is cut to the resource
    {"bytes=0-", 100, RANGE_PARTIAL, 0, 100},     // 206 even when it is all of it
    {"bytes=40-", 100, RANGE_PARTIAL, 40, 60},
    {"bytes=-30", 100, RANGE_PARTIAL, 70, 30},
    {"bytes=-300", 100, RANGE_PARTIAL, 0, 100},     // a suffix longer than the resource is all of it
    {"BYTES=1-2", 100, RANGE_PARTIAL, 1, 2},        // the unit ignores case
    {"bytes=100-", 100, RANGE_UNSATISFIABLE, 0, 0}, // starts at the end
    {"bytes=100-200", 100, RANGE_UNSATISFIABLE, 0, 0},
    {"bytes=0-0", 0, RANGE_UNSATISFIABLE, 0, 0}, // nothing in an empty resource
    {"bytes=-5", 0, RANGE_UNSATISFIABLE, 0, 0},
    {"bytes=-0", 100, RANGE_UNSATISFIABLE, 0, 0},
    {"bytes=99999999999999999999999-", 100, RANGE_UNSATISFIABLE, 0, 0}, // saturates past the end
    {"bytes=5-99999999999999999999999", 100, RANGE_PARTIAL, 5, 95},
    {"bytes=0-18446744073709551615", kMax, RANGE_PARTIAL, 0, kMax}, // no overflow at the top
    {"bytes=-18446744073709551615", kMax, RANGE_PARTIAL, 0, kMax},
    // Ignored, so the whole resource is served.
    {"bytes=20-10", 100, RANGE_WHOLE, 0, 0},
    {"bytes=0-1,5-6", 100, RANGE_WHOLE, 0, 0},
    {"bytes=-", 100, RANGE_WHOLE, 0, 0},
    {"bytes=a-b", 100, RANGE_WHOLE, 0, 0},
    {"bytes= 1-2", 100, RANGE_WHOLE, 0, 0},
    {"items=1-2", 100, RANGE_WHOLE, 0, 0},
    {"bytes", 100, RANGE_WHOLE, 0, 0},
};
} // namespace

TEST(ByteRange, ResolvesEachFormAgainstTheResourceSize)
{
    for (const RangeCase& c : kCases)
    {
        ByteRange range{12345, 67890};
        EXPECT_EQ(ResolveRange(c.header, c.total, range), c.outcome) << c.header << " of " << c.total;
        if (c.outcome == RANGE_PARTIAL)
        {
            EXPECT_EQ(range.first, c.first) << c.header << " of " << c.total;
            EXPECT_EQ(range.length, c.length) << c.header << " of " << c.total;
        }
    }
}

TEST(ByteRange, HeaderValuesNameTheLastByteInclusively)
{
    EXPECT_EQ(ContentRangeValue({0, 1024}, 5000), "bytes 0-1023/5000");
    EXPECT_EQ(ContentRangeValue({99, 1}, 100), "bytes 99-99/100");
    EXPECT_EQ(UnsatisfiedRangeValue(12), "bytes */12");
}
