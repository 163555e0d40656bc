#pragma once
// A test-only writer of binary patches, from the formats' description alone (it
// shares no code with the library's appliers): BSDIFF40 patches from a plan of control
// triples, the "BSD0" run-length packing, and the chunked and legacy containers.

#include "core/hash/HashChecksum.h"
#include "core/hash/HashMD5.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace PatchTest
{
using Bytes = std::vector<std::uint8_t>;

inline void Append32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Byte by byte: GCC 12 at -O2 sees a range insert into an empty vector as an overflow.
inline void AppendTag(Bytes& b, const char* tag)
{
    for (int i = 0; i < 4; ++i)
    {
        b.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

// A 4-byte sign-magnitude value.
inline std::uint32_t SignMagnitude(std::int64_t v)
{
    return v < 0 ? (0x80000000u | static_cast<std::uint32_t>(-v)) : static_cast<std::uint32_t>(v);
}

struct Triple
{
    std::int64_t x; // bytes added to the old data
    std::int64_t y; // bytes copied from the extra block
    std::int64_t z; // move of the old position after
};

// A BSDIFF40 patch turning oldData into newData along the plan (the x and y of the
// triples must add up to the new size). highWords goes into the ignored upper halves
// of the three length fields.
inline Bytes BuildBsDiff(const Bytes& oldData, const Bytes& newData, const std::vector<Triple>& plan,
                         std::uint32_t highWords = 0)
{
    Bytes control;
    Bytes diff;
    Bytes extra;
    std::int64_t newPosition = 0;
    std::int64_t oldPosition = 0;
    for (const Triple& t : plan)
    {
        Append32(control, SignMagnitude(t.x));
        Append32(control, SignMagnitude(t.y));
        Append32(control, SignMagnitude(t.z));
        for (std::int64_t i = 0; i < t.x; ++i)
        {
            const std::int64_t o = oldPosition + i;
            const std::uint8_t old = o >= 0 && o < static_cast<std::int64_t>(oldData.size()) ? oldData[o] : 0;
            diff.push_back(static_cast<std::uint8_t>(newData[newPosition + i] - old));
        }
        newPosition += t.x;
        oldPosition += t.x;
        for (std::int64_t i = 0; i < t.y; ++i)
        {
            extra.push_back(newData[newPosition + i]);
        }
        newPosition += t.y;
        oldPosition += t.z;
    }
    Bytes patch = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
    for (std::size_t length : {control.size(), diff.size(), newData.size()})
    {
        Append32(patch, static_cast<std::uint32_t>(length));
        Append32(patch, highWords);
    }
    patch.insert(patch.end(), control.begin(), control.end());
    patch.insert(patch.end(), diff.begin(), diff.end());
    patch.insert(patch.end(), extra.begin(), extra.end());
    return patch;
}

// The whole new data as one triple over the old.
inline Bytes BuildBsDiff(const Bytes& oldData, const Bytes& newData)
{
    return BuildBsDiff(oldData, newData, {{static_cast<std::int64_t>(newData.size()), 0, 0}});
}

// "BSD0" packing: sizeWord, then runs of zeros (c < 0x80) and literals (c >= 0x80).
inline Bytes PackRunLength(const Bytes& data, std::uint32_t sizeWord)
{
    Bytes out;
    Append32(out, sizeWord);
    std::size_t i = 0;
    while (i < data.size())
    {
        std::size_t run = 0;
        if (data[i] == 0)
        {
            while (i + run < data.size() && data[i + run] == 0 && run < 128)
            {
                ++run;
            }
            out.push_back(static_cast<std::uint8_t>(run - 1));
        }
        else
        {
            while (i + run < data.size() && data[i + run] != 0 && run < 128)
            {
                ++run;
            }
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + run));
        }
        i += run;
    }
    return out;
}

inline Bytes Md5Of(const Bytes& data)
{
    Bytes digest(16);
    Halvorne::Hash::MD5(digest.data(), data.data(), static_cast<Halvorne::u32>(data.size()));
    return digest;
}

// A chunked patch: "PTCH", "MD5_", "XFRM" with the transform tag and data.
inline Bytes BuildChunked(const Bytes& source, const Bytes& target, const char* transform, const Bytes& data)
{
    Bytes patch;
    AppendTag(patch, "PTCH");
    Append32(patch, 0);
    Append32(patch, static_cast<std::uint32_t>(source.size()));
    Append32(patch, static_cast<std::uint32_t>(target.size()));
    AppendTag(patch, "MD5_");
    Append32(patch, 40);
    const Bytes before = Md5Of(source);
    const Bytes after = Md5Of(target);
    patch.insert(patch.end(), before.begin(), before.end());
    patch.insert(patch.end(), after.begin(), after.end());
    AppendTag(patch, "XFRM");
    Append32(patch, static_cast<std::uint32_t>(12 + data.size()));
    AppendTag(patch, transform);
    patch.insert(patch.end(), data.begin(), data.end());
    return patch;
}

// The chunked "BSD0" patch from source to target.
inline Bytes BuildChunkedPacked(const Bytes& source, const Bytes& target)
{
    const Bytes diff = BuildBsDiff(source, target);
    return BuildChunked(source, target, "BSD0", PackRunLength(diff, static_cast<std::uint32_t>(diff.size())));
}

// A legacy patch: the 24-byte header (flag: 1 COPY, 2 BSDP, 4 BSD0, 16 CPOG, 32 COUP).
inline Bytes BuildLegacy(const Bytes& source, std::uint32_t targetSize, std::uint8_t flag, const Bytes& data,
                         std::uint8_t version = 4, std::uint16_t headerSize = 24)
{
    Bytes patch = {static_cast<std::uint8_t>(headerSize), static_cast<std::uint8_t>(headerSize >> 8), version, flag};
    Append32(patch, Halvorne::Hash::CRC32(source.data(), static_cast<Halvorne::u32>(source.size()), 0));
    Append32(patch, static_cast<std::uint32_t>(source.size()));
    Append32(patch, targetSize);
    Append32(patch, 0);
    Append32(patch, 0);
    patch.insert(patch.end(), data.begin(), data.end());
    return patch;
}

inline Bytes FromText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}
} // namespace PatchTest
