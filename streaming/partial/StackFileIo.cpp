/*
 * Each function carries out one file operation on the layer stack it is given, either by filling a
 * zero-initialised StackRequest and dispatching it or by calling a ready-made OnStack helper. The
 * op field selects the operation, and results such as the opened file or its information come back
 * in the same request. Open yields the handle that the handle-based calls take until Close, while
 * the path-based calls need no open file. Nothing is kept between calls, so callers own the
 * handles and the order of operations.
 */
#include "streaming/partial/StackFileIo.h"

#include "core/file/FileApi.h"

namespace Halvorne::Storage::StackIo
{
using File::StackRequest;

bool Open(File::StackLayer** holder, const char* path, u32 mode, File::File** out)
{
    StackRequest request{};
    request.op = File::STACK_OP_OPEN;
    request.path = path;
    request.mode = mode;
    // A dispatch that succeeds without supplying a file still counts as a failure, so out receives
    // only a non-null handle and is left untouched otherwise.
    if (!File::DispatchRequest(holder, &request) || request.file == nullptr)
    {
        return false;
    }
    *out = request.file;
    return true;
}

bool Close(File::StackLayer** holder, File::File* file)
{
    StackRequest request{};
    request.op = File::STACK_OP_CLOSE;
    request.file = file;
    return File::DispatchRequest(holder, &request);
}

bool Length(File::StackLayer** holder, File::File* file, u64* out)
{
    StackRequest request{};
    request.op = File::STACK_OP_GET_FILE_INFO;
    request.file = file;
    request.reserved = ~0u;
    // The size is read through info, so a null pointer fails here even after a successful
    // dispatch.
    if (!File::DispatchRequest(holder, &request) || request.info == nullptr)
    {
        return false;
    }
    *out = request.info->size;
    return true;
}

bool SetLength(File::StackLayer** holder, File::File* file, u64 length)
{
    StackRequest request{};
    request.op = File::STACK_OP_SET_END_OF_FILE;
    request.file = file;
    request.offset = length;
    request.whence = 0;
    return File::DispatchRequest(holder, &request);
}

bool ReadExact(File::StackLayer** holder, File::File* file, void* buffer, u64 offset, u32 count)
{
    // Goes in as the wanted count and comes back as the amount moved. Asking for 4096 bytes and
    // getting 1000 returns false, though the buffer may already be partly filled. A zero count
    // succeeds without touching the stack.
    u32 done = count;
    return count == 0 || (File::ReadAtOnStackCount(holder, file, buffer, offset, &done) && done == count);
}

bool WriteExact(File::StackLayer** holder, File::File* file, const void* buffer, u64 offset, u32 count)
{
    u32 done = count;
    return count == 0 || (File::WriteAtOnStackCount(holder, file, buffer, offset, &done) && done == count);
}

bool Flush(File::StackLayer** holder, File::File* file)
{
    return File::FlushOnStack(holder, file);
}

bool StartWriteBack(File::StackLayer** holder, File::File* file, u64 offset, u64 length)
{
    return File::StartWriteBackOnStack(holder, file, offset, length);
}

bool PathInfo(File::StackLayer** holder, const char* path, File::FileInfo* out)
{
    return File::GetFileInfoOnStack(holder, path, out);
}

bool SetModificationTime(File::StackLayer** holder, const char* path, u64 time)
{
    StackRequest request{};
    request.op = File::STACK_OP_SET_FILE_INFO;
    request.path = path;
    // Points into the request itself, which therefore has to stay in place until the dispatch
    // returns.
    request.info = &request.infoData;
    request.infoData.modificationTime = time;
    request.mask = File::kInfoMaskModificationTime;
    return File::DispatchRequest(holder, &request);
}

bool Delete(File::StackLayer** holder, const char* path)
{
    StackRequest request{};
    request.op = File::STACK_OP_DELETE;
    request.path = path;
    return File::DispatchRequest(holder, &request);
}

bool CreateDirectory(File::StackLayer** holder, const char* path)
{
    StackRequest request{};
    request.op = File::STACK_OP_CREATE_DIRECTORY;
    request.path = path;
    request.recursive = 1;
    request.openPermissions = 1;
    return File::DispatchRequest(holder, &request);
}
} // namespace Halvorne::Storage::StackIo
