// The file functions on paths: kinds, folders, names, attributes, free space,
// absolute paths and the working directory.
#include "core/file/FileApi.h"
#include "core/file/FileStackHold.h"

namespace Halvorne::File
{
namespace
{
// A request on a path whose info points at its own infoData. It cannot be copied: a copy
// would point into the original.
struct PathRequest : StackRequest
{
    // The base is value-initialised before these three fields are set, so each function below
    // fills in only what its operation adds.
    PathRequest(u32 requestOp, const char* requestPath) : StackRequest{}
    {
        op = requestOp;
        path = requestPath;
        info = &infoData;
    }
    PathRequest(const PathRequest&) = delete;
    PathRequest& operator=(const PathRequest&) = delete;
};

// A null holder selects the global stack. A null path, or a request that fails, gives 0 and not a
// separate error.
int KindOf(StackLayer** holder, const char* path, u32 mode)
{
    if (!path)
    {
        return 0;
    }
    PathRequest request(STACK_OP_GET_PATH_KIND, path);
    request.mode = mode;
    const bool handled = holder ? DispatchRequest(holder, &request) : Detail::DispatchGlobal(&request);
    // The kind can be read from the request itself because the constructor aimed info at infoData.
    return handled ? static_cast<int>(request.infoData.kind) : 0;
}

// Serves the local tests below. It differs from KindOf in passing HELD_BELOW_STREAMING to the
// dispatcher, and it sets no mode.
int LocalKind(const char* path)
{
    if (!path)
    {
        return 0;
    }
    PathRequest request(STACK_OP_GET_PATH_KIND, path);
    return Detail::DispatchGlobal(&request, Detail::HeldStack::HELD_BELOW_STREAMING)
               ? static_cast<int>(request.infoData.kind)
               : 0;
}
} // namespace

int GetPathKind(const char* path)
{
    return KindOf(nullptr, path, 0);
}

int GetPathKindOnStack(StackLayer** holder, const char* path)
{
    // A null holder has to be stopped here, because KindOf would take it as a wish for the global
    // stack.
    return holder ? KindOf(holder, path, 0) : 0;
}

int GetPathKindNoFollow(const char* path)
{
    return KindOf(nullptr, path, kModeNoFollow);
}

bool IsFile(const char* path)
{
    return GetPathKind(path) == static_cast<int>(kKindFile);
}

bool IsDirectory(const char* path)
{
    return GetPathKind(path) == static_cast<int>(kKindDirectory);
}

bool IsLocalFile(const char* path)
{
    return LocalKind(path) == static_cast<int>(kKindFile);
}

bool IsLocalDirectory(const char* path)
{
    return LocalKind(path) == static_cast<int>(kKindDirectory);
}

bool ExistsLocally(const char* path)
{
    // This is wider than IsLocalFile or IsLocalDirectory: a reported kind that is neither file nor
    // directory still counts, as long as it is not kKindNothing.
    return LocalKind(path) != static_cast<int>(kKindNothing);
}

bool CreateDirectory(const char* path, bool recursive, bool openPermissions)
{
    PathRequest request(STACK_OP_CREATE_DIRECTORY, path);
    request.recursive = recursive ? 1 : 0;
    request.openPermissions = openPermissions ? 1 : 0;
    return Detail::DispatchGlobal(&request);
}

bool CreateDirectoryKeepUmask(const char* path, bool recursive)
{
    return CreateDirectory(path, recursive, false);
}

bool RemoveDirectory(const char* path)
{
    PathRequest request(STACK_OP_REMOVE_DIRECTORY, path);
    request.recursive = 0;
    return Detail::DispatchGlobal(&request);
}

bool Delete(const char* path)
{
    PathRequest request(STACK_OP_DELETE, path);
    return Detail::DispatchGlobal(&request);
}

bool Move(const char* from, const char* to)
{
    // Move and Replace send the same operation and differ in one field: overwrite keeps its
    // initial value here and is set to 1 in Replace.
    PathRequest request(STACK_OP_MOVE, from);
    request.newPath = to;
    return Detail::DispatchGlobal(&request);
}

bool Replace(const char* from, const char* to)
{
    PathRequest request(STACK_OP_MOVE, from);
    request.newPath = to;
    request.overwrite = 1;
    return Detail::DispatchGlobal(&request);
}

bool Copy(const char* from, const char* to, bool overwrite)
{
    PathRequest request(STACK_OP_COPY, from);
    request.newPath = to;
    request.overwrite = overwrite ? 1 : 0;
    return Detail::DispatchGlobal(&request);
}

bool SetAttributes(const char* path, u32 attributes)
{
    PathRequest request(STACK_OP_SET_FILE_INFO, path);
    // The mask is kInfoMaskReadOnly alone, whatever bits the caller passes in attributes. Here
    // infoData carries input to the handler, whereas the kind queries read it as the result.
    request.mask = kInfoMaskReadOnly;
    request.infoData.attributes = attributes;
    return Detail::DispatchGlobal(&request);
}

u64 GetFreeSpace(const char* path)
{
    PathRequest request(STACK_OP_GET_FREE_SPACE, path);
    // The answer comes back in offset, the field that carries positions in other requests. A
    // result of 0 can mean no free space or a failed request, and the caller cannot tell which.
    return Detail::DispatchGlobal(&request) ? request.offset : 0;
}

bool IsAbsolutePath(const char* path)
{
    PathRequest request(STACK_OP_IS_ABSOLUTE_PATH, path);
    // The dispatch result is itself the answer, so false also covers a request that no layer
    // handled. IsReadOnly works the same way.
    return Detail::DispatchGlobal(&request);
}

bool IsReadOnly(const char* path)
{
    PathRequest request(STACK_OP_IS_READ_ONLY, path);
    return Detail::DispatchGlobal(&request);
}

bool MakeAbsolutePath(const char* path, char* buffer, u32 size, bool resolveLinks)
{
    PathRequest request(STACK_OP_MAKE_ABSOLUTE_PATH, path);
    request.outBuffer = buffer;
    request.outSize = size;
    request.resolveLinks = resolveLinks ? 1 : 0;
    return Detail::DispatchGlobal(&request);
}

bool SetWorkingDirectory(const char* path)
{
    PathRequest request(STACK_OP_SET_WORKING_DIRECTORY, path);
    return Detail::DispatchGlobal(&request);
}

bool GetWorkingDirectory(char* buffer, u32 size)
{
    // Emptying the buffer first means that a request no handler takes still leaves a terminated
    // string. With a null buffer or a size of 0 there is no byte to write.
    if (buffer && size > 0)
    {
        buffer[0] = '\0';
    }
    StackRequest request{};
    request.op = STACK_OP_GET_WORKING_DIRECTORY;
    request.outBuffer = buffer;
    request.outSize = size;
    return Detail::DispatchGlobal(&request);
}

bool ProcessDirFast(const char* path, void* context, DirCallback callback, bool noFollow)
{
    PathRequest request(STACK_OP_PROCESS_DIR_FAST, path);
    request.mode = noFollow ? kModeNoFollow : 0;
    request.context = context;
    request.callback = callback;
    // The field is cleared before the walk and not read afterwards, so the caller learns no more
    // than the dispatch result about how the walk ended.
    request.stopped = 0;
    return Detail::DispatchGlobal(&request);
}
} // namespace Halvorne::File
