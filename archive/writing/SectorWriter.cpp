// The sector writers.
#include "archive/writing/WritingHandlers.h"

#include "archive/compression/CompressionContainer.h"
#include "archive/format/ByteOrder.h"
#include "archive/writing/FreeSpace.h"
#include "core/hash/HashChecksum.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
constexpr u64 kNotPlaced = ~0ull;
constexpr u32 kSingleUnit = 0x01000000u;
constexpr u32 kSectorChecksums = 0x04000000u;
constexpr u8 kSparsePair[2] = {0x20, 0};
constexpr u8 kDefaultPair[2] = {0x02, 0}; // zlib, for an archive whose list is empty
} // namespace

SectorReadWriteHandler::SectorReadWriteHandler(IOStream* owner, IOStream* inner, u64 baseOffset, bool inPlace)
    : SectorReadHandler(owner, inner, baseOffset), m_inPlace(inPlace)
{
    m_size = SectorSize();
    if (Archive* archive = owner->archive)
    {
        try
        {
            for (u16 pair : archive->compression)
            {
                // Each 16-bit list entry becomes two bytes, low byte first, so 0x0102 is kept as
                // 02, 01. Compress takes this flat list with the number of pairs, which is half
                // its length.
                m_pairs.push_back(static_cast<u8>(pair & 0xFF));
                m_pairs.push_back(static_cast<u8>(pair >> 8));
            }
        }
        catch (const std::bad_alloc&)
        {
            // A half-copied list is dropped whole, and WriteSectors then uses the default pair.
            m_pairs.clear();
        }
    }
    if (!inPlace)
    {
        m_baseOffset = kNotPlaced; // placed at the archive's end by the first stored byte
    }
}

SectorReadWriteHandler::~SectorReadWriteHandler()
{
    // A writer destroyed before it finished must still give up the gate, or other threads could
    // not place files in the archive any more.
    if (m_holdsSpace)
    {
        Commit();
    }
}

void SectorReadWriteHandler::Commit()
{
    Archive* archive = m_owner->archive;
    // The last table slot is the end of everything stored. It counts only for a finished entry;
    // otherwise 0 is committed and the space is handed out again. The reservation is returned in
    // both cases.
    const u64 stored = m_prepared && m_table.size() > m_count + 1 ? m_table[m_count + 1] : 0;
    CommitArchiveSpace(archive, m_finished ? stored : 0, m_owner->entry.fileSize);
    m_holdsSpace = false;
}

u32 SectorReadWriteHandler::StoredSectorLength(u32 sector) const
{
    const u64 size = m_owner->entry.fileSize;
    // This is the length before compression. A file of 10000 bytes in sectors of 4096 has sectors
    // of 4096, 4096 and 1808 bytes.
    if (sector + 1 == m_count && size % m_size != 0)
    {
        return static_cast<u32>(size % m_size);
    }
    return m_size;
}

