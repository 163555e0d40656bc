// Marking damaged ranges remote, the repair log and callbacks, the display names and
// the cache-file repair.
#include "archive/errors/RepairSteps.h"

#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/RepairLog.h"
#include "archive/handles/Archive.h"
#include "archive/handles/ArchiveQueries.h"
#include "archive/index/ArchiveHooks.h"
#include "core/log/NumberedLog.h"
#include "core/text/String.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <strings.h>

namespace Halvorne::Vorna
{
namespace
{
using System_Vorna::Archive;
using System_Vorna::ARCHIVE_ERROR_FILE_INVALID;
using System_Vorna::PushArchiveError;

constexpr u32 kTextBytes = System_Vorna::kErrorTextBytes;

// Plain words set at start-up and read by any reading thread.
constinit std::atomic<CorruptedCallback> g_corrupted{nullptr};
constinit std::atomic<FailedCallback> g_failed{nullptr};
constinit std::atomic<RepairedCallback> g_repaired{nullptr};
constinit std::atomic<HandlerViewResolver> g_resolver{nullptr};
constinit std::atomic<CacheFileDeleter> g_deleter{nullptr};
constinit std::atomic<CacheFileReloader> g_reloader{nullptr};

const char* NameOf(const IOStream* stream)
{
    // Gives an empty string instead of null, so callers can pass the result to strlen or a %s
    // format unchecked.
    return stream != nullptr && stream->name != nullptr ? stream->name : "";
}

const char* OwnerNameOf(const IOStream* stream)
{
    return stream != nullptr && stream->archive != nullptr ? stream->archive->name : "";
}

} // namespace

void ReportCorrupted(const char* kind, u64 position, u32 amount)
{
    // Loaded once into a local, so replacing the callback from another thread cannot turn it null
    // between the test and the call. The acquire pairs with the release store in
    // SetRepairCallbacks.
    if (CorruptedCallback callback = g_corrupted.load(std::memory_order_acquire))
    {
        callback(kind, position, amount);
    }
}

void ReportFailed(const char* tag, u64 position, u32 amount, const char* reason)
{
    if (FailedCallback callback = g_failed.load(std::memory_order_acquire))
    {
        callback(tag, position, amount, reason);
    }
}

void ReportRepaired(const char* tag, u64 position, u32 amount)
{
    if (RepairedCallback callback = g_repaired.load(std::memory_order_acquire))
    {
        callback(tag, position, amount);
    }
}

// The format must hold exactly two %s, the archive name first: "S-A-%s;F-%s;" with archive "base"
// and stream "a.txt" gives "S-A-base;F-a.txt;".
void MakeTag(char* buffer, u32 size, const char* format, const IOStream* stream)
{
    (void)String::Format(buffer, size, format, OwnerNameOf(stream), NameOf(stream));
}

namespace
{
Halvorne::File::File* DiskFileOf(IOStream* stream)
{
    return stream != nullptr ? stream->file : nullptr;
}

} // namespace

void SetRepairCallbacks(CorruptedCallback corrupted, FailedCallback failed, RepairedCallback repaired)
{
    // Three separate stores: a thread reporting at the same moment may see the new corrupted
    // callback together with the old failed or repaired one.
    g_corrupted.store(corrupted, std::memory_order_release);
    g_failed.store(failed, std::memory_order_release);
    g_repaired.store(repaired, std::memory_order_release);
}

void WriteRepairLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Halvorne::Log::VPrintfToFile(0, System_Vorna::kRepairLogName, format, args);
    va_end(args);
}

void StreamDisplayName(const IOStream* stream, char* buffer, u32 size)
{
    // A null stream is accepted, so callers can build the display name before they test the
    // stream.
    if (stream == nullptr)
    {
        (void)String::Copy(buffer, "<invalid handle>", size);
    }
    else if (stream->archive != nullptr)
    {
        (void)String::Format(buffer, size, "%s # %s", stream->archive->name, NameOf(stream));
    }
    else
    {
        (void)String::Copy(buffer, NameOf(stream), size);
    }
}

