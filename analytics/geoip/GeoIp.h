#pragma once
// Where the user is, asked once per process of the maker's redirect service
// (GET http://<host>/geoip): the answer comes in the headers "X-Geoip-Region" and
// "X-Geoip-Country" of a 204 reply. A country "CN" makes the region "CN"; a region "SEA"
// is "SG". Anything else than a 204 with a usable region gives ("US", "") and is asked
// again next time. A region that is not 2 or 3 ASCII letters counts as a failed lookup:
// it is written into hits, so nothing else from the reply reaches them.

#include <cstddef>
#include <string>

namespace qva
{
struct GeoIpInfo
{
    std::string region;
    std::string country;
};

// The redirect service's host (with ":port" when not 80); a setting of the deployment.
void SetGeoIpHost(const std::string& host);
[[nodiscard]] GeoIpInfo GetGeoIpInfo();
// Forgets the cached answer, for tests.
void ResetGeoIpCache();

// The header reader of the lookup: the header lines in data (one call of libcurl's
// header callback) read into info. False when the bytes hold a NUL, which aborts the
// lookup.
[[nodiscard]] bool ReadGeoIpHeaders(const char* data, std::size_t size, GeoIpInfo& info);
} // namespace qva
