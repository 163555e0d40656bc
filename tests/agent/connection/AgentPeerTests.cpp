// A first Setup against the Agent peer's default script, over each transport, with the
// client's own connection, request bodies and reply readers.

#include "agent/connection/AgentServer.h"
#include "agent/wire/ReplyReaders.h"
#include "agent/wire/RequestBodies.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace Agent;

namespace
{
// Holds one reply after the AgentResponse it came from has gone out of scope. The test reads the
// status and the parsed body independently.
struct Exchange
{
    int status = 0;
    ParsedData data;
};

// The parameter is the transport mode handed to AgentServer, so the whole setup runs once for each
// mode, with its own peer and its own connection.
class FirstSetup : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        // Set before the peer starts, because a process inherits the environment as it stands at
        // its start. The test reads this file later to see how the client stub was run.
        m_environment.Set("HALVORNE_CLIENT_STUB_LOG", m_tree.Root() + "/client.log");
        // A fatal failure in SetUp makes gtest skip the test body, so the body never runs with
        // m_server unset.
        ASSERT_GT(m_tree.Start(), 0);
        m_server = MakeRef<AgentServer>(m_tree.BasePath(), "enUS", "default", GetParam(), "");
    }

    // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed
    // request is therefore recorded and the test goes on with whatever came back. The body has to
    // parse as JSON whatever the status, so this covers the 404 replies too.
    Exchange Send(const char* method, const std::string& path, const std::string& body = "")
    {
        AgentRequest request;
        // Connects when there is no connection yet, so the first Send also causes a status query
        // to the peer. The method, path and body are filled in afterwards, over what this call
        // stamps.
        m_server->PrepareRequest(request);
        request.method = method;
        request.path = path;
        request.body = body;
        AgentResponse response;
        Exchange exchange;
        EXPECT_EQ(request.Send(response), SEND_DELIVERED) << method << " " << path;
        exchange.status = response.status;
        EXPECT_TRUE(ParseJson(response.body.View(), exchange.data)) << path << ": " << response.body.View();
        return exchange;
    }

    // The "response_uri" of a first reply.
    std::string ResponseUri(const Exchange& exchange)
    {
        std::string uri;
        EXPECT_TRUE(GetRequestPath(exchange.data, "response_uri", uri));
        return uri;
    }

    // Members are destroyed in reverse order: the server goes first, then the tree with its peer,
    // and the environment last.
    TestSupport::ScopedEnvironment m_environment;
    AgentTest::AgentTree m_tree;
    Scoped<AgentServer> m_server;
};
} // namespace

