// The bootstrapper's Agent manager against the Agent peer: its blocking calls over the
// Agent client's operations, and how each ends.

#include "bootstrap/agentmanager/AgentManager.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/installcontext/SimpleInstallContext.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/settings/SettingsData.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>
#include <regex>
#include <thread>

namespace Bootstrapper
{
namespace
{
constexpr const char* kSettings = R"({"BaseSetupName": "Wyndmoor Setup", "ProductUid": "voidrunner",
    "SetupProductCode": "WSET", "ClientProductCode": "App", "DefaultLocale": "enUS", "DefaultRegion": "US"})";

class BootstrapAgentManagerTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_environment.Set("HALVORNE_SHARED_DATA_DIR", m_tree.Root() + "/Apps");
        m_environment.Set("XDG_CONFIG_HOME", m_tree.Root() + "/config");
        m_environment.Set("HALVORNE_CLIENT_STUB_LOG", m_tree.Root() + "/client.txt");
        ResetSettingsData();
        LoadSettingsFromText(kSettings);
        SetGui(m_gui);
        SetAnalytics(std::make_shared<LoggingAnalytics>());
        InstallerCommandLine::Values options;
        options.locale = "enUS";
        options.region = "US";
        m_locator = std::make_shared<Locator>(options, m_tree.Root() + "/Wyndmoor Setup.app");
        m_manager = std::make_unique<AgentManager>(m_locator);
    }
    void TearDown() override
    {
        m_manager.reset();
        m_tree.Adopt(PeerPid());
        m_tree.StopAll();
        ResetSettingsData();
    }
    int PeerPid() const
    {
        const std::string port = TestSupport::ReadFile(m_tree.PortFile());
        if (port.empty())
        {
            return 0;
        }
        const std::string status = AgentTest::HttpCall(std::atoi(port.c_str()), "GET", "/agent").body;
        const std::size_t at = status.find("\"pid\": ");
        return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 7);
    }
    AgentTest::PeerControl Control() const
    {
        return AgentTest::PeerControl(std::atoi(TestSupport::ReadFile(m_tree.PortFile()).c_str()));
    }
    // The launch's outcome: 0 when it succeeded, else the BootstrapperException's code.
    int LaunchOutcome()
    {
        try
        {
            m_manager->Launch(true, "");
            return 0;
        }
        catch (const BootstrapperException& error)
        {
            return error.GetCode();
        }
    }
    // 0 when the call returned, the Agent code negated for an AgentException, else the code.
    static int CodeOf(const std::function<void()>& call)
    {
        try
        {
            call();
            return 0;
        }
        catch (const BootstrapperException& error)
        {
            return error.GetCode() == kAgentErrorCode ? -error.GetAgentCode() : error.GetCode();
        }
    }
    // Short bounds for the waits, once StartAgent has read the settings' own.
    void ShortenWaits(unsigned stallMs, unsigned clientCheckMs = 120000)
    {
        AgentWaitLimits limits = m_manager->GetWaitLimits();
        limits.stallMs = stallMs;
        limits.clientCheckMs = clientCheckMs;
        m_manager->SetWaitLimits(limits);
    }
    // A first install of the client up to the Agent's asking for its form.
    void Register()
    {
        m_manager->StartAgent(2, "session-1");
        ASSERT_FALSE(m_manager->IsClientInstalled(*m_gui));
        m_manager->RequestInstructions(*m_gui);
    }
    // The bodies of the form answers the peer received, oldest first.
    std::vector<std::string> FormAnswers() const
    {
        std::vector<std::string> bodies;
        for (const auto& request : Control().Requests("/install/voidrunner"))
        {
            if (request.method == "POST")
            {
                bodies.push_back(request.body);
            }
        }
        return bodies;
    }
    // Installs the client, registered, while the Agent answers its polls with these (100
    // polls last 50 s): a stall bound of 3 s must end the install long before they run out.
    void ExpectTheStallBoundToEndTheInstall(const std::vector<std::string>& polls)
    {
        ASSERT_TRUE(Control().Script("GET", "/install/voidrunner", polls));
        ShortenWaits(3000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CodeOf([&] {
                      (void)m_manager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), "enUS", "us", false,
                                                     "");
                  }),
                  -kWaitTimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the polls counted as progress";
    }
    static bool Finalized(const std::string& body)
    {
        return std::regex_search(body, std::regex(R"("finalized"\s*:\s*true)"));
    }

    AgentTest::AgentTree m_tree;
    TestSupport::ScopedEnvironment m_environment;
    std::shared_ptr<LoggingGui> m_gui = std::make_shared<LoggingGui>();
    std::shared_ptr<Locator> m_locator;
    std::unique_ptr<AgentManager> m_manager;
};

