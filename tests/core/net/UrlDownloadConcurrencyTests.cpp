// URL downloads from many threads at once: the first requests racing to start the
// download thread, many concurrent transfers, cancellation at any moment, synchronous
// requests side by side, multi-server downloads that detach attempts while data flows,
// and the connections that queued and one-after-another requests open. Runs under
// ThreadSanitizer.

#include "core/net/MultiServerURL.h"
#include "core/net/UrlDownload.h"

#include "tests/support/HttpPeerClient.h"
#include "tests/support/RecordingDownloadCallback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Halvorne::URL::DownloadURL;
using TestSupport::PeerReply;
using TestSupport::RecordingDownloadCallback;

namespace
{
const TestSupport::HttpPeerClient& Peer()
{
    return TestSupport::SharedHttpPeer();
}

// Every test gets a fixture object of its own and with it a new path prefix on the shared peer, so
// the replies it scripts stay apart from those of other tests. SetUp stops the test when the peer
// has no port, and TearDown passes the prefix to Reset.
class UrlDownloadConcurrencyTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_GT(Peer().Port(), 0); }
    void TearDown() override { EXPECT_TRUE(Peer().Reset(m_prefix)); }
    std::string Url(const std::string& name) const { return Peer().Url(m_prefix + name); }

    const std::string m_prefix = TestSupport::UniquePeerPrefix();
};

// A keep-alive HTTP/1.1 server on 127.0.0.1 that answers every request with "ok" after
// a pause, one thread per connection, and counts the connections: how many it
// accepted and how many were open at once at most.
class CountingServer
{
public:
    // Binds to port 0 and reads the kernel's choice back. If any step fails, m_port stays 0 and no
    // thread starts, which is why the tests check Port() before they use the server. The acceptor
    // starts last, when the socket is already listening.
    explicit CountingServer(std::chrono::milliseconds pause) : m_pause(pause)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 1024) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    // The order counts. The acceptor is joined first, because until then it may still add to
    // m_connections; only afterwards can the vector be walked. The connection threads notice
    // m_stop after their pause or a poll of 20 ms, and the listening socket is closed when no
    // thread uses it any more.
    ~CountingServer()
    {
        m_stop = true;
        if (m_acceptor.joinable())
        {
            m_acceptor.join();
        }
        for (std::thread& connection : m_connections)
        {
            connection.join();
        }
        if (m_fd >= 0)
        {
            close(m_fd);
        }
    }
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    // The number only gives each request its own path; Serve answers them all alike.
    [[nodiscard]] std::string Url(int n) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/r" + std::to_string(n);
    }
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] int Accepted() const { return m_accepted.load(); }
    [[nodiscard]] int MostOpen() const { return m_mostOpen.load(); }

private:
    void Accept()
    {
        while (!m_stop)
        {
            pollfd listening{m_fd, POLLIN, 0};
            // Waits at most 20 ms at a time so that m_stop is looked at again. A blocking accept
            // with no client coming would keep the destructor's join from ever returning.
            if (poll(&listening, 1, 20) <= 0)
            {
                continue;
            }
            const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
            {
                continue;
            }
            m_accepted.fetch_add(1);
            // fetch_add returns the value from before, so with two connections open it gives 2 and
            // this one makes 3. Serve takes the count back when the connection ends.
            const int open = m_open.fetch_add(1) + 1;
            int most = m_mostOpen.load();
            // Raises the maximum unless it is already as high. A failed exchange loads the current
            // value into most, so the condition is judged again with it and the loop needs no
            // body.
            while (open > most && !m_mostOpen.compare_exchange_weak(most, open))
            {
            }
            m_connections.emplace_back([this, client] { Serve(client); });
        }
    }

    void Serve(int client)
    {
        static const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        std::string pending;
        char buffer[4096];
        while (!m_stop)
        {
            // A request counts as complete at the blank line that ends its headers, so this suits
            // requests without a body.
            const size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos)
            {
                // Removes only the request being answered. Bytes of a following one stay in
                // pending, and the continue below searches them before polling again, since poll
                // would not report bytes that were already read.
                pending.erase(0, end + 4);
                std::this_thread::sleep_for(m_pause);
                if (send(client, kReply.data(), kReply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kReply.size()))
                {
                    break;
                }
                continue;
            }
            pollfd readable{client, POLLIN, 0};
            const int ready = poll(&readable, 1, 20);
            if (ready == 0)
            {
                // Nothing arrived within 20 ms: the connection is kept open and only m_stop is
                // checked again.
                continue;
            }
            // A poll error becomes -1, so it leaves the loop in the same way as a failed recv or
            // the 0 of a peer that closed.
            const ssize_t n = ready > 0 ? recv(client, buffer, sizeof buffer, 0) : -1;
            if (n <= 0)
            {
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
        }
        // Counted down before the close, so a client that sees the close and connects again is not
        // counted together with the connection it replaces.
        m_open.fetch_sub(1);
        close(client);
    }

    std::chrono::milliseconds m_pause;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    std::atomic<int> m_mostOpen{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // the acceptor's own until it has ended
};

