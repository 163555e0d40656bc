// The free-space tracker.
#include "archive/writing/FreeSpace.h"

#include "archive/writing/WritingHandlers.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace System_Vorna
{
namespace
{
using Halvorne::Lock::Mutex;

using Halvorne::i64;

// An entry whose position is all ones has no place in the archive yet, so the scans below pass
// over it.
constexpr u64 kNotPlaced = ~0ull;
// Each raw chunk of stored data is followed in the size arithmetic by one digest of this many
// bytes.
constexpr u64 kDigestBytes = 16;

// Holds the space mutex for one scope, so early returns unlock it too; a copy would unlock twice,
// hence the deleted copies. InitFreeSpace calls MergeFreeBlocks while it holds the lock, so the
// mutex has to let the same thread take it again.
class TrackerLock
{
public:
    explicit TrackerLock(Archive* archive) : m_mutex(&archive->spaceMutex) { (void)Mutex::Lock(m_mutex); }
    ~TrackerLock() { (void)Mutex::Unlock(m_mutex); }
    TrackerLock(const TrackerLock&) = delete;
    TrackerLock& operator=(const TrackerLock&) = delete;

private:
    Mutex* m_mutex;
};

// The stored size whose physical size is exactly physical, or false.
bool StoredSizeOf(const Archive* archive, u64 physical, u64* stored)
{
    const i32 chunk = ArchiveRawChunkSize(archive);
    if (chunk <= 0)
    {
        *stored = physical;
        return true;
    }
    // Inverts PhysicalSize and checks the answer by converting it back, because some sizes have no
    // stored counterpart. With a chunk of 4096, physical 4112 gives one chunk and stored 4096.
    // Physical 4120 gives two chunks and stored 4088, which converts back to 4104, so the result
    // is false.
    const u64 chunks = (physical + chunk + kDigestBytes - 1) / (chunk + kDigestBytes);
    // Guards the unsigned subtraction below: physical 10 would need one digest of 16 bytes and
    // wrap around.
    if (chunks * kDigestBytes > physical)
    {
        return false;
    }
    *stored = physical - chunks * kDigestBytes;
    return PhysicalSize(archive, *stored) == physical;
}

void MoveNextFree(Archive* archive, u64 position)
{
    // Space the stored tables still describe stays untouched while the backup is live.
    archive->nextFreePosition = archive->backupLive ? std::max(position, archive->backupFloor) : position;
}

void TakeReservation(Archive* archive, u64 size)
{
    // Clamped because sizes returned in parts can round up to more than was reserved. With a chunk
    // of 4096, reserving 4096 counts 4112, while returning 3000 and 1096 counts 3016 + 1112 =
    // 4128; unclamped, the counter would wrap below zero.
    archive->reservedBytes -= std::min(size, archive->reservedBytes);
}

bool Placed(const BlockEntry& entry)
{
    return entry.filePosition != kNotPlaced;
}
} // namespace

i32 ArchiveRawChunkSize(const Archive* archive)
{
    // Zero stands for no chunk digests; the callers then treat physical and stored size as equal.
    return archive->header.Version() >= 3 ? archive->header.RawChunkSize() : 0;
}

u64 PhysicalSize(const Archive* archive, u64 storedSize)
{
    const i32 chunk = ArchiveRawChunkSize(archive);
    if (chunk <= 0)
    {
        return storedSize;
    }
    // Rounds the chunk count up, as a short last chunk has a digest too: 10000 bytes in chunks of
    // 4096 take 10000 + 3 x 16 = 10048. A stored size of 0 takes nothing.
    return storedSize + kDigestBytes * ((storedSize + static_cast<u64>(chunk) - 1) / static_cast<u64>(chunk));
}

bool IsFreeSpaceInitialized(const Archive* archive)
{
    return archive->nextFreePosition != ~0ull;
}

void InitFreeSpace(Archive* archive, u64 headerSize)
{
    TrackerLock lock(archive);
    if (IsFreeSpaceInitialized(archive))
    {
        return;
    }
    archive->reservedBytes = 0;
    u64 next = headerSize;
    // Free blocks count as used here: appending over one would hand its bytes out
    // twice (once from the map, once at the end).
    for (const BlockEntry& entry : archive->blocks)
    {
        // Entries may stand in any order in the table. One that starts below the end found so far
        // is skipped, so for entries that do not overlap the result is the end of the last one.
        if (Placed(entry) && ((entry.flags & kFileExists) != 0 || entry.storedSize != 0) &&
            entry.filePosition >= next)
        {
            next = entry.filePosition + PhysicalSize(archive, entry.storedSize);
        }
    }
    archive->nextFreePosition = next;
    MergeFreeBlocks(archive);
}

u64 AllocArchiveSpace(Archive* archive, u64 size, bool useFreeBlocks, bool exactSize)
{
    // The gate is taken before the mutex, here and in LockArchiveSpace. The other way round, a
    // thread waiting for the gate would keep the mutex from the writer that needs it to commit.
    if (archive->spaceGate.HeldByCaller() || !archive->spaceGate.Acquire())
    {
        return kNoSpace;
    }
    u64 position = kNoSpace;
    {
        TrackerLock lock(archive);
        const u64 wanted = exactSize ? size : PhysicalSize(archive, size);
        auto& map = archive->freeBlocks;
        // The map is ordered by physical size, so the search starts at the smallest block that can
        // hold the request and moves to larger ones only when a split is impossible.
        for (auto it = useFreeBlocks ? map.lower_bound(wanted) : map.end(); it != map.end(); ++it)
        {
            const u32 index = it->second;
            if (index >= archive->blocks.size())
            {
                continue;
            }
            BlockEntry& entry = archive->blocks[index];
            const u64 physical = PhysicalSize(archive, entry.storedSize);
            if (physical == wanted)
            {
                map.erase(it);
                // The entry keeps its slot but has no bytes left, so RebuildFreeBlockMap will not
                // list it again.
                entry.storedSize = 0;
                position = entry.filePosition;
                break;
            }
            u64 remainderStored = 0;
            // A larger block is split only if its remainder is itself a size a stored block can
            // have. Without digests, 300 bytes from a block of 1000 at 5000 return 5000 and leave
            // 700 at 5300. With a chunk of 4096, a remainder of 10 bytes cannot be described, and
            // the next larger block is tried.
            if (physical > wanted && StoredSizeOf(archive, physical - wanted, &remainderStored))
            {
                map.erase(it);
                position = entry.filePosition;
                entry.filePosition += wanted;
                entry.storedSize = remainderStored;
                map.emplace(physical - wanted, index);
                break;
            }
        }
        // No free block fitted or none was asked for: the space is appended, and the same amount
        // leaves the reservation count.
        if (position == kNoSpace)
        {
            position = archive->nextFreePosition;
            archive->nextFreePosition += wanted;
            TakeReservation(archive, wanted);
        }
    }
    archive->spaceGate.Release();
    return position;
}

void ReleaseUnusedSpace(Archive* archive, u64 position, u64 reservedSize, u64 usedSize, bool exactSizes)
{
    TrackerLock lock(archive);
    const u64 reserved = exactSizes ? reservedSize : PhysicalSize(archive, reservedSize);
    const u64 used = exactSizes ? usedSize : PhysicalSize(archive, usedSize);
    // The allocation can shrink only while it still ends at the next free position. For position
    // 1000, reserved 500 and used 320, the next free position goes from 1500 to 1320. The first
    // test keeps the sum from overflowing.
    if (position <= ~0ull - reserved && position + reserved == archive->nextFreePosition)
    {
        MoveNextFree(archive, position + used);
    }
}

bool ReserveArchiveSpace(Archive* archive, u64 size, u32 nameCount)
{
    TrackerLock lock(archive);
    size = PhysicalSize(archive, size);
    const i64 limit = archive->header.Version() == 0 ? 0xFFFEFFFFll : 0xFFFFFFFEFFFFll;
    // Signed arithmetic lets an archive that is already too full give a negative room, which is
    // tested before the cast; unsigned, it would look like a huge amount of space.
    const i64 room = limit - 58 * static_cast<i64>(archive->blocks.size()) -
                     16 * static_cast<i64>(archive->hashes.size()) - static_cast<i64>(archive->nextFreePosition) -
                     static_cast<i64>(archive->reservedBytes) - 262 * static_cast<i64>(nameCount);
    if (room < 0 || size > static_cast<u64>(room))
    {
        return false;
    }
    archive->reservedBytes += size;
    return true;
}

void CancelReservation(Archive* archive, u64 size)
{
    TrackerLock lock(archive);
    TakeReservation(archive, PhysicalSize(archive, size));
}

bool LockArchiveSpace(Archive* archive, u64* position)
{
    // On success the gate stays held after the return. That keeps the returned position valid,
    // since allocations wait for the gate until CommitArchiveSpace releases it.
    if (!archive->spaceGate.Acquire())
    {
        return false;
    }
    TrackerLock lock(archive);
    *position = archive->nextFreePosition;
    return true;
}

void CommitArchiveSpace(Archive* archive, u64 storedSize, u64 reservedSize)
{
    {
        TrackerLock lock(archive);
        // Only moves forward, so the backup floor needs no check here. A stored size of 0 leaves
        // the position alone, and the next file is placed over the abandoned bytes.
        archive->nextFreePosition += PhysicalSize(archive, storedSize);
        TakeReservation(archive, PhysicalSize(archive, reservedSize));
    }
    // Released last, so the next thread through the gate already sees the new position.
    archive->spaceGate.Release();
}

void RebuildFreeBlockMap(Archive* archive)
{
    TrackerLock lock(archive);
    archive->freeBlocks.clear();
    for (u32 i = 0; i < archive->blocks.size(); ++i)
    {
        const BlockEntry& entry = archive->blocks[i];
        // A free block is a deleted entry that has a place and still owns bytes. The map holds
        // indexes into the block table, so it must be rebuilt when entries move or change size
        // outside the allocator.
        if ((entry.flags & kFileExists) == 0 && entry.storedSize != 0 && Placed(entry))
        {
            archive->freeBlocks.emplace(PhysicalSize(archive, entry.storedSize), i);
        }
    }
}

void MergeFreeBlocks(Archive* archive)
{
    {
        TrackerLock lock(archive);
        std::vector<BlockEntry>& blocks = archive->blocks;
        std::vector<u32> order(blocks.size());
        std::iota(order.begin(), order.end(), 0u);
        // Sorts indexes and leaves the entries in their slots. Unplaced entries carry the highest
        // position and end up last.
        std::stable_sort(order.begin(), order.end(),
                         [&](u32 a, u32 b) { return blocks[a].filePosition < blocks[b].filePosition; });
        const i32 chunk = ArchiveRawChunkSize(archive);
        for (std::size_t i = 0; i < order.size();)
        {
            const BlockEntry& first = blocks[order[i]];
            if ((first.flags & kFileExists) != 0 || !Placed(first))
            {
                ++i;
                continue;
            }
            // A run: deleted entries that follow one another without a gap.
            std::size_t end = i + 1;
            u64 span = PhysicalSize(archive, first.storedSize);
            while (end < order.size())
            {
                const BlockEntry& next = blocks[order[end]];
                // The run ends at a live entry or a gap. Deleted entries of 100 bytes at 1000 and
                // 200 at 1100 join into 300 at 1000; the second is then parked, empty, at 1300.
                if ((next.flags & kFileExists) != 0 || !Placed(next) || next.filePosition != first.filePosition + span)
                {
                    break;
                }
                span += PhysicalSize(archive, next.storedSize);
                ++end;
            }
            const u64 start = first.filePosition;
            const u64 runEnd = start + span;
            u64 head = span;
            std::size_t rest = i + 1;
            if (chunk > 0 && end - i >= 2)
            {
                u64 stored = 0;
                // Joined sizes may have no stored counterpart. With a chunk of 4096, blocks of
                // 4100 and 20 physical bytes span 4120, which fails; cutting off 32 leaves 4088,
                // which is stored size 4072 plus one digest.
                if (!StoredSizeOf(archive, head, &stored))
                {
                    // The run's last 32 bytes become a block of their own (16 stored bytes
                    // and their digest), so the head is a size a stored block can have.
                    BlockEntry& second = blocks[order[i + 1]];
                    second.filePosition = start + span - 2 * kDigestBytes;
                    second.storedSize = kDigestBytes;
                    head -= 2 * kDigestBytes;
                    // The second entry now describes the tail block, so the loop that empties the
                    // rest of the run must start after it.
                    rest = i + 2;
                }
            }
            u64 headStored = head;
            if (chunk > 0 && !StoredSizeOf(archive, head, &headStored))
            {
                headStored = head - kDigestBytes * ((head + chunk + kDigestBytes - 1) / (chunk + kDigestBytes));
            }
            blocks[order[i]].storedSize = headStored;
            for (std::size_t k = rest; k < end; ++k)
            {
                blocks[order[k]].filePosition = runEnd;
                blocks[order[k]].storedSize = 0;
            }
            i = end;
        }
    }
    RebuildFreeBlockMap(archive);
}
} // namespace System_Vorna

bool SFileCommitFileSpace(HSFILERecord* file)
{
    using namespace System_Vorna;
    if (file == nullptr || file->stream == nullptr || file->stream->archive == nullptr)
    {
        return false;
    }
    IOStream* stream = file->stream;
    Archive* archive = stream->archive;
    const auto* writer = dynamic_cast<const SectorReadWriteHandler*>(static_cast<IOHandler*>(stream->handler));
    // A sector writer that holds the gate commits by itself; a commit here as well would move the
    // position and release the gate twice.
    if (!archive->spaceGate.HeldByCaller() || (writer != nullptr && writer->HoldsSpace()))
    {
        return false;
    }
    CommitArchiveSpace(archive, stream->entry.storedSize, stream->entry.fileSize);
    return true;
}
