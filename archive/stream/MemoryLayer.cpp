// The base layer of a stream over a memory buffer record. Offsets of 4 GiB or more
// fail: the record's size is 32 bits.
#include "archive/stream/MemoryLayer.h"

#include "archive/stream/IOStream.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace System_Vorna
{
namespace
{
// Moves the contents to a new zeroed block of exactly size bytes, so growth reads as zeros and
// shrinking cuts the tail. If the allocation fails, the record keeps its old data and size.
bool Resize(MemoryBuffer* buffer, u32 size)
{
    if (size == 0)
    {
        std::free(buffer->data);
        buffer->data = nullptr;
        buffer->size = 0;
        return true;
    }
    u8* data = static_cast<u8*>(std::calloc(size, 1));
    if (data == nullptr)
    {
        return false;
    }
    if (buffer->data != nullptr)
    {
        std::memcpy(data, buffer->data, std::min(buffer->size, size));
    }
    // The old block goes back through std::free, so a record passed in by the opener must hold
    // data from malloc or calloc, or null.
    std::free(buffer->data);
    buffer->data = data;
    buffer->size = size;
    return true;
}

bool Open(IOLayer*, IORequest* request)
{
    // request->buffer carries the record itself here, not bytes; null asks for an owned one.
    MemoryLayerState* state = new (std::nothrow) MemoryLayerState{reinterpret_cast<MemoryBuffer*>(request->buffer), false};
    if (state == nullptr)
    {
        return false;
    }
    if (state->buffer == nullptr)
    {
        state->buffer = new (std::nothrow) MemoryBuffer{0, nullptr};
        state->owned = true;
        if (state->buffer == nullptr || !Resize(state->buffer, kDefaultMemoryStreamBytes))
        {
            // Covers both failures: deleting a null record does nothing, and a failed Resize
            // leaves no data to free.
            delete state->buffer;
            delete state;
            return false;
        }
    }
    request->stream->memoryState = state;
    request->stream->position = 0;
    return true;
}

bool Close(IOLayer*, IORequest* request)
{
    MemoryLayerState* state = request->stream->memoryState;
    if (state != nullptr)
    {
        if (state->owned)
        {
            std::free(state->buffer->data);
            delete state->buffer;
        }
        delete state;
        request->stream->memoryState = nullptr;
    }
    return true;
}

bool Read(IOLayer*, IORequest* request)
{
    const MemoryBuffer* buffer = request->stream->memoryState->buffer;
    // Reading exactly at the end passes and gives 0 bytes; only an offset past it fails.
    if (request->offset > buffer->size)
    {
        return false;
    }
    const u32 offset = static_cast<u32>(request->offset);
    const u32 count = std::min(request->amount, buffer->size - offset);
    if (count > 0)
    {
        std::memcpy(request->buffer, buffer->data + offset, count);
    }
    // The caller learns of a short read here: 100 bytes asked at offset 32700 of 32768 come back
    // as 68.
    request->amount = count;
    return true;
}

bool Write(IOLayer*, IORequest* request)
{
    MemoryBuffer* buffer = request->stream->memoryState->buffer;
    const u64 end = request->offset + request->amount;
    // The offset is tested on its own because a huge one could wrap the sum to a small end.
    if (request->offset > 0xFFFFFFFFull || end > 0xFFFFFFFFull)
    {
        return false;
    }
    // Grows to just the end of the write: 10 bytes at 40000 in a 32768-byte buffer make it 40010,
    // with zeros from 32768 to 39999.
    if (end > buffer->size && !Resize(buffer, static_cast<u32>(end)))
    {
        return false;
    }
    if (request->amount > 0)
    {
        std::memcpy(buffer->data + request->offset, request->buffer, request->amount);
    }
    return true;
}

bool Flush(IOLayer*, IORequest*)
{
    return true;
}

bool GetSize(IOLayer*, IORequest* request)
{
    request->offset = request->stream->memoryState->buffer->size;
    return true;
}

bool SetSize(IOLayer*, IORequest* request)
{
    if (request->offset > 0xFFFFFFFFull)
    {
        return false;
    }
    return Resize(request->stream->memoryState->buffer, static_cast<u32>(request->offset));
}

constexpr IOLayer kMemoryLayer = {
    IO_LAYER_MEMORY, nullptr, {Open, Close, Read, Write, Flush, GetSize, SetSize, nullptr, nullptr, nullptr, nullptr}};
} // namespace

const IOLayer& MemoryLayer()
{
    return kMemoryLayer;
}
} // namespace System_Vorna
