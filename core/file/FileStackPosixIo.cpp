// FileStack_Posix: reading, writing, flushing, positions, the end of file and the
// cache mode of open files.
#include "core/file/FileStackHold.h"
#include "core/file/FileStackPosixDetail.h"

#include <fcntl.h>
#include <unistd.h>

namespace Halvorne::File::Posix
{
namespace
{
// An offset with the high bit set (all ones in practice) means the current position.
bool AtCurrentPosition(u64 offset)
{
    return static_cast<i64>(offset) < 0;
}

bool Transfer(StackRequest* request, bool write, u64 offset)
{
    File* file = request->file;
    if (!file || (!request->buffer && request->count != 0))
    {
        Fail(8);
        return false;
    }
    const u32 count = request->count;
    if (count == 0)
    {
        return true;
    }
    if (write)
    {
        file->infoValid = 0;
    }
    auto* bytes = static_cast<unsigned char*>(request->buffer);
    const bool current = AtCurrentPosition(offset);
    u32 done = 0;
    while (done < count)
    {
        const std::size_t want = count - done;
        ssize_t moved;
        if (write)
        {
            moved = current ? ::write(file->descriptor, bytes + done, want)
                            : ::pwrite(file->descriptor, bytes + done, want, static_cast<off_t>(offset));
        }
        else
        {
            moved = current ? ::read(file->descriptor, bytes + done, want)
                            : ::pread(file->descriptor, bytes + done, want, static_cast<off_t>(offset));
        }
        if (moved > 0)
        {
            done += static_cast<u32>(moved);
            if (!current)
            {
                offset += static_cast<u64>(moved);
            }
            continue;
        }
        if (moved < 0 && errno == EINTR)
        {
            continue;
        }
        request->count = done;
        if (moved == 0)
        {
            SetSystemError(0);
            if (!write)
            {
                // The end of the file: the read still succeeds with what came.
                FailWithText(7, "Posix Read (%d) - End of File - %s", 0, file->path);
                return true;
            }
            FailWithText(6, "Posix Write (%d) - %s", 0, file->path);
            return false;
        }
        const int error = errno;
        SetSystemError(error);
        FailWithText(error + 100, write ? "Posix Write (%d) - %s" : "Posix Read (%d) - %s", error,
                     file->path);
        return false;
    }
    request->count = done;
    return true;
}

bool Seek(File* file, u64 offset, u32 whence)
{
    const int from = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    if (::lseek(file->descriptor, static_cast<off_t>(offset), from) < 0)
    {
        Fail(errno == ENOSPC ? 11 : 8);
        return false;
    }
    return true;
}
} // namespace

bool Read(StackLayer**, StackRequest* request)
{
    return Transfer(request, false, kCurrentPosition);
}

bool ReadAt(StackLayer**, StackRequest* request)
{
    return Transfer(request, false, request->offset);
}

bool Write(StackLayer**, StackRequest* request)
{
    return Transfer(request, true, kCurrentPosition);
}

bool WriteAt(StackLayer**, StackRequest* request)
{
    return Transfer(request, true, request->offset);
}

bool Flush(StackLayer**, StackRequest* request)
{
    File* file = request->file;
    if (!file)
    {
        Fail(8);
        return false;
    }
    if (request->length != 0)
    {
        // Only started: the pages go to the disk while the writer goes on.
        return ::sync_file_range(file->descriptor, static_cast<off_t>(request->offset),
                                 static_cast<off_t>(request->length), SYNC_FILE_RANGE_WRITE) == 0;
    }
    // The data and what is needed to read it back; fsync when the file system
    // cannot do the lighter form.
    return RetryInterrupted([&] { return ::fdatasync(file->descriptor); }) == 0 ||
           RetryInterrupted([&] { return ::fsync(file->descriptor); }) == 0;
}

bool SetCacheMode(StackLayer**, StackRequest* request)
{
    File* file = request->file;
    if (!file)
    {
        Fail(8);
        return false;
    }
    StackRequest flush{};
    flush.op = STACK_OP_FLUSH;
    flush.file = file;
    (void)Detail::DispatchGlobal(&flush);
    // Linux has no per-file cache switch: dropping the file's cached pages and
    // advising against keeping them is the nearest form that keeps every read and
    // write working unchanged.
    const int advice = (request->mode & kCacheModeNoCache) ? POSIX_FADV_DONTNEED : POSIX_FADV_NORMAL;
    return ::posix_fadvise(file->descriptor, 0, 0, advice) == 0;
}

bool GetPosition(StackLayer**, StackRequest* request)
{
    File* file = request->file;
    const off_t position = file ? ::lseek(file->descriptor, 0, SEEK_CUR) : -1;
    if (position < 0)
    {
        Fail(8);
        return false;
    }
    request->offset = static_cast<u64>(position);
    return true;
}

bool SetPosition(StackLayer**, StackRequest* request)
{
    if (!request->file)
    {
        Fail(8);
        return false;
    }
    return Seek(request->file, request->offset, request->whence);
}

bool SetEndOfFile(StackLayer**, StackRequest* request)
{
    File* file = request->file;
    if (!file)
    {
        Fail(8);
        return false;
    }
    StackRequest position{};
    position.op = STACK_OP_SET_POSITION;
    position.file = file;
    position.offset = request->offset;
    position.whence = request->whence;
    if (!Detail::DispatchGlobal(&position))
    {
        Fail(8);
        return false;
    }
    position = StackRequest{};
    position.op = STACK_OP_GET_POSITION;
    position.file = file;
    position.whence = 1;
    if (!Detail::DispatchGlobal(&position))
    {
        Fail(8);
        return false;
    }
    request->offset = position.offset;
    if (RetryInterrupted([&]
                         { return ::ftruncate(file->descriptor, static_cast<off_t>(position.offset)); }) != 0)
    {
        Fail(errno == ENOSPC ? 11 : 8);
        return false;
    }
    file->infoValid = 0;
    return true;
}
} // namespace Halvorne::File::Posix
