// Another local user who listens at the Agent's port, or serves its pipe, first: the
// status query does not even connect to it, a request made to it sends not one byte
// (no token, no body), and the log names the owner. Playing that user needs root.
#include "agent/transport/AgentSocketCheck.h"

#include "agent/connection/AsyncStatusCheck.h"
#include "agent/transport/AgentRequest.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherUser.h"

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
constexpr char kSentinel = 'S';

// A server of the stranger's: a TCP listener on 127.0.0.1 or a Unix socket at a path.
// For each connection, in the order they came, it reports how many bytes it received
// and whether they began with the sentinel byte; the test's own sentinel connection,
// made after the code under test is done, marks the end of what that code sent.
class StrangersServer
{
public:
    explicit StrangersServer(const std::string& socketPath = "") : m_path(socketPath)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_reports) != 0)
        {
            return;
        }
        m_pid = TestSupport::StartAsUser(kStranger, [&] {
            const int listener = Listen();
            int port = listener < 0 ? -1 : BoundPort(listener);
            (void)!::write(ready[1], &port, sizeof port);
            for (;;)
            {
                const int client = ::accept(listener, nullptr, nullptr);
                if (client < 0)
                {
                    return false;
                }
                long bytes = 0;
                char first = 0;
                char buffer[4096];
                pollfd entry{client, POLLIN, 0};
                while (::poll(&entry, 1, 5000) == 1)
                {
                    const ssize_t n = ::read(client, buffer, sizeof buffer);
                    if (n <= 0)
                    {
                        break;
                    }
                    first = bytes == 0 ? buffer[0] : first;
                    bytes += n;
                }
                ::close(client);
                const long report[2] = {bytes, first};
                (void)!::write(m_reports[1], report, sizeof report);
            }
        });
        ::close(ready[1]);
        if (::read(ready[0], &m_port, sizeof m_port) != static_cast<ssize_t>(sizeof m_port))
        {
            m_port = -1;
        }
        ::close(ready[0]);
        ::close(m_reports[1]);
    }
    ~StrangersServer()
    {
        TestSupport::StopUser(m_pid);
        ::close(m_reports[0]);
    }

    [[nodiscard]] int Port() const { return m_port; }

    // The byte counts of every connection before the sentinel, which this sends now.
    [[nodiscard]] std::vector<long> ReceivedBeforeSentinel() const
    {
        const int fd = m_path.empty() ? ::socket(AF_INET, SOCK_STREAM, 0) : ::socket(AF_UNIX, SOCK_STREAM, 0);
        bool connected = false;
        if (m_path.empty())
        {
            sockaddr_in address = Loopback(m_port);
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        else
        {
            sockaddr_un address = UnixAddress(m_path);
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        EXPECT_TRUE(connected);
        EXPECT_EQ(::write(fd, &kSentinel, 1), 1);
        ::close(fd);
        std::vector<long> counts;
        for (;;)
        {
            long report[2] = {};
            pollfd entry{m_reports[0], POLLIN, 0};
            if (::poll(&entry, 1, 20000) != 1 || ::read(m_reports[0], report, sizeof report) != sizeof report)
            {
                ADD_FAILURE() << "the sentinel never arrived";
                return counts;
            }
            if (report[0] == 1 && report[1] == kSentinel)
            {
                return counts;
            }
            counts.push_back(report[0]);
        }
    }

private:
    static sockaddr_in Loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }
    static sockaddr_un UnixAddress(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }
    int Listen() const
    {
        int fd = -1;
        if (m_path.empty())
        {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = Loopback(0);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            {
                return -1;
            }
        }
        else
        {
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = UnixAddress(m_path);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            {
                return -1;
            }
        }
        return ::listen(fd, 8) == 0 ? fd : -1;
    }
    int BoundPort(int fd) const
    {
        if (!m_path.empty())
        {
            return 0;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : -1;
    }

    std::string m_path;
    pid_t m_pid = -1;
    int m_port = -1;
    int m_reports[2] = {-1, -1};
};

bool LogNames(const TestSupport::LogRecord& record, const std::string& text)
{
    return std::any_of(record.lines.begin(), record.lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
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
    StrangersServer stranger;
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

TEST_F(AgentSocketCheckTests, ARequestToAStrangerSendsNoTokenAndNoBody)
{
    StrangersServer stranger;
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
    StrangersServer stranger(pipe);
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
