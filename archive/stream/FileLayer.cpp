// The base layer of a stream over a disk file, through the core's file API.
#include "archive/stream/IOStream.h"

#include "core/file/FileApi.h"

#include <cstdlib>
#include <cstring>

namespace System_Vorna
{
namespace
{
namespace FileApi = Halvorne::File;

// Forwards stream requests to the file API, using the handle that opening stores in the stream and
// closing clears. As a base layer it passes nothing further down. Results return in the request
// itself: the transferred count in its amount, the file size in its offset.
bool Open(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    const char* path = request->alternateName != nullptr ? request->alternateName : request->name;
    if (path == nullptr)
    {
        return false;
    }
    // Copied before the file is opened, so that running out of memory leaves no handle to close.
    char* copy = strdup(path);
    if (copy == nullptr)
    {
        return false;
    }
    FileApi::File* file = nullptr;
    if (!FileApi::Open(path, request->flags, &file))
    {
        std::free(copy);
        return false;
    }
    stream->file = file;
    FileApi::FileInfo info{};
    // Failing to get the information does not fail the open; the entry keeps the sizes it had.
    if (FileApi::GetFileInfo(file, &info))
    {
        stream->entry.storedSize = info.size;
        stream->entry.fileSize = info.size;
    }
    // The old name goes only after the open succeeded, so a failed open leaves the stream's name
    // as it was.
    std::free(stream->name);
    stream->name = copy;
    stream->position = 0;
    return true;
}

bool Close(IOLayer*, IORequest* request)
{
    IOStream* stream = request->stream;
    std::free(stream->name);
    stream->name = nullptr;
    if (stream->file == nullptr)
    {
        return true;
    }
    // If closing fails, the handle stays in the stream, but the name is already gone.
    if (!FileApi::Close(stream->file))
    {
        return false;
    }
    stream->file = nullptr;
    return true;
}

bool Read(IOLayer*, IORequest* request)
{
    return FileApi::ReadAtAhead(request->stream->file, request->buffer, request->offset, &request->amount,
                                request->ahead, 0);
}

bool Write(IOLayer*, IORequest* request)
{
    return FileApi::WriteAt(request->stream->file, request->buffer, request->offset, &request->amount, 0);
}

bool Flush(IOLayer*, IORequest* request)
{
    return FileApi::Flush(request->stream->file);
}

bool GetSize(IOLayer*, IORequest* request)
{
    request->offset = FileApi::GetFileInfoPtr(request->stream->file)->size;
    return true;
}

bool SetSize(IOLayer*, IORequest* request)
{
    // The offset field carries the new size, to which the base-position layer, if present, has
    // already added the base.
    return FileApi::SetEndOfFile(request->stream->file, request->offset, 0);
}

bool Seek(IOLayer*, IORequest* request)
{
    return FileApi::SetPosition(request->stream->file, request->offset, 0);
}

bool Reopen(IOLayer*, IORequest* request)
{
    return FileApi::Reopen(&request->stream->file);
}

constexpr IOLayer kFileLayer = {
    IO_LAYER_FILE, nullptr, {Open, Close, Read, Write, Flush, GetSize, SetSize, Seek, Reopen, nullptr, nullptr}};
} // namespace

const IOLayer& FileLayer()
{
    return kFileLayer;
}
} // namespace System_Vorna
