#pragma once
// The compression container: a block is either the plain bytes (its stored length
// equals the length it unpacks to) or one method byte followed by that method's
// output. Compress tries a list of (method, level) byte pairs and keeps the smallest
// result; Decompress reads the method byte and runs one or two codecs.
//
// Method bytes: 0x02 zlib, 0x08 implode (unpack only), 0x10 bzip2, 0x12 LZMA,
// 0x20 sparse, 0x22 sparse then zlib, 0x30 sparse then bzip2. Failures push a
// facility-4 record where the container itself finds the fault (an unknown method,
// a block of the wrong size); a codec that fails returns false without one, and the
// caller reports it.

#include "archive/compression/Codecs.h"

namespace System_SComp
{
// Packs src into dst with the smallest result of the pairs (byte 0 method, byte 1
// level). *dstLength: in, the capacity of dst (used to see whether dst and src
// overlap; dst must hold srcLength bytes); out, the block's length. *needsChecksum is
// false for a zlib, bzip2 or LZMA block and true otherwise. dst may be src. A block
// that no method shrinks is stored as it is. False (with a record) for an unknown
// method byte, once its pair is reached.
[[nodiscard]] bool Compress(u8* dst, u32* dstLength, bool* needsChecksum, const u8* src, u32 srcLength,
                            u32 pairCount, const u8* pairs);

// Unpacks src into dst. *length: in, the expected length and capacity of dst; out,
// the unpacked length (the caller compares). A block as long as expected is copied.
[[nodiscard]] bool Decompress(u8* dst, u32* length, const u8* src, u32 srcLength);
} // namespace System_SComp
