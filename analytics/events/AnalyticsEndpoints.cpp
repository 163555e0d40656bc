/*
 * Joins the endpoint settings into request URLs, and fills those settings from their defaults and
 * one environment variable, read anew on each call.
 */
#include "analytics/events/AnalyticsEndpoints.h"

#include <cstdlib>

namespace qva::analytics
{
std::string AnalyticsEndpoints::CollectionUrl() const
{
    return "http://" + collectionHost + ":" + std::to_string(collectionPort) + "/submit/WYND_APP";
}

std::string AnalyticsEndpoints::CollectUrl() const
{
    return "http://" + collectHost + "/collect";
}

AnalyticsEndpoints AnalyticsEndpoints::FromEnvironment()
{
    AnalyticsEndpoints endpoints;
    const char* local = std::getenv("HALVORNE_ANALYTICS_HOST");
    if (local && *local)
    {
        const std::string hostPort = local;
        // The last colon parts host from port: "localhost:8080" gives "localhost" and 8080. atoi
        // yields 0 when no number follows, and the range test then leaves the default collection
        // host and port.
        const std::size_t colon = hostPort.rfind(':');
        const int port = colon == std::string::npos ? 0 : std::atoi(hostPort.c_str() + colon + 1);
        if (colon != std::string::npos && port > 0 && port <= 65535)
        {
            endpoints.collectionHost = hostPort.substr(0, colon);
            endpoints.collectionPort = port;
        }
        endpoints.collectHost = hostPort;
        endpoints.geoIpHost = hostPort;
    }
    return endpoints;
}
} // namespace qva::analytics
