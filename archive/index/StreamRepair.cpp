/*
 * Asks streaming storage about the stored bytes of an archive file and, for a repair, marks them
 * to be fetched again. Both functions start from the stream's block entry, whose position counts
 * from the archive header, and add the header position to get an offset in the archive's disk
 * file. If the header gives a chunk size, the range grows by one 16-byte MD5 for each chunk, so
 * data and digests are handled together.
 */
#include "archive/index/StreamRepair.h"

#include "archive/globals/RepairLog.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveHooks.h"

namespace System_Vorna
{
bool IsStreamDataLocal(IOStream* stream, bool wholeRange)
{
    if (stream == nullptr)
    {
        return false;
    }
    const BlockEntry& entry = stream->entry;
    Archive* archive = stream->archive;
    // A delta file is only usable with its whole patch chain; streaming storage walks it.
    const Hooks::ArchiveFileLocality chain = Hooks::GetArchiveFileLocality();
    // With wholeRange set, the patch chain is not asked and just this stream's own stored range is
    // checked.
    if (entry.patch != 0 && !wholeRange && chain != nullptr && stream->name != nullptr)
    {
        const u64 handle = stream->archiveHandle != 0 ? stream->archiveHandle
                           : archive != nullptr     ? archive->handle
                                                    : 0;
        return chain(handle, stream->name) == 1;
    }
    if (archive != nullptr && archive->Stream() != nullptr && archive->Stream()->file != nullptr)
    {
        // The chunk MD5s stored after the data are part of what a read needs.
        u64 length = entry.storedSize;
        const i32 chunk = archive->header.RawChunkSize();
        if (chunk > 0)
        {
            // Rounds up to whole chunks: 10000 stored bytes in chunks of 4096 make 3 digests, 48
            // bytes, so 10048 bytes must be local.
            length += (entry.storedSize + static_cast<u64>(chunk) - 1) / static_cast<u64>(chunk) * 16;
        }
        return IsFileRangeLocal(archive->Stream()->file, archive->headerPosition + entry.filePosition, length) == 1;
    }
    return IsFileRangeLocal(stream->file, entry.filePosition, entry.storedSize) == 1;
}
} // namespace System_Vorna

using namespace System_Vorna;

bool ReportRepair(HSFILERecord* file)
{
    IOStream* stream = file != nullptr ? file->stream : nullptr;
    if (stream == nullptr)
    {
        return false;
    }
    Archive* owner = stream->archive;
    Halvorne::File::File* disk = stream->file;
    // A stream without a disk file of its own is repaired in the file of its archive.
    if (disk == nullptr && owner != nullptr && owner->Stream() != nullptr)
    {
        disk = owner->Stream()->file;
    }
    if (disk == nullptr)
    {
        return false;
    }
    Archive* archive = nullptr;
    if (owner != nullptr)
    {
        // The pointer taken here is given back after the log line, so no return may be added in
        // between without releasing it.
        archive = GetArchivePtr(stream->archiveHandle != 0 ? stream->archiveHandle : owner->handle, true);
    }
    const u64 stored = stream->entry.storedSize;
    u64 length = stored;
    u64 offset = stream->entry.filePosition;
    if (archive != nullptr)
    {
        offset += archive->headerPosition;
        const i32 chunk = archive->header.RawChunkSize();
        if (chunk > 0)
        {
            length += (stored + static_cast<u64>(chunk) - 1) / static_cast<u64>(chunk) * 16;
        }
    }
    // The mark takes a 32-bit length. A longer range is refused and logged as failed instead of
    // being cut short.
    const bool marked = length <= 0xFFFFFFFFull && MarkFileRangeRemote(disk, offset, static_cast<u32>(length), 0);
    // The log shows the entry's own position and size, without the header position or the digest
    // bytes added above.
    RepairLogPrintf("Repair of %s: %s, %lld, %lld\n", stream->name != nullptr ? stream->name : "",
                    marked ? "success" : "failed", static_cast<long long>(stream->entry.filePosition),
                    static_cast<long long>(stored));
    (void)ReleaseArchivePtr(archive);
    return marked;
}
