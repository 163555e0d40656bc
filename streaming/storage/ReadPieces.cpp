// A long read's pieces.
#include "streaming/storage/ReadPieces.h"

#include <algorithm>

namespace Halvorne::Storage
{
std::vector<ReadAheadRange> CutIntoPieces(u64 offset, u64 count, u64 size, u32 chunkSize)
{
    std::vector<ReadAheadRange> pieces;
    if (chunkSize == 0 || count == 0 || offset >= size)
    {
        return pieces;
    }
    const u64 c = chunkSize;
    const u64 first = offset - offset % c;
    // Taking the smaller of count and size - offset first keeps a huge count from overflowing the
    // sum. With 65,536-byte chunks, 100,000 bytes at offset 100,000 of a longer file give 65,536
    // to 262,144, three chunks.
    const u64 end = std::min(size, (std::min(size - offset, count) + offset + c - 1) / c * c);
    const u64 chunks = (end - first + c - 1) / c;
    const u64 least = std::max<u64>(1, (kReadPieceBytes + c - 1) / c);
    if (chunks < 2 * least)
    {
        return pieces;
    }
    // Rounding up keeps the number of pieces within kMaxReadPieces; rounding down could leave one
    // too many.
    const u64 perPiece = std::max(least, (chunks + kMaxReadPieces - 1) / kMaxReadPieces);
    if (perPiece * c > kMaxRangeBytes)
    {
        return pieces; // a read-ahead thread holds one range of at most this much
    }
    for (u64 from = first; from < end; from += perPiece * c)
    {
        pieces.push_back({from, std::min(end, from + perPiece * c)});
    }
    return pieces;
}
} // namespace Halvorne::Storage