// Sets the per-host connection limit for one test and puts the default back.
class HostLimit
{
public:
    explicit HostLimit(unsigned count) { Halvorne::URL::SetMaxConnectionsPerHost(count); }
    // Puts back the default and not the previous value, so two of these must not be nested.
    ~HostLimit() { Halvorne::URL::SetMaxConnectionsPerHost(Halvorne::URL::kDefaultMaxConnectionsPerHost); }
    HostLimit(const HostLimit&) = delete;
    HostLimit& operator=(const HostLimit&) = delete;
};

// Every thread starts its download at the same moment.
void RunTogether(int threads, const std::function<void(int)>& body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
    {
        // The shared state is captured by reference, which holds because all workers are joined
        // before this function returns. The index is copied, as the loop goes on changing it.
        workers.emplace_back([&, i] {
            ready.fetch_add(1);
            // Each worker counts itself in and none passes before the last has arrived, so the
            // bodies start as close together as the scheduler allows. Yielding lets workers that
            // have not started yet run when there are fewer cores than threads.
            while (ready.load() < threads)
            {
                std::this_thread::yield();
            }
            body(i);
        });
    }
    for (std::thread& worker : workers)
    {
        worker.join();
    }
}

TEST_F(UrlDownloadConcurrencyTest, FirstRequestsFromManyThreadsShareOneDownloadThread)
{
    constexpr int kThreads = 12;
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks;
    for (int i = 0; i < kThreads; ++i)
    {
        callbacks.push_back(std::make_unique<RecordingDownloadCallback>());
    }
    RunTogether(kThreads, [&](int i) {
        // The number in the path is the length of the generated body. Each thread asks for its
        // own, 1000 to 1011 bytes, so a body handed to the wrong callback would show by its size.
        EXPECT_TRUE(DownloadURL(Url("_gen/" + std::to_string(1000 + i)).c_str(), callbacks[i].get()));
    });
    for (int i = 0; i < kThreads; ++i)
    {
        ASSERT_TRUE(callbacks[i]->WaitDone());
        EXPECT_EQ(callbacks[i]->Status(), 0);
        EXPECT_EQ(callbacks[i]->Body(), HttpPeer::GeneratedBytes(0, 1000 + i));
        // If the racing first requests had started several download threads, the completions could
        // come from different ones. All must name the thread that completed the first download.
        EXPECT_EQ(callbacks[i]->CompleteThread(), callbacks[0]->CompleteThread());
    }
}

