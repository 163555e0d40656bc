// Downloads to one server started on many threads at once, with the proxy named by an
// auto-configuration script: the script is fetched and run once, every thread waits for
// that one answer, and every download goes through the proxy.

#include "core/net/ProxyAutoConfig.h"
#include "core/net/UrlDownload.h"
#include "core/net/UrlProxy.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace
{
using TestSupport::PeerReply;

TEST(UrlProxyConcurrency, ThreadsAskingForOneServerShareOneRunOfTheScript)
{
    if (!TestSupport::SquidProxy::Installed())
    {
        GTEST_SKIP() << "squid or openssl is not installed (scripts/packages lists them)";
    }
    TestSupport::SquidOptions options;
    options.names = {"content.wyndmoor.test"};
    TestSupport::SquidProxy proxy(options);
    TestSupport::PrivateHttpPeer content;
    ASSERT_TRUE(proxy.Running() && content.Running());
    ASSERT_TRUE(content.Client().Script(
        "/proxy.pac", PeerReply{.body = "function FindProxyForURL(url, host) { return host == 'content.wyndmoor.test' ? "
                                        "'PROXY " + proxy.Address() + "' : 'DIRECT'; }"}));
    TestSupport::TempDir noTools;
    TestSupport::ScopedEnvironment environment;
    environment.Set("PATH", noTools.Path());
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "PKEXEC_UID", "SUDO_UID"})
    {
        environment.Unset(name);
    }
    environment.Set("auto_proxy", content.Client().Url("/proxy.pac"));
    const std::string saved = Halvorne::Proxy::ProxyScriptProgram();
    Halvorne::Proxy::SetProxyScriptProgram(HALVORNE_PROXY_SCRIPT_PROGRAM);
    Halvorne::URL::ForgetDownloadProxies();

    const std::string url = "http://content.wyndmoor.test:" + std::to_string(content.Port()) + "/_gen/64";
    constexpr int kThreads = 8;
    std::vector<int> statuses(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&, i] {
            TestSupport::RecordingDownloadCallback callback;
            callback.synchronous = true;
            (void)Halvorne::URL::DownloadURL(url.c_str(), &callback);
            statuses[i] = callback.Status();
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    Halvorne::Proxy::SetProxyScriptProgram(saved);
    Halvorne::URL::ForgetDownloadProxies();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), kThreads);
    EXPECT_EQ(content.Client().Requests("/proxy.pac").size(), 1u);
    const std::vector<std::string> lines = proxy.RequestLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(url) != std::string::npos; }),
              kThreads);
}
} // namespace
