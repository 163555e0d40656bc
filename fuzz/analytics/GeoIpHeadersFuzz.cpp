// The geo-IP reply's header lines: whatever arrives, the region and country are upper
// case, hold no line feed (lines are split there), end in no blank, and a country "CN"
// always makes the region "CN".
#include "analytics/geoip/GeoIp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qva::GeoIpInfo info;
    const char* text = reinterpret_cast<const char*>(data);
    const bool read = qva::ReadGeoIpHeaders(text, size, info);
    if (read == (std::memchr(text, 0, size) != nullptr))
    {
        std::abort();
    }
    for (const std::string* value : {&info.region, &info.country})
    {
        for (char c : *value)
        {
            if ((c >= 'a' && c <= 'z') || c == '\n')
            {
                std::abort();
            }
        }
        if (!value->empty() && (value->back() == ' ' || value->back() == '\t' || value->back() == '\r'))
        {
            std::abort();
        }
    }
    if (info.country == "CN" && info.region != "CN")
    {
        std::abort();
    }
    return 0;
}
