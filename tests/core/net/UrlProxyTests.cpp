// URL downloads through a real forward proxy (squid, tests/support/SquidProxy.h) to a
// content server whose name only the proxy resolves: the proxy named by the environment
// or by an auto-configuration script carries them, the script runs once for a server
// however many requests go to it, a proxy that refuses or cannot be reached is named (by
// host and port, never with its credentials), an elevated run still root looks nothing
// up, and this machine is always reached directly.

#include "core/net/ProxyAutoConfig.h"
#include "core/net/UrlDownload.h"
#include "core/net/UrlProxy.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>

namespace
{
using Halvorne::URL::DownloadURL;
using TestSupport::PeerReply;
using TestSupport::RecordingDownloadCallback;
using TestSupport::SquidAccess;
using TestSupport::SquidOptions;
using TestSupport::SquidProxy;

constexpr const char* kContentName = "content.wyndmoor.test";

bool Download(const std::string& url, RecordingDownloadCallback& callback)
{
    const bool result = DownloadURL(url.c_str(), &callback);
    if (!callback.synchronous && result)
    {
        EXPECT_TRUE(callback.WaitDone()) << url;
    }
    return result;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

class UrlProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!SquidProxy::Installed())
        {
            GTEST_SKIP() << "squid or openssl is not installed (scripts/packages lists them)";
        }
        ASSERT_TRUE(m_content.Running());
        // Only the variables and script a test sets; no desktop settings tool.
        m_environment.Set("PATH", m_noTools.Path());
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY", "auto_proxy", "PKEXEC_UID", "SUDO_UID"})
        {
            m_environment.Unset(name);
        }
        m_savedProgram = Halvorne::Proxy::ProxyScriptProgram();
        Halvorne::Proxy::SetProxyScriptProgram(HALVORNE_PROXY_SCRIPT_PROGRAM);
        Halvorne::URL::ForgetDownloadProxies();
    }
    void TearDown() override
    {
        Halvorne::Proxy::SetProxyScriptProgram(m_savedProgram);
        Halvorne::URL::ForgetDownloadProxies();
    }

    // The content server's URL under the name only the proxy knows.
    [[nodiscard]] std::string ContentUrl(const std::string& path, const char* scheme = "http") const
    {
        return std::string(scheme) + "://" + kContentName + ":" + std::to_string(m_content.Port()) + path;
    }
    // Switches the proxy variable over; the run's lookups start afresh.
    void UseProxy(const std::string& value)
    {
        m_environment.Set("http_proxy", value);
        m_environment.Set("https_proxy", value);
        Halvorne::URL::ForgetDownloadProxies();
    }

    TestSupport::PrivateHttpPeer m_content;
    TestSupport::TempDir m_noTools;
    TestSupport::ScopedEnvironment m_environment;
    std::string m_savedProgram;
};

SquidOptions Options(SquidAccess access)
{
    SquidOptions options;
    options.access = access;
    options.names = {kContentName};
    return options;
}

TEST_F(UrlProxyTest, TheEnvironmentsProxyCarriesDownloadsToAServerOnlyItCanReach)
{
    SquidProxy proxy(Options(TestSupport::SQUID_ACCESS_ALLOW));
    ASSERT_TRUE(proxy.Running());
    // Without the proxy the name is unknown here.
    RecordingDownloadCallback direct;
    direct.synchronous = true;
    EXPECT_FALSE(Download(ContentUrl("/_gen/10"), direct));

    UseProxy("http://" + proxy.Address());
    for (const bool synchronous : {false, true})
    {
        RecordingDownloadCallback callback;
        callback.synchronous = synchronous;
        EXPECT_TRUE(Download(ContentUrl("/_gen/100"), callback)) << synchronous;
        EXPECT_EQ(callback.Status(), Halvorne::URL::DOWNLOAD_SUCCESS) << synchronous;
        EXPECT_EQ(callback.Body(), HttpPeer::GeneratedBytes(0, 100)) << synchronous;
    }
    EXPECT_EQ(CountContaining(proxy.RequestLines(), "GET " + ContentUrl("/_gen/100") + " 200"), 2);
    EXPECT_EQ(m_content.Client().Requests("/_gen/100").size(), 2u);
    EXPECT_EQ(Halvorne::URL::TakeProxyFailure(), "");
}

