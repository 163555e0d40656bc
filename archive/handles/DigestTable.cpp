/*
 * Stores digests by hashed file name, using linear probing. Insert, Contains, Lookup and Remove
 * first turn the name into two key words and work with those alone; the name is not kept, so names
 * with equal key words share one entry. A search runs from the slot the first word picks to the
 * key or the first empty slot, so chains must stay free of gaps. Insert and Remove also resize the
 * table, which places its entries anew.
 */
#include "archive/handles/DigestTable.h"

#include "archive/format/ByteOrder.h"
#include "core/hash/HashLookup.h"

#include <cstring>
#include <new>

namespace System_Vorna
{
using Halvorne::u32;
using Halvorne::u64;
using Halvorne::u8;

namespace
{
constexpr std::size_t kMinCapacity = 8;
constexpr std::size_t kMaxName = 259;

bool IsEmpty(const DigestTable::Entry& e)
{
    return e.key0 == 0 && e.key1 == 0;
}
} // namespace

// Only ASCII letters are folded and slashes stay as they are. Names that agree in their first 259
// characters get the same key.
void DigestTable::KeyOf(const char* name, u32* key0, u32* key1)
{
    char lower[kMaxName];
    std::size_t length = 0;
    for (; name[length] != '\0' && length < kMaxName; ++length)
    {
        const char c = name[length];
        lower[length] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // Both words are seeds going in and hash results coming out.
    u32 c = 2;
    u32 b = 1;
    Halvorne::Hash::HashLittle2(lower, length, &c, &b);
    *key0 = c | 0x3Fu;
    *key1 = b;
}

long DigestTable::Find(u32 key0, u32 key1) const
{
    const std::size_t capacity = m_entries.size();
    if (capacity == 0)
    {
        return -1;
    }
    // The mask needs a power-of-two capacity. As the low six bits of key0 are set, a search in 8
    // slots starts at 7 and goes on at 0.
    std::size_t i = key0 & (capacity - 1);
    for (std::size_t probes = 0; probes < capacity; ++probes)
    {
        const Entry& e = m_entries[i];
        if (IsEmpty(e))
        {
            return -1;
        }
        if (e.key0 == key0 && e.key1 == key1)
        {
            return static_cast<long>(i);
        }
        i = (i + 1) & (capacity - 1);
    }
    return -1;
}

// Needs a free slot, or the loop would not end, and a key that is not in the table yet.
void DigestTable::Place(const Entry& entry)
{
    const std::size_t mask = m_entries.size() - 1;
    std::size_t i = entry.key0 & mask;
    while (!IsEmpty(m_entries[i]))
    {
        i = (i + 1) & mask;
    }
    m_entries[i] = entry;
}

bool DigestTable::Rehash(std::size_t capacity)
{
    try
    {
        // The only step that can throw comes before the swap, so a failed resize leaves the table
        // as it was.
        std::vector<Entry> old(capacity, Entry{});
        old.swap(m_entries);
        for (const Entry& e : old)
        {
            if (!IsEmpty(e))
            {
                Place(e);
            }
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool DigestTable::Insert(const char* name, const u8 digest[16])
{
    u32 key0 = 0;
    u32 key1 = 0;
    KeyOf(name, &key0, &key1);
    const long found = Find(key0, key1);
    // A known name gets its digest replaced; neither count nor capacity changes.
    if (found >= 0)
    {
        std::memcpy(m_entries[found].value, digest, 16);
        return true;
    }
    const std::size_t capacity = m_entries.size();
    // With 8 slots, six entries give 24 >= 24, so the seventh insert first grows the table to 16.
    // Capacity 0 passes the test as 0 >= 0 and becomes 8.
    if (m_count * 4 >= capacity * 3 && !Rehash(std::max(kMinCapacity, capacity * 2)))
    {
        return false;
    }
    Entry entry{key0, key1, {}};
    std::memcpy(entry.value, digest, 16);
    Place(entry);
    ++m_count;
    return true;
}

bool DigestTable::Contains(const char* name) const
{
    u32 key0 = 0;
    u32 key1 = 0;
    KeyOf(name, &key0, &key1);
    return Find(key0, key1) >= 0;
}

bool DigestTable::Lookup(const char* name, u64* low, u64* high) const
{
    u32 key0 = 0;
    u32 key1 = 0;
    KeyOf(name, &key0, &key1);
    const long found = Find(key0, key1);
    if (found < 0)
    {
        return false;
    }
    *low = ReadU64(m_entries[found].value);
    *high = ReadU64(m_entries[found].value + 8);
    return true;
}

bool DigestTable::Remove(const char* name)
{
    u32 key0 = 0;
    u32 key1 = 0;
    KeyOf(name, &key0, &key1);
    const long found = Find(key0, key1);
    if (found < 0)
    {
        return false;
    }
    const std::size_t mask = m_entries.size() - 1;
    m_entries[found] = Entry{};
    --m_count;
    // The entries after it up to the next empty one go back in, so no chain breaks.
    for (std::size_t i = (found + 1) & mask; !IsEmpty(m_entries[i]); i = (i + 1) & mask)
    {
        const Entry moved = m_entries[i];
        // Emptied before Place, which would otherwise find the entry's own slot taken and could
        // not put it back there.
        m_entries[i] = Entry{};
        Place(moved);
    }
    const std::size_t capacity = m_entries.size();
    // With 16 slots, five entries left give 40 < 48 and the table shrinks to 8; six do not. A
    // failed shrink is harmless, as the larger table stays in use.
    if (capacity > kMinCapacity && m_count * 8 < capacity * 3)
    {
        (void)Rehash(std::max(kMinCapacity, capacity / 2));
    }
    return true;
}
} // namespace System_Vorna
