// Requests queued one behind the other for adjacent ranges of a file are fetched in one
// range request per part, complete in queue order, and share the chunks they meet in;
// a gap, a local chunk or a cancelled request ends the run, and a failed download
// keeps just the chunks that came checked before the bad block, each request handled
// as it would be alone.
#include "streaming/queue/Queue.h"

#include "streaming/api/StreamingQueries.h"
#include "streaming/storage/StorageService.h"

#include "tests/streaming/layer/StreamedContent.h"
#include "tests/streaming/queue/JoinedFetch.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Streaming;
using StreamingTesting::ChunkSpan;
using StreamingTesting::Completions;
using StreamingTesting::IndexedCallback;
using StreamingTesting::ReadAt;
using StreamingTesting::SpansOf;
using StreamingTesting::StreamedContent;
using TestSupport::PeerReply;

namespace
{
constexpr u64 kChunk = StreamingTesting::kSpanChunk;
constexpr u64 kSize = 8 * kChunk + 1000; // parts: chunks 0-3, 4-7 and 8

struct Range
{
    u64 offset;
    u64 size;
};

class JoinedFetchNet : public ::testing::Test
{
protected:
    static constexpr int kFiles = 8;

    void SetUp() override
    {
        ASSERT_GT(StreamingTesting::Peer().Port(), 0);
        m_data = HttpPeer::GeneratedBytes(23, kSize);
        for (int i = 0; i < kFiles; ++i)
        {
            m_content.Add(Name(i), m_data);
        }
        m_content.Publish();
        ASSERT_TRUE(m_content.Start());
    }
    void TearDown() override
    {
        ResumeStreamingQueue();
        if (m_file != nullptr)
        {
            EXPECT_TRUE(File::Close(m_file));
        }
    }

    static std::string Name(int i) { return "Joined" + std::to_string(i) + ".bin"; }
    void Open(int i)
    {
        if (m_file != nullptr)
        {
            ASSERT_TRUE(File::Close(m_file));
            m_file = nullptr;
        }
        m_name = Name(i);
        ASSERT_TRUE(File::Open(m_content.Local(m_name).c_str(), File::OPEN_READ, &m_file));
    }
    std::string Part(u64 part) const { return m_content.Prefix() + "v1/" + m_name + "." + std::to_string(part); }
    std::vector<ChunkSpan> Asked(u64 part) const { return SpansOf(StreamingTesting::Peer().Requests(Part(part)), part); }
    void ForgetRequests() const
    {
        for (u64 part = 0; part < 3; ++part)
        {
            ASSERT_TRUE(StreamingTesting::Peer().Reset(Part(part)));
        }
    }
    // Queues the ranges while the queue is paused, then lets it run them.
    void FetchTogether(const std::vector<Range>& ranges)
    {
        PauseStreamingQueue();
        for (const Range& range : ranges)
        {
            m_callbacks.push_back(std::make_unique<IndexedCallback>(*m_completions, static_cast<int>(m_callbacks.size())));
            ASSERT_TRUE(FetchRangeAsync(m_file, range.offset, range.size, m_callbacks.back().get(), 0));
        }
        ResumeStreamingQueue();
    }
    // Waits for count completions and checks they came in order with the success given.
    void ExpectCompletedInOrder(std::size_t count, const std::vector<bool>& success)
    {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return m_completions->Count() >= count; }));
        const auto done = m_completions->Done();
        ASSERT_EQ(done.size(), count);
        for (std::size_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(done[i].first, static_cast<int>(i)) << "completion " << i;
            EXPECT_EQ(done[i].second, success[i]) << "request " << done[i].first;
        }
    }
    void ResetCompletions()
    {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return m_completions->Count() == m_callbacks.size(); }));
        m_callbacks.clear();
        m_completions = std::make_unique<Completions>();
    }

    // Before the content: requests still queued at its shutdown complete into them.
    std::unique_ptr<Completions> m_completions = std::make_unique<Completions>();
    std::vector<std::unique_ptr<IndexedCallback>> m_callbacks;
    StreamedContent m_content;
    std::string m_data;
    File::File* m_file = nullptr;
    std::string m_name;
};

