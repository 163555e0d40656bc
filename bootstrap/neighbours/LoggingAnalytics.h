#pragma once
// The analytics stand-in for programs without analytics: each call is logged through
// "Main" and nothing is sent; the geo-IP answer is the fall-back ("US", no country).

#include "bootstrap/neighbours/AnalyticsInterface.h"

namespace Bootstrapper
{
class LoggingAnalytics final : public AnalyticsInterface
{
public:
    void SetBootstrapperState(const std::string& name) override;
    void SetClientId(const std::string& id) override;
    void StartSession(bool sendSessionGenerate, const std::string& locale, const std::string& region,
                      const std::string& sessionHash, bool igrMode, bool sendPageView,
                      const std::string& gameUid) override;
    void ReportInstall(const std::string& step, const std::string& page, int retailAgentVersion,
                       int betaAgentVersion) override;
    void ReportError(int errorType, int errorCode, const std::string& additionalInformation) override;
    void ReportErrorString(int errorType, const std::string& message,
                           const std::string& additionalInformation) override;
    void StopSession() override;
    std::pair<std::string, std::string> GetGeoIpInfo() override;
    void ReportPageView(const std::string& page) override;
};
} // namespace Bootstrapper
