#pragma once
// How much a sequential reader's read-ahead keeps in flight. To keep a link busy, the
// bytes asked for and not yet arrived must cover what the link carries in one round
// trip (its bandwidth-delay product): then a range's request is on its way while the
// ranges before it still arrive, and the link never waits for a request. The rate and
// the round trip are learned from the read-ahead's own transfers (LinkEstimate): the
// round trip as the time to a range's first byte, the rate as the bytes that arrive
// per time. The sizes grow and shrink with them, between a floor that keeps a fast
// local link busy and a bound on the memory the fetches hold.

#include "core/base/Types.h"

#include <array>

namespace Halvorne::Storage
{
// Bytes in flight: twice the measured bandwidth-delay product (the rate is measured
// while the link is not full yet, so the double lets it grow each round trip, as TCP
// does), within [kMinBytesInFlight, kMaxBytesInFlight].
constexpr u64 kMinBytesInFlight = u64{2} << 20;
constexpr u64 kMaxBytesInFlight = u64{32} << 20;
// One fetch ahead: about a quarter of the bytes in flight, so that several are on
// their way at once, within [kMinRangeBytes, kMaxRangeBytes]; each read-ahead thread
// holds at most one such range in memory.
constexpr u64 kMinRangeBytes = u64{512} << 10;
constexpr u64 kMaxRangeBytes = u64{2} << 20;

[[nodiscard]] u64 ReadAheadBytesInFlight(double bytesPerSecond, double roundTripSeconds);
[[nodiscard]] u64 ReadAheadRangeBytes(u64 bytesInFlight);

// The rate and round trip of one reader's fetches ahead, from what they measured. The
// round trip is the least of the recent times to a first byte (a longer one waited in
// a queue); the rate the highest of the recent rates, each measured over at least one
// round trip (a lower one was the reader not asking for more). Both 0 until measured.
class LinkEstimate
{
public:
    static constexpr size_t kSamples = 16;
    // A rate is measured over at least this long, and at least a round trip.
    static constexpr double kMinRateInterval = 0.01;

    void OnFirstByte(double seconds);
    // bytes arrived at time now (seconds on any steady clock).
    void OnArrived(u64 bytes, double now);
    // Nothing is in flight from now on: the time until the next arrival is no link time.
    void OnIdle();
    [[nodiscard]] double RoundTrip() const;
    [[nodiscard]] double Rate() const;
    [[nodiscard]] u64 BytesInFlight() const { return ReadAheadBytesInFlight(Rate(), RoundTrip()); }

private:
    std::array<double, kSamples> m_trips{};
    size_t m_tripCount = 0;
    std::array<double, kSamples> m_rates{};
    size_t m_rateCount = 0;
    double m_intervalStart = -1;
    u64 m_intervalBytes = 0;
};
} // namespace Halvorne::Storage
