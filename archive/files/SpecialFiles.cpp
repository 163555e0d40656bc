// Reading "(attributes)" and "(patch_metadata)", and the per-file columns.
#include "archive/files/SpecialFiles.h"

#include "archive/files/AttributesFormat.h"
#include "archive/files/SpecialFileRead.h"
#include "archive/format/ByteOrder.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "archive/index/TableLoad.h"

#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{

// Ignores an index past the column's end, so a column that is not kept needs no check by the
// caller.
template <typename Column, typename Value> void SetColumn(Column& column, u32 index, const Value& value)
{
    if (index < column.size())
    {
        column[index] = value;
    }
}

} // namespace

bool ReadAttributesFile(Archive* archive, bool streamed)
{
    const u64 d = ArchiveBlockCount(archive);
    std::vector<u8> bytes;
    bool missing = false;
    // The limit grows with the entry count, so the accepted size is tied to the table. An absent
    // file counts as success, while one that exists but cannot be read does not.
    if (!ReadArchiveFileWhole(archive, "(attributes)", 512 * d + 8, streamed, &bytes, &missing))
    {
        return missing;
    }
    if (bytes.size() < 8)
    {
        return false;
    }
    const u64 n = bytes.size();
    const u32 flags = ReadU32(bytes.data() + 4);
    u64 expected = 0;
    expected += (flags & kAttributeCrc) ? 4 * d : 0;
    expected += (flags & kAttributeTime) ? 8 * d : 0;
    expected += (flags & kAttributeMd5) ? 16 * d : 0;
    // Rounds d - 1 bits up to whole bytes: 9 entries take 1 byte, 10 take 2.
    const u64 patchBytes = (d + 6) / 8;
    bool packedPatchBits = false;
    if (flags & kAttributePatch)
    {
        // The total size alone tells the two forms apart. With 10 entries, CRCs and patch bits, 40
        // + 2 + 8 = 50 bytes means packed; otherwise 4 bytes an entry are expected.
        packedPatchBits = n == expected + patchBytes + 8;
        expected += packedPatchBits ? patchBytes : 4 * d;
    }
    archive->attributeFlags |= flags & kAttributeKnown;
    // The earlier check for 8 bytes keeps n - 8 from wrapping. Known flags alone demand the exact
    // size; an unknown flag may bring data of unknown length, so extra bytes are then allowed.
    if (n - 8 < expected || (n != expected + 8 && (flags & ~kAttributeKnown) == 0))
    {
        return false;
    }
    // One cursor runs through the arrays, each loop leaving it at the start of the next, so the
    // order of these blocks must follow the stored order.
    const u8* at = bytes.data() + 8;
    const u32 count = static_cast<u32>(d);
    if (flags & kAttributeCrc)
    {
        for (u32 i = 0; i < count; ++i, at += 4)
        {
            SetEntryCrc(archive, i, ReadU32(at));
        }
    }
    if (flags & kAttributeTime)
    {
        for (u32 i = 0; i < count; ++i, at += 8)
        {
            SetEntryFileTime(archive, i, ReadU64(at));
        }
    }
    if (flags & kAttributeMd5)
    {
        for (u32 i = 0; i < count; ++i, at += 16)
        {
            SetEntryMd5(archive, i, at);
        }
    }
    if ((flags & kAttributePatch) && count > 0)
    {
        for (u32 i = 0; i + 1 < count; ++i)
        {
            if ((at[i / 8] >> (7 - i % 8)) & 1)
            {
                SetEntryPatchFlag(archive, i, true);
            }
        }
    }
    // Reached only after the sizes have passed, so a refused or absent file leaves the signature
    // flags as they were.
    for (u32 i = 0; i < count; ++i)
    {
        SetEntrySignatureFlag(archive, i, false);
    }
    return true;
}

void SetEntryFileTime(Archive* archive, u32 blockIndex, u64 value)
{
    // The classic block table takes precedence: the BET column is written only for an index beyond
    // it. The other setters choose the same way.
    if (blockIndex < archive->blocks.size())
    {
        archive->blocks[blockIndex].fileTime = value;
    }
    else if (archive->bet != nullptr)
    {
        SetColumn(archive->bet->fileTime, blockIndex, value);
    }
}

void SetEntryMd5(Archive* archive, u32 blockIndex, const u8 value[16])
{
    if (blockIndex < archive->blocks.size())
    {
        std::memcpy(archive->blocks[blockIndex].md5, value, 16);
    }
    else if (archive->bet != nullptr && blockIndex < archive->bet->md5.size())
    {
        // The MD5 column needs its own bounds check, as the 16 bytes are copied rather than
        // assigned through SetColumn.
        std::memcpy(archive->bet->md5[blockIndex].data(), value, 16);
    }
}

