// Hash table search and its stored form.
#include "archive/tables/HashEntry.h"

#include "archive/format/ByteOrder.h"
#include "archive/tables/NameHash.h"

namespace System_Vorna
{
long FindHashEntryIn(const HashEntry* entries, std::size_t count, const char* name, u16 locale, u8 platform,
                     bool allowFallback)
{
    if (count == 0 || entries == nullptr || name == nullptr)
    {
        return -1;
    }
    // count - 1 works as a mask only for a power of two: with 16 entries it is 15, and a chain
    // starting at 14 goes 14, 15, 0, 1.
    const std::size_t mask = count - 1;
    const std::size_t start = HashString(name, HASH_TYPE_INDEX) & mask;
    // An empty start slot ends the chain before it begins, so a miss here costs one name hash, not
    // three.
    if (entries[start].blockIndex == kHashEntryEmpty)
    {
        return -1;
    }
    const u32 a = HashString(name, HASH_TYPE_A);
    const u32 b = HashString(name, HASH_TYPE_B);
    long candidate = -1;
    std::size_t i = start;
    do
    {
        const HashEntry& e = entries[i];
        if (e.blockIndex == kHashEntryEmpty)
        {
            break;
        }
        if (e.blockIndex != kHashEntryDeleted && e.hashA == a && e.hashB == b)
        {
            if (e.locale == locale && e.platform == platform)
            {
                return static_cast<long>(i);
            }
            if (allowFallback && (e.locale == locale || e.locale == 0) && (e.platform == platform || e.platform == 0))
            {
                // No return here: a later exact match must still win, and a later neutral one
                // replaces this candidate.
                candidate = static_cast<long>(i);
            }
        }
        // Wraps at the end of the table; coming back to start ends the search even when no slot is
        // empty.
        i = (i + 1) & mask;
    } while (i != start);
    return candidate;
}

bool DecodeHashTable(const u8* bytes, std::size_t count, u32 blockCount, HashEntry* out)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const u8* p = bytes + i * kTableEntryBytes;
        HashEntry& e = out[i];
        e.hashA = ReadU32(p);
        e.hashB = ReadU32(p + 4);
        e.locale = ReadU16(p + 8);
        e.platform = p[10];
        e.reserved = 0;
        e.blockIndex = ReadU32(p + 12);
        if (e.blockIndex != kHashEntryEmpty && e.blockIndex >= blockCount)
        {
            // The entries decoded so far stay in out, so after a false the table is only partly
            // filled and must not be searched.
            return false;
        }
    }
    return true;
}

void EncodeHashTable(const HashEntry* entries, std::size_t count, u8* out)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        u8* p = out + i * kTableEntryBytes;
        const HashEntry& e = entries[i];
        WriteU32(p, e.hashA);
        WriteU32(p + 4, e.hashB);
        WriteU16(p + 8, e.locale);
        p[10] = e.platform;
        p[11] = e.reserved;
        WriteU32(p + 12, e.blockIndex);
    }
}
} // namespace System_Vorna
