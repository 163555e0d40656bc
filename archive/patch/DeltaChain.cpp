// The chain work of patch files: opening the base, reading the base and the patch
// data (each checked by its MD5, repaired once when it fails), and applying the chain
// from the deepest patch up.
#include "archive/patch/DeltaState.h"

#include "archive/files/FileOpen.h"
#include "archive/files/FileQueries.h"
#include "archive/files/FileRead.h"
#include "archive/globals/ArchiveErrors.h"
#include "archive/patch/ChunkWalk.h"
#include "archive/patch/Patch.h"
#include "archive/patch/PatchFormat.h"
#include "core/hash/HashMD5.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace System_Vorna
{
namespace
{
// Rebuilds a patched file from its base and the patches above it. OpenPatchBase comes first: it
// obtains the MD5s, opens the base and can check the chain below. PatchIntoBuffer then collects
// the DeltaState of each level, reads the deepest base and runs PatchLevel upwards, each output
// being the source of the next level. FreeDeltaState closes the base and deletes the state. Reads
// are checked by MD5 where one is known, with one repair and a second try on failure.
constinit std::atomic<PatchAppliedCallback> g_applied{nullptr};

bool AllZero(const u8* bytes)
{
    static const u8 kZero[16] = {};
    return std::memcmp(bytes, kZero, 16) == 0;
}

bool Md5Is(const u8* data, u32 length, const u8* expected)
{
    u8 digest[16];
    Halvorne::Hash::MD5(digest, data, length);
    return std::memcmp(digest, expected, 16) == 0;
}

// The chunk walk over the patch data as stored.
bool ReadForWalk(void* context, u64 offset, u8* destination, u32 count)
{
    return ReadBelowDelta(static_cast<IOStream*>(context), offset, destination, count);
}

// The MD5s before and after from the patch data's "MD5_" chunk.
bool LoadPatchMd5s(DeltaState* state)
{
    u64 at = 0;
    u8 chunk[Halvorne::Patch::kMd5ChunkLength];
    // The chunk holds 8 bytes of tag and size, then the MD5 before at 8 and the MD5 after at 24.
    // Equal MD5s are refused, as such a patch would change nothing.
    if (!Halvorne::Patch::FindChunk(ReadForWalk, state->stream, state->deltaSize, Halvorne::Patch::kTagMd5,
                                    Halvorne::Patch::kMd5ChunkLength, &at) ||
        !ReadBelowDelta(state->stream, at, chunk, sizeof chunk) || std::memcmp(chunk + 8, chunk + 24, 16) == 0)
    {
        return false;
    }
    std::memcpy(state->md5Before, chunk + 8, 16);
    std::memcpy(state->md5After, chunk + 24, 16);
    return true;
}

// Null ends the walk down the chain: either no base is open, or its stream has no delta state.
DeltaState* BaseState(const DeltaState* state)
{
    if (state->base == nullptr || state->base->stream == nullptr)
    {
        return nullptr;
    }
    return DeltaOf(state->base->stream);
}

void CloseBase(DeltaState* state)
{
    (void)SFileCloseFile(state->base);
    state->base = nullptr;
}

// A buffer sized by a patch's numbers: bounded, and a failed allocation is a failure.
std::unique_ptr<u8[]> NewBuffer(u64 size)
{
    if (size > Halvorne::Patch::kMaxPatchBuffer)
    {
        return nullptr;
    }
    // A size of 0 still allocates one byte, so that a null result means failure alone.
    return std::unique_ptr<u8[]>(new (std::nothrow) u8[size == 0 ? 1 : size]);
}

// Reads into buffer with read() and checks its MD5; on failure repairs once and tries
// again.
template <typename ReadFn>
bool ReadChecked(HSFILERecord* repairable, u8* buffer, u32 size, const u8* md5, ReadFn read, auto report)
{
    // A null md5 skips the comparison, and the read's own result decides.
    if (read() && (md5 == nullptr || Md5Is(buffer, size, md5)))
    {
        return true;
    }
    report();
    if (repairable == nullptr || !SFileRepairFile(repairable))
    {
        return false;
    }
    // The buffer is read from scratch after the repair, and this second result is final, with no
    // further report.
    return read() && (md5 == nullptr || Md5Is(buffer, size, md5));
}

// Reads the whole base file, which must match the MD5 this patch expects before it; the base is
// also the file that is repaired.
bool ReadSource(DeltaState* state, u8* buffer, u32 size)
{
    IOStream* base = state->base->stream;
    return ReadChecked(
        state->base, buffer, size, state->md5Before,
        [&] { return StreamReadAt(base, buffer, 0, size, nullptr); },
        [&] { ReportError(ARCHIVE_ERROR_FILE_IO, "%s - Read source error %u", "ReadSource", size); });
}

bool PatchLevel(DeltaState* state, u8* target, const u8* source, u32 sourceSize)
{
    const std::unique_ptr<u8[]> delta = NewBuffer(state->deltaSize);
    if (delta == nullptr)
    {
        return false;
    }
    // The repair needs a file record, so the stream is boxed for the time of the read and freed
    // before the result is tested, which covers the failure path too.
    HSFILERecord* self = BoxStream(state->stream);
    const bool read = ReadChecked(
        self, delta.get(), state->deltaSize, AllZero(state->patchMd5) ? nullptr : state->patchMd5,
        [&] { return ReadBelowDelta(state->stream, 0, delta.get(), state->deltaSize); },
        [&] {
            ReportError(ARCHIVE_ERROR_FILE_IO, "%s - Read delta error %lld %u", "PatchLevel", 0ll, state->deltaSize);
        });
    FreeFileRecord(self);
    if (!read)
    {
        return false;
    }
    const auto targetSize = static_cast<u32>(state->targetSize);
    // Applying the patch without an error is not enough: the result must also match the MD5 after
    // it.
    return Halvorne::Patch::ApplyPatchFromMemory(delta.get(), state->deltaSize, target, targetSize, source,
                                                 sourceSize) &&
           Md5Is(target, targetSize, state->md5After);
}
} // namespace

void SetPatchAppliedCallback(PatchAppliedCallback callback)
{
    g_applied.store(callback, std::memory_order_release);
}

bool OpenPatchBase(DeltaState* state, bool check)
{
    IOStream* stream = state->stream;
    // Needed before the open below, which passes md5Before to pick the base.
    if (AllZero(state->md5Before) && !LoadPatchMd5s(state))
    {
        return false;
    }
    // An open base is kept in the state, so later calls use it again.
    if (state->base == nullptr)
    {
        // The stream's own archive handle is preferred; the archive's handle serves when that is
        // 0.
        const ArchiveHandle through = stream->archiveHandle != 0 ? stream->archiveHandle : stream->archive->handle;
        HSFILERecord* base = nullptr;
        if (SFileOpenFileEx(through, stream->name, state->md5Before, kBaseOpenFlags, &base, kAnyStoredSize) ==
            OPEN_FAILED)
        {
            ReportError(ARCHIVE_ERROR_FILE_INVALID, "%s - fail to open ", "OpenSrcFile");
            stream->chainComplete = 0;
            return false;
        }
        state->base = base;
    }
    if (check)
    {
        // Every patch below this one is initialised, down to a file that is no patch;
        // a chain deeper than the bound counts as broken.
        DeltaState* level = state;
        for (int depth = 0; level != nullptr && level->base != nullptr; ++depth)
        {
            IOStream* base = level->base->stream;
            if (depth >= kMaxPatchChain || !ReadAndInitializeMetadata(base))
            {
                // Closing the top base also resets state->base, so the next call opens it anew.
                CloseBase(state);
                stream->chainComplete = 0;
                return false;
            }
            level = DeltaOf(base);
        }
    }
    // This function clears chainComplete but does not set it, so a chain marked broken earlier
    // still fails here.
    return stream->chainComplete != 0;
}

bool PatchIntoBuffer(DeltaState* state, u8* destination)
{
    // Index 0 is the requested file and the last entry the deepest patch, whose base is read as
    // plain data.
    std::vector<DeltaState*> chain{state};
    for (DeltaState* next = BaseState(state); next != nullptr; next = BaseState(next))
    {
        if (chain.size() >= static_cast<std::size_t>(kMaxPatchChain))
        {
            return false;
        }
        chain.push_back(next);
    }
    DeltaState* deepest = chain.back();
    if (deepest->base == nullptr)
    {
        return false;
    }
    const u64 baseSize = SFileGetFileSize(deepest->base);
    std::unique_ptr<u8[]> source = NewBuffer(baseSize);
    if (source == nullptr || !ReadSource(deepest, source.get(), static_cast<u32>(baseSize)))
    {
        return false;
    }
    u32 sourceSize = static_cast<u32>(baseSize);
    // A single patch writes straight into the destination, so after a failure its contents must
    // not be used.
    if (chain.size() == 1)
    {
        if (!PatchLevel(state, destination, source.get(), sourceSize))
        {
            return false;
        }
    }
    else
    {
        // Counts down to 0: with three patches the levels run 2, 1, 0. Each output replaces the
        // source, which frees the older buffer.
        for (std::size_t i = chain.size(); i-- > 0;)
        {
            std::unique_ptr<u8[]> output = NewBuffer(chain[i]->targetSize);
            if (output == nullptr || !PatchLevel(chain[i], output.get(), source.get(), sourceSize))
            {
                ReportError(kPatchCorruptError, "%s - PatchLevel error", "PatchIntoBuffer");
                return false;
            }
            source = std::move(output);
            sourceSize = static_cast<u32>(chain[i]->targetSize);
        }
        // sourceSize is now the target size of the requested file, and the destination must have
        // room for that many bytes.
        std::memcpy(destination, source.get(), sourceSize);
        if (!Md5Is(destination, sourceSize, state->md5After))
        {
            return false;
        }
    }
    // Loaded once into a local, so that a callback reset by another thread cannot become null
    // between the test and the call. It runs only after the data has passed its MD5 check.
    if (const PatchAppliedCallback callback = g_applied.load(std::memory_order_acquire))
    {
        callback(destination, state->targetSize, state->stream, state->md5After);
    }
    return true;
}

void FreeDeltaState(IOStream* stream)
{
    DeltaState* state = DeltaOf(stream);
    if (state == nullptr)
    {
        return;
    }
    // Detached first, so the stream no longer points to the state while its base is closed and it
    // is deleted.
    stream->deltaState = nullptr;
    if (state->base != nullptr)
    {
        CloseBase(state);
    }
    delete state;
}
} // namespace System_Vorna
