// The bootstrapper's Agent manager against the Agent peer: its blocking calls over the
// Agent client's operations, and how each ends.

#include "bootstrap/agentmanager/AgentManager.h"

#include "bootstrap/errors/BootstrapperException.h"
#include "bootstrap/neighbours/LoggingAnalytics.h"
#include "bootstrap/neighbours/LoggingGui.h"
#include "bootstrap/settings/SettingsData.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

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
    m_manager->SetLaunchWaitLimit(1500);
    for (const Case& row : rows)
    {
        SCOPED_TRACE(row.reply);
        ASSERT_TRUE(Control().Script("POST", "/gamesession", {row.reply}));
        EXPECT_EQ(LaunchOutcome(), row.code);
    }
}

TEST_F(BootstrapAgentManagerTests, AClientThatIsNotInstalledIsNotUpToDateAndNothingWaits)
{
    m_manager->StartAgent(2, "session-1");
    EXPECT_FALSE(m_manager->IsClientUpToDate(*m_gui));
}
} // namespace
} // namespace Bootstrapper
