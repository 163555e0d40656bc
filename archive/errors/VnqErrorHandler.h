#pragma once
// The error handlers that an archive file's IO handler consults when a read or write
// of its stored bytes fails: a sector table, a checksum table, a sector, a raw chunk
// or the whole file. Each handling operation answers true when it dealt with the
// failure and the reader may go on, false when the reader must fail.
//
// - VnqErrorHandler, the plain handler: reports that no repair is possible (a record
//   with code 104 naming the operation and the stream) and answers false.
// - VnqStandaloneRepairErrorHandler (open flag 0x800): lets a read go on past sectors
//   that fail to unpack and remembers their indices for a later repair.
// - VnqRepairOnDemandErrorHandler: for archives in writable streaming storage; marks
//   the damaged bytes remote so that storage fetches them again, and reads them again.
//
// One handler object belongs to one stream and lives as long as the stream's Vorna
// layer (or its block-MD5 stream); handlers run on the thread that reads the stream.

#include "archive/stream/IOStream.h"

#include <memory>
#include <vector>

namespace System_Vorna
{
struct Archive;
}

namespace Halvorne::Vorna
{
using System_Vorna::IOStream;

class VnqErrorHandler
{
public:
    VnqErrorHandler() = default;
    virtual ~VnqErrorHandler();
    VnqErrorHandler(const VnqErrorHandler&) = delete;
    VnqErrorHandler& operator=(const VnqErrorHandler&) = delete;

    // The sector table of the stream could not be read into buffer (length bytes).
    [[nodiscard]] virtual bool HandleInitSectorTableError(IOStream* stream, void* buffer, u64 offset, u32 length);
    // The sector checksum table could not be read, validated or unpacked.
    [[nodiscard]] virtual bool HandleReadChecksumError(IOStream* stream, void* buffer, u64 offset, u32 length);
    // Sector `sector` failed to decrypt, check or unpack; true lets the read go on.
    [[nodiscard]] virtual bool HandleSectorTransformError(i32 sector);
    // A read of the file through the Vorna layer failed (every handler answers false:
    // the retry after a repair belongs to the caller).
    [[nodiscard]] virtual bool HandleReadVNQFileError(IOStream* stream, void* buffer, u64 offset, u32* amount);
    [[nodiscard]] virtual bool HandleWriteFileError(IOStream* stream, const void* buffer, u64 offset);
    // A raw chunk failed its MD5: stream is the block-MD5 stream, buffer the chunk
    // (amount bytes) of index block, md5 its table entry; md5TablePosition is where the
    // MD5 table lies, relative to the file's data. True once both were read again.
    [[nodiscard]] virtual bool HandleMD5BlockError(IOStream* stream, void* buffer, u64 md5TablePosition, u32 block,
                                                   u32 chunkSize, u32 amount, u8* md5);
    // A read of a file that streaming storage does not serve failed.
    [[nodiscard]] virtual bool HandleNonStreamableFileError(IOStream* stream, void* buffer, u64 offset,
                                                            u32 length);
    // The indices of the sectors that failed, in the order they failed; false when the
    // handler does not record them.
    [[nodiscard]] virtual bool GetFailedSectors(std::vector<i32>* out);
};

class VnqStandaloneRepairErrorHandler : public VnqErrorHandler
{
public:
    ~VnqStandaloneRepairErrorHandler() override;
    [[nodiscard]] bool HandleSectorTransformError(i32 sector) override;
    [[nodiscard]] bool GetFailedSectors(std::vector<i32>* out) override;

private:
    std::vector<i32> m_failedSectors;
};

class VnqRepairOnDemandErrorHandler : public VnqErrorHandler
{
public:
    ~VnqRepairOnDemandErrorHandler() override;
    // RepairFile: marks the section remote and reads it again (up to three times).
    [[nodiscard]] bool HandleInitSectorTableError(IOStream* stream, void* buffer, u64 offset, u32 length) override;
    [[nodiscard]] bool HandleMD5BlockError(IOStream* stream, void* buffer, u64 md5TablePosition, u32 block,
                                           u32 chunkSize, u32 amount, u8* md5) override;
    // RepairCacheFile: deletes the damaged copy and reads the file from the next archive.
    [[nodiscard]] bool HandleNonStreamableFileError(IOStream* stream, void* buffer, u64 offset,
                                                    u32 length) override;
};

enum ErrorHandlerKind : int
{
    ERROR_HANDLER_PLAIN = 0,
    ERROR_HANDLER_STANDALONE_REPAIR,
    ERROR_HANDLER_REPAIR_ON_DEMAND,
};

// The handler a file stream of archive gets for its open flags: standalone repair with
// open flag 0x800; repair on demand when the archive has a raw chunk size of 1 or more
// and the library's repairs are enabled; the plain handler otherwise.
[[nodiscard]] ErrorHandlerKind ChooseErrorHandler(u32 openFlags, const System_Vorna::Archive* archive);
// A new heap handler of that kind; null when memory runs out.
[[nodiscard]] std::unique_ptr<VnqErrorHandler> CreateErrorHandler(ErrorHandlerKind kind);

// The handler a stream carries (its errorHandler field), or null.
[[nodiscard]] inline VnqErrorHandler* ErrorHandlerOf(const IOStream* stream)
{
    return stream != nullptr ? static_cast<VnqErrorHandler*>(stream->errorHandler) : nullptr;
}
} // namespace Halvorne::Vorna
