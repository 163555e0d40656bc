// SFileReadFile with its repair and retries, SFileRepairFile, and loading.
#include "archive/files/FileRead.h"

#include "archive/errors/RepairSteps.h"
#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/globals/ArchiveGlobals.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/index/StreamRepair.h"
#include "core/file/FileApi.h"
#include "core/thread/Thread.h"

#include <cstdlib>
#include <cstring>

using namespace System_Vorna;

namespace
{
// Kept per thread, so a fallback re-read on one thread does not change what reads on other threads
// see.
thread_local u8 t_inReadFallback = 0;

// One pause for each pass of the retry loop in SFileReadFile; the loop's limit of 5 must match the
// number of entries.
constexpr unsigned kRetryPauses[] = {100, 200, 500, 1000, 1000};

// Sends one read request through the stream's layers. The request's amount goes in as the wanted
// size and is read back as the size delivered, so a short read can succeed with a smaller count; a
// failure gives 0.
bool ReadAt(IOStream* stream, void* buffer, u64 position, u32 amount, u32* count)
{
    IORequest request{};
    request.op = IO_READ;
    request.stream = stream;
    request.buffer = static_cast<u8*>(buffer);
    request.offset = position;
    request.amount = amount;
    const bool ok = IssueRequest(stream, &request);
    *count = ok ? request.amount : 0;
    return ok;
}

bool ReadFallbackEnabled()
{
    return GetArchiveGlobals()->readFallbackDisabled.load(std::memory_order_relaxed) == 0;
}
} // namespace

u8* SFileIsInReadFallback()
{
    return &t_inReadFallback;
}

void SFileSetInReadFallback(bool on)
{
    t_inReadFallback = on ? 1 : 0;
}

// Takes the position once at the start and passes it to each attempt, so retries read the same
// range even if a layer moves the position or a repair replaces the stream. The fallback re-read
// is tried only when the first repair fails, not when reads keep failing after a repair.
bool SFileReadFile(HSFILERecord* file, void* buffer, u32 amount, u32* read)
{
    if (read != nullptr)
    {
        *read = 0;
    }
    const u64 position = SFileGetFilePosition(file);
    const u64 size = SFileGetFileSize(file);
    // An invalid handle has all ones for both values, which compare as -1 >= -1, so it leaves here
    // before file->stream is dereferenced below.
    if (static_cast<i64>(position) >= static_cast<i64>(size))
    {
        SFileSetLastError(ARCHIVE_ERROR_HANDLE_EOF);
        return read != nullptr;
    }
    u32 count = 0;
    bool ok = ReadAt(file->stream, buffer, position, amount, &count);
    if (!ok)
    {
        if (SFileRepairFile(file))
        {
            // SFileRepairFile may have put another stream in the box, so file->stream is fetched
            // anew for each attempt.
            ok = ReadAt(file->stream, buffer, position, amount, &count);
            // Each pass pauses, repairs again and re-reads. The fifth pass gives up after its
            // pause, so there are at most four reads here, six with the two before the loop.
            for (int retry = 0; !ok && retry < 5; ++retry)
            {
                (void)Halvorne::Thread::Sleep(kRetryPauses[retry]);
                if (retry == 4 || !SFileRepairFile(file))
                {
                    break;
                }
                ok = ReadAt(file->stream, buffer, position, amount, &count);
            }
        }
        else if (ReadFallbackEnabled())
        {
            // The flag must be lowered again right after this one read, or later normal reads on
            // the thread would count as fallback reads.
            SFileSetInReadFallback(true);
            ok = ReadAt(file->stream, buffer, position, amount, &count);
            SFileSetInReadFallback(false);
        }
    }
    if (!ok)
    {
        // A failed read leaves the position where it was, since the count is added to the saved
        // position.
        count = 0;
    }
    // The layers may move the position themselves; the read leaves it after the bytes read.
    file->stream->position = position + count;
    if (read != nullptr)
    {
        *read = count;
    }
    if (count != amount)
    {
        SFileSetLastError(ARCHIVE_ERROR_HANDLE_EOF);
    }
    if (!ok)
    {
        IOStream* stream = file->stream;
        const char* name = stream->name != nullptr ? stream->name : "";
        if (stream->archive != nullptr && stream->archive->handle != 0)
        {
            PushArchiveError(0, "SFileReadFile - %s - %s", name, stream->archive->name);
        }
        else
        {
            PushArchiveError(0, "SFileReadFile - %s", name);
        }
        return false;
    }
    return true;
}

// Looks up the archive the file was opened through, or its owner when no such handle is set, and
// holds a reference while the deleter runs. Without an installed deleter the purge counts as
// failed. An archive with neither of the two flags is left alone, and nothing is logged.
bool ReportCachePurge(HSFILERecord* file)
{
    IOStream* stream = file != nullptr ? file->stream : nullptr;
    if (stream == nullptr || stream->archive == nullptr)
    {
        return false;
    }
    const ArchiveHandle handle = stream->archiveHandle != 0 ? stream->archiveHandle : stream->archive->handle;
    Archive* archive = GetArchivePtr(handle, true);
    if (archive == nullptr)
    {
        return false;
    }
    bool deleted = false;
    if (archive->flags & (ARCHIVE_OPEN_WRITABLE | ARCHIVE_OPEN_PURGE_ALLOWED))
    {
        const Halvorne::Vorna::CacheFileDeleter deleter = Halvorne::Vorna::GetCacheFileDeleter();
        deleted = deleter != nullptr && deleter(handle, stream->name != nullptr ? stream->name : "", 0);
        Halvorne::Vorna::WriteRepairLog("Cache Purge of %s: %s\n", stream->name != nullptr ? stream->name : "",
                                        deleted ? "success" : "failed");
    }
    (void)ReleaseArchivePtr(archive);
    return deleted;
}

