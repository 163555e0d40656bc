// A long read's pieces: whole chunks, in order, covering the read exactly to its last
// chunk (or the file's end), never fewer than two nor more than the bound, and none for
// a read too short or too long to be worth cutting.
#include "streaming/storage/ReadPieces.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Halvorne;
using Halvorne::Storage::CutIntoPieces;
using Halvorne::Storage::kMaxRangeBytes;
using Halvorne::Storage::kMaxReadPieces;
using Halvorne::Storage::kReadPieceBytes;

namespace
{
// The same size is passed to every cut below, and every aligned bound in the checks is a multiple
// of it.
constexpr u32 kChunk = 16384;
constexpr u64 kSize = u64{64} << 20;

struct CutCase
{
    const char* what;
    u64 offset;
    u64 count;
    u64 size;
    size_t pieces; // 0: not cut
};

TEST(ReadPieces, ALongReadIsCutIntoWholeChunkPiecesThatCoverIt)
{
    // The expected counts are worked out from the chunks a read touches, not from its byte count.
    // For the archive case, 3430944 % 16384 is 6688, so the read starts at 3424256 + 1000 =
    // 3425256 and ends at 3618790. That touches chunks 209 to 220, twelve chunks expected in six
    // pieces. The two range cases pin the upper limit from both sides: pieces of exactly
    // kMaxRangeBytes are cut, one chunk more for each piece and the whole read is left uncut.
    const std::vector<CutCase> cases = {
        {"shorter than two pieces", 0, 2 * kReadPieceBytes - kChunk, kSize, 0},
        {"two pieces exactly", 0, 2 * kReadPieceBytes, kSize, 2},
        {"one byte into a third chunk pair", 0, 2 * kReadPieceBytes + 1, kSize, 3},
        {"unaligned on both ends", 100, 6 * kReadPieceBytes, kSize, 7},
        {"the tables of an archive (193,534 bytes)", 3430944 - 3430944 % kChunk + 1000, 193534, kSize, 6},
        {"as many pieces as the bound", 0, kMaxReadPieces * kReadPieceBytes, kSize, kMaxReadPieces},
        {"longer: the bound, with longer pieces", 0, 3 * kMaxReadPieces * kReadPieceBytes, kSize,
         kMaxReadPieces},
        {"pieces as long as a read-ahead range", 0, kMaxReadPieces * kMaxRangeBytes, kSize, kMaxReadPieces},
        {"pieces longer than a read-ahead range", 0,
         kMaxReadPieces * kMaxRangeBytes + kChunk * kMaxReadPieces, kSize, 0},
        {"cut short by the file's end", kSize - 3 * kReadPieceBytes, 10 * kReadPieceBytes, kSize, 3},
        {"a short last chunk", 0, 5 * kChunk + 7, 5 * kChunk + 7, 3},
        {"empty", 0, 0, kSize, 0},
        {"at the end", kSize, kReadPieceBytes * 4, kSize, 0},
    };
    for (const CutCase& c : cases)
    {
        const std::vector<Storage::ReadAheadRange> pieces = CutIntoPieces(c.offset, c.count, c.size, kChunk);
        ASSERT_EQ(pieces.size(), c.pieces) << c.what;
        if (pieces.empty())
        {
            continue;
        }
        // A read may ask for more than the file has, as in the case that starts three pieces
        // before the end and asks for ten, so the end is clamped first.
        const u64 readEnd = std::min(c.size, c.offset + c.count);
        EXPECT_EQ(pieces.front().start, c.offset - c.offset % kChunk) << c.what;
        // The end is rounded up to a chunk and then clamped again. With 5 * 16384 + 7 = 81927
        // bytes, rounding gives 98304, which lies past the file, so 81927 is expected.
        EXPECT_EQ(pieces.back().end, std::min(c.size, (readEnd + kChunk - 1) / kChunk * kChunk)) << c.what;
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            const Storage::ReadAheadRange& piece = pieces[i];
            EXPECT_EQ(piece.start % kChunk, 0u) << c.what << " piece " << i;
            EXPECT_TRUE(piece.end % kChunk == 0 || piece.end == c.size) << c.what << " piece " << i;
            EXPECT_LE(piece.end - piece.start, kMaxRangeBytes) << c.what << " piece " << i;
            if (i + 1 < pieces.size())
            {
                EXPECT_EQ(piece.end, pieces[i + 1].start) << c.what << " piece " << i;
                EXPECT_GE(piece.end - piece.start, kReadPieceBytes) << c.what << " piece " << i;
            }
        }
    }
    // Chunk arithmetic would divide by this 0, so the answer has to be no pieces at all.
    EXPECT_TRUE(CutIntoPieces(0, kSize, kSize, 0).empty()) << "no chunk size";
}
} // namespace
