// The Vorna layer's operations.
#include "archive/vorna/VornaLayer.h"

#include "archive/errors/VnqErrorHandler.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/vorna/BlockMD5Layer.h"
#include "archive/vorna/RegionHandler.h"
#include "archive/vorna/SectorReadHandler.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
// Implements the stream operations of the Vorna layer and publishes them as one function table.
// Open binds an entry to the stream, takes the archive references and attaches a handler and an
// error handler; BuildHandler picks the handler from the entry and the open flags. The later
// operations fetch that handler from the stream, with reads and writes going through the function
// pointers kept there. Close deletes both objects and returns the references, so no operation that
// needs the handler can succeed after it.
constexpr u32 kCompressionBits = 0x0000FF00u;
constexpr u32 kEncryptionBits = 0x000F0000u;
constexpr u32 kPatchBits = 0x00F00000u;
constexpr u32 kArchiveWritable = 0x10;

// Null until SetWritingHandlerFactory is called; until then, opens that need a writing handler
// fail. The release store and acquire load make whatever was set up before registration visible to
// the opening thread.
constinit std::atomic<WritingHandlerFactory> g_writers{nullptr};

IOHandler* HandlerOf(const IORequest* request)
{
    return static_cast<IOHandler*>(request->stream->handler);
}

// Gives back what Open takes: one reference on the archive and, if the stream was opened through
// another archive's handle, one on that view.
void ReleaseArchiveReferences(Archive* archive, Archive* view)
{
    if (archive != nullptr)
    {
        DropArchiveRef(archive);
    }
    if (view != nullptr)
    {
        (void)ReleaseArchivePtr(view);
    }
}

IOHandler* BuildHandler(IOStream* stream, IOStream* inner, u32 flags)
{
    const u64 base = stream->entry.filePosition;
    const bool whole = IsStoredWhole(stream->entry.flags, flags);
    // Both conditions are needed: asking to write in an archive that is not writable gives a
    // reading handler, not a failure.
    const bool writable = (flags & VORNA_OPEN_WRITE) && (stream->archive->flags & kArchiveWritable);
    // Tested first, so a region keeps its own handler even when it is writable and does not reach
    // the writer factory.
    if (stream->entryIndex == kRegionEntryIndex)
    {
        return new (std::nothrow) RegionHandler(stream, inner, base, stream->entry.fileSize, writable);
    }
    if ((flags & VORNA_OPEN_IN_PLACE) || writable)
    {
        const WritingHandlerFactory writers = g_writers.load(std::memory_order_acquire);
        return writers != nullptr ? writers(stream, inner, base, flags, whole) : nullptr;
    }
    if (whole)
    {
        return new (std::nothrow) VornaReadHandler(stream, inner, base);
    }
    return new (std::nothrow) SectorReadHandler(stream, inner, base);
}

bool Open(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    // A reopen keeps the entry, index, position and name that the stream already has.
    if (!(request->flags & VORNA_OPEN_REOPEN) && !BindOpenEntry(request))
    {
        return false;
    }
    Archive* archive = stream->archive;
    if (archive == nullptr || archive->Stream() == nullptr)
    {
        return false;
    }
    Archive* view = nullptr;
    if (stream->archiveHandle != 0 && stream->archiveHandle != archive->handle)
    {
        view = GetArchivePtr(stream->archiveHandle, true);
        if (view == nullptr)
        {
            return false;
        }
    }
    // Taken after the last plain return, so the exits above have nothing to undo. From here on,
    // each failure must release both the archive and the view.
    AddArchiveRef(archive, true);
    stream->file = archive->Stream()->file;
    IOHandler* handler = BuildHandler(stream, archive->Stream(), request->flags);
    // A region has no entry to fetch again: its failures are reported, never repaired.
    std::unique_ptr<Halvorne::Vorna::VnqErrorHandler> errors = Halvorne::Vorna::CreateErrorHandler(
        stream->entryIndex == kRegionEntryIndex ? Halvorne::Vorna::ERROR_HANDLER_PLAIN
                                                : Halvorne::Vorna::ChooseErrorHandler(request->flags, archive));
    // Either object may be missing. Deleting a null handler does nothing, and the function
    // pointers are cleared so that the stream keeps no way into a deleted handler.
    if (handler == nullptr || errors == nullptr)
    {
        delete handler;
        stream->readFunction = nullptr;
        stream->writeFunction = nullptr;
        ReleaseArchiveReferences(archive, view);
        return false;
    }
    handler->viewArchive = view;
    stream->handler = handler;
    stream->errorHandler = errors.release();
    // Mirrors the test in BuildHandler that selects the writing handler; the two must change
    // together, or a writing stream would get the extra stream created below.
    const bool reading = !(request->flags & VORNA_OPEN_IN_PLACE) &&
                         !((request->flags & VORNA_OPEN_WRITE) && (archive->flags & kArchiveWritable));
    const i32 chunk = archive->header.RawChunkSize();
    if (reading && chunk > 0 && stream->entryIndex >= 0 && !(stream->entry.flags & kPatchBits))
    {
        IOStream* temporary = nullptr;
        if (!CreateHandlerStream(stream, static_cast<u32>(chunk), request->flags, &temporary))
        {
            delete handler;
            delete static_cast<Halvorne::Vorna::VnqErrorHandler*>(stream->errorHandler);
            stream->handler = nullptr;
            stream->errorHandler = nullptr;
            ReleaseArchiveReferences(archive, view);
            return false;
        }
    }
    return true;
}

