/*
 * Runs the pipe server in a thread of its own and puts it under load from many connections at
 * once. One test mixes ordinary clients with peers that break off or ignore their reply, then
 * compares counters kept by the dispatcher with those kept by the clients. The other stops the
 * server while connections are still open. Both stop it by clearing the dispatcher's active flag
 * and then join the thread before they read its result.
 */
#include "core/NamedPipe.h"

#include "tests/core/NamedPipeTestPeers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::NamedPipe;
using namespace PipeTest;

namespace
{
// Answers each request from its own bytes alone, so that requests of many connections
// can be told apart. A small request arrives as one chunk (its frame is one write);
// chunks of the peers that never finish a request are counted and otherwise ignored.
class StressServer : public Dispatcher
{
public:
    explicit StressServer(std::string path) : m_path(std::move(path)) {}

    void OnReceive(const char* data, int length, bool last) override
    {
        // A request that is still incomplete gets no reply, so it is counted apart and m_reply
        // stays untouched.
        if (!last)
        {
            partialChunks.fetch_add(1);
            return;
        }
        requests.fetch_add(1);
        // Leaves the reply for GetNextMessage to hand out. The text is taken by its length, not up
        // to a zero byte.
        m_reply.assign("re:").append(data, static_cast<size_t>(length));
    }
    void GetNextMessage(std::string& out) override { out = m_reply; }
    bool IsActive() override { return active.load(); }
    const char* GetPipeName() override { return m_path.c_str(); }
    void LogError(const char* format, const char*, int) override
    {
        // Write errors are counted apart because a peer that leaves without reading can cause
        // them; the test accepts no other kind.
        if (std::string(format) == kErrorWrite)
        {
            writeErrors.fetch_add(1);
        }
        else
        {
            otherErrors.fetch_add(1);
        }
    }

    // The server thread reads this flag and updates the counters below while the test thread does
    // the reverse, so they have to be atomic.
    std::atomic<bool> active{true};
    std::atomic<int> requests{0};
    std::atomic<int> partialChunks{0};
    std::atomic<int> writeErrors{0};
    std::atomic<int> otherErrors{0};

private:
    std::string m_path;
    std::string m_reply; // server thread only
};

TEST(NamedPipeConcurrency, ManyClientsAndMisbehavingPeersAtOnce)
{
    constexpr int kClients = 8;
    constexpr int kSessions = 10;
    constexpr int kMessages = 5;
    constexpr int kHostileRounds = 30;

    TestSupport::TempDir dir;
    const std::string path = dir / "stress.pipe";
    StressServer dispatcher(path);
    // Starts at 1 so that a 0 can only come from the server's own return. It is a plain int and
    // may be read only after the join.
    int serverResult = 1;
    std::thread server([&] { serverResult = ServerThreadMain(&dispatcher); });
    ASSERT_TRUE(WaitUntilListening(path));

    std::atomic<int> goodExchanges{0};
    std::atomic<int> failures{0};
    std::atomic<int> unansweredRequests{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
    {
        threads.emplace_back([&, t] {
            for (int s = 0; s < kSessions; ++s)
            {
                std::vector<std::string> messages;
                for (int m = 0; m < kMessages; ++m)
                {
                    // Thread, session and message number make each text unique, so a reply sent to
                    // the wrong connection is noticed. The padding varies from 0 to 899
                    // characters: for t=7, s=9, m=4 it is 1098 % 900 = 198.
                    messages.push_back("t" + std::to_string(t) + "s" + std::to_string(s) + "m" + std::to_string(m) +
                                       ":" + std::string(static_cast<size_t>((t * 131 + s * 17 + m * 7) % 900), 'x'));
                }
                RecordingClient client(path, messages);
                // The number of replies is checked first, since the loop below indexes them by
                // message. A session that fails here counts as one failure, whatever its number of
                // messages.
                if (RunClient(&client) != 0 || client.replies.size() != messages.size())
                {
                    failures.fetch_add(1);
                    continue;
                }
                for (size_t m = 0; m < messages.size(); ++m)
                {
                    (client.replies[m] == "re:" + messages[m] ? goodExchanges : failures).fetch_add(1);
                }
            }
        });
    }
    // Peers that stop mid-request, leave at once, or never read their reply.
    threads.emplace_back([&] {
        for (int round = 0; round < kHostileRounds; ++round)
        {
            FdGuard fd(ConnectRaw(path));
            if (fd.Get() < 0)
            {
                failures.fetch_add(1);
                continue;
            }
            // The 30 rounds give ten of each kind. The first announces 0xFFFFFFF0 bytes but sends
            // only 3000 after the length, so it never becomes a request; the second sends nothing.
            switch (round % 3)
            {
            case 0:
                (void)SendBytes(fd.Get(), LengthWord(0xFFFFFFF0u) + Pattern(3000));
                break;
            case 1:
                break;
            case 2:
                (void)SendBytes(fd.Get(), Frame("unread"));
                // This frame is complete, so the server counts it as a request even though the
                // reply is not read; the expected total has to include it.
                unansweredRequests.fetch_add(1);
                break;
            }
        }
    });
    for (auto& thread : threads)
    {
        thread.join();
    }

    // The unread requests may still be on their way in.
    const auto deadline = Clock::now() + kPatience;
    // Read after the joins, when the count is final: 8 * 10 * 5 = 400 answered requests and 10
    // unread ones make 410.
    const int expected = kClients * kSessions * kMessages + unansweredRequests.load();
    // The server has to stay active during this wait, or requests still on their way could go
    // uncounted. The deadline keeps a lost request from hanging the test; the comparison below
    // then fails instead.
    while (dispatcher.requests.load() < expected && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    dispatcher.active = false;
    server.join();

    EXPECT_EQ(0, serverResult);
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kClients * kSessions * kMessages, goodExchanges.load());
    EXPECT_EQ(expected, dispatcher.requests.load());
    EXPECT_EQ(0, dispatcher.otherErrors.load());
    // An upper bound, not an exact count: a reply may be written before its peer has closed, and
    // then no error arises.
    EXPECT_LE(dispatcher.writeErrors.load(), unansweredRequests.load());
}

TEST(NamedPipeConcurrency, StopsWhileClientsAreConnected)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "stop.pipe";
    StressServer dispatcher(path);
    int serverResult = 1;
    std::thread server([&] { serverResult = ServerThreadMain(&dispatcher); });
    // Holds the connections open until the test ends, so that the server and not the client is the
    // side that closes them.
    std::vector<std::unique_ptr<FdGuard>> idle;
    for (int i = 0; i < 16; ++i)
    {
        idle.push_back(std::make_unique<FdGuard>(ConnectWhenListening(path)));
        ASSERT_GE(idle.back()->Get(), 0);
    }
    // A full exchange on one connection while the other fifteen are silent shows that idle clients
    // do not hold up the rest.
    EXPECT_TRUE(SendBytes(idle[0]->Get(), Frame("one")));
    EXPECT_EQ(std::optional<std::string>("re:one"), ReadFrame(idle[0]->Get()));
    dispatcher.active = false;
    // Returns only if the server ends by itself, with all sixteen clients still connected.
    server.join();
    EXPECT_EQ(0, serverResult);
    // Every connection was closed with the server.
    for (auto& fd : idle)
    {
        EXPECT_TRUE(SeesEndOfStream(fd->Get()));
    }
}
} // namespace
