/*
 * Builds the key's hash once, at construction, so names differing only in ASCII case compare
 * equal.
 */
#include "agent/records/PolicyKey.h"

#include "core/hash/HashFNV.h"

namespace Agent
{
PolicyKey::PolicyKey(std::string name) : m_name(std::move(name))
{
    Halvorne::u64 hash = Halvorne::Hash::kFNV64OffsetBasis;
    // Reads m_name because name has already been moved from.
    for (const char c : m_name)
    {
        const unsigned char upper = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A')
                                                           : static_cast<unsigned char>(c);
        hash = (hash ^ upper) * Halvorne::Hash::kFNV64Prime;
    }
    m_hash = hash;
}
} // namespace Agent
