/*
 * Puts the pipe's server and client loops under load from many threads, then checks the functions
 * that start those loops on threads of their own. The loops call back into a Dispatcher, which
 * supplies the messages, takes what arrives and says through IsActive whether to go on. A test
 * stops a server by clearing the active flag, and must then wait for its thread, or for its last
 * question to the dispatcher, before that object goes away. Counters read while the server runs
 * are atomic; plain results are read after a join.
 */
#include "core/net/NamedPipe.h"

#include "core/thread/Thread.h"

#include "tests/core/net/NamedPipeTestPeers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

    // Builds the reply that GetNextMessage hands out next. There is one m_reply for all
    // connections, so each request's reply must be fetched before the next request completes;
    // otherwise a client would get another's answer, which the stress test would count as a
    // failure.
    void OnReceive(const char* data, int length, bool last) override
    {
        if (!last)
        {
            partialChunks.fetch_add(1);
            return;
        }
        requests.fetch_add(1);
        m_reply.assign("re:").append(data, static_cast<size_t>(length));
    }
    void GetNextMessage(std::string& out) override { out = m_reply; }
    bool IsActive() override { return active.load(); }
    const char* GetPipeName() override { return m_path.c_str(); }
    void LogError(const char* format, const char*, int) override
    {
        // Compares the text, not the pointer. Write errors are counted apart because a peer that
        // leaves without reading its reply can cause them, while any other error fails the test.
        if (std::string(format) == kErrorWrite)
        {
            writeErrors.fetch_add(1);
        }
        else
        {
            otherErrors.fetch_add(1);
        }
    }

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
    // The well-behaved clients make 8 * 10 * 5 = 400 exchanges. Of the 30 rounds of the other
    // peers every third sends a whole request, which adds 10 that the server must also count.
    constexpr int kClients = 8;
    constexpr int kSessions = 10;
    constexpr int kMessages = 5;
    constexpr int kHostileRounds = 30;

    TestSupport::TempDir dir;
    const std::string path = dir / "stress.pipe";
    StressServer dispatcher(path);
    // Starts as a failure, so the 0 checked below can only come from ServerThreadMain; it is read
    // after the join.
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
                    // The prefix makes each message unique, so a reply that went to the wrong
                    // connection is noticed. The padding varies the length: for t=7, s=9, m=4 it
                    // is (917 + 153 + 28) % 900 = 198 characters.
                    messages.push_back("t" + std::to_string(t) + "s" + std::to_string(s) + "m" + std::to_string(m) +
                                       ":" + std::string(static_cast<size_t>((t * 131 + s * 17 + m * 7) % 900), 'x'));
                }
                RecordingClient client(path, messages);
                // A session that broke off counts as one failure and is not compared, since it may
                // have fewer replies than messages to index.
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
            switch (round % 3)
            {
            // Announces a request of almost 4 GiB and sends 3000 bytes of it. It never completes,
            // so it adds nothing to the request count.
            case 0:
                (void)SendBytes(fd.Get(), LengthWord(0xFFFFFFF0u) + Pattern(3000));
                break;
            case 1:
                break;
            case 2:
                (void)SendBytes(fd.Get(), Frame("unread"));
                // The request is complete and must reach the dispatcher, though nobody waits for
                // the answer.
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
    // Read after the joins, when the count is final: 400 + 10 = 410.
    const int expected = kClients * kSessions * kMessages + unansweredRequests.load();
    // Stopping the server before these requests are in would lose them. When the deadline passes
    // first, the loop ends and the comparison of the counts below fails.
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
    // An upper bound only: whether writing to a peer that has left fails depends on timing, so
    // anything from none to 10 is right.
    EXPECT_LE(dispatcher.writeErrors.load(), unansweredRequests.load());
}

TEST(NamedPipeConcurrency, StopsWhileClientsAreConnected)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "stop.pipe";
    StressServer dispatcher(path);
    int serverResult = 1;
    std::thread server([&] { serverResult = ServerThreadMain(&dispatcher); });
    // Keeps the client ends open until the last check, so the end of stream seen there comes from
    // the server's side.
    std::vector<std::unique_ptr<FdGuard>> idle;
    for (int i = 0; i < 16; ++i)
    {
        idle.push_back(std::make_unique<FdGuard>(ConnectWhenListening(path)));
        ASSERT_GE(idle.back()->Get(), 0);
    }
    // One full exchange shows that the server is at work while the other 15 connections stay
    // silent.
    EXPECT_TRUE(SendBytes(idle[0]->Get(), Frame("one")));
    EXPECT_EQ(std::optional<std::string>("re:one"), ReadFrame(idle[0]->Get()));
    dispatcher.active = false;
    server.join();
    EXPECT_EQ(0, serverResult);
    // Every connection was closed with the server.
    for (auto& fd : idle)
    {
        EXPECT_TRUE(SeesEndOfStream(fd->Get()));
    }
}

