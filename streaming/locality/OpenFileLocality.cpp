// Fetches by open file and by block index, and the delta check of a file handle.
#include "streaming/locality/ArchiveLocality.h"

#include "archive/stream/IOStream.h"

#include <algorithm>

namespace Halvorne::Streaming
{
// Offset and amount count within the stored bytes. A handle without a location, an empty file or
// an offset at or past the end answers false. The offset check comes first so that the later
// subtraction cannot wrap: with 1000 bytes stored, offset 900 and amount 500 fetch 100 bytes.
bool FetchOpenFileRange(HSFILERecord* file, u64 offset, u64 amount, bool sync, FetchStatus* status,
                        CompletionCallback* callback, int priority)
{
    FileLocation location;
    if (!LocationOfOpenFile(file, &location) || location.entry.storedSize == 0 ||
        offset >= location.entry.storedSize)
    {
        return false;
    }
    // The stored bytes as they are: no MD5s.
    const ArchiveRange range{location.DataStart() + offset, std::min(amount, location.entry.storedSize - offset)};
    return FetchArchiveRange(location.file, range, sync, status, callback, priority);
}

bool FetchArchiveBlockRange(ArchiveHandle archive, u32 blockIndex, u64 offset, u64 maxAmount, bool sync)
{
    FileLocation location;
    if (!BlockLocation(archive, blockIndex, &location))
    {
        // An unknown block counts as done, not failed, as does an offset past the span below.
        return true;
    }
    const ArchiveRange span = StoredSpanOf(location);
    if (offset >= span.amount)
    {
        return true;
    }
    // No callback goes along, so an asynchronous caller learns only the returned bool.
    return FetchArchiveRange(location.file, {span.offset + offset, std::min(span.amount - offset, maxAmount)}, sync,
                             nullptr, nullptr, 0);
}

bool IsOpenFileDelta(HSFILERecord* file)
{
    return file != nullptr && file->stream != nullptr && file->stream->entry.patch != 0;
}
} // namespace Halvorne::Streaming
