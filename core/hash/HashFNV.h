#pragma once
// Fowler-Noll-Vo hashes: FNV-1 in 32 bits and FNV-1a in 32 and 64 bits.
//
// The buffer forms hash exactly length bytes; the text forms hash up to the
// terminator, and a null text gives the start value. The "Upper" forms hash every
// byte as the C library's toupper gives it.

#include "core/base/Types.h"

#include <cstddef>

namespace Halvorne::Hash
{
constexpr u32 kFNV32OffsetBasis = 0x811c9dc5u;
constexpr u32 kFNV32Prime = 0x01000193u; // 16,777,619
constexpr u64 kFNV64OffsetBasis = 0xcbf29ce484222325ull;
constexpr u64 kFNV64Prime = 0x100000001b3ull;

// FNV-1 32-bit (multiply, then XOR) from the seed.
[[nodiscard]] u32 FNV1_32(const void* data, std::size_t length, u32 seed);
[[nodiscard]] u32 FNV1_32String(const char* text, u32 seed);

// FNV-1a 32-bit (XOR, then multiply).
[[nodiscard]] u32 FNV1a32Buffer(const void* data, std::size_t length, u32 seed);
// Callers pass kFNV32OffsetBasis as the seed for the standard hash.
[[nodiscard]] u32 FNV1a32(const char* text, u32 seed);
[[nodiscard]] u32 FNV1a32Data(const void* data, std::size_t length);
[[nodiscard]] u32 FNV1a32Upper(const void* data, std::size_t length);

// FNV-1a 64-bit.
[[nodiscard]] u64 FNV1a64Buffer(const void* data, std::size_t length, u64 seed);
[[nodiscard]] u64 FNV1a64Seeded(const char* text, u64 seed);
[[nodiscard]] u64 FNV1a64Data(const void* data, std::size_t length);
[[nodiscard]] u64 FNV1a64(const char* text);
[[nodiscard]] u64 FNV1a64UpperData(const void* data, std::size_t length);
// The same value for a text in any mix of letter case.
[[nodiscard]] u64 FNV1a64Upper(const char* text);
} // namespace Halvorne::Hash
