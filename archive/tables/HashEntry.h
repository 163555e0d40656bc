#pragma once
// The hash table entry (16 bytes, the same on disk and in memory) and the search of a
// hash table by name with the locale and platform fall-back.

#include "core/base/Types.h"

#include <cstddef>

namespace System_Vorna
{
using Halvorne::u16;
using Halvorne::u32;
using Halvorne::u8;

constexpr u32 kHashEntryEmpty = 0xFFFFFFFFu;   // ends a probe chain
constexpr u32 kHashEntryDeleted = 0xFFFFFFFEu; // skipped, does not end a chain
constexpr u32 kTableEntryBytes = 16;
// Entry counts above this are refused before anything is allocated.
constexpr u32 kMaxTableEntries = 1u << 24;

struct HashEntry
{
    u32 hashA;
    u32 hashB;
    u16 locale;
    u8 platform;
    u8 reserved;
    u32 blockIndex;
};
static_assert(sizeof(HashEntry) == 16);

// The index of name's entry in a table of count entries (a power of two), or -1. An
// entry of exactly (locale, platform) wins at once; with fall-back, an entry whose
// locale and platform are each the wanted one or neutral (0) is a candidate, and the
// last candidate of the chain is the answer. Allocates nothing.
[[nodiscard]] long FindHashEntryIn(const HashEntry* entries, std::size_t count, const char* name, u16 locale,
                                   u8 platform, bool allowFallback);

// Reads count entries from stored bytes; reserved bytes become 0. False when a block
// index is neither empty nor below blockCount (the deleted marker included).
[[nodiscard]] bool DecodeHashTable(const u8* bytes, std::size_t count, u32 blockCount, HashEntry* out);
void EncodeHashTable(const HashEntry* entries, std::size_t count, u8* out);
} // namespace System_Vorna
