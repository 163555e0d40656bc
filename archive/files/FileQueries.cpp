/*
 * Answers questions about an open file from the fields of its stream: position, name, the entry's
 * sizes, flags and digests, and the archive handles. The per-file queries go through StreamOf, so
 * an invalid handle gets a fixed "none" value instead of a null dereference, and the Ex variants
 * forward to their plain counterparts. The last two functions take an archive handle instead; they
 * climb from a view to its root archive, compute with its header and block table, and release it
 * before returning.
 */
#include "archive/files/FileQueries.h"

#include "archive/errors/VnqErrorHandler.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/ArchiveLookup.h"
#include "core/text/String.h"

#include <cstring>

using namespace System_Vorna;

namespace
{
// Stands in for a missing digest, so SFileGetFileMD5Ptr has no null result, and is also the value
// SFileGetFileMD5 compares against to tell whether a digest is present.
const u8 kNoMd5[16] = {};

IOStream* StreamOf(HSFILERecord* file)
{
    return file != nullptr ? file->stream : nullptr;
}

// Counts 16 bytes for each started chunk. With a raw chunk size of 16384, 40000 bytes make 2 full
// chunks and a partial one, so 3 * 16 = 48. Dividing first and adding 1 for a remainder avoids the
// overflow that rounding size up beforehand could cause. A chunk size of zero or less means no
// overhead, and also keeps the division valid.
u64 ChunkOverhead(const Archive* archive, u64 size)
{
    const i32 chunk = archive->header.RawChunkSize();
    if (chunk <= 0)
    {
        return 0;
    }
    return (size / static_cast<u64>(chunk) + (size % static_cast<u64>(chunk) != 0 ? 1 : 0)) * 16;
}

// The archive whose tables a handle uses: a view's root archive, else itself.
Archive* TablesOf(u64 handle)
{
    // The result carries a reference that the caller must give back with ReleaseArchivePtr; null
    // means the handle, or a parent on the way up, could not be resolved.
    Archive* archive = GetArchivePtr(handle, true);
    while (archive != nullptr && archive->IsView())
    {
        // The parent is fetched before the view is released, because parentHandle is read from the
        // view.
        Archive* parent = GetArchivePtr(archive->parentHandle, true);
        (void)ReleaseArchivePtr(archive);
        archive = parent;
    }
    return archive;
}
} // namespace

u64 SFileGetFileSize(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? StreamGetSize(stream) : ~0ull;
}

u64 SFileGetFileSizeEx(HSFILERecord* file)
{
    return SFileGetFileSize(file);
}

u64 SFileGetFilePosition(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? stream->position : ~0ull;
}

void SFileSetFilePosition(HSFILERecord* file, u64 position)
{
    if (IOStream* stream = StreamOf(file))
    {
        stream->position = position;
    }
}

// Moves the position relative to the chosen base and saturates at both ends instead of wrapping.
// From base 100, an offset of -30 gives 70 and -130 gives 0. An origin other than 1 or 2 counts
// from the start. The result is not limited to the file size; a later SFileReadFile reports the
// end of the file.
u64 SFileSetFilePointer(HSFILERecord* file, i64 offset, u32 origin)
{
    IOStream* stream = StreamOf(file);
    if (stream == nullptr)
    {
        return ~0ull;
    }
    u64 base = 0;
    if (origin == 1)
    {
        base = stream->position;
    }
    else if (origin == 2)
    {
        base = SFileGetFileSize(file);
    }
    u64 position = 0;
    if (offset >= 0)
    {
        const u64 forward = static_cast<u64>(offset);
        position = base > ~0ull - forward ? ~0ull : base + forward;
    }
    else
    {
        // Negating the lowest i64 directly would overflow. Adding 1 first keeps the negation in
        // range, and the 1 is put back in unsigned arithmetic, giving 2^63 for that value.
        const u64 back = static_cast<u64>(-(offset + 1)) + 1;
        position = back > base ? 0 : base - back;
    }
    stream->position = position;
    return position;
}

// The text belongs to the stream, so the pointer must not be kept past the stream's life; a repair
// may also replace the stream.
const char* SFileGetFileName(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr && stream->name != nullptr ? stream->name : "";
}

const char* SFileGetFileNameEx(HSFILERecord* file)
{
    return SFileGetFileName(file);
}

// Answers true even when nothing is copied because the buffer is null or its size is 0.
bool SFileCopyFileName(HSFILERecord* file, char* buffer, u32 size)
{
    if (buffer != nullptr && size != 0)
    {
        (void)Halvorne::String::Copy(buffer, SFileGetFileName(file), size);
    }
    return true;
}

u64 SFileGetFileOffset(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? stream->entry.filePosition : 0;
}

