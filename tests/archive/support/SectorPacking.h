#pragma once
// What the tests that lay out compressed files with the builder hand to SectorFile: a
// sector packed by zlib itself behind the container's method byte (kept plain when that
// does not make it shorter), and the sector checksum, Adler-32 from 0.

#include "core/hash/HashChecksum.h"
#include "tests/archive/support/ArchiveBuilder.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace ArchiveTest
{
template <int Level>
Bytes PackZlibSector(const Bytes& in)
{
    Bytes out(compressBound(in.size()) + 1);
    uLongf n = out.size() - 1;
    if (compress2(out.data() + 1, &n, in.data(), in.size(), Level) != Z_OK || n + 1 >= in.size())
    {
        return in;
    }
    out[0] = 0x02;
    out.resize(n + 1);
    return out;
}

inline std::uint32_t AdlerFromZero(const std::uint8_t* data, std::size_t n)
{
    return Halvorne::Hash::Adler32(data, static_cast<Halvorne::u32>(n), 0);
}
} // namespace ArchiveTest
