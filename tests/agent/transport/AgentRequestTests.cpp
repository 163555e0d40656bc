// One request to the Agent peer over HTTP and over the named pipe: what goes out on each
// wire, the reply, the transport modes, and pipe peers of our own that misbehave.

#include "agent/transport/AgentRequest.h"
#include "agent/transport/ClientDispatcher.h"

#include "tests/agent/support/AgentPeerFixture.h"
#include "tests/support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

using namespace Agent;
using AgentTest::PeerControl;
using AgentTest::PeerRequest;

namespace
{
// A loopback port that refuses connections: bound, never listening.
class RefusingPort
{
public:
    Halvorne::u16 Port() const { return static_cast<Halvorne::u16>(m_socket.Port()); }

private:
    // A member, so that the port stays bound for as long as a test counts on the refusal.
    TestSupport::LoopbackSocket m_socket{false};
};

// A one-connection pipe server of the test's own, running script on the connection.
class RawPipe
{
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns. The script runs on that thread, and whatever it captures must outlive
    // this object. A socket file left at path makes bind fail, so a caller that uses a path again
    // unlinks it first.
    RawPipe(const std::string& path, std::function<void(int)> script) : m_script(std::move(script))
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and its last byte is never copied to, so the name ends in a
        // zero byte.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, listen(m_fd, 4));
        m_thread = std::thread([this] {
            // The bounded wait lets the thread end when no client ever comes; a bare accept would
            // hang the join in the destructor.
            pollfd entry{m_fd, POLLIN, 0};
            if (poll(&entry, 1, 20000) == 1)
            {
                const int client = accept(m_fd, nullptr, nullptr);
                m_script(client);
                close(client);
            }
        });
    }
    ~RawPipe()
    {
        // Joins first because the thread still polls and accepts on m_fd. A script that waits for
        // a flag must have been released by now, or this waits along with it.
        m_thread.join();
        close(m_fd);
    }

private:
    int m_fd;
    // Gets the accepted descriptor but does not own it: the thread closes it after the script
    // returns.
    std::function<void(int)> m_script;
    std::thread m_thread;
};

// A pipe whose queue of waiting connections is full: a connect to it waits and never
// gets through, for nobody accepts.
class FullPipe
{
public:
    explicit FullPipe(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // On Linux a backlog of 0 still lets one connection wait in the queue, and m_filler takes
        // that place.
        EXPECT_EQ(0, listen(m_listener, 0));
        const auto* target = reinterpret_cast<const sockaddr*>(&address);
        m_filler = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, connect(m_filler, target, sizeof address));
        // Proves that the queue is full. A non-blocking connect reports EAGAIN at the point where
        // a blocking one would wait, so the constructor itself cannot hang.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        EXPECT_EQ(-1, connect(probe, target, sizeof address));
        EXPECT_EQ(EAGAIN, errno) << "the queue is not full: a connect would not wait";
        close(probe);
    }
    ~FullPipe()
    {
        close(m_filler);
        close(m_listener);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

private:
    int m_listener = -1;
    int m_filler = -1;
};

// Reads one pipe message: four bytes of length in the machine's own byte order, then that many
// bytes of payload. MSG_WAITALL gathers a message that arrives in pieces. The two marker texts
// tell a missing length from a payload that was cut off.
std::string ReadFrame(int fd)
{
    Halvorne::u32 length = 0;
    if (recv(fd, &length, 4, MSG_WAITALL) != 4)
    {
        return "<none>";
    }
    std::string payload(length, '\0');
    // An empty payload is a valid frame and comes back as an empty string, without a second read.
    if (length > 0 && recv(fd, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length))
    {
        return "<short>";
    }
    return payload;
}

// The counterpart of ReadFrame: a payload of 7 bytes becomes 11 bytes on the wire.
std::string Frame(const std::string& payload)
{
    const Halvorne::u32 length = static_cast<Halvorne::u32>(payload.size());
    return std::string(reinterpret_cast<const char*>(&length), 4) + payload;
}

