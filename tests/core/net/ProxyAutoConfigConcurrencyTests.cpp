// Lookups through an auto-configuration script from several threads at once, as the
// "Analytics" thread and a geo-IP caller do: each runs the script in a program of its
// own and gets the answer for its own URL.
#include "core/net/ProxyAutoConfig.h"
#include "core/net/SystemProxy.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Halvorne::Proxy;
using TestSupport::PeerReply;

TEST(ProxyAutoConfigConcurrency, EveryThreadGetsTheAnswerForItsOwnUrl)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    ASSERT_TRUE(peer.Client().Script(
        "/proxy.pac",
        PeerReply{.body = "function FindProxyForURL(url, host) { return 'PROXY cache-' + host; }"}));
    TestSupport::TempDir noTools;
    TestSupport::ScopedEnvironment environment;
    environment.Set("PATH", noTools.Path());
    environment.Set("auto_proxy", peer.Client().Url("/proxy.pac"));
    environment.Unset("PKEXEC_UID");
    environment.Unset("SUDO_UID");
    SetProxyScriptProgram(HALVORNE_PROXY_SCRIPT_PROGRAM);

    constexpr int kThreads = 4;
    constexpr int kLookups = 5;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [t, &right]
            {
                for (int i = 0; i < kLookups; ++i)
                {
                    const std::string host = "h" + std::to_string(t) + "-" + std::to_string(i) + ".test";
                    std::vector<std::string> out;
                    if (FindSystemProxy("http://" + host + "/", out) &&
                        out == std::vector<std::string>{"cache-" + host + ":8080"})
                    {
                        ++right;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(right.load(), kThreads * kLookups);
}
