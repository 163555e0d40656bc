// The program without a display, in Setup mode, against services that take the
// connection and then say nothing, or trickle. Every analytics host silent, or the
// geo-IP host trickling a byte a second, lengthens a Setup by no more than a couple of
// seconds, measured against the same Setup with a collector that answers. A patch
// service that never answers ends the run within about 2 minutes, saying the update
// service could not be reached; a content server that never answers the Agent's
// manifest or its package ends the run as soon. Each run prints its line of the table:
// the time from the fault to the end of the run and the run's last words.

#include "tools/manifestwriter/ManifestWriter.h"
#include "tools/patchservice/PatchReply.h"
#include "tools/patchservice/PatchScript.h"

#include "tests/app/support/SetupProgram.h"
#include "tests/bootstrap/startup/AgentPeerInstall.h"
#include "tests/support/FileTesting.h"
#include "tests/support/HttpPeerClient.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;
using TestSupport::PeerReply;

constexpr int kAgentVersion = 2;
// Far past any bound of the program: a service that takes the request and never answers.
constexpr unsigned kNeverMs = 600000;
// The screen's code of error 40.
constexpr const char* kServiceUnreachable = "HVNWDMBTS00000028";

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The program's own last words: its last line that says how the run ended (the Agent
// peer and the client stub it starts write to the same output).
std::string LastWords(const std::string& output)
{
    std::istringstream lines(output);
    std::string last;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("ended with error") != std::string::npos ||
            line.find("was stopped by") != std::string::npos)
        {
            last = line;
        }
    }
    return last.empty() ? std::string("(none: the run ended well)") : last;
}

void PrintRow(const std::string& name, Clock::duration fromFault, const std::string& output)
{
    std::cout << "| " << name << " | " << std::fixed << std::setprecision(1) << Seconds(fromFault) << " s | "
              << LastWords(output) << " |" << std::endl;
}

// One run of the program with folders, a patch service and a collector of its own.
class ServiceRun
{
public:
    ServiceRun() = default;
    ~ServiceRun() { SetupRunTesting::StopAgentPeer(m_dir); }
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;

    // The Agent peer as the installed Agent, of the version the patch service names.
    void InstallCurrentAgent() const
    {
        const std::string folder = m_dir / "shared/Wyndmoor/Agent";
        for (const std::string& bundle :
             {folder + "/Agent.app", folder + "/Agent." + std::to_string(kAgentVersion) + "/Agent.app"})
        {
            SetupRunTesting::InstallAgentPeer(bundle, bundle, m_dir, kAgentVersion);
        }
    }

    // Every analytics host as a collector that answers at once.
    [[nodiscard]] bool AnswerAnalytics() const
    {
        return m_collector.Client().Script("/submit/WYND_APP", PeerReply{.status = 204}) &&
               m_collector.Client().Script("/collect", PeerReply{.status = 204}) &&
               m_collector.Client().Script(
                   "/geoip", PeerReply{.status = 204,
                                       .headers = {{"X-Geoip-Region", "EU"}, {"X-Geoip-Country", "DE"}}});
    }

    // The patch service names the Agent of kAgentVersion with its manifest.
    [[nodiscard]] bool AnswerPatchQueries(const std::string& manifest) const
    {
        return m_patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(kAgentVersion, manifest));
    }

    void Start(const std::string& name)
    {
        ASSERT_TRUE(m_patch.Running());
        ASSERT_TRUE(m_collector.Running());
        TestSupport::SetupLaunch launch;
        launch.name = name;
        launch.patchUrl = m_patch.Client().Url("");
        launch.analyticsHost = "127.0.0.1:" + std::to_string(m_collector.Port());
        launch.display = false;
        launch.productUid = "voidrunner";
        launch.more = {"HALVORNE_CLIENT_STUB_LOG=" + (m_dir / "client.txt"),
                       std::string("HALVORNE_AGENT_CLIENT=") + HALVORNE_CLIENT_STUB};
        m_started = Clock::now();
        ASSERT_TRUE(m_program.Start(launch));
    }

    // Waits for the end; the time from the start to the end in Took().
    [[nodiscard]] bool EndsWithin(Clock::duration limit)
    {
        const bool ended = m_program.EndsWithin(limit);
        m_ended = Clock::now();
        return ended;
    }

    [[nodiscard]] Clock::duration Took() const { return m_ended - m_started; }
    [[nodiscard]] Clock::time_point Ended() const { return m_ended; }
    [[nodiscard]] const TestSupport::SetupProgram& Program() const { return m_program; }
    [[nodiscard]] const TestSupport::HttpPeerClient& Patch() const { return m_patch.Client(); }
    [[nodiscard]] const TestSupport::HttpPeerClient& Collector() const { return m_collector.Client(); }
    [[nodiscard]] const TestSupport::TempDir& Dir() const { return m_dir; }

    [[nodiscard]] bool ExitedWith(int code) const
    {
        const int status = m_program.WaitStatus();
        return WIFEXITED(status) && WEXITSTATUS(status) == code;
    }

    [[nodiscard]] bool ClientLaunched() const { return std::filesystem::exists(m_dir / "client.txt"); }

