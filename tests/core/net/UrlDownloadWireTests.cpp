// URL downloads at the edges of the wire: the caller's cookie and own headers on
// redirects to other hosts, status lines that are not HTTP, and request header values
// that cannot be sent as they stand. Malformed replies come from a raw socket server of this file's own.

#include "core/net/UrlDownload.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Halvorne::URL::DownloadURL;
using TestSupport::PeerReply;
using TestSupport::PeerRequest;
using TestSupport::RecordingDownloadCallback;

namespace
{
// All tests here script the same shared peer, which is why the fixture puts its own prefix in
// front of each path.
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

// Returns what DownloadURL itself returned. An asynchronous download that started is waited for
// here, so callers can check the callback's results straight afterwards. One that returned false
// is not waited for.
bool Download(const std::string& url, RecordingDownloadCallback& callback)
{
    const bool result = DownloadURL(url.c_str(), &callback);
    if (!callback.synchronous && result)
    {
        EXPECT_TRUE(callback.WaitDone()) << url;
    }
    return result;
}

// Searching backwards from position 0 can match only at the very start of an event, so "status:"
// counts "status:200" but not "x-status:200".
int CountPrefix(const std::vector<std::string>& events, const std::string& prefix)
{
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// Answers every connection on 127.0.0.1, one at a time, with the same bytes once its
// request head is in, then closes it.
class RawReplyServer
{
public:
    // On failure the port stays 0 and no thread starts, so a test must check Port() before it uses
    // Url().
    explicit RawReplyServer(std::string reply) : m_reply(std::move(reply))
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // The port is left at zero from the initialiser, so the system picks a free one at bind
        // and getsockname reads it back into the same struct.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 16) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            return;
        }
        m_port = ntohs(address.sin_port);
        // Started last, when the socket already listens and the port is set. A client that
        // connects before the thread first polls waits in the backlog.
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends the loop, join waits for Serve to leave it, and only then
    // is the socket closed. Closing first would leave Serve polling a descriptor that is closed or
    // already reused. An idle server stops within about 50 ms; one in the middle of a request may
    // take longer.
    ~RawReplyServer()
    {
        m_stop = true;
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    // The object owns a descriptor and a thread that holds its this pointer, so neither copying
    // nor moving is allowed.
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/x"; }
    [[nodiscard]] int Port() const { return m_port; }
    // The request heads received so far, as they came.
    [[nodiscard]] std::vector<std::string> Requests() const
    {
        // The copy is made under the lock because Serve may be appending from its own thread.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_stop)
        {
            pollfd listening{m_fd, POLLIN, 0};
            // The short timeout lets the loop look at m_stop again; a blocking accept would keep
            // the destructor waiting in join when no client comes. Timeouts and poll errors both
            // just go round again.
            if (poll(&listening, 1, 50) <= 0)
            {
                continue;
            }
            const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
            {
                continue;
            }
            std::string request;
            char buffer[4096];
            // A head may arrive in pieces, so the whole text gathered so far is searched each
            // time. That finds the blank line even when one read ends in "\r\n" and the next
            // begins with "\r\n".
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                pollfd readable{client, POLLIN, 0};
                // The two seconds apply to each wait, not to the whole head. When the client falls
                // silent or closes, whatever arrived, possibly nothing, is still recorded and the
                // reply is still sent.
                if (poll(&readable, 1, 2000) <= 0)
                {
                    break;
                }
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                // Recorded before the reply goes out, so a client that has received the reply can
                // count on its request being in Requests(). Tests read the list right after the
                // download without waiting.
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(request);
            }
            for (size_t sent = 0; sent < m_reply.size();)
            {
                // One send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a
                // connection the client has closed into an error here instead of a SIGPIPE that
                // would end the test process.
                const ssize_t n = send(client, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            // The request head was read whole, so closing sends no reset.
            close(client);
        }
    }

    std::string m_reply;
    int m_fd = -1;
    int m_port = 0;
    // Set by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> m_stop{false};
    // Mutable so that the const Requests() can lock it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

class UrlDownloadWireTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // peer without a port.
    void SetUp() override { ASSERT_GT(Peer().Port(), 0); }
    void TearDown() override { EXPECT_TRUE(Peer().Reset(m_prefix)); }

    std::string Path(const std::string& name) const { return m_prefix + name; }
    std::string Url(const std::string& name) const { return Peer().Url(m_prefix + name); }
    // The same peer under another host name: a redirect there leaves the host the
    // request named.
    std::string OtherHostUrl(const std::string& name) const
    {
        return "http://localhost:" + std::to_string(Peer().Port()) + m_prefix + name;
    }

    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

TEST_F(UrlDownloadWireTest, TheCallersCookieGoesOnlyToTheHostTheRequestNamed)
{
    // Same host, another host, and back to the first: the cookie goes out on the first
    // and the last request only, with cookie handling on and off alike.
    ASSERT_TRUE(Peer().Script(Path("start"), PeerReply{.status = 302, .redirect = OtherHostUrl("away")}));
    ASSERT_TRUE(Peer().Script(Path("away"), PeerReply{.status = 302, .redirect = Url("back")}));
    ASSERT_TRUE(Peer().Script(Path("back"), PeerReply{.body = "home"}));
    // Four passes in all: cookie handling on and off, each asynchronous and synchronous.
    for (const bool disableCookies : {false, true})
    {
        for (const bool synchronous : {false, true})
        {
            SCOPED_TRACE(std::string(disableCookies ? "handling off" : "handling on") +
                         (synchronous ? ", sync" : ", async"));
            RecordingDownloadCallback callback;
            callback.synchronous = synchronous;
            callback.disableCookies = disableCookies;
            callback.cookie = std::make_pair("session", "secret");
            EXPECT_TRUE(Download(Url("start"), callback));
            EXPECT_EQ(callback.Status(), 0);
            EXPECT_EQ(callback.Body(), "home");
            const std::vector<PeerRequest> start = Peer().WaitForRequests(Path("start"), 1);
            const std::vector<PeerRequest> away = Peer().WaitForRequests(Path("away"), 1);
            const std::vector<PeerRequest> back = Peer().WaitForRequests(Path("back"), 1);
            // Exactly one request per hop, and the assertions stop the test before an empty list
            // is indexed below.
            ASSERT_EQ(start.size(), 1u);
            ASSERT_EQ(away.size(), 1u);
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(start[0].Header("Cookie"), "session=secret");
            // Shows that this hop really used the other host name; without it the missing cookie
            // would prove nothing.
            EXPECT_EQ(away[0].Header("Host"), "localhost:" + std::to_string(Peer().Port()));
            // Looks only for the caller's pair, so a different cookie on this hop would not fail
            // the test.
            EXPECT_EQ(away[0].Header("Cookie").find("session=secret"), std::string::npos) << away[0].Header("Cookie");
            EXPECT_EQ(back[0].Header("Cookie"), "session=secret");
            // The next pass again expects exactly one request per path, so the peer is cleared and
            // the chain scripted anew.
            ASSERT_TRUE(Peer().Reset(m_prefix));
            ASSERT_TRUE(Peer().Script(Path("start"), PeerReply{.status = 302, .redirect = OtherHostUrl("away")}));
            ASSERT_TRUE(Peer().Script(Path("away"), PeerReply{.status = 302, .redirect = Url("back")}));
            ASSERT_TRUE(Peer().Script(Path("back"), PeerReply{.body = "home"}));
        }
    }
}

TEST_F(UrlDownloadWireTest, TheCallersOwnHeadersGoOnlyToTheHostTheRequestNamed)
{
    // A same-host redirect, another host, and back: the caller's token header goes out
    // on every request to the first host and not to the other; a header the request
    // builds itself (the user agent) follows the redirects.
    const auto script = [this] {
        return Peer().Script(Path("start"), PeerReply{.status = 302, .redirect = Url("next")}) &&
               Peer().Script(Path("next"), PeerReply{.status = 302, .redirect = OtherHostUrl("away")}) &&
               Peer().Script(Path("away"), PeerReply{.status = 302, .redirect = Url("back")}) &&
               Peer().Script(Path("back"), PeerReply{.body = "home"});
    };
    for (const bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "sync" : "async");
        ASSERT_TRUE(script());
        RecordingDownloadCallback callback;
        callback.synchronous = synchronous;
        callback.useHeaders = true;
        callback.headers = {{"X-Halvorne-Token", "t0ken"}};
        callback.userAgent = "wire-test/1";
        EXPECT_TRUE(Download(Url("start"), callback));
        EXPECT_EQ(callback.Body(), "home");
        // "back" expects the token again after "away" went without it, so leaving the first host
        // must not drop the header for the rest of the chain.
        const struct
        {
            const char* name;
            bool tokenSent;
        } hops[] = {{"start", true}, {"next", true}, {"away", false}, {"back", true}};
        for (const auto& hop : hops)
        {
            SCOPED_TRACE(hop.name);
            const std::vector<PeerRequest> seen = Peer().WaitForRequests(Path(hop.name), 1);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].HasHeader("X-Halvorne-Token"), hop.tokenSent);
            if (hop.tokenSent)
            {
                EXPECT_EQ(seen[0].Header("X-Halvorne-Token"), "t0ken");
            }
            EXPECT_EQ(seen[0].Header("User-Agent"), "wire-test/1");
        }
        ASSERT_TRUE(Peer().Reset(m_prefix));
    }
}

TEST_F(UrlDownloadWireTest, AStatusLineThatIsNotHttpIsReportedAsMinusOneAndFails)
{
    const struct
    {
        const char* name;
        std::string reply;
        int statusCode; // what OnStatusCode hears
    } cases[] = {
        {"no code", "HTTP/:\r\nContent-Length: 2\r\n\r\nok", -1},
        {"bad version", "HTTP/x 200 OK\r\nContent-Length: 2\r\n\r\nok", -1},
        {"code below 100", "HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\nok", -1},
        {"two digits", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", -1},
        {"four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok", -1},
        {"letters in the code", "HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok", -1},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", -1},
        // Well-formed lines keep their code, the reason phrase being optional.
        {"no reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200},
        {"code 999", "HTTP/1.1 999 Whatever\r\nContent-Length: 2\r\n\r\nok", 999},
    };
    for (const auto& c : cases)
    {
        // One server serves both passes, since it gives the same reply to each connection.
        RawReplyServer server(c.reply);
        ASSERT_GT(server.Port(), 0);
        for (const bool synchronous : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (synchronous ? " sync" : " async"));
            RecordingDownloadCallback callback;
            callback.synchronous = synchronous;
            callback.timeoutMs = 5000;
            // Only 200 counts as success. Code 999 is well formed and reported as 999, yet the
            // download is expected to fail with an empty body, just like the malformed lines.
            const bool ok = c.statusCode == 200;
            // A synchronous call returns the outcome, while an asynchronous one returns true
            // because it started, and the failure shows only in Status(). For code 999 that means
            // false and true respectively, with status 1 in both.
            EXPECT_EQ(Download(server.Url(), callback), synchronous ? ok : true);
            EXPECT_EQ(callback.Completions(), 1);
            EXPECT_EQ(callback.Status(), ok ? 0 : 1);
            // A malformed line is announced once too, with -1 as its code.
            EXPECT_EQ(CountPrefix(callback.Events(), "status:"), 1);
            EXPECT_EQ(callback.StatusCode(), c.statusCode);
            EXPECT_EQ(callback.Body(), ok ? "ok" : "");
        }
    }
}

TEST_F(UrlDownloadWireTest, HeaderValuesWithANulAreRefusedAndBlankOnesGoOutEmpty)
{
    struct Case
    {
        const char* name;
        // A std::string built with an explicit length keeps the NUL: "abc\0def" with length 7
        // holds all seven characters, where a plain C string would end after "abc".
        std::string value;
        bool refused;
    } cases[] = {
        {"nul", std::string("abc\0def", 7), true},
        {"nul-at-end", std::string("abc\0", 4), true},
        {"blanks", "   ", false},
        {"tab", "\t", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
    {
        for (const bool synchronous : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (synchronous ? " sync" : " async"));
            // A fresh server for each pass, so Requests() holds only what this download sent.
            RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            ASSERT_GT(server.Port(), 0);
            RecordingDownloadCallback callback;
            callback.synchronous = synchronous;
            callback.useHeaders = true;
            callback.headers = {{"X-Value", c.value}};
            // Only a synchronous refusal returns false. An asynchronous one still returns true and
            // reports its status, 10, through the callback.
            EXPECT_EQ(Download(server.Url(), callback), !(synchronous && c.refused));
            EXPECT_EQ(callback.Status(), c.refused ? 10 : 0);
            const std::vector<std::string> requests = server.Requests();
            if (c.refused)
            {
                EXPECT_EQ(CountPrefix(callback.Events(), "status:"), 0);
                // The refusal has to come before anything is sent: the server records even a
                // connection that delivers no bytes, as an empty string.
                EXPECT_TRUE(requests.empty());
                continue;
            }
            ASSERT_EQ(requests.size(), 1u);
            // The header line stands on its own, with nothing after the colon.
            EXPECT_NE(requests[0].find("\r\nX-Value:\r\n"), std::string::npos) << requests[0];
        }
    }
}
} // namespace
