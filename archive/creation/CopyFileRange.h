#pragma once
// Copies byte ranges between disk files through one growable buffer (4096 bytes
// inline, larger on demand), and digests a file's leading bytes. Used by the
// write-cache backup to save and put back regions of an archive file.

#include "core/base/Types.h"

#include <memory>

namespace Halvorne::File
{
struct File;
}

namespace System_Vorna
{
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

class CopyFileRange
{
public:
    CopyFileRange(Halvorne::File::File* source, Halvorne::File::File* destination);
    // Reads exactly length bytes at from and writes them all at to.
    [[nodiscard]] bool Copy(u64 from, u64 to, u64 length);
    // The MD5 of the source's first length bytes.
    [[nodiscard]] bool Md5OfRange(u64 length, u8 digest[16]);

private:
    [[nodiscard]] u8* Buffer(u32 wanted);

    static constexpr u32 kInlineBytes = 4096;
    static constexpr u32 kLargestPiece = 0x100000;
    Halvorne::File::File* m_source;
    Halvorne::File::File* m_destination;
    u8 m_inline[kInlineBytes];
    std::unique_ptr<u8[]> m_large;
    u32 m_largeBytes = 0;
};
} // namespace System_Vorna
