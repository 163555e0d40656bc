#pragma once
// Adler-32 and CRC-32 checksums as zlib computes them, with the data first and the
// running value last.

#include "core/base/Types.h"

namespace Halvorne::Hash
{
// A fresh Adler-32 starts from the running value 1. A null data pointer gives that
// start value whatever the running value, as zlib does.
[[nodiscard]] u32 Adler32(const void* data, u32 length, u32 running);
// The Adler-32 of two pieces joined, from the checksum of each and the second's length.
[[nodiscard]] u32 Adler32Combine(u32 first, u32 second, u32 secondLength);
// A fresh CRC-32 starts from the running value 0. A null data pointer gives 0
// whatever the running value, as zlib does.
[[nodiscard]] u32 CRC32(const void* data, u32 length, u32 running);
} // namespace Halvorne::Hash