TEST_F(BootstrapAgentManagerTests, StartFindsTheAgentAndItsUser)
{
    m_manager->StartAgent(2, "session-1");
    EXPECT_EQ(m_manager->GetAgentUserId(), std::to_string(::getuid()));
    EXPECT_FALSE(m_manager->GetAgentSession().empty());
    EXPECT_EQ(m_manager->GetClientWait().errorCode, 0);
}

TEST_F(BootstrapAgentManagerTests, RegistrationAndInstallThenTheLaunch)
{
    m_manager->StartAgent(2, "session-1");
    EXPECT_FALSE(m_manager->IsClientInstalled(*m_gui));
    m_manager->RequestInstructions(*m_gui);
    EXPECT_TRUE(m_manager->GetClientWait().finished);
    m_manager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), "enUS", "us", false, "");
    EXPECT_TRUE(m_manager->GetClientWait().completed);
    EXPECT_EQ(m_manager->GetInstallKind(), 2);
    // The form's answers reached the Agent.
    const auto answers = Control().Requests("/install/voidrunner");
    ASSERT_FALSE(answers.empty());
    bool answered = false;
    for (const auto& request : answers)
    {
        answered = answered || (request.method == "POST" && request.body.find("enUS") != std::string::npos);
    }
    EXPECT_TRUE(answered);
    // A second install in one run is refused at once.
    try
    {
        m_manager->InstallClient(*m_gui, "", "enUS", "", false, "");
        ADD_FAILURE() << "no exception";
    }
    catch (const BootstrapperException& error)
    {
        EXPECT_EQ(error.GetAgentCode(), 2600);
    }
    EXPECT_EQ(LaunchOutcome(), 0);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !TestSupport::ReadFile(m_tree.Root() + "/client.txt").empty(); }));
}

TEST_F(BootstrapAgentManagerTests, LaunchFailuresEndTheWait)
{
    struct Case
    {
        const char* reply;
        int code;
    };
    const Case rows[] = {
        {R"({"status": 200, "body": "{\"error\": 2410, \"error_message\": \"busy\"}"})", 94},
        {R"({"status": 200, "body": "{\"error\": 2101}"})", 93},
        {R"({"status": 500, "body": "{}"})", 93},
        {R"({"status": 404, "body": "{}"})", 93},
    };
    m_manager->StartAgent(2, "session-1");
    // A 5xx reply reports nothing: the bounded wait ends the launch.
    AgentWaitLimits limits = m_manager->GetWaitLimits();
    // Generous beside a reply's time on a loaded machine, short beside a real launch.
    limits.launchMs = 5000;
    m_manager->SetWaitLimits(limits);
    for (const Case& row : rows)
    {
        SCOPED_TRACE(row.reply);
        ASSERT_TRUE(Control().Script("POST", "/gamesession", {row.reply}));
        EXPECT_EQ(LaunchOutcome(), row.code);
    }
}

