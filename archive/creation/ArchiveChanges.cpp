// WriteArchiveChanges and the close callback.
#include "archive/creation/ArchiveChanges.h"

#include "archive/creation/SpecialFileWriters.h"
#include "archive/creation/WriteCacheBackup.h"
#include "archive/files/NameList.h"
#include "archive/index/HetBuild.h"
#include "archive/index/TableWrite.h"
#include "archive/open/HeaderSearch.h"
#include "archive/writing/ArchiveModification.h"
#include "archive/writing/FreeSpace.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace System_Vorna
{
namespace
{
namespace H = Header;

// Brings a changed archive's in-memory tables into stored form. WriteArchiveChanges merges free
// space unless a backup is live, compacts the entries, writes the tables and header, and releases
// the name list whether or not the writing worked. Compaction comes first because the later steps
// store block indices, which must be final by then. CloseModifiedArchive wraps this and removes
// the backup after success.
constexpr u32 kUnmoved = ~0u;

// Keeps entries that exist or describe free space, in order; rewrites the hash table,
// the name list and the free-block map to the new indices.
bool CompactEntries(Archive* archive)
{
    try
    {
        std::vector<BlockEntry>& blocks = archive->blocks;
        const std::size_t oldCount = blocks.size();
        // Maps each old block index to its new one. If entry 1 of three is dropped, moved holds 0,
        // kUnmoved, 1: a hash entry for block 2 then points to 1, and one for block 1 becomes a
        // deleted entry.
        std::vector<u32> moved(oldCount, kUnmoved);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < oldCount; ++i)
        {
            if ((blocks[i].flags & kFileExists) != 0 || blocks[i].storedSize != 0)
            {
                // kept never runs ahead of i, so moving entries down in place overwrites nothing
                // still to be read.
                blocks[kept] = blocks[i];
                moved[i] = static_cast<u32>(kept);
                ++kept;
            }
        }
        blocks.resize(kept);
        for (HashEntry& entry : archive->hashes)
        {
            // Values outside the old block table are not indices into it and stay as they are.
            if (entry.blockIndex < oldCount)
            {
                entry.blockIndex = moved[entry.blockIndex] != kUnmoved ? moved[entry.blockIndex] : kHashEntryDeleted;
            }
        }
        std::vector<NamePair>& names = archive->names.list;
        std::size_t out = 0;
        for (const NamePair& pair : names)
        {
            // Names without a valid block index are kept unchanged, while names of dropped blocks
            // go away with them.
            if (pair.blockIndex < 0 || static_cast<std::size_t>(pair.blockIndex) >= oldCount)
            {
                names[out++] = pair;
            }
            else if (moved[pair.blockIndex] != kUnmoved)
            {
                names[out++] = {pair.name, static_cast<i32>(moved[pair.blockIndex])};
            }
        }
        names.resize(out);
        if (archive->backupLive)
        {
            // Only the blocks known when the modification began stay reusable.
            std::multimap<u64, u32> remapped;
            for (const auto& [size, index] : archive->freeBlocks)
            {
                if (index < oldCount && moved[index] != kUnmoved)
                {
                    remapped.emplace(size, moved[index]);
                }
            }
            archive->freeBlocks.swap(remapped);
        }
        else
        {
            RebuildFreeBlockMap(archive);
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void ClearExtendedTableFields(Archive* archive)
{
    for (H::Offset field : {H::OFFSET_HET_POS, H::OFFSET_BET_POS, H::OFFSET_HET_STORED, H::OFFSET_BET_STORED})
    {
        archive->header.SetU64(field, 0);
    }
    for (H::Offset field : {H::OFFSET_HET_MD5, H::OFFSET_BET_MD5})
    {
        std::fill(archive->header.bytes + field, archive->header.bytes + field + 16, u8{0});
    }
}

void ReleaseNames(Archive* archive)
{
    NameListState& names = archive->names;
    // Creation starts the count at 1, so 0 or 1 means no further holder. It is read before the
    // release call, which may change it.
    const bool balanced = names.acquireCount < 2;
    ReleaseArchiveNames(archive);
    if (balanced)
    {
        // Swapping with an empty vector gives the memory back, which clear would not do.
        std::vector<NamePair>().swap(names.list);
        names.acquireCount = 0;
        names.namesComplete = 0;
    }
    else
    {
        std::fputs("*** WriteArchiveChanges: listfile was Acquired more than Released\n", stderr);
    }
}

bool WriteTablesAndHeader(Archive* archive)
{
    std::string listfile;
    // Both files are written before the hash table is sized, so that the block count used below
    // includes their entries.
    if (!BuildListfileText(archive, &listfile) || !WriteListfile(archive, listfile) || !WriteAttributeFile(archive))
    {
        return false;
    }
    if (!RebuildHashTable(archive, HashTableSizeFor(archive->blocks.size())))
    {
        std::fputs("*** WriteArchiveChanges: rebuilding hash table failed\n", stderr);
        return false;
    }
    // Done before the version check, so that an archive for which no HET and BET tables are
    // written does not keep the positions of earlier ones.
    ClearExtendedTableFields(archive);
    if (archive->header.Version() > 1 && !listfile.empty())
    {
        if (!BuildBetForArchive(archive, false) ||
            !BuildHetFromListfile(archive, listfile.c_str(), static_cast<u32>(listfile.size()), false) ||
            !WriteHetTable(archive) || !WriteBetTable(archive))
        {
            return false;
        }
    }
    bool high = false;
    // WriteBlockTable sets high when the high-block table is needed. Otherwise its header fields
    // are zeroed below, so they cannot point to an older table.
    if (!WriteHashTable(archive) || !WriteBlockTable(archive, &high, true) ||
        (high && !WriteHiBlockTable(archive, true)))
    {
        return false;
    }
    if (!high)
    {
        archive->header.SetU64(H::OFFSET_HIBLOCK_POS, 0);
        archive->header.SetU64(H::OFFSET_HIBLOCK_STORED, 0);
    }
    archive->archiveEnd = archive->headerPosition + archive->header.ArchiveSize();
    // The header follows the tables, since it has to carry their final positions and sizes.
    if (!StoreArchiveHeader(archive))
    {
        std::fputs("*** WriteArchiveChanges: writing archive header failed\n", stderr);
        return false;
    }
    if (archive->creation.truncateOnWrite)
    {
        const u64 size = std::max(archive->header.ArchiveSize(), archive->creation.minimumArchiveSize);
        if (!StreamSetSize(archive->Stream(), size))
        {
            return false;
        }
    }
    if (!StreamFlush(archive->Stream()))
    {
        std::fputs("*** WriteArchiveChanges: flushing archive failed\n", stderr);
        return false;
    }
    return true;
}
} // namespace

// Takes 4/3 of the file count and rounds up to a power of two, at least 4: 100 files ask for 133
// and get 256. Counts from 0x8000 to 0xFFFF are held at 0x10000, where 50000 would otherwise ask
// for 66666 and get 131072. The table is then fuller than usual but still has a free slot.
u32 HashTableSizeFor(u64 files)
{
    if (files >= 0x8000 && files <= 0xFFFF)
    {
        return 0x10000;
    }
    const u64 wanted = files * 4 / 3;
    u64 size = 4;
    while (size < wanted)
    {
        size <<= 1;
    }
    return static_cast<u32>(size);
}

bool WriteArchiveChanges(Archive* archive)
{
    if (archive->Stream() == nullptr)
    {
        return false;
    }
    archive->locale.store(0, std::memory_order_relaxed);
    archive->platform.store(0, std::memory_order_relaxed);
    archive->checksumFlags = 1;
    if (!archive->backupLive)
    {
        MergeFreeBlocks(archive);
    }
    const bool ok = CompactEntries(archive) && WriteTablesAndHeader(archive);
    ReleaseNames(archive);
    return ok;
}

bool CloseModifiedArchive(Archive* archive)
{
    const bool written = WriteArchiveChanges(archive);
    IOStream* stream = archive->Stream();
    // Without a stream name there is no path from which to find the backup, so backupLive keeps
    // its value.
    if (written && stream != nullptr && stream->name != nullptr)
    {
        DeleteWriteCacheBackup(stream->name);
        archive->backupLive = false;
    }
    return written;
}
} // namespace System_Vorna