TEST_F(UrlDownloadConcurrencyTest, ManyConcurrentTransfersEachCompleteOnceWithTheirBytes)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 7;
    // Sized before the threads start, so each writes only its own slots and needs no lock: thread
    // 2 with n = 3 uses index 2 * 7 + 3 = 17.
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks(kThreads * kPerThread);
    std::vector<std::pair<long long, long long>> ranges(callbacks.size());
    RunTogether(kThreads, [&](int t) {
        // Seeded with the thread's number, so every run asks for the same ranges and a failure can
        // be repeated.
        std::mt19937 random(static_cast<unsigned>(t));
        for (int n = 0; n < kPerThread; ++n)
        {
            const size_t index = static_cast<size_t>(t * kPerThread + n);
            auto callback = std::make_unique<RecordingDownloadCallback>();
            const long long first = random() % 500'000;
            // Both ends are included. The largest possible last is 499,999 + 399,999 = 899,998, so
            // every range lies inside the 1,000,000 bytes.
            const long long last = first + random() % 400'000;
            // For n = 0, 3 and 6 no range is set and the whole body is expected, so full and
            // partial transfers run at the same time.
            if (n % 3 != 0)
            {
                callback->range = {first, last};
                ranges[index] = {first, last};
            }
            else
            {
                ranges[index] = {0, 999'999};
            }
            callbacks[index] = std::move(callback);
            EXPECT_TRUE(DownloadURL(Url("_gen/1000000").c_str(), callbacks[index].get()));
        }
    });
    for (size_t i = 0; i < callbacks.size(); ++i)
    {
        ASSERT_TRUE(callbacks[i]->WaitDone());
        EXPECT_EQ(callbacks[i]->Status(), 0) << i;
        EXPECT_EQ(callbacks[i]->Completions(), 1);
        const auto [first, last] = ranges[i];
        // Since both ends belong to the range, its length is last - first + 1; the whole body, 0
        // to 999,999, gives 1,000,000.
        EXPECT_EQ(callbacks[i]->Body(), HttpPeer::GeneratedBytes(first, static_cast<size_t>(last - first + 1))) << i;
    }
}

TEST_F(UrlDownloadConcurrencyTest, CancelingAtAnyMomentCompletesEachDownloadExactlyOnce)
{
    constexpr int kDownloads = 24;
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks;
    for (int i = 0; i < kDownloads; ++i)
    {
        callbacks.push_back(std::make_unique<RecordingDownloadCallback>());
        // Twenty million bytes each, to keep transfers running while the cancellations arrive.
        ASSERT_TRUE(DownloadURL(Url("_gen/20000000").c_str(), callbacks.back().get()));
    }
    // Cancel from several threads, each at its own moment, some before any data came.
    RunTogether(4, [&](int t) {
        // Thread 1 takes downloads 1, 5, 9 and so on, so each download is cancelled by exactly one
        // thread. The pause before a cancellation grows with the index, from none for download 0
        // to 4.6 ms for download 23.
        for (int i = t; i < kDownloads; i += 4)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * i));
            callbacks[i]->CancelNow();
        }
    });
    for (const auto& callback : callbacks)
    {
        ASSERT_TRUE(callback->WaitDone());
        const int status = callback->Status();
        // Either the cancellation won, which gives 9, or the download had already finished with 0.
        // Which one it is depends on timing, so both are accepted.
        EXPECT_TRUE(status == 9 || status == 0) << status;
        EXPECT_EQ(callback->Completions(), 1);
        EXPECT_EQ(callback->Events().back(), "complete:" + std::to_string(status)) << "nothing after completion";
        const std::string body = callback->Body();
        // What arrived before the cancellation must be an unbroken start of the body: n bytes
        // received have to equal the first n generated ones.
        EXPECT_EQ(body, HttpPeer::GeneratedBytes(0, body.size()));
    }
}

TEST_F(UrlDownloadConcurrencyTest, SynchronousRequestsRunSideBySideOnTheirOwnThreads)
{
    constexpr int kThreads = 8;
    RunTogether(kThreads, [&](int t) {
        for (int n = 0; n < 4; ++n)
        {
            RecordingDownloadCallback callback;
            callback.synchronous = true;
            // Each request has its own size, for example 103,002 bytes for thread 3 with n = 2, so
            // a mix-up between threads would show in the length.
            const size_t size = 100'000 + static_cast<size_t>(t * 1000 + n);
            // A synchronous request is finished when DownloadURL returns. That is why the callback
            // can live on the stack and its body be read without WaitDone.
            EXPECT_TRUE(DownloadURL(Url("_gen/" + std::to_string(size)).c_str(), &callback));
            EXPECT_EQ(callback.Body(), HttpPeer::GeneratedBytes(0, size));
            for (const std::thread::id id : callback.ReportThreads())
            {
                // Reports must arrive on the thread that made the request and not on the shared
                // download thread.
                EXPECT_EQ(id, std::this_thread::get_id());
            }
        }
    });
}