// The Agent starts the client at once and answers the launch after longer than the
// launch's own bound, well inside the exchange's: the launch is waited for while its
// request is in flight, sent once, and succeeds. Held past the exchange's bound, it ends
// with "no usable answer", never with "could not be started", and is not sent again.
TEST_F(BootstrapAgentManagerTests, ALaunchInFlightIsWaitedForUpToTheExchangesBound)
{
    struct Case
    {
        const char* reply;
        int outcome; // 0, or the Agent code negated
    };
    const Case rows[] = {
        {R"({"delayMs": 3000, "default": true})", 0},
        {R"({"delayMs": 600000, "default": true})", -2400},
    };
    GetSettingsData().agentWaits.requestMs = 6000;
    m_manager->StartAgent(2, "session-1");
    AgentWaitLimits limits = m_manager->GetWaitLimits();
    limits.launchMs = 1000;
    m_manager->SetWaitLimits(limits);
    for (const Case& row : rows)
    {
        SCOPED_TRACE(row.reply);
        ASSERT_TRUE(Control().Script("POST", "/gamesession", {row.reply}));
        const std::size_t before = Control().Requests("/gamesession").size();
        EXPECT_EQ(CodeOf([&] { m_manager->Launch(true, ""); }), row.outcome);
        EXPECT_EQ(Control().Requests("/gamesession").size(), before + 1);
    }
}

// The Agent asks for a form for the update of the client it has just installed: the
// install context answers it with what it keeps, although nothing waits for the
// configuration any more, and the update goes on to its end.
TEST_F(BootstrapAgentManagerTests, AnUpdateAfterTheInstallAnswersItsFormAndCompletes)
{
    ASSERT_NO_FATAL_FAILURE(Register());
    ASSERT_TRUE(m_manager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), "enUS", "us", false, ""));
    const std::size_t answered = FormAnswers().size();
    // Only a fault ends it by this bound, so it is generous beside a poll on a loaded machine.
    ShortenWaits(30000);
    bool completed = false;
    EXPECT_EQ(CodeOf([&] { completed = m_manager->UpdateClient(*m_gui); }), 0);
    EXPECT_TRUE(completed);
    EXPECT_EQ(Control().Requests("/update").size(), 1u);
    EXPECT_GT(FormAnswers().size(), answered) << "the update's form was never answered";
}

// Without an install context (an update in Launcher mode) nothing can answer the form:
// the update ends at once with "no usable answer" instead of waiting for ever.
TEST_F(BootstrapAgentManagerTests, AnUpdateWhoseFormNothingAnswersEndsAtOnce)
{
    // The Agent runs and knows the client before the manager first asks.
    ASSERT_GT(m_tree.Start(), 0);
    ASSERT_TRUE(Control().Script("GET", "/game/voidrunner",
                                 {R"({"status": 200, "body": "{\"local_version\": \"1.0.0.1\", \"current_version\": 2}"})"}));
    m_manager->StartAgent(2, "session-1");
    ASSERT_TRUE(m_manager->IsClientInstalled(*m_gui));
    ShortenWaits(60000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { (void)m_manager->UpdateClient(*m_gui); }), -2400);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the stall bound ended it";
}

// The Agent keeps reporting one progress: the GUI shows it every step (also after the
// install screen's reset), and the install ends with the time-out once the stall bound
// has passed. Meanwhile the client's install operation counts as running.
TEST_F(BootstrapAgentManagerTests, AnInstallThatReportsNothingNewEndsWithTheTimeOutItsProgressShownThroughout)
{
    ASSERT_NO_FATAL_FAILURE(Register());
    EXPECT_FALSE(m_manager->IsInstallRunning());
    ASSERT_TRUE(Control().Script("GET", "/install/voidrunner",
                                 {R"({"status": 200, "body": "{\"state\": 1002, \"progress\": 0.3}"})"}));
    // Long enough for the checks of the progress below to come first, however loaded.
    ShortenWaits(12000);
    auto install = std::async(std::launch::async, [&] {
        return CodeOf([&] {
            (void)m_manager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), "enUS", "us", false, "");
        });
    });
    const float shown = m_gui->GetProgress();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_gui->GetProgressZone() == 10 && m_gui->GetProgress() > shown; }));
    EXPECT_TRUE(m_manager->IsInstallRunning());
    // The install screen comes up and resets the progress; the value is shown again.
    m_gui->SetProgressZone(1, 0.0f);
    EXPECT_TRUE(TestSupport::WaitFor([&] { return m_gui->GetProgressZone() == 10; }, std::chrono::seconds(3)));
    EXPECT_EQ(install.get(), -kWaitTimedOut);
}