void SendByteByByte(int fd, const std::string& bytes)
{
    for (const char c : bytes)
    {
        // MSG_NOSIGNAL makes a closed connection a failed send instead of a SIGPIPE that would end
        // the test program. The ASSERT leaves this helper only; the calling script goes on.
        ASSERT_EQ(1, send(fd, &c, 1, MSG_NOSIGNAL));
        // The pause makes the reader meet partial data, so it has to put both the length and the
        // payload together from pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// gtest makes a new fixture object for each test, so each one has its own folder tree and peer,
// and a record of requests that starts empty.
class AgentRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // When no port comes, the fatal check below makes gtest skip the test body, so no test
        // talks to port 0.
        m_port = m_tree.Start();
        ASSERT_GT(m_port, 0);
    }

    // A request as the server connection stamps it.
    AgentRequest Stamped(const char* method, const char* path, int mode)
    {
        // Fills in the details of both transports whatever the mode, so a test breaks one route by
        // overwriting its fields and leaves the other working. The body stays empty and the time
        // limit keeps its default.
        AgentRequest request;
        request.method = method;
        request.path = path;
        request.host = "127.0.0.1";
        request.port = static_cast<Halvorne::u16>(m_port);
        request.headers["Authorization"] = AgentTest::kPeerToken;
        request.headers["pid"] = "4321";
        // With port 1120 this is the bundle path followed by ".1120.pipe"; the fallback below is
        // the same path with ".pipe" alone.
        request.pipeName = m_tree.Bundle() + "." + std::to_string(m_port) + ".pipe";
        request.fallbackPipeName = m_tree.Bundle() + ".pipe";
        request.transportMode = mode;
        return request;
    }

    PeerControl Control() const { return PeerControl(m_port); }

    // Its destructor stops the peer, so the fixture needs no TearDown.
    AgentTest::AgentTree m_tree;
    int m_port = 0;
};
} // namespace

TEST_F(AgentRequestTest, BothTransportsCarryMethodPathHeadersAndBodyWhole)
{
    // The explicit length keeps what follows the zero byte: 10 bytes of JSON, the zero and "tail"
    // make 15. Built from the literal alone, the string would end at the zero.
    const std::string body("{\"a\": \"x\"}\0tail", 15);
    for (const int mode : {TRANSPORT_HTTP, TRANSPORT_NAMED_PIPE})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(Control().Script("POST", "/echo", {R"({"status": 201, "body": "{\"ok\": true}"})"}));
        AgentRequest request = Stamped("POST", "/echo", mode);
        request.body = body;
        AgentResponse response;
        EXPECT_EQ(request.Send(response), SEND_DELIVERED);
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body.View(), "{\"ok\": true}");

        // Nothing is scripted for this path here, so the reply comes from the peer's default
        // script, which knows the game.
        AgentRequest get = Stamped("GET", "/game", mode);
        AgentResponse listed;
        EXPECT_EQ(get.Send(listed), SEND_DELIVERED);
        EXPECT_EQ(listed.status, 200);
        EXPECT_NE(listed.body.View().find("voidrunner"), std::string_view::npos);
    }
    const std::vector<PeerRequest> posts = Control().Requests("/echo");
    // One POST for each mode, oldest first, so index 0 is the HTTP one and index 1 the pipe one.
    // The size is asserted because the lines below index into the list.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].transport, "http");
    EXPECT_EQ(posts[1].transport, "pipe");
    for (const PeerRequest& post : posts)
    {
        SCOPED_TRACE(post.transport);
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.body, body) << "a body with a byte 0 goes out whole";
        EXPECT_EQ(post.headers.at("Authorization"), AgentTest::kPeerToken) << "no blank after the colon";
        EXPECT_EQ(post.headers.at("pid"), "4321");
    }
    // These two headers are checked on the HTTP request alone.
    EXPECT_EQ(posts[0].headers.at("Content-Type"), "text/plain");
    EXPECT_EQ(posts[0].headers.at("User-Agent"), "solvane-agent/1.0");
    const std::vector<PeerRequest> gets = Control().Requests("/game");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].headers.count("Content-Type"), 0u) << "no body, no content type";
    EXPECT_TRUE(gets[0].body.empty());
}