TEST_F(UrlDownloadConcurrencyTest, DetachedAttemptsNeverReachTheCallerAfterTheSwitch)
{
    // The slow server answers right around the time-out, so detaching races with its
    // first response and its data; the caller must get one server's body, whole.
    constexpr size_t kSize = 300'000;
    // Consists of one repeated letter, unlike the generated body of the slow server, so the
    // content tells which server a download came from although both have the same length.
    const std::string fastBody(kSize, 'f');
    ASSERT_TRUE(Peer().Script(m_prefix + "slow/file", PeerReply{.generate = kSize, .delayMs = 60}));
    ASSERT_TRUE(Peer().Script(m_prefix + "fast/file", PeerReply{.body = fastBody}));
    Halvorne::Lock::RefPtr<Halvorne::URL::ServerList> list(new Halvorne::URL::ServerList);
    list->AddServer(Peer().Url(m_prefix + "slow/").c_str());
    list->AddServer(Peer().Url(m_prefix + "fast/").c_str());

    constexpr int kThreads = 6;
    constexpr int kPerThread = 8;
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks(kThreads * kPerThread);
    RunTogether(kThreads, [&](int t) {
        for (int n = 0; n < kPerThread; ++n)
        {
            auto& callback = callbacks[static_cast<size_t>(t * kPerThread + n)];
            callback = std::make_unique<RecordingDownloadCallback>();
            // Even n run synchronously and odd n on the download thread, so both ways go through
            // the switch between servers.
            callback->synchronous = n % 2 == 0;
            std::set<std::string> tried;
            // The time-outs are 40, 50 and 60 ms for n % 3 = 0, 1 and 2, against a first reply
            // after 60 ms. Some attempts are thus given up early and some just as the reply comes
            // in.
            const bool started =
                Halvorne::URL::DownloadURLFromServers(list.Get(), "file", callback.get(), &tried, 40 + 10 * (n % 3));
            EXPECT_TRUE(started);
            ASSERT_TRUE(callback->WaitDone());
        }
    });
    // Let the abandoned transfers run out, then look at what each caller heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string slowBody = HttpPeer::GeneratedBytes(0, kSize);
    for (const auto& callback : callbacks)
    {
        EXPECT_EQ(callback->Completions(), 1);
        EXPECT_EQ(callback->Status(), 0);
        const std::string body = callback->Body();
        EXPECT_TRUE(body == slowBody || body == fastBody) << body.size();
        const std::vector<std::string> events = callback->Events();
        const auto statusCalls =
            std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("status:", 0) == 0; });
        // A second status event would mean that the response of an abandoned attempt was passed on
        // as well.
        EXPECT_EQ(statusCalls, 1);
    }
    // Held while the server entries are read, because downloads update them from other threads.
    Halvorne::URL::ServerListLock guard(list.Get());
    double attempts = 0;
    for (const auto& server : list->Servers())
    {
        attempts += server.attempts;
    }
    // Each of the 48 downloads counts at least one attempt, and one that switched servers counts
    // more, so the sum has only a lower bound.
    EXPECT_GE(attempts, kThreads * kPerThread);
}
} // namespace

