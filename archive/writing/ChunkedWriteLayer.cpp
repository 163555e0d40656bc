// The chunked-write layer: chunk-aligned writes, each chunk read back and compared.
#include "archive/writing/WritingLayers.h"

#include "archive/stream/IOStream.h"
#include "core/file/FileApi.h"
#include "core/hash/HashChecksum.h"

#include <cstdlib>
#include <new>

namespace System_Vorna
{
namespace
{
constexpr u32 kReadBackAlignment = 4096;

struct ChunkedWriteState
{
    u64 base = 0;
    u32 chunkSize = kWriteChunkBytes;
    u64 size = 0;
    u64 sizeBase = 0; // the base the size counts from; the file API's size counts from 0
};

// The state with its size counted from the stream's current base.
ChunkedWriteState* StateOf(IORequest* request)
{
    auto* state = static_cast<ChunkedWriteState*>(request->stream->chunkedWriteState);
    const u64 base = request->stream->basePosition;
    if (state != nullptr && state->sizeBase != base)
    {
        state->size = RebasedSize(state->size, state->sizeBase, base);
        state->sizeBase = base;
    }
    return state;
}

bool Open(IOLayer* self, IORequest* request)
{
    if (!PassDown(self, request))
    {
        return false;
    }
    const u64 size = Halvorne::File::GetFileInfoPtr(request->stream->file)->size;
    if (size == ~0ull)
    {
        return false;
    }
    ChunkedWriteState* state = new (std::nothrow) ChunkedWriteState();
    if (state == nullptr)
    {
        return false;
    }
    state->size = size;
    request->stream->chunkedWriteState = state;
    return true;
}

bool Close(IOLayer* self, IORequest* request)
{
    delete StateOf(request);
    request->stream->chunkedWriteState = nullptr;
    return PassDown(self, request);
}

// Reads every chunk of [begin, end) back from the levels below and compares its sum
// with that of the bytes written from data.
bool Verify(IOLayer* self, IOStream* stream, const u8* data, u64 begin, u64 end, const ChunkedWriteState* state)
{
    const u64 chunk = state->chunkSize;
    u8* buffer = static_cast<u8*>(std::aligned_alloc(kReadBackAlignment, chunk));
    if (buffer == nullptr)
    {
        return false;
    }
    bool ok = true;
    for (u64 start = begin; ok && start < end; start += chunk)
    {
        const u64 piece = end - start < chunk ? end - start : chunk;
        const u32 written = Halvorne::Hash::Adler32(data + (start - begin), static_cast<u32>(piece), 0);
        const u64 stored = state->size - start < chunk ? state->size - start : chunk;
        IORequest back{};
        back.op = IO_READ;
        back.stream = stream;
        back.buffer = buffer;
        back.offset = start;
        back.amount = static_cast<u32>(stored);
        // This layer has no Read of its own: its level's Read slot holds the next
        // implementation below it.
        const IOOperation read = self->ops[IO_SLOT_READ];
        ok = read != nullptr && read(self, &back) && back.amount == stored &&
             Halvorne::Hash::Adler32(buffer, back.amount, 0) == written;
    }
    std::free(buffer);
    return ok;
}

bool Write(IOLayer* self, IORequest* request)
{
    ChunkedWriteState* state = StateOf(request);
    const u64 offset = request->offset;
    if (state == nullptr || offset < state->base || (offset - state->base) % state->chunkSize != 0 ||
        request->amount > ~0ull - offset)
    {
        return false;
    }
    const u64 end = offset + request->amount;
    if (end < state->size && request->amount % state->chunkSize != 0)
    {
        return false; // inside the existing data only whole chunks may be replaced
    }
    // The levels below may move the request's offset (the base-position layer does):
    // the read-back uses the range as this layer was given it.
    const u8* data = request->buffer;
    if (!PassDown(self, request))
    {
        return false;
    }
    if (end >= state->size)
    {
        state->size = end;
    }
    return Verify(self, request->stream, data, offset, end, state);
}

bool Flush(IOLayer* self, IORequest* request)
{
    return PassDown(self, request);
}

bool GetSize(IOLayer*, IORequest* request)
{
    ChunkedWriteState* state = StateOf(request);
    if (state == nullptr)
    {
        return false;
    }
    request->offset = state->size;
    return true;
}

bool SetSize(IOLayer* self, IORequest* request)
{
    if (ChunkedWriteState* state = StateOf(request))
    {
        state->size = request->offset;
    }
    return PassDown(self, request);
}

constexpr IOLayer kChunkedWriteLayer = {
    IO_LAYER_CHUNKED_WRITE, nullptr, {Open, Close, nullptr, Write, Flush, GetSize, SetSize, nullptr, nullptr, nullptr, nullptr}};
} // namespace

const IOLayer& ChunkedWriteLayer()
{
    return kChunkedWriteLayer;
}
} // namespace System_Vorna
