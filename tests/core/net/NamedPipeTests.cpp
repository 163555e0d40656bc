/*
 * Runs RunClient, CreateListeningSocket and ServerThreadMain over real Unix sockets in temporary
 * directories. The client tests put RunClient opposite a scripted peer on its own thread, which
 * reads and writes frames of a four-byte length word and a payload. The server tests mostly run
 * the server loop on a thread and talk to it through raw sockets or RunClient. The dispatchers
 * record chunks, replies and errors, and the tests compare these with what the peer did. Where a
 * script reports through a variable, the test leaves the server's scope first, because the
 * destructor joins the thread that writes it.
 */
#include "core/net/NamedPipe.h"

#include "tests/core/net/NamedPipeTestPeers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

using namespace Halvorne;
using namespace Halvorne::NamedPipe;
using namespace PipeTest;

namespace
{
// A one-connection server of our own: listens at once (so a client never races it),
// accepts one connection on its thread and runs the script on it.
class RawServer
{
public:
    // Bind and listen are done before the thread starts, so a client may connect as soon as the
    // constructor returns and waits in the backlog until Serve accepts it. The checks are EXPECT
    // because a fatal assertion returns from its function, which a constructor does not allow.
    RawServer(const std::string& path, std::function<void(int fd)> script) : m_script(std::move(script))
    {
        m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = UnixAddress(path);
        EXPECT_EQ(0, bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, listen(m_listenFd, 4));
        m_thread = std::thread([this] { Serve(); });
    }
    // Joins before closing, since Serve still polls the listening socket. The join also waits for
    // a running script, so a script that loops on a flag needs that flag set before the object
    // goes away.
    ~RawServer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listenFd);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // Turns true when a connection is taken, before the script runs on it.
    bool Accepted() const { return m_accepted; }

private:
    void Serve()
    {
        // A client that connected before the object went away is still served.
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline)
        {
            // The flag is read before the poll, not after it. Once it is seen set, one more poll
            // with no wait still picks up a client already in the backlog; read afterwards, a
            // client that connected between the poll and the read would be dropped.
            const bool stopping = m_stop;
            pollfd entry{m_listenFd, POLLIN, 0};
            // The wait of 10 ms bounds how long the destructor is held up when no client comes.
            if (poll(&entry, 1, stopping ? 0 : 10) == 1)
            {
                const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                // Limits the script's blocking reads and writes to kPatience, so a client that
                // stalls fails the test instead of hanging the join.
                SetPatience(fd);
                m_accepted = true;
                m_script(fd);
                close(fd);
                return;
            }
            if (stopping)
            {
                return;
            }
        }
    }

    std::function<void(int)> m_script;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_accepted{false};
    std::thread m_thread;
};

// Each test gets a fixture of its own and with it a fresh directory, so the fixed pipe name does
// not clash between tests.
class NamedPipeClient : public ::testing::Test
{
protected:
    std::string PipePath() const { return m_dir / "test.pipe"; }

    // The last chunk alone has last set; the chunks fit the limit and make up the reply.
    static void ExpectChunked(const RecordingClient& client, const std::string& reply)
    {
        std::string joined;
        for (size_t i = 0; i < client.chunks.size(); ++i)
        {
            EXPECT_LE(client.chunks[i].data.size(), kChunkSize);
            EXPECT_FALSE(client.chunks[i].data.empty());
            // For three chunks the expected flags are false, false, true. This suits a client with
            // a single reply; with two replies the first one's final chunk would have last set in
            // the middle of the list.
            EXPECT_EQ(i + 1 == client.chunks.size(), client.chunks[i].last) << "chunk " << i;
            joined += client.chunks[i].data;
        }
        EXPECT_EQ(reply, joined);
    }

    TestSupport::TempDir m_dir;
};

TEST_F(NamedPipeClient, ReplySentByteByByteIsAssembled)
{
    RawServer server(PipePath(), [](int fd) {
        // Scripts run on the server's thread while the test thread is inside RunClient, so the two
        // sides check each other as the exchange goes on.
        EXPECT_EQ(std::optional<std::string>("hello"), ReadFrame(fd));
        // The frame is 4 + 6 = 10 bytes in ten sends, so both the length word and the payload
        // reach the client in pieces.
        EXPECT_TRUE(SendByteByByte(fd, Frame("world!")));
        EXPECT_TRUE(SeesEndOfStream(fd));
    });
    RecordingClient client(PipePath(), {"hello"});
    EXPECT_EQ(0, RunClient(&client));
    EXPECT_EQ(std::vector<std::string>{"world!"}, client.replies);
    ExpectChunked(client, "world!");
    EXPECT_TRUE(client.errors.empty());
}

