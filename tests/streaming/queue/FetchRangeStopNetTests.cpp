// A package fetch whose program is stopped (SIGSTOP) for longer than streaming's silence
// limit and the range download's no-progress limit while the content server pauses, and
// continued before the server goes on: both limits count only time in which the program
// ran, so the fetch goes on where it was, completes, and no byte is fetched twice.
#include "streaming/queue/Queue.h"

#include "streaming/transport/TransportSettings.h"

#include "tests/streaming/layer/StreamedContent.h"
#include "tests/support/ChildCheck.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::StreamedContent;
using TestSupport::PeerReply;

namespace
{
constexpr u64 kChunk = 16384;
constexpr u64 kSize = 12 * kChunk - 300; // three parts
// The silence limit is as long as the range download's own (the default 10 s): longer
// than the few seconds a stop may count for. The stop is longer than both, and the server
// goes on a little after the program does.
constexpr unsigned kSilenceMs = 10000;
constexpr unsigned kStopMs = 12000;
constexpr unsigned kPauseMs = 13500;

// The child: one FetchRange over the whole file under the silence limit (0: none), as
// the Setup fetches the Agent's package; 0 when every byte came.
[[noreturn]] void RunFetch(StreamedContent& content, const std::string& data, unsigned silenceMs)
{
    SetStreamingSilenceLimit(silenceMs);
    File::File* file = nullptr;
    if (!content.Start() || !File::Open(content.Local("Agent.vnq").c_str(), File::OPEN_READ, &file))
    {
        ::_exit(3);
    }
    FetchStatus status = FETCH_FAILED;
    if (!FetchRange(file, 0, kSize, &status, 0))
    {
        std::fprintf(stderr, "FetchRange failed: status %d, silent %d\n", static_cast<int>(status),
                     IsStreamingSilent() ? 1 : 0);
        ::_exit(4);
    }
    if (StreamingTesting::ReadAt(file, 0, static_cast<u32>(kSize)) != data)
    {
        ::_exit(5);
    }
    (void)File::Close(file);
    ShutdownStreaming();
    ::_exit(0);
}

// The byte ranges the peer served for each part, as its requests asked for them.
std::map<std::string, std::vector<std::pair<u64, u64>>>
ServedRanges(const std::vector<TestSupport::PeerRequest>& requests)
{
    std::map<std::string, std::vector<std::pair<u64, u64>>> served;
    for (const TestSupport::PeerRequest& request : requests)
    {
        unsigned long long first = 0;
        unsigned long long last = 0;
        EXPECT_EQ(std::sscanf(request.Header("Range").c_str(), "bytes=%llu-%llu", &first, &last), 2)
            << request.target;
        served[request.path].emplace_back(first, last);
    }
    return served;
}

struct Case
{
    const char* name;
    unsigned silenceMs;
};

// Both cases at once, each in a child of its own with content of its own: the stops are
// the same, and the test takes one stop's time.
TEST(FetchRangeStopNet, AFetchStoppedPastItsLimitsGoesOnWhereItWas)
{
    ASSERT_GT(StreamingTesting::Peer().Port(), 0);
    const Case cases[] = {
        {"the silence limit and the range download's own", kSilenceMs},
        {"the range download's own limit alone", 0},
    };
    constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
    std::vector<std::unique_ptr<StreamedContent>> contents;
    std::vector<pid_t> children;
    const std::string data = HttpPeer::GeneratedBytes(57, kSize);
    for (const Case& c : cases)
    {
        contents.push_back(std::make_unique<StreamedContent>());
        StreamedContent& content = *contents.back();
        content.Add("Agent.vnq", data);
        content.Publish();
        // The first part's server sends a chunk, then pauses; asked again, it answers at once.
        ASSERT_TRUE(StreamingTesting::Peer().Script(
            content.Prefix() + "v1/Agent.vnq.0",
            PeerReply{
                .resource = true, .ranges = true, .stallAfter = kChunk, .stallMs = kPauseMs, .times = 1}));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            RunFetch(content, data, c.silenceMs);
        }
        children.push_back(pid);
    }
    for (const auto& content : contents)
    {
        EXPECT_EQ(StreamingTesting::Peer()
                      .WaitForRequests(content->Prefix() + "v1/Agent.vnq.0", 1, std::chrono::seconds(30))
                      .size(),
                  1u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the chunk before the pause arrives
    for (const pid_t pid : children)
    {
        ::kill(pid, SIGSTOP);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopMs));
    for (const pid_t pid : children)
    {
        ::kill(pid, SIGCONT);
    }
    for (std::size_t i = 0; i < kCases; ++i)
    {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(TestSupport::WaitForChildExit(children[i], std::chrono::seconds(60)), 0) << "4: the fetch failed";
        const auto served =
            ServedRanges(StreamingTesting::Peer().Requests(contents[i]->Prefix() + "v1/Agent.vnq."));
        EXPECT_EQ(served.size(), 3u) << "every part was asked for";
        for (const auto& [part, ranges] : served)
        {
            for (std::size_t a = 0; a < ranges.size(); ++a)
            {
                for (std::size_t b = a + 1; b < ranges.size(); ++b)
                {
                    EXPECT_TRUE(ranges[a].second < ranges[b].first || ranges[b].second < ranges[a].first)
                        << part << ": bytes " << ranges[b].first << "-" << ranges[b].second
                        << " fetched twice";
                }
            }
        }
    }
}
} // namespace
