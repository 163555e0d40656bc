// Connections opened ahead of the downloads: a download to the same server takes one
// instead of connecting itself, one the server has closed meanwhile is never handed
// out (the download connects anew and succeeds), and nothing is opened early where
// the download would not connect to the server itself (a proxy, another scheme).

#include "core/net/EarlyConnections.h"
#include "core/net/UrlDownload.h"
#include "core/net/UrlProxy.h"

#include "tests/support/RecordingDownloadCallback.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using Halvorne::URL::CloseEarlyConnections;
using Halvorne::URL::CountEarlyConnections;
using Halvorne::URL::OpenEarlyConnections;
using TestSupport::RecordingDownloadCallback;

namespace
{
// An HTTP server on 127.0.0.1 that counts the connections it accepted and answers each
// request "ok", keeping the connection. It closes the first closeFirst connections as
// soon as it accepted them, without a word: a server that drops idle connections.
class CountingServer
{
public:
    explicit CountingServer(int closeFirst = 0) : m_closeFirst(closeFirst)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 32) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CountingServer()
    {
        m_stop = true;
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        for (const int client : m_clients)
        {
            ::close(client);
        }
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/file"; }
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] int Accepted() const { return m_accepted; }
    [[nodiscard]] int Requests() const { return m_requests; }

private:
    void Serve()
    {
        std::vector<std::string> pending;
        while (!m_stop)
        {
            std::vector<pollfd> entries{{m_fd, POLLIN, 0}};
            for (const int client : m_clients)
            {
                entries.push_back({client, POLLIN, 0});
            }
            if (::poll(entries.data(), entries.size(), 20) <= 0)
            {
                continue;
            }
            if ((entries[0].revents & POLLIN) != 0)
            {
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                {
                    ++m_accepted;
                    if (m_accepted <= m_closeFirst)
                    {
                        ::close(client);
                    }
                    else
                    {
                        m_clients.push_back(client);
                        pending.emplace_back();
                    }
                }
            }
            for (size_t i = 1; i < entries.size(); ++i)
            {
                if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                {
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::read(entries[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                {
                    continue; // closed by the client: polled as readable until the end
                }
                std::string& head = pending[i - 1];
                head.append(buffer, static_cast<size_t>(n));
                for (size_t end = head.find("\r\n\r\n"); end != std::string::npos;
                     end = head.find("\r\n\r\n"))
                {
                    head.erase(0, end + 4);
                    ++m_requests;
                    static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    (void)!::write(entries[i].fd, reply, sizeof reply - 1);
                }
            }
        }
    }

    int m_fd = -1;
    int m_port = 0;
    int m_closeFirst;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_requests{0};
    std::vector<int> m_clients;
    std::thread m_thread;
};

// A synchronous download of url; its body.
std::string Get(const std::string& url)
{
    RecordingDownloadCallback callback;
    callback.synchronous = true;
    EXPECT_TRUE(Halvorne::URL::DownloadURL(url.c_str(), &callback)) << url;
    EXPECT_EQ(callback.StatusCode(), 200) << url;
    return callback.Body();
}

class EarlyConnections : public ::testing::Test
{
protected:
    void SetUp() override { CloseEarlyConnections(); }
    void TearDown() override { CloseEarlyConnections(); }
};

TEST_F(EarlyConnections, DownloadsTakeTheConnectionsOpenedAhead)
{
    CountingServer server;
    ASSERT_GT(server.Port(), 0);
    OpenEarlyConnections(server.Url(), 3);
    EXPECT_EQ(CountEarlyConnections(server.Url()), 3u);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Accepted() == 3; }, std::chrono::seconds(5)));
    // Asked again for as many, none more is opened: they are there already.
    OpenEarlyConnections(server.Url(), 3);
    EXPECT_EQ(CountEarlyConnections(server.Url()), 3u);

    // Downloads at once, from threads of their own, each on a connection of its own.
    std::vector<std::thread> downloads;
    std::atomic<int> bodies{0};
    for (int i = 0; i < 3; ++i)
    {
        downloads.emplace_back([&] { bodies += Get(server.Url()) == "ok" ? 1 : 0; });
    }
    for (std::thread& download : downloads)
    {
        download.join();
    }
    EXPECT_EQ(bodies, 3);
    EXPECT_EQ(server.Requests(), 3);
    EXPECT_EQ(server.Accepted(), 3)
        << "the downloads connected themselves instead of taking the early connections";
}

TEST_F(EarlyConnections, AConnectionTheServerClosedIsNotHandedOut)
{
    CountingServer server(1);
    ASSERT_GT(server.Port(), 0);
    OpenEarlyConnections(server.Url(), 1);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return server.Accepted() == 1; }, std::chrono::seconds(5)));
    // The close is on its way back to this end; once it came, the download connects anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Get(server.Url()), "ok");
    EXPECT_EQ(server.Accepted(), 2);
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(CountEarlyConnections(server.Url()), 0u) << "the closed connection is dropped";
}

TEST_F(EarlyConnections, NothingIsOpenedWhereTheDownloadWouldNotConnectItself)
{
    CountingServer server;
    ASSERT_GT(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    // A server that is not this machine, through a proxy: the download connects to the
    // proxy, never to the server (no packet leaves for this address here).
    TestSupport::ScopedEnvironment environment;
    environment.Set("http_proxy", "http://127.0.0.1:" + port);
    environment.Unset("no_proxy");
    environment.Unset("NO_PROXY");
    Halvorne::URL::ForgetDownloadProxies();
    struct Case
    {
        const char* what;
        std::string url;
        unsigned count;
    };
    const std::vector<Case> cases = {
        {"through a proxy", "http://192.0.2.1:" + port + "/file", 2},
        {"https, whose handshake is not ours to start", "https://127.0.0.1:" + port + "/file", 2},
        {"not a URL", "http//127.0.0.1/file", 2},
        {"no connections asked for", server.Url(), 0},
    };
    for (const Case& c : cases)
    {
        OpenEarlyConnections(c.url, c.count);
        EXPECT_EQ(CountEarlyConnections(c.url), 0u) << c.what;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Accepted(), 0);
    Halvorne::URL::ForgetDownloadProxies();
}

TEST_F(EarlyConnections, AtMostTheBoundAreKeptPerServer)
{
    CountingServer server;
    ASSERT_GT(server.Port(), 0);
    OpenEarlyConnections(server.Url(), 100);
    EXPECT_EQ(CountEarlyConnections(server.Url()), Halvorne::URL::kMaxEarlyConnections);
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return server.Accepted() == static_cast<int>(Halvorne::URL::kMaxEarlyConnections); },
        std::chrono::seconds(5)));
    CloseEarlyConnections();
    EXPECT_EQ(CountEarlyConnections(server.Url()), 0u);
}
} // namespace