namespace
{
// Queues count asynchronous requests at once, from several threads, and waits for all.
std::vector<std::unique_ptr<RecordingDownloadCallback>> QueueAll(const CountingServer& server, int count,
                                                                 unsigned timeoutMs)
{
    std::vector<std::unique_ptr<RecordingDownloadCallback>> callbacks(static_cast<size_t>(count));
    for (auto& callback : callbacks)
    {
        callback = std::make_unique<RecordingDownloadCallback>();
        // Set on every callback before the first request starts, so no download can read it while
        // it is being written.
        callback->timeoutMs = timeoutMs;
    }
    constexpr int kThreads = 4;
    RunTogether(kThreads, [&](int t) {
        // Deals the requests out in turn: thread 1 of 4 queues 1, 5, 9 and so on, so each index is
        // used exactly once.
        for (int i = t; i < count; i += kThreads)
        {
            EXPECT_TRUE(DownloadURL(server.Url(i).c_str(), callbacks[static_cast<size_t>(i)].get()));
        }
    });
    for (const auto& callback : callbacks)
    {
        EXPECT_TRUE(callback->WaitDone());
    }
    // Handed over only after the waits above, so the caller can check the results without waiting
    // again.
    return callbacks;
}

TEST(UrlDownloadConnectionTest, QueuedRequestsToOneHostShareAFewConnectionsAndWaitWithoutTimingOut)
{
    // Also shows that no earlier test left a limit of its own behind, as the limit applies to the
    // whole process.
    EXPECT_EQ(Halvorne::URL::GetMaxConnectionsPerHost(), Halvorne::URL::kDefaultMaxConnectionsPerHost);
    EXPECT_EQ(Halvorne::URL::kDefaultMaxConnectionsPerHost, 8u);
    {
        // The default: many requests at once, at most eight connections.
        CountingServer server(std::chrono::milliseconds(2));
        ASSERT_GT(server.Port(), 0);
        // The vector returned by QueueAll is a temporary, which the range-based for keeps alive
        // until the loop ends.
        for (const auto& callback : QueueAll(server, 300, 10000))
        {
            EXPECT_EQ(callback->Status(), 0);
            EXPECT_EQ(callback->Body(), "ok");
        }
        EXPECT_LE(server.MostOpen(), 8);
        EXPECT_LE(server.Accepted(), 8) << "queued requests reuse the connections";
    }
    {
        // One connection, replies slower than the time-out allows for all of them
        // together: each request's limit runs only once its turn came.
        HostLimit limit(1);
        CountingServer server(std::chrono::milliseconds(100));
        ASSERT_GT(server.Port(), 0);
        // Twelve replies of 100 ms over a single connection take at least 1.2 seconds, twice the
        // limit of 600 ms. Were the time counted from the moment of queuing, the later requests
        // would fail.
        for (const auto& callback : QueueAll(server, 12, 600))
        {
            EXPECT_EQ(callback->Status(), 0);
            EXPECT_EQ(callback->Body(), "ok");
        }
        EXPECT_EQ(server.MostOpen(), 1);
    }
}

TEST(UrlDownloadConnectionTest, RequestsWaitingForOneHostDoNotHoldUpAnother)
{
    HostLimit limit(1);
    CountingServer slow(std::chrono::milliseconds(200));
    CountingServer fast(std::chrono::milliseconds(0));
    ASSERT_GT(slow.Port(), 0);
    ASSERT_GT(fast.Port(), 0);
    std::vector<std::unique_ptr<RecordingDownloadCallback>> queued;
    // With one connection and 200 ms for each reply, these eight keep the slow host busy for at
    // least 1.6 seconds, far longer than the request to the fast host needs.
    for (int i = 0; i < 8; ++i)
    {
        queued.push_back(std::make_unique<RecordingDownloadCallback>());
        ASSERT_TRUE(DownloadURL(slow.Url(i).c_str(), queued.back().get()));
    }
    RecordingDownloadCallback other;
    ASSERT_TRUE(DownloadURL(fast.Url(0).c_str(), &other));
    ASSERT_TRUE(other.WaitDone());
    EXPECT_EQ(other.Status(), 0);
    // Counted as soon as the fast host's request is done. Up to two slow replies are tolerated for
    // a busy machine; if the requests shared one queue, all eight would be complete by now.
    const auto done = std::count_if(queued.begin(), queued.end(), [](const auto& c) { return c->Completions() > 0; });
    EXPECT_LE(done, 2) << "the other host waited for the slow host's queue";
    // The callbacks must outlive their downloads, and the slow server has to stay up until the
    // last one is answered.
    for (const auto& callback : queued)
    {
        ASSERT_TRUE(callback->WaitDone());
        EXPECT_EQ(callback->Status(), 0);
    }
    EXPECT_EQ(slow.MostOpen(), 1);
}

TEST(UrlDownloadConnectionTest, SynchronousRequestsOneAfterAnotherReuseAConnection)
{
    CountingServer server(std::chrono::milliseconds(0));
    ASSERT_GT(server.Port(), 0);
    RunTogether(3, [&](int t) {
        for (int n = 0; n < 20; ++n)
        {
            RecordingDownloadCallback callback;
            callback.synchronous = true;
            EXPECT_TRUE(DownloadURL(server.Url(t * 100 + n).c_str(), &callback));
            EXPECT_EQ(callback.Body(), "ok");
        }
    });
    // Each thread keeps to about one connection (a loop another thread returned
    // may bring its own along).
    EXPECT_LE(server.Accepted(), 6);
    // Taken after the three threads have ended. The 20 requests that follow come from the test's
    // own thread, so they pass only if it takes over a connection that another thread opened.
    const int before = server.Accepted();
    for (int n = 0; n < 20; ++n)
    {
        RecordingDownloadCallback callback;
        callback.synchronous = true;
        EXPECT_TRUE(DownloadURL(server.Url(1000 + n).c_str(), &callback));
    }
    EXPECT_EQ(server.Accepted(), before) << "one thread alone opens nothing new";
}
// The CPU time the thread of that name used so far, in clock ticks; -1 when there is no
// such thread.
long ThreadCpuTicks(const std::string& name)
{
    // On Linux this directory has one entry for each thread of the process, with its name in comm
    // and its counters in stat. If it cannot be opened, the loop is never entered and the result
    // stays -1.
    DIR* tasks = opendir("/proc/self/task");
    long ticks = -1;
    while (dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr)
    {
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string threadName;
        // A thread can end between the listing and the read; its comm then yields no line and the
        // entry is passed over.
        if (!std::getline(comm, threadName) || threadName != name)
        {
            continue;
        }
        std::ifstream statFile(dir + "/stat");
        // The line looks like "12 (some name) S 1 ...". The name may itself hold spaces and
        // brackets, so the last closing bracket marks its end, and adding 2 steps over the bracket
        // and the space to the state.
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The fields after the name: state, then 10 more before utime and stime.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 11 && fields >> field; ++i)
        {
        }
        long user = 0;
        long system = 0;
        if (fields >> user >> system)
        {
            // Time in user mode and in the kernel both count, as a loop of waits that return at
            // once spends much of its time in system calls.
            ticks = user + system;
        }
    }
    if (tasks != nullptr)
    {
        closedir(tasks);
    }
    return ticks;
}