TEST_F(AgentRequestTest, ErrorStatusesAreRepliesAndRedirectsAreNotFollowed)
{
    // The redirect points at a path the peer does answer, so following it would show up twice: as
    // a status other than 302 and as a recorded request for "/game".
    ASSERT_TRUE(Control().Script("GET", "/moved", {R"({"status": 302, "location": "/game", "body": "{}"})"}));
    ASSERT_TRUE(Control().Script("GET", "/broken", {R"({"status": 503, "body": "{\"e\": 1}"})"}));
    for (const int mode : {TRANSPORT_HTTP, TRANSPORT_NAMED_PIPE})
    {
        SCOPED_TRACE(mode);
        AgentRequest moved = Stamped("GET", "/moved", mode);
        AgentResponse response;
        EXPECT_EQ(moved.Send(response), SEND_DELIVERED);
        EXPECT_EQ(response.status, 302);
        AgentRequest broken = Stamped("GET", "/broken", mode);
        AgentResponse failed;
        EXPECT_EQ(broken.Send(failed), SEND_DELIVERED);
        EXPECT_EQ(failed.status, 503);
        EXPECT_EQ(failed.body.View(), "{\"e\": 1}");
    }
    // Has to stay ahead of the 401 step, which sends a request to "/game" itself.
    EXPECT_TRUE(Control().Requests("/game").empty()) << "the redirect was followed";
    // A 401 is a reply too: without the token.
    AgentRequest unauthorised = Stamped("GET", "/game", TRANSPORT_HTTP);
    unauthorised.headers["Authorization"] = "wrong";
    AgentResponse response;
    EXPECT_EQ(unauthorised.Send(response), SEND_DELIVERED);
    EXPECT_EQ(response.status, 401);
}

TEST_F(AgentRequestTest, TransportModesFallBackAndReportTheLastTransport)
{
    RefusingPort refusing;
    // Each row says which routes work and what must come of it. A single-transport mode fails even
    // when the other route is open, the combined modes go on to their second route, and a mode
    // outside the known values sends nothing although both routes work.
    const struct
    {
        const char* name;
        int mode;
        bool httpWorks;
        bool pipeWorks;
        int result;
        const char* transport; // recorded by the peer, or "" for nothing
    } cases[] = {
        {"http", TRANSPORT_HTTP, true, false, SEND_DELIVERED, "http"},
        {"http failing", TRANSPORT_HTTP, false, true, SEND_FAILED, ""},
        {"pipe", TRANSPORT_NAMED_PIPE, false, true, SEND_DELIVERED, "pipe"},
        {"pipe failing", TRANSPORT_NAMED_PIPE, true, false, SEND_FAILED, ""},
        {"http then pipe", TRANSPORT_HTTP_THEN_PIPE, false, true, SEND_DELIVERED, "pipe"},
        {"http first", TRANSPORT_HTTP_THEN_PIPE, true, true, SEND_DELIVERED, "http"},
        {"pipe then http", TRANSPORT_PIPE_THEN_HTTP, true, false, SEND_DELIVERED, "http"},
        {"both failing", TRANSPORT_PIPE_THEN_HTTP, false, false, SEND_FAILED, ""},
        {"mode 4", 4, true, true, SEND_NOT_SENT, ""},
        {"mode -1", -1, true, true, SEND_NOT_SENT, ""},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A path of its own for each row, such as "/mode/4" for "http then pipe", keeps the
        // requests of earlier rows out of the count.
        const std::string path = "/mode/" + std::to_string(index++);
        AgentRequest request = Stamped("GET", path.c_str(), c.mode);
        if (!c.httpWorks)
        {
            // Changes the request only. Control still uses m_port, so the peer can be asked what
            // arrived.
            request.port = refusing.Port();
        }
        if (!c.pipeWorks)
        {
            // Both names have to lead nowhere, or the fallback would still reach the peer.
            request.pipeName = m_tree.Root() + "/none.pipe";
            request.fallbackPipeName = m_tree.Root() + "/none2.pipe";
        }
        AgentResponse response;
        EXPECT_EQ(request.Send(response), c.result);
        const std::vector<PeerRequest> seen = Control().Requests(path);
        if (*c.transport == '\0')
        {
            EXPECT_TRUE(seen.empty());
        }
        else
        {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].transport, c.transport);
            // No reply is scripted for these paths, so the peer answers 404, and that still counts
            // as delivered.
            EXPECT_EQ(response.status, 404);
        }
    }
}

TEST_F(AgentRequestTest, PipeTriesThePortNameThenTheFallback)
{
    AgentRequest request = Stamped("GET", "/fallback", TRANSPORT_NAMED_PIPE);
    request.pipeName = m_tree.Root() + "/none.pipe";
    AgentResponse response;
    // Calls the pipe step directly, so success is 0 here and not one of the results of Send.
    EXPECT_EQ(request.SendNamedPipe(response), 0);
    EXPECT_TRUE(request.useFallbackPipe);
    // The try at the missing socket reached nobody, so the peer has seen the request just once.
    EXPECT_EQ(Control().Requests("/fallback").size(), 1u);
    // Passing false does not switch back to the first name; the flag holds until Reset clears it.
    EXPECT_EQ(request.NextPipeName(false), request.fallbackPipeName) << "it stays flipped";
    request.Reset();
    EXPECT_FALSE(request.useFallbackPipe);
}

TEST_F(AgentRequestTest, PipeReplyLosesExactlyOneFinalZeroByte)
{
    // The raw string leaves the escape for the peer's JSON parser, which makes it a real zero
    // byte. The peer adds its own terminator, so five bytes follow the status and the client must
    // hand over four.
    ASSERT_TRUE(Control().Script("GET", "/zero", {R"({"body": "abc\u0000"})"}));
    AgentRequest request = Stamped("GET", "/zero", TRANSPORT_NAMED_PIPE);
    AgentResponse response;
    ASSERT_EQ(request.Send(response), SEND_DELIVERED);
    EXPECT_EQ(response.body.View(), std::string("abc\0", 4)) << "the peer's terminator goes, the body's own stays";
}

