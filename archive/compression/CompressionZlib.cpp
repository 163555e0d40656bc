// zlib (deflate in a zlib wrapper), with the codec area as its allocator and a window
// that shrinks with the input so that small blocks need little memory.
#include "archive/compression/CodecArena.h"
#include "archive/compression/Codecs.h"

#include <zlib.h>

namespace System_SComp
{
namespace
{
// Compresses and expands one block with a single zlib call each, handing over the whole input and
// output at once. PrepareStream has to run before the init call, because it resets the codec area
// and plugs in the two allocation callbacks. The matching end call comes before the result is
// judged, so a failed block releases its stream state as well.
voidpf ZlibAllocate(voidpf opaque, uInt items, uInt size)
{
    return ArenaAllocate(static_cast<CodecArena*>(opaque), static_cast<u64>(items) * size);
}

void ZlibFree(voidpf opaque, voidpf address)
{
    ArenaFree(static_cast<CodecArena*>(opaque), address);
}

void PrepareStream(z_stream& stream)
{
    CodecArena* arena = GetCodecArena();
    ResetCodecArena(arena);
    stream.zalloc = ZlibAllocate;
    stream.zfree = ZlibFree;
    stream.opaque = arena;
}

int WindowBitsFor(u32 length)
{
    // Finds the smallest window from 2^8 to 2^15 that covers the input: 1000 bytes give 10, 1025
    // give 11, and anything above 16384 gives 15.
    int bits = 8;
    while (bits < 15 && length > (1u << bits))
    {
        ++bits;
    }
    return bits;
}

int LevelFor(u8 level)
{
    switch (level)
    {
    case 1: return 9;
    case 2: return 1;
    default: return Z_DEFAULT_COMPRESSION;
    }
}
} // namespace

bool ZlibCompress(u8* out, u32* outLength, const u8* in, u32 inLength, int* extra, u8 level)
{
    if (extra != nullptr)
    {
        *extra = 0;
    }
    z_stream stream{};
    PrepareStream(stream);
    if (deflateInit2(&stream, LevelFor(level), Z_DEFLATED, WindowBitsFor(inLength), 8, Z_DEFAULT_STRATEGY) != Z_OK)
    {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inLength;
    stream.next_out = out;
    stream.avail_out = *outLength;
    // One call must finish the block. If the output space runs out, zlib answers something other
    // than Z_STREAM_END, and that counts as failure.
    const int result = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    const bool ended = deflateEnd(&stream) == Z_OK;
    if (result != Z_STREAM_END || !ended)
    {
        return false; // the length stays at the capacity: the method is abandoned
    }
    *outLength = static_cast<u32>(produced);
    return true;
}

bool ZlibDecompress(u8* out, u32* outLength, const u8* in, u32 inLength)
{
    z_stream stream{};
    PrepareStream(stream);
    // The default window is zlib's largest, so blocks written with any of the smaller windows
    // above can be read.
    if (inflateInit(&stream) != Z_OK)
    {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = inLength;
    stream.next_out = out;
    stream.avail_out = *outLength;
    const int result = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    const bool ended = inflateEnd(&stream) == Z_OK;
    if (result != Z_STREAM_END || !ended)
    {
        return false;
    }
    *outLength = static_cast<u32>(produced);
    return true;
}
} // namespace System_SComp
