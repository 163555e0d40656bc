// The metadata layer: the first layer of a patch file's reading stream, which reads and
// checks the patch information header and moves the stream onto the delta stack.
#include "archive/patch/PatchLayers.h"

#include "archive/globals/ArchiveErrors.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/patch/PatchFormat.h"
#include "archive/stream/IOStackManager.h"
#include "archive/vorna/BlockMD5Layer.h"
#include "archive/vorna/IOHandler.h"
#include "archive/vorna/VornaLayer.h"

#include <cstring>

namespace System_Vorna
{
namespace
{
constexpr u32 kCompressionBits = 0x0000FF00u;
constexpr u32 kEncryptionBits = 0x000F0000u;

bool OnMetadataStack(const IOStream* stream)
{
    return stream->stack != nullptr && (stream->stack->id & IO_LAYER_METADATA) != 0;
}

// While a stream is on its metadata stack it holds one archive reference of its own
// (the Vorna layer takes its own once the delta stack is opened).
void DropMetadataReference(IOStream* stream)
{
    if (stream->archive != nullptr)
    {
        DropArchiveRef(stream->archive);
    }
}

// The header's checks: byte 2 zero, the flags word, and (the whole header read) a delta
// size that is not zero, fits the stored bytes when they are stored whole, and stays
// within what the library will buffer.
bool CheckHeader(const IOStream* stream, const u8* header, u32 count)
{
    if (count < kPatchInfoBytes)
    {
        ReportError(ARCHIVE_ERROR_FILE_IO, "%s - read incomplete %d", "ReadAndInitializeMetadata",
                    static_cast<int>(count));
        return false;
    }
    const u32 flags = Halvorne::Patch::Read32(header + 4);
    if (header[2] != 0 || flags != kPatchInfoFlags)
    {
        ReportError(kPatchCorruptError, "%s - meta corrupted %u %d", "ReadAndInitializeMetadata", static_cast<u32>(header[2]),
                    static_cast<int>(flags));
        return false;
    }
    const u64 deltaSize = Halvorne::Patch::Read32(header + 8);
    const bool whole = (stream->entry.flags & (kCompressionBits | kEncryptionBits)) == 0;
    if (deltaSize > Halvorne::Patch::kMaxPatchBuffer ||
        (whole && kPatchInfoBytes + deltaSize > stream->entry.storedSize) || stream->entry.storedSize < kPatchInfoBytes)
    {
        ReportError(kPatchCorruptError, "%s - meta corrupted %u %d", "ReadAndInitializeMetadata", static_cast<u32>(header[2]),
                    static_cast<int>(flags));
        return false;
    }
    return true;
}

// The first bytes of the stored data: through the temporary validating handler when
// there is one, else straight from the archive's stream.
bool ReadHeaderBytes(IOStream* stream, IOHandler* temporary, u8* header, u32* count)
{
    const u64 stored = stream->entry.storedSize;
    u32 amount = static_cast<u32>(stored < kMetadataReadBytes ? stored : kMetadataReadBytes);
    if (temporary != nullptr)
    {
        if (amount != 0 && !temporary->ReadData(header, 0, &amount))
        {
            ReportError(ARCHIVE_ERROR_FILE_IO, "%s - fail in readFunc ", "ReadAndInitializeMetadata");
            return false;
        }
        *count = amount;
        return true;
    }
    if (amount != 0 && !StreamReadAt(stream->archive->Stream(), header, stream->entry.filePosition, amount, &amount))
    {
        ReportError(ARCHIVE_ERROR_FILE_IO, "%s - fail in Read", "ReadAndInitializeMetadata");
        return false;
    }
    *count = amount;
    return true;
}

bool Open(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    if (!(request->flags & kReopenFlag))
    {
        if (!BindOpenEntry(request) || stream->archive == nullptr || stream->archive->Stream() == nullptr)
        {
            return false;
        }
        AddArchiveRef(stream->archive, true);
    }
    if ((request->flags & kRawPatchAccess) || (stream->archive->flags & kRawPatchAccess))
    {
        const bool ok = ReadAndInitializeMetadata(stream);
        if (!ok && OnMetadataStack(stream))
        {
            DropMetadataReference(stream); // the opener discards a stream whose Open failed
        }
        return ok;
    }
    return true;
}

bool Close(IOLayer* self, IORequest* request)
{
    // Never initialised: give back the reference; below lies a Vorna layer without a
    // handler, which has nothing to close.
    DropMetadataReference(request->stream);
    (void)PassDown(self, request);
    return true;
}

bool Read(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    if (!ReadAndInitializeMetadata(stream) || OnMetadataStack(stream))
    {
        return false;
    }
    return IssueRequest(stream, request);
}

bool GetSize(IOLayer*, IORequest* request)
{
    request->offset = request->stream->entry.fileSize;
    return true;
}

constexpr IOLayer kMetadataLayer = {
    IO_LAYER_METADATA, nullptr, {Open, Close, Read, nullptr, nullptr, GetSize, nullptr, nullptr, nullptr, nullptr, nullptr}};
} // namespace

const IOLayer& MetadataLayer()
{
    return kMetadataLayer;
}

bool ReadAndInitializeMetadata(IOStream* stream)
{
    if (!OnMetadataStack(stream))
    {
        return true;
    }
    Archive* archive = stream->archive;
    if (archive == nullptr || archive->Stream() == nullptr)
    {
        return false;
    }
    // In an archive with chunk MD5s the header is read through a validating stream,
    // which the real handler takes over once the delta stack is open.
    IOHandler* temporary = nullptr;
    const i32 chunk = archive->header.RawChunkSize();
    if (chunk > 0)
    {
        IOStream* owner = nullptr;
        if (!CreateHandlerStream(stream, static_cast<u32>(chunk), 0, &owner))
        {
            ReportError(ARCHIVE_ERROR_FILE_IO, "%s - fail in readFunc ", "ReadAndInitializeMetadata");
            return false;
        }
        temporary = static_cast<IOHandler*>(stream->handler);
    }
    auto dropTemporary = [&]
    {
        if (temporary != nullptr && stream->handler == temporary)
        {
            stream->handler = nullptr;
            stream->readFunction = nullptr;
            stream->writeFunction = nullptr;
        }
        delete temporary;
    };
    u8 header[kMetadataReadBytes] = {};
    u32 count = 0;
    if (!ReadHeaderBytes(stream, temporary, header, &count) || !CheckHeader(stream, header, count))
    {
        dropTemporary();
        return false;
    }
    IOLayer* delta = IOStackManager::GetLayerStack((stream->stack->id & ~IO_LAYER_METADATA) | IO_LAYER_DELTA);
    if (delta == nullptr)
    {
        dropTemporary();
        return false;
    }
    stream->stack = delta;
    DropMetadataReference(stream);
    IORequest request{};
    request.op = IO_OPEN;
    request.stream = stream;
    request.name = stream->name;
    request.flags = kReopenFlag;
    request.entry = &stream->entry;
    request.entryIndex = stream->entryIndex;
    request.buffer = header;
    request.amount = count;
    // The delta layer moved what the temporary handler validated through to the real
    // handler; the temporary one goes either way.
    const bool opened = IssueRequest(stream, &request);
    dropTemporary();
    return opened;
}
} // namespace System_Vorna
