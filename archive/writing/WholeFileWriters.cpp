// The whole-file writers and the finishing of an entry.
#include "archive/writing/WritingHandlers.h"

#include "archive/index/TableWrite.h"
#include "archive/writing/FreeSpace.h"
#include "core/hash/HashMD5.h"

#include <memory>
#include <new>

namespace System_Vorna
{
namespace
{
// Writes files uncompressed into an archive and finishes their entries. The first write takes
// space through PlaceFile, later ones must continue where the last ended, and FinishEntry runs at
// the declared size or in Close. The owner stream's entry is the working copy; StoreEntry copies
// it into the archive's table under the mutex.
constexpr u64 kNotPlaced = ~0ull;

class ArchiveMutexHold
{
public:
    explicit ArchiveMutexHold(Archive* archive) : m_archive(archive)
    {
        (void)Halvorne::Lock::Mutex::Lock(&m_archive->mutex);
    }
    ~ArchiveMutexHold() { (void)Halvorne::Lock::Mutex::Unlock(&m_archive->mutex); }
    ArchiveMutexHold(const ArchiveMutexHold&) = delete;
    ArchiveMutexHold& operator=(const ArchiveMutexHold&) = delete;

private:
    Archive* m_archive;
};

// A stream without an archive or a table index keeps its entry to itself. The index is checked
// against the table under the mutex, so the size cannot change between check and copy.
void StoreEntry(IOStream* stream)
{
    Archive* archive = stream->archive;
    if (archive == nullptr || stream->entryIndex < 0)
    {
        return;
    }
    ArchiveMutexHold hold(archive);
    if (static_cast<std::size_t>(stream->entryIndex) < archive->blocks.size())
    {
        archive->blocks[stream->entryIndex] = stream->entry;
    }
}

// The chunk MD5s of stored bytes already written, placed right after them.
bool WriteStoredDigests(IOStream* inner, u64 position, u64 storedSize, u32 chunk)
{
    std::unique_ptr<u8[]> piece(new (std::nothrow) u8[chunk]);
    std::vector<u8> digests;
    try
    {
        // One 16-byte digest per started chunk: 10000 stored bytes in chunks of 4096 give 3
        // digests, 48 bytes, the last over 1808 bytes.
        digests.resize((storedSize + chunk - 1) / chunk * 16);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (piece == nullptr)
    {
        return false;
    }
    for (u64 at = 0, i = 0; at < storedSize; at += chunk, ++i)
    {
        const u32 length = storedSize - at < chunk ? static_cast<u32>(storedSize - at) : chunk;
        if (!StreamReadAt(inner, piece.get(), position + at, length, nullptr))
        {
            return false;
        }
        Halvorne::Hash::MD5(digests.data() + 16 * i, piece.get(), length);
    }
    return digests.empty() ||
           StreamWriteAt(inner, digests.data(), position + storedSize, static_cast<u32>(digests.size()));
}
} // namespace

bool FinishEntry(IOStream* stream, IOStream* inner, u64 storedSize)
{
    Archive* archive = stream->archive;
    const i32 chunk = archive != nullptr ? ArchiveRawChunkSize(archive) : 0;
    // The digests come first, so a failure here leaves the entry without its exists flag. Their
    // bytes are not counted in storedSize.
    if (chunk > 0 && storedSize > 0 &&
        !WriteStoredDigests(inner, stream->entry.filePosition, storedSize, static_cast<u32>(chunk)))
    {
        return false;
    }
    stream->entry.storedSize = storedSize;
    stream->entry.flags |= kFileExists;
    StoreEntry(stream);
    return true;
}

VornaReadWriteHandler::VornaReadWriteHandler(IOStream* owner, IOStream* inner, u64 baseOffset)
    : VornaReadHandler(owner, inner, baseOffset)
{
}

bool VornaReadWriteHandler::PlaceFile(bool useFreeBlocks)
{
    Archive* archive = m_owner->archive;
    if (archive == nullptr || m_owner->entryIndex < 0)
    {
        return false;
    }
    const BlockEntry& entry = m_owner->entry;
    // A stored size set beforehand wins, as when another file's stored bytes are copied: 3000
    // stored bytes of an 8000-byte file take 3000.
    const u64 size = entry.storedSize != 0 ? entry.storedSize : entry.fileSize;
    // Outside the archive's mutex: a sector writer holding the space gate needs the
    // mutex to finish, and this waits for the gate.
    const u64 position = AllocArchiveSpace(archive, size, useFreeBlocks, false);
    if (position == kNoSpace)
    {
        return false;
    }
    m_baseOffset = position;
    m_owner->entry.filePosition = position;
    m_owner->entry.storedSize = size;
    StoreEntry(m_owner);
    return true;
}

bool VornaReadWriteHandler::WriteData(const u8* buffer, u64 offset, u32 amount)
{
    const BlockEntry& entry = m_owner->entry;
    const u64 limit = std::max(entry.storedSize, entry.fileSize);
    // The offset fits 32 bits and so does amount, so their 64-bit sum cannot wrap.
    if (offset != m_written || offset > 0xFFFFFFFFull || offset + amount > limit)
    {
        return false;
    }
    if (m_baseOffset == kNotPlaced && !PlaceFile(true))
    {
        m_failed = true;
        m_written += amount;
        return false;
    }
    const bool ok = amount == 0 || StreamWriteAt(m_inner, buffer, m_baseOffset + offset, amount);
    m_written += amount;
    m_failed = m_failed || !ok;
    // Copied stored bytes that are fewer than the file size do not reach this point; Close
    // finishes them. After a failure m_failed stays set, so the entry is not finished here either.
    if (!m_failed && entry.fileSize <= 0xFFFFFFFFull && m_written == entry.fileSize)
    {
        m_finished = FinishEntry(m_owner, m_inner, entry.fileSize);
        return m_finished;
    }
    return ok;
}

bool VornaReadWriteHandler::Close()
{
    Archive* archive = m_owner->archive;
    BlockEntry& entry = m_owner->entry;
    if (m_failed)
    {
        if (archive != nullptr && m_baseOffset != kNotPlaced)
        {
            // Nothing of a failed file is kept, so the whole placed size is given back with 0
            // bytes used.
            ReleaseUnusedSpace(archive, m_baseOffset, entry.storedSize, 0, false);
        }
        return false;
    }
    if (m_finished && ((m_expected != 0 && m_written == m_expected) || m_written == entry.fileSize))
    {
        return true;
    }
    if (m_written != 0 && m_written == entry.storedSize && m_baseOffset != kNotPlaced)
    {
        // The stored bytes of another file, copied as they are: its file size stays.
        m_finished = FinishEntry(m_owner, m_inner, m_written);
        return m_finished;
    }
    if (archive != nullptr)
    {
        // A file that ended early keeps only what was written: 600 of 1000 placed bytes leave 400
        // to release. If nothing was placed, the reservation is cancelled by the declared size,
        // which must happen before fileSize is overwritten below, and the file is finished as
        // empty at position 0.
        if (m_baseOffset != kNotPlaced)
        {
            ReleaseUnusedSpace(archive, m_baseOffset, entry.storedSize, m_written, false);
        }
        else
        {
            CancelReservation(archive, entry.fileSize);
            m_baseOffset = 0;
            entry.filePosition = 0;
        }
    }
    entry.fileSize = m_written;
    m_finished = FinishEntry(m_owner, m_inner, m_written);
    return m_finished;
}

bool VornaInPlaceReadWriteHandler::WriteData(const u8* buffer, u64 offset, u32 amount)
{
    BlockEntry& entry = m_owner->entry;
    // A write refused here does not set m_failed, so Close still succeeds.
    if (offset != 0 || m_written != 0 || m_failed || amount > entry.fileSize)
    {
        return false;
    }
    // Both sizes shrink to the amount before PlaceFile reads them, so 3000 bytes for a file
    // declared as 5000 take 3000. A file that already has a position is overwritten there.
    entry.storedSize = amount;
    entry.fileSize = amount;
    if (m_baseOffset == kNotPlaced && !PlaceFile(false))
    {
        m_failed = true;
        return false;
    }
    const bool ok = amount == 0 || StreamWriteAt(m_inner, buffer, m_baseOffset, amount);
    m_written = amount;
    m_failed = !ok;
    return ok && FinishEntry(m_owner, m_inner, amount);
}
} // namespace System_Vorna
