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

// Counts the reports of a fetch whose reported prefix already held the right bytes.
class PrefixCount final : public Transport::FetchProgress
{
public:
    PrefixCount(const std::string& buffer, const std::string& expected) : m_buffer(buffer), m_expected(expected) {}
    void OnFilled(u64 filled) override
    {
        m_wrong += filled > m_buffer.size() || m_buffer.compare(0, filled, m_expected, 0, filled) != 0 ? 1 : 0;
    }
    int Wrong() const { return m_wrong; }

private:
    const std::string& m_buffer;
    const std::string& m_expected;
    int m_wrong = 0;
};

TEST(TransportNetConcurrency, ThreadsTakeTheirLongRangesWhileTheyArrive)
{
    const TestSupport::HttpPeerClient& peer = TestSupport::SharedHttpPeer();
    ASSERT_GT(peer.Port(), 0);
    const std::string prefix = TestSupport::UniquePeerPrefix();
    const Transport::BlockFormat format{1024, 32768}; // parts of 32 records: several checked groups each
    const std::string data = HttpPeer::GeneratedBytes(11, 300000);
    for (const auto& [name, bytes] : ManifestWriter::RemoteFiles("file.bin", data, {1024, 32768}))
    {
        ASSERT_TRUE(peer.PutFile(prefix + name, bytes));
    }
    Lock::RefPtr<URL::ServerList> servers(new URL::ServerList);
    servers->AddServer(peer.Url(prefix).c_str());

    std::atomic<int> correct{0};
    std::atomic<int> wrongReports{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&, t] {
            Transport::Location location(servers.Get());
            location.transport = &format;
            location.path = "file.bin";
            location.url = peer.Url(prefix) + "file.bin";
            location.maxRetry = 3;
            for (int i = 0; i < 4; ++i)
            {
                const u64 offset = static_cast<u64>((t * 4 + i) * 9100) % (data.size() - 100000);
                const std::string expected = data.substr(offset, 100000);
                std::string buffer(100000, '\0');
                PrefixCount progress(buffer, expected);
                if (Transport::Fetch(location, buffer.data(), data.size(), offset, 100000, &progress) &&
                    buffer == expected)
                {
                    ++correct;
                }
                wrongReports += progress.Wrong();
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(correct, 16);
    EXPECT_EQ(wrongReports, 0);
    EXPECT_TRUE(peer.Reset(prefix));
}
} // namespace