TEST_F(JoinedFetchNet, AdjacentRequestsComeInOneRangeRequestPerPart)
{
    struct Case
    {
        const char* what;
        std::vector<Range> ranges;
        int localChunk; // made local first; -1: none
        std::vector<ChunkSpan> part0;
        std::vector<ChunkSpan> part1;
    };
    std::vector<Range> small;
    for (u64 i = 0; i < 10; ++i)
    {
        small.push_back({5 * kChunk + 10 + i * 100, 100});
    }
    const Case cases[] = {
        {"ranges that meet inside chunks", {{0, 20000}, {20000, 20000}, {40000, 20000}}, -1, {{0, 3}}, {}},
        {"ranges that meet on chunk boundaries", {{0, kChunk}, {kChunk, kChunk}, {2 * kChunk, 2 * kChunk}}, -1, {{0, 3}}, {}},
        {"the next starting in the chunk after the run", {{0, 10000}, {kChunk + 500, 10000}}, -1, {{0, 1}}, {}},
        {"across the end of a part", {{40000, 30000}, {70000, 30000}}, -1, {{2, 3}}, {{4, 6}}},
        {"small ranges inside one chunk", small, -1, {}, {{5, 5}}},
        {"a chunk between them", {{0, 10000}, {2 * kChunk + 5, 10000}}, -1, {{0, 0}, {2, 2}}, {}},
        {"a local chunk between them", {{0, 10000}, {kChunk, 30000}}, 1, {{0, 0}, {2, 2}}, {}},
    };
    static_assert(std::size(cases) <= kFiles);
    int file = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Open(file++);
        if (c.localChunk >= 0)
        {
            FetchStatus status = FETCH_FAILED;
            ASSERT_TRUE(FetchRange(m_file, static_cast<u64>(c.localChunk) * kChunk, kChunk, &status, 0));
            ASSERT_EQ(status, FETCH_LOCAL);
        }
        ForgetRequests();
        FetchTogether(c.ranges);
        ExpectCompletedInOrder(c.ranges.size(), std::vector<bool>(c.ranges.size(), true));
        EXPECT_EQ(Asked(0), c.part0);
        EXPECT_EQ(Asked(1), c.part1);
        EXPECT_TRUE(Asked(2).empty());
        for (const Range& range : c.ranges)
        {
            EXPECT_EQ(GetFileLocalAmountInRange(m_file, range.offset, range.size), static_cast<i64>(range.size))
                << "a completed request's range is local";
            EXPECT_EQ(ReadAt(m_file, range.offset, static_cast<u32>(range.size)), m_data.substr(range.offset, range.size));
        }
        ResetCompletions();
    }
    File::Close(m_file);
    m_file = nullptr;
    Streaming::ShutdownStreaming();
    // What the partial files call local holds the right bytes.
    EXPECT_GT(StreamingTesting::CheckLocalChunks(m_content.Local(Name(0)), m_data, kSize, kChunk), 0u);
    EXPECT_GT(StreamingTesting::CheckLocalChunks(m_content.Local(Name(4)), m_data, kSize, kChunk), 0u);
}

TEST_F(JoinedFetchNet, ACancelledRequestEndsTheRunAndTheOneAfterItIsFetchedAlone)
{
    Open(0);
    Storage::StorageFileRef storage = Storage::GetStorageService()->FromFile(m_file);
    ASSERT_NE(storage.file.Get(), nullptr);
    const Range ranges[] = {{0, 20000}, {20000, 10000}, {2 * kChunk, 20000}};
    IQueue* queue = GetCurrentQueue();
    ASSERT_NE(queue, nullptr);
    PauseStreamingQueue();
    std::vector<Request*> requests;
    for (const Range& range : ranges)
    {
        Request* request = Request::Build(storage, range.offset, range.size);
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(request->State(), REQUEST_PENDING);
        m_callbacks.push_back(std::make_unique<IndexedCallback>(*m_completions, static_cast<int>(m_callbacks.size())));
        request->SetCallback(m_callbacks.back().get());
        queue->Enqueue(request);
        requests.push_back(request);
    }
    requests[1]->Cancel();
    for (Request* request : requests)
    {
        request->Release(); // the queue keeps its own
    }
    ResumeStreamingQueue();
    // The cancelled one ends when the worker drops it, which may come before the
    // head's chunks are written; the others keep their order.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return m_completions->Count() >= 3; }));
    std::vector<std::pair<int, bool>> done = m_completions->Done();
    const auto cancelled = std::find(done.begin(), done.end(), std::make_pair(1, false));
    ASSERT_NE(cancelled, done.end()) << "the cancelled request reports failure";
    done.erase(cancelled);
    EXPECT_EQ(done, (std::vector<std::pair<int, bool>>{{0, true}, {2, true}}));
    EXPECT_EQ(Asked(0), (std::vector<ChunkSpan>{{0, 1}, {2, 3}})) << "the run ends at the cancelled request";
    EXPECT_EQ(ReadAt(m_file, 2 * kChunk, 20000), m_data.substr(2 * kChunk, 20000));
}

