#pragma once
// For the tests of requests fetched together: the chunks a range request on a part
// asked for, and callbacks that note the order in which requests complete.

#include "core/base/Types.h"
#include "streaming/queue/Request.h"
#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace StreamingTesting
{
// Layout of the content on the peer: blocks of 4096 bytes, each followed by its
// 32-byte digest, in parts of four chunks of 16384 bytes.
constexpr Halvorne::u64 kJoinChunk = 16384;
constexpr Halvorne::u64 kJoinBlock = 4096;
constexpr Halvorne::u64 kJoinRecord = kJoinBlock + 32;
constexpr Halvorne::u64 kJoinBlocksPerChunk = kJoinChunk / kJoinBlock;
constexpr Halvorne::u64 kJoinChunksPerPart = 4;

// The file's chunks a range request asked for: [first, last].
struct ChunkSpan
{
    Halvorne::u64 first = ~Halvorne::u64{0};
    Halvorne::u64 last = ~Halvorne::u64{0};
    bool operator==(const ChunkSpan&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ChunkSpan& span)
{
    return out << "chunks " << span.first << "-" << span.last;
}

// The spans of the range requests on part `part`, in the order they came.
inline std::vector<ChunkSpan> SpansOf(const std::vector<TestSupport::PeerRequest>& requests, Halvorne::u64 part)
{
    std::vector<ChunkSpan> spans;
    for (const TestSupport::PeerRequest& request : requests)
    {
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (std::sscanf(request.Header("Range").c_str(), "bytes=%llu-%llu", &first, &last) != 2 ||
            first % (kJoinRecord * kJoinBlocksPerChunk) != 0)
        {
            ADD_FAILURE() << "not a range of whole chunks: " << request.Header("Range");
            continue;
        }
        const Halvorne::u64 base = part * kJoinChunksPerPart;
        spans.push_back({base + first / (kJoinRecord * kJoinBlocksPerChunk), base + last / (kJoinRecord * kJoinBlocksPerChunk)});
    }
    return spans;
}

// The completions of a set of requests: (index, success) in the order they came.
class Completions
{
public:
    void Add(int index, bool success)
    {
        std::lock_guard guard(m_lock);
        m_done.emplace_back(index, success);
    }
    std::vector<std::pair<int, bool>> Done()
    {
        std::lock_guard guard(m_lock);
        return m_done;
    }
    std::size_t Count()
    {
        std::lock_guard guard(m_lock);
        return m_done.size();
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, bool>> m_done;
};

// Notes its request's index and success when the request ends (it stays alive: the
// test owns it).
class IndexedCallback final : public Halvorne::Streaming::CompletionCallback
{
public:
    IndexedCallback(Completions& completions, int index) : m_completions(completions), m_index(index) {}
    void OnComplete() override { m_completions.Add(m_index, success.load()); }

private:
    Completions& m_completions;
    int m_index;
};
} // namespace StreamingTesting
