// The start of a modification and the edits of the hash table.
#include "archive/writing/ArchiveModification.h"

#include "archive/files/NameList.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/TableLoad.h"
#include "archive/tables/NameHash.h"
#include "archive/writing/FreeSpace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace System_Vorna
{
namespace
{
// Constant initialisation makes the hooks usable before other static objects are constructed. The
// release stores pair with the acquire loads, so a thread that sees a hook also sees what was set
// up before it.
constinit std::atomic<BackupWriter> g_backup{nullptr};
constinit std::atomic<ChangesWriter> g_changes{nullptr};

constexpr const char* kRemovedAtStart[3] = {"(attributes)", "(signature)", "(listfile)"};
// Small tables jump straight to this size: 4096 slots would double to 8192 but grow to 65536.
constexpr u32 kGrowthMinimum = 65536;
constexpr u32 kGrowthWarning = 1u << 20;

// Case-blind, with '/' and '\' alike.
bool SameStoredName(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        const char x = *a == '/' ? '\\' : *a;
        const char y = *b == '/' ? '\\' : *b;
        if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y)))
        {
            return false;
        }
        // The two characters are known to match here, so testing one finds the end of both names.
        if (x == '\0')
        {
            return true;
        }
    }
}

// Callers that clear a slot then set its block index to empty or deleted, depending on the slot
// after it.
HashEntry EmptyEntry()
{
    return HashEntry{~0u, ~0u, 0xFFFF, 0xFF, 0xFF, kHashEntryEmpty};
}

// What a failed start puts back.
struct Snapshot
{
    std::vector<BlockEntry> blocks;
    std::vector<HashEntry> hashes;
    std::vector<NamePair> names;
    u64 nextFree;
    u64 reserved;
};