TEST_F(UrlProxyTest, AScriptsProxyCarriesDownloadsAndTheScriptRunsOncePerServer)
{
    SquidProxy proxy(Options(TestSupport::SQUID_ACCESS_ALLOW));
    ASSERT_TRUE(proxy.Running());
    TestSupport::PrivateHttpPeer scripts;
    ASSERT_TRUE(scripts.Running());
    ASSERT_TRUE(scripts.Client().Script(
        "/proxy.pac", PeerReply{.body = std::string("function FindProxyForURL(url, host) { return host == '") +
                                        kContentName + "' ? 'PROXY " + proxy.Address() + "' : 'DIRECT'; }"}));
    m_environment.Set("http_proxy", "http://127.0.0.1:9"); // the script comes first
    m_environment.Set("auto_proxy", scripts.Client().Url("/proxy.pac"));
    // The package's requests: ranges of one file, some at once.
    std::vector<RecordingDownloadCallback> ranges(6);
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        ranges[i].range = {static_cast<Halvorne::i64>(i * 1000), static_cast<Halvorne::i64>(i * 1000 + 999)};
        ranges[i].synchronous = i % 2 == 1;
        ASSERT_TRUE(DownloadURL(ContentUrl("/_gen/6000").c_str(), &ranges[i]));
    }
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        EXPECT_TRUE(ranges[i].WaitDone());
        EXPECT_EQ(ranges[i].Status(), Halvorne::URL::DOWNLOAD_SUCCESS) << i;
        EXPECT_EQ(ranges[i].Body(), HttpPeer::GeneratedBytes(i * 1000, 1000)) << i;
    }
    EXPECT_EQ(CountContaining(proxy.RequestLines(), ContentUrl("/_gen/6000")), 6);
    EXPECT_EQ(scripts.Client().Requests("/proxy.pac").size(), 1u);
    // The script's own server is this machine: reached directly, never asked of the script.
    RecordingDownloadCallback local;
    EXPECT_TRUE(Download(scripts.Client().Url("/proxy.pac"), local));
    EXPECT_EQ(scripts.Client().Requests("/proxy.pac").size(), 2u);
    EXPECT_EQ(CountContaining(proxy.RequestLines(), "proxy.pac"), 0);
}

// How a proxy refuses, and what the download and the proxy's line say.
struct RefusalCase
{
    const char* name;
    SquidAccess access;
    const char* credentials; // in the proxy's URL, "" for none
    const char* scheme;      // of the content URL: "https" asks for a tunnel
    int status;              // the download's; -1: any failure
    const char* answer;      // in the proxy's line; null: no line (the download went through)
};

class UrlProxyRefusalTest : public UrlProxyTest, public ::testing::WithParamInterface<RefusalCase>
{
};