bool Close(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    IOHandler* handler = HandlerOf(request);
    if (handler == nullptr)
    {
        return false;
    }
    const bool result = handler->Close();
    // Copied out before the delete, because the reference is recorded only in the handler.
    Archive* view = handler->viewArchive;
    delete handler;
    delete static_cast<Halvorne::Vorna::VnqErrorHandler*>(stream->errorHandler);
    stream->handler = nullptr;
    stream->errorHandler = nullptr;
    stream->readFunction = nullptr;
    stream->writeFunction = nullptr;
    ReleaseArchiveReferences(stream->archive, view);
    return result;
}

bool Read(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    IOHandler* handler = HandlerOf(request);
    const u64 size = stream->entry.fileSize;
    // An offset equal to the size is allowed. Offsets with the top bit set are refused as
    // negative.
    if (static_cast<Halvorne::i64>(request->offset) < 0 || request->offset > size)
    {
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "%s - offset:%lld out of range (0, %llu)", "vorna_read",
                    static_cast<long long>(request->offset), static_cast<unsigned long long>(size));
        return false;
    }
    stream->position = request->offset;
    u32 amount = handler != nullptr ? handler->GetReadableAmount(request->amount, stream, request->offset) : 0;
    // Zero bytes count as a successful read when a handler exists, and as a failure without one.
    if (amount == 0)
    {
        request->amount = 0;
        return handler != nullptr;
    }
    if (stream->readFunction != nullptr && stream->readFunction(handler, request->buffer, stream->position, &amount))
    {
        stream->position += amount;
        request->amount = amount;
        return true;
    }
    Halvorne::Vorna::VnqErrorHandler* errors = Halvorne::Vorna::ErrorHandlerOf(stream);
    // A true answer only suppresses the report below; the read still returns false and the
    // position does not advance.
    if (errors != nullptr && errors->HandleReadVNQFileError(stream, request->buffer, stream->position, &amount))
    {
        return false;
    }
    ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "%s - fail to repair offset %lld amount %d", "vorna_read",
                static_cast<long long>(stream->position), static_cast<int>(amount));
    return false;
}

bool Write(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    IOHandler* handler = HandlerOf(request);
    // Writes go to stream->position, which moves on only after success, so a failed write leaves
    // it in place.
    if (handler != nullptr && stream->writeFunction != nullptr &&
        stream->writeFunction(handler, request->buffer, stream->position, request->amount))
    {
        stream->position += request->amount;
        return true;
    }
    if (Halvorne::Vorna::VnqErrorHandler* errors = Halvorne::Vorna::ErrorHandlerOf(stream))
    {
        (void)errors->HandleWriteFileError(stream, request->buffer, stream->position);
    }
    return false;
}

// Calls the handler's Close but leaves it attached, unlike the layer's Close, which also deletes
// it.
bool Flush(IOLayer*, IORequest* request)
{
    IOHandler* handler = HandlerOf(request);
    return handler != nullptr && handler->Close();
}

bool GetSize(IOLayer*, IORequest* request)
{
    request->offset = request->stream->entry.fileSize;
    return true;
}

bool SetSize(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    const u64 old = stream->entry.fileSize;
    // Stored before Extend, which judges the new size from the entry. For a 512-byte region, a
    // request for 600 is cut back to 512 there and fails. Shrinking does not involve the handler.
    stream->entry.fileSize = request->offset;
    IOHandler* handler = HandlerOf(request);
    return request->offset <= old || (handler != nullptr && handler->Extend());
}

bool GetPhysicalAddressSpan(IOLayer*, IORequest* request)
{
    IOHandler* handler = HandlerOf(request);
    return handler != nullptr && handler->GetPhysicalAddressSpan(&request->offset, &request->amount, request->flags != 0);
}

// The functions are matched to operations by position, so their order must not change; null marks
// an operation this layer does not provide.
constexpr IOLayer kVornaLayer = {
    IO_LAYER_VORNA, nullptr, {Open, Close, Read, Write, Flush, GetSize, SetSize, nullptr, nullptr, nullptr,
                              GetPhysicalAddressSpan}};
} // namespace

const IOLayer& VornaLayer()
{
    return kVornaLayer;
}

void SetWritingHandlerFactory(WritingHandlerFactory factory)
{
    g_writers.store(factory, std::memory_order_release);
}

bool BindOpenEntry(IORequest* request)
{
    IOStream* stream = request->stream;
    if (request->entry != nullptr)
    {
        stream->entry = *static_cast<const BlockEntry*>(request->entry);
    }
    stream->entryIndex = request->entryIndex;
    stream->position = 0;
    // The name is copied only if the stream has none and the request brings one. Having neither is
    // accepted, so false means that the copy could not be allocated.
    return stream->name != nullptr || request->name == nullptr || (stream->name = strdup(request->name)) != nullptr;
}

// Entry flags of 0x0200 give false, but true with VORNA_OPEN_RAW, which hands out the stored bytes
// as they are.
bool IsStoredWhole(u32 entryFlags, u32 openFlags)
{
    // Encrypted files go through the sector reader too, which decrypts them.
    return (entryFlags & (kCompressionBits | kEncryptionBits)) == 0 || (openFlags & VORNA_OPEN_RAW) != 0;
}
} // namespace System_Vorna