TEST_F(NamedPipeClient, ExchangesInTurnAndFramesEveryRequestWhole)
{
    // The second request has a zero byte inside, so its length is given explicitly; the third is
    // empty and still goes out as a frame with length 0; the last is 3 << 20 = 3145728 bytes, far
    // more than one write is likely to take.
    const std::vector<std::string> requests = {"one", std::string("a\0b", 3), "", Pattern(3 << 20)};
    RawServer server(PipePath(), [&](int fd) {
        for (const std::string& expected : requests)
        {
            // Reading late lets the client's socket fill up, so its writes come up short.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto request = ReadFrame(fd);
            // A fatal assertion leaves just the script; Serve then closes the connection, which
            // ends RunClient too.
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(expected.size(), request->size());
            // Compared as a bool, so that a mismatch does not print megabytes of pattern.
            EXPECT_TRUE(*request == expected);
            EXPECT_TRUE(SendBytes(fd, Frame("re:" + std::to_string(request->size()))));
        }
        EXPECT_TRUE(SeesEndOfStream(fd));
    });
    RecordingClient client(PipePath(), requests);
    EXPECT_EQ(0, RunClient(&client));
    EXPECT_EQ((std::vector<std::string>{"re:3", "re:3", "re:0", "re:3145728"}), client.replies);
    // IsActive is asked once before each of the four requests and once more after the last reply,
    // when it answers false and ends the run.
    EXPECT_EQ(5, client.activeQuestions);
    EXPECT_TRUE(client.errors.empty());
}

