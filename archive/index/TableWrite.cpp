// The table writers.
#include "archive/index/TableWrite.h"

#include "archive/index/ArchiveHooks.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/tables/BlockTable.h"
#include "archive/tables/NameHash.h"
#include "archive/tables/ScramblerConstants.h"
#include "core/hash/HashMD5.h"

#include <cstdio>
#include <new>
#include <vector>

namespace System_Vorna
{
namespace
{
namespace H = Header;
using Halvorne::Lock::Mutex;

// Packs the data in place when the archive's tables are compressed and the result is
// smaller; gives the length after.
u32 MaybeCompress(const Archive* archive, u8* data, u32 length)
{
    // The packed and plain lengths decide how the table is read back: a stored size equal to the
    // expected one means the bytes are not packed. A pack that fails or saves nothing must
    // therefore report the plain length.
    const Hooks::Compressor compress = Hooks::GetCompressor();
    if (!archive->creation.compressTables || compress == nullptr)
    {
        return length;
    }
    u32 packed = length;
    return compress(data, &packed) && packed < length ? packed : length;
}

// Prints the message and gives false, so a writer can report and return in one statement. fputs
// adds no line end, so each message brings its own.
bool Fail(const char* message)
{
    std::fputs(message, stderr);
    return false;
}

// Copies the block entries out one by one, in index order, which is also their order in the
// written table. Running out of memory becomes false instead of an exception.
bool CollectEntries(Archive* archive, std::vector<BlockEntry>* out)
{
    try
    {
        const u32 count = ArchiveBlockCount(archive);
        out->resize(count);
        for (u32 i = 0; i < count; ++i)
        {
            (*out)[i] = GetArchiveFileEntry(archive, i);
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// Room for one 16-byte MD5 per started chunk, or 0 without a positive chunk size. 40000 stored
// bytes in chunks of 16384 give (40000 + 16383) / 16384 = 3 digests, 48 bytes. The count has to
// match the one in WriteChunkMd5s, which writes into the space reserved from this.
u64 ChunkDigestBytes(u64 storedSize, i32 chunk)
{
    return chunk > 0 ? (storedSize + static_cast<u64>(chunk) - 1) / static_cast<u64>(chunk) * 16 : 0;
}

// Writes an extended table: prefix + data (packed, encrypted), its chunk MD5s, and
// the header fields.
bool WriteExtTable(Archive* archive, std::vector<u8>& buffer, u32 signature, u32 key, H::Offset positionField,
                   H::Offset storedField, H::Offset md5Field)
{
    // The callers leave the first 12 bytes of the buffer free for the prefix and size it as 12
    // plus the data, so the subtraction cannot wrap.
    const u32 dataLength = static_cast<u32>(buffer.size() - 12);
    WriteU32(buffer.data(), signature);
    WriteU32(buffer.data() + 4, 1);
    // The prefix keeps the unpacked length. The reader compares it with the stored size to see
    // whether the data must be unpacked, so it is set before packing changes the length.
    WriteU32(buffer.data() + 8, dataLength);
    const u32 packed = MaybeCompress(archive, buffer.data() + 12, dataLength);
    // Packing comes before encryption, because encrypted bytes hardly shrink. The prefix stays
    // plain, so its signature can be checked before anything is decrypted.
    EncryptBlock(buffer.data() + 12, packed, key);
    const u64 stored = 12ull + packed;
    const i32 chunk = archive->header.RawChunkSize();
    // Table and digests are reserved as one piece, which keeps the digests directly behind the
    // table even when another reservation follows. The packed size is already known here, so
    // nothing has to be given back.
    const u64 reserved = stored + ChunkDigestBytes(stored, chunk);
    const u64 position = ReserveSpace(archive, reserved);
    archive->header.SetU64(positionField, position);
    archive->header.SetU64(storedField, stored);
    if (!StreamWriteAt(archive->Stream(), buffer.data(), position, static_cast<u32>(stored)))
    {
        return false;
    }
    // The MD5 covers the bytes as stored, prefix and encrypted data, without the chunk digests
    // behind them.
    Halvorne::Hash::MD5(archive->header.bytes + md5Field, buffer.data(), static_cast<u32>(stored));
    return chunk <= 0 || WriteChunkMd5s(buffer.data(), archive->Stream(), position, stored, static_cast<u32>(chunk));
}
} // namespace

// Hands out the next free position, counted from the header, and moves it on by size. Both steps
// happen under the space mutex, so two writers cannot get overlapping ranges.
u64 ReserveSpace(Archive* archive, u64 size)
{
    (void)Mutex::Lock(&archive->spaceMutex);
    const u64 position = archive->nextFreePosition;
    archive->nextFreePosition += size;
    archive->reservedBytes += size;
    (void)Mutex::Unlock(&archive->spaceMutex);
    return position;
}

// Ends a reservation and returns its unused tail when it is still the last one. With position
// 1000, reserved 400 and used 250, the next free position goes from 1400 back to 1250. If a later
// reservation has already moved it to 1500, it stays and the 150 bytes remain a gap, since moving
// it would overlap that later range.
void GiveBackSpace(Archive* archive, u64 position, u64 reserved, u64 used)
{
    (void)Mutex::Lock(&archive->spaceMutex);
    if (used < reserved && archive->nextFreePosition == position + reserved)
    {
        archive->nextFreePosition = position + used;
    }
    // Clamped at zero, because the counter is unsigned and would wrap to a huge value.
    archive->reservedBytes -= reserved < archive->reservedBytes ? reserved : archive->reservedBytes;
    (void)Mutex::Unlock(&archive->spaceMutex);
}

// Encodes, packs, encrypts and then writes the hash table. The header image takes the new
// position, count and stored size only after the write has succeeded.
bool WriteHashTable(Archive* archive)
{
    const std::size_t count = archive->hashes.size();
    try
    {
        std::vector<u8> bytes(count * kTableEntryBytes);
        EncodeHashTable(archive->hashes.data(), count, bytes.data());
        const u32 length = MaybeCompress(archive, bytes.data(), static_cast<u32>(bytes.size()));
        EncryptBlock(bytes.data(), length, Scrambler::kHashTableKey);
        // Reserves the unpacked size; the part that packing saved goes back through GiveBackSpace
        // after the write.
        const u64 position = ReserveSpace(archive, bytes.size());
        if (!StreamWriteAt(archive->Stream(), bytes.data(), position, length))
        {
            return Fail("*** WriteArchiveChanges: writing hash table failed\n");
        }
        Halvorne::Hash::MD5(archive->header.bytes + H::OFFSET_HASH_MD5, bytes.data(), length);
        GiveBackSpace(archive, position, bytes.size(), length);
        archive->header.SetHashPosition(position);
        archive->header.SetU32(H::OFFSET_HASH_COUNT, static_cast<u32>(count));
        archive->header.SetU64(H::OFFSET_HASH_STORED, length);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail("*** WriteArchiveChanges: writing hash table failed\n");
    }
}

// With relocate the table goes to newly reserved space and the header image gets its position,
// count and size. Without it the table is written over the old one at the recorded position.
// *needsHighBits tells the caller whether WriteHiBlockTable has to run as well.
bool WriteBlockTable(Archive* archive, bool* needsHighBits, bool relocate)
{
    std::vector<BlockEntry> entries;
    if (!CollectEntries(archive, &entries))
    {
        return Fail("*** WriteArchiveChanges: writing block table failed\n");
    }
    try
    {
        std::vector<u8> bytes(entries.size() * kTableEntryBytes);
        *needsHighBits = EncodeBlockTable(entries.data(), entries.size(), bytes.data());
        // Checked before any byte is written: a version 0 header has no field for a high-block
        // table, so the upper offset bits would be lost.
        if (*needsHighBits && archive->header.Version() == 0)
        {
            return Fail("*** WriteBlockTable: archive is unable to support 64 bit offsets\n");
        }
        const u32 length = MaybeCompress(archive, bytes.data(), static_cast<u32>(bytes.size()));
        EncryptBlock(bytes.data(), length, Scrambler::kBlockTableKey);
        u64 position = archive->header.BlockPosition();
        if (relocate)
        {
            position = ReserveSpace(archive, bytes.size());
        }
        else if (length > archive->header.U64(H::OFFSET_BLOCK_STORED))
        {
            // In place, a longer table would run over whatever is stored behind the old one, so
            // nothing is written.
            return false;
        }
        if (!StreamWriteAt(archive->Stream(), bytes.data(), position, length))
        {
            return Fail("*** WriteArchiveChanges: writing block table failed\n");
        }
        Halvorne::Hash::MD5(archive->header.bytes + H::OFFSET_BLOCK_MD5, bytes.data(), length);
        if (relocate)
        {
            GiveBackSpace(archive, position, bytes.size(), length);
            archive->header.SetBlockPosition(position);
            archive->header.SetU32(H::OFFSET_BLOCK_COUNT, static_cast<u32>(entries.size()));
            archive->header.SetU64(H::OFFSET_BLOCK_STORED, length);
            // The archive ends behind this table for now; a following WriteHiBlockTable moves the
            // end past its own bytes.
            archive->header.SetU64(H::OFFSET_ARCHIVE_SIZE64, position + length);
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail("*** WriteArchiveChanges: writing block table failed\n");
    }
}

// Writes the upper offset bits, two bytes per block entry, neither packed nor encrypted. The
// length thus follows from the entry count alone: 300 entries take 600 bytes.
bool WriteHiBlockTable(Archive* archive, bool relocate)
{
    std::vector<BlockEntry> entries;
    if (!CollectEntries(archive, &entries))
    {
        return Fail("*** WriteArchiveChanges: writing extended block table failed\n");
    }
    try
    {
        std::vector<u8> bytes(entries.size() * 2);
        EncodeHiBlockTable(entries.data(), entries.size(), bytes.data());
        u64 position = archive->header.HiBlockPosition();
        if (relocate)
        {
            position = ReserveSpace(archive, bytes.size());
            archive->header.SetU64(H::OFFSET_HIBLOCK_POS, position);
        }
        else if (bytes.size() > archive->header.U64(H::OFFSET_HIBLOCK_STORED))
        {
            return false;
        }
        if (!StreamWriteAt(archive->Stream(), bytes.data(), position, static_cast<u32>(bytes.size())))
        {
            return Fail("*** WriteArchiveChanges: writing extended block table failed\n");
        }
        Halvorne::Hash::MD5(archive->header.bytes + H::OFFSET_HIBLOCK_MD5, bytes.data(), static_cast<u32>(bytes.size()));
        archive->header.SetU64(H::OFFSET_HIBLOCK_STORED, bytes.size());
        archive->header.SetU64(H::OFFSET_ARCHIVE_SIZE64, position + bytes.size());
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return Fail("*** WriteArchiveChanges: writing extended block table failed\n");
    }
}

// Rewrites the block tables in their present places, the high-block table only when an entry needs
// it, and flushes so that both reach the file. The changed MD5s are only in the header image
// afterwards.
bool WriteArchiveBlockTable(Archive* archive)
{
    bool high = false;
    if (!WriteBlockTable(archive, &high, false) || (high && !WriteHiBlockTable(archive, false)))
    {
        return false;
    }
    if (!StreamFlush(archive->Stream()))
    {
        return Fail("*** WriteArchiveBlockTable: flushing archive failed\n");
    }
    return true;
}

// Points the hash and block tables at the archive's end and drops the high-block table, whose
// position 0 means there is none. With the header at 512 and the archive end at 4608, the
// positions become 4096.
void ResetTablePositions(Archive* archive)
{
    // Table positions count from the header, not from the start of the file.
    const u64 end = archive->archiveEnd - archive->headerPosition;
    archive->header.SetU32(H::OFFSET_HASH_POS, static_cast<u32>(end));
    archive->header.SetU32(H::OFFSET_BLOCK_POS, static_cast<u32>(end));
    archive->header.SetU16(H::OFFSET_HASH_POS_HIGH, 0);
    archive->header.SetU16(H::OFFSET_BLOCK_POS_HIGH, 0);
    archive->header.SetU64(H::OFFSET_HIBLOCK_POS, 0);
    archive->header.SetU64(H::OFFSET_ARCHIVE_SIZE64, end);
}

bool WriteHetTable(Archive* archive)
{
    if (archive->het == nullptr)
    {
        return Fail("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n");
    }
    try
    {
        // The 12 bytes in front are filled by WriteExtTable, so the table is saved behind them and
        // need not be moved.
        std::vector<u8> buffer(12ull + HetDataSize(*archive->het));
        if (!SaveHashEntryTableToBuffer(*archive->het, buffer.data() + 12, buffer.size() - 12))
        {
            return Fail("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n");
        }
        return WriteExtTable(archive, buffer, kHetSignature, Scrambler::kHashTableKey, H::OFFSET_HET_POS,
                             H::OFFSET_HET_STORED, H::OFFSET_HET_MD5) ||
               Fail("*** WriteArchiveChangesNew: writing hash table failed\n");
    }
    catch (const std::bad_alloc&)
    {
        return Fail("*** WriteArchiveChanges: SaveHashEntryTableToBuffer failed.\n");
    }
}

bool WriteBetTable(Archive* archive)
{
    // A table without data counts as a failure just like a missing one, so no bare prefix is
    // written.
    if (archive->bet == nullptr || BetDataSize(*archive->bet) == 0)
    {
        return Fail("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n");
    }
    try
    {
        std::vector<u8> buffer(12ull + BetDataSize(*archive->bet));
        if (!SaveBlockTableToBuffer(*archive->bet, buffer.data() + 12, buffer.size() - 12))
        {
            return Fail("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n");
        }
        return WriteExtTable(archive, buffer, kBetSignature, Scrambler::kBlockTableKey, H::OFFSET_BET_POS,
                             H::OFFSET_BET_STORED, H::OFFSET_BET_MD5) ||
               Fail("*** WriteArchiveChangesNew: writing block table failed\n");
    }
    catch (const std::bad_alloc&)
    {
        return Fail("*** WriteArchiveChanges: SaveBlockTableToBuffer failed.\n");
    }
}

// Expects table to hold the bytes exactly as stored, after packing and encryption. The digests go
// to position + storedSize, space the caller must have reserved.
bool WriteChunkMd5s(const u8* table, IOStream* stream, u64 position, u64 storedSize, u32 chunkSize)
{
    if (chunkSize == 0)
    {
        return false;
    }
    try
    {
        const u64 chunks = (storedSize + chunkSize - 1) / chunkSize;
        std::vector<u8> digests(chunks * 16);
        for (u64 i = 0; i < chunks; ++i)
        {
            const u64 begin = i * chunkSize;
            // The last chunk may be short: 40000 bytes in chunks of 16384 are hashed as 16384,
            // 16384 and 7232.
            const u64 length = storedSize - begin < chunkSize ? storedSize - begin : chunkSize;
            Halvorne::Hash::MD5(digests.data() + 16 * i, table + begin, static_cast<u32>(length));
        }
        return StreamWriteAt(stream, digests.data(), position + storedSize, static_cast<u32>(digests.size()));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace System_Vorna
