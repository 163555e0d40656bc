#pragma once
// Loading an archive's index: the classic hash and block (and high-block) tables, or
// the HET and BET tables, chosen by the header's version and the open flags, then
// "(attributes)". A failure leaves empty tables (one empty hash entry, no files),
// marked loaded, so that every later lookup finds nothing. A stored HET/BET that
// cannot be read falls back to the classic tables; only an older header asked for the
// HET/BET form gets it built in memory.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
// The load's result the first time; true on every later call (the tables are loaded,
// empty after a failure).
[[nodiscard]] bool InitializeTables(Archive* archive);
// Empty tables of the given hash table size, marked loaded.
void ResetArchiveTables(Archive* archive, u32 hashTableSize);
// The stored size of the block table: up to the high-block table, else to the
// archive's end.
[[nodiscard]] u64 StoredBlockTableSize(const Archive* archive);
// Whether the open flags ask for the HET/BET form.
[[nodiscard]] constexpr bool WantsHetBet(u32 flags)
{
    return (flags & ARCHIVE_OPEN_HET_BET) != 0 && (flags & ARCHIVE_OPEN_WRITABLE) == 0;
}
} // namespace System_Vorna
