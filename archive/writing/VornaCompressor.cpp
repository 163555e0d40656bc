// SFileOpenVornaCompressor and SFileReadCompressorOutput: a stream that compresses
// data the way its archive would store it (sector size, compression list, checksum
// layer) but is tied to nothing of the archive once open.
//
// The writer it opens would place the stored bytes in the archive's space and copy
// its entry into the archive's table. Detached, it has neither: its stored bytes go to
// a memory stream of its own instead of the archive's stream, and its entry stays in
// the stream. So the archive's file, tables and free space are never touched, and the
// archive may close while the compressor lives on.
#include "archive/writing/FileCreate.h"

#include "archive/globals/ArchiveErrors.h"
#include "archive/globals/ServicesEntry.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/stream/IOStackManager.h"
#include "archive/stream/MemoryLayer.h"
#include "archive/vorna/IOHandler.h"
#include "archive/writing/WritingHandlers.h"

#include <algorithm>

using namespace System_Vorna;

namespace
{
constexpr u32 kCreateBits = 0x7;
constexpr u32 kStreamOpenBits = 0x424;
constexpr u32 kPatchFile = 0x00100000u;
constexpr u32 kChecksumCrc = 1;
constexpr u32 kChecksumMd5 = 4;

u32 CompressorLayers(const Archive* archive, const BlockEntry& entry, u32 openFlags)
{
    u32 layers = IO_LAYER_VORNA;
    if (openFlags & CREATE_LOCKED)
    {
        layers |= IO_LAYER_LOCK;
    }
    if (archive != nullptr && (archive->checksumFlags & (kChecksumCrc | kChecksumMd5)) != 0)
    {
        layers |= IO_LAYER_CHECKSUM;
    }
    if (entry.flags & kPatchFile)
    {
        layers |= IO_LAYER_DELTA;
    }
    return layers;
}

bool IsWriter(IOHandler* handler)
{
    return dynamic_cast<VornaReadWriteHandler*>(handler) != nullptr ||
           dynamic_cast<SectorReadWriteHandler*>(handler) != nullptr;
}

// Closes a stream that opened but cannot serve as a compressor.
void CloseOpened(IOStream* stream)
{
    IOStream::AddReference(stream);
    (void)IOStream::Release(stream);
}

// The writer stores into a memory stream of its own from offset 0 on, and the stream
// gives back what its Open took of the archive: the references, the owner, the handle
// it was opened through and the archive's disk file.
bool Detach(IOStream* stream)
{
    IOHandler* handler = static_cast<IOHandler*>(stream->handler);
    HSFILERecord* memory = OpenMemoryStream(nullptr);
    if (memory == nullptr)
    {
        return false;
    }
    handler->SetInner(memory->stream);
    FreeFileRecord(memory);
    handler->SetBaseOffset(0);
    stream->entry.filePosition = 0;
    if (Archive* view = handler->viewArchive)
    {
        handler->viewArchive = nullptr;
        (void)ReleaseArchivePtr(view);
    }
    if (stream->archive != nullptr)
    {
        DropArchiveRef(stream->archive);
    }
    stream->archive = nullptr;
    stream->archiveHandle = 0;
    stream->file = nullptr;
    return true;
}

IOStream* OpenCompressor(ArchiveLock& lock, u32 size, u32 flags)
{
    Archive* archive = lock.Get();
    BlockEntry entry;
    entry.filePosition = ~0ull;
    entry.storedSize = 0;
    entry.fileSize = size;
    const u32 requested = (flags & ~kCreateBits) | CREATE_WRITE;
    entry.flags = requested & ~kStreamOpenBits;
    const u32 openFlags = requested & kStreamOpenBits;
    IOStream* stream = IOStream::Allocate("", archive, &entry, openFlags);
    if (stream == nullptr)
    {
        return nullptr;
    }
    stream->stack = IOStackManager::GetLayerStack(CompressorLayers(archive, entry, openFlags));
    IORequest request{};
    request.op = IO_OPEN;
    request.stream = stream;
    request.name = "";
    request.flags = openFlags;
    request.entry = &entry;
    request.entryIndex = -1;
    if (!IssueRequest(stream, &request))
    {
        IOStream::Discard(stream);
        return nullptr;
    }
    // A reader (an archive not opened for writing) would refuse every write, and a
    // patch file's header is placed in its archive's space: neither can be detached.
    IOHandler* handler = static_cast<IOHandler*>(stream->handler);
    if (handler == nullptr || !IsWriter(handler) || (entry.flags & kPatchFile) || !Detach(stream))
    {
        CloseOpened(stream);
        return nullptr;
    }
    return stream;
}

// The compressor's memory stream, or null for any other file.
IOStream* OutputOf(HSFILERecord* file)
{
    if (file == nullptr || file->stream == nullptr || file->stream->archive != nullptr)
    {
        return nullptr;
    }
    IOHandler* handler = static_cast<IOHandler*>(file->stream->handler);
    if (handler == nullptr || !IsWriter(handler) || handler->Inner() == nullptr ||
        handler->Inner()->memoryState == nullptr)
    {
        return nullptr;
    }
    return handler->Inner();
}

class StreamMutexHold
{
public:
    explicit StreamMutexHold(IOStream* stream) : m_mutex(stream->mutex)
    {
        if (m_mutex != nullptr)
        {
            (void)Halvorne::Lock::Mutex::Lock(m_mutex);
        }
    }
    ~StreamMutexHold()
    {
        if (m_mutex != nullptr)
        {
            (void)Halvorne::Lock::Mutex::Unlock(m_mutex);
        }
    }
    StreamMutexHold(const StreamMutexHold&) = delete;
    StreamMutexHold& operator=(const StreamMutexHold&) = delete;

private:
    Halvorne::Lock::Mutex* m_mutex;
};
} // namespace