// The steps build on each other and can't be reordered: the game's path answers 404 before the
// install, 200 after it and 404 again once the game is deleted.
TEST_P(FirstSetup, PlaysThroughTheDefaultScript)
{
    EXPECT_EQ(Send("POST", "/agent", BuildOptInBody(true)).status, 200);

    const Exchange list = Send("GET", "/game");
    const std::vector<GameListEntry> games = ParseGameList(list.data);
    // Stops here unless there is exactly one game, since games[0] is read next and its link is
    // used for the rest of the test.
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].uid, "voidrunner");
    const std::string gamePath = games[0].link;
    EXPECT_EQ(gamePath, "/game/voidrunner");

    // The Agent's self-update: nothing to do.
    InstallBodyInput update;
    update.uid = "halvorne_update_agent";
    EXPECT_EQ(Send("POST", "/agent", BuildInstallBody(update)).status, 200);
    InstallProgressInfo agentProgress;
    EXPECT_TRUE(ParseInstallProgress(Send("GET", "/agent").data, agentProgress));
    EXPECT_EQ(agentProgress.state, 1004);

    EXPECT_EQ(Send("GET", gamePath).status, 404) << "not installed yet";

    std::string registerBody;
    ASSERT_TRUE(BuildRegisterBody("", BuildRegisterInstructions("http://patch/x", "WDM", "enUS", "", "/g"), "", registerBody));
    const std::string registration = ResponseUri(Send("POST", "/register", registerBody));
    int registerStatus = 0;
    // The registration is read twice, and the test relies on the reply moving on between the
    // reads: 1008 first, then 1009. The result link is taken from the second reply.
    EXPECT_TRUE(Send("GET", registration).data.GetInt("status", registerStatus));
    EXPECT_EQ(registerStatus, 1008);
    const Exchange registered = Send("GET", registration);
    EXPECT_TRUE(registered.data.GetInt("status", registerStatus));
    EXPECT_EQ(registerStatus, 1009);
    std::string result;
    EXPECT_TRUE(GetRequestPath(registered.data, "result_uri", result));

    InstallBodyInput install;
    install.uid = "voidrunner";
    install.patchUrl = "http://patch/x";
    install.product = "WDM";
    install.localeHint = "enUS";
    const Exchange formReply = Send("POST", "/install", BuildInstallBody(install));
    EXPECT_EQ(formReply.status, 201);
    InstallForm form;
    // One reply carries both the form and the link to answer it. Without a parsed form there is no
    // game folder to send back, hence the ASSERT.
    ASSERT_TRUE(ParseInstallForm(formReply.data, form));
    EXPECT_EQ(form.gameFolder.requiredSpace, 1073741824);
    EXPECT_EQ(form.language.availableLanguages.size(), 3u);
    const std::string installUri = ResponseUri(formReply);

    LocalRequestInfo answer;
    answer.gameFolder = form.gameFolder.gameFolder;
    answer.eulaAccepted = true;
    answer.primaryLanguage = "enUS";
    answer.finalized = true;
    // The answer goes to the form's own link and the reply must name that same link, because the
    // progress is then polled there.
    EXPECT_EQ(ResponseUri(Send("POST", installUri, BuildFormAnswer(answer))), installUri);

    InstallProgressInfo progress;
    std::vector<int> states;
    bool impeded = false;
    // The bound of ten reads ends the loop if 1200 never comes. With the default script it makes
    // four reads: 1001, 1002, 1002, 1200.
    while (progress.state != 1200 && states.size() < 10)
    {
        EXPECT_TRUE(ParseInstallProgress(Send("GET", installUri).data, progress));
        states.push_back(progress.state);
        // Collected across the reads, because the next read fills the same progress object again.
        // The pause and the impediment must appear in the same reply to count.
        impeded = impeded || (progress.paused && progress.errorDetails.count("impediment") == 1);
    }
    EXPECT_EQ(states, (std::vector<int>{1001, 1002, 1002, 1200}));
    EXPECT_TRUE(impeded);
    EXPECT_EQ(progress.downloadTotals, std::vector<long long>{1000});

    const Exchange game = Send("GET", gamePath);
    EXPECT_EQ(game.status, 200);
    const Scoped<ServerData> data = ParseServerData(game.data);
    EXPECT_TRUE(data->playable);
    EXPECT_EQ(data->updateMethod, UPDATE_METHOD_KLVS);
    EXPECT_EQ(ParseOperationLinks(game.data).size(), 2u);

    const std::string version = ResponseUri(Send("POST", "/version", BuildUidBody("voidrunner")));
    const Exchange checked = Send("GET", version);
    int state = 0;
    EXPECT_TRUE(checked.data.GetInt("state", state));
    EXPECT_EQ(state, 1004);

    GameSession launch;
    const std::string session = ResponseUri(Send("POST", "/gamesession", BuildLaunchBody("voidrunner", launch)));
    const std::vector<Scoped<GameSession>> sessions = ParseGameSessions(Send("GET", session).data);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_GT(sessions[0]->pid, 0);
    // The stub is a process of its own and may write its log after the reply has come, so the test
    // waits. The whole file is compared, so an extra argument in the log would fail too.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return TestSupport::ReadFile(m_tree.Root() + "/client.log") == "--uid=voidrunner\n\n"; }))
        << "the client stub was not started with the game's uid";

    EXPECT_EQ(Send("POST", "/backfill", BuildBackfillBody("voidrunner", true)).status, 200);
    EXPECT_EQ(Send("POST", "/backfill/voidrunner", BuildResumeBody()).status, 200);
    EXPECT_EQ(Send("POST", "/repair", BuildUidBody("voidrunner")).status, 200);
    // The quotation marks in the name have to be escaped in the JSON body.
    EXPECT_EQ(Send("POST", "/createshortcut", BuildShortcutBody("voidrunner", "Void \"runner\"")).status, 200);
    EXPECT_EQ(Send("DELETE", "/install/voidrunner").status, 200);
    EXPECT_EQ(Send("DELETE", "/game/voidrunner").status, 200);
    EXPECT_EQ(Send("GET", gamePath).status, 404) << "uninstalled";

    // Fetched before Shutdown, because the record is kept by the peer and goes with it.
    const std::vector<AgentTest::PeerRequest> requests = AgentTest::PeerControl(m_server->GetPort()).Requests();
    for (const AgentTest::PeerRequest& request : requests)
    {
        // Status queries carry no token and do not follow the chosen transport, so the checks
        // below can't apply to them.
        if (request.method == "GET" && request.path == "/agent" && request.headers.count("PID") == 1)
        {
            continue; // a status query
        }
        // Also shows that no request slipped over to the other transport.
        EXPECT_EQ(request.transport, GetParam() == TRANSPORT_HTTP ? "http" : "pipe") << request.path;
        EXPECT_EQ(request.headers.at("Authorization"), AgentTest::kPeerToken) << request.path;
    }
    const std::string pipe = m_tree.Bundle() + ".pipe";
    m_server->Shutdown();
    // The peer's pipe vanishes in both modes, so it serves as the sign that the process has ended,
    // even when the goodbye went over HTTP.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return access(pipe.c_str(), F_OK) != 0; })) << "DELETE /agent stops the peer";
}

INSTANTIATE_TEST_SUITE_P(Transports, FirstSetup, ::testing::Values(TRANSPORT_HTTP, TRANSPORT_NAMED_PIPE),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The name becomes the end of the test's name, as in
                             // PlaysThroughTheDefaultScript/Http. Another mode added to the values
                             // needs its own name here, since it would otherwise be called
                             // NamedPipe too and gtest refuses duplicates.
                             return info.param == TRANSPORT_HTTP ? std::string("Http") : std::string("NamedPipe");
                         });

TEST(AgentPeerArguments, OneArgumentTextAndSeparateArgumentsLookAlike)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--locale=enUS\n--session=x\n--switcherbeta"},
          std::vector<std::string>{"--locale=enUS", "--session=x", "--switcherbeta"}})
    {
        // A new tree for each form, because the peer takes its arguments only when it is started.
        AgentTest::AgentTree tree;
        const int port = tree.Start(arguments);
        ASSERT_GT(port, 0);
        EXPECT_EQ(AgentTest::PeerControl(port).Arguments(), R"(["--locale=enUS", "--session=x", "--switcherbeta"])");
        AsyncStatusCheck check(tree.BasePath(), "enUS", "", "default");
        ASSERT_TRUE(check.QueryStatus(5000));
        // The session given on the command line comes back in the status, so the split arguments
        // were also put to use.
        EXPECT_STREQ(check.GetStatus().session, "x");
    }
}
