// A fresh Setup (the version query, the Agent's manifest and package) on a network
// where the patch service and the content server can only be reached through the
// user's proxy (squid, tests/support/SquidProxy.h, the only one that knows their name):
// it completes through the proxy the environment names and through the one a proxy
// auto-configuration script names, and ends with the download failure, naming the proxy
// in its log, when the proxy refuses or asks for credentials it was not given. The
// collector, the Agent and its status checks are on this machine, reached directly.

#include "tests/bootstrap/startup/SetupRunFixture.h"
#include "tests/support/SquidProxy.h"

#include <algorithm>

namespace
{
using SetupRunTesting::kAgentVersion;
using SetupRunTesting::ReadAll;
using TestSupport::SquidProxy;

constexpr const char* kName = "content.wyndmoor.test";

// "http://content.wyndmoor.test:<port>/" of a peer.
std::string NamedBase(const TestSupport::PrivateHttpPeer& peer)
{
    return std::string("http://") + kName + ":" + std::to_string(peer.Port()) + "/";
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

class ProxySetupRunTests : public SetupRunTesting::SetupRunTests
{
protected:
    void SetUp() override
    {
        if (!SquidProxy::Installed())
        {
            GTEST_SKIP() << "squid or openssl is not installed (scripts/packages lists them)";
        }
        SetupRunTests::SetUp();
        UseCollector();
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        {
            m_environment.push_back(std::string(name) + "=");
        }
    }

    static TestSupport::SquidOptions Options(TestSupport::SquidAccess access)
    {
        TestSupport::SquidOptions options;
        options.access = access;
        options.names = {kName};
        return options;
    }

    // The run's whole Setup; patchUrl names the patch service, the package is on content
    // under its name.
    int RunSetup(const TestSupport::PrivateHttpPeer& content, const TestSupport::PrivateHttpPeer& patch,
                 const std::string& patchUrl)
    {
        const std::string manifest = PublishPackage(content, false, NamedBase(content));
        EXPECT_TRUE(patch.Client().ScriptJson(PatchService::AgentReplyScriptJson(kAgentVersion, manifest)));
        return RunProgram({"--mode=setup", "--locale=enUS", "--patchurl=" + patchUrl});
    }

    // The run went through the proxy to its end: the query, the manifest and the package.
    void ExpectCompletedThrough(int status, const SquidProxy& proxy, const TestSupport::PrivateHttpPeer& content,
                                const TestSupport::PrivateHttpPeer& patch)
    {
        const std::string log = RunLog();
        EXPECT_EQ(status, 0) << log << ProgramOutput();
        EXPECT_NE(log.find("Wyndmoor launched successfully."), std::string::npos) << log;
        const std::vector<std::string> lines = proxy.RequestLines();
        EXPECT_EQ(CountContaining(lines, "POST " + NamedBase(patch) + "patch 200"), 1);
        EXPECT_GE(CountContaining(lines, "GET " + NamedBase(content)), 2); // the manifest and the package
        EXPECT_GE(CountContaining(lines, NamedBase(content) + "agent/SetupOSX.vnq"), 1);
        EXPECT_FALSE(content.Client().Requests("/agent/SetupOSX.vnq").empty());
        EXPECT_EQ(log.find("The proxy "), std::string::npos) << log;
    }
};

TEST_F(ProxySetupRunTests, AFreshSetupCompletesThroughTheEnvironmentsProxy)
{
    std::filesystem::create_directories(m_dir / "content");
    TestSupport::PrivateHttpPeer content(m_dir / "content");
    TestSupport::PrivateHttpPeer patch;
    SquidProxy proxy(Options(TestSupport::SQUID_ACCESS_ALLOW));
    ASSERT_TRUE(content.Running() && patch.Running() && proxy.Running());
    m_environment.push_back("http_proxy=http://" + proxy.Address());
    const int status = RunSetup(content, patch, NamedBase(patch).substr(0, NamedBase(patch).size() - 1));
    ExpectCompletedThrough(status, proxy, content, patch);
}

TEST_F(ProxySetupRunTests, AFreshSetupCompletesThroughTheProxyItsCredentialsOpen)
{
    std::filesystem::create_directories(m_dir / "content");
    TestSupport::PrivateHttpPeer content(m_dir / "content");
    TestSupport::PrivateHttpPeer patch;
    SquidProxy proxy(Options(TestSupport::SQUID_ACCESS_LOG_IN));
    ASSERT_TRUE(content.Running() && patch.Running() && proxy.Running());
    m_environment.push_back("http_proxy=http://wyndmoor:p%40ss%3Aword@" + proxy.Address());
    const int status = RunSetup(content, patch, NamedBase(patch).substr(0, NamedBase(patch).size() - 1));
    ExpectCompletedThrough(status, proxy, content, patch);
    const std::string everything = RunLog() + ProgramOutput();
    EXPECT_EQ(everything.find("p%40ss"), std::string::npos);
    EXPECT_EQ(everything.find("p@ss"), std::string::npos);
}

TEST_F(ProxySetupRunTests, AFreshSetupCompletesThroughTheProxyOfItsAutoConfigurationScript)
{
    std::filesystem::create_directories(m_dir / "content");
    TestSupport::PrivateHttpPeer content(m_dir / "content");
    TestSupport::PrivateHttpPeer patch;
    SquidProxy proxy(Options(TestSupport::SQUID_ACCESS_ALLOW));
    ASSERT_TRUE(content.Running() && patch.Running() && proxy.Running());
    TestSupport::WriteFile(m_dir / "proxy.pac", std::string("function FindProxyForURL(url, host) { return host == '") +
                                                    kName + "' ? 'PROXY " + proxy.Address() + "' : 'DIRECT'; }");
    m_environment.push_back("auto_proxy=file://" + (m_dir / "proxy.pac"));
    m_environment.push_back("http_proxy=");
    const int status = RunSetup(content, patch, NamedBase(patch).substr(0, NamedBase(patch).size() - 1));
    ExpectCompletedThrough(status, proxy, content, patch);
}

// A proxy that does not let the Agent's download through: the patch service is on this
// machine (reached directly), the content server behind the proxy. The manifest's
// download is retried as for a refusing server, about 50 s, before the run ends.
struct RefusalCase
{
    const char* name;
    TestSupport::SquidAccess access;
    const char* credentials;
    const char* answer;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class ProxyRefusalSetupRunTests : public ProxySetupRunTests, public ::testing::WithParamInterface<RefusalCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyRefusalSetupRunTests,
    ::testing::Values(RefusalCase{"Refusing", TestSupport::SQUID_ACCESS_DENY, "", "with 403"},
                      RefusalCase{"AskingForCredentials", TestSupport::SQUID_ACCESS_LOG_IN, "", "with 407"},
                      RefusalCase{"RefusingWrongCredentials", TestSupport::SQUID_ACCESS_LOG_IN,
                                  "wyndmoor:wrong-secret@", "with 407"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ProxyRefusalSetupRunTests, TheDownloadFailsAndTheLogNamesTheProxyAndItsAnswer)
{
    const RefusalCase& c = GetParam();
    std::filesystem::create_directories(m_dir / "content");
    TestSupport::PrivateHttpPeer content(m_dir / "content");
    TestSupport::PrivateHttpPeer patch;
    SquidProxy proxy(Options(c.access));
    ASSERT_TRUE(content.Running() && patch.Running() && proxy.Running());
    m_environment.push_back(std::string("http_proxy=http://") + c.credentials + proxy.Address());
    const int status = RunSetup(content, patch, patch.Client().Url(""));
    const std::string log = RunLog();
    const std::string output = ProgramOutput();
    EXPECT_EQ(status, 1) << log;
    EXPECT_NE(output.find("The download failed."), std::string::npos) << output;
    EXPECT_NE(log.find("Failed to initialize streaming from manifest"), std::string::npos) << log;
    const std::string origin = NamedBase(content).substr(0, NamedBase(content).size() - 1);
    EXPECT_NE(log.find("The proxy " + proxy.Address() + " answered the request for " + origin + " " + c.answer),
              std::string::npos)
        << log;
    EXPECT_EQ((log + output).find("secret"), std::string::npos);
    EXPECT_EQ(patch.Client().Requests("/patch").size(), 1u) << "the patch service was reached directly";
    EXPECT_TRUE(content.Client().Requests("").empty());
}
} // namespace
