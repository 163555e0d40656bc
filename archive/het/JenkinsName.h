#pragma once
// The 64-bit name hash of the HET and BET tables: lookup3's hashlittle2 over the name
// lower-cased with '/' taken as '\' (at most 259 characters), started with 2 and 1;
// the secondary result is the high word.

#include "core/base/Types.h"

namespace System_Vorna
{
constexpr Halvorne::u32 kMaxHashedName = 259;

[[nodiscard]] Halvorne::u64 HashFileNameJenkins(const char* name);
} // namespace System_Vorna
