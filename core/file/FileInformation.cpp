// The file functions that read information about open files and paths, and move the
// position and end of open files.
#include "core/file/FileApi.h"
#include "core/file/FileStackHold.h"

namespace Halvorne::File
{
// The functions here build a request record on their own stack, name an operation in it, send it
// to a file stack and turn what comes back into a result. Queries by open file leave info null for
// a handler to set, while queries by path aim it at the request's own infoData, so path results
// must be copied out before the request goes away. The record below stands for failure by its
// address, so callers of GetFileInfoPtr compare pointers and do not test for null.
const FileInfo kInvalidFileInfo = {nullptr, ~0ull, 0, 0, 0, 0, 0, 0, 0};

namespace
{
StackRequest FileInfoRequest(File* file)
{
    StackRequest request{};
    request.op = STACK_OP_GET_FILE_INFO;
    request.file = file;
    request.reserved = ~0u;
    return request;
}

StackRequest PathInfoRequest(const char* path)
{
    StackRequest request{};
    request.op = STACK_OP_GET_FILE_INFO;
    request.path = path;
    request.reserved = ~0u;
    return request;
}

bool CopyOut(bool handled, const StackRequest& request, FileInfo* out)
{
    // Success needs both a handled request and an info pointer. A null out is allowed and turns
    // the call into a plain test of whether the information can be had.
    if (!handled || !request.info)
    {
        return false;
    }
    if (out)
    {
        *out = *request.info;
    }
    return true;
}
} // namespace

bool GetFileInfo(File* file, FileInfo* out)
{
    StackRequest request = FileInfoRequest(file);
    return CopyOut(Detail::DispatchGlobal(&request), request, out);
}

const FileInfo* GetFileInfoPtr(File* file)
{
    // Info must not be aimed at the local infoData here, as the path queries do, because the
    // returned pointer would dangle.
    StackRequest request = FileInfoRequest(file);
    if (!Detail::DispatchGlobal(&request) || !request.info)
    {
        return &kInvalidFileInfo;
    }
    return request.info;
}

bool GetPathInfo(const char* path, FileInfo* out)
{
    StackRequest request = PathInfoRequest(path);
    request.info = &request.infoData;
    return CopyOut(Detail::DispatchGlobal(&request), request, out);
}

bool GetFileInfoOnStack(StackLayer** holder, const char* path, FileInfo* out)
{
    StackRequest request = PathInfoRequest(path);
    request.info = &request.infoData;
    return CopyOut(DispatchRequest(holder, &request), request, out);
}

bool GetPosition(File* file, u64* out)
{
    StackRequest request{};
    request.op = STACK_OP_GET_POSITION;
    request.file = file;
    request.whence = 1;
    if (!Detail::DispatchGlobal(&request))
    {
        return false;
    }
    if (out)
    {
        *out = request.offset;
    }
    return true;
}

bool SetPosition(File* file, u64 offset, u32 whence)
{
    StackRequest request{};
    request.op = STACK_OP_SET_POSITION;
    request.file = file;
    request.offset = offset;
    request.whence = whence;
    return Detail::DispatchGlobal(&request);
}

bool SetEndOfFile(File* file, u64 offset, u32 whence)
{
    StackRequest request{};
    request.op = STACK_OP_SET_END_OF_FILE;
    request.file = file;
    request.offset = offset;
    request.whence = whence;
    return Detail::DispatchGlobal(&request);
}
} // namespace Halvorne::File
