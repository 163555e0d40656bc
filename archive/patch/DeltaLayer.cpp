// The delta layer's operations: opening a patch file's delta stack, reading the patched
// content, the sizes, and closing.
#include "archive/patch/DeltaState.h"

#include "archive/globals/ArchiveErrors.h"
#include "archive/handles/ArchiveTable.h"
#include "archive/patch/PatchFormat.h"
#include "archive/stream/IOStackManager.h"
#include "archive/patch/ChunkWalk.h"
#include "archive/vorna/IOHandler.h"
#include "archive/writing/FreeSpace.h"

#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
bool RawAccess(const IOStream* stream)
{
    return stream->archive != nullptr && (stream->archive->flags & kRawPatchAccess) != 0;
}

IOHandler* HandlerOf(const IOStream* stream)
{
    return static_cast<IOHandler*>(stream->handler);
}

DeltaState* NewState(IOStream* stream)
{
    DeltaState* state = new (std::nothrow) DeltaState();
    if (state != nullptr)
    {
        state->stream = stream;
        state->targetSize = stream->entry.fileSize;
        state->headerOffset = stream->entry.filePosition;
        stream->deltaState = state;
    }
    return state;
}

// The stream's entry describes the patch data from now on: it starts after the
// header, and its size is the delta size.
bool AdjustHandleBlockEntry(IOStream* stream, DeltaState* state)
{
    if (state->deltaSize == 0)
    {
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "%s - m_deltaSize is 0", "AdjustHandleBlockEntry");
        return false;
    }
    stream->entry.filePosition = state->headerOffset + kPatchInfoBytes;
    if (IOHandler* handler = HandlerOf(stream))
    {
        handler->UpdateBaseOffset();
    }
    stream->entry.storedSize -= kPatchInfoBytes;
    stream->entry.fileSize = state->deltaSize;
    return true;
}

bool InitializeDeltaData(IOStream* stream, const u8* header)
{
    DeltaState* state = NewState(stream);
    if (state == nullptr)
    {
        return false;
    }
    state->deltaSize = Halvorne::Patch::Read32(header + 8);
    std::memcpy(state->patchMd5, header + 12, 16);
    return AdjustHandleBlockEntry(stream, state);
}

// The patch information header in front of the written patch data; the entry then
// describes the patched file and goes into the archive's entry table, and the room the
// patch did not use is given back.
bool FinishWrittenPatch(IOStream* stream, DeltaState* state)
{
    IOHandler* handler = HandlerOf(stream);
    if (handler == nullptr)
    {
        return false;
    }
    BlockEntry& entry = stream->entry;
    const u64 written = entry.fileSize;
    u8 header[kPatchInfoBytes];
    Halvorne::Patch::Write32(header, kPatchInfoBytes);
    Halvorne::Patch::Write32(header + 4, kPatchInfoFlags);
    Halvorne::Patch::Write32(header + 8, static_cast<u32>(written));
    std::memcpy(header + 12, entry.md5, 16);
    if (written > 0xFFFFFFFFull || !StreamWriteAt(handler->Inner(), header, state->headerOffset, kPatchInfoBytes))
    {
        return false;
    }
    entry.filePosition = state->headerOffset;
    handler->SetExpectedSize(written);
    entry.fileSize = state->writtenTargetSize;
    std::memcpy(entry.md5, state->md5After, 16);
    entry.storedSize += kPatchInfoBytes;
    entry.patch = 1;
    Archive* archive = stream->archive;
    {
        const Halvorne::Lock::ScopedLock lock(&archive->mutex); // the stream holds the archive
        if (stream->entryIndex >= 0 && static_cast<std::size_t>(stream->entryIndex) < archive->blocks.size())
        {
            archive->blocks[static_cast<std::size_t>(stream->entryIndex)] = entry;
        }
    }
    ReleaseUnusedSpace(archive, state->headerOffset, written + kPatchInfoBytes, entry.storedSize, false);
    return true;
}

// Leaves the stream on the stack that fails every operation.
bool FailOpen(IORequest* request, IOHandler* temporary)
{
    IOStream* stream = request->stream;
    ReportError(kPatchCorruptError, "%s - error and close", "delta_open");
    if (temporary != nullptr && stream->handler == temporary)
    {
        stream->handler = nullptr; // its owner frees it
    }
    IORequest close{};
    close.op = IO_CLOSE;
    close.stream = stream;
    (void)IssueRequest(stream, &close);
    stream->stack = IOStackManager::GetLayerStack(0);
    return false;
}

