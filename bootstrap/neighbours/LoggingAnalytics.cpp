#include "bootstrap/neighbours/LoggingAnalytics.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

namespace Bootstrapper
{
namespace
{
std::shared_ptr<AnalyticsInterface>& Installed()
{
    static std::shared_ptr<AnalyticsInterface> analytics = std::make_shared<LoggingAnalytics>();
    return analytics;
}
} // namespace

AnalyticsInterface& Analytics()
{
    return *Installed();
}

void SetAnalytics(std::shared_ptr<AnalyticsInterface> analytics)
{
    if (analytics)
    {
        Installed() = std::move(analytics);
    }
}

void LoggingAnalytics::SetBootstrapperState(const std::string& name)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Analytics state: " << name;
}

// The client id is a secret of the run: only whether one was given is logged.
void LoggingAnalytics::SetClientId(const std::string& id)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Analytics client id set: given=" << !id.empty();
}

void LoggingAnalytics::StartSession(bool, const std::string& locale, const std::string& region, const std::string&,
                                    bool, bool, const std::string& gameUid)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG)
        << "Analytics session: locale=" << locale << " region=" << region << " game=" << gameUid;
}

void LoggingAnalytics::ReportInstall(const std::string& step, const std::string& page, int retailAgentVersion,
                                     int betaAgentVersion)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG)
        << "Analytics install step: step=" << step << " page=" << page << " retail=" << retailAgentVersion
        << " beta=" << betaAgentVersion;
}

void LoggingAnalytics::ReportError(int errorType, int errorCode, const std::string& additionalInformation)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG)
        << "Analytics error: type=" << errorType << " code=" << errorCode << " info=" << additionalInformation;
}

void LoggingAnalytics::ReportErrorString(int, const std::string& message, const std::string& additionalInformation)
{
    if (message.empty())
    {
        return;
    }
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_ERROR)
        << "Reporting error string: " << message << " additionalInfo: " << additionalInformation;
}

void LoggingAnalytics::StopSession()
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Analytics session stopped";
}

std::pair<std::string, std::string> LoggingAnalytics::GetGeoIpInfo()
{
    return {"US", ""};
}

void LoggingAnalytics::ReportPageView(const std::string& page)
{
    WYND_LOG(wynd::log::MainSource(), wynd::log::LEVEL_DEBUG) << "Analytics page view: " << page;
}
} // namespace Bootstrapper
