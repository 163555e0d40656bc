/*
 * Passes each call on to the free function of the same name, where the session state is kept and
 * the events are built. On the way, plain int error types are brought into the enum's range and
 * the geo-IP record is cut down to a pair of strings.
 */
#include "analytics/events/BootstrapperAnalytics.h"

#include "analytics/events/AnalyticsEvents.h"
#include "analytics/geoip/GeoIp.h"

namespace qva::analytics
{
namespace
{
// Maps 1 to ERROR_TYPE_CLICK_THROUGH, for example, while -1 or 3 becomes ERROR_TYPE_INVISIBLE.
ErrorType TypeOf(int errorType)
{
    return errorType >= 0 && errorType <= 2 ? static_cast<ErrorType>(errorType) : ERROR_TYPE_INVISIBLE;
}
} // namespace

void BootstrapperAnalytics::SetBootstrapperState(const std::string& name)
{
    // The qualifier is needed: the bare name would find this member first and call it without end.
    analytics::SetBootstrapperState(name);
}

void BootstrapperAnalytics::SetClientId(const std::string& id)
{
    analytics::SetClientId(id);
}

void BootstrapperAnalytics::StartSession(bool sendSessionGenerate, const std::string& locale, const std::string& region,
                                         const std::string& sessionHash, bool igrMode, bool sendPageView,
                                         const std::string& gameUid)
{
    // The sendPageView flag arrives as isSetup, so it also picks the step prefix and is kept for
    // the stop step.
    analytics::StartSession(sendSessionGenerate, locale, region, sessionHash, igrMode, sendPageView, gameUid);
}

void BootstrapperAnalytics::ReportInstall(const std::string& step, const std::string& page, int retailAgentVersion,
                                          int betaAgentVersion)
{
    analytics::ReportInstall(step, page, retailAgentVersion, betaAgentVersion);
}

void BootstrapperAnalytics::ReportError(int errorType, int errorCode, const std::string& additionalInformation)
{
    analytics::ReportError(TypeOf(errorType), errorCode, additionalInformation);
}

void BootstrapperAnalytics::ReportErrorString(int errorType, const std::string& message,
                                              const std::string& additionalInformation)
{
    analytics::ReportErrorString(TypeOf(errorType), message, additionalInformation);
}

void BootstrapperAnalytics::StopSession()
{
    analytics::StopSession();
}

std::pair<std::string, std::string> BootstrapperAnalytics::GetGeoIpInfo()
{
    const qva::GeoIpInfo info = qva::GetGeoIpInfo();
    // Region comes first; both are strings, so a swap would compile unnoticed.
    return {info.region, info.country};
}

void BootstrapperAnalytics::ReportPageView(const std::string& page)
{
    analytics::ReportPageView(page);
}
} // namespace qva::analytics
