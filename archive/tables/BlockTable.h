#pragma once
// The block table as stored (16 bytes an entry: position, stored size, file size,
// flags, all 32 bits) and its high-block companion (one u16 an entry: bits 32..47 of
// the position).

#include "archive/stream/BlockEntry.h"

#include <cstddef>

namespace System_Vorna
{
void DecodeBlockTable(const u8* bytes, std::size_t count, BlockEntry* out);
// Adds each u16 to bits 32..47 of its entry's position.
void ApplyHiBlockTable(const u8* bytes, std::size_t count, BlockEntry* entries);
// Cuts every field to 32 bits; gives whether any position needs its high bits.
[[nodiscard]] bool EncodeBlockTable(const BlockEntry* entries, std::size_t count, u8* out);
void EncodeHiBlockTable(const BlockEntry* entries, std::size_t count, u8* out);
} // namespace System_Vorna
