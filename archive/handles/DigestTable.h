#pragma once
// The archive's table of expected digests: an open-addressing table from a file name
// (lower-cased, at most 259 characters) to a 16-byte digest. The key of a name is the
// pair (c, b) of lookup3's hashlittle2 started with 2 and 1, with c's low six bits set
// so that no key is (0, 0), the empty mark.
//
// Capacity 0 until the first insert, then a power of two, at least 8. A table at 3/4
// grows to twice its capacity before an insert; after a removal a table of more than
// 8 slots below 3/8 shrinks to half. Not locked: the archive's lock guards it.

#include "core/base/Types.h"

#include <vector>

namespace System_Vorna
{
class DigestTable
{
public:
    struct Entry
    {
        Halvorne::u32 key0;
        Halvorne::u32 key1;
        Halvorne::u8 value[16];
    };

    [[nodiscard]] bool Insert(const char* name, const Halvorne::u8 digest[16]);
    [[nodiscard]] bool Contains(const char* name) const;
    // The digest as two little-endian halves; false when the name is not there.
    [[nodiscard]] bool Lookup(const char* name, Halvorne::u64* low, Halvorne::u64* high) const;
    bool Remove(const char* name);
    [[nodiscard]] std::size_t Capacity() const { return m_entries.size(); }
    [[nodiscard]] std::size_t Count() const { return m_count; }

private:
    static void KeyOf(const char* name, Halvorne::u32* key0, Halvorne::u32* key1);
    [[nodiscard]] long Find(Halvorne::u32 key0, Halvorne::u32 key1) const;
    [[nodiscard]] bool Rehash(std::size_t capacity);
    void Place(const Entry& entry);

    std::vector<Entry> m_entries;
    std::size_t m_count = 0;
};
} // namespace System_Vorna
