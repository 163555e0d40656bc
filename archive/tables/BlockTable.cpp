// The stored block and high-block tables.
#include "archive/tables/BlockTable.h"

#include "archive/format/ByteOrder.h"
#include "archive/tables/HashEntry.h"

namespace System_Vorna
{
void DecodeBlockTable(const u8* bytes, std::size_t count, BlockEntry* out)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const u8* p = bytes + i * kTableEntryBytes;
        out[i] = BlockEntry{};
        // Only the low 32 bits come from this table, so ApplyHiBlockTable must run after it, and
        // just once, as it adds instead of setting.
        out[i].filePosition = ReadU32(p);
        out[i].storedSize = ReadU32(p + 4);
        out[i].fileSize = ReadU32(p + 8);
        out[i].flags = ReadU32(p + 12);
    }
}

void ApplyHiBlockTable(const u8* bytes, std::size_t count, BlockEntry* entries)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        // The value is widened to 64 bits before the shift, since a narrower one could not hold
        // the result: a stored 2 turns position 0x1000 into 0x200001000.
        entries[i].filePosition += static_cast<u64>(ReadU16(bytes + 2 * i)) << 32;
    }
}

bool EncodeBlockTable(const BlockEntry* entries, std::size_t count, u8* out)
{
    bool high = false;
    for (std::size_t i = 0; i < count; ++i)
    {
        u8* p = out + i * kTableEntryBytes;
        const BlockEntry& e = entries[i];
        // Stays true once set: one position at 4 GiB or above is enough to tell the caller that
        // the EncodeHiBlockTable output is needed too.
        high = high || (e.filePosition >> 32) != 0;
        WriteU32(p, static_cast<u32>(e.filePosition));
        WriteU32(p + 4, static_cast<u32>(e.storedSize));
        WriteU32(p + 8, static_cast<u32>(e.fileSize));
        WriteU32(p + 12, e.flags);
    }
    return high;
}

void EncodeHiBlockTable(const BlockEntry* entries, std::size_t count, u8* out)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        WriteU16(out + 2 * i, static_cast<u16>(entries[i].filePosition >> 32));
    }
}
} // namespace System_Vorna
