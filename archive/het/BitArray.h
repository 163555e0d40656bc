#pragma once
// Bit arrays of the HET and BET tables: bit k is bit (k mod 8) of byte k / 8, and a
// field of n bits (at most 64) reads as a little-endian value. Every access is checked
// against the array's length; one outside it fails.

#include "core/base/Types.h"

#include <cstddef>

namespace System_Vorna
{
[[nodiscard]] bool ReadBits(const Halvorne::u8* data, std::size_t bytes, Halvorne::u64 bit, Halvorne::u32 width,
                            Halvorne::u64* out);
[[nodiscard]] bool WriteBits(Halvorne::u8* data, std::size_t bytes, Halvorne::u64 bit, Halvorne::u32 width,
                             Halvorne::u64 value);
// The number of bits value needs (0 for 0).
[[nodiscard]] Halvorne::u32 BitLength(Halvorne::u64 value);
} // namespace System_Vorna
