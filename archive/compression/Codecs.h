#pragma once
// The codecs of the compression container. Every decoder gets the output, a length
// that holds the output capacity on entry and the produced length on return, and the
// input; every encoder also takes an extra out-parameter (set to 0) and a level byte.
// A codec never writes more than the capacity and never reads past its input.
//
// An encoder that cannot make its output smaller than the capacity leaves the length
// at the capacity (or at the input length), which the container reads as "abandon
// this method".

#include "core/base/Types.h"

namespace System_SComp
{
using Halvorne::u16;
using Halvorne::u32;
using Halvorne::u8;

using DecodeFunction = bool (*)(u8* out, u32* outLength, const u8* in, u32 inLength);
using EncodeFunction = bool (*)(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 level);

enum Method : u8
{
    METHOD_ZLIB = 0x02,
    METHOD_IMPLODE = 0x08,
    METHOD_BZIP2 = 0x10,
    METHOD_LZMA = 0x12,
    METHOD_SPARSE = 0x20,
    METHOD_SPARSE_ZLIB = 0x22,
    METHOD_SPARSE_BZIP2 = 0x30,
};

struct SCompMethod
{
    u8 method;
    EncodeFunction encode;
    DecodeFunction decode;
};

// The five single methods; null for any other byte.
[[nodiscard]] const SCompMethod* FindMethod(u8 method);

[[nodiscard]] bool ZlibCompress(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 level);
[[nodiscard]] bool ZlibDecompress(u8* out, u32* outLength, const u8* in, u32 inLength);
[[nodiscard]] bool Bzip2Compress(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 level);
[[nodiscard]] bool Bzip2Decompress(u8* out, u32* outLength, const u8* in, u32 inLength);
[[nodiscard]] bool LzmaCompress(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 level);
[[nodiscard]] bool LzmaDecompress(u8* out, u32* outLength, const u8* in, u32 inLength);
// The LZMA block behind its 14-byte header, over whole buffers: 0 on success (produced
// all ones when the result does not fit 32 bits); the decoder stops at capacity.
[[nodiscard]] int LzmaCompressInMemory(const u8* input, Halvorne::u64 inputLength, u8* output, Halvorne::u64 capacity,
                                       Halvorne::u64* produced);
[[nodiscard]] bool LzmaDecompressInMemory(const u8* input, Halvorne::u64 inputLength, u8* output,
                                          Halvorne::u64 capacity, Halvorne::u64* produced);
[[nodiscard]] bool SparseEncode(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 level);
[[nodiscard]] bool SparseDecode(u8* out, u32* outLength, const u8* in, u32 inLength);
// Never makes anything smaller: sets the length to the input length.
[[nodiscard]] bool ImplodeCompress(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 level);
[[nodiscard]] bool ExplodeDecode(u8* out, u32* outLength, const u8* in, u32 inLength);
} // namespace System_SComp
