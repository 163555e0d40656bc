/*
 * Checks the analytics that only write to the log, and the hand-over of a program's own
 * implementation. The first test captures the log while calling the logging class directly, then
 * searches the lines for what must and must not be there. The second goes through the global
 * SetAnalytics and Analytics pair and recognises its own object by a call counter and a distinct
 * region.
 */
#include "bootstrap/neighbours/AnalyticsInterface.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace Bootstrapper;

TEST(LoggingAnalytics, LogsWithoutSendingAndKeepsSecretsOut)
{
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    LoggingAnalytics analytics;
    analytics.SetClientId("secret-client-id");
    analytics.ReportErrorString(2, "Failed to update agent.", "state");
    // An empty error string is not logged as an error, which is why two calls leave a count of 1
    // below.
    analytics.ReportErrorString(2, "", "nothing");
    EXPECT_EQ(analytics.GetGeoIpInfo(), (std::pair<std::string, std::string>{"US", ""}));
    TestSupport::StopCapturedLogging();

    int errorLines = 0;
    for (const auto& line : record.lines)
    {
        EXPECT_EQ(line.find("secret-client-id"), std::string::npos) << line;
        // The comparison adds 1 for a matching line and 0 for any other.
        errorLines += line.find("Reporting error string: ") != std::string::npos;
    }
    EXPECT_EQ(errorLines, 1);
}

TEST(LoggingAnalytics, TheProgramHandsItsOwnOver)
{
    class Counting final : public AnalyticsInterface
    {
    public:
        void SetBootstrapperState(const std::string&) override { ++calls; }
        void SetClientId(const std::string&) override {}
        void StartSession(bool, const std::string&, const std::string&, const std::string&, bool, bool,
                          const std::string&) override
        {
        }
        void ReportInstall(const std::string&, const std::string&, int, int) override {}
        void ReportError(int, int, const std::string&) override {}
        void ReportErrorString(int, const std::string&, const std::string&) override {}
        std::pair<std::string, std::string> GetGeoIpInfo() override { return {"EU", "DE"}; }
        int calls = 0;
    };
    auto own = std::make_shared<Counting>();
    SetAnalytics(own);
    Analytics().SetBootstrapperState("STATE_CHECK_ENVIRONMENT");
    EXPECT_EQ(own->calls, 1);
    EXPECT_EQ(Analytics().GetGeoIpInfo().second, "DE");
    SetAnalytics(nullptr); // ignored: the last one stays
    EXPECT_EQ(Analytics().GetGeoIpInfo().second, "DE");
}