// Probes linearly from the name's start slot and takes the first deleted or empty one; -1 means
// the table is full or has no slots. The mask needs a power-of-two count: with 8 slots and start
// 14 the probe visits 6, 7, 0 and so on.
long FindSlot(const Archive* archive, u32 hashIndexStart)
{
    const std::size_t count = archive->hashes.size();
    for (std::size_t probe = 0; probe < count; ++probe)
    {
        const std::size_t i = (hashIndexStart + probe) & (count - 1);
        const u32 block = archive->hashes[i].blockIndex;
        if (block == kHashEntryDeleted || block == kHashEntryEmpty)
        {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Appends the block entry and points a hash slot at it. The slot is found first and written last,
// so a failure leaves both tables as they were.
bool PlaceEntry(Archive* archive, const char* name, const BlockEntry& entry, u32 blockIndex)
{
    if (archive->hashes.empty())
    {
        return false;
    }
    const long slot = FindSlot(archive, HashString(name, HASH_TYPE_INDEX));
    if (slot < 0)
    {
        return false;
    }
    try
    {
        // The new entry lands at the end of the block table, so any other index would make the
        // hash slot point at the wrong block.
        if (blockIndex != archive->blocks.size())
        {
            return false;
        }
        archive->blocks.push_back(entry);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    archive->hashes[slot] = HashEntry{HashString(name, HASH_TYPE_A),
                                      HashString(name, HASH_TYPE_B),
                                      archive->locale.load(std::memory_order_relaxed),
                                      archive->platform.load(std::memory_order_relaxed),
                                      0,
                                      blockIndex};
    return true;
}
} // namespace

// To be called before the first modification: without the closing writer no modification starts,
// and without the backup writer none starts on a stream that has a name.
void SetModificationHooks(BackupWriter backup, ChangesWriter closeCallback)
{
    g_backup.store(backup, std::memory_order_release);
    g_changes.store(closeCallback, std::memory_order_release);
}

ChangesWriter GetChangesWriter()
{
    return g_changes.load(std::memory_order_acquire);
}

bool NormaliseStoredName(const char* name, char (&out)[kMaxStoredNameLength + 1])
{
    const std::size_t length = std::strlen(name);
    if (length > kMaxStoredNameLength)
    {
        return false;
    }
    // The loop includes index length, so the terminator is copied too; hence the one extra byte in
    // the array.
    for (std::size_t i = 0; i <= length; ++i)
    {
        out[i] = name[i] == '/' ? '\\' : name[i];
    }
    return true;
}

// Starts a session once per archive: snapshot, free-space tracking, removal of the special files,
// backup, then the zeroed start of the stream. A failure after the snapshot restores the tables,
// the names and the free-space figures.
bool BeginArchiveModification(Archive* archive)
{
    if ((archive->flags & ARCHIVE_OPEN_WRITABLE) == 0)
    {
        return false;
    }
    // A set closeCallback marks a session that has already begun, so callers may call this before
    // every edit.
    if (archive->Stream() == nullptr || archive->closeCallback != nullptr)
    {
        return true;
    }
    const ChangesWriter changes = GetChangesWriter();
    const BackupWriter backup = g_backup.load(std::memory_order_acquire);
    // Checked before anything is changed, so this refusal needs no undo.
    if (changes == nullptr)
    {
        return false;
    }
    (void)InitializeTables(archive);
    Snapshot saved;
    try
    {
        saved = Snapshot{archive->blocks, archive->hashes, archive->names.list, archive->nextFreePosition,
                         archive->reservedBytes};
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Noted before the tracker is started, because the undo differs for one that was already
    // running.
    const bool trackerWasRunning = IsFreeSpaceInitialized(archive);
    // Has to come before the removals: RemoveFileEntry gives a file's space back only while the
    // tracker is running.
    InitFreeSpace(archive, archive->header.HeaderSize());
    (void)AcquireArchiveNames(archive);
    for (const char* special : kRemovedAtStart)
    {
        (void)RemoveFileEntry(archive, special, -1);
    }
    // The backup covers everything from the session's first free position on: the
    // tables, and whatever special file stood at the end.
    archive->backupFloor = archive->nextFreePosition;
    bool ok = true;
    // A stream with a name must get a backup, and a missing hook counts as failure; one without a
    // name goes on without it.
    if (archive->Stream()->name != nullptr && archive->Stream()->name[0] != '\0')
    {
        ok = backup != nullptr && backup(archive);
        archive->backupLive = ok;
    }
    static const u8 kZeroMagic[4] = {};
    // Comes after the backup and is skipped when that failed, so the first bytes are never cleared
    // without the backup a named stream needs.
    ok = ok && StreamWriteAt(archive->Stream(), kZeroMagic, 0, sizeof(kZeroMagic));
    if (!ok)
    {
        archive->blocks = std::move(saved.blocks);
        archive->hashes = std::move(saved.hashes);
        archive->names.list = std::move(saved.names);
        // Balances the acquire above. On success the names stay acquired for the session.
        ReleaseArchiveNames(archive);
        if (!trackerWasRunning)
        {
            archive->nextFreePosition = ~0ull;
        }
        else
        {
            archive->nextFreePosition = saved.nextFree;
            archive->reservedBytes = saved.reserved;
        }
        // The removals may have released space that the restored block entries use again, so the
        // map is built anew from them.
        RebuildFreeBlockMap(archive);
        return false;
    }
    // Set last, since this is what marks the session as begun.
    archive->closeCallback = changes;
    return true;
}

// A negative index means the slot is looked up by name. The name matters even with an index given,
// because its pairs are taken out of the name list.
bool RemoveFileEntry(Archive* archive, const char* name, long hashIndex)
{
    if (hashIndex < 0)
    {
        hashIndex = FindHashEntry(archive, name, true);
        if (hashIndex < 0)
        {
            return false;
        }
    }
    const std::size_t count = archive->hashes.size();
    if (static_cast<std::size_t>(hashIndex) >= count)
    {
        return false;
    }
    // Names are kept with '\' separators; the caller may have used '/'.
    char normal[kMaxStoredNameLength + 1];
    if (!NormaliseStoredName(name, normal))
    {
        return false;
    }
    std::vector<NamePair>& list = archive->names.list;
    for (std::size_t i = 0; i < list.size();)
    {
        if (list[i].name != nullptr && SameStoredName(list[i].name, normal))
        {
            // The last pair fills the gap and is checked next, so the index stays. Duplicates all
            // go, and the list's order is not kept.
            list[i] = list.back();
            list.pop_back();
            continue;
        }
        ++i;
    }
    HashEntry& slot = archive->hashes[hashIndex];
    const u32 blockIndex = slot.blockIndex;
    // A slot may become empty only if the one after it is empty. With colliding files in slots 5,
    // 6 and 7, clearing 6 to empty would end a lookup there and hide the file in 7, so 6 is marked
    // deleted. The mask wraps the last slot round to the first.
    const bool nextEmpty = archive->hashes[(hashIndex + 1) & (count - 1)].blockIndex == kHashEntryEmpty;
    slot = EmptyEntry();
    slot.blockIndex = nextEmpty ? kHashEntryEmpty : kHashEntryDeleted;
    if (blockIndex >= archive->blocks.size())
    {
        return true;
    }
    BlockEntry& entry = archive->blocks[blockIndex];
    // The block entry stays in place without its exists flag, because removing it would shift the
    // indexes that other hash slots hold.
    entry.flags &= ~kFileExists;
    if (entry.filePosition != ~0ull && IsFreeSpaceInitialized(archive))
    {
        ReleaseUnusedSpace(archive, entry.filePosition, entry.storedSize, 0, false);
        // The next free position now stands at the file's start, so new data may be stored there;
        // the entry must no longer claim those bytes.
        if (archive->nextFreePosition == entry.filePosition)
        {
            entry.storedSize = 0;
            entry.fileSize = 0;
        }
    }
    return true;
}

// Tries the table as it is, then grows it and tries exactly once more. The block index must be the
// current length of the block table.
bool InsertHashEntry(Archive* archive, const char* name, const BlockEntry& entry, u32 blockIndex)
{
    if (PlaceEntry(archive, name, entry, blockIndex))
    {
        return true;
    }
    const u64 current = archive->hashes.size();
    // At least doubled, which keeps a power-of-two count: 65536 becomes 131072.
    const u64 grown = std::max<u64>(2 * current, kGrowthMinimum);
    if (grown >= kGrowthWarning)
    {
        std::fputs("SFileCreateFile: warning - hash table about to exceed 2^24 items!\n", stderr);
    }
    if (grown > kMaxTableEntries || !RebuildHashTable(archive, static_cast<u32>(grown)) ||
        !PlaceEntry(archive, name, entry, blockIndex))
    {
        std::fputs("SFileCreateFile: unable to insert an entry into the hash table!\n", stderr);
        return false;
    }
    return true;
}

// Takes back a successful InsertHashEntry. A table that grew for the insert keeps its new size.
void UndoInsertHashEntry(Archive* archive, const char* name, u32 blockIndex)
{
    // PlaceEntry stored the archive's current locale and platform, so both must be unchanged for
    // the entry to be found.
    const long found = FindHashEntryIn(archive->hashes.data(), archive->hashes.size(), name,
                                       archive->locale.load(std::memory_order_relaxed),
                                       archive->platform.load(std::memory_order_relaxed), false);
    // The block index is compared too, so another entry under the same name is left alone.
    if (found >= 0 && archive->hashes[found].blockIndex == blockIndex)
    {
        const std::size_t count = archive->hashes.size();
        const bool nextEmpty = archive->hashes[(found + 1) & (count - 1)].blockIndex == kHashEntryEmpty;
        archive->hashes[found] = EmptyEntry();
        archive->hashes[found].blockIndex = nextEmpty ? kHashEntryEmpty : kHashEntryDeleted;
    }
    // Only the last block can go without shifting the indexes of others.
    if (blockIndex + 1 == archive->blocks.size())
    {
        archive->blocks.pop_back();
    }
}

// A hash slot does not hold its start position, so each one in use needs its name to be placed in
// the new table. One entry without a known name fails the rebuild and leaves the old table in use.
bool RebuildHashTable(Archive* archive, u32 newCount)
{
    if (newCount == 0 || (newCount & (newCount - 1)) != 0)
    {
        return false;
    }
    const bool complete = AcquireArchiveNames(archive);
    bool ok = complete;
    try
    {
        struct Named
        {
            u64 pair;
            const char* name;
        };
        std::vector<Named> names;
        if (ok)
        {
            names.reserve(archive->names.list.size());
            for (const NamePair& pair : archive->names.list)
            {
                if (pair.name != nullptr)
                {
                    names.push_back({HashStringPair(pair.name), pair.name});
                }
            }
            // Orders by the upper half, then the lower; the binary search below must use the same
            // order.
            std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) {
                return (a.pair >> 32) != (b.pair >> 32) ? (a.pair >> 32) < (b.pair >> 32) : a.pair < b.pair;
            });
        }
        std::vector<HashEntry> table(ok ? newCount : 0, EmptyEntry());
        for (std::size_t i = 0; ok && i < archive->hashes.size(); ++i)
        {
            const HashEntry& old = archive->hashes[i];
            // The two highest values are not block indexes; such slots are left behind, so deleted
            // marks do not carry over.
            if (old.blockIndex > 0xFFFFFFFDu)
            {
                continue;
            }
            const u64 pair = (static_cast<u64>(old.hashB) << 32) | old.hashA;
            auto it = std::lower_bound(names.begin(), names.end(), pair, [](const Named& a, u64 value) {
                return (a.pair >> 32) != (value >> 32) ? (a.pair >> 32) < (value >> 32) : a.pair < value;
            });
            // lower_bound gives the nearest pair that is not smaller, so equality has to be tested
            // separately.
            if (it == names.end() || it->pair != pair)
            {
                ok = false;
                break;
            }
            const u32 start = HashString(it->name, HASH_TYPE_INDEX);
            bool placed = false;
            for (u32 probe = 0; probe < newCount; ++probe)
            {
                HashEntry& slot = table[(start + probe) & (newCount - 1)];
                if (slot.blockIndex == kHashEntryEmpty)
                {
                    slot = old;
                    placed = true;
                    break;
                }
            }
            // Stays false when the new table has fewer slots than there are entries to place.
            ok = placed;
        }
        if (ok)
        {
            // Swapped in only after every entry has found a place, and together with the header's
            // count so the two agree.
            archive->hashes = std::move(table);
            archive->header.SetU32(Header::OFFSET_HASH_COUNT, newCount);
        }
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    ReleaseArchiveNames(archive);
    return ok;
}
} // namespace System_Vorna
