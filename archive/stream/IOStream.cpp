// Stream allocation, references and the request helpers.
#include "archive/stream/IOStream.h"

#include "archive/stream/IOStackManager.h"
#include "archive/stream/MemoryLayer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace System_Vorna
{
// Manages a stream's life and turns plain calls into requests on its layer stack. A new stream
// starts with no references: it is given a stack, opened, and then boxed, and the box takes the
// first reference. Dropping the last reference issues the close request and frees the stream. The
// read, write and size helpers fill a zeroed request, send it to the top layer and take the result
// from the same request.
IOStream* IOStream::Allocate(const char* name, Archive* archive, const BlockEntry* entry, u32 /*openFlags*/)
{
    IOStream* stream = new (std::nothrow) IOStream();
    if (stream == nullptr)
    {
        return nullptr;
    }
    if (name != nullptr)
    {
        stream->name = strdup(name);
        if (stream->name == nullptr)
        {
            delete stream;
            return nullptr;
        }
    }
    if (entry != nullptr)
    {
        stream->entry = *entry;
    }
    stream->archive = archive;
    return stream;
}

// Ignores the reference count, so nothing else may still refer to the stream. Deleting the stream
// does not free its name, hence the separate free.
void IOStream::Discard(IOStream* stream)
{
    if (stream != nullptr)
    {
        std::free(stream->name);
        delete stream;
    }
}

void IOStream::AddReference(IOStream* stream)
{
    stream->referenceCount.fetch_add(1, std::memory_order_relaxed);
}

i32 IOStream::Release(IOStream* stream)
{
    // fetch_sub returns the count before the decrement, hence the extra subtraction. The
    // acquire-release order makes other threads' earlier work on the stream visible to the thread
    // that closes it.
    const i32 remaining = stream->referenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
    {
        // The result of the close is ignored: the stream is freed even if a layer reports failure
        // or no stack was set.
        IORequest request{};
        request.op = IO_CLOSE;
        request.stream = stream;
        (void)IssueRequest(stream, &request);
        Discard(stream);
    }
    return remaining;
}

i32 IOStream::Release(IOStream** holder)
{
    if (holder == nullptr || *holder == nullptr)
    {
        return 0;
    }
    // When others still hold the stream, say the count falls from 2 to 1, the pointer stays set
    // but no longer stands for a reference, so it must not be released again.
    const i32 remaining = Release(*holder);
    if (remaining <= 0)
    {
        *holder = nullptr;
    }
    return remaining;
}

void IOStream::Assign(IOStream** holder, IOStream* other)
{
    if (other != nullptr)
    {
        // Taken before the old reference is dropped, so that assigning a holder its own stream
        // goes from 1 to 2 and back instead of reaching 0 and freeing it.
        AddReference(other);
    }
    IOStream* old = *holder;
    *holder = other;
    if (old != nullptr)
    {
        (void)Release(old);
    }
}

bool IssueRequest(IOStream* stream, IORequest* request)
{
    if (stream == nullptr || stream->stack == nullptr)
    {
        return false;
    }
    IOLayer* top = stream->stack;
    // The code selects the slot: IO_READ is 16, and (16 - 8) / 4 gives slot 2. There is no range
    // check, so op must be one of the IOCode values.
    const IOOperation op = top->ops[SlotOfCode(request->op)];
    return op != nullptr && op(top, request);
}

namespace
{
bool ReadWithFlags(IOStream* stream, void* buffer, u64 position, u32 length, u32* count, u32 flags, u64 ahead = 0)
{
    IORequest request{};
    request.op = IO_READ;
    request.stream = stream;
    request.flags = flags;
    request.buffer = static_cast<u8*>(buffer);
    request.offset = position;
    request.amount = length;
    request.ahead = ahead;
    const bool ok = IssueRequest(stream, &request);
    // With a count, a short read succeeds: 60 of 100 bytes gives true and 60. Without one, the
    // same read returns false. A failed read sets the count to 0.
    if (count != nullptr)
    {
        *count = ok ? request.amount : 0;
        return ok;
    }
    return ok && request.amount == length;
}

bool WriteWithFlags(IOStream* stream, const void* buffer, u64 position, u32 length, u32 flags)
{
    IORequest request{};
    request.op = IO_WRITE;
    request.stream = stream;
    request.flags = flags;
    // Reads and writes share one non-const buffer field, so the cast is needed; layers must not
    // modify the data of a write.
    request.buffer = static_cast<u8*>(const_cast<void*>(buffer));
    request.offset = position;
    request.amount = length;
    return IssueRequest(stream, &request);
}
} // namespace

bool StreamReadAt(IOStream* stream, void* buffer, u64 position, u32 length, u32* count)
{
    return ReadWithFlags(stream, buffer, position, length, count, 0);
}

bool StreamReadAtAhead(IOStream* stream, void* buffer, u64 position, u32 length, u32* count, u64 ahead)
{
    return ReadWithFlags(stream, buffer, position, length, count, 0, ahead);
}

bool StreamWriteAt(IOStream* stream, const void* buffer, u64 position, u32 length)
{
    return WriteWithFlags(stream, buffer, position, length, 0);
}

bool StreamReadBeforeBase(IOStream* stream, void* buffer, Halvorne::i64 position, u32 length, u32* count)
{
    // The cast keeps the bits, so -16 becomes 2^64 - 16. The flag makes HandlerLayer read it as
    // signed: with a base of 512 the read starts at 496.
    return ReadWithFlags(stream, buffer, static_cast<u64>(position), length, count, IO_REQUEST_BEFORE_BASE);
}

bool StreamWriteBeforeBase(IOStream* stream, const void* buffer, Halvorne::i64 position, u32 length)
{
    return WriteWithFlags(stream, buffer, static_cast<u64>(position), length, IO_REQUEST_BEFORE_BASE);
}

u64 StreamGetSize(IOStream* stream)
{
    IORequest request{};
    request.op = IO_GET_SIZE;
    request.stream = stream;
    // The size comes back in the offset field.
    return IssueRequest(stream, &request) ? request.offset : ~0ull;
}

bool StreamSetSize(IOStream* stream, u64 size)
{
    IORequest request{};
    request.op = IO_SET_SIZE;
    request.stream = stream;
    request.offset = size;
    return IssueRequest(stream, &request);
}

bool StreamFlush(IOStream* stream)
{
    IORequest request{};
    request.op = IO_FLUSH;
    request.stream = stream;
    return IssueRequest(stream, &request);
}

bool ReopenStream(IOStream* stream)
{
    IORequest request{};
    request.op = IO_REOPEN;
    request.stream = stream;
    request.name = stream != nullptr ? stream->name : nullptr;
    return IssueRequest(stream, &request);
}

// Takes over the stream whatever the outcome, so the caller must not discard or release it after a
// failure.
HSFILERecord* OpenAndBox(IOStream* stream, IORequest* request)
{
    request->op = IO_OPEN;
    request->stream = stream;
    if (!IssueRequest(stream, request))
    {
        IOStream::Discard(stream);
        return nullptr;
    }
    HSFILERecord* record = BoxStream(stream);
    if (record == nullptr)
    {
        // The stream is open but has no references. Raising the count to 1 lets Release bring it
        // to 0, which closes and frees it; releasing straight away would give -1 and do neither.
        IOStream::AddReference(stream);
        (void)IOStream::Release(stream);
    }
    return record;
}

namespace
{
HSFILERecord* OpenBoxed(IOStream* stream, u32 layerFlags, IORequest* request)
{
    // If no stack could be built this is null, the open request then fails and the stream is
    // discarded.
    stream->stack = IOStackManager::GetLayerStack(layerFlags);
    return OpenAndBox(stream, request);
}
} // namespace

HSFILERecord* OpenDiskStream(const char* path, u32 layerFlags, u32 openMode)
{
    // No name is given here: the file layer stores its own copy of the path when it opens.
    IOStream* stream = IOStream::Allocate(nullptr, nullptr, nullptr, 0);
    if (stream == nullptr)
    {
        return nullptr;
    }
    IORequest request{};
    request.name = path;
    request.flags = openMode;
    return OpenBoxed(stream, layerFlags, &request);
}

HSFILERecord* OpenMemoryStream(MemoryBuffer* buffer)
{
    IOStream* stream = IOStream::Allocate(nullptr, nullptr, nullptr, 0);
    if (stream == nullptr)
    {
        return nullptr;
    }
    IORequest request{};
    // The buffer field carries the address of the buffer record here, not of data bytes.
    request.buffer = reinterpret_cast<u8*>(buffer);
    return OpenBoxed(stream, IO_LAYER_MEMORY, &request);
}

HSFILERecord* BoxStream(IOStream* stream)
{
    HSFILERecord* record = new (std::nothrow) HSFILERecord{stream};
    if (record != nullptr)
    {
        // Added only once the box exists, so a failed allocation leaves the count unchanged.
        IOStream::AddReference(stream);
    }
    return record;
}

// Other boxes on the same stream stay usable, as each holds its own reference.
void FreeFileRecord(HSFILERecord* record)
{
    if (record == nullptr)
    {
        return;
    }
    if (record->stream != nullptr)
    {
        (void)IOStream::Release(record->stream);
    }
    delete record;
}
} // namespace System_Vorna