TEST_F(AgentRequestTest, DroppedConnectionsFailWithoutResending)
{
    // A single scripted reply serves every later request too, so all three sends of this test are
    // dropped after the peer has recorded them.
    ASSERT_TRUE(Control().Script("POST", "/drop", {R"({"drop": true})"}));
    for (const int mode : {TRANSPORT_HTTP, TRANSPORT_NAMED_PIPE})
    {
        SCOPED_TRACE(mode);
        AgentRequest request = Stamped("POST", "/drop", mode);
        request.body = "{}";
        AgentResponse response;
        EXPECT_EQ(request.Send(response), SEND_FAILED);
        EXPECT_EQ(response.body.Size(), 0u) << "nothing of a failed attempt is kept";
    }
    // Once on each (a request that reached the Agent is sent to neither of its pipe names
    // again, nor over the other transport).
    AgentRequest both = Stamped("POST", "/drop", TRANSPORT_HTTP_THEN_PIPE);
    both.body = "{}";
    AgentResponse response;
    EXPECT_EQ(both.Send(response), SEND_FAILED);
    // This is what stops the second transport: once the Agent may have acted on a request, sending
    // it again could do the work twice.
    EXPECT_TRUE(both.MayHaveReached());
    const std::vector<PeerRequest> seen = Control().Requests("/drop");
    // Two over HTTP, one from the loop and one from the combined mode. The single pipe request is
    // the loop's own, so the combined mode did not go on to the pipe.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const PeerRequest& r) { return r.transport == "http"; }), 2);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const PeerRequest& r) { return r.transport == "pipe"; }), 1);
}