TEST_F(BootstrapAgentManagerTests, TheWaitForTheClientsDataEndsWithTheErrorThatStoppedIt)
{
    // The Agent runs, and refuses the client's data from the first request on.
    ASSERT_GT(m_tree.Start(), 0);
    ASSERT_TRUE(Control().Script("GET", "/game/voidrunner", {R"({"status": 200, "body": "{\"error\": 2300}"})"}));
    m_manager->StartAgent(2, "session-1");
    ShortenWaits(60000, 5000);
    EXPECT_EQ(CodeOf([&] { (void)m_manager->IsClientInstalled(*m_gui); }), -2300);
    // Asked again, nothing comes (the data is asked for again only a minute later), and
    // the error seen before does not count twice: the wait's own bound ends it.
    EXPECT_EQ(CodeOf([&] { (void)m_manager->IsClientInstalled(*m_gui); }), -kWaitTimedOut);
}

// While the client's own data is late (its first read brought nothing), the Agent
// refuses another game's data: that error is not the client's, and the client check goes
// on until its own bound.
TEST_F(BootstrapAgentManagerTests, AnErrorAboutAnotherGamesDataDoesNotEndTheClientCheck)
{
    ASSERT_GT(m_tree.Start(), 0);
    // The list comes once the check waits; it names only the other game.
    ASSERT_TRUE(Control().Script(
        "GET", "/game",
        {R"({"status": 200, "delayMs": 1500, "body": "{\"othergame\": {\"link\": \"/game/othergame\"}}"})"}));
    ASSERT_TRUE(Control().Script("GET", "/game/othergame", {R"({"status": 200, "body": "{\"error\": 2300}"})"}));
    ASSERT_TRUE(Control().Script("GET", "/game/voidrunner", {R"({"status": 500, "body": "{}"})"}));
    m_manager->StartAgent(2, "session-1");
    ShortenWaits(60000, 4000);
    EXPECT_EQ(CodeOf([&] { (void)m_manager->IsClientInstalled(*m_gui); }), -kWaitTimedOut);
    EXPECT_FALSE(Control().Requests("/game/othergame").empty()) << "the other game's data was never asked";
}

// The Agent's reports swing between two figures (as an Agent started again and again
// reports its first ones each time): only a report that goes further is progress, so
// the stall bound ends the install.
TEST_F(BootstrapAgentManagerTests, ProgressThatOnlySwingsBackIsNoProgress)
{
    ASSERT_NO_FATAL_FAILURE(Register());
    std::vector<std::string> swings;
    for (int poll = 0; poll < 100; ++poll)
    {
        swings.push_back(poll % 2 == 0 ? R"({"status": 200, "body": "{\"state\": 1002, \"progress\": 0.3}"})"
                                       : R"({"status": 200, "body": "{\"state\": 1001, \"progress\": 0.2}"})");
    }
    ExpectTheStallBoundToEndTheInstall(swings);
}

// Replies that name no progress state the Agent reports, or none at all, are no
// progress however their figures rise: the stall bound ends the install.
class UnknownProgressStates : public BootstrapAgentManagerTests, public ::testing::WithParamInterface<bool>
{
};

TEST_P(UnknownProgressStates, AreNoProgress)
{
    const bool namesAState = GetParam();
    ASSERT_NO_FATAL_FAILURE(Register());
    std::vector<std::string> polls;
    for (int poll = 0; poll < 100; ++poll)
    {
        const std::string state = namesAState ? R"(\"state\": )" + std::to_string(5000 + poll) + ", " : "";
        polls.push_back(R"({"status": 200, "body": "{)" + state + R"(\"progress\": )" +
                        std::to_string((poll + 1) / 200.0) + R"(}"})");
    }
    ExpectTheStallBoundToEndTheInstall(polls);
}

INSTANTIATE_TEST_SUITE_P(BootstrapAgentManagerTests, UnknownProgressStates, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("UnknownStates") : std::string("NoState");
                         });

TEST_F(BootstrapAgentManagerTests, TheLaunchSessionRunsUntilTheAgentReportsItEnded)
{
    EXPECT_FALSE(m_manager->IsLaunchSessionRunning()) << "no Agent client yet";
    ASSERT_NO_FATAL_FAILURE(Register());
    ASSERT_TRUE(m_manager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), "enUS", "us", false, ""));
    EXPECT_FALSE(m_manager->IsInstallRunning()) << "the install has ended";
    EXPECT_FALSE(m_manager->IsLaunchSessionRunning());
    ASSERT_EQ(LaunchOutcome(), 0);
    EXPECT_TRUE(m_manager->IsLaunchSessionRunning());
    // The game has ended: the Agent lists no session any more.
    ASSERT_TRUE(Control().Script("GET", "/gamesession/1", {R"({"status": 200, "body": "{}"})"}));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return !m_manager->IsLaunchSessionRunning(); }, std::chrono::seconds(30)));
}

