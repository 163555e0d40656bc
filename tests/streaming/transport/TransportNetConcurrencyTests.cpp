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
// A file laid out for the transport and served by the shared peer under a prefix of its own.
struct ServedFile
{
    // Puts the file's parts on the peer; false when the peer is not there or refuses one.
    [[nodiscard]] bool Serve(const std::string& data, const Transport::BlockFormat& format)
    {
        if (peer.Port() <= 0)
        {
            return false;
        }
        for (const auto& [name, bytes] :
             ManifestWriter::RemoteFiles("file.bin", data, {format.md5size, format.splitsize}))
        {
            if (!peer.PutFile(prefix + name, bytes))
            {
                return false;
            }
        }
        // Added only after every part is stored, so a failed Serve leaves the list empty.
        servers->AddServer(peer.Url(prefix).c_str());
        return true;
    }

    const TestSupport::HttpPeerClient& peer = TestSupport::SharedHttpPeer();
    // The peer is shared, so this prefix keeps the files apart from those of other tests and lets
    // Reset name just these.
    const std::string prefix = TestSupport::UniquePeerPrefix();
    Lock::RefPtr<URL::ServerList> servers{new URL::ServerList};
};

// Six threads make eight fetches each. They share the block format and the server list, while each
// has its own location and each fetch its own buffer. Results are only counted in the threads and
// judged after the joins.
TEST(TransportNetConcurrency, ThreadsFetchTheirOwnRangesAtOnce)
{
    // The locations keep a pointer to this, so it has to outlive the threads; the joins below see
    // to that.
    const Transport::BlockFormat format{1024, 8192};
    const std::string data = HttpPeer::GeneratedBytes(9, 200000);
    ServedFile served;
    ASSERT_TRUE(served.Serve(data, format));
    const TestSupport::HttpPeerClient& peer = served.peer;
    const std::string& prefix = served.prefix;
    Lock::RefPtr<URL::ServerList>& servers = served.servers;

    std::atomic<int> correct{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                Transport::Location location(servers.Get());
                location.transport = &format;
                location.path = "file.bin";
                location.url = peer.Url(prefix) + "file.bin";
                location.maxRetry = 3;
                for (int i = 0; i < 8; ++i)
                {
                    // The largest offset is 47 * 3700 = 173900, below the modulus of 195000, so
                    // all 48 ranges differ. Neighbours overlap by 1300 bytes, also from one thread
                    // to the next.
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
    // Only references are kept: the buffer must be the one the fetch fills, and both strings must
    // outlive the fetch.
    PrefixCount(const std::string& buffer, const std::string& expected)
        : m_buffer(buffer), m_expected(expected)
    {
    }
    void OnFilled(u64 filled) override
    {
        // The size is tested first because compare cuts a count down to the string's length, so a
        // report past the end could otherwise pass as right.
        m_wrong +=
            filled > m_buffer.size() || m_buffer.compare(0, filled, m_expected, 0, filled) != 0 ? 1 : 0;
    }
    int Wrong() const { return m_wrong; }

private:
    const std::string& m_buffer;
    const std::string& m_expected;
    // A plain int is enough, as each fetch has its own object and the count is read after Fetch
    // returns.
    int m_wrong = 0;
};

// Four threads fetch four ranges of 100000 bytes each. Every range touches four parts, so its
// reports cover a prefix that grows across part boundaries while other threads' fetches run.
TEST(TransportNetConcurrency, ThreadsTakeTheirLongRangesWhileTheyArrive)
{
    const Transport::BlockFormat format{1024, 32768}; // parts of 32 records: several checked groups each
    const std::string data = HttpPeer::GeneratedBytes(11, 300000);
    ServedFile served;
    ASSERT_TRUE(served.Serve(data, format));
    const TestSupport::HttpPeerClient& peer = served.peer;
    const std::string& prefix = served.prefix;
    Lock::RefPtr<URL::ServerList>& servers = served.servers;

    std::atomic<int> correct{0};
    std::atomic<int> wrongReports{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                Transport::Location location(servers.Get());
                location.transport = &format;
                location.path = "file.bin";
                location.url = peer.Url(prefix) + "file.bin";
                location.maxRetry = 3;
                for (int i = 0; i < 4; ++i)
                {
                    // At most 15 * 9100 = 136500, below the modulus of 200000, so no two ranges
                    // are the same.
                    const u64 offset = static_cast<u64>((t * 4 + i) * 9100) % (data.size() - 100000);
                    // Made before the fetch, since the progress object compares against it while
                    // the bytes arrive.
                    const std::string expected = data.substr(offset, 100000);
                    std::string buffer(100000, '\0');
                    PrefixCount progress(buffer, expected);
                    if (Transport::Fetch(location, buffer.data(), data.size(), offset, 100000, &progress) &&
                        buffer == expected)
                    {
                        ++correct;
                    }
                    // Added whether or not the fetch succeeded, so a wrong report counts even if
                    // the final buffer is right.
                    wrongReports += progress.Wrong();
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // Four threads with four ranges each; a failed fetch or a wrong byte leaves the count short.
    EXPECT_EQ(correct, 16);
    EXPECT_EQ(wrongReports, 0);
    EXPECT_TRUE(peer.Reset(prefix));
}
} // namespace
