// The repair-on-demand error handler.
#include "archive/errors/RepairSteps.h"
#include "archive/errors/VnqErrorHandler.h"
#include "archive/globals/ArchiveErrors.h"

namespace Halvorne::Vorna
{
using System_Vorna::ARCHIVE_ERROR_FILE_INVALID;
using System_Vorna::PushArchiveError;


VnqRepairOnDemandErrorHandler::~VnqRepairOnDemandErrorHandler() = default;

bool VnqRepairOnDemandErrorHandler::HandleInitSectorTableError(IOStream* stream, void* buffer, u64 offset, u32 length)
{
    // RepairFile first marks the section remote in place and falls back to deleting and reloading
    // the file when marking fails.
    return RepairFile(stream, buffer, offset, length);
}

bool VnqRepairOnDemandErrorHandler::HandleNonStreamableFileError(IOStream* stream, void* buffer, u64 offset,
                                                                 u32 length)
{
    // Goes straight to deleting the file and reading it again by name; no range is marked remote
    // here.
    return RepairCacheFile(buffer, stream, offset, length);
}

// Repairs in two halves, the block's data and then its 16-byte MD5, each marked remote first and
// read again after. True means both reads succeeded; the new data is not compared with the new MD5
// here. After a failure in the second half, buffer already holds the re-read data.
bool VnqRepairOnDemandErrorHandler::HandleMD5BlockError(IOStream* stream, void* buffer, u64 md5TablePosition,
                                                        u32 block, u32 chunkSize, u32 amount, u8* md5)
{
    char display[System_Vorna::kErrorTextBytes];
    StreamDisplayName(stream, display, sizeof(display));
    const int blockNumber = static_cast<int>(block);
    const int count = static_cast<int>(amount);
    if (stream == nullptr)
    {
        return false;
    }
    WriteRepairLog("Detected corruption in %s for MD5 block #%d, amount = %d\n", display, blockNumber, count);
    // The corrupted callback is told the block number, as the log line is.
    ReportCorrupted("MD5block_corrupted", block, amount);
    HandlerView view;
    // Checked before anything is marked: the stored bytes must come from a resolvable stream in
    // writable storage. The corrupted callback has run by now, but no failed callback follows.
    if (!ResolveHandlerView(stream, &view) || !HasWritableStorage(view.inner))
    {
        return false;
    }
    char tag[System_Vorna::kErrorTextBytes];
    MakeTag(tag, sizeof(tag), "M-A-%s;F-%s;", stream);
    // Widened before multiplying, since a 32-bit product could wrap: chunk size 65536 times block
    // 65536 would give 0 instead of 4294967296.
    const u64 dataPosition = static_cast<u64>(chunkSize) * block;
    if (!MarkOffsetRemote(stream, dataPosition, amount))
    {
        WriteRepairLog("MarkOffsetRemote failed to mark the data as remote (file = %s, block #%d, amount = %d)\n",
                       display, blockNumber, count);
        // The position given to the callbacks varies by step: marking failures and repairs carry
        // the block number, read failures the byte offset.
        ReportFailed(tag, block, amount, "make_remote_error");
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s - MarkOffsetRemote error (file = %s, block #%d, amount = %d)",
                         "HandleMD5BlockError", display, blockNumber, count);
        return false;
    }
    const long long dataAt = static_cast<long long>(dataPosition);
    // The read must follow the marking, or it could return the same damaged bytes from the disk
    // file.
    if (!ReadStoredAgain(stream, buffer, dataPosition, amount))
    {
        WriteRepairLog("Failed to re-read data (file = %s, offset = %lld, length = %u)\n", display, dataAt, amount);
        ReportFailed(tag, dataPosition, amount, "read_data_error");
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s - Failed to re-read data (file = %s, offset = %lld, length = %u)",
                         "HandleMD5BlockError", display, dataAt, amount);
        return false;
    }
    WriteRepairLog("Succeeded to re-read data (file = %s, offset = %lld, length = %u)\n", display, dataAt, amount);
    ReportRepaired(tag, block, amount);
    // Each MD5 takes 16 bytes, so with the table at 1000 the one for block 5 lies at 1080. A sum
    // below the table position means the addition wrapped, and the marking is then refused.
    const u64 md5Position = md5TablePosition + 16ull * block;
    if (md5Position < md5TablePosition || !MarkOffsetRemote(stream, md5Position, 16))
    {
        WriteRepairLog("MarkOffsetRemote failed to mark the MD5 as remote (file = %s, block #%d, amount = %d)\n",
                       display, blockNumber, count);
        ReportFailed(tag, block, amount, "make_remote_error");
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID,
                         "%s - Failed to mark the MD5 as remote (file = %s, block #%d, amount = %d)",
                         "HandleMD5BlockError", display, blockNumber, count);
        return false;
    }
    const long long md5At = static_cast<long long>(md5Position);
    // Overwrites the caller's expected MD5, because the stored digest may have been the damaged
    // part rather than the data.
    if (!ReadStoredAgain(stream, md5, md5Position, 16))
    {
        WriteRepairLog("Failed to re-read MD5 (file = %s, offset = %lld, length = %ud)\n", display, md5At, 16u);
        ReportFailed(tag, md5Position, 16, "read_md5_error");
        PushArchiveError(ARCHIVE_ERROR_FILE_INVALID, "%s - Failed to re-read data (file = %s, offset = %lld, length = %u)",
                         "HandleMD5BlockError", display, md5At, 16u);
        return false;
    }
    WriteRepairLog("Succeeded to re-read MD5 (file = %s, offset = %lld, length = %u)\n", display, md5At, 16u);
    // Reported under a fixed kind instead of the tag, so a callback can tell the MD5 repair from
    // the data repair above.
    ReportRepaired("MD5block_repaired", block, 16);
    return true;
}
} // namespace Halvorne::Vorna