// The user's choices reach the Agent as soon as they change: a preset install's first
// form answer already carries the folder and the finalize.
TEST_F(BootstrapAgentManagerTests, TheChoicesReachTheAgentWhenTheyChange)
{
    ASSERT_NO_FATAL_FAILURE(Register());
    ASSERT_TRUE(m_manager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), "enUS", "us", true, ""));
    const std::vector<std::string> answers = FormAnswers();
    ASSERT_FALSE(answers.empty());
    EXPECT_TRUE(Finalized(answers.front())) << answers.front();
    EXPECT_NE(answers.front().find(m_locator->GetInstallBase() + "/Wyndmoor"), std::string::npos) << answers.front();
}

// An Agent that takes no answer (it asks for the form again every time): without a
// change for five seconds the answers go again, not finalized, so the user's finalize
// counts only with the next change.
TEST_F(BootstrapAgentManagerTests, WithoutAChangeForFiveSecondsTheAnswersGoAgainNotFinalized)
{
    ASSERT_NO_FATAL_FAILURE(Register());
    const std::string form =
        R"({\"form\": {\"eula\": {\"eula\": true}, \"game_dir\": {\"required_space\": 1, \"default\": \"/tmp/\",)"
        R"( \"dirname\": \"Voidrunner\", \"game_dir\": \"/tmp/Voidrunner\"}, \"language\": {\"list\": [\"enUS\"],)"
        R"( \"default\": [\"enUS\"], \"language\": [\"enUS\"]}}, \"response_uri\": \"/install/voidrunner\"})";
    ASSERT_TRUE(Control().Script("POST", "/install/voidrunner", {R"({"status": 201, "body": ")" + form + R"("})"}));
    auto install = std::async(std::launch::async, [&] {
        return CodeOf([&] {
            (void)m_manager->InstallClient(*m_gui, m_locator->GetPatchUrl("patch"), "enUS", "us", false, "");
        });
    });
    // The defaults the context filled in go at once; then the user finalizes.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !FormAnswers().empty(); }));
    EXPECT_FALSE(Finalized(FormAnswers()[0]));
    m_manager->FinishInstallConfiguration();
    std::size_t finalized = 0;
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        const std::vector<std::string> answers = FormAnswers();
        for (finalized = 0; finalized < answers.size() && !Finalized(answers[finalized]); ++finalized)
        {
        }
        return finalized < answers.size();
    }));
    // Nothing changes any more: the answers go once more, not finalized.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FormAnswers().size() > finalized + 1; }));
    EXPECT_FALSE(Finalized(FormAnswers()[finalized + 1])) << FormAnswers()[finalized + 1];
    m_gui->Flags().quit.store(true);
    EXPECT_EQ(install.get(), 0) << "the quit ends the wait";
    m_gui->Flags().quit.store(false);
}