void PrintTo(const RefusalCase& refusal, std::ostream* out)
{
    *out << refusal.name;
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, UrlProxyRefusalTest,
    ::testing::Values(
        RefusalCase{"Refusing", TestSupport::SQUID_ACCESS_DENY, "", "http", Halvorne::URL::DOWNLOAD_FORBIDDEN,
                    "answered the request for http://content.wyndmoor.test:"},
        RefusalCase{"RefusingATunnel", TestSupport::SQUID_ACCESS_DENY, "", "https", -1,
                    "refused the tunnel to https://content.wyndmoor.test:"},
        RefusalCase{"AskingForCredentials", TestSupport::SQUID_ACCESS_LOG_IN, "", "http",
                    Halvorne::URL::DOWNLOAD_FAILED, "with 407 (it asks for credentials)"},
        RefusalCase{"RefusingWrongCredentials", TestSupport::SQUID_ACCESS_LOG_IN, "wyndmoor:wrong-secret@", "http",
                    Halvorne::URL::DOWNLOAD_FAILED, "with 407"},
        RefusalCase{"TakingItsCredentials", TestSupport::SQUID_ACCESS_LOG_IN, "wyndmoor:p%40ss%3Aword@", "http",
                    Halvorne::URL::DOWNLOAD_SUCCESS, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(UrlProxyRefusalTest, TheDownloadEndsAndTheLineNamesTheProxyWithoutItsCredentials)
{
    const RefusalCase& c = GetParam();
    SquidProxy proxy(Options(c.access));
    ASSERT_TRUE(proxy.Running());
    UseProxy(std::string("http://") + c.credentials + proxy.Address());
    RecordingDownloadCallback callback;
    (void)Download(ContentUrl("/_gen/10", c.scheme), callback);
    if (c.status >= 0)
    {
        EXPECT_EQ(callback.Status(), c.status);
    }
    else
    {
        EXPECT_NE(callback.Status(), Halvorne::URL::DOWNLOAD_SUCCESS);
    }
    const std::string line = Halvorne::URL::TakeProxyFailure();
    if (c.answer == nullptr)
    {
        EXPECT_EQ(line, "");
        EXPECT_EQ(callback.Body(), HttpPeer::GeneratedBytes(0, 10));
        return;
    }
    EXPECT_NE(line.find("The proxy " + proxy.Address() + " "), std::string::npos) << line;
    EXPECT_NE(line.find(c.answer), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("wyndmoor:"), std::string::npos) << line;
    EXPECT_TRUE(m_content.Client().Requests("/_gen/10").empty());
    EXPECT_EQ(Halvorne::URL::TakeProxyFailure(), "") << "taken once";
}

TEST_F(UrlProxyTest, AProxyThatCannotBeReachedIsNamedAsSuch)
{
    // A port nobody listens on, as a proxy gone away.
    int port = 0;
    {
        SquidProxy gone(Options(TestSupport::SQUID_ACCESS_ALLOW));
        ASSERT_TRUE(gone.Running());
        port = gone.Port();
    }
    UseProxy("http://wyndmoor:secret@127.0.0.1:" + std::to_string(port));
    for (const bool synchronous : {false, true})
    {
        RecordingDownloadCallback callback;
        callback.synchronous = synchronous;
        EXPECT_FALSE(Download(ContentUrl("/_gen/10"), callback) && callback.Status() == 0);
        EXPECT_NE(callback.Status(), Halvorne::URL::DOWNLOAD_SUCCESS);
        const std::string line = Halvorne::URL::TakeProxyFailure();
        EXPECT_EQ(line.rfind("The proxy 127.0.0.1:" + std::to_string(port) + " could not be reached for " +
                                 ContentUrl(""),
                             0),
                  0u)
            << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(UrlProxyTest, ThisMachineIsReachedDirectlyWhateverTheProxySettingsSay)
{
    SquidProxy proxy(Options(TestSupport::SQUID_ACCESS_ALLOW));
    ASSERT_TRUE(proxy.Running());
    UseProxy("http://" + proxy.Address());
    m_environment.Set("all_proxy", "http://" + proxy.Address());
    const std::string port = std::to_string(m_content.Port());
    for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")})
    {
        RecordingDownloadCallback callback;
        EXPECT_TRUE(Download("http://" + host + ":" + port + "/_gen/10", callback)) << host;
        EXPECT_EQ(callback.Status(), Halvorne::URL::DOWNLOAD_SUCCESS) << host;
    }
    EXPECT_EQ(m_content.Client().Requests("/_gen/10").size(), 2u);
    const std::vector<std::string> lines = proxy.RequestLines();
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(UrlProxyTest, AnElevatedRunLooksUpNoProxyWhileItIsRoot)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "only root can be an elevated run";
    }
    SquidProxy proxy(Options(TestSupport::SQUID_ACCESS_ALLOW));
    ASSERT_TRUE(proxy.Running());
    UseProxy("http://" + proxy.Address());
    m_environment.Set("PKEXEC_UID", "4343");
    RecordingDownloadCallback asRoot;
    asRoot.synchronous = true;
    EXPECT_FALSE(Download(ContentUrl("/_gen/10"), asRoot));
    EXPECT_TRUE(proxy.RequestLines().empty());
    // Nothing was kept of it: once the run is the user, the proxy is looked up.
    m_environment.Unset("PKEXEC_UID");
    RecordingDownloadCallback asUser;
    asUser.synchronous = true;
    EXPECT_TRUE(Download(ContentUrl("/_gen/10"), asUser));
    EXPECT_EQ(CountContaining(proxy.RequestLines(), ContentUrl("/_gen/10")), 1);
}
} // namespace
