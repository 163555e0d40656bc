// The read-ahead's sizes from its measured rate and round trip, and how the estimate
// follows what the fetches measure.
#include "streaming/storage/ReadAheadSizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Halvorne;
using namespace Halvorne::Storage;

namespace
{
constexpr double kMbit = 1e6 / 8; // bytes per second

struct SizingCase
{
    const char* name;
    double rate;
    double trip;
    u64 inFlight;
};
} // namespace

TEST(ReadAheadSizing, InFlightIsTwiceTheBandwidthDelayProductWithinItsBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SizingCase cases[] = {
        {"nothing measured", 0, 0, kMinBytesInFlight},
        {"a rate without a round trip", 100 * kMbit, 0, kMinBytesInFlight},
        {"a local link: the floor", 1000 * kMbit, 0.0002, kMinBytesInFlight},
        {"100 Mbit/s at 100 ms", 100 * kMbit, 0.1, 2500000},
        {"100 Mbit/s at 200 ms", 100 * kMbit, 0.2, 5000000},
        {"1 Gbit/s at 200 ms: the bound", 1000 * kMbit, 0.2, kMaxBytesInFlight},
        {"just at the bound", static_cast<double>(kMaxBytesInFlight) / 2, 1.0, kMaxBytesInFlight},
        {"a negative time", 100 * kMbit, -1, kMinBytesInFlight},
        {"not a number", nan, 0.08, kMinBytesInFlight},
        {"an endless rate", inf, 0.08, kMinBytesInFlight},
    };
    for (const SizingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAheadBytesInFlight(c.rate, c.trip), c.inFlight);
    }
}

TEST(ReadAheadSizing, RangesAreAQuarterOfWhatIsInFlightWithinTheirBounds)
{
    EXPECT_EQ(ReadAheadRangeBytes(kMinBytesInFlight), kMinRangeBytes);
    EXPECT_EQ(ReadAheadRangeBytes(0), kMinRangeBytes);
    EXPECT_EQ(ReadAheadRangeBytes(u64{6} << 20), u64{1536} << 10);
    EXPECT_EQ(ReadAheadRangeBytes(kMaxBytesInFlight), kMaxRangeBytes);
    // Every read-ahead thread's range together stay within the bytes-in-flight bound.
    EXPECT_LE(ReadAheadRangeBytes(kMaxBytesInFlight) * 16, kMaxBytesInFlight);
}

TEST(ReadAheadSizing, TheEstimateTakesTheLeastRoundTripAndTheHighestRecentRate)
{
    LinkEstimate link;
    EXPECT_EQ(link.RoundTrip(), 0);
    EXPECT_EQ(link.Rate(), 0);
    EXPECT_EQ(link.BytesInFlight(), kMinBytesInFlight) << "nothing measured yet";

    // First bytes: one waited in a queue, the least is the link's.
    for (const double trip : {0.15, 0.1, 0.12})
    {
        link.OnFirstByte(trip);
    }
    EXPECT_DOUBLE_EQ(link.RoundTrip(), 0.1);

    // 12.5 MB/s arriving in 125 KB steps every 10 ms: a rate per round trip.
    double now = 10;
    for (int i = 0; i <= 40; ++i)
    {
        link.OnArrived(125000, now);
        now += 0.01;
    }
    EXPECT_NEAR(link.Rate(), 12.5e6, 0.2e6);
    EXPECT_NEAR(static_cast<double>(link.BytesInFlight()), 2.5e6, 0.05e6);

    // After an idle time the wait before the next bytes is no link time.
    link.OnIdle();
    now += 5;
    link.OnArrived(125000, now);
    EXPECT_NEAR(link.Rate(), 12.5e6, 0.2e6);

    // A slower link for long enough: the rate comes down with it.
    for (int i = 0; i <= 400; ++i)
    {
        link.OnArrived(12500, now);
        now += 0.01;
    }
    EXPECT_NEAR(link.Rate(), 1.25e6, 0.05e6);
    EXPECT_EQ(link.BytesInFlight(), kMinBytesInFlight) << "shrinks back to the floor";

    // A longer round trip, once every recent sample says so, and the rate with it.
    for (size_t i = 0; i < LinkEstimate::kSamples; ++i)
    {
        link.OnFirstByte(0.2);
    }
    EXPECT_DOUBLE_EQ(link.RoundTrip(), 0.2);
    for (int i = 0; i <= 400; ++i)
    {
        link.OnArrived(125000, now);
        now += 0.01;
    }
    EXPECT_NEAR(static_cast<double>(link.BytesInFlight()), 5e6, 0.1e6);
}

TEST(ReadAheadSizing, RatesFromTooShortAnIntervalAreNotTaken)
{
    LinkEstimate link;
    link.OnFirstByte(0.05);
    // A burst of a megabyte within a millisecond says nothing of the link's rate.
    link.OnArrived(1000000, 1.0);
    link.OnArrived(1000000, 1.001);
    EXPECT_EQ(link.Rate(), 0);
    link.OnArrived(0, 1.06);
    EXPECT_NEAR(link.Rate(), 1e6 / 0.06, 1e3);
    // A clock that went back opens a new interval instead of a negative rate.
    link.OnArrived(1000000, 0.5);
    EXPECT_GT(link.Rate(), 0);
}
