#pragma once
// What the bootstrap application asks of analytics. Analytics lies above this library,
// so it implements this interface and the program hands it over at start-up
// (SetAnalytics); until then a stand-in that logs answers (LoggingAnalytics.h). Every
// operation may be called from any thread.

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Bootstrapper
{
class AnalyticsInterface
{
public:
    virtual ~AnalyticsInterface() = default;

    // The text sent as "bootstrapper_state" with later error events.
    virtual void SetBootstrapperState(const std::string& name) = 0;
    // The client id sent with every hit; empty selects the user's identifier.
    virtual void SetClientId(const std::string& id) = 0;
    virtual void StartSession(bool sendSessionGenerate, const std::string& locale, const std::string& region,
                              const std::string& sessionHash, bool igrMode, bool sendPageView,
                              const std::string& gameUid) = 0;
    virtual void ReportInstall(const std::string& step, const std::string& page, int retailAgentVersion,
                               int betaAgentVersion) = 0;
    // An error event whose message is the bootstrapper code's text.
    virtual void ReportError(int errorType, int errorCode, const std::string& additionalInformation) = 0;
    // Logs "Reporting error string: ..." and sends the message; an empty message sends nothing.
    virtual void ReportErrorString(int errorType, const std::string& message,
                                   const std::string& additionalInformation) = 0;
    // The session's last step, when the run's window goes away. An implementation that
    // keeps no session needs nothing here.
    virtual void StopSession() {}
    // (region, country) from the maker's geo-IP service, asked once and cached; "US" and
    // an empty country when it cannot be asked or has not answered within a second or
    // two: a caller is never held up longer.
    [[nodiscard]] virtual std::pair<std::string, std::string> GetGeoIpInfo() = 0;
    // The GUI's calls. The defaults send nothing, for implementations that have no
    // window to report on.
    // A page view of the window (page: the path sent, "/install/language-selection/").
    virtual void ReportPageView(const std::string& page) { static_cast<void>(page); }
};

// The analytics in use: the one handed over with SetAnalytics, else the logging stand-in.
// Any thread, also while another hands an interface over.
[[nodiscard]] AnalyticsInterface& Analytics();
void SetAnalytics(std::shared_ptr<AnalyticsInterface> analytics);

// An elevated run starts its analytics only once it is the invoking user: the manager
// reads that user's preferences and sends as that user, nothing of it is root's work.
// The program hands over how (SetAnalyticsStart, before the worker starts); the drop of
// rights runs it (StartAnalyticsAsUser, on the worker's thread) before the run's
// session starts. It runs once; without one nothing happens.
void SetAnalyticsStart(std::function<void()> start);
void StartAnalyticsAsUser();
} // namespace Bootstrapper
