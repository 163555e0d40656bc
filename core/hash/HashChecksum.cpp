/*
 * Wraps zlib's checksums; running carries the result so far, so data can be fed in pieces.
 */
#include "core/hash/HashChecksum.h"

#include <zlib.h>

namespace Halvorne::Hash
{
u32 Adler32(const void* data, u32 length, u32 running)
{
    return static_cast<u32>(adler32(running, static_cast<const Bytef*>(data), length));
}

u32 Adler32Combine(u32 first, u32 second, u32 secondLength)
{
    // Order matters: second covers the secondLength bytes that follow first's data.
    return static_cast<u32>(adler32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

u32 CRC32(const void* data, u32 length, u32 running)
{
    return static_cast<u32>(crc32(running, static_cast<const Bytef*>(data), length));
}
} // namespace Halvorne::Hash
