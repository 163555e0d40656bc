// Parallel clients of the peer the whole test run shares (the CTest fixture "httppeer").

#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>
#include <vector>

using TestSupport::PeerReply;

// Each client's prefix doubles as its reply body, so an answer that reached the wrong client shows
// up as a body mismatch.
TEST(SharedPeerConcurrency, ParallelClientsEachSeeOnlyTheirOwnRequests)
{
    const TestSupport::HttpPeerClient& peer = TestSupport::SharedHttpPeer();
    ASSERT_GT(peer.Port(), 0);
    constexpr int kClients = 6;
    constexpr int kRequests = 15;
    std::vector<std::string> prefixes;
    for (int i = 0; i < kClients; ++i)
    {
        // The vector is complete before a thread starts, because a later push_back could move the
        // strings the threads read.
        prefixes.push_back(TestSupport::UniquePeerPrefix());
        ASSERT_TRUE(peer.Script(prefixes.back() + "x", PeerReply{.body = prefixes.back()}));
    }
    std::atomic<int> faults{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
    {
        // i is captured by value since the loop changes it; the references stay valid because the
        // threads are joined below.
        clients.emplace_back(
            [&, i]
            {
                httplib::Client client("127.0.0.1", peer.Port());
                for (int k = 0; k < kRequests; ++k)
                {
                    const httplib::Result result = client.Get(prefixes[i] + "x");
                    // The bool adds 0 or 1, and the short circuit keeps a failed result from being
                    // dereferenced.
                    faults += !result || result->body != prefixes[i];
                }
            });
    }
    for (std::thread& client : clients)
    {
        client.join();
    }
    EXPECT_EQ(faults, 0);
    for (const std::string& prefix : prefixes)
    {
        EXPECT_EQ(peer.Requests(prefix).size(), static_cast<std::size_t>(kRequests));
        EXPECT_TRUE(peer.Reset(prefix));
    }
}
