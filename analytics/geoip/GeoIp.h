#pragma once
// Where the user is, asked once per process of the maker's redirect service
// (GET http://<host>/geoip): the answer comes in the headers "X-Geoip-Region" and
// "X-Geoip-Country" of a 204 reply. A country "CN" makes the region "CN"; a region "SEA"
// is "SG". Only a 204 that names a region is cached. A 204 without a region header gives
// an empty region with the country it names, and one whose region is not a run of 2 to
// 16 ASCII letters (it is written into hits) gives ("US", ""), like any other reply or a
// failed request; either way nothing is cached and the next call asks again.
//
// The lookup runs on a thread of its own ("GeoIp"), under the analytics limits. The run
// waits for it at most kGeoIpAnswerWait from the lookup's start: a host that says
// nothing, or trickles, holds up no launch longer. After that a caller gets ("US", "")
// at once while the lookup goes on beside the run; an answer it still brings serves the
// calls after it, and one that fails is asked again by the next call after its end.

#include <chrono>
#include <cstddef>
#include <string>

namespace qva
{
struct GeoIpInfo
{
    std::string region;
    std::string country;
};

constexpr std::chrono::milliseconds kGeoIpAnswerWait{2000};

// The redirect service's host (with ":port" when not 80); a setting of the deployment.
void SetGeoIpHost(const std::string& host);
[[nodiscard]] GeoIpInfo GetGeoIpInfo();
// Ends the lookup under way (its transfer gives up within about a tenth of a second)
// and waits for its thread; the cache stays. For the end of the process's analytics.
void StopGeoIpLookup();
// Stops the lookup under way and forgets the cached answer, for tests.
void ResetGeoIpCache();

// The header reader of the lookup: the header lines in data (one call of libcurl's
// header callback) read into info. False when the bytes hold a NUL, which aborts the
// lookup.
[[nodiscard]] bool ReadGeoIpHeaders(const char* data, std::size_t size, GeoIpInfo& info);
} // namespace qva