private:
    TestSupport::TempDir m_dir;
    TestSupport::PrivateHttpPeer m_patch;
    TestSupport::PrivateHttpPeer m_collector;
    TestSupport::SetupProgram m_program{m_dir};
    Clock::time_point m_started;
    Clock::time_point m_ended;
};

// How the analytics hosts fail in a run.
struct AnalyticsCase
{
    const char* name;
    std::vector<std::pair<std::string, PeerReply>> scripts; // path and its reply, for ever
};

void PrintTo(const AnalyticsCase& analyticsCase, std::ostream* out)
{
    *out << analyticsCase.name;
}

class AnalyticsHoldTests : public ::testing::TestWithParam<AnalyticsCase>
{
protected:
    // A Setup that installs and launches the client, the Agent installed and current.
    static void RunSetup(ServiceRun& run, const std::string& name)
    {
        run.InstallCurrentAgent();
        ASSERT_TRUE(run.AnswerPatchQueries("http://127.0.0.1:1/agent/Agent.mfil"));
        ASSERT_NO_FATAL_FAILURE(run.Start(name));
        ASSERT_TRUE(run.EndsWithin(std::chrono::seconds(100))) << "the run did not end\n"
                                                               << run.Program().Output();
        EXPECT_TRUE(run.ExitedWith(0)) << "wait status " << run.Program().WaitStatus() << "\n"
                                       << run.Program().Output();
        EXPECT_NE(run.Program().RunLog().find("Wyndmoor launched successfully."), std::string::npos)
            << run.Program().RunLog();
        EXPECT_TRUE(run.ClientLaunched()) << run.Program().RunLog();
    }
};

