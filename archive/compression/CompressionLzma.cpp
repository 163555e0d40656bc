// LZMA behind the container's 14-byte header: 0x00, the coder's five property bytes
// (lc/lp/pb byte, 32-bit little-endian dictionary size), the uncompressed length as
// 64 bits little-endian, then the raw LZMA stream without an end marker.
//
// The coder is Debian's liblzma in its raw LZMA1 mode, whose stream format is the one
// the header describes. Where liblzma differs from the classic coder: its dictionary
// is at least 4096 bytes (the header still declares the smaller power of two, which
// any decoder accepts), it refuses lc + lp above 4 (such a block fails here), and the
// decoder is told the expected length so that a stream with or without an end marker
// stops there. The declared dictionary is capped at the expected length when decoding:
// no match can reach further back than the output, and a hostile header must not make
// the decoder allocate gigabytes.
#include "archive/compression/CodecArena.h"
#include "archive/compression/Codecs.h"
#include "archive/compression/LzmaAllocHooks.h"

#include <lzma.h>

#include <cstring>

namespace System_SComp
{
namespace
{
constexpr u32 kHeaderBytes = 14;
constexpr u32 kMaxDictionary = 1u << 26;
constexpr u32 kMinCoderDictionary = 4096;
constexpr u8 kPropertiesByte = (2 * 5 + 0) * 9 + 3; // pb 2, lp 0, lc 3

void* ArenaHookAllocate(std::size_t size)
{
    return ArenaAllocate(GetCodecArena(), size);
}

void ArenaHookFree(void* pointer)
{
    ArenaFree(GetCodecArena(), pointer);
}

void* LzmaAllocate(void*, size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
    {
        return nullptr;
    }
    return LzmaHookAllocate(count * size);
}

void LzmaFree(void*, void* pointer)
{
    LzmaHookFree(pointer);
}

const lzma_allocator kAllocator = {LzmaAllocate, LzmaFree, nullptr};

void UseArena()
{
    InstallLzmaAllocHooks(ArenaHookAllocate, ArenaHookFree);
    ResetCodecArena(GetCodecArena());
}

void PutLittleEndian(u8* p, u64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
    {
        p[i] = static_cast<u8>(value >> (8 * i));
    }
}

u32 DictionaryFor(u64 length)
{
    u32 dictionary = 1;
    while (dictionary <= length && dictionary < kMaxDictionary)
    {
        dictionary <<= 1;
    }
    return dictionary;
}

// Runs the coder to its end; false when the output does not hold it.
bool RunCoder(lzma_stream& stream, const u8* in, u64 inLength, u8* out, u64 capacity, u64* produced)
{
    stream.next_in = in;
    stream.avail_in = inLength;
    stream.next_out = out;
    stream.avail_out = capacity;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK)
    {
        // liblzma answers LZMA_BUF_ERROR once it can make no progress (output full or
        // input used up), so the loop always ends.
        result = lzma_code(&stream, LZMA_FINISH);
    }
    *produced = stream.total_out;
    lzma_end(&stream);
    return result == LZMA_STREAM_END;
}
} // namespace

int LzmaCompressInMemory(const u8* input, u64 inputLength, u8* output, u64 capacity, u64* produced)
{
    *produced = 0;
    UseArena();
    if (capacity < kHeaderBytes)
    {
        return 1;
    }
    const u32 dictionary = DictionaryFor(inputLength);
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 5))
    {
        return 1;
    }
    options.dict_size = dictionary < kMinCoderDictionary ? kMinCoderDictionary : dictionary;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = LZMA_MODE_NORMAL;
    options.nice_len = 64;
    options.ext_flags = 0; // no end marker: the length is known to the reader
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &kAllocator;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
    {
        lzma_end(&stream);
        return 1;
    }
    output[0] = 0;
    output[1] = kPropertiesByte;
    PutLittleEndian(output + 2, dictionary, 4);
    PutLittleEndian(output + 6, inputLength, 8);
    u64 coded = 0;
    const bool ok = RunCoder(stream, input, inputLength, output + kHeaderBytes, capacity - kHeaderBytes, &coded);
    const u64 total = kHeaderBytes + coded;
    *produced = total > 0xFFFFFFFFull ? ~0ull : total;
    return ok ? 0 : 1;
}

bool LzmaCompress(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 /*level*/)
{
    if (extra != nullptr)
    {
        *extra = 0;
    }
    u64 produced = 0;
    if (LzmaCompressInMemory(in, inLength, out, *outLength, &produced) != 0 || produced > *outLength)
    {
        *outLength = inLength;
        return false;
    }
    *outLength = static_cast<u32>(produced);
    return true;
}

// The length field of the header is not consulted.
bool LzmaDecompressInMemory(const u8* input, u64 inputLength, u8* output, u64 capacity, u64* produced)
{
    *produced = 0;
    if (inputLength <= kHeaderBytes - 1 || input[0] != 0)
    {
        return false;
    }
    u32 properties = input[1];
    if (properties >= 9 * 5 * 5)
    {
        return false;
    }
    lzma_options_lzma options{};
    options.lc = properties % 9;
    properties /= 9;
    options.lp = properties % 5;
    options.pb = properties / 5;
    if (options.lc + options.lp > LZMA_LCLP_MAX)
    {
        return false;
    }
    u64 dictionary = input[2] | (input[3] << 8) | (input[4] << 16) | (static_cast<u64>(input[5]) << 24);
    if (dictionary > capacity)
    {
        dictionary = capacity;
    }
    options.dict_size = dictionary < kMinCoderDictionary ? kMinCoderDictionary : static_cast<u32>(dictionary);
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, capacity);
    UseArena();
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &kAllocator;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
    {
        lzma_end(&stream);
        return false;
    }
    return RunCoder(stream, input + kHeaderBytes, inputLength - kHeaderBytes, output, capacity, produced);
}

bool LzmaDecompress(u8* out, u32* outLength, const u8* in, u32 inLength)
{
    u64 produced = 0;
    if (!LzmaDecompressInMemory(in, inLength, out, *outLength, &produced))
    {
        return false;
    }
    *outLength = static_cast<u32>(produced);
    return true;
}
} // namespace System_SComp
