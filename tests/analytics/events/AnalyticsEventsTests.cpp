// The events end to end: built by the event functions, sent by the "Analytics" thread to
// a loopback collector (the HTTP test peer), read back from what it recorded.
#include "analytics/events/AnalyticsEvents.h"
#include "analytics/events/AnalyticsManager.h"
#include "analytics/events/BootstrapperAnalytics.h"
#include "analytics/sinks/SinkMP.h"

#include "analytics/BootstrapperAnalytics/Protocol/bootstrappererror.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/bootstrappersession.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/installreport.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/selfPatch.pb.h"
#include "analytics/BootstrapperAnalytics/Protocol/session_generate.pb.h"

#include "bootstrap/catalogues/ErrorCodeText.h"
#include "bootstrap/platform/PlatformHelpers.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace qva::analytics;
using TestSupport::PeerReply;
using TestSupport::PeerRequest;

namespace
{
// Microseconds since 1970, always the same, so timestamps and whole message bodies can be compared
// exactly.
std::uint64_t FixedClock()
{
    return 1465290185004211ull; // 2016-06-07 09:03:05.004211 UTC
}

// Each test has its own settings folder and its own collector. The usual order is to create the
// manager in an inner block, report events, leave the block so that its destructor sends what is
// queued, and only then read what arrived.
class AnalyticsEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.Set("XDG_CONFIG_HOME", m_dir.Path());
        // The reporter's file exists, so the user's identifier stays the same all run.
        std::ofstream(m_dir.Path() + "/" + Bootstrapper::Platform::kUserIdFile)
            << "<plist><dict><key>UserUUID</key><string>11111111-2222-3333-4444-555555555555</string></dict></plist>";
        ASSERT_TRUE(m_peer.Running());
        ASSERT_TRUE(m_peer.Client().Script("/submit/WYND_APP", PeerReply{.status = 204}));
        ASSERT_TRUE(m_peer.Client().Script("/collect", PeerReply{.status = 204}));
        // The session, the clock and the hit counter belong to the process, not to a manager, so
        // values from an earlier test would otherwise leak into this one. The counter restarts at
        // 1 because the exact page view below expects z=1.
        ResetSessionState();
        SetEventClock(FixedClock);
        SinkMP::ResetHitCounter(1);
    }
    // Takes the fixed clock out again, so that tests run later in the same process do not inherit
    // it.
    void TearDown() override { SetEventClock(nullptr); }

    // All the hosts point at the loopback peer, so no test reaches a real collector. The
    // collection host has its port in a separate member, while the other two carry it in the text.
    AnalyticsEndpoints Endpoints() const
    {
        AnalyticsEndpoints endpoints;
        endpoints.collectionHost = "127.0.0.1";
        endpoints.collectionPort = m_peer.Port();
        endpoints.collectHost = "127.0.0.1:" + std::to_string(m_peer.Port());
        endpoints.geoIpHost = endpoints.collectHost;
        endpoints.trackingId = "WM-12345678-1";
        endpoints.documentHost = "wyndmoor.test";
        return endpoints;
    }
    // Everything the collector received, once the manager has drained its queue.
    std::vector<PeerRequest> Sent() const { return m_peer.Client().Requests("/"); }

    // Members are destroyed in reverse order, so the folder outlives the environment that points
    // at it and the peer.
    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnvironment m_environment;
    TestSupport::PrivateHttpPeer m_peer;
};

// A body that does not parse records a failure but still returns the message, so the checks that
// follow may then fail on default values as well.
template <typename Message>
Message Decode(const PeerRequest& request)
{
    Message message;
    EXPECT_TRUE(message.ParseFromString(request.body));
    return message;
}
} // namespace

