// The tables of a streamed archive read in one range before they are parsed.
#include "archive/index/TableRegion.h"

#include "archive/index/ArchiveHooks.h"
#include "archive/index/TableLoad.h"
#include "archive/stream/IOStream.h"

#include <algorithm>
#include <memory>
#include <new>

namespace System_Vorna
{
namespace
{
namespace H = Header;

// Collects the stored ranges of the tables; fails on a range that wraps.
class TableSpans
{
public:
    bool Add(u64 position, u64 length)
    {
        if (length == 0)
        {
            return true;
        }
        if (position > ~0ull - length)
        {
            return false;
        }
        m_begin = m_any ? std::min(m_begin, position) : position;
        m_end = m_any ? std::max(m_end, position + length) : position + length;
        m_bytes += length;
        m_any = true;
        return true;
    }
    [[nodiscard]] bool Close() const { return m_any && m_end - m_begin <= m_bytes + kTableGapBytes; }
    [[nodiscard]] u64 Begin() const { return m_begin; }
    [[nodiscard]] u64 End() const { return m_end; }

private:
    u64 m_begin = 0;
    u64 m_end = 0;
    u64 m_bytes = 0;
    bool m_any = false;
};
} // namespace

u64 AttributesBound(u32 blockCount, u32 sectorSize, i32 rawChunkSize)
{
    // Version and flags, CRC32, file time and MD5 per entry, one patch bit per entry;
    // stored no larger than that, with a sector offset table (and its end and checksum
    // entries) and, with a raw chunk size, one MD5 per chunk.
    const u64 raw = 8 + u64{blockCount} * (4 + 8 + 16) + (u64{blockCount} + 7) / 8;
    const u64 sector = sectorSize < 512 ? 512 : sectorSize;
    u64 bound = raw + 4 * ((raw + sector - 1) / sector + 2);
    if (rawChunkSize > 0)
    {
        bound += 16 * ((bound + static_cast<u64>(rawChunkSize) - 1) / static_cast<u64>(rawChunkSize) + 1);
    }
    return bound;
}

TableRegion PlanTableRegion(const Archive* archive, bool hetBet, bool attributes)
{
    const HeaderImage& h = archive->header;
    const bool extended = h.Version() >= 3; // only such headers store the HET and BET sizes
    TableSpans spans;
    bool valid = true;
    if (hetBet)
    {
        valid = extended && spans.Add(h.U64(H::OFFSET_BET_POS), h.U64(H::OFFSET_BET_STORED)) &&
                spans.Add(h.U64(H::OFFSET_HET_POS), h.U64(H::OFFSET_HET_STORED));
    }
    else
    {
        const u64 hash = h.HashPosition();
        const u64 block = h.BlockPosition();
        valid = block >= hash && spans.Add(hash, block - hash) && spans.Add(block, StoredBlockTableSize(archive)) &&
                (h.HiBlockPosition() == 0 || spans.Add(h.HiBlockPosition(), 2ull * h.BlockCount()));
    }
    if (!valid || !spans.Close())
    {
        return {};
    }
    u64 lead = 0;
    if (attributes)
    {
        lead = AttributesBound(h.BlockCount(), archive->sectorSize, h.RawChunkSize());
        if (!hetBet && extended)
        {
            const u64 het = h.U64(H::OFFSET_HET_STORED);
            const u64 bet = h.U64(H::OFFSET_BET_STORED);
            lead = het <= kMaxTableRegionBytes && bet <= kMaxTableRegionBytes ? lead + het + bet : lead;
        }
    }
    // Never in front of the header's own bytes.
    const u64 first = h.HeaderSize();
    const u64 begin = spans.Begin() <= first ? spans.Begin() : spans.Begin() - std::min(lead, spans.Begin() - first);
    if (spans.End() - begin > kMaxTableRegionBytes)
    {
        return {};
    }
    return {begin, spans.End()};
}

void FetchTableRegion(Archive* archive, bool hetBet, bool attributes)
{
    IOStream* stream = archive->Stream();
    TableRegion region = PlanTableRegion(archive, hetBet, attributes);
    if (stream == nullptr || archive->headerPosition > ~0ull - region.end)
    {
        return;
    }
    // A read past the file's end would leave an end-of-file record behind.
    const u64 size = StreamGetSize(stream);
    if (size != ~0ull)
    {
        const u64 available = size > archive->headerPosition ? size - archive->headerPosition : 0;
        region.end = std::min(region.end, available);
    }
    const u64 length = region.end > region.begin ? region.end - region.begin : 0;
    if (length == 0 || IsFileRangeLocal(stream->file, archive->headerPosition + region.begin, length) == 1)
    {
        return;
    }
    const std::unique_ptr<u8[]> scratch(new (std::nothrow) u8[length]);
    u32 got = 0;
    if (scratch != nullptr)
    {
        (void)StreamReadAt(stream, scratch.get(), region.begin, static_cast<u32>(length), &got);
    }
}
} // namespace System_Vorna