bool Open(IOLayer* self, IORequest* request)
{
    IOStream* stream = request->stream;
    // The handler the metadata layer read the header through, if any: its owner frees
    // it, so a failure detaches it before the stack is closed.
    IOHandler* temporary = HandlerOf(stream);
    if (request->buffer == nullptr)
    {
        // A new patch file, opened for writing.
        if (!PassDown(self, request) || NewState(stream) == nullptr)
        {
            ReportError(kPatchCorruptError, "%s - stack open error", "delta_open");
            return FailOpen(request, temporary);
        }
        return true;
    }
    if (!InitializeDeltaData(stream, request->buffer))
    {
        ReportError(kPatchCorruptError, "%s - InitializeDeltaData error", "delta_open");
        return FailOpen(request, temporary);
    }
    DeltaState* state = DeltaOf(stream);
    const u32 sector = stream->archive->sectorSize;
    const u64 target = state->targetSize;
    if (sector != 0 && state->deltaSize >= sector && target <= 0xFFFFFFFFu && target < state->deltaSize &&
        target / sector < state->deltaSize / sector)
    {
        // More delta sectors than the target file's: the sector table is sized apart.
        request->flags |= kSeparateSectorTable;
    }
    if (!PassDown(self, request))
    {
        return FailOpen(request, temporary);
    }
    IOHandler* handler = HandlerOf(stream);
    if (temporary != nullptr && handler != nullptr && handler != temporary)
    {
        handler->SetInner(temporary->Inner()); // keep reading through the validating stream
    }
    if (!RawAccess(stream) && !OpenPatchBase(state, false))
    {
        return FailOpen(request, temporary);
    }
    return true;
}

bool Close(IOLayer* self, IORequest* request)
{
    IOStream* stream = request->stream;
    Archive* archive = stream->archive;
    if (archive != nullptr)
    {
        AddArchiveRef(archive, true);
    }
    bool finished = true;
    if (DeltaState* state = DeltaOf(stream); state != nullptr && state->written && archive != nullptr &&
                                             archive->Stream() != nullptr)
    {
        finished = FinishWrittenPatch(stream, state);
    }
    FreeDeltaState(stream);
    // A header that could not be written still closes the stream below (nothing else
    // would free its handler), but the Close fails.
    const bool closed = PassDown(self, request) && finished;
    if (archive != nullptr)
    {
        DropArchiveRef(archive);
    }
    return closed;
}

// The first write of a new patch file carries the whole patch: its "PTCH" and "MD5_"
// chunks give the sizes and MD5s, and the patch gets its room (header included).
bool StartWrittenPatch(IOStream* stream, DeltaState* state, const u8* bytes, u32 amount)
{
    if (ArchiveRawChunkSize(stream->archive) > 0)
    {
        // The chunk digests are taken as the bytes are written in order; a patch file's
        // header is written last, in front of them.
        ReportError(ARCHIVE_ERROR_INVALID_PARAMETER, "%s - patch files are not written to archives with chunk digests",
                    "delta_write");
        return false;
    }
    u64 at = 0;
    if (!Halvorne::Patch::FindChunk(bytes, amount, Halvorne::Patch::kTagPatch, Halvorne::Patch::kPatchChunkLength,
                                    &at))
    {
        return false;
    }
    state->writtenSourceSize = Halvorne::Patch::Read32(bytes + at + 8);
    state->writtenTargetSize = Halvorne::Patch::Read32(bytes + at + 12);
    if (!Halvorne::Patch::FindChunk(bytes, amount, Halvorne::Patch::kTagMd5, Halvorne::Patch::kMd5ChunkLength, &at))
    {
        return false;
    }
    std::memcpy(state->md5Before, bytes + at + 8, 16);
    std::memcpy(state->md5After, bytes + at + 24, 16);
    if (state->headerOffset == kHeaderUnallocated)
    {
        const u64 position = AllocArchiveSpace(stream->archive, static_cast<u64>(amount) + kPatchInfoBytes, false, false);
        if (position == kNoSpace)
        {
            return false;
        }
        state->headerOffset = position;
    }
    stream->entry.filePosition = state->headerOffset + kPatchInfoBytes;
    if (IOHandler* handler = HandlerOf(stream))
    {
        handler->UpdateBaseOffset();
    }
    return true;
}

