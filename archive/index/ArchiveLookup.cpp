/*
 * Answers lookups by name and by block index over two forms of an archive's tables: the classic
 * hash and block arrays, and the HET and BET pair. A name is turned into a block index, and that
 * index into an entry, with the classic arrays preferred when they are filled. The name searches
 * and the MD5 index ask for the tables to be loaded first; the functions that take a block index
 * use what is already there.
 */
#include "archive/index/ArchiveLookup.h"

#include "archive/index/TableLoad.h"

#include <cstring>
#include <new>

namespace System_Vorna
{
// The result of loading is ignored, so after a failure the search runs over whatever hash entries
// the archive holds.
long FindHashEntry(Archive* archive, const char* name, bool allowFallback)
{
    (void)InitializeTables(archive);
    return FindHashEntryIn(archive->hashes.data(), archive->hashes.size(), name, archive->locale, archive->platform,
                           allowFallback);
}

bool LookupHashEntry(Archive* archive, const char* name, long* index)
{
    *index = FindHashEntry(archive, name, true);
    return *index >= 0;
}

long FindBlockIndex(Archive* archive, const char* name)
{
    (void)InitializeTables(archive);
    // HET lookup needs both tables, because a match is confirmed in the BET, and it already yields
    // a block index. The classic path below needs a second step through the hash entry.
    if (archive->hashes.empty() && archive->het != nullptr && archive->bet != nullptr)
    {
        return HetLookupName(*archive->het, name, *archive->bet);
    }
    const long index = FindHashEntryIn(archive->hashes.data(), archive->hashes.size(), name, archive->locale,
                                       archive->platform, true);
    return index < 0 ? -1 : static_cast<long>(archive->hashes[index].blockIndex);
}

u32 ArchiveBlockCount(const Archive* archive)
{
    // Makes the same choice as GetArchiveFileEntry, so an index below this count refers to the
    // table that function reads.
    if (archive->blocks.empty() && archive->bet != nullptr)
    {
        return archive->bet->entryCount;
    }
    return static_cast<u32>(archive->blocks.size());
}

BlockEntry GetArchiveFileEntry(Archive* archive, u32 blockIndex)
{
    BlockEntry entry{};
    if (blockIndex < archive->blocks.size())
    {
        return archive->blocks[blockIndex];
    }
    const BetTable* bet = archive->bet.get();
    // An index outside both tables gives a zeroed entry, not an error, so callers that must tell
    // the difference check the count first.
    if (bet == nullptr || !GetBetEntry(*bet, blockIndex, &entry))
    {
        return BlockEntry{};
    }
    // GetBetEntry has accepted the index by now. Each optional column is read only if it has data;
    // otherwise its field stays as GetBetEntry left it.
    if (!bet->crc32.empty())
    {
        entry.crc32 = bet->crc32[blockIndex];
    }
    if (!bet->md5.empty())
    {
        std::memcpy(entry.md5, bet->md5[blockIndex].data(), 16);
    }
    if (!bet->fileTime.empty())
    {
        entry.fileTime = bet->fileTime[blockIndex];
    }
    if (!bet->patchBits.empty())
    {
        // One bit per entry, lowest bit first: entry 10 is bit 2 of byte 1.
        entry.patch = (bet->patchBits[blockIndex / 8] >> (blockIndex % 8)) & 1u;
    }
    return entry;
}

bool SetArchiveFileEntry(Archive* archive, u32 blockIndex, const BlockEntry& entry)
{
    // Only classic block entries can be replaced; an archive with just a BET gets false.
    if (blockIndex >= archive->blocks.size())
    {
        return false;
    }
    archive->blocks[blockIndex] = entry;
    return true;
}

u64 GetFileOffsetByName(Archive* archive, const char* name)
{
    const long index = FindBlockIndex(archive, name);
    // A hash entry may hold a block index past the table. Without this test the zeroed entry would
    // give offset 0, which looks like a real position.
    if (index < 0 || static_cast<u32>(index) >= ArchiveBlockCount(archive))
    {
        return kOffsetNotFound;
    }
    return GetArchiveFileEntry(archive, static_cast<u32>(index)).filePosition;
}

void BuildMd5Index(Archive* archive)
{
    (void)InitializeTables(archive);
    if (archive->md5IndexBuilt || !archive->md5Index.empty())
    {
        return;
    }
    try
    {
        const u32 count = ArchiveBlockCount(archive);
        for (u32 i = 0; i < count; ++i)
        {
            const BlockEntry entry = GetArchiveFileEntry(archive, i);
            Md5Key key{};
            std::memcpy(key.bytes.data(), entry.md5, 16);
            archive->md5Index.emplace(key, i);
        }
        // The flag is set only after a full pass, and it also spares an archive with no entries
        // from being scanned on each call.
        archive->md5IndexBuilt = true;
    }
    catch (const std::bad_alloc&)
    {
        // A partial index must go, since the test at the top would take any content as finished;
        // once cleared, the next call tries again.
        archive->md5Index.clear();
    }
}
} // namespace System_Vorna