TEST(UrlDownloadConnectionTest, AKeptConnectionTheServerClosesCostsTheIdleDownloadThreadNothing)
{
    // One keep-alive reply, then the server closes the connection libcurl keeps.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_GE(listener, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<bool> closed{false};
    std::thread server([&] {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        char buffer[4096];
        // Reads until the headers are complete, as they may arrive in pieces. After a failed
        // accept the loop is skipped, and the thread still ends, so the join below returns.
        while (client >= 0 && request.find("\r\n\r\n") == std::string::npos)
        {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
            {
                break;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        static const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (client >= 0)
        {
            (void)send(client, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            // Gives the client time to take the whole reply and put the connection aside for
            // reuse, so that the close reaches it while it is idle.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            close(client);
        }
        closed = true;
    });
    RecordingDownloadCallback callback;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/kept";
    EXPECT_TRUE(DownloadURL(url.c_str(), &callback));
    EXPECT_TRUE(callback.WaitDone());
    EXPECT_EQ(callback.Body(), "ok");
    // The thread must have ended before the listener is closed, since it waits in accept on that
    // descriptor.
    server.join();
    close(listener);
    ASSERT_TRUE(closed);

    // Lets the close arrive and any work it causes settle, so that only idle time is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Linux keeps at most 15 characters of a thread's name, and this one is exactly that long. The
    // result must not be -1: the download thread has to be still there after its last transfer.
    const long before = ThreadCpuTicks("URL Download Th");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // At the common rate of 100 ticks a second a tick is 10 ms, so the bound of 150 ms is 15
    // ticks. A thread spinning through the whole 600 ms would use about 60.
    const long used = ThreadCpuTicks("URL Download Th") - before;
    // A wait that ends at once on the closed socket would use all of it.
    EXPECT_LT(used * 1000 / sysconf(_SC_CLK_TCK), 150) << "ticks: " << used;
}
} // namespace