void FileDisplayName(HSFILERecord* file, char* buffer, u32 size)
{
    const IOStream* stream = file != nullptr ? file->stream : nullptr;
    if (stream == nullptr)
    {
        (void)String::Copy(buffer, "", size);
        return;
    }
    const ArchiveHandle owner = stream->archive != nullptr ? stream->archive->handle : 0;
    char archiveName[System_Vorna::kArchiveNameBytes];
    // Asks for the name through the archive's handle rather than reading the name field as
    // StreamDisplayName does; a zero handle or a failed query falls back to the stream's name
    // alone.
    if (owner != 0 && SFileGetArchiveName(owner, archiveName, sizeof(archiveName)))
    {
        (void)String::Format(buffer, size, "%s # %s", archiveName, NameOf(stream));
        return;
    }
    (void)String::Copy(buffer, NameOf(stream), size);
}

bool HasWritableStorage(IOStream* stream)
{
    const System_Vorna::Hooks::RepairableQuery writable = System_Vorna::Hooks::GetRepairableQuery();
    // With no hook installed the storage counts as read-only, so the repairs that test it are
    // refused.
    return stream != nullptr && writable != nullptr && writable(stream);
}

// Reads amount bytes at a file-relative offset through the stream's own read function
// (installed by its IO handler), else through the handler's inner stream.
bool ReadStoredAgain(IOStream* stream, void* buffer, u64 offset, u32 amount)
{
    if (stream->readFunction != nullptr && stream->handler != nullptr)
    {
        // The count goes in as the wanted size and comes back as the size read; a short read is a
        // failure even if the function returns true.
        u32 got = amount;
        return stream->readFunction(stream->handler, static_cast<u8*>(buffer), offset, &got) && got == amount;
    }
    HandlerView view;
    // The second test keeps baseOffset + offset from wrapping to a low position, which would read
    // unrelated bytes.
    if (!ResolveHandlerView(stream, &view) || offset > ~0ull - view.baseOffset)
    {
        return false;
    }
    return System_Vorna::StreamReadAt(view.inner, buffer, view.baseOffset + offset, amount, nullptr);
}
void SetHandlerViewResolver(HandlerViewResolver resolver)
{
    g_resolver.store(resolver, std::memory_order_release);
}

// On true, out->inner is never null; MarkOffsetRemote and the readers dereference or pass it on
// without another test. On false the contents of out are not to be used.
bool ResolveHandlerView(IOStream* stream, HandlerView* out)
{
    *out = HandlerView{};
    if (stream == nullptr)
    {
        return false;
    }
    if (HandlerViewResolver resolver = g_resolver.load(std::memory_order_acquire))
    {
        // A resolver that answers true but leaves inner null is treated like one that answered
        // false.
        if (resolver(stream, out) && out->inner != nullptr)
        {
            return true;
        }
    }
    if (stream->archive == nullptr || stream->archive->Stream() == nullptr)
    {
        return false;
    }
    // Both fields are set, so nothing a refusing resolver wrote into out survives.
    out->inner = stream->archive->Stream();
    out->baseOffset = stream->entry.filePosition;
    return true;
}

void SetCacheFileDeleter(CacheFileDeleter deleter)
{
    g_deleter.store(deleter, std::memory_order_release);
}

void SetCacheFileReloader(CacheFileReloader reloader)
{
    g_reloader.store(reloader, std::memory_order_release);
}

CacheFileDeleter GetCacheFileDeleter()
{
    return g_deleter.load(std::memory_order_acquire);
}

CacheFileReloader GetCacheFileReloader()
{
    return g_reloader.load(std::memory_order_acquire);
}

bool RepairSection(HSFILERecord* file, u64 offset, u32 length)
{
    IOStream* stream = file != nullptr ? file->stream : nullptr;
    IOStream* storage = stream;
    // A stream with no disk file of its own is stored inside its archive, so the archive's stream
    // decides whether the storage can be written.
    if (stream != nullptr && stream->file == nullptr && stream->archive != nullptr)
    {
        storage = stream->archive->Stream();
    }
    if (HasWritableStorage(storage))
    {
        return RepairChunk(file, offset, length);
    }
    char display[kTextBytes];
    FileDisplayName(file, display, sizeof(display));
    WriteRepairLog("Could not repair because the storage file (\"%s\") is readonly.\n", display);
    return false;
}