// ---- The thread starters

// A one-request client whose calls come from the starter's thread. Everything it
// records is read by the test only after Wait, which takes the lock its last call held.
class ThreadedClient : public Dispatcher
{
public:
    ThreadedClient(std::string path, std::string message) : m_path(std::move(path)), m_message(std::move(message))
    {
    }

    void OnReceive(const char* data, int length, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Appends, so a reply that comes in several chunks is kept whole.
        m_reply.append(data, static_cast<size_t>(length));
    }
    void GetNextMessage(std::string& out) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken inside the callback, because only there is the current thread the one that runs
        // the client.
        m_threadName = Thread::GetName(nullptr);
        out = m_message;
        m_sent = true;
    }
    // Answers true until the message has been handed out. The first question after that ends the
    // run and wakes Wait, so the reply must already have arrived by then for the test to find it.
    bool IsActive() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sent)
        {
            Finish();
        }
        return !m_sent;
    }
    const char* GetPipeName() override { return m_path.c_str(); }
    void LogError(const char* format, const char*, int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A failure also ends the run; otherwise Wait would sit out its full time. The format is
        // kept unfilled, which lets a test compare it with a constant such as kErrorConnect.
        m_error = format;
        Finish();
    }

    // False when the run did not end in time.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers a run that finished before the wait began, as well as wakeups
        // without a cause.
        return m_ended.wait_for(lock, kPatience, [this] { return m_finished; });
    }
    std::string Reply()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reply;
    }
    std::string ThreadName()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threadName;
    }
    std::string Error()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

private:
    // The caller must hold m_mutex. Locking it here again would be an error, as std::mutex is not
    // recursive.
    void Finish()
    {
        m_finished = true;
        m_ended.notify_all();
    }

    std::string m_path;
    std::string m_message;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_sent = false;
    bool m_finished = false;
    std::string m_reply;
    std::string m_threadName;
    std::string m_error;
};

// Leaves the request aside and answers with the name of the thread it runs on, so a client can
// learn which thread serves it.
std::string ThreadNameReply(const std::string&)
{
    return Thread::GetName(nullptr);
}

TEST(NamedPipeThreads, ServerThreadWithItsRecordIsJoinable)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "joined.pipe";
    RecordingServer dispatcher(path);
    // Set before the thread starts, since the server calls it from there.
    dispatcher.makeReply = ThreadNameReply;
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(StartServerThread(&dispatcher, &record));
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("NamedPipe Server Thread", Thread::GetName(record));
    ASSERT_TRUE(WaitUntilListening(path));

    RecordingClient client(path, {"who", "again"});
    EXPECT_EQ(0, RunClient(&client));
    EXPECT_EQ((std::vector<std::string>{"NamedPipe Server Thread", "NamedPipe Server Thread"}), client.replies);

    // Must come before Join, which would otherwise wait for a server that has no reason to end.
    // The exit code is read between Join and Release: earlier it is not final, and afterwards the
    // record is given up.
    dispatcher.active = false;
    EXPECT_TRUE(Thread::Join(record));
    EXPECT_EQ(0, record->m_exitCode.load());
    EXPECT_TRUE(Thread::Release(record));
}

TEST(NamedPipeThreads, DetachedServerAndClientThreads)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "detached.pipe";
    RecordingServer dispatcher(path);
    // Without a record there is nothing to join, so the end of this server is seen only through
    // AnsweredInactive.
    ASSERT_TRUE(StartServerThread(&dispatcher));
    ASSERT_TRUE(WaitUntilListening(path));

    ThreadedClient client(path, "hello");
    ASSERT_TRUE(StartClientThread(&client));
    ASSERT_TRUE(client.Wait());
    EXPECT_EQ("", client.Error());
    EXPECT_EQ("re:hello", client.Reply());
    EXPECT_EQ("NamedPipe Client Thread", client.ThreadName());

    // A client thread reports its failures the same way.
    ThreadedClient nowhere(dir / "nowhere.pipe", "hello");
    ASSERT_TRUE(StartClientThread(&nowhere));
    ASSERT_TRUE(nowhere.Wait());
    EXPECT_EQ(kErrorConnect, nowhere.Error());

    // Once the server has seen the answer false it needs its dispatcher no more.
    dispatcher.active = false;
    const auto deadline = Clock::now() + kPatience;
    while (!dispatcher.AnsweredInactive() && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(dispatcher.AnsweredInactive());
    // Only the first client's message is there; the one that found no server left no trace.
    EXPECT_EQ(std::vector<std::string>{"hello"}, dispatcher.Requests());
}
} // namespace
