// The header and user-data header writers.
#include "archive/open/HeaderSearch.h"

#include "core/hash/HashMD5.h"

namespace System_Vorna
{
namespace
{
namespace H = Header;

// Builds the two kinds of header and writes them at position 0 of the archive's stream.
// StoreArchiveHeader completes a copy of the record's header, keeps it in the record and writes it
// out. StoreUserDataHeader works out where the archive header must go and records that position.
u32 SectorShift(u32 sectorSize)
{
    u32 shift = 0;
    // 4096 >> 9 is 8, which halves three times to reach 1, so the shift is 3; sizes below 1024
    // give 0.
    for (u32 units = sectorSize >> 9; units > 1; units >>= 1)
    {
        ++shift;
    }
    return shift;
}

u64 AlignUp512(u64 value)
{
    return (value + (H::kSearchStep - 1)) / H::kSearchStep * H::kSearchStep;
}
} // namespace

bool StoreArchiveHeader(Archive* archive)
{
    HeaderImage image = archive->header;
    const u32 version = image.Version();
    const u32 size = H::SizeForVersion(version);
    const u64 archiveSize = archive->header.ArchiveSize();
    image.SetU32(H::OFFSET_MAGIC, H::kMagic);
    image.SetU32(H::OFFSET_HEADER_SIZE, size);
    image.SetU32(H::OFFSET_ARCHIVE_SIZE32, static_cast<u32>(archiveSize));
    image.SetU16(H::OFFSET_SECTOR_SHIFT, static_cast<u16>(SectorShift(archive->sectorSize)));
    if (version > 1)
    {
        // Must follow the field changes above, since the digest has to match the bytes as written.
        Halvorne::Hash::MD5(image.bytes + H::OFFSET_HEADER_MD5, image.bytes, H::kDigestedBytes);
    }
    archive->header = image;
    return StreamWriteAt(archive->Stream(), image.bytes, 0, size);
}

bool StoreUserDataHeader(Archive* archive, u32 userDataSize)
{
    const i32 chunk = archive->creation.rawChunkSize;
    if (userDataSize != 0 && chunk >= 1 && chunk <= 511)
    {
        return false;
    }
    u64 u = userDataSize;
    archive->userDataPosition = H::kUserDataHeaderSize;
    archive->userDataSize = userDataSize;
    u64 h = AlignUp512(u + H::kUserDataHeaderSize);
    if (chunk >= 1 && static_cast<u64>(chunk) < h)
    {
        // Adds 16 bytes for each chunk before h and one more: with u 1000, h 1024 and chunks of
        // 512, n is 1, u becomes 1032 and h moves to 1536.
        const u64 n = (h - 1) / static_cast<u64>(chunk);
        u += 16 * (n + 1);
        h = AlignUp512(u + H::kUserDataHeaderSize);
    }
    // Both values go into 32-bit fields, so larger ones are refused.
    if (u > 0xFFFFFFFFull || h > 0xFFFFFFFFull)
    {
        return false;
    }
    archive->headerPosition = h;
    archive->archiveEnd = h + H::SizeForVersion(archive->header.Version());
    u8 bytes[H::kUserDataHeaderSize];
    WriteU32(bytes, H::kUserDataMagic);
    WriteU32(bytes + 4, static_cast<u32>(u));
    WriteU32(bytes + 8, static_cast<u32>(h));
    return StreamWriteAt(archive->Stream(), bytes, 0, sizeof(bytes));
}
} // namespace System_Vorna