bool SFileOpenVornaCompressor(ArchiveHandle archive, u32 size, u32 flags, HSFILERecord** out)
{
    if (out == nullptr)
    {
        return false;
    }
    *out = nullptr;
    InstallArchiveServices();
    IOStream* stream = nullptr;
    {
        ArchiveLock lock(archive);
        if (lock && lock->IsView())
        {
            lock.Reset(lock->parentHandle); // a view compresses as the archive it shows
        }
        if (lock)
        {
            stream = OpenCompressor(lock, size, flags);
        }
    }
    HSFILERecord* record = stream != nullptr ? BoxStream(stream) : nullptr;
    if (stream != nullptr && record == nullptr)
    {
        CloseOpened(stream);
    }
    if (record == nullptr)
    {
        ReportError(ARCHIVE_ERROR_FILE_INVALID, "SFileOpenVornaCompressor - SFILE_ERROR_FILE_INVALID");
        return false;
    }
    *out = record;
    return true;
}

bool SFileReadCompressorOutput(HSFILERecord* compressor, u64 offset, void* buffer, u32 amount, u32* read)
{
    if (read != nullptr)
    {
        *read = 0;
    }
    IOStream* output = OutputOf(compressor);
    if (output == nullptr || (buffer == nullptr && amount != 0))
    {
        return false;
    }
    StreamMutexHold hold(compressor->stream);
    const BlockEntry& entry = compressor->stream->entry;
    // Only a finished entry says how many stored bytes there are.
    const u64 stored = (entry.flags & kFileExists) != 0 ? entry.storedSize : 0;
    if (offset > stored)
    {
        return false;
    }
    const u32 count = static_cast<u32>(std::min<u64>(amount, stored - offset));
    if (count > 0 && !StreamReadAt(output, buffer, offset, count, nullptr))
    {
        return false;
    }
    if (read != nullptr)
    {
        *read = count;
    }
    return true;
}
