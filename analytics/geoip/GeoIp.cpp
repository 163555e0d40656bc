#include "analytics/geoip/GeoIp.h"

#include "analytics/transport/HttpTransfer.h"

#include "bootstrap/locator/Locator.h"

#include <cctype>
#include <cstring>
#include <mutex>

namespace qva
{
namespace
{
std::mutex g_mutex;
GeoIpInfo g_cache;
std::string g_host = "geoip.wyndmoor.net";

std::string Trimmed(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
    if (end == std::string::npos)
    {
        return {};
    }
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
    return text.substr(start, end - start + 1);
}

std::string Upper(std::string text)
{
    for (char& c : text)
    {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* context)
{
    return ReadGeoIpHeaders(data, size * count, *static_cast<GeoIpInfo*>(context)) ? count : 0;
}
} // namespace

bool ReadGeoIpHeaders(const char* data, std::size_t n, GeoIpInfo& info)
{
    if (std::memchr(data, 0, n))
    {
        return false;
    }
    std::string text(data, n);
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos)
        {
            continue;
        }
        const std::string name = line.substr(0, colon);
        const std::string value = Upper(Trimmed(line.substr(colon + 1)));
        if (name == "X-Geoip-Country")
        {
            info.country = value;
            if (value == "CN")
            {
                info.region = "CN";
            }
        }
        else if (info.region.empty() && name == "X-Geoip-Region")
        {
            info.region = value == "SEA" ? "SG" : value;
        }
    }
    return true;
}

void SetGeoIpHost(const std::string& host)
{
    std::lock_guard lock(g_mutex);
    g_host = host;
}

void ResetGeoIpCache()
{
    std::lock_guard lock(g_mutex);
    g_cache = {};
}

GeoIpInfo GetGeoIpInfo()
{
    std::lock_guard lock(g_mutex);
    if (!g_cache.region.empty())
    {
        return g_cache;
    }
    GeoIpInfo answer;
    analytics::HttpTransfer transfer;
    transfer.url = "http://" + g_host + "/geoip";
    transfer.configure = [&answer](CURL* handle) {
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReadHeader);
    };
    transfer.method = "GET";
    transfer.maxRedirects = 5;
    transfer.tries = 1;
    const auto [result, status] = analytics::PerformHttpRequest(transfer);
    if (result == 0 && status == 204 && (answer.region.empty() || Bootstrapper::IsUsableRegion(answer.region)))
    {
        g_cache = answer;
        return g_cache;
    }
    g_cache = {};
    return {"US", ""};
}
} // namespace qva
