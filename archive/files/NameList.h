#pragma once
// The archive's name list: (name, block index) pairs built from the lines of its
// "(listfile)" checked against the hash table (or the HET table), with a flag telling
// whether every used hash entry got a name. Users acquire it (the first acquire
// builds it) and release it (the last release empties it; the name pool stays). Both
// run with the archive's mutex held.

#include "archive/handles/Archive.h"

#include <set>
#include <string>

namespace System_Vorna
{
// Raises the acquire count; the first acquire builds the list. The names-complete flag.
[[nodiscard]] bool AcquireArchiveNames(Archive* archive);
void ReleaseArchiveNames(Archive* archive);

// Splits text (length bytes) into names in place at CR, LF and CR LF; text after the
// last break is not a name. The names go onto the pool's vector.
void SplitListfileLines(char* buffer, NamePool* pool, u64 length);
// Loads "(listfile)" into a new pool (its first block); false when it has none.
[[nodiscard]] bool LoadListfileIntoPool(Archive* archive);

// Hash A of the name in the low word, hash B in the high word.
[[nodiscard]] u64 HashStringPair(const char* name);

// Walks a pool's names, producing "(signature)", "(listfile)" and "(attributes)" as
// special: where they occur, or at the end when the pool does not hold them.
class ListfileNameIterator
{
public:
    void Init(const NamePool* pool);
    // True when done.
    [[nodiscard]] bool Next();
    [[nodiscard]] const char* CurrentName() const { return m_current; }
    [[nodiscard]] bool IsSpecial() const { return m_special; }
    void Rewind();
    void Destroy();

private:
    const NamePool* m_pool = nullptr;
    std::size_t m_cursor = 0;
    std::set<std::string> m_pending;
    std::string m_producedSpecial;
    const char* m_current = nullptr;
    bool m_special = false;
};
} // namespace System_Vorna
