// Several threads fetching ranges at once, each with its own callback and body text,
// completions arriving on the download thread.
#include "streaming/transport/Transport.h"

#include "streaming/stats/DownloadStatistics.h"

#include "tests/support/HttpPeerClient.h"
#include "tools/httppeer/GeneratedContent.h"
#include "tools/manifestwriter/ManifestWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;

namespace
{
TEST(TransportNetConcurrency, ThreadsFetchTheirOwnRangesAtOnce)
{
    const TestSupport::HttpPeerClient& peer = TestSupport::SharedHttpPeer();
    ASSERT_GT(peer.Port(), 0);
    const std::string prefix = TestSupport::UniquePeerPrefix();
    const Transport::BlockFormat format{1024, 8192};
    const std::string data = HttpPeer::GeneratedBytes(9, 200000);
    for (const auto& [name, bytes] : ManifestWriter::RemoteFiles("file.bin", data, {1024, 8192}))
    {
        ASSERT_TRUE(peer.PutFile(prefix + name, bytes));
    }
    Lock::RefPtr<URL::ServerList> servers(new URL::ServerList);
    servers->AddServer(peer.Url(prefix).c_str());

    std::atomic<int> correct{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back([&, t] {
            Transport::Location location(servers.Get());
            location.transport = &format;
            location.path = "file.bin";
            location.url = peer.Url(prefix) + "file.bin";
            location.maxRetry = 3;
            for (int i = 0; i < 8; ++i)
            {
                const u64 offset = static_cast<u64>((t * 8 + i) * 3700) % (data.size() - 5000);
                std::string buffer(5000, '\0');
                if (Transport::Fetch(location, buffer.data(), data.size(), offset, 5000) &&
                    buffer == data.substr(offset, 5000))
                {
                    ++correct;
                }
                (void)GetDownloadRate();
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(correct, 48);
    EXPECT_TRUE(peer.Reset(prefix));
}
} // namespace
