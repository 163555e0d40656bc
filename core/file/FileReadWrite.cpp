// The file functions that read, write and flush open files.
#include "core/base/ErrorChain.h"
#include "core/file/FileApi.h"
#include "core/file/FileStackHold.h"

namespace Halvorne::File
{
namespace
{
// A read or write request. Every field is zero except the transfer's own, and
// infoData, which no transfer uses (info is null), is left out: clearing all of the
// record costs as much as the rest of the call on the way to the kernel.
StackRequest Transfer(u32 op, File* file, const void* buffer, u64 offset, u32 count, u32 ioFlags)
{
    // The record starts uninitialised, so a field added to StackRequest must be set here as well,
    // or handlers will read an indeterminate value.
    StackRequest request;
    request.op = op;
    request.path = nullptr;
    request.newPath = nullptr;
    request.file = file;
    request.info = nullptr;
    request.mask = 0;
    request.reserved = 0;
    request.mode = 0;
    // Reads and writes share one buffer field, so the const of a write buffer is cast away here. A
    // handler for a write must not store through it.
    request.buffer = const_cast<void*>(buffer);
    request.count = count;
    request.offset = offset;
    request.length = 0;
    request.whence = 0;
    request.outBuffer = nullptr;
    request.outSize = 0;
    request.recursive = 0;
    request.resolveLinks = 0;
    request.context = nullptr;
    request.callback = nullptr;
    request.stopped = 0;
    request.overwrite = 0;
    request.openPermissions = 0;
    request.sparse = 0;
    request.supported = 0;
    request.ioFlags = ioFlags;
    return request;
}

// The common exit for a null count pointer, taken before a request is built, so no layer sees such
// a call.
bool MissingCount()
{
    Debug::SetLastError(8);
    return false;
}
} // namespace

bool Read(File* file, void* buffer, u32* count)
{
    if (!count)
    {
        return MissingCount();
    }
    // The wanted size has to be taken from *count before the next line clears it; the other way
    // round, 0 bytes would be requested. The clearing means a failed read reports 0.
    StackRequest request = Transfer(STACK_OP_READ, file, buffer, kCurrentPosition, *count, 0);
    *count = 0;
    if (!Detail::DispatchGlobal(&request))
    {
        return false;
    }
    *count = request.count;
    return true;
}

bool ReadExact(File* file, void* buffer, u32 count)
{
    // One variable carries the wanted size in and the transferred size out. If 100 bytes are
    // wanted and Read succeeds with 40, the result is false although the buffer may hold those 40
    // bytes.
    u32 got = count;
    return Read(file, buffer, &got) && got == count;
}

bool ReadAt(File* file, void* buffer, u64 offset, u32* count, u32 ioFlags)
{
    return ReadAtAhead(file, buffer, offset, count, 0, ioFlags);
}

bool ReadAtAhead(File* file, void* buffer, u64 offset, u32* count, u64 ahead, u32 ioFlags)
{
    if (!count)
    {
        return MissingCount();
    }
    StackRequest request = Transfer(STACK_OP_READ_AT, file, buffer, offset, *count, ioFlags);
    // The read-ahead amount travels in length, which Transfer set to 0, and leaves the requested
    // count as it is. ReadAt passes 0 for it.
    request.length = ahead;
    *count = 0;
    if (!Detail::DispatchGlobal(&request))
    {
        return false;
    }
    *count = request.count;
    return true;
}

bool ReadAtExact(File* file, void* buffer, u64 offset, u32 count, u32 ioFlags)
{
    u32 got = count;
    return ReadAt(file, buffer, offset, &got, ioFlags) && got == count;
}

bool ReadAtOnStack(StackLayer** holder, File* file, void* buffer, u64 offset, u32 count)
{
    // The transferred count stays in the request and is dropped, so true does not prove that all
    // the bytes arrived. ReadAtOnStackCount hands that number back.
    StackRequest request = Transfer(STACK_OP_READ_AT, file, buffer, offset, count, 0);
    return DispatchRequest(holder, &request);
}

bool ReadAtOnStackCount(StackLayer** holder, File* file, void* buffer, u64 offset, u32* count)
{
    if (!count)
    {
        return MissingCount();
    }
    // Unlike ReadAtAhead, this does not clear *count before the dispatch, so after a failure it
    // still holds the wanted size.
    StackRequest request = Transfer(STACK_OP_READ_AT, file, buffer, offset, *count, 0);
    if (!DispatchRequest(holder, &request))
    {
        return false;
    }
    *count = request.count;
    return true;
}

bool Write(File* file, const void* buffer, u32* count)
{
    if (!count)
    {
        return MissingCount();
    }
    // On failure *count keeps the size asked for, here and in the other counted writes, so it must
    // not be read as bytes written unless the call returned true.
    StackRequest request = Transfer(STACK_OP_WRITE, file, buffer, kCurrentPosition, *count, 0);
    if (!Detail::DispatchGlobal(&request))
    {
        return false;
    }
    *count = request.count;
    return true;
}

bool WriteAt(File* file, const void* buffer, u64 offset, u32* count, u32 ioFlags)
{
    if (!count)
    {
        return MissingCount();
    }
    StackRequest request = Transfer(STACK_OP_WRITE_AT, file, buffer, offset, *count, ioFlags);
    if (!Detail::DispatchGlobal(&request))
    {
        return false;
    }
    *count = request.count;
    return true;
}

bool WriteAtOnStack(StackLayer** holder, File* file, const void* buffer, u64 offset, u32 count)
{
    // As with ReadAtOnStack, a short transfer is not reported; WriteAtOnStackCount is the form
    // that returns the count.
    StackRequest request = Transfer(STACK_OP_WRITE_AT, file, buffer, offset, count, 0);
    return DispatchRequest(holder, &request);
}

bool WriteAtOnStackCount(StackLayer** holder, File* file, const void* buffer, u64 offset, u32* count)
{
    if (!count)
    {
        return MissingCount();
    }
    StackRequest request = Transfer(STACK_OP_WRITE_AT, file, buffer, offset, *count, 0);
    if (!DispatchRequest(holder, &request))
    {
        return false;
    }
    *count = request.count;
    return true;
}

bool Flush(File* file)
{
    StackRequest request{};
    request.op = STACK_OP_FLUSH;
    request.file = file;
    return Detail::DispatchGlobal(&request);
}

bool FlushOnStack(StackLayer** holder, File* file)
{
    StackRequest request{};
    request.op = STACK_OP_FLUSH;
    request.file = file;
    return DispatchRequest(holder, &request);
}

bool StartWriteBackOnStack(StackLayer** holder, File* file, u64 offset, u64 length)
{
    // An empty range must not be sent on: with offset 0 and length 0 the request would be
    // identical to the one FlushOnStack sends for the file as a whole.
    if (length == 0)
    {
        return true;
    }
    StackRequest request{};
    request.op = STACK_OP_FLUSH;
    request.file = file;
    request.offset = offset;
    request.length = length;
    return DispatchRequest(holder, &request);
}

bool SetCacheMode(File* file, u32 mode)
{
    StackRequest request{};
    request.op = STACK_OP_SET_CACHE_MODE;
    request.file = file;
    // The cache mode uses the same request field that carries the open flags in an open request;
    // the operation decides how it is read.
    request.mode = mode;
    return Detail::DispatchGlobal(&request);
}
} // namespace Halvorne::File
