#include "analytics/transport/HttpRequest.h"
#include "analytics/transport/HttpTransfer.h"
#include "analytics/transport/RequestProcessor.h"
#include "core/net/SystemProxy.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace qva::analytics;
using namespace Halvorne::Proxy;
using TestSupport::PeerReply;

TEST(AnalyticsRequest, MethodsHeadersAndBodies)
{
    TestSupport::PrivateHttpPeer peer;
    ASSERT_TRUE(peer.Running());
    ASSERT_TRUE(peer.Client().Script("/r", PeerReply{.status = 404, .body = "not for stdout"}));
    EXPECT_EQ(http::AnalyticsRequest("http://127.0.0.1/", 2).Method(), "Unknown HTTP Request");
    EXPECT_EQ(http::AnalyticsRequest("http://127.0.0.1/", 0).Method(), "GET");
    http::AnalyticsRequest request(peer.Client().Url("/r"), HTTP_METHOD_POST);
    request.AddHeader("X-One", "first");
    request.AddHeader("X-One", "second");
    request.AddHeader("X-Bad", "a\r\nInjected: yes");
    request.SetBody("abc", 3);
    request.SetBody("defg", 4);
    EXPECT_EQ(request.Headers().count("Content-Type"), 1u);
    int code = -1;
    request.Send([&](const std::shared_ptr<const http::Response>& response) { code = response->GetResultCode(); });
    EXPECT_EQ(code, 404); // an error status is given back as it is
    const auto sent = peer.Client().Requests("/r");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "defg");
    EXPECT_EQ(sent[0].Header("X-One"), "first");
    EXPECT_FALSE(sent[0].HasHeader("Injected"));
    EXPECT_FALSE(sent[0].HasHeader("X-Bad"));
    EXPECT_EQ(sent[0].Header("User-Agent"), "Bootstrapper/1.0.0.2810");

    http::AnalyticsRequest refused("http://127.0.0.1:1/x", 0);
    refused.Send([&](const std::shared_ptr<const http::Response>& response) { code = response->GetResultCode(); });
    EXPECT_EQ(code, 0);

    HttpTransfer none;
    none.url = peer.Client().Url("/r");
    none.tries = 0;
    EXPECT_EQ(PerformHttpRequest(none), (std::pair<int, long>{92, 0}));
}

TEST(SystemProxy, TheEnvironmentsRules)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> variables;
        const char* url;
        const char* proxy; // null: direct
    };
    const Case cases[] = {
        {{{"http_proxy", "proxy.test"}}, "http://a.test/x", "proxy.test:8080"},
        {{{"http_proxy", "http://user:secret@proxy.test:3128/"}}, "http://a.test/x", "proxy.test:3128"},
        {{{"HTTP_PROXY", "proxy.test"}}, "http://a.test/x", nullptr}, // never trusted for http
        {{{"https_proxy", "proxy.test:1"}}, "https://a.test/x", "proxy.test:1"},
        {{{"HTTPS_PROXY", "proxy.test:2"}}, "https://a.test/x", "proxy.test:2"},
        {{{"all_proxy", "[::1]:9"}}, "http://a.test/x", "[::1]:9"},
        {{{"all_proxy", "socks5://proxy.test:1080"}}, "http://a.test/x", nullptr},
        {{{"http_proxy", "proxy.test:99999"}}, "http://a.test/x", nullptr},
        {{{"http_proxy", "proxy.test"}, {"no_proxy", "b.test, .a.test"}}, "http://x.a.test/y", nullptr},
        {{{"http_proxy", "proxy.test"}, {"no_proxy", "a.test"}}, "http://ba.test/y", "proxy.test:8080"},
        {{{"http_proxy", "proxy.test"}, {"NO_PROXY", "*"}}, "http://a.test/", nullptr},
        {{}, "http://a.test/", nullptr},
        {{{"http_proxy", "proxy.test"}}, "", nullptr},
    };
    TestSupport::TempDir noTools; // no desktop settings tool, so the environment alone decides
    for (const Case& c : cases)
    {
        TestSupport::ScopedEnvironment environment;
        environment.Set("PATH", noTools.Path());
        environment.Unset("auto_proxy");
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
        {
            environment.Unset(name);
        }
        for (const auto& [name, value] : c.variables)
        {
            environment.Set(name, value);
        }
        std::vector<std::string> out{"stale"};
        const bool found = FindSystemProxy(c.url, out);
        EXPECT_EQ(found, c.proxy != nullptr) << c.url << " " << (c.variables.empty() ? "" : c.variables[0].second);
        EXPECT_EQ(out, c.proxy ? std::vector<std::string>{c.proxy} : std::vector<std::string>{});
    }
}
