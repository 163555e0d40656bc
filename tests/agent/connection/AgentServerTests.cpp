// The server connection against the Agent peer: connecting (and starting the peer),
// stamping requests, the placeholder token, reconnecting for a changed token, switching
// transports with its log lines, and the goodbye at shutdown.

#include "agent/connection/AgentServer.h"
#include "agent/connection/InstallRoot.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace Agent;
using AgentTest::AgentTree;
using AgentTest::PeerControl;

namespace
{
// Each test gets a freshly started peer but makes its own connections, so it can look at a server
// before its first connect or use several against one peer.
class AgentServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_port = m_tree.Start();
        ASSERT_GT(m_port, 0);
    }

    // The returned server is not connected yet. Connect or the first PrepareRequest does that.
    Scoped<AgentServer> Make(int mode = TRANSPORT_HTTP_THEN_PIPE)
    {
        return MakeRef<AgentServer>(m_tree.BasePath(), "enUS", "default", mode, "");
    }
    PeerControl Control() const { return PeerControl(m_port); }

    AgentTree m_tree;
    int m_port = 0;
};
} // namespace

TEST_F(AgentServerTest, ConnectCopiesTheStatusAndRequestsCarryIt)
{
    const Scoped<AgentServer> server = Make();
    EXPECT_FALSE(server->IsConnected());
    EXPECT_EQ(server->GetAuthorization(), kPlaceholderToken);
    // Both passes use the same server. Only the first PrepareRequest connects; the second has to
    // reuse what that connect read.
    for (const int mode : {TRANSPORT_HTTP, TRANSPORT_NAMED_PIPE})
    {
        SCOPED_TRACE(mode);
        AgentRequest request;
        server->PrepareRequest(request);
        EXPECT_TRUE(server->IsConnected());
        EXPECT_EQ(request.host, "127.0.0.1");
        EXPECT_EQ(request.port, m_port);
        EXPECT_EQ(request.headers.at("Authorization"), AgentTest::kPeerToken);
        EXPECT_EQ(request.headers.at("pid"), std::to_string(getpid()));
        // Both pipe names are filled in whatever the mode: first the one with the port in it, then
        // the plain one to fall back on.
        EXPECT_EQ(request.pipeName, m_tree.Bundle() + "." + std::to_string(m_port) + ".pipe");
        EXPECT_EQ(request.fallbackPipeName, m_tree.Bundle() + ".pipe");
        // Set after PrepareRequest, so that nothing it stamps can replace the mode under test.
        request.transportMode = mode;
        request.method = "GET";
        request.path = "/game";
        AgentResponse response;
        EXPECT_EQ(request.Send(response), SEND_DELIVERED);
        EXPECT_EQ(response.status, 200) << "the peer accepted the token";
    }
    EXPECT_EQ(server->GetVersion(), "1.2.3.4");
    EXPECT_EQ(server->GetUserId(), std::to_string(getuid()));
    EXPECT_EQ(server->GetAgentPath(), m_tree.Bundle());
    EXPECT_GT(server->GetPid(), 0);
    // The loop's own requests go to /game, so a single request to /agent means a single status
    // query for both passes.
    EXPECT_EQ(Control().Requests("/agent").size(), 1u) << "connected once";
}