bool Write(IOLayer* self, IORequest* request)
{
    IOStream* stream = request->stream;
    DeltaState* state = DeltaOf(stream);
    if (state == nullptr || stream->archive == nullptr)
    {
        return false;
    }
    if (!state->written && !StartWrittenPatch(stream, state, request->buffer, request->amount))
    {
        return false;
    }
    const bool ok = PassDown(self, request);
    state->written = state->written || ok;
    return ok;
}

bool Read(IOLayer* self, IORequest* request)
{
    IOStream* stream = request->stream;
    if (RawAccess(stream))
    {
        return PassDown(self, request);
    }
    DeltaState* state = DeltaOf(stream);
    if (state == nullptr || !OpenPatchBase(state, true))
    {
        return false;
    }
    const u64 target = state->targetSize;
    const u64 offset = request->offset;
    if (offset > target)
    {
        return false; // past the end (only a read at exactly the end gives 0 bytes)
    }
    u32 amount = request->amount;
    if (amount > target - offset)
    {
        amount = static_cast<u32>(target - offset);
    }
    request->amount = amount;
    if (amount == 0)
    {
        return true;
    }
    if (state->applied == nullptr && offset == 0 && amount == target)
    {
        // The whole content straight into the caller's buffer, nothing kept.
        if (!PatchIntoBuffer(state, request->buffer))
        {
            return false;
        }
        stream->position = amount;
        return true;
    }
    if (state->applied == nullptr)
    {
        if (target > Halvorne::Patch::kMaxPatchBuffer)
        {
            return false;
        }
        state->applied.reset(new (std::nothrow) u8[target == 0 ? 1 : target]);
        state->appliedSize = static_cast<u32>(target);
        if (state->applied == nullptr || !PatchIntoBuffer(state, state->applied.get()))
        {
            state->applied.reset();
            ReportError(kPatchCorruptError, "%s - PatchIntoAppliedBuffer error %lld %d %llu", "Read",
                        static_cast<long long>(offset), static_cast<int>(amount),
                        static_cast<unsigned long long>(target));
            return false;
        }
    }
    if (offset + amount > state->appliedSize)
    {
        return false;
    }
    std::memcpy(request->buffer, state->applied.get() + offset, amount);
    stream->position = offset + amount;
    return true;
}

bool GetSize(IOLayer*, IORequest* request)
{
    const IOStream* stream = request->stream;
    const DeltaState* state = DeltaOf(stream);
    if (state == nullptr)
    {
        return false;
    }
    request->offset = RawAccess(stream) ? state->deltaSize : state->targetSize;
    return true;
}

constexpr IOLayer kDeltaLayer = {
    IO_LAYER_DELTA, nullptr, {Open, Close, Read, Write, nullptr, GetSize, nullptr, nullptr, nullptr, nullptr, nullptr}};
} // namespace

const IOLayer& DeltaLayer()
{
    return kDeltaLayer;
}

bool ReadBelowDelta(IOStream* stream, u64 offset, u8* buffer, u32 amount)
{
    // The level whose read is the delta layer's; its own below is where the patch
    // data is read as stored.
    for (IOLayer* level = stream->stack; level != nullptr; level = level->below)
    {
        if (level->ops[IO_SLOT_READ] == kDeltaLayer.ops[IO_SLOT_READ])
        {
            IORequest request{};
            request.op = IO_READ;
            request.stream = stream;
            request.buffer = buffer;
            request.offset = offset;
            request.amount = amount;
            return PassDown(level, &request) && request.amount == amount;
        }
    }
    return false;
}
} // namespace System_Vorna

bool SFileGetPatchMD5s(HSFILERecord* file, Halvorne::u8 before[16], Halvorne::u8 after[16])
{
    using namespace System_Vorna;
    if (file == nullptr || file->stream == nullptr || !ReadAndInitializeMetadata(file->stream))
    {
        return false;
    }
    const DeltaState* state = DeltaOf(file->stream);
    if (state == nullptr)
    {
        return false;
    }
    std::memcpy(before, state->md5Before, 16);
    std::memcpy(after, state->md5After, 16);
    return true;
}