bool SectorReadWriteHandler::PrepareTable()
{
    if (m_prepared)
    {
        return true;
    }
    BlockEntry& entry = m_owner->entry;
    const u64 size = entry.fileSize;
    // Rounds up without adding to the size first: 8192 bytes in sectors of 4096 give 2, and 10000
    // give 3. An empty file is handled apart because size - 1 would wrap.
    m_count = size == 0 ? 0 : static_cast<u32>((size - 1) / m_size + 1);
    try
    {
        // Slot i is where sector i starts, slot m_count is the end of the sectors and the start of
        // the checksum table, and slot m_count + 1 is the end of the stored data.
        m_table.assign(static_cast<std::size_t>(m_count) + 2, 0);
        m_sectorBuffer.reset(new u8[m_size]);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (m_count < 2)
    {
        // With fewer than two sectors there is no offset table and no checksum table, so the data
        // starts at offset 0.
        entry.flags |= kSingleUnit;
        entry.flags &= ~kSectorChecksums;
        m_table[0] = 0;
    }
    else
    {
        entry.flags &= ~kSingleUnit;
        // The first sector starts after the offset table, which is written last into the room left
        // here: 3 sectors need (3 + 2) x 4 = 20 bytes.
        m_table[0] = (m_count + 2) * 4;
    }
    m_prepared = true;
    return true;
}

bool SectorReadWriteHandler::WriteRaw(const u8* bytes, u64 offset, u32 amount)
{
    Archive* archive = m_owner->archive;
    if (m_baseOffset == kNotPlaced)
    {
        // The first write places the file and keeps the space gate until Commit, so no other file
        // can be placed inside the growing span. Offsets passed to this method count from the
        // file's start.
        u64 position = 0;
        if (m_inPlace || archive == nullptr || !LockArchiveSpace(archive, &position))
        {
            return false;
        }
        m_holdsSpace = true;
        m_baseOffset = position;
        m_owner->entry.filePosition = position;
    }
    if (m_inPlace && offset + amount > m_owner->entry.storedSize)
    {
        return false; // the new content must fit the file's existing place
    }
    return amount == 0 || StreamWriteAt(m_inner, bytes, m_baseOffset + offset, amount);
}

bool SectorReadWriteHandler::WriteSectors(const u8* bytes, u32 first, u32 count)
{
    std::unique_ptr<u8[]> out(new (std::nothrow) u8[static_cast<std::size_t>(count) * m_size + 1]);
    if (out == nullptr || first + count > m_count)
    {
        return false;
    }
    u32 total = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const u32 sector = first + i;
        const u32 length = StoredSectorLength(sector);
        u32 packed = length;
        bool needsChecksum = false;
        const bool listed = !m_pairs.empty();
        if (!System_SComp::Compress(
                out.get() + total, &packed, &needsChecksum, bytes + static_cast<u64>(i) * m_size, length,
                listed ? static_cast<u32>(m_pairs.size() / 2) : 1, listed ? m_pairs.data() : kDefaultPair))
        {
            return false;
        }
        if (needsChecksum && m_count >= 2)
        {
            // The list is created by the first sector that needs a checksum; the slots of sectors
            // that need none stay 0.
            if (m_checksums.empty())
            {
                try
                {
                    m_checksums.assign(m_count, 0);
                }
                catch (const std::bad_alloc&)
                {
                    return false;
                }
            }
            const u32 sum = Halvorne::Hash::Adler32(out.get() + total, packed, 0);
            // As 0 marks a sector without a checksum, a computed 0 is stored as all ones.
            m_checksums[sector] = sum != 0 ? sum : 0xFFFFFFFFu;
        }
        // Each start builds on the one before, so sectors must be stored in order. From a start of
        // 20, packed lengths of 1500 and 900 give 1520 and 2420.
        m_table[sector + 1] = m_table[sector] + packed;
        total += packed;
    }
    if (!WriteRaw(out.get(), m_table[first], total))
    {
        return false;
    }
    // Advanced only after the bytes went down; ShrinkTo and Close use it to tell stored sectors
    // from a gathered one.
    m_stored = std::max(m_stored, first + count);
    return true;
}

bool SectorReadWriteHandler::WriteChecksumTable()
{
    const u32 n = m_count;
    if (!m_checksums.empty() && n > 1)
    {
        std::vector<u8> words(static_cast<std::size_t>(n) * 4);
        for (u32 i = 0; i < n; ++i)
        {
            WriteU32(words.data() + 4 * i, m_checksums[i]);
        }
        std::vector<u8> packed(words.size() + 1);
        u32 length = static_cast<u32>(words.size());
        bool needsChecksum = false;
        // The checksum words are compressed with this one fixed pair, whatever the archive's own
        // list holds.
        if (!System_SComp::Compress(packed.data(), &length, &needsChecksum, words.data(),
                                    static_cast<u32>(words.size()), 1, kSparsePair))
        {
            return false;
        }
        if (m_inPlace && m_table[n] + static_cast<u64>(length) >= m_owner->entry.storedSize)
        {
            return false;
        }
        if (!WriteRaw(packed.data(), m_table[n], length))
        {
            return false;
        }
        m_table[n + 1] = m_table[n] + length;
        return true;
    }
    // Equal values in the last two slots mean a checksum table of length zero.
    m_table[n + 1] = m_table[n];
    return true;
}

