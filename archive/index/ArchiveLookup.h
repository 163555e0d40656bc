#pragma once
// Finding a file of an archive by name and reading its entry: through the classic hash
// table with the archive's locale and platform, or through the HET table by the 64-bit
// name hash when the archive works from HET/BET. Lookups allocate nothing.

#include "archive/handles/Archive.h"

namespace System_Vorna
{
constexpr u64 kOffsetNotFound = 0x7FFFFFFFFFFFFFFFull;

// The hash table index of name, or -1 (loads the tables first).
[[nodiscard]] long FindHashEntry(Archive* archive, const char* name, bool allowFallback);
[[nodiscard]] bool LookupHashEntry(Archive* archive, const char* name, long* index);
// The block index of name through whichever index the archive uses, or -1.
[[nodiscard]] long FindBlockIndex(Archive* archive, const char* name);
[[nodiscard]] u32 ArchiveBlockCount(const Archive* archive);
// The entry of a block index (zeroed for one past the entries).
[[nodiscard]] BlockEntry GetArchiveFileEntry(Archive* archive, u32 blockIndex);
[[nodiscard]] bool SetArchiveFileEntry(Archive* archive, u32 blockIndex, const BlockEntry& entry);
[[nodiscard]] u64 GetFileOffsetByName(Archive* archive, const char* name);
void BuildMd5Index(Archive* archive);
} // namespace System_Vorna
