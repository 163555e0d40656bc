/*
 * Puts the peer server under load from several threads and checks that no reply or record is lost
 * or mixed up. In the first test eight clients script replies, fetch them and count their own
 * records, while one more thread scripts and resets a prefix of its own. Those threads add their
 * faults to an atomic counter, which the main thread checks once they are joined. The second test
 * stops the server in the middle of huge downloads and expects their requests to be on record
 * afterwards.
 */
#include "tools/httppeer/Server.h"

#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using HttpPeer::GeneratedBytes;
using TestSupport::PeerReply;

namespace
{
// One client's share of the work; counts what went wrong instead of asserting off the main thread.
int RunClient(int port, const std::string& prefix, int rounds)
{
    const TestSupport::HttpPeerClient peer(port);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    int faults = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const std::string path = prefix + "p" + std::to_string(round);
        const std::string body = path + " body";
        // The path answers 500 once and then the body, so the two Gets below must see them in that
        // order. A failed script skips the round, which also leaves the count after the loop
        // short.
        if (!peer.Script(path, {PeerReply{.status = 500}, PeerReply{.body = body}}))
        {
            ++faults;
            continue;
        }
        const httplib::Result failed = client.Get(path);
        const httplib::Result succeeded = client.Get(path);
        // Each round starts 1000 bytes further on: round 19 asks for bytes 19000-23095, well
        // inside the 1000000.
        const std::uint64_t first = static_cast<std::uint64_t>(round) * 1000;
        const httplib::Result range =
            client.Get(prefix + "_gen/1000000",
                       {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 4095)}});
        faults += !failed || failed->status != 500;
        faults += !succeeded || succeeded->status != 200 || succeeded->body != body;
        faults += !range || range->status != 206 || range->body != GeneratedBytes(first, 4096);
    }
    // Three requests a round: two scripted, one generated. The prefix ends in a slash, so it
    // cannot match a longer client number.
    faults += peer.Requests(prefix).size() != static_cast<std::size_t>(rounds) * 3;
    return faults;
}
} // namespace

TEST(PeerServerConcurrency, ParallelClientsControlAndRecordsStayConsistent)
{
    HttpPeer::Server server(HttpPeer::ServerOptions{});
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const int port = server.Port();

    constexpr int kClients = 8;
    constexpr int kRounds = 20;
    std::atomic<int> faults{0};
    std::atomic<bool> done{false};
    // Control traffic of its own prefix all the while: resets, reads, scripts.
    std::thread noise(
        [&]
        {
            const TestSupport::HttpPeerClient peer(port);
            httplib::Client client("127.0.0.1", port);
            while (!done)
            {
                faults += !peer.Script("/t/noise/x", PeerReply{.status = 204});
                faults += !client.Get("/t/noise/x");
                (void)peer.Requests("");
                // An empty prefix here would wipe the clients' records too and break their counts.
                faults += !peer.Reset("/t/noise/");
            }
        });
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
    {
        clients.emplace_back([&, i]
                             { faults += RunClient(port, "/t/c" + std::to_string(i) + "/", kRounds); });
    }
    for (std::thread& client : clients)
    {
        client.join();
    }
    // Must be set before the join, or the noise loop never ends.
    done = true;
    noise.join();
    EXPECT_EQ(faults, 0);
    // 8 * 20 * 3 = 480; "/t/c" leaves out whatever remains under "/t/noise/".
    EXPECT_EQ(server.Requests().Select("/t/c").size(), static_cast<std::size_t>(kClients * kRounds * 3));
}

TEST(PeerServerConcurrency, StopsWhileBodiesAreStreaming)
{
    HttpPeer::Server server(HttpPeer::ServerOptions{});
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const int port = server.Port();
    constexpr int kDownloads = 6;
    std::atomic<int> started{0}; // downloads that received their first bytes
    std::vector<std::thread> downloads;
    for (int i = 0; i < kDownloads; ++i)
    {
        downloads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            // Local to the thread, so a download counts once however many chunks arrive.
            bool first = true;
            (void)client.Get("/t/stop/_gen/10000000000", [&](const char*, size_t) {
                if (first)
                {
                    first = false;
                    ++started;
                }
                return true;
            });
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started < kDownloads && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // EXPECT rather than ASSERT: returning here would destroy joinable threads and terminate the
    // process.
    EXPECT_EQ(started, kDownloads);
    server.Stop();
    for (std::thread& download : downloads)
    {
        download.join();
    }
    EXPECT_EQ(server.Requests().Select("/t/stop/").size(), static_cast<std::size_t>(kDownloads));
}