// Tries ReportRepair first and keeps the current stream if that works. Otherwise it purges the
// cached file and reopens the same name, passing the entry's MD5 as the filter. On success the
// caller's handle stays valid, but its stream may be a new one, so stream pointers and names taken
// earlier must be fetched again.
bool SFileRepairFile(HSFILERecord* file)
{
    IOStream* stream = file != nullptr ? file->stream : nullptr;
    if (stream == nullptr || RepairsDisabled())
    {
        return false;
    }
    const char* name = stream->name != nullptr ? stream->name : "";
    if (stream->chainComplete == 0)
    {
        Halvorne::Vorna::WriteRepairLog("Repair of %s: failed due to incomplete patch chain.\n", name);
        return false;
    }
    if (!ReportRepair(file))
    {
        if (!ReportCachePurge(file) || stream->archive == nullptr)
        {
            return false;
        }
        const ArchiveHandle through = stream->archiveHandle != 0 ? stream->archiveHandle : stream->archive->handle;
        HSFILERecord* reopened = nullptr;
        if (SFileOpenFileEx(through, name, stream->entry.md5, FILE_SEARCH_CONTINUE, &reopened, kAnyStoredSize) ==
            OPEN_FAILED)
        {
            return false;
        }
        // The caller's box takes the new stream; the old one goes with the temporary box.
        std::swap(file->stream, reopened->stream);
        // After the swap this is the old stream. SFileReadFile holds its own copy of the position,
        // so the swap does not lose it there.
        reopened->stream->position = 0;
        SFileCloseFile(reopened);
        stream = file->stream;
    }
    // Marks the stream now in the box, which after a reopening is the new one.
    stream->repaired = 1;
    return true;
}

namespace
{
// Shared by both load functions: with given null it allocates the block, otherwise it checks the
// caller's capacity in *size. The file is closed before the result is decided, and a block is
// freed on failure only if it was allocated here.
bool LoadInto(ArchiveHandle archive, const char* name, void** allocated, void* given, u32* size, u32 extra,
              u32 flags)
{
    HSFILERecord* file = nullptr;
    if (SFileOpenFileEx(archive, name, nullptr, flags, &file, kAnyStoredSize) == OPEN_FAILED)
    {
        return false;
    }
    const u64 fileSize = SFileGetFileSize(file);
    const u64 total = fileSize + extra;
    // The file size is tested on its own first, because the all-ones size of an invalid stream
    // would wrap in the sum: with 1 extra byte, total would be 0 and pass.
    bool ok = fileSize < 0xFFFFFFFFull && total <= 0xFFFFFFFFull;
    if (!ok)
    {
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "SFileLoadFile - SFILE_ERROR_INVALID_PARAMETER - %s", name);
    }
    u8* block = static_cast<u8*>(given);
    if (ok && given == nullptr)
    {
        // An empty file with no extra bytes still asks for 1 byte, since malloc(0) may return null
        // and would look like a failure.
        block = static_cast<u8*>(std::malloc(total != 0 ? total : 1));
        ok = block != nullptr;
    }
    else if (ok && (size == nullptr || *size < total))
    {
        ok = false;
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "SFileLoadFile - SFILE_ERROR_INVALID_PARAMETER - %s", name);
    }
    u32 read = 0;
    if (ok)
    {
        // An empty file passes too: SFileReadFile answers true with a count of 0 because a counter
        // is given.
        ok = SFileReadFile(file, block, static_cast<u32>(fileSize), &read) && read == fileSize;
    }
    SFileCloseFile(file);
    if (!ok)
    {
        if (given == nullptr)
        {
            std::free(block);
        }
        return false;
    }
    std::memset(block + fileSize, 0, extra);
    if (size != nullptr)
    {
        *size = static_cast<u32>(fileSize);
    }
    if (allocated != nullptr)
    {
        *allocated = block;
    }
    return true;
}
} // namespace

bool SFileLoadFile(ArchiveHandle archive, const char* name, void** buffer, u32* size, u32 extraZeroBytes, u32 flags)
{
    *buffer = nullptr;
    return LoadInto(archive, name, buffer, nullptr, size, extraZeroBytes, flags);
}

// On input *size is the capacity, so a null size is refused; on success it becomes the file size
// without the extra bytes.
bool SFileLoadFileIntoBuffer(ArchiveHandle archive, const char* name, void* buffer, u32* size, u32 extraZeroBytes,
                             u32 flags)
{
    return buffer != nullptr && LoadInto(archive, name, nullptr, buffer, size, extraZeroBytes, flags);
}

bool SFileFreeBuffer(void* buffer)
{
    std::free(buffer);
    return true;
}

bool ReadRangeExact(const RangeSource& source, void* buffer, u64 offset, u32 amount)
{
    if (source.coreFile != nullptr)
    {
        return Halvorne::File::ReadAtExact(source.coreFile, buffer, offset, amount, 0);
    }
    if (source.file == nullptr || source.file->stream == nullptr)
    {
        return false;
    }
    u32 count = 0;
    // Unlike SFileReadFile, a short read is a failure here, and there is no repair or retry.
    return ReadAt(source.file->stream, buffer, offset, amount, &count) && count == amount;
}