TEST_F(AnalyticsEventsTest, ALauncherSessionSendsItsGenerateEventThenItsStep)
{
    {
        AnalyticsManager manager(Endpoints());
        SetClientId("client-1");
        // The first flag asks for the generate event, and the last two are the igr mode and the
        // setup mode. The identifier is read as a number: leading blanks are skipped and reading
        // stops at the 'x', giving 1234567890123, which needs more than 32 bits.
        StartSession(true, "enUS", "US", "  1234567890123xyz", false, false, "wyndmoor");
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Header("irrh-x-proto-message-type"), "WYND.BI.SessionGenerate");
    const auto generate = Decode<WYND::BI::SessionGenerate>(sent[0]);
    EXPECT_EQ(generate.session_id(), 1234567890123u);
    EXPECT_EQ(generate.uuid(), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(generate.timestamp(), FixedClock());

    EXPECT_EQ(sent[1].Header("irrh-x-proto-message-type"), "WYND.BI.BootstrapperSession");
    const auto session = Decode<WYND::BI::BootstrapperSession>(sent[1]);
    EXPECT_EQ(session.step(), "launcher-start");
    EXPECT_EQ(session.game_uid(), "wyndmoor");
    EXPECT_EQ(session.bootstrapper_version(), 2810);
    // The mode passed was false; checking for presence shows that false is sent explicitly and not
    // left out.
    EXPECT_TRUE(session.has_is_igr_mode());
    for (const PeerRequest& request : sent)
    {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/submit/WYND_APP");
        EXPECT_EQ(request.Header("ir-exchange"), "BIAPI");
        EXPECT_EQ(request.Header("Content-Type"), "text/plain");
        EXPECT_EQ(request.Header("User-Agent"), "Bootstrapper/1.0.0.2810");
    }
}

TEST_F(AnalyticsEventsTest, ASetupSessionSendsItsPageViewFirstAsAnExactHit)
{
    {
        AnalyticsManager manager(Endpoints());
        SetClientId("client 1");
        // The setup flag changes two things against the launcher session: the step's prefix
        // becomes "setup", and a page view goes out ahead of the step.
        StartSession(false, "enUS", "US", "", false, true, "wyndmoor");
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/collect");
    // The blank in "client 1" becomes %20, the region is put before the document host to give
    // US.wyndmoor.test, and the step name is wrapped in slashes that are sent as %2F. The
    // comparison covers the whole body, so a change in the order of the parameters fails too.
    EXPECT_EQ(sent[0].body, "v=1&tid=WM-12345678-1&cid=client%201&z=1&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810"
                            "&ul=enUS&t=pageview&dh=US.wyndmoor.test&dp=%2Fsetup-start%2F");
    EXPECT_EQ(sent[0].Header("Content-Type"), "text/plain");
    const auto session = Decode<WYND::BI::BootstrapperSession>(sent[1]);
    EXPECT_EQ(session.step(), "setup-start");
    EXPECT_EQ(session.session_id(), 0u); // an empty identifier reads as 0
}

TEST_F(AnalyticsEventsTest, InstallReportsLeaveUnknownVersionsOut)
{
    {
        AnalyticsManager manager(Endpoints());
        SetClientId("c");
        // -1 stands for a version that is not known. Its field is left out of the message, so the
        // receiver can tell unknown from a real number, while the 7 is sent.
        ReportInstall("install-landing", "install/landing", 7, -1);
    }
    // Before a session no region is known: the page view fails validation and is dropped.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto report = Decode<WYND::BI::BootstrapperInstallReport>(sent[0]);
    EXPECT_EQ(report.step(), "install-landing");
    EXPECT_TRUE(report.has_retail_agent_version());
    EXPECT_EQ(report.retail_agent_version(), 7);
    EXPECT_FALSE(report.has_beta_agent_version());
    // No session was started, and the state after a reset counts as setup; the launcher session in
    // the next test turns this to false.
    EXPECT_TRUE(report.is_bootstapper_setup());
}

TEST_F(AnalyticsEventsTest, InstallPageViewsAndTheStopStepFollowTheSession)
{
    {
        AnalyticsManager manager(Endpoints());
        SetClientId("c");
        StartSession(false, "enUS", "US", "1", false, false, "g");
        ReportInstall("install-landing", "install/landing", -1, -1);
        // The stop step needs a running session. The first call sends it and ends the session, so
        // the second finds nothing to stop.
        StopSession();
        StopSession(); // the window and the program's exit both end it: once on the wire
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u); // session step, install report, its page view, stop step
    const auto report = Decode<WYND::BI::BootstrapperInstallReport>(sent[1]);
    EXPECT_FALSE(report.has_retail_agent_version());
    EXPECT_FALSE(report.is_bootstapper_setup());
    EXPECT_EQ(sent[2].path, "/collect");
    // The path was given as "install/landing"; the slashes at both ends are added before it is
    // encoded.
    EXPECT_NE(sent[2].body.find("&dp=%2Finstall%2Flanding%2F"), std::string::npos);
    EXPECT_EQ(Decode<WYND::BI::BootstrapperSession>(sent[3]).step(), "launcher-stop");
}

TEST_F(AnalyticsEventsTest, ErrorEventsByTypeWithTheirExactBytes)
{
    // Capturing starts before the manager exists and stops after it is gone, so no line of either
    // thread falls outside the record.
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    {
        AnalyticsManager manager(Endpoints());
        SetClientId("c");
        SetBootstrapperState("STATE_EXTRACT_AGENT");
        // With no session there is no step yet, which is why this error is expected to carry
        // "Unknown". The third report has the same message and context but falls inside a session,
        // so the two differ in step and session.
        ReportErrorString(ERROR_TYPE_INVISIBLE, "E 1", "ctx"); // before any step
        ReportErrorString(ERROR_TYPE_IMPRESSION, "", "none");
        StartSession(false, "enUS", "US", "5", false, false, "g");
        ReportErrorString(ERROR_TYPE_IMPRESSION, "E 1", "ctx");
    }
    TestSupport::StopCapturedLogging();
    const auto sent = Sent();
    // Only the impression type adds a hit beside its error message; the invisible error sends the
    // message alone.
    ASSERT_EQ(sent.size(), 4u); // error, session step, error, its impression hit
    const auto first = Decode<WYND::BI::BootstrapperError>(sent[0]);
    EXPECT_EQ(first.step(), "Unknown");
    EXPECT_EQ(first.error_type(), "bootstrapper error-invisible");
    EXPECT_EQ(first.bootstrapper_state(), "STATE_EXTRACT_AGENT");
    // Hand-encoded: session id (the initial 0xFFFFFFFF), timestamp, then fields 3 to 8.
    const unsigned char bytes[] = {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x10, 0xB3, 0xA9, 0xE1, 0xA7, 0xC7, 0x95, 0xCD, 0x02, 0x1A, 0x07, 0x55, 0x6E, 0x6B, 0x6E, 0x6F, 0x77, 0x6E, 0x22, 0x1C, 0x62, 0x6F, 0x6F, 0x74, 0x73, 0x74, 0x72, 0x61, 0x70, 0x70, 0x65, 0x72, 0x20, 0x65, 0x72, 0x72, 0x6F, 0x72, 0x2D, 0x69, 0x6E, 0x76, 0x69, 0x73, 0x69, 0x62, 0x6C, 0x65, 0x2A, 0x03, 0x45, 0x20, 0x31, 0x32, 0x03, 0x63, 0x74, 0x78, 0x38, 0xFA, 0x15, 0x42, 0x13, 0x53, 0x54, 0x41, 0x54, 0x45, 0x5F, 0x45, 0x58, 0x54, 0x52, 0x41, 0x43, 0x54, 0x5F, 0x41, 0x47, 0x45, 0x4E, 0x54};
    const std::string expected(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Parsing accepts fields in any order, so comparing decoded values would miss a change in how
    // the message is laid out. The comparison of raw bytes does not.
    EXPECT_EQ(sent[0].body, expected);

    const auto second = Decode<WYND::BI::BootstrapperError>(sent[2]);
    EXPECT_EQ(second.step(), "launcher-start");
    EXPECT_EQ(second.session_id(), 5u);
    EXPECT_EQ(sent[3].path, "/collect");
    EXPECT_NE(sent[3].body.find("&t=event&ec=App_Error&ea=error-impression&el=E%201"), std::string::npos);
    // The hit carries no value parameter; the category, action and label checked above are the
    // whole event.
    EXPECT_EQ(sent[3].body.find("&ev="), std::string::npos);

    int lines = 0;
    for (const auto& entry : record.entries)
    {
        // A search from the back limited to position 0 is a test for the start of the line, and
        // each match adds 1.
        lines += entry.message.rfind("Reporting error string: ", 0) == 0;
    }
    EXPECT_EQ(lines, 3); // the empty message logs too, and sends nothing
}

TEST_F(AnalyticsEventsTest, TheOptOutSendsNothing)
{
    // The setting is read from the same folder that XDG_CONFIG_HOME names, so the file has to be
    // written there before the first event is reported.
    std::ofstream(m_dir.Path() + "/net.wyndmoor.plist")
        << "<plist><dict><key>AnalyticsEnabled</key><false/></dict></plist>";
    EXPECT_FALSE(IsAnalyticsEnabled());
    {
        AnalyticsManager manager(Endpoints());
        SetClientId("c");
        // Both the generate flag and the setup flag are set, so this covers the two messages and
        // the page view a session can send, and the error below adds its own message and hit.
        StartSession(true, "enUS", "US", "1", false, true, "g");
        ReportErrorString(ERROR_TYPE_IMPRESSION, "E", "x");
    }
    EXPECT_TRUE(Sent().empty());
    std::filesystem::remove(m_dir.Path() + "/net.wyndmoor.plist");
    // The answer changes as soon as the file is gone, so the setting is not remembered from the
    // first call, and a missing file means enabled.
    EXPECT_TRUE(IsAnalyticsEnabled());
}

TEST_F(AnalyticsEventsTest, AStalledCollectorDoesNotHoldTheExit)
{
    // Replaces the quick answer from the set-up. Each request now waits 20 seconds, so three
    // queued events would take a minute if the manager waited for them in turn.
    ASSERT_TRUE(m_peer.Client().Script("/submit/WYND_APP", PeerReply{.status = 204, .delayMs = 20000}));
    const auto start = std::chrono::steady_clock::now();
    {
        // The second argument limits how long the destructor may go on trying to send. Events
        // still waiting after 300 milliseconds may be lost, in exchange for a quick exit.
        AnalyticsManager manager(Endpoints(), std::chrono::milliseconds(300));
        SetClientId("c");
        for (int i = 0; i < 3; ++i)
        {
            ReportErrorString(ERROR_TYPE_INVISIBLE, "E", "x");
        }
    }
    // The bound is far above the 300 milliseconds, to allow for a slow machine, and far below the
    // 20 seconds of a single stalled reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(AnalyticsEventsTest, TheBootstrapApplicationsInterfaceReachesTheSameEvents)
{
    {
        AnalyticsManager manager(Endpoints());
        BootstrapperAnalytics analytics;
        // An empty identifier is replaced by the UserUUID from the file written in the set-up, as
        // the last check of this test shows.
        analytics.SetClientId("");
        analytics.StartSession(false, "deDE", "EU", "9", false, false, "g");
        analytics.ReportError(2, 12, "disk");
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    const auto error = Decode<WYND::BI::BootstrapperError>(sent[1]);
    // The code is written as eight hexadecimal digits after the fixed prefix: 12 becomes 0000000C.
    EXPECT_EQ(error.error_message(), "HVNWDMBTS0000000C");
    EXPECT_EQ(error.context(), "disk");
    // The header is built after the manager is gone, so the client identifier lives in the session
    // state and not in the manager.
    EXPECT_EQ(MakeHeader().client_id, "11111111-2222-3333-4444-555555555555");
}

TEST_F(AnalyticsEventsTest, TheWindowsPageViewAndStopStepThroughTheInterface)
{
    {
        AnalyticsManager manager(Endpoints());
        BootstrapperAnalytics analytics;
        analytics.SetClientId("c");
        analytics.StartSession(false, "enUS", "US", "1", false, false, "g");
        // This path already has its slashes, unlike the one in the install report test. The check
        // below would fail if a second one were put in front.
        analytics.ReportPageView("/install/language-selection/");
        analytics.StopSession();
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u); // session step, page view, stop step
    EXPECT_EQ(sent[1].path, "/collect");
    EXPECT_NE(sent[1].body.find("&t=pageview"), std::string::npos);
    EXPECT_NE(sent[1].body.find("&dp=%2Finstall%2Flanguage-selection%2F"), std::string::npos);
    EXPECT_EQ(Decode<WYND::BI::BootstrapperSession>(sent[2]).step(), "launcher-stop");
}

TEST_F(AnalyticsEventsTest, ASelfPatchThenAnAgentErrorNamedByItsCode)
{
    {
        AnalyticsManager manager(Endpoints());
        SetClientId("c");
        StartSession(false, "enUS", "US", "7", false, false, "g");
        // Only the new version is passed in. The old one, 2810, is the program's own, the same
        // number the session step reports.
        ReportSelfPatch("http://patch.test/bootstrapper.mfil", 2811);
        ReportAgentError(ERROR_TYPE_IMPRESSION, 3, "agent");
        ReportAgentError(ERROR_TYPE_CLICK_THROUGH, 260, "");
    }
    const auto sent = Sent();
    // The impression error is followed by its hit and the click-through error is not, which is why
    // the last error is at index 4.
    ASSERT_EQ(sent.size(), 5u); // session step, self patch, error and its hit, error
    EXPECT_EQ(sent[1].Header("irrh-x-proto-message-type"), "WYND.BI.BootstrapperSelfPatch");
    const auto patch = Decode<WYND::BI::BootstrapperSelfPatch>(sent[1]);
    EXPECT_EQ(patch.mfil_url(), "http://patch.test/bootstrapper.mfil");
    EXPECT_EQ(patch.new_version(), 2811);
    EXPECT_EQ(patch.old_version(), 2810);
    EXPECT_EQ(patch.session_id(), 7u);
    EXPECT_EQ(patch.timestamp(), FixedClock());

    const auto error = Decode<WYND::BI::BootstrapperError>(sent[2]);
    // The self patch replaced "launcher-start" as the current step, so errors reported after it
    // are filed under "selfupdate".
    EXPECT_EQ(error.step(), "selfupdate"); // the self patch is the last step
    EXPECT_EQ(error.error_message(), Bootstrapper::GetAgentErrorCodeText(3));
    // Six characters of common prefix come before the part that names the source, which is "BTS"
    // in the bootstrapper's own code text earlier.
    EXPECT_EQ(error.error_message().find("AGT"), 6u); // the agent code text, not the bootstrapper one
    EXPECT_EQ(error.error_type(), "bootstrapper error-impression");
    EXPECT_EQ(sent[3].path, "/collect");
    EXPECT_NE(sent[3].body.find("&ea=error-impression&el=" + error.error_message()), std::string::npos);
    const auto click = Decode<WYND::BI::BootstrapperError>(sent[4]);
    EXPECT_EQ(click.error_type(), "bootstrapper error-click-through");
    EXPECT_EQ(click.error_message(), Bootstrapper::GetAgentErrorCodeText(260));
    // Guards against a single fallback text for both codes, which the comparisons with the lookup
    // function would not notice.
    EXPECT_NE(click.error_message(), error.error_message());
}

TEST(AnalyticsSession, HeaderTextAndSeed)
{
    // A plain test without the fixture, so it has to clear the session state itself before it
    // checks the initial header text.
    ResetSessionState();
    std::ostringstream out;
    WriteHeaderText(out, MakeHeader());
    EXPECT_EQ(out.str(), "{session_id:4294967295, wynd_account_id:0, rngseed:0, version:, locale:, region:, "
                         "igr_mode:0, screen_width:0, screen_height:0}");
    // The seed is the same at each call and never 0 here, while the header just written still
    // shows 0 for it.
    EXPECT_EQ(GetRngSeed(), GetRngSeed());
    EXPECT_NE(GetRngSeed(), 0u);
    // After the reset no launcher session is set, so the step gets the setup prefix.
    EXPECT_EQ(MakeStepName("stop"), "setup-stop");
}

TEST_F(AnalyticsEventsTest, TheSessionIdentifierIsReadAsAStreamExtractionReadsIt)
{
    // A sign counts only with a digit right behind it, so "- 5" gives 0. Reading is decimal and
    // "0x10" stops at the 'x' with 0. A text without a number gives 0, while one that is too large
    // gives the largest value.
    const struct
    {
        const char* text;
        std::uint64_t id;
    } cases[] = {
        {"1234567890123", 1234567890123u},
        {" \t\n42xyz", 42u},                 // blanks skipped, the digits up to the first other
        {"+17", 17u},                        // an optional sign
        {"-1", UINT64_MAX},                  // a minus wraps, as for any unsigned extraction
        {"-0", 0u},
        {"99999999999999999999999", UINT64_MAX}, // too large: the largest value
        {"", 0u},
        {"x5", 0u},
        {"- 5", 0u},
        {"0x10", 0u},
    };
    for (const auto& c : cases)
    {
        // The reset puts the identifier back to 0xFFFFFFFF, so an expected 0 proves that an
        // unreadable text stores 0 and does not just leave the old value.
        ResetSessionState();
        StartSession(false, "enUS", "US", c.text, true, false, "wyndmoor"); // no manager: nothing is sent
        const Header header = MakeHeader();
        EXPECT_EQ(header.session_id, c.id) << '"' << c.text << '"';
        EXPECT_TRUE(header.igr_mode);
    }
    // The last case leaves its session open in the shared state, so it is cleared for whatever
    // test runs next.
    ResetSessionState();
}
