// Building the name list from the pool and the hash or HET table.
#include "archive/files/NameList.h"

#include "archive/files/SpecialFileRead.h"
#include "archive/het/JenkinsName.h"
#include "archive/index/TableLoad.h"
#include "archive/tables/NameHash.h"
#include "core/text/String.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

namespace System_Vorna
{
namespace
{
using Halvorne::i64;

constexpr const char* kSpecialNames[4] = {"(listfile)", "(attributes)", "(signature)", "(patch_metadata)"};

// One used hash-table entry while the list is built. Several records may carry the same pair;
// named tells whether a name has already claimed this one, so a repeated name is not counted
// twice.
struct HashRecord
{
    u64 pair;
    u32 blockIndex;
    bool named;
};

bool RecordBefore(const HashRecord& a, const HashRecord& b)
{
    // Equal pairs are left to the stable sort, which keeps them in hash-table order. The binary
    // search in MarkNamed relies on this same ordering.
    return a.pair < b.pair;
}

// Case-insensitive name order (a null name first), then block index.
bool PairBefore(const NamePair& a, const NamePair& b)
{
    // strcasecmp must not get a null pointer, so null names are settled here, by block index when
    // both are null.
    if (a.name == nullptr || b.name == nullptr)
    {
        if (a.name != b.name)
        {
            return a.name == nullptr;
        }
        return a.blockIndex < b.blockIndex;
    }
    const int order = strcasecmp(a.name, b.name);
    return order != 0 ? order < 0 : a.blockIndex < b.blockIndex;
}

// Marks every record with the pair named; the block index of the first, or -2.
i64 MarkNamed(std::vector<HashRecord>& records, u64 pair, u32* unnamed)
{
    // Needs the records sorted by pair: lower_bound lands on the first of a run of equal pairs and
    // the loop walks the run. With pairs 5, 5, 9, a name hashing to 5 takes unnamed from 3 to 1
    // and returns the first record's block; the same name again changes no count.
    auto it = std::lower_bound(records.begin(), records.end(), HashRecord{pair, 0, false}, RecordBefore);
    if (it == records.end() || it->pair != pair)
    {
        return -2;
    }
    const i64 block = it->blockIndex;
    for (; it != records.end() && it->pair == pair; ++it)
    {
        if (!it->named)
        {
            it->named = true;
            --*unnamed;
        }
    }
    return block;
}

bool BuildFromHashTable(Archive* archive)
{
    std::vector<HashRecord> records;
    for (const HashEntry& entry : archive->hashes)
    {
        // The two highest block indexes are left out, so those slots do not count as entries
        // lacking a name.
        if (entry.blockIndex <= 0xFFFFFFFDu)
        {
            records.push_back({(static_cast<u64>(entry.hashB) << 32) | entry.hashA, entry.blockIndex, false});
        }
    }
    std::stable_sort(records.begin(), records.end(), RecordBefore);
    u32 unnamed = static_cast<u32>(records.size());
    std::vector<NamePair>& list = archive->names.list;
    list.reserve(4);
    for (const char* special : kSpecialNames)
    {
        // An entry under one of these names counts as named even if the listfile omits it, so that
        // omission does not make the list incomplete. The pair gets block index -1, not the
        // entry's own.
        if (MarkNamed(records, HashStringPair(special), &unnamed) != -2)
        {
            list.push_back({special, -1});
        }
    }
    list.reserve(list.size() + archive->names.pool.names.size());
    for (const char* name : archive->names.pool.names)
    {
        const i64 block = MarkNamed(records, HashStringPair(name), &unnamed);
        if (block == -2)
        {
            std::fprintf(stderr, "Listfile references unknown file \"%s\"!\n", name);
            continue;
        }
        list.push_back({name, static_cast<i32>(block)});
    }
    std::stable_sort(list.begin(), list.end(), PairBefore);
    // What is left matched neither a special name nor a pool name. The list built so far is kept;
    // only the result says it is incomplete.
    if (unnamed > 0)
    {
        std::fprintf(stderr, "Archive \"%s\" has an incomplete listfile!\n", archive->name);
        return false;
    }
    return true;
}

bool BuildFromHet(Archive* archive)
{
    ListfileNameIterator names;
    names.Init(&archive->names.pool);
    while (!names.Next())
    {
        // A pair keeps the bare pointer, and a special name produced at the end lives in the
        // iterator's own string. Skipping specials means the list points into the pool alone.
        if (names.IsSpecial())
        {
            continue;
        }
        const char* name = names.CurrentName();
        const long block = HetLookupName(*archive->het, name, *archive->bet);
        archive->names.list.push_back({name, block < 0 ? -1 : static_cast<i32>(block)});
    }
    names.Destroy();
    return true;
}
} // namespace

u64 HashStringPair(const char* name)
{
    // Must match how BuildFromHashTable packs an entry's two hashes, or MarkNamed finds nothing.
    return (static_cast<u64>(HashString(name, 2)) << 32) | HashString(name, 1);
}

void SplitListfileLines(char* buffer, NamePool* pool, u64 length)
{
    // For "a\r\nbc\n" the bytes at 1 and 2 become NULs, "a" is added and start moves to 3; the LF
    // at 5 then ends "bc". The names point into buffer, so it must outlive them.
    u64 start = 0;
    u64 i = 0;
    while (i < length)
    {
        if (buffer[i] != '\r' && buffer[i] != '\n')
        {
            ++i;
            continue;
        }
        buffer[i] = '\0';
        if (i + 1 < length && buffer[i + 1] == '\n')
        {
            buffer[++i] = '\0';
        }
        pool->names.push_back(buffer + start);
        start = i + 1;
        // The byte the next line starts with is not itself taken as a break.
        i = start + 1;
    }
}

bool LoadListfileIntoPool(Archive* archive)
{
    std::vector<u8> bytes;
    if (!ReadArchiveFileWhole(archive, "(listfile)", kSpecialFileLimit, false, &bytes) || bytes.empty())
    {
        return false;
    }
    const u32 size = static_cast<u32>(bytes.size());
    // The extra zeroed byte ends the text with a NUL. The read limit of 64 MiB keeps size + 1 well
    // inside u32.
    std::unique_ptr<u8[]> block(new (std::nothrow) u8[size + 1]());
    if (block == nullptr)
    {
        return false;
    }
    std::memcpy(block.get(), bytes.data(), size);
    // Taken before the block is handed over: moving the pointer does not move the bytes.
    char* text = reinterpret_cast<char*>(block.get());
    if (!archive->names.pool.AdoptBlock(std::move(block), size + 1))
    {
        return false;
    }
    try
    {
        SplitListfileLines(text, &archive->names.pool, size);
    }
    catch (const std::bad_alloc&)
    {
        archive->names.pool.names.clear();
        return false;
    }
    return true;
}

bool AcquireArchiveNames(Archive* archive)
{
    NameListState& names = archive->names;
    // The count rises even when the build fails, so a false result still has to be paired with a
    // release.
    if (names.acquireCount++ > 0)
    {
        return names.namesComplete != 0;
    }
    (void)InitializeTables(archive);
    if (!names.poolCreated)
    {
        // Set before the load, so a missing or unreadable listfile is not tried again when the
        // list is rebuilt.
        names.poolCreated = true;
        (void)LoadListfileIntoPool(archive);
    }
    bool complete = false;
    try
    {
        if (archive->het != nullptr && archive->bet != nullptr && archive->hashes.empty())
        {
            complete = BuildFromHet(archive);
        }
        else
        {
            complete = BuildFromHashTable(archive);
        }
    }
    catch (const std::bad_alloc&)
    {
        names.list.clear();
        complete = false;
    }
    names.namesComplete = complete ? 1 : 0;
    return complete;
}

void ReleaseArchiveNames(Archive* archive)
{
    NameListState& names = archive->names;
    if (names.acquireCount > 0 && --names.acquireCount == 0)
    {
        // Swapping with an empty vector gives the memory back, which clear() would not promise.
        // The next acquire rebuilds from the pool.
        std::vector<NamePair>().swap(names.list);
        names.namesComplete = 0;
    }
}

void ListfileNameIterator::Init(const NamePool* pool)
{
    m_pool = pool;
    m_cursor = 0;
    m_pending = {"(signature)", "(listfile)", "(attributes)"};
    m_current = nullptr;
    m_special = false;
}

bool ListfileNameIterator::Next()
{
    if (m_pool != nullptr && m_cursor < m_pool->names.size())
    {
        m_current = m_pool->names[m_cursor++];
        // An exact, case-sensitive match. A found name leaves the pending set, so it is not
        // produced again at the end.
        auto it = m_pending.find(m_current);
        m_special = it != m_pending.end();
        if (m_special)
        {
            m_pending.erase(it);
        }
        return false;
    }
    if (m_pending.empty())
    {
        m_current = nullptr;
        m_special = false;
        return true;
    }
    // Copied first, because erasing the set element destroys the string that m_current would point
    // to.
    m_producedSpecial = *m_pending.begin();
    m_pending.erase(m_pending.begin());
    m_current = m_producedSpecial.c_str();
    m_special = true;
    return false;
}

void ListfileNameIterator::Rewind()
{
    m_cursor = 0;
    m_current = nullptr;
}

void ListfileNameIterator::Destroy()
{
    m_pending.clear();
    m_pool = nullptr;
    m_current = nullptr;
}
} // namespace System_Vorna
