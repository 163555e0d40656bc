// Another local user who listens at the Agent's port, or serves its pipe, first: the
// status query does not even connect to it, a request made to it sends not one byte
// (no token, no body), and the log names the owner. Playing that user needs root.
#include "agent/transport/AgentSocketCheck.h"

#include "agent/connection/AsyncStatusCheck.h"
#include "agent/connection/StatusQuery.h"
#include "agent/transport/AgentRequest.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RecordingServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Agent;

namespace
{
constexpr uid_t kStranger = 4242;
bool LogNames(const TestSupport::LogRecord& record, const std::string& text)
{
    return std::any_of(record.lines.begin(), record.lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::size_t CountLines(const TestSupport::LogRecord& record, const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(record.lines.begin(), record.lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// A loopback port nothing listens at: bound, never listening, until the probe closes.
class UnusedPort
{
public:
    UnusedPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_port = ntohs(address.sin_port);
        }
    }
    ~UnusedPort()
    {
        if (m_socket >= 0)
        {
            ::close(m_socket);
        }
    }
    UnusedPort(const UnusedPort&) = delete;
    UnusedPort& operator=(const UnusedPort&) = delete;
    [[nodiscard]] int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A connection that no longer has a far end is said to be gone, not of an owner that
// cannot be told; asked again and again (as the status check does), it is one line.
TEST(AgentSocketCheckLogTests, AConnectionThatIsGoneIsSaidSoOnce)
{
    TestSupport::LogRecord log;
    TestSupport::StartCapturedLogging(0, &log);
    const UnusedPort agent;
    const UnusedPort local;
    ASSERT_GT(agent.Port(), 0);
    ASSERT_GT(local.Port(), 0);
    for (int ask = 0; ask < 5; ++ask)
    {
        EXPECT_FALSE(IsAgentPeer(agent.Port(), local.Port()));
    }
    TestSupport::StopCapturedLogging();
    const std::string place = "address=127.0.0.1:" + std::to_string(agent.Port());
    EXPECT_EQ(CountLines(log, "The Agent's connection is gone. Treating it as no Agent running. " + place), 1u);
    EXPECT_EQ(CountLines(log, "cannot be told"), 0u);
}

class AgentSocketCheckTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestSupport::IsRoot())
        {
            GTEST_SKIP() << "playing another local user needs root";
        }
        TestSupport::StartCapturedLogging(0, &m_log);
    }
    void TearDown() override { TestSupport::StopCapturedLogging(); }

    TestSupport::LogRecord m_log;
};

TEST_F(AgentSocketCheckTests, AStrangersListenerIsNoAgentAndIsNeverAsked)
{
    TestSupport::RecordingServer stranger(kStranger);
    ASSERT_GT(stranger.Port(), 0);
    EXPECT_FALSE(IsAgentListener(stranger.Port()));
    EXPECT_TRUE(LogNames(m_log, "owner=4242")) << "the log names the owner";

    // The Agent's port file names the stranger's port: the status query fails unasked.
    AgentTest::AgentTree tree;
    AgentTest::WriteText(tree.PortFile(), std::to_string(stranger.Port()) + "\n");
    AsyncStatusCheck check(tree.BasePath(), "enUS", "", "default");
    EXPECT_FALSE(check.QueryStatus(2000));
    EXPECT_EQ(check.GetResult(), STATUS_RESULT_QUERY_FAILED);
    EXPECT_TRUE(stranger.ReceivedBeforeSentinel().empty()) << "the status query connected";

    // No listener at all is no reason to refuse: the query then fails by itself.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_TRUE(IsAgentListener(ntohs(address.sin_port)));
    ::close(probe);
}

// The status query checks the socket it connected to as well, not only the listener
// seen before: a stranger that takes the port after that check (here: the query is
// made straight at the stranger's port) gets not one byte, and its reply sets nothing.
TEST_F(AgentSocketCheckTests, AStatusQueryConnectedToAStrangerSendsNothing)
{
    TestSupport::RecordingServer stranger(kStranger);
    ASSERT_GT(stranger.Port(), 0);
    StatusReply reply;
    ASSERT_TRUE(RunStatusQuery("http://127.0.0.1:" + std::to_string(stranger.Port()) + "/agent", 2000, reply));
    EXPECT_NE(reply.completion, 0);
    EXPECT_EQ(reply.statusCode, 0);
    const std::vector<long> received = stranger.ReceivedBeforeSentinel();
    EXPECT_FALSE(received.empty()) << "the query did not even connect";
    for (const long bytes : received)
    {
        EXPECT_EQ(bytes, 0) << "bytes reached the stranger";
    }
    EXPECT_TRUE(LogNames(m_log, "owner=4242"));
}

TEST_F(AgentSocketCheckTests, ARequestToAStrangerSendsNoTokenAndNoBody)
{
    TestSupport::RecordingServer stranger(kStranger);
    ASSERT_GT(stranger.Port(), 0);
    AgentRequest request;
    request.method = "POST";
    request.path = "/agent";
    request.host = "127.0.0.1";
    request.port = static_cast<Halvorne::u16>(stranger.Port());
    request.headers["Authorization"] = "0123456789abcdef0123456789abcdef";
    request.body = R"({"secret": "body"})";
    request.transportMode = TRANSPORT_HTTP;
    AgentResponse response;
    EXPECT_NE(request.Send(response), 0);
    const std::vector<long> received = stranger.ReceivedBeforeSentinel();
    for (const long bytes : received)
    {
        EXPECT_EQ(bytes, 0) << "bytes reached the stranger";
    }
    EXPECT_TRUE(LogNames(m_log, "owner=4242"));
}

TEST_F(AgentSocketCheckTests, APipeServedByAStrangerGetsNothing)
{
    TestSupport::TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string pipe = dir / "Agent.app.pipe";
    TestSupport::RecordingServer stranger(kStranger, pipe);
    ASSERT_EQ(stranger.Port(), 0);
    AgentRequest request;
    request.method = "POST";
    request.path = "/agent";
    request.headers["Authorization"] = "0123456789abcdef0123456789abcdef";
    request.body = R"({"secret": "body"})";
    request.pipeName = pipe;
    request.fallbackPipeName = pipe;
    request.transportMode = TRANSPORT_NAMED_PIPE;
    AgentResponse response;
    EXPECT_NE(request.Send(response), 0);
    for (const long bytes : stranger.ReceivedBeforeSentinel())
    {
        EXPECT_EQ(bytes, 0) << "bytes reached the stranger";
    }
    EXPECT_TRUE(LogNames(m_log, "owner=4242"));
}
} // namespace