void SetEntryCrc(Archive* archive, u32 blockIndex, u32 value)
{
    if (blockIndex < archive->blocks.size())
    {
        archive->blocks[blockIndex].crc32 = value;
    }
    else if (archive->bet != nullptr)
    {
        SetColumn(archive->bet->crc32, blockIndex, value);
    }
}

namespace
{
// Bits are kept least significant first, unlike the stored patch bits: index 10 is mask 4 in byte
// 1. An index outside the vector is ignored.
void SetBit(std::vector<u8>& bits, u32 index, bool value)
{
    if (index / 8 < bits.size())
    {
        const u8 mask = static_cast<u8>(1u << (index % 8));
        bits[index / 8] = value ? static_cast<u8>(bits[index / 8] | mask) : static_cast<u8>(bits[index / 8] & ~mask);
    }
}
} // namespace

void SetEntryPatchFlag(Archive* archive, u32 blockIndex, bool value)
{
    if (blockIndex < archive->blocks.size())
    {
        archive->blocks[blockIndex].patch = value ? 1 : 0;
    }
    else if (archive->bet != nullptr)
    {
        SetBit(archive->bet->patchBits, blockIndex, value);
    }
}

void SetEntrySignatureFlag(Archive* archive, u32 blockIndex, bool value)
{
    if (blockIndex < archive->blocks.size())
    {
        archive->blocks[blockIndex].signatureRegistered = value ? 1 : 0;
    }
    else if (archive->bet != nullptr)
    {
        SetBit(archive->bet->signatureBits, blockIndex, value);
    }
}

// SetEntrySignatureFlag drops a write it has no place for without a sign, so this is how a caller
// learns beforehand whether the flag will hold.
bool KeepsSignatureFlag(const Archive* archive, u32 blockIndex)
{
    if (blockIndex < archive->blocks.size())
    {
        return true;
    }
    return archive->bet != nullptr && blockIndex / 8 < archive->bet->signatureBits.size();
}

bool GetEntrySignatureFlag(Archive* archive, u32 blockIndex)
{
    if (blockIndex < archive->blocks.size())
    {
        return archive->blocks[blockIndex].signatureRegistered != 0;
    }
    const std::vector<u8>* bits = archive->bet != nullptr ? &archive->bet->signatureBits : nullptr;
    // Uses the bit order of SetBit; an entry with no flag kept reads as false.
    return bits != nullptr && blockIndex / 8 < bits->size() && ((*bits)[blockIndex / 8] >> (blockIndex % 8)) & 1;
}

bool LoadPatchMetadata(Archive* archive)
{
    // Held through the whole load, so callers arriving together wait and then find the loaded flag
    // set. A failure leaves that flag false, and a later call tries again.
    Halvorne::Lock::ScopedLock lock(&archive->patchMetadataMutex);
    if (archive->patchMetadataLoaded)
    {
        return true;
    }
    (void)InitializeTables(archive);
    std::vector<u8> bytes;
    if (!ReadArchiveFileWhole(archive, "(patch_metadata)", kSpecialFileLimit, false, &bytes))
    {
        archive->patchMetadata.clear();
        return false;
    }
    try
    {
        // Added before the text is published, so the archive does not hold it without its NUL. If
        // memory runs out here, the archive's fields stay unchanged.
        bytes.push_back(0);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    archive->patchMetadata = std::move(bytes);
    archive->patchMetadataLoaded = true;
    return true;
}
} // namespace System_Vorna

using namespace System_Vorna;

bool SFileGetPatchMetadata(ArchiveHandle archive, std::vector<u8>* buffer)
{
    Archive* record = GetArchivePtr(archive, true);
    if (record == nullptr)
    {
        return false;
    }
    bool ok = LoadPatchMetadata(record);
    if (ok)
    {
        // LoadPatchMetadata has released the mutex by now, so the copy takes it again. A failed
        // copy only clears ok, so the archive reference is still released below.
        Halvorne::Lock::ScopedLock lock(&record->patchMetadataMutex);
        try
        {
            *buffer = record->patchMetadata;
        }
        catch (const std::bad_alloc&)
        {
            ok = false;
        }
    }
    (void)ReleaseArchivePtr(record);
    return ok;
}

bool SFileArchiveHasPatchBits(ArchiveHandle archive)
{
    ArchiveLock lock(archive);
    // An archive that cannot be locked gives false, and its flags are not touched.
    return lock && (lock->attributeFlags & kAttributePatch) != 0;
}