TEST_F(AgentServerTest, ReconnectReadsAChangedTokenAndMissingTokensArePlaceholders)
{
    const Scoped<AgentServer> server = Make();
    // The first scripted reply refuses the request and at the same time changes the peer's token
    // to second-token. Reconnect then has to pick that up from a new status.
    ASSERT_TRUE(Control().Script("GET", "/game", {R"({"status": 401, "body": "{}", "token": "second-token"})",
                                                  R"({"status": 404, "body": "{}"})"}));
    AgentRequest request;
    server->PrepareRequest(request);
    request.method = "GET";
    request.path = "/game";
    AgentResponse response;
    ASSERT_EQ(request.Send(response), SEND_DELIVERED);
    EXPECT_EQ(response.status, 401);
    server->Reconnect();
    EXPECT_EQ(server->GetAuthorization(), "second-token");

    // A status without a token keeps the last one read...
    ASSERT_TRUE(Control().Script("GET", "/agent", {R"({"body": "{\"version\": \"9\", \"pid\": 3}"})"}));
    // The scripted status has a version and a pid but no token. The version becomes 9 and the pid
    // 3, as checked at the end, while the token stays as it was.
    server->Reconnect();
    EXPECT_EQ(server->GetAuthorization(), "second-token");
    // ...and a connection that never read one sends the placeholder.
    const Scoped<AgentServer> fresh = Make();
    // The peer goes on giving the scripted status, so this connection succeeds without ever having
    // seen a token.
    fresh->Connect();
    EXPECT_EQ(fresh->GetAuthorization(), kPlaceholderToken);
    EXPECT_EQ(std::string(kPlaceholderToken).size(), 32u);
    EXPECT_EQ(server->GetVersion(), "9");
    EXPECT_EQ(server->GetPid(), 3);
}

// Mode 0 is logged as CURL and mode 1 as NAMEDPIPE. Both modes with a fallback go to 1 on the
// first toggle, whichever transport they prefer, and from then on the mode alternates between 1
// and 0 without returning to a fallback.
TEST_F(AgentServerTest, ToggleTransportSwitchesAndLogsAtWarningLevel)
{
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    const struct
    {
        int from;
        std::vector<int> after;
    } cases[] = {
        {TRANSPORT_HTTP_THEN_PIPE, {1, 0, 1}},
        {TRANSPORT_PIPE_THEN_HTTP, {1, 0}},
        {TRANSPORT_NAMED_PIPE, {0, 1}},
        {TRANSPORT_HTTP, {1}},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases)
    {
        const Scoped<AgentServer> server = Make(c.from);
        for (const int mode : c.after)
        {
            // These servers are never connected: a toggle changes the mode and logs it without
            // needing the peer.
            server->ToggleTransport();
            EXPECT_EQ(server->GetTransportMode(), mode) << "from " << c.from;
            expected.push_back(mode == 0 ? "Transport changed to CURL" : "Transport changed to NAMEDPIPE");
        }
    }
    // Capturing ends before the record is read, so nothing can be added during the checks.
    TestSupport::StopCapturedLogging();
    // Equal counts also rule out other log lines. The table makes 3 + 2 + 2 + 1 = 8 toggles, so 8
    // entries are expected.
    ASSERT_EQ(record.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(record.entries[i].message, expected[i]);
        EXPECT_EQ(record.entries[i].level, 3);
        EXPECT_EQ(record.entries[i].source, "Main");
    }
}

TEST_F(AgentServerTest, ShutdownSaysGoodbyeOnlyWhenConnected)
{
    {
        // The inner scope also destroys the server before the peer's record is read, so neither
        // Shutdown nor the destructor may have sent anything.
        const Scoped<AgentServer> idle = Make();
        idle->Shutdown();
    }
    EXPECT_TRUE(Control().Requests("/agent").empty()) << "port 0: nothing sent";
    const Scoped<AgentServer> server = Make(TRANSPORT_NAMED_PIPE);
    server->Connect();
    // Read while the peer still runs, and compared only after the shutdown. The one request
    // expected is the status query of Connect.
    const std::vector<AgentTest::PeerRequest> before = Control().Requests("/agent");
    server->Shutdown();
    // The peer stops after its goodbye; its requests are gone with it, so look at the pipe.
    const std::string pipe = m_tree.Bundle() + ".pipe";
    EXPECT_TRUE(TestSupport::WaitFor([&] { return access(pipe.c_str(), F_OK) != 0; }))
        << "the peer did not stop after DELETE /agent";
    ASSERT_EQ(before.size(), 1u);
}

TEST(AgentServerStart, StartsTheAgentOnFirstUseOrThrowsWithTheExpectedPath)
{
    AgentTree tree;
    {
        // The peer has not been started here, so PrepareRequest has to launch the tree's bundle
        // and wait for its status.
        const Scoped<AgentServer> server = MakeRef<AgentServer>(tree.BasePath(), "frFR", "ptr", TRANSPORT_HTTP, "s9");
        AgentRequest request;
        server->PrepareRequest(request);
        // The server started this process, not the fixture, so its pid is handed over to the tree.
        tree.Adopt(server->GetPid());
        EXPECT_EQ(PeerControl(request.port).Arguments(), R"(["--locale=frFR", "--session=s9", "--switcherptr"])");
        EXPECT_EQ(server->GetSession(), "s9");
    }
    AgentTree missing(false);
    TestSupport::ScopedEnvironment environment;
    // Points the shared data folder at the empty tree too, so that an Agent installed on the
    // machine can't be found in its place.
    environment.Set("HALVORNE_SHARED_DATA_DIR", missing.Root());
    const Scoped<AgentServer> server = MakeRef<AgentServer>(missing.BasePath(), "enUS", "default", TRANSPORT_HTTP, "");
    // Keeps the failing start short.
    server->StatusCheck().windowMs = 300;
    try
    {
        AgentRequest request;
        server->PrepareRequest(request);
        FAIL() << "no Agent, yet connected";
    }
    catch (const AgentLaunchException& error)
    {
        // The exception's text is the last place searched, the bundle path under the shared data
        // folder, even though nothing exists there.
        EXPECT_EQ(std::string(error.what()), missing.Root() + "/Wyndmoor/Agent/Agent.app");
    }
    EXPECT_EQ(server->GetPort(), 0);
    EXPECT_EQ(server->GetAuthorization(), kPlaceholderToken);
    // After a failed connect the port is still 0, so there is no peer to say goodbye to and the
    // call must simply return.
    server->Shutdown();
}

TEST(AgentServerNames, PipeNamesAndProductUids)
{
    // The last argument decides whether the port becomes part of the name.
    EXPECT_EQ(MakePipeName("/a/Agent.app", 1120, true), "/a/Agent.app.1120.pipe");
    EXPECT_EQ(MakePipeName("/a/Agent.app", 1120, false), "/a/Agent.app.pipe");
    EXPECT_TRUE(IsPrimaryProduct("voidrunner"));
    EXPECT_FALSE(IsPrimaryProduct("Voidrunner"));
    EXPECT_STREQ(GetPrimaryProductUid(), "voidrunner");
    // Two names are excluded: client and the primary product's uid. The comparison minds letter
    // case, so Voidrunner is not excluded.
    EXPECT_TRUE(IsExcludedGame("client"));
    EXPECT_TRUE(IsExcludedGame("voidrunner"));
    EXPECT_FALSE(IsExcludedGame("Voidrunner"));
    EXPECT_FALSE(IsExcludedGame("other"));
}

TEST(AgentInstallRoot, TheParentOfTheFolderHoldingTheBundle)
{
    // Two levels are dropped: /a/b/X.app loses X.app and then b, which leaves /a. The climb stops
    // at /, so /X.app gives / as well, and a name without any folder gives an empty root. A slash
    // at the end and backslashes as separators make no difference.
    const struct
    {
        const char* bundle;
        const char* root;
    } cases[] = {
        {"/a/b/X.app", "/a"}, {"/a/b/X.app/", "/a"}, {"\\a\\b\\X.app", "/a"}, {"/b/X.app", "/"}, {"/X.app", "/"},
        {"X.app", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(InstallRootOf(c.bundle), c.root) << c.bundle;
    }
    // The test program runs from no bundle: its folder is the "bundle", two levels up the root.
    EXPECT_EQ(&GetInstallRoot(), &GetInstallRoot()) << "worked out once";
    EXPECT_FALSE(GetInstallRoot().empty());
    // Paths are joined on with their own slash, so the root comes without one at its end.
    EXPECT_NE(GetInstallRoot().back(), '/');
}