// An Agent that does not start within the start's bound (the settings shorten it): its
// self-update ends at once with the start's failure instead of waiting for another
// start of it (the Agent client's own next try is under way meanwhile).
// A choice made as the install starts, after the start was reported but before the
// configuration wait had seen it: the wait ends on the start without taking the change,
// and the change still reaches the Agent client.
TEST_F(BootstrapAgentManagerTests, AChoiceMadeAsTheInstallStartsStillReachesTheAgentClient)
{
    m_manager->StartAgent(2, "session-1");
    Agent::AgentManager* client = m_manager->GetAgentClient();
    ASSERT_NE(client, nullptr);
    SimpleInstallContext context(client, m_gui.get(), "voidrunner", "", "voidrunner", "enUS", "", "");
    context.OnInstallStarted();
    context.SetInstallDir("/Games/Late");
    context.WaitForConfiguration({});
    const auto folder = [&] {
        std::string seen;
        if (const Agent::Scoped<Agent::GameResource> resource = client->FindGameResource("voidrunner"))
        {
            resource->WithGameData([&](const Agent::GameData& game) {
                if (const Agent::Scoped<Agent::LocalRequestInfo>& request = game.GetLocalRequest())
                {
                    seen = request->gameFolder;
                }
            });
        }
        return seen;
    };
    EXPECT_TRUE(TestSupport::WaitFor([&] { return folder() == "/Games/Late"; })) << folder();
}

// The Agent keeps signalling (here an uninstall report every millisecond) while the
// client's data does not come: the client check's bound is time, not turns of its wait,
// so the signals do not make it run out early.
TEST_F(BootstrapAgentManagerTests, SignalsDoNotShortenTheClientChecksBound)
{
    ASSERT_GT(m_tree.Start(), 0);
    ASSERT_TRUE(Control().Script("GET", "/game/voidrunner", {R"({"status": 200, "body": "{\"error\": 2300}"})"}));
    m_manager->StartAgent(2, "session-1");
    ShortenWaits(60000, 2000);
    ASSERT_EQ(CodeOf([&] { (void)m_manager->IsClientInstalled(*m_gui); }), -2300);
    std::atomic<bool> done{false};
    std::thread signals([&] {
        while (!done.load())
        {
            m_manager->OnUninstallComplete("other");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { (void)m_manager->IsClientInstalled(*m_gui); }), -kWaitTimedOut);
    const auto spent = std::chrono::steady_clock::now() - start;
    done.store(true);
    signals.join();
    EXPECT_GE(spent, std::chrono::milliseconds(1900)) << "the signals used up the bound";
}

TEST_F(BootstrapAgentManagerTests, AnAgentThatCouldNotBeStartedIsNotWaitedForAgainForItsUpdate)
{
    ResetSettingsData();
    LoadSettingsFromText(std::string(kSettings).insert(1, R"("AgentWaits": {"StartSeconds": 6}, )"));
    AgentTest::WriteText(m_tree.Bundle() + "/Contents/MacOS/Agent", "#!/bin/sh\nexit 0\n", 0755);
    m_manager->StartAgent(2, "session-1");
    EXPECT_EQ(m_manager->GetWaitLimits().startMs, 6000u);
    EXPECT_EQ(m_manager->GetAgentWait().errorCode, 2);
    // The Agent client's own reports of that failure are in by now, and its next start
    // under way: nothing the update could wait for would end sooner than that start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { m_manager->UpdateAgent(*m_gui); }), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "it waited for a start";
}

TEST_F(BootstrapAgentManagerTests, AClientThatIsNotInstalledIsNotUpToDateAndNothingWaits)
{
    m_manager->StartAgent(2, "session-1");
    EXPECT_FALSE(m_manager->IsClientUpToDate(*m_gui));
}
} // namespace
} // namespace Bootstrapper
