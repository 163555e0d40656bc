#pragma once
// For tests that count the range requests a content peer received: which chunks of the
// file each request on a part asked for, with the layout StreamedContent publishes
// (blocks of 4096 bytes, each followed by its 32-byte digest, in parts of four chunks
// of 16384 bytes).

#include "core/base/Types.h"
#include "tests/support/HttpPeerClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

namespace StreamingTesting
{
constexpr Halvorne::u64 kSpanChunk = 16384;
constexpr Halvorne::u64 kSpanBlock = 4096;
constexpr Halvorne::u64 kSpanRecord = kSpanBlock + 32; // a block and its digest, in a part on the server
constexpr Halvorne::u64 kSpanBlocksPerChunk = kSpanChunk / kSpanBlock;
constexpr Halvorne::u64 kSpanChunksPerPart = 4;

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

// The chunks a request on part `part` asked for; a failure of the test (and the empty
// span) when it is not a range of whole chunks.
inline ChunkSpan SpanOf(const TestSupport::PeerRequest& request, Halvorne::u64 part)
{
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (std::sscanf(request.Header("Range").c_str(), "bytes=%llu-%llu", &first, &last) != 2 ||
        first % (kSpanRecord * kSpanBlocksPerChunk) != 0)
    {
        ADD_FAILURE() << "not a range of whole chunks: " << request.Header("Range");
        return {};
    }
    const Halvorne::u64 base = part * kSpanChunksPerPart;
    return {base + first / (kSpanRecord * kSpanBlocksPerChunk),
            base + last / (kSpanRecord * kSpanBlocksPerChunk)};
}

// The spans of the range requests on part `part` that are ranges of whole chunks, in
// the order they came.
inline std::vector<ChunkSpan> SpansOf(const std::vector<TestSupport::PeerRequest>& requests,
                                      Halvorne::u64 part)
{
    std::vector<ChunkSpan> spans;
    for (const TestSupport::PeerRequest& request : requests)
    {
        const ChunkSpan span = SpanOf(request, part);
        if (!(span == ChunkSpan{}))
        {
            spans.push_back(span);
        }
    }
    return spans;
}
} // namespace StreamingTesting