bool SectorReadWriteHandler::WriteTables()
{
    // The checksum table has to come first, since it fills the last slot of the offset table that
    // is written after it at offset 0.
    bool ok = WriteChecksumTable();
    if (ok && m_count >= 2)
    {
        std::vector<u8> words((static_cast<std::size_t>(m_count) + 2) * 4);
        for (std::size_t i = 0; i < m_table.size(); ++i)
        {
            WriteU32(words.data() + 4 * i, m_table[i]);
        }
        ok = WriteRaw(words.data(), 0, static_cast<u32>(words.size()));
    }
    if (m_baseOffset == kNotPlaced)
    {
        m_baseOffset = 0; // nothing was stored
        m_owner->entry.filePosition = 0;
    }
    // The entry is finished only when every write went through.
    if (ok && !m_failed)
    {
        // Must run before Commit, which counts the stored bytes only when m_finished is set.
        ok = FinishEntry(m_owner, m_inner, m_table[m_count + 1]);
        m_finished = ok;
    }
    if (m_holdsSpace)
    {
        Commit();
    }
    return ok;
}

bool SectorReadWriteHandler::WriteData(const u8* buffer, u64 offset, u32 amount)
{
    const u64 size = m_owner->entry.fileSize;
    if (m_inPlace)
    {
        // In-place writing takes the whole new content in a single call, and the file's size
        // becomes the length of that call.
        if (offset != 0 || m_written != 0 || amount > size)
        {
            return false;
        }
        m_owner->entry.fileSize = amount;
        if (!PrepareTable())
        {
            return false;
        }
        const bool stored = WriteSectors(buffer, 0, m_count);
        m_written = amount;
        m_failed = !stored;
        return stored && WriteTables();
    }
    // New files are written strictly in sequence and not past the declared size, because the table
    // chain and the gathered sector both depend on the order.
    if (offset != m_written || offset > 0xFFFFFFFFull || offset + amount > size || !PrepareTable())
    {
        return false;
    }
    const bool last = offset + amount == size;
    bool ok = true;
    u64 at = offset;
    const u8* in = buffer;
    u64 left = amount;
    // The number of bytes already waiting in the sector buffer. With sectors of 4096 and 5000
    // bytes written it is 904; another 1000 bytes are only copied behind them, unless they end the
    // file.
    const u32 head = static_cast<u32>(at % m_size);
    if (head > 0)
    {
        if (head + left < m_size && !last)
        {
            std::memcpy(m_sectorBuffer.get() + head, in, left);
            m_written += amount;
            return true;
        }
        // Fill the gathered sector (or what the file has of it) and store it.
        const u64 sectorEnd = std::min<u64>(at - head + m_size, size);
        const u64 take = std::min<u64>(left, sectorEnd - at);
        std::memcpy(m_sectorBuffer.get() + head, in, take);
        ok = WriteSectors(m_sectorBuffer.get(), static_cast<u32>(at / m_size), 1);
        at += take;
        in += take;
        left -= take;
    }
    // Whole sectors go straight from the caller's buffer. A single write of all 10000 bytes stores
    // 2 whole sectors and, being the last, the short third one of 1808 bytes.
    if (ok && left > 0 && (left >= m_size || last))
    {
        const u32 whole = static_cast<u32>(left / m_size);
        const u32 count = whole + (last && left % m_size != 0 ? 1 : 0);
        ok = WriteSectors(in, static_cast<u32>(at / m_size), count);
        const u64 taken = std::min<u64>(left, static_cast<u64>(count) * m_size);
        at += taken;
        in += taken;
        left -= taken;
    }
    if (ok && left > 0)
    {
        std::memcpy(m_sectorBuffer.get(), in, left); // a tail shorter than a sector
    }
    m_written += amount;
    // A failure sticks: later writes may succeed, but the tables are not written and the entry is
    // not finished.
    m_failed = m_failed || !ok;
    if (last && ok && !m_failed)
    {
        return WriteTables();
    }
    return ok;
}

