#pragma once
// Analytics as the bootstrap application asks for it: its interface, answered by the
// event functions and the geo-IP lookup. The program hands one over at start-up
// (Bootstrapper::SetAnalytics), beside the AnalyticsManager it builds.

#include "bootstrap/neighbours/AnalyticsInterface.h"

namespace qva::analytics
{
class BootstrapperAnalytics final : public Bootstrapper::AnalyticsInterface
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
} // namespace qva::analytics
