// Whole-buffer files.
#include "archive/writing/StoreWholeFile.h"

#include "archive/index/TableWrite.h"
#include "archive/writing/ArchiveModification.h"
#include "archive/writing/FreeSpace.h"

#include <new>

namespace System_Vorna
{
// Writes a buffer into the archive under its normalised name, after removing an entry of that
// name. A failed insert cancels the reservation; a failed write releases the space it was given
// and undoes the insert. The entry gets its position and its exists flag only once the bytes and
// any chunk digests are written.
bool StoreWholeFile(Archive* archive, const char* name, const u8* data, u32 size)
{
    char stored[kMaxStoredNameLength + 1];
    if (!NormaliseStoredName(name, stored))
    {
        return false;
    }
    (void)RemoveFileEntry(archive, stored, -1);
    const u32 nameCount = static_cast<u32>(archive->names.list.size());
    if (!ReserveArchiveSpace(archive, size, nameCount))
    {
        return false;
    }
    BlockEntry entry;
    entry.filePosition = ~0ull;
    entry.fileSize = size;
    // Read before the insert, so the new entry, its undo and the name list all refer to the same
    // slot.
    const u32 blockIndex = static_cast<u32>(archive->blocks.size());
    if (!InsertHashEntry(archive, stored, entry, blockIndex))
    {
        CancelReservation(archive, size);
        return false;
    }
    const u64 position = AllocArchiveSpace(archive, size, true, false);
    const i32 chunk = ArchiveRawChunkSize(archive);
    // With chunk digests the MD5s of the stored bytes follow them.
    if (position == kNoSpace || !StreamWriteAt(archive->Stream(), data, position, size) ||
        (chunk > 0 && size > 0 && !WriteChunkMd5s(data, archive->Stream(), position, size, static_cast<u32>(chunk))))
    {
        if (position != kNoSpace)
        {
            ReleaseUnusedSpace(archive, position, size, 0, false);
        }
        UndoInsertHashEntry(archive, stored, blockIndex);
        return false;
    }
    BlockEntry& placed = archive->blocks[blockIndex];
    placed.filePosition = position;
    placed.storedSize = size;
    placed.flags = kFileExists;
    const char* interned = archive->names.pool.Intern(stored);
    // Lack of memory for the name does not fail the call: bytes and entry are already in place,
    // and only the name list goes without it.
    if (interned != nullptr)
    {
        try
        {
            archive->names.list.push_back({interned, static_cast<i32>(blockIndex)});
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    return true;
}
} // namespace System_Vorna
