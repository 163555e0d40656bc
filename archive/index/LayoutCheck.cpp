// SFileCheckArchiveLayout.
#include "archive/index/LayoutCheck.h"

#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveHooks.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/TableLoad.h"

using namespace System_Vorna;

namespace
{
// Entries with this flag are left out of the position walk and do not move previousEnd.
constexpr u32 kNotStoredInPlace = 0x02000000u;
} // namespace

bool SFileCheckArchiveLayout(ArchiveHandle handle)
{
    ArchiveLock lock(handle);
    if (!lock || !InitializeTables(lock.Get()))
    {
        return false;
    }
    Archive* archive = lock.Get();
    const u32 count = ArchiveBlockCount(archive);
    if (count == 0 || (archive->hashes.empty() && archive->het == nullptr))
    {
        return false;
    }
    // With a HET the classic hash entries may have been freed, so their block indexes are checked
    // only without one.
    if (archive->het == nullptr)
    {
        for (const HashEntry& entry : archive->hashes)
        {
            if (entry.blockIndex != kHashEntryEmpty && entry.blockIndex >= count)
            {
                return false;
            }
        }
    }
    // Positions are header-relative: the first file starts at or after 0 and every
    // file ends at or before the archive's end.
    const u64 end = archive->archiveEnd - archive->headerPosition;
    u64 previousEnd = 0;
    for (u32 i = 0; i < count; ++i)
    {
        const BlockEntry entry = GetArchiveFileEntry(archive, i);
        if (entry.flags & kNotStoredInPlace)
        {
            continue;
        }
        // The size is compared with end first so that the subtraction cannot wrap. With end 1000
        // and previousEnd 400, a file of 200 bytes passes at positions 400 to 800 and fails at
        // 801.
        if (entry.filePosition < previousEnd || entry.storedSize > end || entry.filePosition > end - entry.storedSize)
        {
            return false;
        }
        previousEnd = entry.filePosition + entry.storedSize;
    }
    const Hooks::NameListCheck nameList = Hooks::GetNameListCheck();
    // Without a registered hook the name list counts as passed.
    return nameList == nullptr || nameList(archive);
}