TEST_F(AgentRequestTest, OnlyARequestThatNeverLeftCountsAsNeverReachingTheAgent)
{
    RefusingPort refusing;
    ASSERT_TRUE(Control().Script("POST", "/reached", {R"({"drop": true})"}));
    // SEND_FAILED alone does not say whether the Agent saw the request: a refused port and a
    // dropped connection give the same result. MayHaveReached tells them apart, and the last
    // column holds what it must say.
    const struct
    {
        const char* name;
        int mode;
        bool refusedPort;   // nothing listens at the HTTP port
        bool missingPipes;  // no socket at either pipe name
        const char* path;
        int result;
        bool mayHaveReached;
    } cases[] = {
        {"delivered over http", TRANSPORT_HTTP, false, false, "/game", SEND_DELIVERED, true},
        {"delivered over the pipe", TRANSPORT_NAMED_PIPE, false, false, "/game", SEND_DELIVERED, true},
        {"refused port", TRANSPORT_HTTP, true, false, "/game", SEND_FAILED, false},
        {"no pipe", TRANSPORT_NAMED_PIPE, false, true, "/game", SEND_FAILED, false},
        {"neither", TRANSPORT_PIPE_THEN_HTTP, true, true, "/game", SEND_FAILED, false},
        {"dropped over http", TRANSPORT_HTTP, false, false, "/reached", SEND_FAILED, true},
        {"dropped over the pipe", TRANSPORT_NAMED_PIPE, false, false, "/reached", SEND_FAILED, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A POST in each row, even to "/game", so that ChangesSomething holds throughout; the GET
        // after the loop shows the opposite.
        AgentRequest request = Stamped("POST", c.path, c.mode);
        request.body = "{}";
        if (c.refusedPort)
        {
            request.port = refusing.Port();
        }
        if (c.missingPipes)
        {
            request.pipeName = m_tree.Root() + "/none.pipe";
            request.fallbackPipeName = m_tree.Root() + "/none2.pipe";
        }
        AgentResponse response;
        EXPECT_EQ(request.Send(response), c.result);
        EXPECT_EQ(request.MayHaveReached(), c.mayHaveReached);
        // Nothing stopped this program during the exchange, so no time may be put down to a
        // stand-still, whether the request was delivered or not.
        EXPECT_EQ(request.StoodStillMs(), 0u);
        EXPECT_TRUE(request.ChangesSomething());
    }
    AgentRequest get = Stamped("GET", "/game", TRANSPORT_HTTP);
    EXPECT_FALSE(get.ChangesSomething());
}

// A reply the Agent takes its time over, but well within the exchange's bound, is waited
// for over either transport: the no-progress limit counts only once a reply has begun.
TEST_F(AgentRequestTest, AReplyLaterThanTheNoProgressLimitIsTakenWithinTheExchangesBound)
{
    // As late as an Agent busy with other work was seen to answer.
    const unsigned late = 17000;
    // The delay is spliced in as a number, so the peer holds its reply for 17 seconds.
    ASSERT_TRUE(Control().Script("POST", "/late", {R"({"status": 201, "body": "{\"late\": true}", "delayMs": )" +
                                                   std::to_string(late) + "}"}));
    // Builds the request and the response on the calling thread and writes to that thread's own
    // variables, so the two senders share nothing that changes.
    const auto send = [this](int mode, int& result, std::string& body) {
        AgentRequest request = Stamped("POST", "/late", mode);
        request.body = "{}";
        // Leaves 13 seconds of room above the 17 second delay, so the total bound cannot be what
        // ends the exchange.
        request.totalTimeoutMs = 30000;
        AgentResponse response;
        result = request.Send(response);
        body = std::string(response.body.View());
    };
    int httpResult = 0;
    int pipeResult = 0;
    std::string httpBody;
    std::string pipeBody;
    // Side by side the two waits take about 17 seconds; one after the other they would take 34.
    // The results are read only after both joins.
    std::thread http([&] { send(TRANSPORT_HTTP, httpResult, httpBody); });
    std::thread pipe([&] { send(TRANSPORT_NAMED_PIPE, pipeResult, pipeBody); });
    http.join();
    pipe.join();
    EXPECT_EQ(httpResult, SEND_DELIVERED);
    EXPECT_EQ(httpBody, "{\"late\": true}");
    EXPECT_EQ(pipeResult, SEND_DELIVERED);
    EXPECT_EQ(pipeBody, "{\"late\": true}");
    EXPECT_EQ(Control().Requests("/late").size(), 2u) << "each sent once";
}

// A reply whose status line comes late and alone, its body a moment later: the wait before
// the reply is not the reply standing still.
TEST_F(AgentRequestTest, AReplyThatBeganLateIsTimedFromItsStart)
{
    TestSupport::LoopbackSocket socket;
    ASSERT_GT(socket.Port(), 0);
    const int listener = socket.Fd();
    std::thread server([listener] {
        pollfd entry{listener, POLLIN, 0};
        // If the client never connects, the thread gives up here and the join at the end still
        // returns.
        if (poll(&entry, 1, 20000) != 1)
        {
            return;
        }
        const int client = accept(listener, nullptr, nullptr);
        // What was sent does not matter, only that the request has arrived before the silence
        // begins.
        char buffer[4096];
        (void)recv(client, buffer, sizeof buffer, 0);
        // One second more than the no-progress limit. A limit counted from the request would be
        // over by now; counted from the status line, it sees just the 1.5 second pause further
        // down.
        std::this_thread::sleep_for(std::chrono::milliseconds(kReplyNoProgressMs + 1000));
        // The Content-Length announces two bytes still to come, so the client cannot take the head
        // alone for the whole reply.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n";
        (void)send(client, head.data(), head.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        (void)send(client, "{}", 2, MSG_NOSIGNAL);
        close(client);
    });
    AgentRequest request = Stamped("GET", "/late/head", TRANSPORT_HTTP);
    request.port = static_cast<Halvorne::u16>(socket.Port());
    request.totalTimeoutMs = 30000;
    AgentResponse response;
    // This and the checks below are EXPECT, not ASSERT: returning before the join would destroy a
    // running std::thread, which ends the program.
    EXPECT_EQ(request.Send(response), SEND_DELIVERED);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.View(), "{}");
    server.join();
}

// The program that sends is stopped (SIGSTOP) for longer than the exchange's whole bound
// while the Agent's reply arrives, then goes on: it reads the reply that waits for it
// instead of blaming the Agent for the time it stood still itself.
TEST_F(AgentRequestTest, AReplyThatCameWhileTheSenderStoodStillIsRead)
{
    // The times depend on each other: sent at 0 ms, stopped at about 200, answered at 500, and
    // continued at about 12200, well past the bound of 8000. The reply must come after the stop,
    // or the child would read it before it ever stood still.
    ASSERT_TRUE(Control().Script("GET", "/paused", {R"({"status": 200, "body": "{\"came\": 1}", "delayMs": 500})"}));
    struct Child
    {
        int mode;
        pid_t pid = -1;
    } children[] = {{TRANSPORT_HTTP}, {TRANSPORT_NAMED_PIPE}};
    for (Child& child : children)
    {
        // Made before the fork, so that the child has only to send and compare.
        AgentRequest request = Stamped("GET", "/paused", child.mode);
        request.totalTimeoutMs = 8000;
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0)
        {
            AgentResponse response;
            const bool read = request.Send(response) == SEND_DELIVERED && response.body.View() == "{\"came\": 1}";
            // Leaves at once, without returning into the test and without running destructors: the
            // child's copy of the fixture would otherwise stop the peer that its sibling and the
            // parent still use. The exit code carries the verdict to the parent.
            _exit(read ? 0 : 1);
        }
    }
    // Time enough for both children to send their request, yet short of the 500 ms after which the
    // peer replies.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const Child& child : children)
    {
        ASSERT_EQ(kill(child.pid, SIGSTOP), 0);
    }
    // Longer than the whole bound: a clock that counts the stand-still gives the reply up.
    std::this_thread::sleep_for(std::chrono::milliseconds(12000));
    for (const Child& child : children)
    {
        ASSERT_EQ(kill(child.pid, SIGCONT), 0);
    }
    for (const Child& child : children)
    {
        SCOPED_TRACE(child.mode);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        // A child that was killed by a signal has no exit code of its own, so both parts are
        // needed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
}

TEST_F(AgentRequestTest, APipeReplyThatTricklesEndsAtTheRequestsCap)
{
    // A byte every 20 ms keeps every read within its limit; the request's cap ends it.
    const std::string path = m_tree.Root() + "/trickle.pipe";
    // Declared ahead of the pipe and so destroyed after it: the pipe's destructor joins a thread
    // that still reads this flag.
    std::atomic<bool> done{false};
    RawPipe pipe(path, [&](int fd) {
        (void)ReadFrame(fd);
        // 4 bytes of length, 4 of status and 1000 blanks are 1008 bytes, which take over 20
        // seconds at this pace. The cap of 300 ms strikes after about 15 of them, before even the
        // first few blanks are through.
        const std::string reply = Frame(std::string(4, '\0') + std::string(1000, ' '));
        for (std::size_t i = 0; i < reply.size() && !done; ++i)
        {
            // Fails once the client has given up and closed its end, which ends the script early.
            if (send(fd, reply.data() + i, 1, MSG_NOSIGNAL) != 1)
            {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    AgentRequest request = Stamped("GET", "/agent", TRANSPORT_NAMED_PIPE);
    request.pipeName = path;
    // The fallback names the same socket, so the real peer cannot answer in its place.
    request.fallbackPipeName = path;
    request.totalTimeoutMs = 300;
    AgentResponse response;
    EXPECT_EQ(request.Send(response), SEND_FAILED);
    // Set before the pipe is destroyed, so that its join does not have to wait for the rest of the
    // bytes.
    done = true;
    EXPECT_EQ(response.body.Size(), 0u);
}

TEST_F(AgentRequestTest, QuitEndsAPipeExchangeInEachStepWithoutAnotherTry)
{
    using Clock = std::chrono::steady_clock;
    // Far longer than the 400 ms until the quit plus the 500 ms allowed after it, so the reply
    // cannot be what ends the wait.
    ASSERT_TRUE(Control().Script("GET", "/held", {R"({"body": "{}", "delayMs": 8000})"}));
    enum Step
    {
        STEP_CONNECT,
        STEP_WRITE,
        STEP_READ,
    };
    const struct
    {
        const char* name;
        Step step;
    } cases[] = {
        {"connecting to a full queue", STEP_CONNECT},
        {"writing to a peer that does not read", STEP_WRITE},
        {"waiting for a held reply", STEP_READ}, // last: the peer holds its reply on
    };
    const std::string own = m_tree.Root() + "/own.pipe";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case before leaves its socket file behind, and bind fails on a path that exists.
        unlink(own.c_str());
        // Outlives the pipe below, whose thread reads it until the destructor has joined.
        std::atomic<bool> released{false};
        // Optional, so that a case starts only the server it needs; it is gone again at the end of
        // its turn of the loop.
        std::optional<FullPipe> full;
        std::optional<RawPipe> deaf;
        // Pipe first and HTTP after it: an aborted pipe must try neither the other name nor HTTP.
        AgentRequest request = Stamped("GET", "/held", TRANSPORT_PIPE_THEN_HTTP);
        if (c.step == STEP_CONNECT)
        {
            full.emplace(own);
            // Only the first name changes. The fallback and the HTTP port still lead to the real
            // peer, which would record any further try.
            request.pipeName = own;
        }
        else if (c.step == STEP_WRITE)
        {
            // Never reads, so the client's write fills the socket buffers and then stands. The
            // deadline of 15 seconds frees the thread even if the flag is never set.
            deaf.emplace(own, [&released](int) {
                const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
                while (!released && Clock::now() < until)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            request.pipeName = own;
            request.body.assign(8u << 20, 'x'); // far past what the socket buffers hold
        }
        std::atomic<bool> quit{false};
        // The request holds just the address and watches the flag while it sends, so the flag has
        // to live until Send returns.
        request.abort = &quit;
        Clock::time_point setAt{};
        std::thread quitter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            // Taken before the flag is set: the other way round, Send could return first and seem
            // to have ended before the quit. The plain variable is read only after the join, which
            // makes the write visible.
            setAt = Clock::now();
            quit.store(true, std::memory_order_release);
        });
        AgentResponse response;
        const int result = request.Send(response);
        const Clock::time_point endedAt = Clock::now();
        quitter.join();
        // Set ahead of the ASSERTs, since an early return also destroys the pipe and would wait
        // for its script.
        released = true;
        EXPECT_EQ(result, SEND_FAILED);
        EXPECT_EQ(response.body.Size(), 0u);
        // Guards the test itself: an exchange that failed early for another reason would otherwise
        // pass as a quick abort.
        ASSERT_GT(endedAt, setAt) << "the exchange ended before the quit: the step was never reached";
        EXPECT_LT(endedAt - setAt, std::chrono::milliseconds(500));
        const std::vector<PeerRequest> seen = Control().Requests("/held");
        // Only the reading case is aimed at the real peer. In the other two it sees a request only
        // if the client went on to the fallback name or to HTTP.
        ASSERT_EQ(seen.size(), c.step == STEP_READ ? 1u : 0u) << "tried again after the quit";
        if (!seen.empty())
        {
            EXPECT_EQ(seen[0].transport, "pipe");
        }
    }
}

TEST_F(AgentRequestTest, UnsetQuitFlagStillWaitsForAHeldPipeReply)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(Control().Script("GET", "/late", {R"({"status": 202, "body": "{\"late\": 1}", "delayMs": 700})"}));
    AgentRequest request = Stamped("GET", "/late", TRANSPORT_NAMED_PIPE);
    std::atomic<bool> quit{false};
    // Having a flag to watch must not shorten the wait; only its being set may do that.
    request.abort = &quit;
    AgentResponse response;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(request.Send(response), SEND_DELIVERED);
    // The bound lies 50 ms under the scripted delay to leave room for timer differences.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(650)) << "the reply was not held";
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.body.View(), "{\"late\": 1}");
    EXPECT_EQ(Control().Requests("/late").size(), 1u);
}

TEST_F(AgentRequestTest, RequestsOutsideTheRulesAreNotSent)
{
    // Each row spoils one thing in a request that would otherwise be good, so a refusal can only
    // come from that change. In the pipe message a line feed ends a header and a zero byte ends a
    // section, so either of them inside a value would shift everything after it.
    const struct
    {
        const char* name;
        std::function<void(AgentRequest&)> change;
    } cases[] = {
        {"foreign host", [](AgentRequest& r) { r.host = "example.com"; }},
        {"no leading slash", [](AgentRequest& r) { r.path = "agent"; }},
        {"two slashes", [](AgentRequest& r) { r.path = "//evil/agent"; }},
        {"at sign", [](AgentRequest& r) { r.path = "/user@agent"; }},
        {"blank", [](AgentRequest& r) { r.path = "/a b"; }},
        {"line break in a header", [](AgentRequest& r) { r.headers["Authorization"] = "x\r\nEvil: 1"; }},
        {"bad header name", [](AgentRequest& r) { r.headers["A B"] = "x"; }},
        {"byte 0 in a header", [](AgentRequest& r) { r.headers["pid"] = std::string("1\0", 2); }},
        {"bad method", [](AgentRequest& r) { r.method = "GET /x"; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rules hold before a transport is chosen, so both modes must refuse: 9 rows make 18
        // sends.
        for (const int mode : {TRANSPORT_HTTP, TRANSPORT_NAMED_PIPE})
        {
            AgentRequest request = Stamped("GET", "/refused", mode);
            c.change(request);
            AgentResponse response;
            EXPECT_EQ(request.Send(response), SEND_NOT_SENT);
        }
    }
    // Counts requests on any path, because a changed path or method could have arrived as
    // something other than "/refused".
    EXPECT_EQ(Control().Requests().size(), 0u);
}

TEST(AgentRequestUrl, MadeOnceFromHostPortAndPathOrThePathAlone)
{
    AgentRequest request;
    request.path = "/agent";
    // This answer is not kept: once the host is set, the next call gives the full URL.
    EXPECT_EQ(request.GetUrl(), "/agent") << "without host the path is the URL";
    request.host = "127.0.0.1";
    request.port = 1120;
    EXPECT_EQ(request.GetUrl(), "http://127.0.0.1:1120/agent");
    request.path = "/game";
    EXPECT_EQ(request.GetUrl(), "http://127.0.0.1:1120/agent") << "kept until the next reset";
    // Besides dropping the stored URL, this puts host, port and mode back to their starting
    // values, so a request that is used again must be stamped anew.
    request.Reset();
    EXPECT_FALSE(request.host.has_value());
    EXPECT_EQ(request.port, 0);
    EXPECT_EQ(request.transportMode, TRANSPORT_HTTP);
}

TEST(AgentRequestPipe, MessageLayoutByteByByte)
{
    AgentRequest request;
    request.method = "POST";
    request.path = "/x";
    request.headers["pid"] = "7";
    request.headers["Authorization"] = "tok";
    request.body = std::string("b\0c", 3);
    // Method and path each end in a zero byte, each header is "name:value" with a line feed, a
    // zero closes the headers and another follows the body: 5 + 3 + 18 + 6 + 1 + 3 + 1 = 37.
    // "Authorization" was added second but goes out first.
    EXPECT_EQ(request.SerializePipeMessage(), std::string("POST\0/x\0Authorization:tok\npid:7\n\0b\0c\0", 37));
    request.headers.clear();
    request.body.clear();
    // Without headers and body their closing zeros remain: 5 + 3 + 1 + 1 = 10.
    EXPECT_EQ(request.SerializePipeMessage(), std::string("POST\0/x\0\0\0", 10));
}

TEST(AgentRequestPipe, RepliesOfOurOwnPeerByteByByteShortEmptyAndSilent)
{
    // No bundle is installed and no peer started; the tree only lends its temporary folder.
    AgentTest::AgentTree tree(false);
    const std::string path = tree.Root() + "/p.pipe";
    // A payload is a four-byte status, low byte first, then the body and one zero that is taken
    // off: C8 00 00 00 is 200. Four bytes of FF are -1, and a status alone is already a reply.
    // Fewer than four bytes are none, so status and body stay as they began.
    const struct
    {
        const char* name;
        std::string reply; // sent byte by byte after the request
        bool silent;
        int result;
        int status;
        std::string body;
    } cases[] = {
        {"whole", Frame(std::string("\xC8\0\0\0{}\0", 7)), false, 0, 200, "{}"},
        {"negative status", Frame(std::string("\xFF\xFF\xFF\xFF", 4)), false, 0, -1, ""},
        {"short", Frame(std::string("\x01\x02", 2)), false, -1, 0, ""},
        {"empty", Frame(""), false, -1, 0, ""},
        {"silent", "", true, -1, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        // This flag and the received text stand outside the inner block, since the server thread
        // uses both until the block's end joins it.
        std::atomic<bool> done{false};
        std::string received;
        {
            RawPipe server(path, [&](int fd) {
                received = ReadFrame(fd);
                SendByteByByte(fd, c.reply);
                // Keeps the connection open without a word. If the script returned, the close
                // would end the client's wait and the silence would go untested.
                while (c.silent && !done)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            AgentResponse response;
            // The message goes in without a length; the dispatcher puts the frame around it, as
            // ReadFrame on the other side shows.
            Transport::ClientDispatcher dispatcher(std::string("GET\0/agent\0\0\0", 13), path, response, 300);
            // The conditional takes the whole "and" as its test: 0 needs both a run that returned
            // 0 and a reply that was taken.
            EXPECT_EQ(Halvorne::NamedPipe::RunClient(&dispatcher) == 0 && dispatcher.Replied() ? 0 : -1, c.result);
            // Lets the silent script finish before the server's destructor joins it.
            done = true;
            EXPECT_EQ(response.status, c.status);
            EXPECT_EQ(response.body.View(), c.body);
        }
        // Safe to read only here, after the join at the end of the block.
        EXPECT_EQ(received, std::string("GET\0/agent\0\0\0", 13)) << "the message as queued";
    }
}

TEST(ByteBufferRecord, ResizeKeepsTheSharedBytesAndZeroFrees)
{
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Append("abcdef", 6));
    ASSERT_TRUE(buffer.Resize(3));
    EXPECT_EQ(buffer.View(), "abc");
    ASSERT_TRUE(buffer.Resize(5));
    EXPECT_EQ(buffer.Size(), 5u);
    // Only the first three bytes are compared; what the two added ones hold is left open.
    EXPECT_EQ(buffer.View().substr(0, 3), "abc");
    ASSERT_TRUE(buffer.Resize(0));
    // After a resize to 0 the buffer gives a null pointer, and appending nothing to it still
    // succeeds.
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_TRUE(buffer.Append("", 0));
    EXPECT_EQ(buffer.Size(), 0u);
}
