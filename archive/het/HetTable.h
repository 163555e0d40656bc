#pragma once
// The HET table: an open-addressing table from a 64-bit name hash to a block index.
// Each slot holds one byte of the hash (0 = empty) and, in a bit array, the block
// index; a match is confirmed against the BET hash of that index.
//
// A stored table is parsed only when its entry count is 1 to 2^24, its hash width 9 to
// 64 and its index widths at most 32 (and inside the total), and its arrays fit.

#include "archive/het/BetTable.h"

namespace System_Vorna
{
constexpr u32 kHetSignature = 0x1A544548u; // "HET\x1A"
constexpr u32 kHetHeaderBytes = 32;
constexpr u32 kExtTablePrefixBytes = 12;

struct HetTable
{
    u32 entryCount = 0;
    u32 slotCount = 0;
    u32 hashWidth = 0;
    u64 andMask = 0;
    u64 orMask = 0;
    u32 totalIndexWidth = 0;
    u32 extraIndexBits = 0;
    u32 indexWidth = 0;
    std::vector<u8> slots;
    std::vector<u8> index;
};

// A table for entryCount files (at least 1) with the given hash width (9..64).
[[nodiscard]] std::unique_ptr<HetTable> CreateHetTable(u32 entryCount, u32 hashWidth);
[[nodiscard]] std::unique_ptr<HetTable> ParseHetTable(const u8* data, std::size_t length);

// The block index of the name hash, or -1. Allocates nothing.
[[nodiscard]] long HetLookup(const HetTable& het, u64 nameHash, const BetTable& bet);
[[nodiscard]] long HetLookupName(const HetTable& het, const char* name, const BetTable& bet);
// False when the hash is present already, the table is full or the index does not fit.
[[nodiscard]] bool HetInsert(HetTable& het, u64 nameHash, u32 blockIndex, BetTable& bet);
// Empties the slots and the index array (for a rebuild at another width).
void ClearHetTable(HetTable& het);

[[nodiscard]] u32 HetDataSize(const HetTable& het);
[[nodiscard]] bool SaveHashEntryTableToBuffer(const HetTable& het, u8* buffer, std::size_t capacity);
} // namespace System_Vorna
