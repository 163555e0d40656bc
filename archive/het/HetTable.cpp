// HET creation, parsing, lookup, insertion and the stored form.
#include "archive/het/HetTable.h"

#include "archive/format/ByteOrder.h"
#include "archive/het/BitArray.h"
#include "archive/het/JenkinsName.h"
#include "archive/tables/HashEntry.h"

#include <algorithm>
#include <new>

namespace System_Vorna
{
namespace
{
// Split gives the top 8 bits of the hash to the slot byte, so 9 is the least width that leaves a
// bit for the BET hash.
constexpr u32 kMinHashWidth = 9;
constexpr u32 kMaxHashWidth = 64;
constexpr u32 kMaxIndexWidth = 32;

u64 IndexBytes(const HetTable& het)
{
    // The product is taken in 64 bits because 2^24 entries at 32 bits each would overflow 32;
    // adding 7 rounds up to whole bytes.
    return (static_cast<u64>(het.slotCount) * het.totalIndexWidth + 7) / 8;
}

void SetMasks(HetTable& het)
{
    // A shift by 64 is undefined in C++, so the full width gets its mask directly.
    het.andMask = het.hashWidth == 64 ? ~0ull : (1ull << het.hashWidth) - 1;
    het.orMask = 1ull << (het.hashWidth - 1);
}

struct SplitHash
{
    u64 startSlot;
    u8 nameByte;
    u64 betHash;
};

// Cuts the hash to the table's width and forces its top bit, so the name byte is at least 0x80 and
// cannot be the 0 that marks an empty slot. Example with width 16 and 5 slots: 0x1234 becomes
// 0x9234 (37428), which gives start slot 3, name byte 0x92 and BET hash 0x34.
SplitHash Split(const HetTable& het, u64 hash)
{
    const u64 h = (hash & het.andMask) | het.orMask;
    return {h % het.slotCount, static_cast<u8>(h >> (het.hashWidth - 8)), h & (het.andMask >> 8)};
}

bool ReadIndex(const HetTable& het, u64 slot, u64* out)
{
    // Entries lie totalIndexWidth bits apart, but only the low indexWidth bits of each are the
    // index.
    return ReadBits(het.index.data(), het.index.size(), slot * het.totalIndexWidth, het.indexWidth, out);
}
} // namespace

std::unique_ptr<HetTable> CreateHetTable(u32 entryCount, u32 hashWidth)
{
    if (entryCount == 0 || entryCount > kMaxTableEntries || hashWidth < kMinHashWidth || hashWidth > kMaxHashWidth)
    {
        return nullptr;
    }
    try
    {
        auto het = std::make_unique<HetTable>();
        het->entryCount = entryCount;
        // Aims at a load of three quarters: 3 entries get 4 slots, 4 get 5. Rounding down gives 1
        // or 2 entries no spare slot, so a probe cannot count on meeting an empty one.
        het->slotCount = static_cast<u32>(static_cast<u64>(entryCount) * 100 / 75);
        het->hashWidth = hashWidth;
        // The width holds entryCount itself, so the all-ones index that the 0xFF fill leaves is at
        // least entryCount and names no entry. For 4 entries the width is 3 and the filler reads
        // as 7.
        het->indexWidth = BitLength(entryCount);
        het->totalIndexWidth = het->indexWidth;
        SetMasks(*het);
        het->slots.assign(het->slotCount, 0);
        het->index.assign(IndexBytes(*het), 0xFF);
        return het;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

std::unique_ptr<HetTable> ParseHetTable(const u8* data, std::size_t length)
{
    // The length test comes first so that the header reads below stay inside the data. The stated
    // size may be smaller than the data, but not larger.
    if (length < kHetHeaderBytes || ReadU32(data) > length)
    {
        return nullptr;
    }
    const u32 entryCount = ReadU32(data + 4);
    const u64 storedSlots = ReadU32(data + 8);
    const u32 hashWidth = ReadU32(data + 12);
    const u32 totalIndexWidth = ReadU32(data + 16);
    const u32 extraIndexBits = ReadU32(data + 20);
    const u32 indexWidth = ReadU32(data + 24);
    const u64 indexArrayBytes = ReadU32(data + 28);
    // Every slot of a sound table has its byte in the data: a count the data cannot
    // back is refused before anything is sized from it.
    if (static_cast<u64>(entryCount) * 100 / 75 > length - kHetHeaderBytes)
    {
        return nullptr;
    }
    std::unique_ptr<HetTable> het = CreateHetTable(entryCount, hashWidth);
    // CreateHetTable checks the entry count and hash width and sizes the slots from the entry
    // count, so the stored slot count is held to that size before the copy.
    if (het == nullptr || indexWidth > kMaxIndexWidth || totalIndexWidth > kMaxIndexWidth ||
        indexWidth > totalIndexWidth || storedSlots > het->slotCount)
    {
        return nullptr;
    }
    het->totalIndexWidth = totalIndexWidth;
    het->extraIndexBits = extraIndexBits;
    het->indexWidth = indexWidth;
    try
    {
        // The stored widths may differ from the computed ones, so the index array is sized again
        // after they are set.
        het->index.assign(IndexBytes(*het), 0xFF);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    // The sum is made in 64 bits and cannot wrap. The first test bounds the reads from data, the
    // second the copy into the index array.
    if (kHetHeaderBytes + storedSlots + indexArrayBytes > length || indexArrayBytes > het->index.size())
    {
        return nullptr;
    }
    const u8* slots = data + kHetHeaderBytes;
    std::copy(slots, slots + storedSlots, het->slots.begin());
    std::copy(slots + storedSlots, slots + storedSlots + indexArrayBytes, het->index.begin());
    return het;
}

// Probes slot by slot from the hash's start slot. The name byte filters cheaply; only on a match
// are the index and then the BET hash read, so that together they compare the hash at the table's
// full width.
long HetLookup(const HetTable& het, u64 nameHash, const BetTable& bet)
{
    if (het.slotCount == 0)
    {
        return -1;
    }
    const SplitHash split = Split(het, nameHash);
    u64 slot = split.startSlot;
    do
    {
        const u8 byte = het.slots[slot];
        // HetInsert fills the first empty slot on the same path, so an empty slot proves that the
        // hash is not further on.
        if (byte == 0)
        {
            break;
        }
        u64 index = 0;
        u64 betHash = 0;
        // An index past the BET's entries (a damaged table) is no match.
        if (byte == split.nameByte && ReadIndex(het, slot, &index) && index < bet.entryCount &&
            bet.ReadHash(static_cast<u32>(index), &betHash) && betHash == split.betHash)
        {
            return static_cast<long>(index);
        }
        // The probe wraps at the end, and the loop stops after one full lap because a full table
        // has no empty slot to end it.
        slot = slot + 1 == het.slotCount ? 0 : slot + 1;
    } while (slot != split.startSlot);
    return -1;
}

long HetLookupName(const HetTable& het, const char* name, const BetTable& bet)
{
    return HetLookup(het, HashFileNameJenkins(name), bet);
}

// Follows the same probe path as HetLookup and changes both tables: the slot byte and index here,
// the rest of the hash in the BET.
bool HetInsert(HetTable& het, u64 nameHash, u32 blockIndex, BetTable& bet)
{
    if (het.slotCount == 0)
    {
        return false;
    }
    if (het.index.empty())
    {
        try
        {
            het.index.assign(IndexBytes(het), 0xFF);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    const SplitHash split = Split(het, nameHash);
    u64 slot = split.startSlot;
    do
    {
        const u8 byte = het.slots[slot];
        if (byte == 0)
        {
            // WriteBits would silently cut an index that is too wide: at width 3, index 8 would be
            // stored as 0. It is refused here instead.
            if (het.indexWidth < 64 && (static_cast<u64>(blockIndex) >> het.indexWidth) != 0)
            {
                return false;
            }
            if (!WriteBits(het.index.data(), het.index.size(), slot * het.totalIndexWidth, het.indexWidth,
                           blockIndex) ||
                !bet.WriteHash(blockIndex, split.betHash))
            {
                return false;
            }
            // The slot byte is written last. If either write above fails, the slot still reads as
            // empty and lookups do not see the unfinished entry.
            het.slots[slot] = split.nameByte;
            return true;
        }
        u64 index = 0;
        u64 betHash = 0;
        // The same hash already on the path is a duplicate, and its existing entry is left as it
        // was.
        if (byte == split.nameByte && ReadIndex(het, slot, &index) && index < bet.entryCount &&
            bet.ReadHash(static_cast<u32>(index), &betHash) && betHash == split.betHash)
        {
            return false;
        }
        slot = slot + 1 == het.slotCount ? 0 : slot + 1;
    } while (slot != split.startSlot);
    return false;
}

// Counts, widths and masks stay as they are, and the BET hashes are not touched.
void ClearHetTable(HetTable& het)
{
    std::fill(het.slots.begin(), het.slots.end(), 0);
    std::fill(het.index.begin(), het.index.end(), 0xFF);
}

u32 HetDataSize(const HetTable& het)
{
    return static_cast<u32>(kHetHeaderBytes + het.slots.size() + het.index.size());
}

bool SaveHashEntryTableToBuffer(const HetTable& het, u8* buffer, std::size_t capacity)
{
    const u32 size = HetDataSize(het);
    if (size > capacity)
    {
        return false;
    }
    // The fields go to the offsets that ParseHetTable reads, and this first word is the total size
    // it compares with the data length.
    WriteU32(buffer, size);
    WriteU32(buffer + 4, het.entryCount);
    WriteU32(buffer + 8, het.slotCount);
    WriteU32(buffer + 12, het.hashWidth);
    WriteU32(buffer + 16, het.totalIndexWidth);
    WriteU32(buffer + 20, het.extraIndexBits);
    WriteU32(buffer + 24, het.indexWidth);
    // This is the size of the index array in bytes, not a count of indexes.
    WriteU32(buffer + 28, static_cast<u32>(het.index.size()));
    u8* p = std::copy(het.slots.begin(), het.slots.end(), buffer + kHetHeaderBytes);
    std::copy(het.index.begin(), het.index.end(), p);
    return true;
}
} // namespace System_Vorna
