#pragma once
// The bytes the partial-file tests write and expect: a pattern that differs at every
// offset, and the trailer a file of the given layout carries.

#include "core/base/Types.h"
#include "streaming/partial/PartialFileFormat.h"

#include <string>

namespace PartialTesting
{
inline std::string Pattern(Halvorne::u64 offset, Halvorne::u64 count)
{
    std::string bytes(count, '\0');
    for (Halvorne::u64 i = 0; i < count; ++i)
    {
        bytes[i] = static_cast<char>(((offset + i) * 131) >> 3);
    }
    return bytes;
}

inline std::string TrailerBytes(Halvorne::u32 version, Halvorne::u64 size, Halvorne::u32 chunk)
{
    Halvorne::Storage::PartialTrailer trailer;
    trailer.fileVersion = version;
    trailer.dataSize = size;
    trailer.chunkSize = chunk;
    Halvorne::u8 bytes[Halvorne::Storage::kTrailerSize];
    Halvorne::Storage::EncodeTrailer(trailer, bytes);
    return std::string(reinterpret_cast<char*>(bytes), Halvorne::Storage::kTrailerSize);
}
} // namespace PartialTesting
