/*
 * Registers digests for files by name and finds blocks by MD5. A signature has two parts in the
 * owning archive: the digest stored under the file's name and a flag on the block entry. Setting
 * one stores both under the archive's mutex, while the query and the clearing work on the flag
 * alone. The MD5 search is separate and uses an index built on demand.
 */
#include "archive/files/FileSignatures.h"

#include "archive/files/FileLookup.h"
#include "archive/files/SpecialFiles.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/TableLoad.h"

#include <cstring>

using namespace System_Vorna;

bool SetFileSignature(const char* name, const u8 digest[16])
{
    Archive* owner = nullptr;
    i32 block = -1;
    const int result = GetFileBlockEntry(0, name, nullptr, 0, nullptr, &owner, &block, nullptr, kAnyStoredSize);
    bool kept = false;
    bool stored = false;
    if (result == LOOKUP_IN_ARCHIVE && owner != nullptr)
    {
        Halvorne::Lock::ScopedLock lock(&owner->mutex);
        // Without a flag to set, no read would ever check the digest: it is refused
        // rather than stored for nothing.
        kept = KeepsSignatureFlag(owner, static_cast<u32>(block));
        if (kept)
        {
            char key[260];
            // strncpy adds no terminator when the name fills the space, so the last byte is set by
            // hand; a longer name is cut to 259 characters.
            std::strncpy(key, name, sizeof(key) - 1);
            key[sizeof(key) - 1] = '\0';
            stored = owner->digests.Insert(key, digest);
        }
        if (stored)
        {
            // The flag is raised only after the digest is stored, so a failed insert does not
            // leave a flag without a digest.
            SetEntrySignatureFlag(owner, static_cast<u32>(block), true);
        }
    }
    (void)ReleaseArchivePtr(owner);
    // Covers a failed lookup and a refused flag; a failed insert returns false without pushing an
    // error.
    if (!kept)
    {
        PushArchiveError(0, "%s - GetFileBlockEntry returns %d", "SetFileSignature", result);
    }
    return stored;
}

bool SFileIsFileSigned(const char* name)
{
    Archive* owner = nullptr;
    i32 block = -1;
    const int result = GetFileBlockEntry(0, name, nullptr, 0, nullptr, &owner, &block, nullptr, kAnyStoredSize);
    const bool registered =
        result == LOOKUP_IN_ARCHIVE && owner != nullptr && GetEntrySignatureFlag(owner, static_cast<u32>(block));
    (void)ReleaseArchivePtr(owner);
    return registered;
}

// Clears the flags on the entries and leaves the stored digests in place. Views are skipped, and
// so are handles that can no longer be locked.
void SFileClearFileSignatures()
{
    ArchiveHandle handles[kHandleSlots];
    const u32 count = ListArchiveHandles(handles, kHandleSlots);
    for (u32 i = 0; i < count; ++i)
    {
        ArchiveLock lock(handles[i]);
        if (!lock || lock->IsView())
        {
            continue;
        }
        (void)InitializeTables(lock.Get());
        // Counted after InitializeTables, since the block count comes from the tables.
        const u32 blocks = ArchiveBlockCount(lock.Get());
        for (u32 block = 0; block < blocks; ++block)
        {
            SetEntrySignatureFlag(lock.Get(), block, false);
        }
    }
}

// Finds the first block with this MD5 at or after *from, or the last match when they all lie
// before it. With matches 3, 8 and 12, a from of 5 gives 8 and 20 gives 12; null or 0xFFFFFFFF
// gives 3. No match gives -1.
i32 SFileFindBlockByMD5(ArchiveHandle archive, const u8 md5[16], const u32* from)
{
    ArchiveLock lock(archive);
    if (!lock || md5 == nullptr)
    {
        return -1;
    }
    BuildMd5Index(lock.Get());
    Md5Key key{};
    std::memcpy(key.bytes.data(), md5, 16);
    const auto range = lock->md5Index.equal_range(key);
    if (range.first == range.second)
    {
        return -1;
    }
    // The index keeps equal keys in insertion order, which is block index order.
    if (from == nullptr || *from == 0xFFFFFFFFu)
    {
        return static_cast<i32>(range.first->second);
    }
    i32 last = -1;
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second >= *from)
        {
            return static_cast<i32>(it->second);
        }
        last = static_cast<i32>(it->second);
    }
    return last;
}