TEST_F(JoinedFetchNet, AFailedJoinedDownloadKeepsOnlyTheChunksBeforeTheBadBlockAndEachRequestIsHandledAsAlone)
{
    const std::vector<Range> ranges = {{0, 20000}, {20000, 20000}, {40000, 20000}};
    constexpr unsigned kSpoiled = 7;
    std::string spoiled = ManifestWriter::RemoteFiles(
                              Name(0), m_data, {static_cast<int>(StreamingTesting::kSpanBlock), 65536})[0]
                              .second;
    ManifestWriter::SpoilDigest(spoiled, static_cast<int>(StreamingTesting::kSpanBlock),
                                2 * StreamingTesting::kSpanBlocksPerChunk + 1); // inside chunk 2
    {
        SCOPED_TRACE("two failed downloads, then a good one");
        Open(0);
        ForgetRequests();
        ASSERT_TRUE(StreamingTesting::Peer().Script(
            Part(0), std::vector<PeerReply>{PeerReply{.body = spoiled, .ranges = true, .times = kSpoiled},
                                            PeerReply{.resource = true, .ranges = true}}));
        FetchTogether(ranges);
        ExpectCompletedInOrder(3, {true, true, true});
        // More failures than one download tries: the head failed a pass and was tried
        // again. Chunks 0 and 1 came checked before the bad block and were kept, so the
        // passes after the first ask from chunk 2 on.
        const std::vector<ChunkSpan> asked = Asked(0);
        ASSERT_EQ(asked.size(), kSpoiled + 1);
        const auto firstPass = static_cast<std::size_t>(std::count(asked.begin(), asked.end(), ChunkSpan{0, 3}));
        EXPECT_GE(firstPass, 1u);
        EXPECT_LT(firstPass, asked.size()) << "a pass was tried again";
        for (std::size_t i = 0; i < asked.size(); ++i)
        {
            EXPECT_EQ(asked[i], (i < firstPass ? ChunkSpan{0, 3} : ChunkSpan{2, 3})) << "request " << i;
        }
        for (const Range& range : ranges)
        {
            EXPECT_EQ(ReadAt(m_file, range.offset, static_cast<u32>(range.size)), m_data.substr(range.offset, range.size));
        }
        ResetCompletions();
    }
    {
        SCOPED_TRACE("downloads that always fail");
        Open(1);
        std::string spoiledOwn =
            ManifestWriter::RemoteFiles(Name(1), m_data,
                                        {static_cast<int>(StreamingTesting::kSpanBlock), 65536})[0]
                .second;
        ManifestWriter::SpoilDigest(spoiledOwn, static_cast<int>(StreamingTesting::kSpanBlock),
                                    2 * StreamingTesting::kSpanBlocksPerChunk + 1);
        ForgetRequests();
        ASSERT_TRUE(StreamingTesting::Peer().Script(Part(0), PeerReply{.body = spoiledOwn, .ranges = true}));
        FetchTogether(ranges);
        // The first request's range lies in chunks 0 and 1, which came checked in the
        // head's first pass: it is local. The next one, at the head, needs chunk 2 and is
        // given up after its attempts, and so is the last.
        ExpectCompletedInOrder(3, {true, false, false});
        // The head's one failed pass asks for the whole part; every later pass asks from
        // chunk 2, which holds the bad block, on.
        const std::vector<ChunkSpan> asked = Asked(0);
        const auto firstPass = static_cast<std::size_t>(std::count(asked.begin(), asked.end(), ChunkSpan{0, 3}));
        ASSERT_GE(firstPass, 1u);
        EXPECT_EQ(asked.size(), firstPass * (1 + 2 * BasicQueue::kMaxAsyncAttempts));
        for (std::size_t i = 0; i < asked.size(); ++i)
        {
            EXPECT_EQ(asked[i], (i < firstPass ? ChunkSpan{0, 3} : ChunkSpan{2, 3})) << "request " << i;
        }
        // Each completion came after the writes that carried its request.
        EXPECT_EQ(GetFileLocalAmountInRange(m_file, 0, 2 * kChunk), static_cast<i64>(2 * kChunk));
        EXPECT_EQ(GetFileLocalAmount(m_file), static_cast<i64>(2 * kChunk)) << "nothing from the bad block on";
        EXPECT_EQ(ReadAt(m_file, 0, static_cast<u32>(2 * kChunk)), m_data.substr(0, 2 * kChunk));
    }
}
} // namespace