TEST_F(NamedPipeClient, TimeOutEndsARunWhosePeerFallsSilent)
{
    // Silent before the length word, and silent after part of the payload.
    const struct
    {
        const char* name;
        // The second case is a length word of 8, low byte first, followed by four of the eight
        // payload bytes. The explicit count keeps the zero bytes, at which a plain literal would
        // end. The empty string of the first case sends nothing.
        std::string sentBeforeSilence;
    } cases[] = {{"no reply", ""}, {"half a reply", std::string("\x08\0\0\0half", 8)}};
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / ("silent" + std::to_string(index++) + ".pipe");
        // Declared before the server, so it outlives the thread that reads it.
        std::atomic<bool> done{false};
        RawServer server(path, [&](int fd) {
            EXPECT_EQ(std::optional<std::string>("ping"), ReadFrame(fd));
            EXPECT_TRUE(SendBytes(fd, c.sentBeforeSilence));
            while (!done)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        RecordingClient client(path, {"ping"});
        client.timeoutMs = 200;
        const auto start = Clock::now();
        EXPECT_EQ(-1, RunClient(&client));
        const auto took = Clock::now() - start;
        // Set before the assertions below: a failing ASSERT returns from the test, and the
        // server's destructor would then wait for a script that still loops.
        done = true;
        // The lower bound shows that the client did wait for its 200 ms, with some room for timer
        // inaccuracy; the upper one is wide enough for a loaded machine.
        EXPECT_GE(took, std::chrono::milliseconds(150));
        EXPECT_LT(took, std::chrono::seconds(5));
        // A reply is recorded only with its last chunk, so the four bytes that did arrive do not
        // count as one.
        EXPECT_TRUE(client.replies.empty());
        ASSERT_EQ(1u, client.errors.size());
        EXPECT_EQ(kErrorDisconnected, client.errors[0].format);
        // A time-out is reported as EAGAIN, which tells it from a peer that closed, where the
        // number is 0.
        EXPECT_EQ(EAGAIN, client.errors[0].error);
    }
}

TEST_F(NamedPipeClient, TheWholeRunsLimitEndsAPeerThatTricklesWithinEveryStep)
{
    // One byte of the reply at a time, each well within the step's limit: only the limit
    // of the whole run ends it.
    std::atomic<bool> done{false};
    RawServer server(PipePath(), [&](int fd) {
        EXPECT_EQ(std::optional<std::string>("ping"), ReadFrame(fd));
        // The frame is 1004 bytes at 20 ms each, about 20 seconds in all. The pauses stay far
        // below the step limit of 2000 ms, while the run's limit of 300 ms passes after some
        // fifteen bytes.
        const std::string frame = Frame(std::string(1000, 'x'));
        for (std::size_t i = 0; i < frame.size() && !done; ++i)
        {
            // Fails once the client has given up and closed its end, which ends the script early.
            if (send(fd, frame.data() + i, 1, MSG_NOSIGNAL) != 1)
            {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    RecordingClient client(PipePath(), {"ping"});
    client.timeoutMs = 2000;
    client.totalTimeoutMs = 300;
    EXPECT_EQ(-1, RunClient(&client));
    done = true;
    EXPECT_TRUE(client.replies.empty());
    ASSERT_EQ(1u, client.errors.size());
    EXPECT_EQ(kErrorDisconnected, client.errors[0].format);
    EXPECT_EQ(EAGAIN, client.errors[0].error);
}

TEST_F(NamedPipeClient, APeerTheDispatcherRefusesGetsNothing)
{
    std::atomic<bool> sawBytes{false};
    RecordingClient client(PipePath(), {"secret"});
    client.timeoutMs = 2000;
    client.acceptsPeer = false;
    {
        // The inner scope joins the script before sawBytes is read. ReadFrame there comes back
        // empty when RunClient closes the connection without having written.
        RawServer server(PipePath(), [&](int fd) { sawBytes = ReadFrame(fd).has_value(); });
        EXPECT_EQ(-1, RunClient(&client));
    }
    EXPECT_FALSE(sawBytes);
    // The listener belongs to this same process, so the user asked about is the test's own.
    EXPECT_EQ(client.peers, std::vector<uid_t>{::geteuid()}) << "the socket's user is asked about";
    ASSERT_EQ(1u, client.errors.size());
    EXPECT_EQ(kErrorPeerRefused, client.errors[0].format);
    // For a refused peer the number in the log is the user's id, not an errno value.
    EXPECT_EQ(static_cast<int>(::geteuid()), client.errors[0].error);
    EXPECT_EQ(client.Sent(), 0u);
}

TEST_F(NamedPipeClient, TimeOutEndsAConnectToAServerThatNeverAccepts)
{
    // A listener whose backlog is full: further connects wait for room.
    FdGuard listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = UnixAddress(PipePath());
    ASSERT_EQ(0, bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
    // Even with a backlog of 0 the kernel queues a connection before it calls the queue full, so
    // the loop below fills it by trying.
    ASSERT_EQ(0, listen(listener.Get(), 0));
    std::vector<std::unique_ptr<FdGuard>> waiting;
    for (int i = 0; i < 8; ++i)
    {
        // Non-blocking, so that the connect which finds the queue full fails at once instead of
        // blocking the test. The vector keeps the sockets open until the test ends.
        auto fd = std::make_unique<FdGuard>(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const bool queued = connect(fd->Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        waiting.push_back(std::move(fd));
        if (!queued)
        {
            break; // the backlog is full
        }
    }
    RecordingClient client(PipePath(), {"ping"});
    client.timeoutMs = 200;
    const auto start = Clock::now();
    EXPECT_EQ(-1, RunClient(&client));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(1u, client.errors.size());
    EXPECT_EQ(kErrorConnect, client.errors[0].format);
    // Running out of time while connecting gives EAGAIN as well; the format tells it from a
    // time-out during the exchange.
    EXPECT_EQ(EAGAIN, client.errors[0].error);
}

TEST_F(NamedPipeClient, AbortFlagEndsARunThatHasNoTimeOut)
{
    // Set before the run: nothing is sent. Set while the peer is silent: the read ends,
    // though without a flag it would wait for ever.
    const struct
    {
        const char* name;
        bool setBefore;
        const char* format;
        // Expected count of messages taken from the dispatcher: none when the flag stops the
        // connect, one when it stops the wait for the reply.
        size_t sent;
    } cases[] = {{"set before", true, kErrorConnect, 0}, {"set during the read", false, kErrorDisconnected, 1}};
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / ("aborted" + std::to_string(index++) + ".pipe");
        std::atomic<bool> done{false};
        RawServer server(path, [&](int fd) {
            // The script does not even read: the short request fits the socket's buffer, so the
            // client's write succeeds and the client goes on to wait for a reply.
            while (!done)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            (void)fd;
        });
        RecordingClient client(path, {"ping"});
        // Zero sets no time limit, so the flag is what has to end the run.
        client.timeoutMs = 0;
        std::atomic<bool> abort{c.setBefore};
        Clock::time_point setAt = Clock::now();
        std::thread setter([&] {
            if (!c.setBefore)
            {
                // Gives the client time to connect, send its request and settle in the read before
                // the flag is set.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                setAt = Clock::now();
                abort = true;
            }
        });
        const int result = RunClient(&client, &abort);
        const auto endedAt = Clock::now();
        // The join comes before setAt is used below, because the setter thread writes it without a
        // lock.
        setter.join();
        done = true;
        EXPECT_EQ(-1, result);
        // Measured from the moment the flag was set, not from the start: set at 300 ms, the run
        // has to be over by 800 ms.
        EXPECT_LT(endedAt - setAt, std::chrono::milliseconds(500));
        EXPECT_EQ(OneError(c.format, path, ECANCELED), client.errors);
        EXPECT_EQ(c.sent, client.Sent());
        EXPECT_TRUE(client.replies.empty());
    }
}

TEST_F(NamedPipeClient, TimeOutLeavesAPromptExchangeAlone)
{
    RawServer server(PipePath(), [](int fd) {
        EXPECT_EQ(std::optional<std::string>("hello"), ReadFrame(fd));
        EXPECT_TRUE(SendBytes(fd, Frame("world")));
        EXPECT_TRUE(SeesEndOfStream(fd));
    });
    RecordingClient client(PipePath(), {"hello"});
    // A limit far above what the exchange needs must change nothing: the run succeeds and the
    // reply is whole.
    client.timeoutMs = 5000;
    EXPECT_EQ(0, RunClient(&client));
    EXPECT_EQ(std::vector<std::string>{"world"}, client.replies);
}

TEST_F(NamedPipeClient, LargeReplyArrivesInChunksOfTheLimit)
{
    const std::string reply = Pattern(40000);
    struct Case
    {
        const char* name;
        size_t piece; // bytes per send of the server, 0 = all at once
    };
    for (const Case& c : {Case{"at once", 0}, Case{"in pieces", 5000}})
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "big.pipe";
        RawServer server(path, [&](int fd) {
            ASSERT_TRUE(ReadFrame(fd).has_value());
            const std::string frame = Frame(reply);
            if (c.piece == 0)
            {
                EXPECT_TRUE(SendBytes(fd, frame));
            }
            // In pieces of 5000 the frame of 40004 bytes takes nine sends, the last one of 4
            // bytes. The test of c.piece keeps the loop from running for ever with a step of 0.
            for (size_t at = 0; c.piece != 0 && at < frame.size(); at += c.piece)
            {
                EXPECT_TRUE(SendBytes(fd, frame.substr(at, c.piece)));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            EXPECT_TRUE(SeesEndOfStream(fd));
        });
        RecordingClient client(path, {"give"});
        EXPECT_EQ(0, RunClient(&client));
        ExpectChunked(client, reply);
        // With the whole frame sent at once, at least three chunks show that the reply was split
        // by the limit. In pieces the split also depends on timing, so the count is not checked
        // there.
        if (c.piece == 0)
        {
            EXPECT_GE(client.chunks.size(), 3u);
        }
        EXPECT_TRUE(client.errors.empty());
    }
}

TEST_F(NamedPipeClient, InactiveAtOnceWritesNothing)
{
    // The start value tells the outcomes apart: 99 means that no script ran, 98 that a read failed
    // or timed out, and 0 that the client connected and closed without sending a byte.
    std::atomic<size_t> received{99};
    RecordingClient client(PipePath(), {});
    {
        RawServer server(PipePath(), [&](int fd) {
            char buffer[16];
            size_t total = 0;
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            {
                total += static_cast<size_t>(n);
            }
            received = n == 0 ? total : 98;
        });
        EXPECT_EQ(0, RunClient(&client));
    }
    EXPECT_EQ(0u, received.load());
    // The first answer is false already, so there is no second question.
    EXPECT_EQ(1, client.activeQuestions);
    EXPECT_TRUE(client.errors.empty());
}

TEST_F(NamedPipeClient, NothingListeningIsAConnectError)
{
    // A socket file that nobody listens on refuses; a missing one is not there at all.
    const std::string stale = m_dir / "stale.pipe";
    {
        // Binding creates the socket file and closing the descriptor does not remove it, which
        // leaves a path without a listener.
        FdGuard fd(socket(AF_UNIX, SOCK_STREAM, 0));
        const sockaddr_un address = UnixAddress(stale);
        ASSERT_EQ(0, bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
    }
    struct Case
    {
        std::string path;
        int error;
    };
    // The client has to pass on the errno of the failed connect, so the two cases differ in the
    // log by number alone.
    for (const Case& c : {Case{m_dir / "missing.pipe", ENOENT}, Case{stale, ECONNREFUSED}})
    {
        SCOPED_TRACE(c.path);
        RecordingClient client(c.path, {"hello"});
        EXPECT_EQ(-1, RunClient(&client));
        EXPECT_EQ(OneError(kErrorConnect, c.path, c.error), client.errors);
        EXPECT_TRUE(client.chunks.empty());
        EXPECT_EQ(0u, client.Sent());
    }
}

TEST_F(NamedPipeClient, PeerEndingTheExchangeEndsTheRun)
{
    struct Case
    {
        const char* name;
        std::function<void(int)> script;
        std::string received; // bytes of the reply handed over before the end
    };
    // The scripts read the whole request before they return. The close that follows is then an
    // ordinary end of stream and not a reset, and the expected error number is 0.
    const std::vector<Case> cases = {
        {"closes after reading", [](int fd) { EXPECT_TRUE(ReadFrame(fd).has_value()); }, ""},
        {"closes within the length word",
         [](int fd) {
             EXPECT_TRUE(ReadFrame(fd).has_value());
             // Three of the four bytes of the length word, so the client cannot know the length
             // yet.
             EXPECT_TRUE(SendByteByByte(fd, LengthWord(10).substr(0, 3)));
         },
         ""},
        {"short reply, then closes",
         [](int fd) {
             EXPECT_TRUE(ReadFrame(fd).has_value());
             // Announces ten bytes and sends three. The client hands over "abc" as it arrives,
             // without last set, since seven bytes are still due.
             EXPECT_TRUE(SendBytes(fd, LengthWord(10) + "abc"));
         },
         "abc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "end.pipe";
        // The second message is there to show that nothing more is sent after the failure: Sent
        // must stay at 1.
        RecordingClient client(path, {"first", "second"});
        {
            RawServer server(path, c.script);
            EXPECT_EQ(-1, RunClient(&client));
        }
        EXPECT_EQ(OneError(kErrorDisconnected, path, 0), client.errors);
        std::string received;
        for (const Chunk& chunk : client.chunks)
        {
            EXPECT_FALSE(chunk.last);
            received += chunk.data;
        }
        EXPECT_EQ(c.received, received);
        EXPECT_EQ(1u, client.Sent());
    }
}

TEST_F(NamedPipeClient, EmptyReplyEndsTheRunWithoutSendingAgain)
{
    std::atomic<bool> sawOnlyEnd{false};
    {
        RawServer server(PipePath(), [&](int fd) {
            EXPECT_TRUE(ReadFrame(fd).has_value());
            // An empty request is allowed, but a reply of length 0 counts as a failure: no chunk
            // is handed over and the run ends with ENODATA.
            EXPECT_TRUE(SendBytes(fd, LengthWord(0)));
            // The next read has to give end of stream; a byte here would be the start of the
            // second request.
            sawOnlyEnd = SeesEndOfStream(fd);
        });
        RecordingClient client(PipePath(), {"first", "second"});
        EXPECT_EQ(-1, RunClient(&client));
        EXPECT_TRUE(client.chunks.empty());
        EXPECT_EQ(1u, client.Sent());
        // The failed reply is told like every other failure.
        EXPECT_EQ(OneError(kErrorDisconnected, PipePath(), ENODATA), client.errors);
    }
    EXPECT_TRUE(sawOnlyEnd);
}

TEST_F(NamedPipeClient, ResetConnectionEndsTheRunWithoutResending)
{
    std::atomic<bool> requestArrived{false};
    RecordingClient client(PipePath(), {"first", "second"});
    {
        // Closing with the request unread resets the client's side of the connection.
        RawServer server(PipePath(), [&](int fd) {
            pollfd entry{fd, POLLIN, 0};
            // Poll waits for the request without taking it. Unread data at the close is what makes
            // the client's read fail with ECONNRESET instead of seeing an end of stream.
            requestArrived = poll(&entry, 1, 10'000) == 1;
        });
        EXPECT_EQ(-1, RunClient(&client));
    }
    EXPECT_TRUE(requestArrived);
    ASSERT_EQ(1u, client.errors.size());
    EXPECT_EQ(kErrorDisconnected, client.errors[0].format);
    EXPECT_EQ(ECONNRESET, client.errors[0].error);
    EXPECT_EQ(1u, client.Sent());
}

TEST_F(NamedPipeClient, WritingToAClosedPeerIsAnErrorNotASignal)
{
    std::promise<void> closed;
    RawServer server(PipePath(), [&](int fd) {
        // Shuts down both directions before the client is let go, so its write meets a closed peer
        // whatever the thread timing is.
        shutdown(fd, SHUT_RDWR);
        closed.set_value();
    });
    RecordingClient client(PipePath(), {Pattern(1 << 20)});
    // The hook runs inside GetNextMessage, after the connect and before the write. A future can be
    // taken from a promise once, so this works for a client with one message; a second would
    // throw.
    client.beforeSend = [&] { closed.get_future().wait(); };
    EXPECT_EQ(-1, RunClient(&client));
    ASSERT_EQ(1u, client.errors.size());
    EXPECT_EQ(kErrorWrite, client.errors[0].format);
    // The write has to return EPIPE; with SIGPIPE at its default action the whole test process
    // would end here.
    EXPECT_EQ(EPIPE, client.errors[0].error);
}

TEST_F(NamedPipeClient, PathLongerThanTheAddressIsRefusedNotCut)
{
    const std::string base = m_dir.Path() + "/";
    // Fills the path up to exactly kMaxPipePath characters. The directory's own path has to be
    // shorter than that, or the unsigned subtraction wraps round.
    const std::string fits = base + std::string(kMaxPipePath - base.size(), 'p');
    const std::string tooLong = fits + "q";
    ASSERT_EQ(kMaxPipePath, fits.size());

    // A server at the cut path must not be reached by the long one.
    RawServer server(fits, [](int fd) {
        EXPECT_EQ(std::optional<std::string>("hi"), ReadFrame(fd));
        EXPECT_TRUE(SendBytes(fd, Frame("there")));
    });
    RecordingClient refused(tooLong, {"hi"});
    EXPECT_EQ(-1, RunClient(&refused));
    EXPECT_EQ(OneError(kErrorConnect, tooLong, ENAMETOOLONG), refused.errors);
    // Checked before the second client connects, since that one is accepted and turns the value
    // true.
    EXPECT_FALSE(server.Accepted());

    // The path of exactly the maximum length works, so the limit itself is still allowed and one
    // character more is not.
    RecordingClient accepted(fits, {"hi"});
    EXPECT_EQ(0, RunClient(&accepted));
    EXPECT_EQ(std::vector<std::string>{"there"}, accepted.replies);
}

// ---- CreateListeningSocket

class NamedPipeListen : public ::testing::Test
{
protected:
    TestSupport::TempDir m_dir;
};

TEST_F(NamedPipeListen, ReplacesAStaleSocketAndIsCloseOnExec)
{
    const std::string path = m_dir / "stale.pipe";
    {
        // Leaves a socket file behind when the guard closes it, as a server that ended without
        // cleaning up would.
        FdGuard old(socket(AF_UNIX, SOCK_STREAM, 0));
        const sockaddr_un address = UnixAddress(path);
        ASSERT_EQ(0, bind(old.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
    }
    FdGuard fd(CreateListeningSocket(path.c_str()));
    ASSERT_GE(fd.Get(), 0);
    EXPECT_NE(0, fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC);
    // Connecting succeeds from the backlog without an accept, so this shows both that the stale
    // file was replaced and that the new socket listens.
    FdGuard client(ConnectRaw(path));
    EXPECT_GE(client.Get(), 0);
}

TEST_F(NamedPipeListen, LeavesOtherFilesAndLongPathsAlone)
{
    const std::string file = m_dir / "file.pipe";
    TestSupport::WriteFile(file, "keep me");
    // Cleared so that the value checked below comes from this call and not from an earlier one.
    errno = 0;
    EXPECT_EQ(-1, CreateListeningSocket(file.c_str()));
    EXPECT_EQ(EADDRINUSE, errno);
    EXPECT_EQ("keep me", TestSupport::ReadFile(file));

    // The cut of a too-long path names a socket here: it must survive.
    const std::string base = m_dir.Path() + "/";
    const std::string cut = base + std::string(kMaxPipePath - base.size(), 's');
    // Kept open to the end of the test, so the path belongs to a socket still in use and not to a
    // stale one.
    FdGuard other(socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = UnixAddress(cut);
    ASSERT_EQ(0, bind(other.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
    const std::string tooLong = cut + "x";
    errno = 0;
    EXPECT_EQ(-1, CreateListeningSocket(tooLong.c_str()));
    EXPECT_EQ(ENAMETOOLONG, errno);
    struct stat info;
    // lstat looks at the path itself without following a link, so a replacement by something else
    // would show.
    EXPECT_EQ(0, lstat(cut.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    EXPECT_EQ(-1, CreateListeningSocket(""));
    EXPECT_EQ(-1, CreateListeningSocket(nullptr));
}

// ---- The server loop

class NamedPipeServer : public ::testing::Test
{
protected:
    std::string PipePath() const { return m_dir / "server.pipe"; }

    TestSupport::TempDir m_dir;
};

TEST_F(NamedPipeServer, AnswersRunClientExchangesAndRemovesItsPath)
{
    // The dispatcher is declared before the RunningServer and so destroyed after it: the server
    // thread uses it until the join.
    RecordingServer dispatcher(PipePath());
    RunningServer server(dispatcher);
    // The wait makes a connection of its own and closes it without sending. The server has to take
    // that as neither a request nor an error, which the checks at the end confirm.
    ASSERT_TRUE(WaitUntilListening(PipePath()));
    const std::string big = Pattern(40000);
    RecordingClient client(PipePath(), {"one", "two", big});
    EXPECT_EQ(0, RunClient(&client));
    EXPECT_EQ((std::vector<std::string>{"re:one", "re:two", "re:" + big}), client.replies);

    // A second connection after the first has ended shows that the loop goes on accepting.
    RecordingClient second(PipePath(), {"three"});
    EXPECT_EQ(0, RunClient(&second));
    EXPECT_EQ(std::vector<std::string>{"re:three"}, second.replies);

    // Stopping joins the server thread, so the records below are final and the path has been
    // removed by the time it is looked up.
    EXPECT_EQ(0, server.Stop());
    EXPECT_EQ((std::vector<std::string>{"one", "two", big, "three"}), dispatcher.Requests());
    for (int size : dispatcher.ChunkSizes())
    {
        EXPECT_LE(static_cast<u32>(size), kChunkSize);
    }
    EXPECT_TRUE(dispatcher.Errors().empty());
    struct stat info;
    EXPECT_NE(0, lstat(PipePath().c_str(), &info));
}

TEST_F(NamedPipeServer, AssemblesALengthWordThatArrivesInPieces)
{
    RecordingServer dispatcher(PipePath());
    RunningServer server(dispatcher);
    FdGuard fd(ConnectWhenListening(PipePath()));
    ASSERT_GE(fd.Get(), 0);
    EXPECT_TRUE(SendByteByByte(fd.Get(), Frame("abc")));
    EXPECT_EQ(std::optional<std::string>("re:abc"), ReadFrame(fd.Get()));
    // Can be read without stopping the server: the request is recorded before its reply is made,
    // and the reply has arrived.
    EXPECT_EQ(std::vector<std::string>{"abc"}, dispatcher.Requests());
}

TEST_F(NamedPipeServer, PipelinedAndEmptyRequests)
{
    RecordingServer dispatcher(PipePath());
    RunningServer server(dispatcher);
    FdGuard fd(ConnectWhenListening(PipePath()));
    ASSERT_GE(fd.Get(), 0);
    // An empty frame is no request; the two others are answered in order.
    EXPECT_TRUE(SendBytes(fd.Get(), Frame("x") + Frame("") + Frame("yz")));
    EXPECT_EQ(std::optional<std::string>("re:x"), ReadFrame(fd.Get()));
    EXPECT_EQ(std::optional<std::string>("re:yz"), ReadFrame(fd.Get()));
    // The quiet time would reveal a late third reply, one made for the empty frame.
    EXPECT_TRUE(StaysQuiet(fd.Get(), 50));
    EXPECT_EQ((std::vector<std::string>{"x", "yz"}), dispatcher.Requests());
}

TEST_F(NamedPipeServer, HugeLengthIsReadInChunksAsItArrives)
{
    RecordingServer dispatcher(PipePath());
    // A fixed reply is needed here. RecordingServer gathers the requests of its connections in one
    // buffer, so the 100000 bytes left by the broken-off request stand in front of "next" and
    // would show up in a reply built from the request.
    dispatcher.makeReply = [](const std::string&) { return std::string("ok"); };
    RunningServer server(dispatcher);
    {
        FdGuard fd(ConnectWhenListening(PipePath()));
        ASSERT_GE(fd.Get(), 0);
        // Announces 4294967295 bytes and sends 100000. The partial count can reach 100000 only if
        // the server hands data over as it arrives instead of waiting for the whole payload.
        EXPECT_TRUE(SendBytes(fd.Get(), LengthWord(0xFFFFFFFFu) + Pattern(100000)));
        const auto deadline = Clock::now() + kPatience;
        while (dispatcher.PartialBytes() < 100000 && Clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(100000u, dispatcher.PartialBytes());
    for (int size : dispatcher.ChunkSizes())
    {
        EXPECT_LE(static_cast<u32>(size), kChunkSize);
    }
    // The announced length was not reached, so no chunk came with last set and no request is
    // complete.
    EXPECT_TRUE(dispatcher.Requests().empty());

    // The peer that went away mid-request was dropped; the server serves on.
    RecordingClient next(PipePath(), {"next"});
    EXPECT_EQ(0, RunClient(&next));
    EXPECT_EQ(std::vector<std::string>{"ok"}, next.replies);
}

TEST_F(NamedPipeServer, SlowReaderDoesNotHoldUpOthers)
{
    RecordingServer dispatcher(PipePath());
    // Eight megabytes, more than the socket buffers are expected to hold, so the reply stays half
    // written until the test reads it.
    const std::string big = Pattern(8 << 20, 7);
    dispatcher.makeReply = [&](const std::string& request) { return request == "big" ? big : "re:" + request; };
    RunningServer server(dispatcher);
    FdGuard slow(ConnectWhenListening(PipePath()));
    ASSERT_GE(slow.Get(), 0);
    EXPECT_TRUE(SendBytes(slow.Get(), Frame("big") + Frame("after")));
    const auto deadline = Clock::now() + kPatience;
    // Waits until the big request has been taken up, so that the quick client really comes second.
    while (dispatcher.Requests().empty() && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The big reply cannot be written while nobody reads it; others are served anyway.
    RecordingClient quick(PipePath(), {"quick"});
    EXPECT_EQ(0, RunClient(&quick));
    EXPECT_EQ(std::vector<std::string>{"re:quick"}, quick.replies);

    // Reading at last makes room in the buffer, and the server has to go on where it stopped
    // without loss or repetition.
    const auto reply = ReadFrame(slow.Get());
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(*reply == big);
    EXPECT_EQ(std::optional<std::string>("re:after"), ReadFrame(slow.Get()));
    // "after" was sent before "quick" but comes last: a connection's next request waits until its
    // earlier reply is written.
    EXPECT_EQ((std::vector<std::string>{"big", "quick", "after"}), dispatcher.Requests());
}

TEST_F(NamedPipeServer, ClientLeavingBeforeItsReplyIsAWriteErrorAndTheServerGoesOn)
{
    RecordingServer dispatcher(PipePath());
    // Four megabytes do not fit the socket's buffer, so the server is still writing when the
    // client leaves.
    dispatcher.makeReply = [](const std::string&) { return Pattern(4 << 20); };
    RunningServer server(dispatcher);
    {
        FdGuard fd(ConnectWhenListening(PipePath()));
        ASSERT_GE(fd.Get(), 0);
        EXPECT_TRUE(SendBytes(fd.Get(), Frame("leave")));
        const auto deadline = Clock::now() + kPatience;
        // The client must not leave before its request is recorded, or there would be no reply to
        // fail.
        while (dispatcher.Requests().empty() && Clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const auto deadline = Clock::now() + kPatience;
    // The failed write is found on the server's thread some time after the close, so the test
    // waits for the log entry.
    while (dispatcher.Errors().empty() && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto errors = dispatcher.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(kErrorWrite, errors[0].format);
    // The number depends on how far the server's write had got when the socket was closed, so
    // either is accepted.
    EXPECT_TRUE(errors[0].error == EPIPE || errors[0].error == ECONNRESET) << errors[0].error;

    dispatcher.makeReply = nullptr;
    RecordingClient next(PipePath(), {"next"});
    EXPECT_EQ(0, RunClient(&next));
    EXPECT_EQ(std::vector<std::string>{"re:next"}, next.replies);
}

TEST_F(NamedPipeServer, PathsThatCannotBeListenedOnFail)
{
    const std::string file = m_dir / "file.pipe";
    TestSupport::WriteFile(file, "keep me");
    const std::string base = m_dir.Path() + "/";
    // One character over the limit: the directory part and the filler together make kMaxPipePath +
    // 1.
    const std::string tooLong = base + std::string(kMaxPipePath + 1 - base.size(), 'l');
    struct Case
    {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{file, EADDRINUSE}, Case{tooLong, ENAMETOOLONG}})
    {
        SCOPED_TRACE(c.path);
        RecordingServer dispatcher(c.path);
        // Called on the test's own thread, because it has to return when the socket cannot be
        // made. The dispatcher stays active, so a server that did start would keep the test here.
        EXPECT_EQ(-1, ServerThreadMain(&dispatcher));
        EXPECT_EQ(OneError(kErrorCreatePipe, c.path, c.error), dispatcher.Errors());
    }
    EXPECT_EQ("keep me", TestSupport::ReadFile(file));
}

TEST_F(NamedPipeServer, InactiveAtOnceEndsWithZeroAndLeavesNoSocket)
{
    RecordingServer dispatcher(PipePath());
    // Set before the call, so the loop has to end at its first question and can run on the test's
    // thread.
    dispatcher.active = false;
    EXPECT_EQ(0, ServerThreadMain(&dispatcher));
    struct stat info;
    // Holds whether the socket was made and removed again or not made at all; what counts is that
    // no file is left.
    EXPECT_NE(0, lstat(PipePath().c_str(), &info));
    EXPECT_TRUE(dispatcher.Errors().empty());
}
} // namespace
