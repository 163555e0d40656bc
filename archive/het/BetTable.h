#pragma once
// The BET table: the block table with every field bit-packed at the width its largest
// value needs, a list of the distinct flag words, and each entry's BET hash (the low
// bits of its 64-bit name hash that the HET slot byte does not hold).
//
// A stored table is parsed only when every count and width is sane (entries at most
// 2^24, field widths at most 64 and inside the entry width, hash widths at most 64)
// and every array it states fits the data given; anything else is no table, and the
// archive falls back to its classic tables.

#include "archive/stream/BlockEntry.h"

#include <array>
#include <memory>
#include <vector>

namespace System_Vorna
{
constexpr u32 kBetSignature = 0x1A544542u; // "BET\x1A"
constexpr u32 kBetHeaderBytes = 76;

// Archive flags that keep optional columns of "(attributes)" in the BET form.
constexpr u32 kBetKeepMd5 = 0x40;
constexpr u32 kBetKeepCrc = 0x80;
constexpr u32 kBetKeepTime = 0x100;
constexpr u32 kBetKeepSignature = 0x200;
constexpr u32 kBetKeepPatch = 0x1000;

enum BetField : int
{
    BET_FIELD_POSITION = 0,
    BET_FIELD_FILE_SIZE,
    BET_FIELD_STORED_SIZE,
    BET_FIELD_FLAG_INDEX,
    BET_FIELD_FIFTH,
    BET_FIELD_COUNT
};

struct BetTable
{
    u32 entryCount = 0;
    u32 archiveFlags = 0;
    u32 entryWidth = 0;
    u32 fieldPosition[BET_FIELD_COUNT] = {};
    u32 fieldWidth[BET_FIELD_COUNT] = {};
    u32 totalHashWidth = 0;
    u32 extraHashBits = 0;
    u32 hashWidth = 0;
    std::vector<u32> flagList;
    std::vector<u8> entries;
    std::vector<u8> hashes;
    // Optional columns, present when archiveFlags has their bit.
    std::vector<u32> crc32;
    std::vector<std::array<u8, 16>> md5;
    std::vector<u64> fileTime;
    std::vector<u8> patchBits;
    std::vector<u8> signatureBits;

    [[nodiscard]] bool ReadHash(u32 index, u64* out) const;
    [[nodiscard]] bool WriteHash(u32 index, u64 value);
    // Re-sizes the hash array for a new width; the stored hashes are cleared.
    [[nodiscard]] bool SetHashWidth(u32 width);
};

// Both give null (never throw) when the table is bad or memory runs out.
[[nodiscard]] std::unique_ptr<BetTable> ParseBetTable(const u8* data, std::size_t length, u32 archiveFlags);
[[nodiscard]] std::unique_ptr<BetTable> BuildBetFromEntries(const BlockEntry* entries, std::size_t count,
                                                            u32 archiveFlags);

// The entry's position, sizes and flags (and the signature-registered flag when kept);
// false for an index past the entries or a flag index past the flag list.
[[nodiscard]] bool GetBetEntry(const BetTable& bet, u32 index, BlockEntry* out);

// The stored table data (without the 12-byte prefix) and its size.
[[nodiscard]] u32 BetDataSize(const BetTable& bet);
[[nodiscard]] bool SaveBlockTableToBuffer(const BetTable& bet, u8* buffer, std::size_t capacity);
} // namespace System_Vorna