u64 SFileGetFileOffsetEx(HSFILERecord* file)
{
    return SFileGetFileOffset(file);
}

u64 SFileGetFileCompressedSize(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? stream->entry.storedSize : ~0ull;
}

u64 SFileGetFileCompressedSizeEx(HSFILERecord* file)
{
    return SFileGetFileCompressedSize(file);
}

// Keeps the low 32 bits only; the all-ones value of an invalid handle becomes 0xFFFFFFFF.
u32 SFileGetFileCompressedSize32(HSFILERecord* file)
{
    return static_cast<u32>(SFileGetFileCompressedSize(file));
}

u32 SFileGetFileCompressedSize32Ex(HSFILERecord* file)
{
    return SFileGetFileCompressedSize32(file);
}

u32 SFileGetFileFlags(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? stream->entry.flags : 0;
}

u32 SFileGetFileFlagsEx(HSFILERecord* file)
{
    return SFileGetFileFlags(file);
}

// Tests a bit of the entry's flags, which are separate from the open flags that also use 0x200.
bool SFileIsFileCompressed(HSFILERecord* file)
{
    return (SFileGetFileFlags(file) & 0x200) != 0;
}

u64 SFileGetFileTime(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? stream->entry.fileTime : 0;
}

// The out pointer must not be null: it is written in either case, and a time of 0 counts as no
// time.
bool SFileQueryFileTime(HSFILERecord* file, u64* out)
{
    *out = SFileGetFileTime(file);
    return *out != 0;
}

u32 SFileGetFileCRC(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? stream->entry.crc32 : 0;
}

u32 SFileGetFileCRCEx(HSFILERecord* file)
{
    return SFileGetFileCRC(file);
}

// Fills out even when the answer is false, with 16 zero bytes.
bool SFileGetFileMD5(HSFILERecord* file, u8 out[16])
{
    const u8* md5 = SFileGetFileMD5Ptr(file);
    std::memcpy(out, md5, 16);
    return std::memcmp(md5, kNoMd5, 16) != 0;
}

const u8* SFileGetFileMD5Ptr(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr ? stream->entry.md5 : kNoMd5;
}

u64 SFileGetOwnerArchive(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr && stream->archive != nullptr ? stream->archive->handle : 0;
}

bool SFileQueryOwnerArchive(HSFILERecord* file, u64* out)
{
    *out = SFileGetOwnerArchive(file);
    return *out != 0;
}

u64 SFileGetOpenedThroughArchive(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    if (stream != nullptr && stream->archiveHandle != 0)
    {
        return stream->archiveHandle;
    }
    return SFileGetOwnerArchive(file);
}

bool SFileQueryOpenedThroughArchive(HSFILERecord* file, u64* out)
{
    *out = SFileGetOpenedThroughArchive(file);
    return *out != 0;
}

// Setting 0 makes SFileGetOpenedThroughArchive fall back to the owner. The repair steps also use
// this handle, for the cache purge and for the reopening.
void SFileSetOpenedThroughArchive(HSFILERecord* file, u64 archive)
{
    if (IOStream* stream = StreamOf(file))
    {
        stream->archiveHandle = archive;
    }
}

u32 SFileGetFileSectorSize(HSFILERecord* file)
{
    IOStream* stream = StreamOf(file);
    return stream != nullptr && stream->archive != nullptr ? stream->archive->sectorSize : 0;
}

bool SFileGetFailedSectors(HSFILERecord* file, std::vector<i32>* out)
{
    Halvorne::Vorna::VnqErrorHandler* handler = Halvorne::Vorna::ErrorHandlerOf(StreamOf(file));
    return handler != nullptr && handler->GetFailedSectors(out);
}

// A negative or too large block index gives 0. A stored size of 40000 with 16384-byte chunks gives
// 40000 + 48 = 40048.
u64 SFileGetFileStoredSpan(u64 archive, i32 blockIndex)
{
    Archive* tables = TablesOf(archive);
    if (tables == nullptr)
    {
        return 0;
    }
    u64 span = 0;
    if (blockIndex >= 0 && static_cast<u32>(blockIndex) < ArchiveBlockCount(tables))
    {
        const u64 stored = GetArchiveFileEntry(tables, static_cast<u32>(blockIndex)).storedSize;
        span = stored + ChunkOverhead(tables, stored);
    }
    (void)ReleaseArchivePtr(tables);
    return span;
}

u64 SFileGetChunkOverhead(u64 archive, u64 size)
{
    Archive* tables = TablesOf(archive);
    if (tables == nullptr)
    {
        return 0;
    }
    const u64 overhead = ChunkOverhead(tables, size);
    (void)ReleaseArchivePtr(tables);
    return overhead;
}