INSTANTIATE_TEST_SUITE_P(
    Hosts, AnalyticsHoldTests,
    ::testing::Values(
        AnalyticsCase{"EveryHostSilent",
                      {{"/submit/WYND_APP", PeerReply{.delayMs = kNeverMs}},
                       {"/collect", PeerReply{.delayMs = kNeverMs}},
                       {"/geoip", PeerReply{.delayMs = kNeverMs}}}},
        // Progress, a byte a second, so no limit without progress ever ends it.
        AnalyticsCase{
            "GeoIpTrickles",
            {{"/geoip", PeerReply{.headers = {{"X-Geoip-Region", "EU"}}, .generate = 100000, .rate = 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(AnalyticsHoldTests, TheSetupTakesNoMoreThanACoupleOfSecondsLonger)
{
    ServiceRun answered;
    ASSERT_TRUE(answered.AnswerAnalytics());
    ASSERT_NO_FATAL_FAILURE(RunSetup(answered, "AnalyticsAnswered"));
    // The collector heard the session, and the launch asked where the user is.
    EXPECT_FALSE(answered.Collector().Requests("/submit/WYND_APP").empty());
    EXPECT_EQ(answered.Collector().Requests("/geoip").size(), 1u);

    ServiceRun failing;
    ASSERT_TRUE(failing.AnswerAnalytics());
    for (const auto& [path, reply] : GetParam().scripts)
    {
        ASSERT_TRUE(failing.Collector().Script(path, reply));
    }
    ASSERT_NO_FATAL_FAILURE(RunSetup(failing, std::string("Analytics") + GetParam().name));
    EXPECT_FALSE(failing.Collector().Requests("/geoip").empty()) << "the launch asked where the user is";

    const Clock::duration longer = failing.Took() - answered.Took();
    std::cout << "[ measured ] " << GetParam().name << ": the Setup took " << std::fixed
              << std::setprecision(1) << Seconds(failing.Took()) << " s, with the collector answering "
              << Seconds(answered.Took()) << " s: " << Seconds(longer) << " s longer" << std::endl;
    PrintRow(std::string("Analytics") + GetParam().name, failing.Took(), failing.Program().Output());
    // A couple of seconds, with room for the load of a parallel suite under the
    // sanitizers; a wait on analytics of its own limits would take half a minute or more.
    EXPECT_LT(longer, std::chrono::seconds(10)) << failing.Program().Output();
}

// The patch service takes the version query and never answers.
TEST(PatchServiceSilentTests, TheVersionCheckEndsWithinAboutTwoMinutesAsUnreachable)
{
    ServiceRun run;
    run.InstallCurrentAgent();
    ASSERT_TRUE(run.AnswerAnalytics());
    ASSERT_TRUE(run.Patch().Script("/patch", PeerReply{.delayMs = kNeverMs}));
    ASSERT_NO_FATAL_FAILURE(run.Start("PatchServiceSilent"));
    ASSERT_EQ(run.Patch().WaitForRequests("/patch", 1, std::chrono::seconds(60)).size(), 1u)
        << run.Program().Output();
    const auto asked = Clock::now();
    ASSERT_TRUE(run.EndsWithin(std::chrono::minutes(4))) << "the run did not end\n" << run.Program().Output();
    const Clock::duration took = run.Ended() - asked;
    PrintRow("PatchServiceSilent", took, run.Program().Output());
    const std::string output = run.Program().Output();
    EXPECT_LT(took, std::chrono::seconds(140)) << output;
    EXPECT_TRUE(run.ExitedWith(1)) << "wait status " << run.Program().WaitStatus() << "\n" << output;
    EXPECT_NE(output.find(std::string("Setup ended with error ") + kServiceUnreachable +
                          ": The update service could not be reached."),
              std::string::npos)
        << output;
    EXPECT_NE(run.Program().RunLog().find("Post to patch service failed"), std::string::npos)
        << run.Program().RunLog();
    EXPECT_LE(run.Patch().Requests("/patch").size(), 10u);
    EXPECT_FALSE(run.ClientLaunched());
}

// No Agent installed: the patch service names a manifest on a content server that takes
// the manifest's or the package's request and never answers it.
struct ContentCase
{
    const char* name;
    bool package; // the package is not answered; else the manifest
};

void PrintTo(const ContentCase& contentCase, std::ostream* out)
{
    *out << contentCase.name;
}

class ContentServerSilentTests : public ::testing::TestWithParam<ContentCase>
{
};

INSTANTIATE_TEST_SUITE_P(Downloads, ContentServerSilentTests,
                         ::testing::Values(ContentCase{"ManifestNeverAnswered", false},
                                           ContentCase{"PackageNeverAnswered", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ContentServerSilentTests, TheAgentDownloadEndsTheRunWithinAboutTwoMinutes)
{
    ServiceRun run;
    const std::string content = run.Dir() / "content";
    std::filesystem::create_directories(run.Dir() / "package");
    std::filesystem::create_directories(content);
    TestSupport::WriteFile(run.Dir() / "package/SetupOSX.vnq", std::string(300000, 'p'));
    TestSupport::PrivateHttpPeer server(content);
    ASSERT_TRUE(server.Running());
    ManifestWriter::Options options;
    options.servers = {{"content", server.Client().Url("/")}};
    options.serverPath = "agent/";
    std::string manifest;
    std::string error;
    ASSERT_TRUE(ManifestWriter::WriteFolder(run.Dir() / "package", content, options, manifest, error))
        << error;
    const std::string silent = GetParam().package ? std::string("/agent/SetupOSX.vnq") : "/" + manifest;
    ASSERT_TRUE(server.Client().Script(silent, PeerReply{.resource = true, .delayMs = kNeverMs}));
    ASSERT_TRUE(run.AnswerAnalytics());
    ASSERT_TRUE(run.AnswerPatchQueries(server.Client().Url("/" + manifest)));
    ASSERT_NO_FATAL_FAILURE(run.Start(std::string("Content") + GetParam().name));
    ASSERT_EQ(server.Client().WaitForRequests(silent, 1, std::chrono::seconds(60)).size(), 1u)
        << run.Program().Output();
    const auto asked = Clock::now();
    ASSERT_TRUE(run.EndsWithin(std::chrono::minutes(4))) << "the run did not end\n" << run.Program().Output();
    const Clock::duration took = run.Ended() - asked;
    PrintRow(std::string("Content") + GetParam().name, took, run.Program().Output());
    const std::string output = run.Program().Output();
    EXPECT_LT(took, std::chrono::seconds(140)) << output;
    EXPECT_TRUE(run.ExitedWith(1)) << "wait status " << run.Program().WaitStatus() << "\n" << output;
    EXPECT_NE(output.find("Setup ended with error"), std::string::npos) << output;
    EXPECT_NE(output.find("The download failed."), std::string::npos) << output;
    EXPECT_NE(run.Program().RunLog().find(GetParam().package
                                              ? "Failed to download archive from mfil"
                                              : "Failed to initialize streaming from manifest"),
              std::string::npos)
        << run.Program().RunLog();
}
} // namespace
