#pragma once
// The stored form of "(attributes)": a version word, a word of column flags, then one
// column per flag set, each with one value per block entry. Read by the special files,
// written back with the archive's changes.

#include "core/base/Types.h"

namespace System_Vorna
{
constexpr Halvorne::u32 kAttributesVersion = 100;
constexpr Halvorne::u32 kAttributeCrc = 1;   // u32 CRC32
constexpr Halvorne::u32 kAttributeTime = 2;  // u64 file time
constexpr Halvorne::u32 kAttributeMd5 = 4;   // 16-byte MD5
constexpr Halvorne::u32 kAttributePatch = 8; // one bit per entry
constexpr Halvorne::u32 kAttributeKnown = kAttributeCrc | kAttributeTime | kAttributeMd5 | kAttributePatch;
} // namespace System_Vorna