bool SectorReadWriteHandler::ShrinkTo(u64 size)
{
    BlockEntry& entry = m_owner->entry;
    const u32 oldCount = m_count;
    entry.fileSize = size;
    const u32 count = size == 0 ? 0 : static_cast<u32>((size - 1) / m_size + 1);
    // The data start depends on the sector count. Going from 10 declared sectors to 3 moves it
    // from 48 to 20, so the stored bytes and their table slots go back by 28. The span is read
    // into memory whole, so the overlap of old and new place does no harm.
    const u32 newStart = count < 2 ? 0 : (count + 2) * 4;
    if (m_stored > 0 && newStart != m_table[0])
    {
        // Sectors already went down behind the old table: move their bytes up against
        // the new, shorter table so the layout stays what the reader expects.
        const u32 span = m_table[m_stored] - m_table[0];
        std::unique_ptr<u8[]> moved(new (std::nothrow) u8[span + 1]);
        if (moved == nullptr || !StreamReadAt(m_inner, moved.get(), m_baseOffset + m_table[0], span, nullptr) ||
            !StreamWriteAt(m_inner, moved.get(), m_baseOffset + newStart, span))
        {
            return false;
        }
        const u32 delta = m_table[0] - newStart;
        // Includes slot m_stored, the end of the last stored sector, because a remaining partial
        // sector will start there.
        for (u32 i = 0; i <= m_stored; ++i)
        {
            m_table[i] -= delta;
        }
    }
    m_count = count;
    // Resizing keeps the slots of the sectors already stored; the start is set again below for the
    // case where nothing was stored yet.
    m_table.resize(static_cast<std::size_t>(count) + 2);
    m_table[0] = newStart;
    if (count < 2)
    {
        entry.flags |= kSingleUnit;
        entry.flags &= ~kSectorChecksums;
        m_checksums.clear();
    }
    else if (!m_checksums.empty())
    {
        m_checksums.resize(count);
    }
    (void)oldCount;
    return true;
}

bool SectorReadWriteHandler::Close()
{
    BlockEntry& entry = m_owner->entry;
    // Once every declared byte was written, WriteData has already tried to write the tables, so
    // only the outcome is reported. A gate that is still held is released by the destructor.
    if (m_finished || (m_expected != 0 && m_written == m_expected) || (m_written == entry.fileSize && m_written != 0))
    {
        return m_finished && !m_failed;
    }
    if (m_failed)
    {
        if (m_holdsSpace)
        {
            Commit();
        }
        return false;
    }
    if (m_written == 0)
    {
        // An empty file: no sectors, no tables (a detached compressor reserved none).
        if (m_owner->archive != nullptr)
        {
            // Must come before the size is set to 0: the whole reservation is returned here, and a
            // Commit below then returns nothing more.
            CancelReservation(m_owner->archive, entry.fileSize);
        }
        entry.fileSize = 0;
        entry.filePosition = m_baseOffset != kNotPlaced ? m_baseOffset : 0;
        entry.flags &= ~(kSingleUnit | kSectorChecksums);
        m_finished = FinishEntry(m_owner, m_inner, 0);
        if (m_holdsSpace)
        {
            Commit();
        }
        return m_finished;
    }
    // Saved because ShrinkTo overwrites the entry's size with the bytes really written.
    const u64 declared = entry.fileSize;
    if (!PrepareTable() || !ShrinkTo(m_written))
    {
        m_failed = true;
        if (m_holdsSpace)
        {
            Commit();
        }
        return false;
    }
    // The tail still waits in the sector buffer. After 6000 of 10000 declared bytes, sector 1 is
    // stored with 1904 bytes; that length comes from the shrunken size, so ShrinkTo has to run
    // first.
    if (m_written % m_size != 0 && m_stored < m_count)
    {
        if (!WriteSectors(m_sectorBuffer.get(), static_cast<u32>(m_written / m_size), 1))
        {
            m_failed = true;
            if (m_holdsSpace)
            {
                Commit();
            }
            return false;
        }
    }
    // The reservation was for the declared size; the commit returns the rest.
    if (m_owner->archive != nullptr && declared > m_written)
    {
        // For 10000 declared and 6000 written, 4000 are returned here and Commit returns the other
        // 6000.
        CancelReservation(m_owner->archive, declared - m_written);
    }
    return WriteTables();
}

bool SectorReadWriteHandler::Extend()
{
    // After the first byte the sector count is fixed in the table and in the place of the data, so
    // growing is refused.
    if (m_written > 0)
    {
        return false;
    }
    m_prepared = false; // the table is laid out for the new size at the first write
    return true;
}

IOHandler* CreateWritingHandler(IOStream* stream, IOStream* inner, u64 baseOffset, u32 openFlags, bool whole)
{
    // This flag selects rewriting within the file's existing place. If memory runs out, each
    // branch returns null.
    const bool inPlace = (openFlags & 0x200) != 0;
    if (whole)
    {
        if (inPlace)
        {
            return new (std::nothrow) VornaInPlaceReadWriteHandler(stream, inner, baseOffset);
        }
        return new (std::nothrow) VornaReadWriteHandler(stream, inner, baseOffset);
    }
    return new (std::nothrow) SectorReadWriteHandler(stream, inner, baseOffset, inPlace);
}
} // namespace System_Vorna
