#pragma once
// The tables of a streamed archive in one range. Read one by one, the hash table, the
// block table, the high-block table and then "(attributes)" each cost a download that
// waits for the one before. When they lie close together they are read at once first,
// and the table reads that follow find their bytes local. In front of the tables the
// range takes room for what the archive's writer stores there: "(attributes)", which
// the load reads next, and the HET and BET tables written between it and the tables.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
// A header-relative byte range [begin, end); empty when begin == end.
struct TableRegion
{
    u64 begin = 0;
    u64 end = 0;
};

// The tables lie close together when the range over them is longer than their own
// bytes by at most this much.
constexpr u64 kTableGapBytes = 64 * 1024;
// A longer region is left to the table reads one by one.
constexpr u64 kMaxTableRegionBytes = 8u << 20;

// The largest "(attributes)" an archive of blockCount entries, with the archive's sector
// and raw chunk sizes, stores: every column, its sector offset table and chunk MD5s.
[[nodiscard]] u64 AttributesBound(u32 blockCount, u32 sectorSize, i32 rawChunkSize);

// What the table load of this header reads: the HET and BET tables when hetBet, else
// the classic ones; with attributes, room in front of them for "(attributes)" (and the
// HET and BET tables when they are not read). Empty when the tables lie apart, when a
// position does not add up or when the range would pass kMaxTableRegionBytes.
[[nodiscard]] TableRegion PlanTableRegion(const Archive* archive, bool hetBet, bool attributes);

// Reads the planned region through the archive stream when its file does not hold it
// yet (a streamed file); nothing for a local file. A failed read is left to the table
// reads, which try again and report.
void FetchTableRegion(Archive* archive, bool hetBet, bool attributes);
} // namespace System_Vorna
