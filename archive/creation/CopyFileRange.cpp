// Range copies between disk files.
#include "archive/creation/CopyFileRange.h"

#include "core/file/FileApi.h"
#include "core/hash/HashMD5.h"

#include <new>

namespace System_Vorna
{
namespace FileApi = Halvorne::File;

// Moves bytes from one open disk file to another, or into an MD5, in pieces of at most 1 MiB that
// pass through a buffer shared by both jobs. Both files stay the caller's: nothing here closes
// them. A null destination is enough for digesting, while copying needs both files.
CopyFileRange::CopyFileRange(FileApi::File* source, FileApi::File* destination)
    : m_source(source), m_destination(destination)
{
}

// Returns room for wanted bytes. A failed allocation gives null and records size 0, so a later
// call tries again.
u8* CopyFileRange::Buffer(u32 wanted)
{
    if (wanted <= kInlineBytes)
    {
        return m_inline;
    }
    if (m_largeBytes < wanted)
    {
        m_large.reset(new (std::nothrow) u8[wanted]);
        m_largeBytes = m_large != nullptr ? wanted : 0;
    }
    return m_large.get();
}

bool CopyFileRange::Copy(u64 from, u64 to, u64 length)
{
    // Refuses ranges whose end would pass the 64-bit limit, so from and to cannot wrap in the
    // loop.
    if (m_source == nullptr || m_destination == nullptr || from > ~0ull - length || to > ~0ull - length)
    {
        return false;
    }
    while (length > 0)
    {
        // A length of 0x280000 goes as 0x100000, 0x100000 and 0x80000; a failure midway leaves the
        // earlier pieces written.
        const u32 piece = length < kLargestPiece ? static_cast<u32>(length) : kLargestPiece;
        u8* buffer = Buffer(piece);
        if (buffer == nullptr || !FileApi::ReadAtExact(m_source, buffer, from, piece, 0))
        {
            return false;
        }
        u32 written = piece;
        if (!FileApi::WriteAt(m_destination, buffer, to, &written, 0) || written != piece)
        {
            return false;
        }
        from += piece;
        to += piece;
        length -= piece;
    }
    return true;
}

bool CopyFileRange::Md5OfRange(u64 length, u8 digest[16])
{
    if (m_source == nullptr)
    {
        return false;
    }
    Halvorne::Hash::MD5Context context;
    Halvorne::Hash::MD5Init(&context);
    for (u64 at = 0; at < length;)
    {
        const u64 left = length - at;
        const u32 piece = left < kLargestPiece ? static_cast<u32>(left) : kLargestPiece;
        u8* buffer = Buffer(piece);
        if (buffer == nullptr || !FileApi::ReadAtExact(m_source, buffer, at, piece, 0))
        {
            return false;
        }
        Halvorne::Hash::MD5Update(&context, buffer, piece);
        at += piece;
    }
    Halvorne::Hash::MD5Final(&context, digest);
    return true;
}
} // namespace System_Vorna
