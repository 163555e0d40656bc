// Repair of a damaged header on a streamed file.
#include "archive/open/HeaderSearch.h"

#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/RepairLog.h"
#include "archive/index/ArchiveHooks.h"
#include "core/hash/HashMD5.h"

#include <cstring>

namespace System_Vorna
{
namespace
{
// Tries to recover a header whose bytes are damaged by having the window's byte range repaired in
// the archive's file. The version 3 path then reads the range back into the caller's window and
// accepts it once the header's MD5 matches. The general path only repairs, so its caller has to
// read the window again. Both log the damage first and reach the file through RepairRange.
constexpr int kRereadAttempts = 3;

const char* NameOf(IOStream* stream)
{
    return stream != nullptr && stream->name != nullptr ? stream->name : "";
}

// The window's bytes as a section of the archive's file.
bool RepairRange(IOStream* stream, u64 position, u32 length)
{
    // The record is needed only for the repair call and is freed on both outcomes. The position
    // counts from the stream's base, so basePosition is added to it.
    HSFILERecord* file = BoxStream(stream);
    const bool repaired =
        file != nullptr && RepairArchiveSection(file, stream->basePosition + position, length);
    FreeFileRecord(file);
    return repaired;
}

bool HeaderVerifies(const u8* header, u32 available)
{
    // The length is tested first, so the version, size and MD5 fields are read only when a whole
    // image is there.
    if (available < Header::kImageSize || ReadU16(header + Header::OFFSET_VERSION) < 2 ||
        ReadU32(header + Header::OFFSET_HEADER_SIZE) < Header::kSizeV3)
    {
        return false;
    }
    u8 digest[16];
    Halvorne::Hash::MD5(digest, header, Header::kDigestedBytes);
    return std::memcmp(digest, header + Header::OFFSET_HEADER_MD5, 16) == 0;
}
} // namespace

bool HandleVNQHeaderV3Error(IOStream* stream, u8* window, u64 windowPosition, u32 windowLength, u32 headerOffset)
{
    const long long at = static_cast<long long>(windowPosition);
    const int length = static_cast<int>(windowLength);
    RepairLogPrintf("Detected Vorna v3 header error: file = %s, offset = %lld, length = %d\n", NameOf(stream), at,
                    length);
    if (windowLength <= 207 || !RepairRange(stream, windowPosition, windowLength))
    {
        return false;
    }
    for (int attempt = 0; attempt < kRereadAttempts; ++attempt)
    {
        u32 got = 0;
        // A short read counts as a failure, because the rest of the window would still hold the
        // old bytes.
        const bool read = StreamReadAt(stream, window, windowPosition, windowLength, &got) && got == windowLength;
        const u8* header = window + headerOffset;
        // Gives 0 instead of wrapping when the offset is not inside the window: 4096 bytes with
        // offset 3584 leave 512, with offset 4096 none.
        const u32 available = windowLength > headerOffset ? windowLength - headerOffset : 0;
        if (read && HeaderVerifies(header, available))
        {
            RepairLogPrintf("Successfully re-read and verify the bad vnq header: file = %s, offset = %lld, length = %d\n",
                            NameOf(stream), at, length);
            return true;
        }
        const bool newEnough = available >= Header::kImageSize && ReadU16(header + Header::OFFSET_VERSION) >= 2 &&
                               ReadU32(header + Header::OFFSET_HEADER_SIZE) >= Header::kSizeV3;
        // A full read that shows an older or shorter header is retried without an error record.
        if (!read || newEnough)
        {
            PushArchiveError(ARCHIVE_ERROR_FILE_INVALID,
                             "%s - Failed to re-read and verify the bad vnq header: file = %s, offset = %lld, length = %d",
                             "HandleVNQHeaderV3Error", NameOf(stream), at, length);
            RepairLogPrintf("Failed to re-read and verify the bad vnq header: file = %s, offset = %lld, length = %d\n",
                            NameOf(stream), at, length);
        }
    }
    return false;
}

bool RepairArchiveHeaderWindow(IOStream* stream, u64 windowPosition, u32 windowLength)
{
    RepairLogPrintf("Detected Vorna header error: file = %s, offset = %lld, length = %d\n", NameOf(stream),
                    static_cast<long long>(windowPosition), static_cast<int>(windowLength));
    return windowLength >= Header::kSizeV0 && RepairRange(stream, windowPosition, windowLength);
}
} // namespace System_Vorna
