#include "bootstrap/neighbours/LoggingAnalytics.h"

#include "core/log/LogMessage.h"
#include "core/log/LogSource.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Bootstrapper
{
namespace
{
// The analytics in use, and every one handed over before it: a thread may still be in a
// call of one that was replaced (an elevated run hands its analytics over from the
// worker's thread at its drop of rights, while the window's thread reports), so none
// goes before the program ends.
struct Installed
{
    std::mutex lock;
    std::vector<std::shared_ptr<AnalyticsInterface>> kept{std::make_shared<LoggingAnalytics>()};
    std::atomic<AnalyticsInterface*> current{kept.front().get()};
    std::function<void()> start;
};

Installed& Installation()
{
    static Installed installed;
    return installed;
}
} // namespace

AnalyticsInterface& Analytics()
{
    return *Installation().current.load(std::memory_order_acquire);
}

void SetAnalytics(std::shared_ptr<AnalyticsInterface> analytics)
{
    if (analytics)
    {
        Installed& installed = Installation();
        const std::lock_guard<std::mutex> hold(installed.lock);
        installed.current.store(analytics.get(), std::memory_order_release);
        installed.kept.push_back(std::move(analytics));
    }
}

void SetAnalyticsStart(std::function<void()> start)
{
    Installed& installed = Installation();
    const std::lock_guard<std::mutex> hold(installed.lock);
    installed.start = std::move(start);
}

void StartAnalyticsAsUser()
{
    std::function<void()> start;
    {
        Installed& installed = Installation();
        const std::lock_guard<std::mutex> hold(installed.lock);
        start.swap(installed.start);
    }
    if (start)
    {
        start();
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
