#pragma once
// Writing an archive's tables: the classic hash, block and high-block tables, and the
// HET and BET tables with their per-chunk MD5s. Each table is written where the
// archive's free-space tracker places it, and the header image is updated with its
// position, size and MD5 (StoreArchiveHeader writes the header itself). Failures
// print their message to standard error and give false.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
// The free-space tracker's part the writers use: a reservation at the next free
// position, and the unused end of one given back.
[[nodiscard]] u64 ReserveSpace(Archive* archive, u64 size);
void GiveBackSpace(Archive* archive, u64 position, u64 reserved, u64 used);

[[nodiscard]] bool WriteHashTable(Archive* archive);
[[nodiscard]] bool WriteBlockTable(Archive* archive, bool* needsHighBits, bool relocate);
[[nodiscard]] bool WriteHiBlockTable(Archive* archive, bool relocate);
[[nodiscard]] bool WriteArchiveBlockTable(Archive* archive);
void ResetTablePositions(Archive* archive);
[[nodiscard]] bool WriteHetTable(Archive* archive);
[[nodiscard]] bool WriteBetTable(Archive* archive);
// One MD5 per chunk of the stored table, written right after it.
[[nodiscard]] bool WriteChunkMd5s(const u8* table, IOStream* stream, u64 position, u64 storedSize, u32 chunkSize);
} // namespace System_Vorna