// Does not test for writable storage; RepairSection does that before calling. The damaged bytes
// are not read again, so success means just that the range was marked remote.
bool RepairChunk(HSFILERecord* file, u64 offset, u32 length)
{
    IOStream* stream = file != nullptr ? file->stream : nullptr;
    char display[kTextBytes];
    FileDisplayName(file, display, sizeof(display));
    const long long at = static_cast<long long>(offset);
    const int count = static_cast<int>(length);
    WriteRepairLog("Detected bad section: file = %s, offset = %lld, length = %d\n", display, at, count);
    ReportCorrupted("Section_corrupted", offset, length);
    Halvorne::File::File* disk = DiskFileOf(stream);
    // Takes the stream's own disk file first and the archive's second, the same choice
    // RepairSection makes for its storage test.
    if (disk == nullptr && stream != nullptr && stream->archive != nullptr)
    {
        disk = DiskFileOf(stream->archive->Stream());
    }
    char tag[kTextBytes];
    MakeTag(tag, sizeof(tag), "S-A-%s;F-%s;", stream);
    // The offset is passed on unchanged, so it counts from the start of the disk file and not from
    // the start of the archived file's data.
    if (MarkFileRangeRemote(disk, offset, length, 0))
    {
        WriteRepairLog("Repaired bad section: file = %s, offset = %lld, length = %d\n", display, at, count);
        ReportRepaired(tag, offset, length);
        return true;
    }
    WriteRepairLog("Failed to repair bad section: file = %s, offset = %lld, length = %d\n", display, at, count);
    ReportFailed(tag, offset, length, "make_remote_error");
    PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s - Failed to repair bad section: file = %s, offset = %lld, length = %d",
                     "RepairChunk", display, at, count);
    return false;
}

bool MarkOffsetRemote(IOStream* stream, u64 offset, u32 length)
{
    HandlerView view;
    // Returns without a log line or error record when there is no disk file to mark; the caller
    // does the reporting.
    if (!ResolveHandlerView(stream, &view) || view.inner->file == nullptr)
    {
        return false;
    }
    char display[kTextBytes];
    StreamDisplayName(stream, display, sizeof(display));
    const long long at = static_cast<long long>(offset);
    const int count = static_cast<int>(length);
    const u64 base = view.inner->basePosition;
    // Tested in two steps: the first ensures base + baseOffset does not wrap, which also keeps the
    // subtraction in the second from going below zero.
    const bool fits = view.baseOffset <= ~0ull - base && offset <= ~0ull - base - view.baseOffset;
    // Three parts make the disk position: where the inner stream begins in its disk file, where
    // the file's data begins in that stream, and the offset in the data. With 512, 4096 and 1024
    // the range starts at 5632.
    if (fits && MarkFileRangeRemote(view.inner->file, base + view.baseOffset + offset, length, 0))
    {
        WriteRepairLog("Succeeded to mark data (file = %s, offset = %lld, length = %d) remote \n", display, at, count);
        return true;
    }
    WriteRepairLog("Failed to mark data (file = %s, offset = %lld, length = %d) remote \n", display, at, count);
    PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s -  Failed to mark data (file = %s, offset = %lld, length = %d) remote",
                     "MarkOffsetRemote", display, at, count);
    return false;
}

// Deletes first and then reads by name, so that the reload cannot find the damaged copy again. The
// order matters: once the deletion has succeeded, a failed reload leaves the file deleted.
bool RepairCacheFile(void* buffer, IOStream* stream, u64 offset, u32 length)
{
    char display[kTextBytes];
    StreamDisplayName(stream, display, sizeof(display));
    const char* name = NameOf(stream);
    const u64 owner = stream != nullptr && stream->archive != nullptr ? stream->archive->handle : 0;
    const CacheFileDeleter deleter = GetCacheFileDeleter();
    // The deleter is called just when one is installed and the stream has an owning archive with a
    // nonzero handle; otherwise the deletion counts as failed.
    const bool deleted = deleter != nullptr && owner != 0 && deleter(owner, name, 0);
    const std::size_t nameLength = std::strlen(name);
    // The length test keeps name + nameLength - 4 inside the string. Case is ignored: for
    // "Hit.WAV", of length 7, the comparison starts at index 3 and matches.
    if (nameLength > 3 && strcasecmp(name + nameLength - 4, ".wav") == 0)
    {
        if (deleted)
        {
            WriteRepairLog("Deleted and skipped reloading cached WAV file %s\n", display);
        }
        else
        {
            PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s -  Failed to delete %s", "RepairCacheFile", display);
        }
        // False even after a successful deletion, because buffer has not been refilled and the
        // caller must not use it. No failed or repaired callback is called for these files.
        return false;
    }
    char tag[kTextBytes];
    MakeTag(tag, sizeof(tag), "A-%s;F-%s;", stream);
    if (!deleted)
    {
        WriteRepairLog("Failed to delete %s\n", display);
        ReportFailed(tag, offset, length, "delete_file_error");
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s -  Error in deleting %s", "RepairCacheFile", display);
        return false;
    }
    WriteRepairLog("Successfully deleted %s\n", display);
    const CacheFileReloader reloader = GetCacheFileReloader();
    // Set by the reloader, to tell a file that could not be opened from one that could not be
    // read. Without a reloader it stays false, and the failure is reported as open_file_error.
    bool opened = false;
    const bool reloaded = reloader != nullptr && reloader(name, offset, buffer, length, &opened);
    if (!opened)
    {
        WriteRepairLog("Failed to reopen %s\n", display);
        ReportFailed(tag, offset, length, "open_file_error");
        return false;
    }
    if (!reloaded)
    {
        WriteRepairLog("Failed to reload %s\n", display);
        ReportFailed(tag, offset, length, "read_file_error");
        return false;
    }
    WriteRepairLog("Successfully reloaded %s\n", display);
    ReportRepaired(tag, offset, length);
    return true;
}

