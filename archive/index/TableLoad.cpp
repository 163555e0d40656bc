// InitializeTables and the table reset.
#include "archive/index/TableLoad.h"

#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/index/HetBuild.h"
#include "archive/index/TableRead.h"
#include "archive/index/TableRegion.h"
#include "archive/tables/BlockTable.h"
#include "archive/tables/ScramblerConstants.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace System_Vorna
{
namespace
{
using Halvorne::Lock::Mutex;

// Holds the archive's mutex for a scope, so every return path of InitializeTables unlocks it.
// Copying is deleted because a copy would unlock a second time.
class RecordLock
{
public:
    explicit RecordLock(Archive* archive) : m_archive(archive) { (void)Mutex::Lock(&archive->mutex); }
    ~RecordLock() { (void)Mutex::Unlock(&m_archive->mutex); }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

private:
    Archive* m_archive;
};

bool Streamed(const Archive* archive)
{
    return (archive->flags & ARCHIVE_OPEN_STREAMED) != 0;
}

// Takes a position counted from the archive header. A result other than 1 counts as not local.
bool RangeLocal(Archive* archive, u64 position, u64 length)
{
    return IsFileRangeLocal(archive->Stream()->file, archive->headerPosition + position, length) == 1;
}

// Ends a streamed load whose table bytes are absent. The tables are left empty and marked loaded,
// so InitializeTables does not try again while that mark stands, even if the bytes arrive later.
bool NotLocal(Archive* archive)
{
    ResetArchiveTables(archive, 1);
    ReportError(ARCHIVE_ERROR_NOT_LOCAL, "InitializeTables - not local");
    return false;
}

// The message is used as the format string and must hold exactly one %s, for the archive name. The
// false it returns lets callers report, reset and leave in one statement.
bool Fail(Archive* archive, const char* message)
{
    std::fprintf(stderr, message, archive->name);
    ResetArchiveTables(archive, 1);
    return false;
}

// Reads and parses the BET, then the HET, and hands both to the archive only when both succeeded.
// A failure therefore leaves the archive's tables untouched, and LoadOwnTables can go on to the
// classic ones.
bool LoadHetBet(Archive* archive)
{
    const HeaderImage& h = archive->header;
    const u64 betPosition = h.U64(Header::OFFSET_BET_POS);
    const u64 betStored = h.U64(Header::OFFSET_BET_STORED);
    const u64 hetPosition = h.U64(Header::OFFSET_HET_POS);
    const u64 hetStored = h.U64(Header::OFFSET_HET_STORED);
    // A zero position in the header means that table is not stored; one without the other is of no
    // use.
    if (betPosition == 0 || hetPosition == 0)
    {
        return false;
    }
    std::vector<u8> data;
    bool compressed = false;
    if (!ReadExtTable(archive, betPosition, betStored, Scrambler::kBlockTableKey, kBetSignature,
                      Header::OFFSET_BET_MD5, &data, &compressed))
    {
        return false;
    }
    std::unique_ptr<BetTable> bet = ParseBetTable(data.data(), data.size(), archive->flags);
    if (bet == nullptr || !ReadExtTable(archive, hetPosition, hetStored, Scrambler::kHashTableKey, kHetSignature,
                                        Header::OFFSET_HET_MD5, &data, &compressed))
    {
        return false;
    }
    std::unique_ptr<HetTable> het = ParseHetTable(data.data(), data.size());
    if (het == nullptr)
    {
        return false;
    }
    if (compressed)
    {
        archive->creation.compressTables = 1;
    }
    archive->bet = std::move(bet);
    archive->het = std::move(het);
    return true;
}

// Reads the hash table, the block table and, if the header names one, the high-block table, in
// that order, since the high parts are applied to block entries already decoded. Each failure goes
// through Fail or NotLocal, so no half-filled tables stay behind.
bool LoadClassic(Archive* archive)
{
    const HeaderImage& h = archive->header;
    const u32 hashCount = h.HashCount();
    const u32 blockCount = h.BlockCount();
    const u64 hashPosition = h.HashPosition();
    const u64 blockPosition = h.BlockPosition();
    const u64 hiPosition = h.HiBlockPosition();
    const u64 blockStored = StoredBlockTableSize(archive);
    // Locality is settled for all the tables before the first read. The high-block table takes 2
    // bytes a block, so 1000 blocks need 2000 bytes.
    if (Streamed(archive) &&
        (!RangeLocal(archive, hashPosition, blockPosition - hashPosition) ||
         !RangeLocal(archive, blockPosition, blockStored) ||
         (hiPosition != 0 && !RangeLocal(archive, hiPosition, 2ull * blockCount))))
    {
        return NotLocal(archive);
    }
    // Each vector is sized once its table's stored bytes have given the table whole.
    try
    {
        std::unique_ptr<u8[]> bytes;
        bool compressed = false;
        // The hash table's stored size is the gap up to the block table. The order test comes
        // first, so the subtraction in the call cannot wrap.
        if (blockPosition < hashPosition ||
            !ReadClassicTable(archive, hashPosition, blockPosition - hashPosition, hashCount * kTableEntryBytes,
                              Scrambler::kHashTableKey, Header::OFFSET_HASH_MD5, &bytes, &compressed))
        {
            return Fail(archive, "Unable to read archive hash table: \"%s\"\n");
        }
        archive->hashes.assign(hashCount, HashEntry{});
        if (!DecodeHashTable(bytes.get(), hashCount, blockCount, archive->hashes.data()))
        {
            return Fail(archive, "Unable to read archive hash table: \"%s\"\n");
        }
        if (compressed)
        {
            archive->creation.compressTables = 1;
        }
        if (!ReadClassicTable(archive, blockPosition, blockStored, blockCount * kTableEntryBytes,
                              Scrambler::kBlockTableKey, Header::OFFSET_BLOCK_MD5, &bytes, &compressed))
        {
            return Fail(archive, "Unable to read archive block table: \"%s\"\n");
        }
        archive->blocks.assign(blockCount, BlockEntry{});
        DecodeBlockTable(bytes.get(), blockCount, archive->blocks.data());
        // The block bytes are decoded by now; dropping them here keeps them from adding to the
        // memory of the high-block read.
        bytes.reset();
        if (hiPosition != 0)
        {
            const u64 streamSize = StreamGetSize(archive->Stream());
            std::vector<u8> high;
            // Comparing against the bytes left after hiPosition avoids a sum that could wrap. If
            // the table does not fit, the vector stays empty and the next test reports it as
            // unreadable.
            if (hiPosition <= streamSize && 2ull * blockCount <= streamSize - hiPosition)
            {
                high.assign(2ull * blockCount, 0);
            }
            if (high.empty() || !ReadTableVerified(archive, high.data(), hiPosition, static_cast<u32>(high.size()),
                                                   Header::OFFSET_HIBLOCK_MD5))
            {
                return Fail(archive, "Unable to read extended block table: \"%s\"\n");
            }
            ApplyHiBlockTable(high.data(), blockCount, archive->blocks.data());
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // The vectors throw when memory runs out, possibly after the hash table was filled, and
        // the reset inside Fail clears what was loaded so far.
        return Fail(archive, "Unable to read archive hash/block table: \"%s\"\n");
    }
}

// Picks the form of the index and loads it: stored HET/BET where header and flags allow, else the
// classic tables, then the attributes. It runs under the archive's mutex, taken by
// InitializeTables.
bool LoadOwnTables(Archive* archive)
{
    // An archive that already has its tables in memory keeps them; reading the stored ones would
    // overwrite them.
    if (!archive->hashes.empty() || archive->bet != nullptr)
    {
        return true;
    }
    const HeaderImage& h = archive->header;
    const u32 hashCount = h.HashCount();
    const u32 blockCount = h.BlockCount();
    // The hash table's size must be a power of two for its mask; counts are capped so
    // that a damaged header cannot size gigabytes before any read.
    if (hashCount == 0 || blockCount == 0 || hashCount > kMaxTableEntries || blockCount > kMaxTableEntries ||
        (hashCount & (hashCount - 1)) != 0 || archive->Stream() == nullptr)
    {
        return Fail(archive, "Unable to read archive hash/block table: \"%s\"\n");
    }
    // WantsHetBet is false for a writable open, so such an archive works from the classic tables
    // whatever its version.
    const bool hetBetRead = h.Version() > 1 && WantsHetBet(archive->flags);
    // Decided before any read because the region fetch is told whether the attributes will be
    // wanted.
    const bool attributes = !AttributesDisabled() && Hooks::GetAttributesReader() != nullptr;
    if (!Streamed(archive)) // an open that may only look at local bytes fetches nothing
    {
        FetchTableRegion(archive, hetBetRead, attributes);
    }
    bool loaded = false;
    if (hetBetRead)
    {
        // Missing local bytes end the load here with empty tables; the fallback to the classic
        // tables is for a HET/BET that was present but could not be read.
        if (Streamed(archive) &&
            (!RangeLocal(archive, h.U64(Header::OFFSET_BET_POS), h.U64(Header::OFFSET_BET_STORED)) ||
             !RangeLocal(archive, h.U64(Header::OFFSET_HET_POS), h.U64(Header::OFFSET_HET_STORED))))
        {
            return NotLocal(archive);
        }
        loaded = LoadHetBet(archive);
    }
    if (!loaded)
    {
        // A table stored at its full size lies inside the file; one stored smaller must be
        // unpacked, which needs the compression container. Either way nothing is sized
        // from a count the file cannot back.
        const u64 hashStored = h.BlockPosition() >= h.HashPosition() ? h.BlockPosition() - h.HashPosition() : 0;
        // A classic entry takes 16 bytes, so 1024 hash entries fill 16384. A gap of 12000 bytes up
        // to the block table means the table is packed.
        const bool packed = hashStored != 16ull * hashCount || StoredBlockTableSize(archive) != 16ull * blockCount;
        const u64 size = StreamGetSize(archive->Stream());
        const bool inFile = h.BlockPosition() <= size && StoredBlockTableSize(archive) <= size - h.BlockPosition();
        if ((packed && Hooks::GetDecompressor() == nullptr) || !inFile)
        {
            return Fail(archive, "Unable to read archive hash/block table: \"%s\"\n");
        }
        // LoadClassic has already reported the error and reset the tables, so the result is just
        // passed on.
        if (!LoadClassic(archive))
        {
            return false;
        }
        // An older header asked for the HET/BET form gets it built in memory; a newer
        // one whose stored HET/BET could not be read keeps the classic tables.
        if (!hetBetRead && WantsHetBet(archive->flags) && BuildBetForArchive(archive, true))
        {
            (void)BuildHetFromListfile(archive, nullptr, 0, true);
        }
    }
    if (attributes)
    {
        // Attributes are extra: a failure is printed, but the index is complete and the load still
        // succeeds.
        if (!Hooks::GetAttributesReader()(archive))
        {
            std::fprintf(stderr, "Unable to read extra attributes: \"%s\"\n", archive->name);
        }
    }
    // Leaves the MD5 index to be built from the tables just loaded.
    archive->md5IndexBuilt = false;
    return true;
}
} // namespace

// The block table's size comes from where the next thing starts, in header-relative positions.
// With the header at 512, the archive's end at 9512, no high-block table and the block table at
// 5000, it is 9000 - 5000 = 4000 bytes. An end at or before the table gives 0 instead of wrapping.
u64 StoredBlockTableSize(const Archive* archive)
{
    const HeaderImage& h = archive->header;
    const u64 block = h.BlockPosition();
    const u64 end = h.HiBlockPosition() != 0 ? h.HiBlockPosition() : archive->archiveEnd - archive->headerPosition;
    return end > block ? end - block : 0;
}

// Drops both forms of the index and keeps the header's counts in step with the vectors, since
// later code may size its work from either.
void ResetArchiveTables(Archive* archive, u32 hashTableSize)
{
    archive->blocks.clear();
    archive->bet.reset();
    archive->het.reset();
    archive->header.SetU32(Header::OFFSET_BLOCK_COUNT, 0);
    try
    {
        HashEntry empty{};
        // An unused hash entry has all its bits set, so a zeroed one would look like an entry for
        // block 0.
        std::memset(&empty, 0xFF, sizeof(empty));
        archive->hashes.assign(hashTableSize, empty);
        archive->header.SetU32(Header::OFFSET_HASH_COUNT, hashTableSize);
    }
    catch (const std::bad_alloc&)
    {
        // Without memory even for the empty entries, the table and its count both become 0.
        archive->hashes.clear();
        archive->header.SetU32(Header::OFFSET_HASH_COUNT, 0);
    }
    archive->md5Index.clear();
    // With no blocks there is nothing to index, so the MD5 index counts as built.
    archive->md5IndexBuilt = true;
    // Stored last: a thread that sees the mark through the acquire load also sees the emptied
    // tables.
    archive->tablesLoaded.store(true, std::memory_order_release);
}

// Loads once, with a check before and after taking the mutex. The first check spares later callers
// the lock, and its acquire pairs with the release store that follows the load.
bool InitializeTables(Archive* archive)
{
    // Tables that failed to load were replaced by empty ones: loaded all the same.
    if (archive->tablesLoaded.load(std::memory_order_acquire))
    {
        return true;
    }
    RecordLock lock(archive);
    // Another thread may have finished the load while this one waited for the mutex.
    if (archive->tablesLoaded.load(std::memory_order_acquire))
    {
        return true;
    }
    bool result = false;
    if (archive->IsView())
    {
        // A view has no tables of its own to load and passes the work to its parent. The view's
        // mutex is held while the parent's is taken, so code that needs both must take them in
        // that order.
        Archive* parent = GetArchivePtr(archive->parentHandle, true);
        result = parent != nullptr && InitializeTables(parent);
        (void)ReleaseArchivePtr(parent);
    }
    else
    {
        result = LoadOwnTables(archive);
    }
    // Set after a failure too, so the result of the load is reported once and later calls return
    // true.
    archive->tablesLoaded.store(true, std::memory_order_release);
    return result;
}
} // namespace System_Vorna
