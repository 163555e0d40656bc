// Requests for adjacent ranges queued from several threads at once, the queue paused
// or running: whatever runs come together, every request completes once and every byte
// arrives right.
#include "streaming/queue/Queue.h"

#include "streaming/api/StreamingQueries.h"

#include "tests/streaming/layer/StreamedContent.h"
#include "tests/streaming/queue/JoinedFetch.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::Completions;
using StreamingTesting::IndexedCallback;
using StreamingTesting::ReadAt;
using StreamingTesting::StreamedContent;

namespace
{
constexpr u64 kChunk = StreamingTesting::kSpanChunk;
constexpr int kThreads = 4;
constexpr int kRangesPerThread = 6;
// Each thread's ranges cover a region of six chunks, cut 1000 bytes off the chunk
// boundaries, so neighbours share chunks; the regions meet too.
constexpr u64 kRegion = kRangesPerThread * kChunk;
constexpr u64 kSize = kThreads * kRegion + 777;

class JoinedFetchNetConcurrency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(29, kSize);
        m_content.Add("Paused.bin", m_data);
        m_content.Add("Running.bin", m_data);
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
    }

    Completions m_completions; // before the content: shutdown may still complete requests
    std::vector<std::unique_ptr<IndexedCallback>> m_callbacks;
    StreamedContent m_content;
    std::string m_data;
};

TEST_F(JoinedFetchNetConcurrency, AdjacentRequestsFromSeveralThreads)
{
    for (const bool paused : {true, false})
    {
        SCOPED_TRACE(paused ? "queued while paused" : "queued while running");
        const std::string name = paused ? "Paused.bin" : "Running.bin";
        File::File* file = nullptr;
        ASSERT_TRUE(File::Open(m_content.Local(name).c_str(), File::OPEN_READ, &file));
        const int base = static_cast<int>(m_callbacks.size());
        for (int i = 0; i < kThreads * kRangesPerThread; ++i)
        {
            m_callbacks.push_back(std::make_unique<IndexedCallback>(m_completions, base + i));
        }
        if (paused)
        {
            PauseStreamingQueue();
        }
        std::atomic<int> refused{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t)
        {
            callers.emplace_back([&, t] {
                for (int r = 0; r < kRangesPerThread; ++r)
                {
                    const u64 start = t * kRegion + r * kChunk;
                    const u64 offset = start == 0 ? 0 : start - 1000;
                    const u64 end = t == kThreads - 1 && r == kRangesPerThread - 1 ? kSize : start + kChunk - 1000;
                    if (!FetchRangeAsync(file, offset, end - offset,
                                         m_callbacks[static_cast<size_t>(base + t * kRangesPerThread + r)].get(), 0))
                    {
                        refused.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread& caller : callers)
        {
            caller.join();
        }
        ResumeStreamingQueue();
        EXPECT_EQ(refused.load(), 0);
        const size_t all = static_cast<size_t>(base + kThreads * kRangesPerThread);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return m_completions.Count() >= all; }));
        const auto done = m_completions.Done();
        ASSERT_EQ(done.size(), all);
        // Completions run on the worker (a range its neighbours already brought) and on
        // the storage thread (a range whose last chunk was just written), so those of one
        // thread need not come in its order; each comes once.
        std::vector<int> times(kThreads * kRangesPerThread, 0);
        for (size_t i = static_cast<size_t>(base); i < done.size(); ++i)
        {
            EXPECT_TRUE(done[i].second) << "request " << done[i].first;
            const int own = done[i].first - base;
            ASSERT_GE(own, 0);
            ASSERT_LT(own, kThreads * kRangesPerThread);
            ++times[static_cast<size_t>(own)];
        }
        for (int own = 0; own < kThreads * kRangesPerThread; ++own)
        {
            EXPECT_EQ(times[static_cast<size_t>(own)], 1) << "request " << own << " completes once";
        }
        EXPECT_EQ(GetFileLocalAmount(file), static_cast<i64>(kSize));
        EXPECT_LE(m_content.PartRequests(name), static_cast<size_t>(kThreads * kRangesPerThread))
            << "no request is fetched twice";
        EXPECT_EQ(ReadAt(file, 0, static_cast<u32>(kSize)), m_data);
        EXPECT_TRUE(File::Close(file));
    }
}
} // namespace
