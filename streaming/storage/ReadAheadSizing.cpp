// The read-ahead's sizes from its measured rate and round trip.
#include "streaming/storage/ReadAheadSizing.h"

#include <algorithm>
#include <cmath>

namespace Halvorne::Storage
{
// The result is the doubled product held between the two bounds: 50,000,000 bytes per second at
// 0.1 s gives 5,000,000, doubled to 10,000,000, which lies between 2 MiB and 32 MiB and is
// returned as it is.
u64 ReadAheadBytesInFlight(double bytesPerSecond, double roundTripSeconds)
{
    const double product = bytesPerSecond * roundTripSeconds;
    // Written as a negation so that NaN lands here too, along with the 0 of an unmeasured link.
    if (!(product > 0) || !std::isfinite(product))
    {
        return kMinBytesInFlight;
    }
    const double wanted = 2 * product;
    // Compared as doubles before the cast, since converting a double too large for u64 is
    // undefined.
    if (wanted >= static_cast<double>(kMaxBytesInFlight))
    {
        return kMaxBytesInFlight;
    }
    return std::max(kMinBytesInFlight, static_cast<u64>(wanted));
}

u64 ReadAheadRangeBytes(u64 bytesInFlight)
{
    return std::clamp(bytesInFlight / 4, kMinRangeBytes, kMaxRangeBytes);
}

void LinkEstimate::OnFirstByte(double seconds)
{
    if (seconds >= 0 && std::isfinite(seconds))
    {
        // The count runs on and the modulo picks the slot, so the 17th sample overwrites the
        // first.
        m_trips[m_tripCount++ % kSamples] = seconds;
    }
}

void LinkEstimate::OnArrived(u64 bytes, double now)
{
    if (m_intervalStart < 0 || now < m_intervalStart)
    {
        // The first bytes after an idle time open the interval: the time before them
        // was the request's, not the link's.
        m_intervalStart = now;
        m_intervalBytes = 0;
        return;
    }
    m_intervalBytes += bytes;
    const double elapsed = now - m_intervalStart;
    // Without a measured trip RoundTrip is 0 and the 10 ms minimum alone decides.
    if (elapsed >= std::max(kMinRateInterval, RoundTrip()))
    {
        m_rates[m_rateCount++ % kSamples] = static_cast<double>(m_intervalBytes) / elapsed;
        m_intervalStart = now;
        m_intervalBytes = 0;
    }
}

void LinkEstimate::OnIdle()
{
    m_intervalStart = -1;
    m_intervalBytes = 0;
}

double LinkEstimate::RoundTrip() const
{
    // Only filled slots are searched; an unused one holds 0 and would win the minimum.
    const size_t n = std::min(m_tripCount, kSamples);
    return n == 0 ? 0 : *std::min_element(m_trips.begin(), m_trips.begin() + static_cast<std::ptrdiff_t>(n));
}

double LinkEstimate::Rate() const
{
    const size_t n = std::min(m_rateCount, kSamples);
    return n == 0 ? 0 : *std::max_element(m_rates.begin(), m_rates.begin() + static_cast<std::ptrdiff_t>(n));
}
} // namespace Halvorne::Storage
