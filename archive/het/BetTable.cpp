// BET parsing, building, entry reads and the stored form.
#include "archive/het/BetTable.h"

#include "archive/format/ByteOrder.h"
#include "archive/het/BitArray.h"
#include "archive/tables/HashEntry.h"

#include <algorithm>
#include <new>

namespace System_Vorna
{
namespace
{
constexpr u32 kMaxFieldWidth = 64;

// Rounds up, so 8 bits take one byte and 9 take two.
u64 BitsToBytes(u64 bits)
{
    return (bits + 7) / 8;
}

// Sizes the optional columns the flag word asks for.
void AddColumns(BetTable& bet)
{
    // A column that was not asked for stays empty, and emptiness is how CopyColumns and
    // GetBetEntry tell that it is not kept.
    const std::size_t n = bet.entryCount;
    if (bet.archiveFlags & kBetKeepCrc)
    {
        bet.crc32.assign(n, 0);
    }
    if (bet.archiveFlags & kBetKeepMd5)
    {
        bet.md5.assign(n, {});
    }
    if (bet.archiveFlags & kBetKeepTime)
    {
        bet.fileTime.assign(n, 0);
    }
    if (bet.archiveFlags & kBetKeepPatch)
    {
        bet.patchBits.assign(BitsToBytes(n), 0);
    }
    if (bet.archiveFlags & kBetKeepSignature)
    {
        bet.signatureBits.assign(BitsToBytes(n), 0);
    }
}

// Whatever columns the entry already carries stay with the table built from it.
void CopyColumns(BetTable& bet, u32 index, const BlockEntry& entry)
{
    if (!bet.crc32.empty())
    {
        bet.crc32[index] = entry.crc32;
    }
    if (!bet.md5.empty())
    {
        std::copy(entry.md5, entry.md5 + 16, bet.md5[index].begin());
    }
    if (!bet.fileTime.empty())
    {
        bet.fileTime[index] = entry.fileTime;
    }
    // One bit per entry, lowest first: index 10 is bit 2 of byte 1, so the mask is 4. Bits are
    // only ever set here, which relies on AddColumns having zeroed them.
    const u8 bit = static_cast<u8>(1u << (index % 8));
    if (!bet.patchBits.empty() && entry.patch != 0)
    {
        bet.patchBits[index / 8] |= bit;
    }
    if (!bet.signatureBits.empty() && entry.signatureRegistered != 0)
    {
        bet.signatureBits[index / 8] |= bit;
    }
}

// Checks the widths before ParseBetTable multiplies them by the entry count. With the entry width
// held to 64 bits per field, those products fit in 64 bits.
bool FieldsSane(const BetTable& bet)
{
    if (bet.entryCount > kMaxTableEntries || bet.hashWidth > kMaxFieldWidth ||
        bet.totalHashWidth > kMaxFieldWidth || bet.hashWidth > bet.totalHashWidth)
    {
        return false;
    }
    for (int f = 0; f < BET_FIELD_COUNT; ++f)
    {
        // Added in 64 bits, so a large stored position cannot wrap round and pass. A field of
        // width 0 may have any position, as it occupies no bits.
        const u64 end = static_cast<u64>(bet.fieldPosition[f]) + bet.fieldWidth[f];
        if (bet.fieldWidth[f] > kMaxFieldWidth || (bet.fieldWidth[f] > 0 && end > bet.entryWidth))
        {
            return false;
        }
    }
    return bet.entryWidth <= kMaxFieldWidth * BET_FIELD_COUNT;
}

bool ReadField(const BetTable& bet, u32 index, int field, u64* out)
{
    // Entries are packed without padding, so they need not start on a byte: with 44-bit entries,
    // the field at position 20 of entry 3 starts at bit 3 * 44 + 20 = 152.
    const u64 bit = static_cast<u64>(index) * bet.entryWidth + bet.fieldPosition[field];
    return ReadBits(bet.entries.data(), bet.entries.size(), bit, bet.fieldWidth[field], out);
}

bool WriteField(BetTable& bet, u32 index, int field, u64 value)
{
    const u64 bit = static_cast<u64>(index) * bet.entryWidth + bet.fieldPosition[field];
    return WriteBits(bet.entries.data(), bet.entries.size(), bit, bet.fieldWidth[field], value);
}
} // namespace

// Hashes lie totalHashWidth bits apart, but only hashWidth bits of each are read, so extra bits
// between them are skipped.
bool BetTable::ReadHash(u32 i, u64* out) const
{
    return i < entryCount &&
           ReadBits(hashes.data(), hashes.size(), static_cast<u64>(i) * totalHashWidth, hashWidth, out);
}

bool BetTable::WriteHash(u32 i, u64 value)
{
    return i < entryCount &&
           WriteBits(hashes.data(), hashes.size(), static_cast<u64>(i) * totalHashWidth, hashWidth, value);
}

// Replaces the hash array by zeros, so each hash has to be written again with WriteHash. The entry
// count must be set before, since it gives the size: 3 entries of 13 bits are 39 bits, or 5 bytes.
bool BetTable::SetHashWidth(u32 width)
{
    if (width > kMaxFieldWidth)
    {
        return false;
    }
    try
    {
        hashWidth = width;
        totalHashWidth = width;
        extraHashBits = 0;
        hashes.assign(BitsToBytes(static_cast<u64>(entryCount) * width), 0);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// Reads the header, checks it and only then sizes the arrays from it. Flag words, entries and
// hashes follow the header in that order, as SaveBlockTableToBuffer writes them. Gives null when
// the data is too short, a field is out of range or memory runs out.
std::unique_ptr<BetTable> ParseBetTable(const u8* data, std::size_t length, u32 archiveFlags)
{
    // The length is tested first, because reading the stored size already needs the header to be
    // there. Data longer than the stored size is accepted.
    if (length < kBetHeaderBytes || ReadU32(data) > length)
    {
        return nullptr;
    }
    try
    {
        auto bet = std::make_unique<BetTable>();
        bet->entryCount = ReadU32(data + 4);
        // Comes from the caller; the flag word stored at offset 8 is not read.
        bet->archiveFlags = archiveFlags;
        bet->entryWidth = ReadU32(data + 12);
        for (int f = 0; f < BET_FIELD_COUNT; ++f)
        {
            bet->fieldPosition[f] = ReadU32(data + 16 + 4 * f);
            bet->fieldWidth[f] = ReadU32(data + 36 + 4 * f);
        }
        bet->totalHashWidth = ReadU32(data + 56);
        bet->extraHashBits = ReadU32(data + 60);
        bet->hashWidth = ReadU32(data + 64);
        // Kept in 64 bits, like the flag count, so the sums below cannot wrap.
        const u64 hashArrayBytes = ReadU32(data + 68);
        const u64 flagCount = ReadU32(data + 72);
        if (!FieldsSane(*bet) || flagCount > kMaxTableEntries)
        {
            return nullptr;
        }
        const u64 entryBytes = BitsToBytes(static_cast<u64>(bet->entryCount) * bet->entryWidth);
        const u64 neededHashBytes = BitsToBytes(static_cast<u64>(bet->entryCount) * bet->totalHashWidth);
        const u64 flagsEnd = kBetHeaderBytes + 4 * flagCount;
        // The last two tests tie allocations to the input's length. An entry width of 0 makes
        // entryBytes 0 for whatever count the header gives, so the count needs a limit of its own
        // before the columns are sized from it.
        if (flagsEnd + entryBytes + hashArrayBytes > length || neededHashBytes > length ||
            BitsToBytes(bet->entryCount) > length)
        {
            return nullptr;
        }
        bet->flagList.resize(flagCount);
        for (u64 i = 0; i < flagCount; ++i)
        {
            bet->flagList[i] = ReadU32(data + kBetHeaderBytes + 4 * i);
        }
        const u8* entries = data + flagsEnd;
        bet->entries.assign(entries, entries + entryBytes);
        // The hash array is at least as long as the entries need, so reads stay inside.
        bet->hashes.assign(std::max(hashArrayBytes, neededHashBytes), 0);
        // If the stored array is shorter than the entries need, the tail keeps its zeros.
        std::copy(entries + entryBytes, entries + entryBytes + hashArrayBytes, bet->hashes.begin());
        // The stored table has none of the kept columns; "(attributes)" fills them later.
        AddColumns(*bet);
        return bet;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// Works in two passes: the first finds the largest values and the distinct flag words, which set
// the field widths, and the second writes the entries. Hashes are not filled in here; that is left
// to SetHashWidth and WriteHash.
std::unique_ptr<BetTable> BuildBetFromEntries(const BlockEntry* entries, std::size_t count, u32 archiveFlags)
{
    if (count > kMaxTableEntries)
    {
        return nullptr;
    }
    try
    {
        auto bet = std::make_unique<BetTable>();
        bet->entryCount = static_cast<u32>(count);
        bet->archiveFlags = archiveFlags;
        u64 maxPosition = 0;
        u64 maxFileSize = 0;
        u64 maxStored = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            maxPosition = std::max(maxPosition, entries[i].filePosition);
            maxFileSize = std::max(maxFileSize, entries[i].fileSize);
            maxStored = std::max(maxStored, entries[i].storedSize);
            // Each distinct flag word is listed once, in order of first appearance, and entries
            // store only its index.
            if (std::find(bet->flagList.begin(), bet->flagList.end(), entries[i].flags) == bet->flagList.end())
            {
                bet->flagList.push_back(entries[i].flags);
            }
        }
        // With a single flag word the index takes no bits, and GetBetEntry uses the first word
        // directly. The last field is not used by tables built here and gets width 0.
        const u32 widths[BET_FIELD_COUNT] = {
            BitLength(maxPosition), BitLength(maxFileSize), BitLength(maxStored),
            bet->flagList.size() >= 2 ? BitLength(bet->flagList.size()) : 0u, 0u};
        // Fields are laid end to end: widths 20, 12, 10, 2 and 0 give positions 0, 20, 32, 42 and
        // 44 and an entry width of 44.
        u32 position = 0;
        for (int f = 0; f < BET_FIELD_COUNT; ++f)
        {
            bet->fieldPosition[f] = position;
            bet->fieldWidth[f] = widths[f];
            position += widths[f];
        }
        bet->entryWidth = position;
        bet->entries.assign(BitsToBytes(static_cast<u64>(count) * bet->entryWidth), 0);
        // Must come before CopyColumns, which fills only columns that already have their size.
        AddColumns(*bet);
        for (std::size_t i = 0; i < count; ++i)
        {
            const u32 index = static_cast<u32>(i);
            // The search cannot miss, as the first pass listed the flag word of each entry.
            const long flagIndex =
                std::find(bet->flagList.begin(), bet->flagList.end(), entries[i].flags) - bet->flagList.begin();
            if (!WriteField(*bet, index, BET_FIELD_POSITION, entries[i].filePosition) ||
                !WriteField(*bet, index, BET_FIELD_FILE_SIZE, entries[i].fileSize) ||
                !WriteField(*bet, index, BET_FIELD_STORED_SIZE, entries[i].storedSize) ||
                !WriteField(*bet, index, BET_FIELD_FLAG_INDEX, static_cast<u64>(flagIndex)))
            {
                return nullptr;
            }
            CopyColumns(*bet, index, entries[i]);
        }
        return bet;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// Clears the output first, so a failed call leaves zeros plus whatever fields were read before the
// failure. Of the optional columns only the signature bit is copied; the others have to be read
// from the table itself.
bool GetBetEntry(const BetTable& bet, u32 index, BlockEntry* out)
{
    *out = BlockEntry{};
    if (index >= bet.entryCount || bet.flagList.empty())
    {
        return false;
    }
    if (!ReadField(bet, index, BET_FIELD_POSITION, &out->filePosition) ||
        !ReadField(bet, index, BET_FIELD_FILE_SIZE, &out->fileSize) ||
        !ReadField(bet, index, BET_FIELD_STORED_SIZE, &out->storedSize))
    {
        return false;
    }
    if (bet.flagList.size() == 1)
    {
        out->flags = bet.flagList[0];
    }
    else
    {
        u64 flagIndex = 0;
        // The stored width can hold indexes past the end of the flag list, so the value is checked
        // before use.
        if (!ReadField(bet, index, BET_FIELD_FLAG_INDEX, &flagIndex) || flagIndex >= bet.flagList.size())
        {
            return false;
        }
        out->flags = bet.flagList[flagIndex];
    }
    if (!bet.signatureBits.empty())
    {
        out->signatureRegistered = (bet.signatureBits[index / 8] >> (index % 8)) & 1u;
    }
    return true;
}

// Gives 0 when the size does not fit in 32 bits. A real size includes the header, so it cannot be
// 0.
u32 BetDataSize(const BetTable& bet)
{
    const u64 size = kBetHeaderBytes + 4 * static_cast<u64>(bet.flagList.size()) + bet.entries.size() +
                     bet.hashes.size();
    return size > 0xFFFFFFFFull ? 0 : static_cast<u32>(size);
}

bool SaveBlockTableToBuffer(const BetTable& bet, u8* buffer, std::size_t capacity)
{
    const u32 size = BetDataSize(bet);
    // Checked before the first write, so a buffer that is too small is left untouched.
    if (size == 0 || size > capacity)
    {
        return false;
    }
    WriteU32(buffer, size);
    WriteU32(buffer + 4, bet.entryCount);
    WriteU32(buffer + 8, bet.archiveFlags);
    WriteU32(buffer + 12, bet.entryWidth);
    // Positions fill offsets 16 to 35 and widths 36 to 55, the places ParseBetTable reads them
    // from.
    for (int f = 0; f < BET_FIELD_COUNT; ++f)
    {
        WriteU32(buffer + 16 + 4 * f, bet.fieldPosition[f]);
        WriteU32(buffer + 36 + 4 * f, bet.fieldWidth[f]);
    }
    WriteU32(buffer + 56, bet.totalHashWidth);
    WriteU32(buffer + 60, bet.extraHashBits);
    WriteU32(buffer + 64, bet.hashWidth);
    // The full length of the array in memory is stored, including any zeros ParseBetTable added.
    WriteU32(buffer + 68, static_cast<u32>(bet.hashes.size()));
    WriteU32(buffer + 72, static_cast<u32>(bet.flagList.size()));
    u8* p = buffer + kBetHeaderBytes;
    for (u32 flags : bet.flagList)
    {
        WriteU32(p, flags);
        p += 4;
    }
    // The copy returns the end of what it wrote, which is where the hashes have to start.
    p = std::copy(bet.entries.begin(), bet.entries.end(), p);
    std::copy(bet.hashes.begin(), bet.hashes.end(), p);
    return true;
}
} // namespace System_Vorna
