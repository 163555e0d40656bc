// A long read's slices.
#include "streaming/storage/ReadSlices.h"

#include <algorithm>

namespace Halvorne::Storage
{
std::vector<ReadAheadRange> CutIntoSlices(u64 offset, u64 count, u64 size, u32 chunkSize)
{
    std::vector<ReadAheadRange> slices;
    if (chunkSize == 0 || count == 0 || offset >= size)
    {
        return slices;
    }
    const u64 c = chunkSize;
    const u64 first = offset - offset % c;
    const u64 end = std::min(size, (std::min(size - offset, count) + offset + c - 1) / c * c);
    const u64 chunks = (end - first + c - 1) / c;
    const u64 least = std::max<u64>(1, (kReadSliceBytes + c - 1) / c);
    if (chunks < 2 * least)
    {
        return slices;
    }
    // 300,000 bytes at offset 0 of a longer file in 4,096-byte chunks are 74 chunks; 74 / 8
    // rounded up gives 10, so seven slices of 10 chunks and one of 4.
    const u64 perSlice = std::max(least, (chunks + kMaxReadSlices - 1) / kMaxReadSlices);
    // With eight slices of at most 2 MiB, no read over 16 MiB is cut.
    if (perSlice * c > kMaxRangeBytes)
    {
        return slices; // a read-ahead thread holds one range of at most this much
    }
    for (u64 from = first; from < end; from += perSlice * c)
    {
        // The last slice may be shorter than the least length, and ends at the file's end even
        // inside a chunk.
        slices.push_back({from, std::min(end, from + perSlice * c)});
    }
    return slices;
}
} // namespace Halvorne::Storage