bool RepairFile(IOStream* stream, void* buffer, u64 offset, u32 length)
{
    char display[kTextBytes];
    StreamDisplayName(stream, display, sizeof(display));
    const long long at = static_cast<long long>(offset);
    const int count = static_cast<int>(length);
    WriteRepairLog("Detected VNQ sector table error: file = %s, offset = %lld, length = %d\n", display, at, count);
    Archive* archive = stream != nullptr ? stream->archive : nullptr;
    // Archives with a raw chunk size are turned away here, after the first log line but before any
    // callback; the marking below covers the section alone.
    if (archive == nullptr || archive->Stream() == nullptr || archive->header.RawChunkSize() > 0)
    {
        return false;
    }
    IOStream* archiveStream = archive->Stream();
    // Tests the archive's stream, since that is the one whose disk file gets marked.
    if (!HasWritableStorage(archiveStream))
    {
        WriteRepairLog("Could not repair because the storage file (\"%s\") is readonly.\n", display);
        return false;
    }
    WriteRepairLog("Detected corruption of %s in section: offset = %lld, length = %d\n", display, at, count);
    ReportCorrupted("Section_corrupted", offset, length);
    // Without a raw chunk size the chunk-MD5 area after the data is empty: only the
    // section itself is marked.
    const u64 start = archive->headerPosition + stream->entry.filePosition;
    // The first test catches a wrap in the sum that made start, the second a wrap in start +
    // offset. With the header at 512, the file at 2048 and offset 256, marking begins at 2816.
    const bool marked = start >= archive->headerPosition && offset <= ~0ull - start &&
                        MarkFileRangeRemote(archiveStream->file, start + offset, length, 0);
    if (!marked)
    {
        WriteRepairLog("Failed to make remote the section: file = %s, offset = %lld, length = %d\n", display, at,
                       count);
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID,
                         "%s - Failed to make remote the section: file = %s, offset = %lld, length = %d", "RepairFile",
                         display, at, count);
        // The result of the fallback becomes the result of the repair. It makes its own tag and
        // callbacks, so no failure is reported before it runs.
        return RepairCacheFile(buffer, stream, offset, length);
    }
    WriteRepairLog("Successfully made remote the section: file = %s, offset = %lld, length = %d\n", display, at, count);
    char tag[kTextBytes];
    MakeTag(tag, sizeof(tag), "S-A-%s;F-%s;", stream);
    HandlerView view;
    // Worked out once for all attempts. If it is false, each attempt fails without reading and the
    // repair ends as read_error, although the section was marked.
    const bool viewed = ResolveHandlerView(stream, &view) && offset <= ~0ull - view.baseOffset;
    // Up to three reads, since fetching a section just marked remote may fail at first. Each
    // failure adds a log line and an error record.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (viewed && System_Vorna::StreamReadAt(view.inner, buffer, view.baseOffset + offset, length, nullptr))
        {
            WriteRepairLog("Successfully re-read the bad section: file = %s, offset = %lld, length = %d\n", display,
                           at, count);
            ReportRepaired(tag, offset, length);
            return true;
        }
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID,
                         "%s - Failed to re-read the bad section: file = %s, offset = %lld, length = %d", "RepairFile",
                         display, at, count);
        WriteRepairLog("Failed to re-read the bad section: file = %s, offset = %lld, length = %d\n", display, at,
                       count);
    }
    // Called once, after the last attempt, so a callback sees one failure for the section and not
    // three.
    ReportFailed(tag, offset, length, "read_error");
    return false;
}
} // namespace Halvorne::Vorna
