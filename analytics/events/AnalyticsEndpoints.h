#pragma once
// Where analytics goes: settings of the deployment. The collection endpoint is
// http://<collectionHost>:<collectionPort>/submit/WYND_APP, the measurement protocol's
// http://<collectHost>/collect, the geo-IP lookup's http://<geoIpHost>/geoip.

#include <string>

namespace qva::analytics
{
struct AnalyticsEndpoints
{
    std::string collectionHost = "collect.wyndmoor.net";
    int collectionPort = 3724;
    std::string collectHost = "mp.wyndmoor.net";
    std::string trackingId = "WM-00000000-1";
    std::string documentHost = "wyndmoor.net";
    std::string geoIpHost = "geoip.wyndmoor.net";

    [[nodiscard]] std::string CollectionUrl() const;
    [[nodiscard]] std::string CollectUrl() const;

    // The defaults, with every host moved to HALVORNE_ANALYTICS_HOST ("host:port") when
    // that is set: a local run sends nothing off the machine.
    [[nodiscard]] static AnalyticsEndpoints FromEnvironment();
};
} // namespace qva::analytics
